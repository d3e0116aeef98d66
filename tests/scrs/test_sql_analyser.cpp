// The SQL analyser over a corpus of statements (kind, flags, rebuilt text,
// tables, select list, ORDER BY), its errors, and every rewrite's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_test_support.h"

namespace {

using sqlt::Analysis;
using Strings = std::vector<std::string>;

// One statement with all that its analysis must report. The three lists are compared for SELECT
// statements only, so rows of other kinds leave them empty. Kinds 0 and 61 also expect an empty
// rebuilt text.
struct CorpusCase {
  const char* sql;
  // In the table 74 goes with SELECT, 28 with INSERT, 97 and 19 with UPDATE and DELETE, 96 and 18
  // with their CURRENT OF forms, 61 with a call escape, and 0 with a statement the analyser does
  // not take apart.
  int kind;
  // A sum of bits. ORDER BY gives 0x0004 and a second table 0x0020, so the two-table query with
  // ORDER BY expects 0x0024. An outer join or the *= operator gives 0x0100, so an outer join of
  // two tables expects 0x0120. A WHERE clause adds nothing at this stage.
  uint16_t flags;
  // Compared exactly, blanks included. Places of absent clauses still leave blanks, which is why
  // "SELECT 1" expects a run of them at its end.
  const char* rebuilt;
  // Tables of a derived table are listed, but those of a subquery in WHERE and of the second
  // SELECT of a UNION are not.
  Strings tables;  // "qualifier|owner|name|correlation", with keep-qualifiers
  // The digit gives the form: 1 is a bare asterisk, 2 is table.*, 3 is an expression with its
  // text, and 4 is a column as owner|table|name. A plain column loses its alias ("h x" gives
  // "4:||h"), while an expression keeps its "AS c".
  Strings items;   // see sqlt::select_items
  // A column number reads "#1"; a name has the same three parts as a select item. DESC follows
  // where the statement has it.
  Strings order;   // see sqlt::order_items
};

// The statements the cursor library meets, with what the analysis says.
const CorpusCase kCorpus[] = {
    {"  \t select * from t", 74, 0, "SELECT  * FROM t      ", {"||t|"}, {"1:"}, {}},
    {"SELECT a FROM t1, t2 WHERE x = 1 ORDER BY 1 DESC", 74, 0x0024,
     "SELECT  a FROM t1, t2 WHERE x = 1    ORDER BY 1 DESC ", {"||t1|", "||t2|"}, {"4:||a"},
     {"#1 DESC"}},
    // The join words are tokens before blanks and their second word.
    {"SELECT * FROM a LEFT  OUTER JOIN b ON a.x = b.x", 74, 0x0120,
     "SELECT  * FROM a LEFT OUTER JOIN b ON a.x = b.x      ", {"||a|", "||b|"}, {"1:"}, {}},
    {"SELECT t1.a, t2.b FROM t1 INNER JOIN t2 ON t1.id = t2.id", 74, 0x0020,
     "SELECT  t1.a, t2.b FROM t1 INNER JOIN t2 ON t1.id = t2.id      ", {"||t1|", "||t2|"},
     {"4:|t1|a", "4:|t2|b"}, {}},
    {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y", 74, 0x0120,
     "SELECT  * FROM a LEFT OUTER JOIN b ON a.x = b.x RIGHT  JOIN c ON b.y = c.y      ",
     {"||a|", "||b|", "||c|"}, {"1:"}, {}},
    {"SELECT a FROM t1 INNER JOIN (t2 LEFT JOIN t3 ON t2.x = t3.x) ON t1.y = t2.y", 74, 0x0120,
     "SELECT  a FROM t1 INNER JOIN ( t2 LEFT  JOIN t3 ON t2.x = t3.x ) ON t1.y = t2.y      ",
     {"||t1|", "||t2|", "||t3|"}, {"4:||a"}, {}},
    {"SELECT o.id, c.name FROM orders o, customers AS c WHERE o.cust = c.id", 74, 0x0020,
     "SELECT  o.id, c.name FROM orders  o, customers AS c WHERE o.cust = c.id     ",
     {"||orders|o", "||customers|c"}, {"4:|o|id", "4:|c|name"}, {}},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}", 74, 0x0120,
     "SELECT  * FROM { oj a LEFT OUTER JOIN b ON a.x = b.x }      ", {"||a|", "||b|"}, {"1:"}, {}},
    {"SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj a FULL JOIN b ON a.x = b.x*)--", 74,
     0x0120,
     "SELECT  * FROM  --(* VENDOR(Microsoft), PRODUCT(ODBC)  oj a FULL  JOIN b ON a.x = b.x  *)--      ",
     {"||a|", "||b|"}, {"1:"}, {}},
    {"SELECT a FROM t WHERE x *= y", 74, 0x0100, "SELECT  a FROM t WHERE x *= y     ", {"||t|"},
     {"4:||a"}, {}},
    {"SELECT {fn UCASE(name)}, {fn CONCAT(a, 'x')} FROM t", 74, 0,
     "SELECT  { fn UCASE( name ) }, { fn CONCAT( a, 'x' ) } FROM t      ", {"||t|"},
     {"3:{ fn UCASE( name ) }", "3:{ fn CONCAT( a, 'x' ) }"}, {}},
    {"SELECT a FROM t WHERE d = {d '2024-01-31'} AND ts < {ts '2024-01-31 10:20:30.125'} AND "
     "tm = {t '10:20:30'}",
     74, 0,
     "SELECT  a FROM t WHERE d = { d '2024-01-31' } AND ts < { ts '2024-01-31 10:20:30.125' } "
     "AND tm = { t '10:20:30' }     ",
     {"||t|"}, {"4:||a"}, {}},
    {"SELECT a FROM t WHERE d = --(*vendor(Microsoft),product(ODBC) d '2024-01-31' *)--", 74, 0,
     "SELECT  a FROM t WHERE d =  --(* VENDOR(Microsoft), PRODUCT(ODBC)  d '2024-01-31'  *)--     ",
     {"||t|"}, {"4:||a"}, {}},
    {"SELECT a FROM t WHERE b IN (SELECT b FROM u WHERE u.c > 1) AND EXISTS (SELECT * FROM v)",
     74, 0,
     "SELECT  a FROM t WHERE b IN ( SELECT  b FROM u WHERE u.c > 1   ) AND EXISTS ( SELECT  * "
     "FROM v    )     ",
     {"||t|"}, {"4:||a"}, {}},
    // A set function in a subquery does not make the query an aggregate.
    {"SELECT a FROM t WHERE b = (SELECT MAX(c) FROM u)", 74, 0,
     "SELECT  a FROM t WHERE b = ( SELECT  MAX( c ) FROM u    )     ", {"||t|"}, {"4:||a"}, {}},
    {"SELECT a FROM t WHERE x = 1 AND (y = 2 OR NOT z = 3) AND w IS NOT NULL AND v IS NULL AND "
     "u > ANY (SELECT u FROM s)",
     74, 0,
     "SELECT  a FROM t WHERE x = 1 AND ( y = 2 OR NOT z = 3 ) AND w IS NOT NULL AND v IS NULL "
     "AND u > ANY ( SELECT  u FROM s    )     ",
     {"||t|"}, {"4:||a"}, {}},
    {"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1", 74, 0x0014,
     "SELECT  a FROM t    UNION ALL SELECT  b FROM u     ORDER BY 1   ", {"||t|"}, {"4:||a"},
     {"#1"}},
    {"SELECT TOP 10 a, b FROM t ORDER BY b DESC, a", 74, 0x0004,
     "SELECT  TOP 10   a, b FROM t     ORDER BY b DESC, a  ", {"||t|"}, {"4:||a", "4:||b"},
     {"||b DESC", "||a"}},
    {"SELECT DISTINCT TOP 5 PERCENT WITH TIES a FROM t", 74, 0,
     "SELECT DISTINCT TOP 5 PERCENT WITH TIES a FROM t      ", {"||t|"}, {"4:||a"}, {}},
    {"SELECT CASE WHEN a > 1 THEN 'x' ELSE 'y' END AS c, CASE b WHEN 1 THEN 2 END FROM t", 74, 0,
     "SELECT  CASE WHEN a > 1 THEN 'x' ELSE 'y' END AS c, CASE b WHEN 1 THEN 2 END FROM t      ",
     {"||t|"}, {"3:CASE WHEN a > 1 THEN 'x' ELSE 'y' END AS c", "3:CASE b WHEN 1 THEN 2 END"}, {}},
    {"SELECT a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT IN (1, 'x', ?) AND d LIKE 'a\\_%' ESCAPE "
     "'\\'",
     74, 0,
     "SELECT  a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT IN ( 1, 'x', ? ) AND d LIKE 'a\\_%' "
     "ESCAPE '\\'     ",
     {"||t|"}, {"4:||a"}, {}},
    {"SELECT a FROM t WHERE d LIKE ? {escape '!'}", 74, 0,
     "SELECT  a FROM t WHERE d LIKE ? { escape '!' }     ", {"||t|"}, {"4:||a"}, {}},
    {"SELECT \"first name\", `Größe` FROM \"my table\" WHERE \"first name\" = 'it''s'", 74, 0,
     "SELECT  \"first name\", `Größe` FROM \"my table\" WHERE \"first name\" = 'it''s'     ",
     {"||\"my table\"|"}, {"4:||\"first name\"", "4:||`Größe`"}, {}},
    {"SELECT größe FROM straße s", 74, 0, "SELECT  größe FROM straße  s      ", {"||straße|s"},
     {"4:||größe"}, {}},
    {"SELECT COUNT(*), MAX(a) FROM t GROUP BY b HAVING COUNT(*) > 1", 74, 0x0088,
     "SELECT  COUNT (*), MAX( a ) FROM t  GROUP BY b HAVING COUNT (*) > 1   ", {"||t|"},
     {"3:COUNT (*)", "3:MAX( a )"}, {}},
    {"SELECT a + 1, -b, (c), t.d, o.t.e, f || g, h x, cust-num FROM o.t", 74, 0,
     "SELECT  a + 1, -b, ( c ), t.d, o.t.e, f || g, h  x, cust-num FROM o.t      ", {"|o|t|"},
     {"3:a + 1", "3:-b", "3:( c )", "4:|t|d", "4:o|t|e", "3:f || g", "4:||h", "3:cust-num"}, {}},
    // A set function with an asterisk always reads COUNT (*).
    {"SELECT a - b, SUM(*) FROM t", 74, 0x0080, "SELECT  a - b, COUNT (*) FROM t      ", {"||t|"},
     {"3:a - b", "3:COUNT (*)"}, {}},
    {"SELECT 'a.*b', upper(x), 1.5e3, 0x1F, .5, USER FROM t WHERE a LIKE USER", 74, 0,
     "SELECT  'a.*b', upper( x ), 1.5e3, 0x1F, .5, USER FROM t WHERE a LIKE USER      ",
     {"||t|"}, {"3:'a.*b'", "3:upper( x )", "3:1.5e3", "3:0x1F", "3:.5", "3:USER"}, {}},
    {"SELECT t.*, o.u.* FROM t, o.u", 74, 0x0020, "SELECT  t.*, o.u.* FROM t, o.u      ",
     {"||t|", "|o|u|"}, {"2:t", "2:o.u"}, {}},
    {"SELECT a FROM t WHERE x != 1", 74, 0, "SELECT  a FROM t WHERE x != 1     ", {"||t|"},
     {"4:||a"}, {}},
    // The ORDER BY after a derived table is the statement's; the derived
    // table's own clauses are not.
    {"SELECT * FROM (SELECT a FROM t WHERE b = 1) d WHERE a > 2 ORDER BY a", 74, 0x0004,
     "SELECT  * FROM ( SELECT  a FROM t WHERE b = 1     )  d  WHERE a > 2    ORDER BY a  ",
     {"||t|"}, {"1:"}, {"||a"}},
    {"SELECT * FROM (SELECT a FROM t) d ORDER BY a", 74, 0x0004,
     "SELECT  * FROM ( SELECT  a FROM t      )  d ORDER BY a       ", {"||t|"}, {"1:"}, {"||a"}},
    {"SELECT 1", 74, 0, "SELECT  1      ", {}, {"3:1"}, {}},
    {"SELECT a FROM t WHERE", 74, 0, "SELECT  a FROM t WHERE      ", {"||t|"}, {"4:||a"}, {}},
    {"INSERT INTO t (a, b) VALUES (1, ?)", 28, 0, "INSERT INTO t ( a, b ) 1, ?", {}, {}, {}},
    {"INSERT INTO t SELECT a FROM u", 28, 0, "INSERT INTO t  SELECT  a FROM u     ", {}, {}, {}},
    {"UPDATE t SET a = 1, b = NULL WHERE c = ?", 97, 0,
     "UPDATE t SET a = 1, b = NULL WHERE c = ?", {}, {}, {}},
    {"UPDATE t SET a = 1 WHERE CURRENT OF SQL_CUR1", 96, 0,
     "UPDATE t SET a = 1 WHERE CURRENT OF SQL_CUR1", {}, {}, {}},
    {"DELETE FROM t WHERE a = 1", 19, 0, "DELETE FROM t WHERE a = 1", {}, {}, {}},
    {"DELETE FROM t WHERE CURRENT OF c1", 18, 0, "DELETE FROM t WHERE CURRENT OF c1", {}, {}, {}},
    {"{call p(?)}", 61, 0, "", {}, {}, {}},
    {"CREATE TABLE t (a int)", 0, 0, "", {}, {}, {}},
};

TEST(SqlAnalyser, Corpus) {
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.sql);
    Analysis a;
    ASSERT_EQ(a.analyse(c.sql), 0) << (a->errorMessage ? a->errorMessage : "");
    EXPECT_EQ(a->kind, c.kind);
    // Must come before order_items below: reading an ORDER BY of column numbers sets a further
    // flag, which the table's values leave out.
    EXPECT_EQ(a->flags, c.flags);
    EXPECT_EQ(a.text(), c.rebuilt);
    if (c.kind != SQLN_SELECT) continue;
    // The 1 asks for the qualifiers to be kept, matching the form of the table's entries.
    EXPECT_EQ(sqlt::tables(a.get(), 1), c.tables);
    EXPECT_EQ(sqlt::select_items(a.get()), c.items);
    int orderResult = 0;
    EXPECT_EQ(sqlt::order_items(a.get(), &orderResult), c.order);
    // Asking for the ORDER BY of a statement without one gives 15, although the analysis itself
    // succeeded. An empty expected list stands for that case.
    EXPECT_EQ(orderResult, c.order.empty() ? 15 : 0);
  }
}

// The rebuilt text of an unedited tree parses into the same tree. (An
// INSERT's VALUES source rebuilds as the bare value list, which is not a
// statement of its own: nothing sends an INSERT's rebuilt text.)
TEST(SqlAnalyser, RebuiltTextReadsBackIntoTheSameTree) {
  for (const CorpusCase& c : kCorpus) {
    // Kinds 0 and 61 rebuild as an empty text, so there is nothing to read back. The search is for
    // upper-case VALUES anywhere in the statement, so a new corpus row containing that word drops
    // out of this test.
    if (c.kind == 0 || c.kind == 61 || std::string(c.sql).find("VALUES") != std::string::npos)
      continue;
    SCOPED_TRACE(c.sql);
    // Two separate analyses, because the second parses text that belongs to the first one's tree
    // and the two trees are then compared.
    Analysis first, second;
    ASSERT_EQ(first.analyse(c.sql), 0);
    ASSERT_EQ(second.analyse(first->root->text), 0) << first->root->text;
    // Compares the trees and not the texts. The rebuilt form must itself be accepted by the
    // parser, for instance "COUNT (*)" with the blank that the source did not have.
    EXPECT_EQ(sqlt::shape(second->root), sqlt::shape(first->root));
    EXPECT_EQ(second->flags, first->flags);
  }
}

TEST(SqlAnalyser, StructureOnlyAndOtherKindsGetNoSelectAnalyses) {
  Analysis a;
  // The 1 asks for structure only. This statement has two tables and an ORDER BY, so flags of 0
  // show that the SELECT analyses did not run.
  ASSERT_EQ(a.analyse("SELECT a FROM t1, t2 ORDER BY a", 1), 0);
  EXPECT_EQ(a->kind, 74);
  EXPECT_EQ(a->flags, 0);
  // A new analysis starts from the empty state.
  ASSERT_EQ(a.analyse("SELECT a FROM t1, t2 ORDER BY a"), 0);
  // The same statement analysed in full now carries both flags.
  EXPECT_EQ(a->flags, SQLF_ORDER_BY | SQLF_TABLES);
  // Reuses the object straight after a SELECT that set flags; neither they nor its table list may
  // show up in the result for the DELETE.
  ASSERT_EQ(a.analyse("DELETE FROM t"), 0);
  EXPECT_EQ(a->flags, 0);
  EXPECT_EQ(sqlt::tables(a.get(), 1), Strings{});
}

// Server-only syntax, characters that start no token and broken input all
// fail with 68, the message and the text consumed up to the failing token.
TEST(SqlAnalyser, SyntaxErrors) {
  struct Case {
    const char* sql;
    const char* message;
    // The text consumed, ending in "^" just after the failing token. It is put together again from
    // tokens, so the tab in "LEFT\tJOIN" comes back as a blank, while a line break inside a
    // literal is kept.
    const char* location;
  };
  const Case cases[] = {
      {"", "syntax error", "^"},
      {"   ", "syntax error", "^"},
      {"select a::text from t", "syntax error", "select a::^"},
      {"SELECT a FROM t LIMIT 5", "syntax error", "SELECT a FROM t LIMIT 5^"},
      {"SELECT a FROM t ORDER BY a NULLS FIRST", "syntax error",
       "SELECT a FROM t ORDER BY a NULLS^"},
      {"SELECT a [b] FROM t", "syntax error", "SELECT a [^"},
      {"SELECT a % 2 FROM t", "syntax error", "SELECT a %^"},
      {"SELECT a FROM t WHERE a ! b", "syntax error", "SELECT a FROM t WHERE a !^"},
      {"SELECT a FROM t WHERE a | b", "syntax error", "SELECT a FROM t WHERE a |^"},
      {"SELECT a FROM t WHERE b = 'abc", "Unterminated string literal.",
       "SELECT a FROM t WHERE b = 'abc^"},
      // A literal may span lines; it must still end.
      {"SELECT a FROM t WHERE b = 'x\ny' AND c = 'abc\n", "Unterminated string literal.",
       "SELECT a FROM t WHERE b = 'x\ny' AND c = 'abc\n^"},
      // ESCAPE takes one quoted character; else it is a name.
      {"SELECT a FROM t WHERE b LIKE 'x' ESCAPE 'ab'", "syntax error",
       "SELECT a FROM t WHERE b LIKE 'x' ESCAPE^"},
      {"SELECT a FROM t;", "syntax error", "SELECT a FROM t;^"},
      {"SELECT a FROM t JOIN u ON t.a = u.a", "syntax error", "SELECT a FROM t JOIN^"},
      {"SELECT a FROM t LEFT\tJOIN u ON t.a = u.a", "syntax error", "SELECT a FROM t LEFT JOIN^"},
      // Inside an escape AND is a name. (The escape's opening delimiter is
      // not part of the location.)
      {"SELECT * FROM {oj a LEFT JOIN b ON a.x = b.x AND a.y = b.y}", "syntax error",
       "SELECT * FROM oj a LEFT JOIN b ON a.x = b.x AND^"},
      {"(SELECT a FROM t)", "syntax error", "(^"},
      {"SELECT a FROM t WHERE \"bad.name\" = 1", "syntax error", "SELECT a FROM t WHERE \"^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Analysis a;
    EXPECT_EQ(a.analyse(c.sql), SCR_SYNTAX_ERROR);
    // A failed analysis leaves no half-built result: the kind is 0 and there is no tree, so
    // callers must check the return code before they use the root.
    EXPECT_EQ(a->kind, 0);
    EXPECT_EQ(a->root, nullptr);
    ASSERT_NE(a->errorMessage, nullptr);
    EXPECT_STREQ(a->errorMessage, c.message);
    // After a failure derivedText holds the error location.
    EXPECT_STREQ(a->derivedText, c.location);
  }
}

// The error location keeps the first 19999 bytes of a long statement.
TEST(SqlAnalyser, LongErrorLocationIsCut) {
  // The statement is 30011 bytes long and fails at the "%", far beyond the cut. What remains is
  // "SELECT " (7 bytes) and 19992 of the x's, then the "^", which comes on top of the 19999 bytes.
  const std::string sql = "SELECT " + std::string(30000, 'x') + " % 2";
  Analysis a;
  EXPECT_EQ(a.analyse(sql), SCR_SYNTAX_ERROR);
  EXPECT_EQ(std::string(a->derivedText), sql.substr(0, 19999) + "^");
}

TEST(SqlAnalyser, TableNameSplit) {
  struct Case {
    const char* table;
    // Parts are qualifier|owner|name|correlation. "db.own.tab" gives "db|own|tab|" here and
    // "|own|tab|" in the next field; "db..tab" has a qualifier and an empty owner. A link after
    // the name, as in "tab@link", is dropped from both.
    const char* keep;     // with keep-qualifiers
    const char* without;  // without
  };
  const Case cases[] = {
      {"tab", "||tab|", "||tab|"},
      {"own.tab", "|own|tab|", "|own|tab|"},
      {"db.own.tab", "db|own|tab|", "|own|tab|"},
      {"db..tab", "db||tab|", "||tab|"},
      {"db:tab", "db||tab|", "||tab|"},
      {"db:own.tab", "db|own|tab|", "|own|tab|"},
      {"tab@link", "||tab|", "||tab|"},
      {"own.tab@link", "|own|tab|", "|own|tab|"},
      // A two-name qualifier: the "@" belongs to the qualifier.
      {"lnk@srv:own.tab", "lnk@srv|own|tab|", "|own|tab|"},
      {"lnk@srv:tab", "lnk@srv||tab|", "||tab|"},
      {"tab@12 x", "||tab|x", "||tab|x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Analysis a;
    ASSERT_EQ(a.analyse(std::string("SELECT a FROM ") + c.table), 0);
    EXPECT_EQ(sqlt::tables(a.get(), 1), Strings{c.keep});
    // The same analysis is listed twice: keeping the qualifier is a choice made when the tables
    // are read, not when the statement is parsed.
    EXPECT_EQ(sqlt::tables(a.get(), 0), Strings{c.without});
  }
}

TEST(SqlAnalyser, TableStarForms) {
  // The statement's text and the table name expected from it. The name keeps its separators as
  // written, so "q..t.*" gives "q..t" and "q:t.*" gives "q:t".
  const char* const forms[][2] = {
      {"t.*", "t"},           {"o.t.*", "o.t"},         {"q.o.t.*", "q.o.t"},
      {"q..t.*", "q..t"},     {"q:t.*", "q:t"},         {"q:o.t.*", "q:o.t"},
      {"l@s:o.t.*", "l@s:o.t"}, {"l@s:t.*", "l@s:t"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0]);
    Analysis a;
    // FROM names plain t in all the cases. The analysis does not match the prefix of the asterisk
    // against the tables, so "l@s:o.t.*" succeeds too.
    ASSERT_EQ(a.analyse(std::string("SELECT ") + form[0] + " FROM t"), 0);
    EXPECT_EQ(sqlt::select_items(a.get()), Strings{std::string("2:") + form[1]});
  }
}

// A select-list text is kept whole (it is written back into SQL); the
// name parts are capped at 508 bytes without splitting a character.
TEST(SqlAnalyser, LongSelectItems) {
  // Longer than the 508-byte cap but used inside an expression, whose text must come back uncut.
  const std::string longName(600, 'n');
  // In UTF-8 the first "ä" takes bytes 508 and 509. A plain cut at 508 would keep half of it, so
  // the name must end after the 507 x's.
  const std::string umlauts = std::string(507, 'x') + "ää";
  Analysis a;
  ASSERT_EQ(a.analyse("SELECT " + longName + " + 1, " + umlauts + " FROM t"), 0);
  EXPECT_EQ(sqlt::select_items(a.get()),
            (Strings{"3:" + longName + " + 1", "4:||" + std::string(507, 'x')}));
}

TEST(SqlAnalyser, OrderByColumnNumberKeepsItsValue) {
  Analysis a;
  // 300 does not fit in one byte, and 99999999999 does not fit in 32 bits; the second is held at
  // the largest signed 32-bit value instead of wrapping round.
  ASSERT_EQ(a.analyse("SELECT a FROM t ORDER BY 300, 99999999999"), 0);
  // The analysis alone does not set this flag. It appears once the ORDER BY items have been read,
  // as the check after order_items shows.
  EXPECT_EQ(a->flags & SQLF_ORDER_NUMBERS, 0);
  EXPECT_EQ(sqlt::order_items(a.get()), (Strings{"#300", "#2147483647"}));
  EXPECT_EQ(a->flags & SQLF_ORDER_NUMBERS, SQLF_ORDER_NUMBERS);
}

// ---- rewrites ----------------------------------------------------------------

using Rewrite = int (*)(SqlAnalysis*);

struct RewriteCase {
  const char* sql;
  Rewrite rewrite;
  // 15 means that the rewrite found nothing to work on, such as a reversal without ORDER BY or a
  // WHERE mark on a DELETE. No marker appears in the text then.
  int result;
  // WHERE marks take two forms. An existing condition is put in parentheses behind the marker,
  // "WHERE # AND (a = 1 OR b = 2)", since AND binds tighter than OR and would otherwise take in
  // just the first half. Without a condition the marker stands alone, with no WHERE before it.
  const char* text;  // the rebuilt text, the splice marker shown as "#"
  // SQLF_WHERE is set when the marker joined an existing condition, so whoever fills the marker
  // can tell whether the word WHERE is already there. In the derived-table case it stays 0,
  // because the inner WHERE is not the statement's own.
  uint16_t flags;    // afterwards
};

TEST(SqlAnalyser, Rewrites) {
  const RewriteCase cases[] = {
      {"SELECT a, b FROM t WHERE c = 1", SCR_SelectListMark, 0,
       "SELECT  # FROM t WHERE c = 1     ", 0},
      {"SELECT * FROM t", SCR_SelectListMark, 0, "SELECT  # FROM t      ", 0},
      {"SELECT a FROM t WHERE a = 1", SCR_WhereMark, 0,
       "SELECT  a FROM t WHERE # AND (a = 1)     ", SQLF_WHERE},
      {"SELECT a FROM t WHERE a = 1 OR b = 2", SCR_WhereMark, 0,
       "SELECT  a FROM t WHERE # AND (a = 1 OR b = 2)     ", SQLF_WHERE},
      {"SELECT a FROM t ORDER BY a", SCR_WhereMark, 0, "SELECT  a FROM t #    ORDER BY a  ",
       SQLF_ORDER_BY},
      // The derived table keeps its WHERE; the statement gets the marker.
      {"SELECT x FROM (SELECT a x FROM t WHERE a = 1) d", SCR_WhereMark, 0,
       "SELECT  x FROM ( SELECT  a  x FROM t WHERE a = 1     )  d  #     ", 0},
      {"SELECT a FROM t ORDER BY a DESC", SCR_OrderByMark, 0,
       "SELECT  a FROM t     ORDER BY a DESC# ", SQLF_ORDER_BY},
      {"SELECT a FROM t", SCR_OrderByMark, 0, "SELECT  a FROM t      #", 0},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", SCR_OrderByMark, 0,
       "SELECT  a FROM t    UNION SELECT  b FROM u     ORDER BY 1 #  ", SQLF_ORDER_BY | SQLF_UNION},
      {"SELECT a FROM t ORDER BY a, b DESC, c ASC", SCR_OrderByReverse, 0,
       "SELECT  a FROM t     ORDER BY a DESC, b , c DESC ", SQLF_ORDER_BY},
      {"SELECT a FROM t", SCR_OrderByReverse, 15, "SELECT  a FROM t      ", 0},
      {"DELETE FROM t", SCR_WhereMark, 15, "DELETE FROM t ", 0},
      {"UPDATE t SET a = 1", SCR_SelectListMark, 15, "UPDATE t SET a = 1 ", 0},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Analysis a;
    ASSERT_EQ(a.analyse(c.sql), 0);
    // The rewrite edits the analysed tree in place, so the text and flags below are read after it
    // and describe the edited statement.
    EXPECT_EQ(c.rewrite(a.get()), c.result);
    EXPECT_EQ(a.text(), c.text);
    EXPECT_EQ(a->flags, c.flags);
  }
}

TEST(SqlAnalyser, RewritesCombine) {
  Analysis a;
  ASSERT_EQ(a.analyse("SELECT a, b FROM t WHERE a > 1 ORDER BY b DESC"), 0);
  EXPECT_EQ(SCR_SelectListMark(a.get()), 0);
  EXPECT_EQ(SCR_WhereMark(a.get()), 0);
  EXPECT_EQ(SCR_OrderByMark(a.get()), 0);
  // Reversing after the mark must leave the marker behind the sort key: "b DESC#" becomes "b #",
  // so text put in there still follows the whole ORDER BY.
  EXPECT_EQ(SCR_OrderByReverse(a.get()), 0);
  EXPECT_EQ(a.text(), "SELECT  # FROM t WHERE # AND (a > 1)    ORDER BY b # ");
}

TEST(SqlAnalyser, OrderByNumbersResolve) {
  // Select-list texts paired with their column numbers. "ORDER BY 2 DESC, 1" looks up 2 and 1 and
  // becomes "ORDER BY b DESC, t.a"; the direction stays with its item.
  const SqlColumnText columns[] = {{"t.a", 1}, {"b", 2}, {"SUM(c)", 3}};
  VArray* records = VArray_New(sizeof(SqlColumnText));
  for (const SqlColumnText& column : columns) VArray_Append(records, &column);
  struct Case {
    const char* sql;
    // A number with no record, such as 4 with three columns, gives 15 and leaves the text as it
    // was. So does a statement without ORDER BY. An ORDER BY of names alone succeeds unchanged.
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT t.a, b FROM t ORDER BY 2 DESC, 1", 0,
       "SELECT  t.a, b FROM t     ORDER BY b DESC, t.a  "},
      {"SELECT t.a, b FROM t ORDER BY b, 1", 0, "SELECT  t.a, b FROM t     ORDER BY b , t.a  "},
      {"SELECT t.a, b FROM t ORDER BY 4", 15, "SELECT  t.a, b FROM t     ORDER BY 4  "},
      {"SELECT t.a, b FROM t ORDER BY b", 0, "SELECT  t.a, b FROM t     ORDER BY b  "},
      {"SELECT t.a, b FROM t", 15, "SELECT  t.a, b FROM t      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Analysis a;
    ASSERT_EQ(a.analyse(c.sql), 0);
    EXPECT_EQ(SCR_OrderByNumbersResolve(a.get(), records), c.result);
    EXPECT_EQ(a.text(), c.text);
  }
  // No column records: nothing to do.
  VArray* none = VArray_New(sizeof(SqlColumnText));
  Analysis a;
  ASSERT_EQ(a.analyse("SELECT a FROM t ORDER BY 1"), 0);
  // An empty record list succeeds even though number 1 cannot be found in it, unlike the 4 above,
  // which fails against a filled list.
  EXPECT_EQ(SCR_OrderByNumbersResolve(a.get(), none), 0);
  VArray_Free(&none, nullptr);
  VArray_Free(&records, nullptr);
}

}  // namespace
