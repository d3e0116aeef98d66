// The SQL-89 grammar table and its parser: statement texts become the trees
// the statement compilers read, and a bad statement ends in one numbered
// message with the text near the error and no tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "devevoza/compiler/front/classify.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/keyword_table.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

// Takes a text through scanner, classifier and parser in turn. The classifier has to run before
// the parser, because the grammar works on keyword codes, which the scanner alone does not settle.
class GrammarParserTest : public FrontTest {
 protected:
  // The base set-up resets the front end, so the grammar is loaded after it. Tests that call
  // reset_front for each row load the grammar again in the same order.
  void SetUp() override {
    FrontTest::SetUp();
    cmpLoadGrammar();
  }
  // Scans and classifies the text, then parses every token under the root.
  ParseNode* parse(const std::string& text, int16_t root) {
    // The limits are far above the helper's defaults of 200 tokens and 8192 characters, since the
    // deepest text below has 1010 tokens: 5 up to WHERE, 501 opening and 501 closing parentheses,
    // and 3 for the comparison. The scan fills the fixture's buffers, so a tree should be read
    // before the next scan reassigns them.
    Scan scanned = scan(text, 2000, 65536);
    TokenRecord record{tokens_.data(), attrs_.data(), static_cast<int>(scanned.tokens.size())};
    cmpClassifyTokens(&record);
    // The parser takes the index of the last token, not the number of tokens, hence the 1
    // subtracted; a record with no tokens passes -1. The nodes come from the shared pool, which
    // reset_front empties, so the caller frees nothing.
    return cmpParse(tokens_.data(), root, record.count - 1, cmpTreePool());
  }
  // The number is the first argument of each recorded msgn call; the result keeps the order of the
  // calls since the fake was last reset.
  static std::vector<int64_t> messages() {
    std::vector<int64_t> out;
    for (const auto& call : dvzfake::calls_of("msgn")) out.push_back(std::get<int64_t>(call.args[0]));
    return out;
  }
};

struct TreeCase {
  const char* text;
  // The grammar row the parse starts from: 20012 for SELECT, UPDATE, DELETE and an INSERT fed by a
  // SELECT, 20016 for the other statements, and 20039 in the last row, which parses a bare
  // expression.
  int16_t root;
  // A node prints as its code and children in parentheses, a token as code:text, and an empty slot
  // before a later child as a dash; empty slots at the end are left out. So db.t.c gives (20025 -
  // 1000:c 1000:t - - - 1000:db): the column is in the second slot, the table in the third and the
  // database in the seventh. Slot positions are part of what is tested.
  const char* tree;
};

// Nesting shows how tightly operators bind. In "a * -2 + 3" the product lies inside one 20047
// node, and the plus sign joins that node to the 3 one level up, in 20046; the scanner has already
// made -2 a single token. In the same way AND joins its terms inside a 20043 node, while OR joins
// such nodes in 20039. Names such as x and y carry keyword codes, 3462 and 3463, and yet serve as
// correlation names and INTO targets.
const TreeCase kTreeCases[] = {
    {"SELECT a FROM t", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT DISTINCT a FROM t ORDER BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10072 - - - - - - - - 6375:DISTINCT) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))))))))) - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - 1000:ORDER))"},
    {"SELECT a, b + 1 FROM t ORDER BY a DESCENDING", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 6396:DESCENDING)) - - - - 1000:ORDER) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))) (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b)))) 43:+ (20047 (20048 (10252 (10262 990:1)))))))))))))))"},
    {"SELECT * FROM t1, t2 WHERE c = 1", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t1)) (10090 (10116 1000:t2) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:c))))) 61:= (20046 (20047 (20048 (10252 (10262 990:1)))))))))))) (10120) - - (20011 (20013 (20125 (20025 - 42:*))))))"},
    {"SELECT t.a, db.t.c FROM db.t", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t 1000:db))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:t)))))))))) (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:c 1000:t - - - 1000:db)))))))))))))))"},
    {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - (20542 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))) (10132 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20027 42:* - 1161:COUNT))))) 62:> (20046 (20047 (20048 (10252 (10262 990:1)))))))))) - 1000:ORDER) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))) (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20027 42:* - 1161:COUNT)))))))))))))))"},
    {"SELECT a FROM t UNION ALL SELECT b FROM u", 20012, "(20012 (20038 (20207 (20207 (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))))))))))) (20209 6392:ALL) (20207 (20038 (20058 (10090 (10116 1000:u))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b))))))))))))))) (10120))))"},
    {"SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a", 20012, "(20012 (20038 (20058 (10090 (20552 (20554 (10116 1000:t)) (20551 (20547 3946:LEFT)) (20554 (10116 1000:u)) (20553 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:t))))) 61:= (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:u))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 OR NOT b LIKE 'x%' AND c IS NULL", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 6374:BETWEEN (20046 (20047 (20048 (10252 (10262 990:1))))) (20046 (20047 (20048 (10252 (10262 990:2)))))))) 6068:OR (20043 (20044 (20045 6398:LIKE (20046 (20047 (20048 (10252 (20025 - 1000:b))))) (20046 (20047 (20048 (10252 (10262 980:x%)))))) 6067:NOT) 6002:AND (20044 (20045 (20025 - 1000:c) 6381:IS 6382:NULL))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t WHERE a IN (1, 2) AND EXISTS (SELECT b FROM u)", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 6379:IN (10196 990:1 990:2))) 6002:AND (20044 (20045 6377:EXISTS (20057 (20038 (20058 (10090 (10116 1000:u))) (10223) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b)))))))))))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t WHERE a > ALL (SELECT b FROM u)", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) - (20057 (20038 (20058 (10090 (10116 1000:u))) (10223) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b))))))))))))))) 6392:ALL 62:>))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"UPDATE t SET a = 1, b = NULL WHERE c = 2", 20012, "(20012 (20038 (20060 (10334 (10712 1000:t))) (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:c))))) 61:= (20046 (20047 (20048 (10252 (10262 990:2)))))))))) - - (20011 (20015 (10337 (20022 (20025 - 1000:a) 61:= (20046 (20047 (20048 (10252 (10262 990:1)))))) (20022 (20025 - 1000:b) 61:= 6382:NULL))))))"},
    {"UPDATE t SET a = 1 WHERE CURRENT OF c1", 20012, "(20012 (20038 (20060 (10334 (10712 1000:t))) (20126 1000:c1) - - (20011 (20015 (10337 (20022 (20025 - 1000:a) 61:= (20046 (20047 (20048 (10252 (10262 990:1)))))))))))"},
    {"DELETE FROM t WHERE a = 1", 20012, "(20012 (20038 (20061 (10334 (10712 1000:t))) (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 61:= (20046 (20047 (20048 (10252 (10262 990:1))))))))))))"},
    {"INSERT INTO t (a, b) SELECT c, d FROM u", 20012, "(20012 (20038 (20059 (10712 1000:t) (20063 (20038 (20058 (10090 (10116 1000:u))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:c)))))))))) (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:d))))))))))))))) (10311 (20025 - - 1000:a) (20025 - - 1000:b)))))"},
    {"INSERT INTO t VALUES (1, NULL)", 20016, "(20016 (10300 (20062 (10712 1000:t) (10316 (20046 (20047 (20048 (10252 (10262 990:1))))) 6382:NULL))))"},
    {"INSERT INTO t (a, b) VALUES (1, 'x')", 20016, "(20016 (10300 (20062 (10712 1000:t) (10316 (20046 (20047 (20048 (10252 (10262 990:1))))) (20046 (20047 (20048 (10252 (10262 980:x)))))) (10311 (20025 - - 1000:a) (20025 - - 1000:b)))))"},
    {"DECLARE c1 CURSOR FOR SELECT a FROM t", 20016, "(20016 (20120 (20124 1000:c1 (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))))"},
    {"DECLARE c1 CURSOR FOR SELECT a FROM t FOR UPDATE", 20016, "(20016 (20120 (20124 1000:c1 (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))) 6062:UPDATE)))"},
    {"OPEN c1", 20016, "(20016 (20120 (20121 1000:c1)))"},
    {"FETCH c1 INTO x, y", 20016, "(20016 (20120 (20122 1000:c1 (10522 (10270 (20025 - 3462:x)) (10270 (20025 - 3463:y))))))"},
    {"CLOSE c1", 20016, "(20016 (20120 (20123 1000:c1)))"},
    {"CREATE TABLE t (a INTEGER NOT NULL UNIQUE, b CHARACTER(10) FORMAT 'x(10)' LABEL 'B', UNIQUE (a))", 20016, "(20016 (10351 (20064 (10712 1000:t) (10368 1000:a (10380 1055:INTEGER) 6382:NULL 6407:UNIQUE) (10368 1000:b (10380 1199:CHARACTER 990:10) - - 980:x(10) 980:B) (10427 6407:UNIQUE (10531 1000:a)))))"},
    {"CREATE UNIQUE INDEX i ON t (a, b)", 20016, "(20016 (10351 (20080 1000:i (10444 (10531 1000:a) (10531 1000:b)) (10712 1000:t) 6407:UNIQUE)))"},
    {"CREATE VIEW v (a) AS SELECT a FROM t", 20016, "(20016 (10351 (20081 (10712 1000:v) (10456 (10531 1000:a)) (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))))"},
    {"DROP TABLE t", 20016, "(20016 (10351 (20065 6406:TABLE (10712 1000:t))))"},
    {"ALTER TABLE t ADD COLUMN c DECIMAL(10, 2)", 20016, "(20016 (10351 (20083 (10712 1000:t) (10465 6418:ADD (10368 1000:c (10380 1104:DECIMAL 990:10 990:2))))))"},
    {"ALTER TABLE t DROP COLUMN c", 20016, "(20016 (10351 (20083 (10712 1000:t) (10468 6412:DROP 1000:c))))"},
    {"GRANT SELECT, UPDATE (a) ON t TO u1, u2 WITH GRANT OPTION", 20016, "(20016 (10351 (20082 6414:GRANT (10493 6370:SELECT 6062:UPDATE (10456 (10531 1000:a))) (10712 1000:t) (10506 1000:u1 1000:u2) 6415:OPTION)))"},
    {"REVOKE ALL ON t FROM PUBLIC", 20016, "(20016 (10351 (20082 6417:REVOKE (10493 6392:ALL) (10712 1000:t) (10506 1000:PUBLIC))))"},
    {"SELECT a FROM t WHERE a BEGINS 'x' AND b MATCHES 'y*'", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 6098:BEGINS (20046 (20047 (20048 (10252 (10262 980:x))))))) 6002:AND (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b))))) 1115:MATCHES (20046 (20047 (20048 (10252 (10262 980:y*)))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a INTO x FROM t", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))))))))) - (10070 (10522 (10270 (20025 - 3462:x))))))"},
    {"DELETE FROM t WHERE CURRENT OF c1", 20012, "(20012 (20038 (20061 (10334 (10712 1000:t))) (20126 1000:c1)))"},
    {"ALTER TABLE t ALTER COLUMN c FORMAT 'x(4)' LABEL 'C'", 20016, "(20016 (10351 (20083 (10712 1000:t) (10471 6419:ALTER 1000:c - - 980:x(4) 980:C))))"},
    {"DROP INDEX i", 20016, "(20016 (10351 (20065 6413:INDEX (10712 1000:i))))"},
    // The word before BY is the order clause's, never a correlation name
    // (in a sub-query too); a join's first word is the join's.
    {"SELECT a FROM t ORDER BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - - - - 1000:ORDER) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t x ORDER BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t - 3462:x))) (10120 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - - - - 1000:ORDER) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t GROUP BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t))) (10120 - - - - - - (20542 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t x GROUP BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t - 3462:x))) (10120 - - - - - - (20542 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t, u y ORDER BY a", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t)) (10090 (10116 1000:u - 3463:y))) (10120 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:a))))))) - - - - 1000:ORDER) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))))) 6379:IN (20057 (20038 (20058 (10090 (10116 1000:u))) (10223 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:b)))))))) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b)))))))))))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t WHERE EXISTS (SELECT b FROM u y WHERE y.b = 1 ORDER BY b)", 20012, "(20012 (20038 (20058 (10090 (10116 1000:t) - (20540 (20039 (20043 (20044 (20045 6377:EXISTS (20057 (20038 (20058 (10090 (10116 1000:u - 3463:y) - (20540 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b 3463:y))))) 61:= (20046 (20047 (20048 (10252 (10262 990:1)))))))))))) (10223 - - - - (10134 (10138 (20046 (20047 (20048 (10252 (20025 - 1000:b)))))))) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:b)))))))))))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t RIGHT JOIN u ON t.a = u.a", 20012, "(20012 (20038 (20058 (10090 (20552 (20554 (10116 1000:t)) (20551 (20548 3947:RIGHT)) (20554 (10116 1000:u)) (20553 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:t))))) 61:= (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:u))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t x INNER JOIN u y ON x.a = y.a", 20012, "(20012 (20038 (20058 (10090 (20552 (20554 (10116 1000:t - 3462:x)) (20551 (20549 3944:INNER)) (20554 (10116 1000:u - 3463:y)) (20553 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a 3462:x))))) 61:= (20046 (20047 (20048 (10252 (20025 - 1000:a 3463:y))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"SELECT a FROM t x OUTER JOIN u ON x.a = u.a", 20012, "(20012 (20038 (20058 (10090 (20552 (20554 (10116 1000:t - 3462:x)) (20551 (20550)) (20554 (10116 1000:u)) (20553 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a 3462:x))))) 61:= (20046 (20047 (20048 (10252 (20025 - 1000:a 1000:u))))))))))))) (10120) - - (20011 (20013 (20125 (20017 (20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a)))))))))))))))"},
    {"a * -2 + 3", 20039, "(20039 (20043 (20044 (20045 (20046 (20047 (20048 (10252 (20025 - 1000:a))) 42:* (20048 (10252 (10262 991:-2)))) 43:+ (20047 (20048 (10252 (10262 990:3)))))))))"},
};

TEST_F(GrammarParserTest, StatementTextsGiveTheirTrees) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(c.text);
    // Trees share one pool and messages one record, so each row starts with both cleared and the
    // grammar loaded again; otherwise a failure in one row would show up in the next.
    reset_front();
    cmpLoadGrammar();
    dvzfake::reset();
    ParseNode* root = parse(c.text, c.root);
    // A null root is turned into a text with the recorded message numbers, so a failed row tells
    // why the parse was refused and the printer is not called without a tree.
    EXPECT_EQ(root != nullptr ? cmpPrintTree(root) : "no tree " + testing::PrintToString(messages()), c.tree);
  }
}


struct BadCase {
  // Traced in place of the text, which runs to more than a thousand characters in the nested case.
  const char* name;
  // A std::string and not a literal pointer, because one of the texts is built at run time by
  // nested().
  std::string text;
  int16_t root;
  // For example "247:HELLO 254" stands for two calls: the first has the text near the error as its
  // second argument, the other has no string there. An empty string means that no message is
  // expected.
  const char* reports;  // "number:context" of each message, blank-separated
};

// Puts the condition in that many pairs of parentheses: nested(2) gives "SELECT a FROM t WHERE ((a
// = 1))". With 501 pairs the parse has to end in message 4384 alone, without the general 247.
std::string nested(int depth) {
  return "SELECT a FROM t WHERE " + std::string(static_cast<size_t>(depth), '(') + "a = 1" +
         std::string(static_cast<size_t>(depth), ')');
}

// The context is a run of tokens joined without blanks, so "SELECTaFROMt" is four tokens. A
// statement that is complete too early fails as well: in "DROP TABLE t u" the first three words
// would do, but the u is left over. An empty text gives no tree either, yet it is not an error and
// stays silent.
TEST_F(GrammarParserTest, BadStatementsEndInOneNumberedMessageAndNoTree) {
  const BadCase cases[] = {
      {"missing FROM", "SELECT a t", 20012, "247:SELECT"},
      {"unbalanced parenthesis", "SELECT a FROM t WHERE (a = 1", 20012, "247:SELECTaFROMt"},
      {"reserved word as a column", "SELECT FROM FROM t", 20012, "247:SELECT"},
      {"trailing comma", "SELECT a, FROM t", 20012, "247:SELECT"},
      {"complete before the last token", "DROP TABLE t u", 20016, "247:DROPTABLE"},
      {"no statement", "HELLO world", 20016, "247:HELLO 254"},
      {"two FORMAT options", "CREATE TABLE t (a INTEGER FORMAT 'x' FORMAT 'y')", 20016, "277"},
      {"501 nested parentheses", nested(501), 20012, "4384"},
      {"no root row", "a", 20182, "247:a"},
      {"empty text", "", 20012, ""},
      {"no operand after OR", "SELECT a FROM t WHERE a = 1 OR", 20012, "247:WHEREa=1 248"},
      {"WHERE after NO-ERROR in CAN-FIND", "SELECT a FROM t WHERE CAN-FIND(c NO-ERROR WHERE x)", 20012, "247:NO-ERRORWHERE 344"},
      {"a function word without ( read as a column", "SELECT SQRT 4 FROM t", 20012, "247:SELECT"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front();
    cmpLoadGrammar();
    dvzfake::reset();
    // Not an assertion that stops the test, so the messages below are still compared when a tree
    // comes back by mistake.
    EXPECT_EQ(parse(c.text, c.root), nullptr);
    std::string reports;
    for (const auto& call : dvzfake::calls_of("msgn")) {
      if (!reports.empty()) reports += ' ';
      reports += std::to_string(std::get<int64_t>(call.args[0]));
      // The second argument is looked at just when it exists and holds a string; std::get on
      // another alternative would throw and end the test instead of showing the difference.
      if (call.args.size() > 1 && std::holds_alternative<std::string>(call.args[1])) {
        reports += ":" + std::get<std::string>(call.args[1]);
      }
    }
    // Comparing the joined text checks the numbers, their order, their contexts and how many there
    // are in one step.
    EXPECT_EQ(reports, c.reports);
  }
}

// Mostly meaningless token streams check that the parser comes to an end on input no statement
// table would think of, and that a missing tree always has a message to explain it.
TEST_F(GrammarParserTest, SeededRandomTokenStreamsEndInATreeOrOneMessage) {
  const char* env = std::getenv("KV_GRAMMAR_FUZZ_RUNS");
  // The variable sets the number of runs, for a longer or shorter test than the default 10000; a
  // value that atoi cannot read counts as 0 runs.
  int runs = env != nullptr ? std::atoi(env) : 10000;
  // The seed is fixed, and the standard defines this generator's output. Taking remainders
  // directly, instead of using a library distribution, keeps the streams the same from one
  // standard library to another, so a run number printed by a failure can be reproduced.
  std::mt19937 random(84);
  // Punctuation by its ASCII code, then the codes seen in the trees above: 980 for a string, 990
  // and 991 for numbers and 1000 for a plain name.
  std::vector<int16_t> codes = {40, 41, 42, 43, 44, 45, 46, 47, 60, 61, 62, 63, 91, 93, 980, 990, 991, 1000};
  // Every seventh row gives a spread over the whole table without letting keywords crowd out the
  // punctuation and operands completely.
  for (int i = 0; i < static_cast<int>(kKeywordTable.count); i += 7) codes.push_back(kKeywordTable.rows[i].code);
  // The step of seven may pass over the words that statements are built from, so these are added
  // by name. One that was already taken is simply drawn more often.
  for (const char* word : {"SELECT", "FROM", "WHERE", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE",
                           "CREATE", "TABLE", "AND", "OR", "NOT", "UNION", "GROUP", "BY", "ORDER", "DECLARE"}) {
    codes.push_back(static_cast<int16_t>(cmpKeywordCode(word)));
  }
  // The texts lie one after the other, as the scanner leaves them, so the
  // error context can be joined in place.
  std::vector<char> texts(128);
  // A run uses 1 to 40 tokens, so 64 entries are enough, and so are the 128 text bytes, of which
  // 40 tokens take 80.
  std::vector<SourceToken> tokens(64);
  for (int run = 0; run < runs; ++run) {
    dvzfake::reset();
    // The tree of the run before is finished with here; without the reset, nodes would pile up
    // over thousands of runs.
    cmpTreePoolReset();
    int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      tokens[static_cast<size_t>(i)] = SourceToken{};
      tokens[static_cast<size_t>(i)].code = codes[random() % codes.size()];
      // Each text is an "x" and its terminator, two bytes apart from the next: token 3 has its
      // text at offset 6.
      texts[2 * static_cast<size_t>(i)] = 'x';
      texts[2 * static_cast<size_t>(i) + 1] = 0;
      tokens[static_cast<size_t>(i)].text = &texts[2 * static_cast<size_t>(i)];
    }
    // Even runs start from the query root and odd ones from the root of the other statements, so
    // both halves of the grammar are exercised equally.
    int16_t root = (run & 1) != 0 ? 20016 : 20012;
    ParseNode* tree = cmpParse(tokens.data(), root, count - 1, cmpTreePool());
    size_t reported = dvzfake::calls_of("msgn").size();
    // A tree and a message exclude each other: a parse that recovered and still reported something
    // would fail here.
    if (tree != nullptr) {
      ASSERT_EQ(reported, 0u) << run;
    } else {
      // At least one message can be demanded because a run has at least one token; the silent null
      // result belongs to the empty text.
      ASSERT_GE(reported, 1u) << run;
      ASSERT_LE(reported, 2u) << run;  // 247, then the recorded message
    }
  }
}

// A statement text through cmpParseText with buffers of its own.
class ParseTextTest : public GrammarParserTest {
 protected:
  // The buffers that cmpParseText hands back belong to the caller, so they are freed here, before
  // the base class resets the front end.
  void TearDown() override {
    utHeapFree(record_.tokens);
    utHeapFree(record_.attrs);
    utHeapFree(input_);
    GrammarParserTest::TearDown();
  }
  // Frees the buffers of the call before, then lets cmpParseText fill the same members; on the
  // first call they are still null. Whatever a test needs from record_ must therefore be read
  // before it parses another text.
  ParseNode* parse_text(const char* text, int16_t root, bool markers = false) {
    utHeapFree(record_.tokens);
    utHeapFree(record_.attrs);
    utHeapFree(input_);
    return cmpParseText(text, root, false, &input_, &record_, markers);
  }
  // The code of the statement node under the root's first child.
  static std::string shape(const ParseNode* root) {
    // A refused text has no root to read, so it gets a word that no list of codes can equal.
    if (root == nullptr) return "none";
    std::string out = std::to_string(root->code);
    // Follows first children while they are interior nodes; a slot may be empty or hold a token,
    // which ends the walk. The length test limits the result to three codes: the root gives 5
    // characters and the second code makes 11, still under 12, while the third makes 17 and stops
    // it, as in "20012 20038 20058".
    for (const ParseNode* node = root; node->count > 0 && node->children[0] != nullptr && isInteriorNode(node->children[0]) && out.size() < 12;) {
      node = node->children[0];
      out += " " + std::to_string(node->code);
    }
    return out;
  }
  // Starts zeroed, so the first parse_text and a TearDown without any parse find null pointers and
  // not stray ones.
  TokenRecord record_{};
  char* input_ = nullptr;
};

// A root of 0 leaves the choice to the text, and the text also wins over a root that does not suit
// it: INSERT with VALUES asked for under 20012 still comes back under 20016. INSERT INTO alone
// does not decide, since with a SELECT the same beginning leads to 20012. A closing full stop does
// no harm, and a lone FOR leaves no tree.
TEST_F(ParseTextTest, TheFirstWordsChooseTheRootAndATrailingForClauseIsLeftOut) {
  struct Case {
    const char* text;
    int16_t root;
    const char* shape;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", 0, "20016 10300 20062"},
      {"INSERT INTO t VALUES (1)", 20012, "20016 10300 20062"},
      {"INSERT INTO t SELECT a FROM u", 0, "20012 20038 20059"},
      {"SELECT a FROM t FOR UPDATE", 0, "20012 20038 20058"},
      {"SELECT a FROM t FOR READ ONLY", 0, "20012 20038 20058"},
      {"SELECT a FROM t.", 0, "20012 20038 20058"},
      {"DECLARE c CURSOR FOR SELECT a FROM t FOR UPDATE", 20016, "20016 20120 20124"},
      {"FOR", 0, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shape(parse_text(c.text, c.root)), c.shape);
  }
}

// Blanks hold no token, so this is no error. The outputs have to be null afterwards, as the
// fixture frees them again in TearDown.
TEST_F(ParseTextTest, AnEmptyTextGivesNoTreeAndNoMessage) {
  EXPECT_EQ(parse_text("   ", 0), nullptr);
  EXPECT_TRUE(dvzfake::calls_of("msgn").empty());
  EXPECT_EQ(record_.tokens, nullptr);
  EXPECT_EQ(input_, nullptr);
}

TEST_F(ParseTextTest, ParameterMarkersGetTheirPositionAmongAllTokens) {
  // Markers need the flags as well as the markers argument, and the flags must be set before the
  // text is parsed.
  cmpScanSettings().sqlCompileFlags = kSqlFlagMarkersMayOccur | kSqlFlagMarkersNumbered;
  ASSERT_NE(parse_text("SELECT a FROM t WHERE a = ? AND b = ?", 0, true), nullptr);
  // The first question mark is the eighth token and the second the twelfth, so they get 8 and 12
  // and not 1 and 2; the number is one more than the token's index.
  EXPECT_EQ(record_.tokens[7].sourceNumber, 8);
  EXPECT_EQ(record_.tokens[11].sourceNumber, 12);
  // Without the numbering flag the same kind of marker is refused. The single 3601 below also
  // shows that the first text reported nothing, since the recorded calls were not reset in
  // between.
  cmpScanSettings().sqlCompileFlags = kSqlFlagMarkersMayOccur;
  EXPECT_EQ(parse_text("SELECT a FROM t WHERE a = ?", 0, true), nullptr);
  EXPECT_EQ(messages(), (std::vector<int64_t>{3601}));
}

TEST_F(ParseTextTest, AStringAfterFormatIsFlaggedAsAFormatString) {
  ASSERT_NE(parse_text("CREATE TABLE t (a CHARACTER FORMAT 'x(8)' LABEL 'A')", 20016), nullptr);
  // Counting from 0, token 7 is the string after FORMAT and token 9 the one after LABEL; the
  // quotes are already gone from the text.
  EXPECT_EQ(std::string(record_.tokens[7].text), "x(8)");
  EXPECT_NE(record_.tokens[7].attr->flags & kAttrFormatString, 0);
  // Both strings have the same look to the scanner, so it is the word before that decides; the
  // label must stay unflagged.
  EXPECT_EQ(record_.tokens[9].attr->flags & kAttrFormatString, 0);
}

}  // namespace
}  // namespace dvztest
