"""The tail the table generators share: write the generated text, or with
--check compare it with the file in the tree (the tests run the check)."""

import sys


def write_or_check(tool, output, text, check):
    if check:
        if not output.exists() or output.read_text(encoding="latin-1") != text:
            print(f"{tool}: {output} differs from the generated table", file=sys.stderr)
            return 1
        return 0
    output.write_text(text, encoding="latin-1")
    return 0
