#!/usr/bin/env python3
"""The SQL-89 grammar generator: the checked-in table is its output, two
runs give the same table, and its checks refuse planted faults (a row of
0-23 changed, a nonterminal referenced but not defined, one defined but not
reached, an unknown keyword, a group alternative that begins with an
optional)."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "tools" / "grammar" / "gen_grammar.py"
DATA = (ROOT / "tools" / "grammar" / "sql89.txt").read_text(encoding="latin-1")


def run(data, *extra):
    with tempfile.TemporaryDirectory() as directory:
        data_file = Path(directory) / "sql89.txt"
        data_file.write_text(data, encoding="latin-1")
        output = Path(directory) / "grammar.cpp"
        result = subprocess.run([sys.executable, str(GENERATOR), "--data", str(data_file),
                                 "--output", str(output), *extra],
                                capture_output=True, text=True)
        return result.returncode, result.stderr, output.read_text() if output.exists() else ""


def replaced(old, new):
    assert old in DATA, old
    return DATA.replace(old, new, 1)


class GrammarGen(unittest.TestCase):
    def test_the_checked_in_table_is_the_generated_one(self):
        result = subprocess.run([sys.executable, str(GENERATOR), "--check"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_two_runs_give_the_same_table(self):
        first, second = run(DATA), run(DATA)
        self.assertEqual(first[0], 0, first[1])
        self.assertEqual(first[2], second[2])
        self.assertIn("{10003, 20012, 0, 2, -1, 0, 1},  // 1", first[2])

    def test_planted_faults_are_refused(self):
        cases = {
            "row 16 changed": (replaced("N10016 = DECLARE~ name", "N10016 = DECLARE name"), "row 16"),
            "undefined nonterminal": (replaced("N10024 = OPEN~ name", "N10024 = OPEN~ N10999"),
                                      "referenced but not defined: 10999"),
            "unreached nonterminal": (DATA + "N10726 = name\n", "not reached: 10726"),
            "unknown keyword": (replaced("N10024 = OPEN~ name", "N10024 = OPEN~ NOT-A-KEYWORD"),
                                "NOT-A-KEYWORD"),
            "alternative beginning with an optional": (
                replaced("N10050 = ALL", "N10050 = ( [ ALL ] | DISTINCT )"), "plain element"),
        }
        for name, (data, message) in cases.items():
            with self.subTest(name):
                code, stderr, output = run(data)
                self.assertEqual(code, 1)
                self.assertIn(message, stderr)
                self.assertEqual(output, "")


if __name__ == "__main__":
    unittest.main()
