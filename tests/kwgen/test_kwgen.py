#!/usr/bin/env python3
"""The keyword-table generator: the checked-in table is its output, and its
checks refuse planted faults (a number used twice, a keyword outside its
range, a wrong row count, unknown names)."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
KWGEN = ROOT / "tools" / "kwgen" / "kwgen.py"
DATA = (ROOT / "tools" / "kwgen" / "keywords.txt").read_text(encoding="latin-1")


def run(data, *extra):
    with tempfile.TemporaryDirectory() as directory:
        data_file = Path(directory) / "keywords.txt"
        data_file.write_text(data, encoding="latin-1")
        output = Path(directory) / "table.cpp"
        result = subprocess.run([sys.executable, str(KWGEN), "--data", str(data_file),
                                 "--output", str(output), *extra],
                                capture_output=True, text=True)
        return result.returncode, result.stderr, output.read_text() if output.exists() else ""


def plant(after_section, line):
    return DATA.replace(f"[{after_section}]\n", f"[{after_section}]\n{line}\n", 1)


class KwGen(unittest.TestCase):
    def test_the_checked_in_table_is_the_generated_one(self):
        result = subprocess.run([sys.executable, str(KWGEN), "--check"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_same_data_gives_the_same_numbers(self):
        first, second = run(DATA), run(DATA)
        self.assertEqual(first[0], 0, first[1])
        self.assertEqual(first[2], second[2])

    def test_planted_faults_are_refused(self):
        cases = {
            "number used twice": plant("fixed", "6003 DISPLAY"),
            "reserved keyword below 6001": plant("fixed", "1500 FOR"),
            "unreserved keyword above 6000": plant("fixed", "6500 ABSOLUTE"),
            "row count": DATA.replace("[keywords]\n", "[keywords]\nNEW-KEYWORD\n", 1),
            "name twice": plant("internal", "ABSOLUTE"),
            "unknown fixed name": plant("fixed", "4444 NOT-A-KEYWORD"),
            "punctuation number twice": DATA.replace("^ 94", "^ 93"),
        }
        for what, data in cases.items():
            code, stderr, output = run(data)
            self.assertEqual(code, 1, what)
            self.assertIn("kwgen:", stderr, what)
            self.assertEqual(output, "", what)


if __name__ == "__main__":
    unittest.main()
