#!/usr/bin/env python3
"""Writes devevoza/support/keyword_table.cpp: the one sorted keyword table of
the 4GL, searched by kwTableFind, from keywords.txt (this directory); and
devevoza/support/attribute_table.cpp, the attribute-code table, from
attributes.txt: each attribute's keyword token (from the keyword table),
its code, value type and flag word, sorted by token. A row whose code is
not given is written with code -1 (not known yet).

Every row is (upper-case text, kind, minimum abbreviation, token number).
Kinds: 1 keyword, 0 internal, 3 punctuation. Numbers fixed in the data keep
their value; every other keyword gets the lowest free number of its range
(reserved 6001..6847, unreserved 1001..6000), in table order, so the same
data always gives the same numbers. The build does not run this script; its
output is kept in the tree and a test compares the two.

Checks (any failure: message on stderr, exit status 1, nothing written):
a number used twice except by the synonyms of one [fixed] line, a fixed
keyword outside its range, a name fixed that is not in the table, a name
twice, and a row count other than 1506; in the attribute data a keyword
that is not in the table, a token twice, a token of its own (=n) that a
keyword has, an unknown type, a code twice, and a row count other than 779.

usage: kwgen.py [--data keywords.txt] [--output keyword_table.cpp]
                [--attributes attributes.txt] [--attr-output attribute_table.cpp]
                [--check]
  --check   compares the output with the existing file instead of writing
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from gen_output import write_or_check  # noqa: E402

ROW_COUNT = 1506
ATTRIBUTE_COUNT = 779
ATTRIBUTE_CODE_NOT_KNOWN = -1
ATTRIBUTE_TYPES = {"character": 1, "logical": 3, "integer": 4, "decimal": 5, "handle": 10}
RESERVED = (6001, 6847)
UNRESERVED = (1001, 6000)
LOGICAL = (981, 982)
KIND_INTERNAL, KIND_KEYWORD, KIND_PUNCTUATION = 0, 1, 3

HERE = Path(__file__).resolve().parent
DEFAULT_OUTPUT = HERE.parent.parent / "devevoza" / "support" / "keyword_table.cpp"
DEFAULT_ATTR_OUTPUT = HERE.parent.parent / "devevoza" / "support" / "attribute_table.cpp"


class DataError(Exception):
    pass


def read_sections(text):
    sections, current = {}, None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]") and len(line) > 2 and line[1:-1].isalpha():
            current = sections.setdefault(line[1:-1], [])
            continue
        if current is None:
            raise DataError(f"line outside a section: {line}")
        current.append(line)
    return sections


def abbreviated(word):
    """(upper-case text, minimum abbreviation) of the notation ABSolute."""
    upper = word.upper()
    shortest = len(upper)
    for i, c in enumerate(word):
        if c.islower():
            shortest = i
            break
    # A dash before the part that may be left out is not needed (ATTR-space: ATTR).
    while shortest < len(upper) and shortest > 1 and upper[shortest - 1] == "-":
        shortest -= 1
    return upper, shortest


def build_rows(sections):
    rows = {}  # name -> [kind, min, number or None]

    def add(name, kind, shortest, number=None):
        if name in rows:
            raise DataError(f"{name} appears twice")
        rows[name] = [kind, shortest, number]

    for word in sections.get("keywords", []):
        add(*abbreviated(word)[:1], KIND_KEYWORD, abbreviated(word)[1])
    for word in sections.get("internal", []):
        add(*abbreviated(word)[:1], KIND_INTERNAL, abbreviated(word)[1])
    for line in sections.get("punctuation", []):
        text, number = line.split()
        add(text, KIND_PUNCTUATION, len(text), int(number))
    if len(rows) != ROW_COUNT:
        raise DataError(f"{len(rows)} rows, not {ROW_COUNT}")

    reserved = set(sections.get("reserved", []))
    for name in reserved:
        if name not in rows:
            raise DataError(f"reserved {name} is not in the table")

    owner = {}  # number -> the fixed line that owns it
    groups = []  # synonyms whose shared number is assigned
    for index, line in enumerate(sections.get("fixed", [])):
        number, *names = line.split()
        if number == "-":
            for name in names:
                if name not in rows:
                    raise DataError(f"synonym {name} is not in the table")
            groups.append(names)
            continue
        number = int(number)
        if number in owner:
            raise DataError(f"number {number} used twice ({' '.join(names)})")
        owner[number] = index
        for name in names:
            if name not in rows:
                raise DataError(f"fixed {name} is not in the table")
            kind, _, before = rows[name]
            if before is not None and before != number:
                raise DataError(f"{name} fixed as {before} and {number}")
            rows[name][2] = number
    kept = {int(n) for line in sections.get("kept", []) for n in line.split()}

    def range_of(name):
        kind = rows[name][0]
        if kind != KIND_KEYWORD:
            return None
        return RESERVED if name in reserved else UNRESERVED

    used = set(kept) | set(owner)
    for name, (kind, _, number) in rows.items():
        if number is None or kind != KIND_KEYWORD:
            continue
        low, high = range_of(name)
        if not (low <= number <= high or number in LOGICAL):
            raise DataError(f"{name} {number} lies outside {low}..{high}")
        used.add(number)
    punctuation_numbers = {}
    for name, (kind, _, number) in rows.items():
        if kind == KIND_PUNCTUATION and number not in owner:
            if number in punctuation_numbers:
                raise DataError(f"number {number} used twice ({name})")
            punctuation_numbers[number] = name
            used.add(number)

    group_of = {name: group for group in groups for name in group}
    for name in sorted(rows, key=sort_key):
        kind, _, number = rows[name]
        if number is not None:
            continue
        group = group_of.get(name, [name])
        if len({range_of(member) for member in group}) != 1:
            raise DataError(f"synonyms {' '.join(group)} lie in different ranges")
        if kind != KIND_KEYWORD:
            raise DataError(f"{name} has no number")
        low, high = range_of(name)
        free = next((n for n in range(low, high + 1) if n not in used), None)
        if free is None:
            raise DataError(f"no free number left for {name}")
        for member in group:
            rows[member][2] = free
        used.add(free)
    return [(name, *rows[name]) for name in sorted(rows, key=sort_key)]


def sort_key(name):
    return name.encode("latin-1")


def render(rows):
    out = [
        "// Generated by tools/kwgen/kwgen.py from tools/kwgen/keywords.txt; do not edit.",
        '#include "devevoza/support/keyword_table.h"',
        "",
        "namespace {",
        "",
        f"const KeywordRow kLanguageKeywordRows[{len(rows)}] = {{",
    ]
    for name, kind, shortest, number in rows:
        text = name.replace("\\", "\\\\").replace('"', '\\"')
        out.append(f'    {{"{text}", {kind}, {shortest}, {number}}},')
    out += [
        "};",
        "",
        "}  // namespace",
        "",
        "static_assert(sizeof kLanguageKeywordRows / sizeof kLanguageKeywordRows[0] == kKeywordRowCount);",
        "",
        "const KeywordTable kKeywordTable{kLanguageKeywordRows, kKeywordRowCount};",
        "",
    ]
    return "\n".join(out)


def build_attributes(sections, rows):
    """(token, code, type, flags, name) of every attribute row, by token."""
    token_of = {}
    for name, _, _, number in rows:
        token_of.setdefault(name, number)
    keyword_tokens = set(token_of.values())
    out, tokens, codes = [], set(), set()
    for line in sections.get("attributes", []):
        name, *known = line.split()
        if name.startswith("="):
            token = int(name[1:])
            if token in keyword_tokens:
                raise DataError(f"token {token} has a keyword: name the row by it")
        elif name in token_of:
            token = token_of[name]
        else:
            raise DataError(f"attribute {name} is not in the keyword table")
        if token in tokens:
            raise DataError(f"attribute token {token} twice ({name})")
        tokens.add(token)
        code, kind, flags = ATTRIBUTE_CODE_NOT_KNOWN, 0, 0
        if known:
            if len(known) != 3 or known[1] not in ATTRIBUTE_TYPES:
                raise DataError(f"attribute {name}: expected code, type and flags, not {' '.join(known)}")
            code, kind, flags = int(known[0]), ATTRIBUTE_TYPES[known[1]], int(known[2])
            if code in codes:
                raise DataError(f"attribute code {code} twice ({name})")
            codes.add(code)
        out.append((token, code, kind, flags, name))
    if len(out) != ATTRIBUTE_COUNT:
        raise DataError(f"{len(out)} attribute rows, not {ATTRIBUTE_COUNT}")
    return sorted(out)


def render_attributes(attributes):
    out = [
        "// Generated by tools/kwgen/kwgen.py from tools/kwgen/attributes.txt; do not edit.",
        '#include "devevoza/support/attribute_table.h"',
        "",
        "// token, code (-1: not known yet), type, flags",
        "const AttributeEntry kAttributeTable[kAttributeRowCount] = {",
    ]
    for token, code, kind, flags, name in attributes:
        out.append(f"    {{{token}, {code}, {kind}, {flags}}},  // {name}")
    out += ["};", ""]
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=str(HERE / "keywords.txt"))
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT))
    parser.add_argument("--attributes", default=str(HERE / "attributes.txt"))
    parser.add_argument("--attr-output", default=str(DEFAULT_ATTR_OUTPUT))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    try:
        rows = build_rows(read_sections(Path(args.data).read_text(encoding="latin-1")))
        attributes = build_attributes(read_sections(Path(args.attributes).read_text(encoding="latin-1")), rows)
    except DataError as error:
        print(f"kwgen: {error}", file=sys.stderr)
        return 1
    status = write_or_check("kwgen", Path(args.output), render(rows), args.check)
    return status or write_or_check("kwgen", Path(args.attr_output), render_attributes(attributes), args.check)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
