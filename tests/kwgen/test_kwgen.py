#!/usr/bin/env python3
"""The keyword-table generator: the checked-in tables (keywords and attribute
codes) are its output, and its checks refuse planted faults (a number used
twice, a keyword outside its range, a wrong row count, unknown names; in the
attribute data an unknown keyword, a token or code twice, a bad type, a
wrong row count)."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
KWGEN = ROOT / "tools" / "kwgen" / "kwgen.py"
DATA = (ROOT / "tools" / "kwgen" / "keywords.txt").read_text(encoding="latin-1")
ATTRIBUTES = (ROOT / "tools" / "kwgen" / "attributes.txt").read_text(encoding="latin-1")


def run(data, *extra, attributes=ATTRIBUTES):
    with tempfile.TemporaryDirectory() as directory:
        data_file = Path(directory) / "keywords.txt"
        data_file.write_text(data, encoding="latin-1")
        attr_file = Path(directory) / "attributes.txt"
        attr_file.write_text(attributes, encoding="latin-1")
        output = Path(directory) / "table.cpp"
        attr_output = Path(directory) / "attributes.cpp"
        result = subprocess.run([sys.executable, str(KWGEN), "--data", str(data_file),
                                 "--output", str(output), "--attributes", str(attr_file),
                                 "--attr-output", str(attr_output), *extra],
                                capture_output=True, text=True)
        written = output.read_text() if output.exists() else ""
        if attr_output.exists():
            written += attr_output.read_text()
        return result.returncode, result.stderr, written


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

    def test_planted_attribute_faults_are_refused(self):
        def plant_attribute(line):
            return ATTRIBUTES.replace("[attributes]\n", f"[attributes]\n{line}\n", 1)

        cases = {
            "row count": ATTRIBUTES.replace("\nSIDE-LABEL\n", "\n", 1),
            "keyword not in the table": ATTRIBUTES.replace("\nSIDE-LABEL\n", "\nNOT-A-KEYWORD\n", 1),
            "token twice": ATTRIBUTES.replace("\nSIDE-LABEL\n", "\nERROR\n", 1),
            "a keyword's token given alone": ATTRIBUTES.replace("=3786", "=1016"),
            "unknown type": ATTRIBUTES.replace("ROW 4097 decimal 0", "ROW 4097 float 0"),
            "code twice": ATTRIBUTES.replace("ROW 4097 decimal 0", "ROW 1928 decimal 0"),
            "code without type": ATTRIBUTES.replace("ROW 4097 decimal 0", "ROW 4097"),
            "one row too many": plant_attribute("SIDE-LABELS"),
        }
        for what, attributes in cases.items():
            code, stderr, output = run(DATA, attributes=attributes)
            self.assertEqual(code, 1, what)
            self.assertIn("kwgen:", stderr, what)
            self.assertEqual(output, "", what)


if __name__ == "__main__":
    unittest.main()
