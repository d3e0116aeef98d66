#!/usr/bin/env python3
"""Writes devevoza/compiler/front/sql89_grammar.cpp: the grammar table the
parser walks, from sql89.txt (this directory) and the keyword numbers of
devevoza/support/keyword_table.cpp.

Every element of a production is one row {symbol, node code, successor,
alternative or message, child slot, last-alternative flag, splice flag}.
The first row of nonterminal N is row N - 10000; the other rows of a
production follow it while they fit before the next head and go to the end
of the table otherwise.

Checks (any failure: message on stderr, exit status 1, nothing written):
rows 0-23 as the parser's start-up relies on them, every nonterminal
referenced is defined, every one defined is reached from the roots, a
keyword that has no token number, the texts of one A/B token naming two
numbers, a group alternative that does not begin with a plain element.

usage: gen_grammar.py [--data sql89.txt] [--keywords keyword_table.cpp]
                      [--output sql89_grammar.cpp] [--check]
  --check   compares the output with the existing file instead of writing
"""

import argparse
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from gen_output import write_or_check  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DEFAULT_KEYWORDS = ROOT / "devevoza" / "support" / "keyword_table.cpp"
DEFAULT_OUTPUT = ROOT / "devevoza" / "compiler" / "front" / "sql89_grammar.cpp"

CLASS_NAME, CLASS_CONSTANT = 9980, 9981
TOKEN_INTEGER, NOMATCH = 990, 999
ROOT_NONTERMINALS = (10001,)

# Rows 0-23 (symbol, node, successor, alternative, slot, last, splice).
EXPECTED_HEAD = [
    (0, 0, 0, 0, 0, 0, 0),
    (10003, 20012, 0, 2, -1, 0, 1),
    (10004, 20016, 0, 0, -1, 1, 1),
    (10007, 20038, 0, 0, -1, 1, 0),
    (10300, 10300, 0, 5, -1, 0, 0),
    (10351, 10351, 0, 6, -1, 0, 0),
    (10012, 20120, 0, 254, -1, 1, 0),
    (10037, 20207, 0, 8, -1, 0, 0),
    (10051, 20038, 0, 9, -1, 0, 1),
    (10304, 20059, 0, 10, -1, 0, 0),
    (10324, 10324, 0, 11, -1, 0, 1),
    (10345, 10345, 0, 0, -1, 1, 1),
    (10016, 20124, 0, 13, -1, 0, 0),
    (10024, 20121, 0, 14, -1, 0, 0),
    (10026, 20122, 0, 15, -1, 0, 0),
    (10030, 20123, 0, 0, -1, 1, 0),
    (6420, 6420, 17, 0, -1, 1, 1),
    (9980, 9980, 18, 0, -1, 1, 0),
    (6313, 6313, 19, 0, -1, 1, 1),
    (6001, 6001, 20, 0, -1, 1, 1),
    (10037, 20207, 22, 21, -1, 0, 0),
    (10051, 20038, 22, 0, -1, 1, 0),
    (10032, 10032, 0, 23, -1, 0, 1),
    (10035, 10035, 0, 0, -1, 0, 1),
]


class GrammarError(Exception):
    pass


class Leaf:
    """One element: a token, a token class or a nonterminal."""

    def __init__(self, symbol, node, slot, splice, message, nonterminal):
        self.symbol, self.node, self.slot = symbol, node, slot
        self.splice, self.message, self.nonterminal = splice, message, nonterminal
        self.row = None


class Group:
    """Alternatives (lists of items); kind "(", "[" or "{"."""

    def __init__(self, kind, alternatives, message):
        self.kind, self.alternatives, self.message = kind, alternatives, message


def read_keywords(text):
    numbers = {}
    for name, number in re.findall(r'\{"((?:[^"\\]|\\.)*)", \d+, \d+, (-?\d+)\}', text):
        numbers[name.replace('\\"', '"').replace("\\\\", "\\")] = int(number)
    return numbers


def token_number(text, keywords):
    if text.startswith('"') and text.endswith('"') and len(text) >= 3:
        inner = text[1:-1]
        if inner in keywords:
            return keywords[inner]
        if len(inner) == 1:
            return ord(inner)
        raise GrammarError(f"punctuation without a token number: {text}")
    if text in keywords:
        return keywords[text]
    raise GrammarError(f"keyword without a token number: {text}")


SUFFIX = re.compile(r"^(?P<body>.*?)(?P<suffix>(?:\^|~|#\d+|!\d+)*)$")


def split_suffix(word):
    match = SUFFIX.match(word)
    body, suffix = match.group("body"), match.group("suffix")
    slot = re.search(r"#(\d+)", suffix)
    message = re.search(r"!(\d+)", suffix)
    return (body, "^" in suffix or "~" in suffix, int(slot.group(1)) if slot else -1,
            int(message.group(1)) if message else 0)


def make_leaf(word, keywords, references):
    body, splice, slot, message = split_suffix(word)
    if body.startswith("N1"):
        number, _, code = body[1:].partition(":")
        references.add(int(number))
        return Leaf(int(number), int(code) if code else int(number), slot, splice, message, True)
    if body == "name":
        symbol = CLASS_NAME
    elif body == "constant":
        symbol = CLASS_CONSTANT
    elif body == "integer":
        symbol = TOKEN_INTEGER
    elif body == "NOMATCH":
        symbol = NOMATCH
    else:
        numbers = {token_number(part, keywords) for part in split_texts(body)}
        if len(numbers) != 1:
            raise GrammarError(f"the texts of {body} name different tokens: {sorted(numbers)}")
        symbol = numbers.pop()
    return Leaf(symbol, symbol, slot, splice, message, False)


def split_texts(body):
    """The texts of A/B, where a quoted text may itself hold a slash."""
    parts, current, quoted = [], "", False
    for c in body:
        if c == '"':
            quoted = not quoted
        if c == "/" and not quoted and current:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return parts


CLOSERS = {"(": ")", "[": "]", "{": "}"}


def parse_items(words, pos, keywords, references, closer=None):
    """Alternatives up to the closer; returns (alternatives, position after, message)."""
    alternatives, items = [], []
    while pos < len(words):
        word = words[pos]
        if word in CLOSERS:
            inner, pos, message = parse_items(words, pos + 1, keywords, references, CLOSERS[word])
            items.append(Group(word, inner, message))
            continue
        if closer is not None and word.startswith(closer):
            _, _, _, message = split_suffix(word)
            alternatives.append(items)
            return alternatives, pos + 1, message
        if word == "|":
            alternatives.append(items)
            items = []
            pos += 1
            continue
        items.append(make_leaf(word, keywords, references))
        pos += 1
    if closer is not None:
        raise GrammarError(f"unclosed group: {' '.join(words)}")
    alternatives.append(items)
    return alternatives, pos, 0


def read_productions(text, keywords):
    productions, references = {}, set()
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        head, _, body = line.partition(" = ")
        number = int(head[1:])
        if number in productions:
            raise GrammarError(f"N{number} defined twice")
        then_as = None
        match = re.search(r"\s+then as N(\d+)$", body)
        if match:
            then_as = int(match.group(1))
            references.add(then_as)
            body = body[: match.start()]
        alternatives, _, _ = parse_items(body.split(), 0, keywords, references)
        if len(alternatives) != 1:
            raise GrammarError(f"N{number}: alternatives outside a group")
        productions[number] = (flatten(alternatives[0]), then_as)
    return productions, references


def flatten(items):
    """[ ( a | b ) ] is [ a | b ]; nested alternatives flattened the same way."""
    out = []
    for item in items:
        if isinstance(item, Group):
            item.alternatives = [flatten(alt) for alt in item.alternatives]
            if (item.kind == "[" and len(item.alternatives) == 1 and len(item.alternatives[0]) == 1
                    and isinstance(item.alternatives[0][0], Group)
                    and item.alternatives[0][0].kind == "(" and not item.alternatives[0][0].message):
                item.alternatives = item.alternatives[0][0].alternatives
        out.append(item)
    return out


def leaves_in_order(items):
    for item in items:
        if isinstance(item, Leaf):
            yield item
        else:
            for alt in item.alternatives:
                yield from leaves_in_order(alt)


def entry(items, cont):
    if not items:
        return cont
    first = items[0]
    if isinstance(first, Leaf):
        return first.row
    return entry(first.alternatives[0], cont)


class Table:
    def __init__(self, heads):
        self.rows = [[0, 0, 0, 0, 0, 0, 0] for _ in range(max(heads) + 1)]
        self.heads = set(heads)

    def set(self, leaf, successor, alternative, last):
        self.rows[leaf.row] = [leaf.symbol, leaf.node, successor, alternative, leaf.slot,
                               1 if last else 0, 1 if leaf.splice else 0]


def first_leaf(alternative, where):
    if not alternative or not isinstance(alternative[0], Leaf):
        raise GrammarError(f"{where}: a group alternative must begin with a plain element")
    return alternative[0]


def link(table, items, cont, where):
    """Sets successor and alternative of every row of the sequence."""
    for i in range(len(items) - 1, -1, -1):
        after = entry(items[i + 1:], cont)
        item = items[i]
        if isinstance(item, Leaf):
            table.set(item, after, item.message, True)
            continue
        if item.kind == "{":
            body = item.alternatives[0]
            if len(item.alternatives) != 1:
                raise GrammarError(f"{where}: alternatives in a repetition")
            head = first_leaf(body, where)
            link(table, body[1:], head.row, where)
            table.set(head, entry(body[1:], head.row), after, False)
            continue
        firsts = []
        for alt in item.alternatives:
            firsts.append(first_leaf(alt, where))
            link(table, alt, after, where)
        for j, leaf in enumerate(firsts):
            row = table.rows[leaf.row]
            if j + 1 < len(firsts):
                row[3], row[5] = firsts[j + 1].row, 0
            elif item.kind == "[":
                row[3], row[5] = after, 0
            else:
                row[3], row[5] = item.message, 1


def build(productions):
    heads = [n - 10000 for n in productions]
    table = Table(heads)
    used = set()
    for number in sorted(productions):
        items, _ = productions[number]
        leaves = list(leaves_in_order(items))
        head = number - 10000
        next_head = min([h for h in heads if h > head], default=max(heads) + 1)
        current = head
        for k, leaf in enumerate(leaves):
            if k == 0:
                leaf.row = head
            elif current + 1 < next_head:
                current += 1
                leaf.row = current
            else:
                # Past the gap before the next head: on at the end of the table.
                table.rows.append([0] * 7)
                current = len(table.rows) - 1
                next_head = current + 1
                leaf.row = current
            if leaf.row in used:
                raise GrammarError(f"N{number}: row {leaf.row} laid out twice")
            used.add(leaf.row)
        if not leaves:
            raise GrammarError(f"N{number}: empty production")
    for number in sorted(productions):
        items, then_as = productions[number]
        cont = then_as - 10000 if then_as else 0
        link(table, items, cont, f"N{number}")
        if entry(items, cont) != number - 10000:
            raise GrammarError(f"N{number}: its first row is not row {number - 10000}")
    return table.rows


def check(productions, references, rows):
    undefined = sorted(references - set(productions))
    if undefined:
        raise GrammarError("nonterminals referenced but not defined: " + ", ".join(map(str, undefined)))
    reached, work = set(), list(ROOT_NONTERMINALS)
    while work:
        number = work.pop()
        if number in reached:
            continue
        reached.add(number)
        items, then_as = productions[number]
        work.extend(leaf.symbol for leaf in leaves_in_order(items) if leaf.nonterminal)
        if then_as:
            work.append(then_as)
    unreached = sorted(set(productions) - reached)
    if unreached:
        raise GrammarError("nonterminals defined but not reached: " + ", ".join(map(str, unreached)))
    for i, expected in enumerate(EXPECTED_HEAD):
        if tuple(rows[i]) != expected:
            raise GrammarError(f"row {i} is {tuple(rows[i])}, expected {expected}")


def render(rows):
    out = [
        "// Generated by tools/grammar/gen_grammar.py from tools/grammar/sql89.txt; do not edit.",
        '#include "devevoza/compiler/front/sql89_grammar.h"',
        "",
        "namespace {",
        "",
        "// symbol, node code, successor, alternative or message, slot, last, splice",
        "constexpr GrammarRow kSql89Rows[] = {",
    ]
    for i, row in enumerate(rows):
        out.append("    {" + ", ".join(str(v) for v in row) + "},  // " + str(i))
    out += [
        "};",
        "",
        "}  // namespace",
        "",
        "const GrammarRow* sql89GrammarRows() { return kSql89Rows; }",
        f"int sql89GrammarRowCount() {{ return {len(rows)}; }}",
        "",
    ]
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=str(HERE / "sql89.txt"))
    parser.add_argument("--keywords", default=str(DEFAULT_KEYWORDS))
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    try:
        keywords = read_keywords(Path(args.keywords).read_text(encoding="latin-1"))
        productions, references = read_productions(Path(args.data).read_text(encoding="latin-1"), keywords)
        undefined = sorted(references - set(productions))
        if undefined:
            raise GrammarError("nonterminals referenced but not defined: " + ", ".join(map(str, undefined)))
        rows = build(productions)
        check(productions, references, rows)
    except GrammarError as error:
        print(f"gen_grammar: {error}", file=sys.stderr)
        return 1
    text = render(rows)
    return write_or_check("gen_grammar", Path(args.output), text, args.check)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
