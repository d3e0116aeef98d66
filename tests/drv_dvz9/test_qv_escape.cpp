// ODBC escape rewriting: one table of statement texts and what the server
// receives, with the markers, flags and kind the scan finds.
#include "drv_dvz9/qv_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"

namespace KV_TEST_FILE_ID {

std::vector<std::string> g_log;

struct Case {
  const char* text;
  const char* translated;
  int markers = 0;
  int kind = DB_STMT_OTHER;
  bool isCall = false;
  bool hasReturn = false;
  const char* logged = nullptr;  // a log line the rewrite writes
};

const Case kCases[] = {
    // Scalar functions: a blank, the template, the arguments as written.
    {"SELECT {fn ucase(name)} FROM t", "SELECT  sysdevevoza.ucase(name) FROM t", 0, DB_STMT_SELECT},
    {"SELECT {fn SUBSTRING(s, 1, 2)}", "SELECT  substr(s, 1, 2)", 0, DB_STMT_SELECT},
    {"SELECT {fn space(3)}", "SELECT  repeat(' ', (3))", 0, DB_STMT_SELECT},
    {"SELECT {fn pi()}, {fn user()}", "SELECT  pi(),  user()", 0, DB_STMT_SELECT},
    {"SELECT {fn current_date()}", "SELECT  sysdevevoza.sysdate()", 0, DB_STMT_SELECT},
    {"SELECT {fn dbname()}", "SELECT  sysdevevoza.db_name()", 0, DB_STMT_SELECT},
    {"SELECT {fn ucase({fn lcase(x)})}", "SELECT  sysdevevoza.ucase( sysdevevoza.lcase(x))", 0, DB_STMT_SELECT},
    {"SELECT {fn foo(1)}", "SELECT  foo(1)", 0, DB_STMT_SELECT, false, false,
     "unknown escape function foo called"},
    // CONVERT: the type's template, or the value alone.
    {"SELECT {fn CONVERT(x, SQL_NUMERIC)} FROM t", "SELECT x FROM t", 0, DB_STMT_SELECT},
    {"SELECT {fn convert(concat(a, b), sql_char)}", "SELECT convert(SQL_CHAR, concat(a, b))", 0,
     DB_STMT_SELECT},
    // ODBC 3's type names convert as their counterparts.
    {"SELECT {fn CONVERT(x, SQL_TYPE_DATE)}", "SELECT convert(SQL_DATE, x)", 0, DB_STMT_SELECT},
    {"SELECT {fn CONVERT(x, SQL_WVARCHAR)}", "SELECT convert(SQL_VARCHAR, x)", 0, DB_STMT_SELECT},
    {"SELECT {fn CONVERT(x, SQL_GUID)}", "SELECT CAST(x AS uuid)", 0, DB_STMT_SELECT},
    {"SELECT {fn CONVERT(x, SQL_WLONGVARCHAR)}", "SELECT x", 0, DB_STMT_SELECT},
    // Literals: the fraction is scaled to microseconds.
    {"{d '2001-02-03'}", "'2001/02/03'"},
    {"{d '2001/2/3'}", "'2001/02/03'"},
    {"{d '2024-02-29'}", "'2024/02/29'"},
    {"{t '04:05:06'}", "'04:05:06.000000'"},
    {"{t '23:59:59.25'}", "'23:59:59.250000'"},
    {"{ts '2001-02-03 04:05:06.7'}", "'2001/02/03 04:05:06.700000'"},
    {"{ts '2001-02-03 04:05:06.123456'}", "'2001/02/03 04:05:06.123456'"},
    {"{ts '2001-02-03 04:05:06.123456789'}", "'2001/02/03 04:05:06.123456'"},
    {"{ts '2001-02-03 04:05:06'}", "'2001/02/03 04:05:06.000000'"},
    {"{ts '2001-02-03'}", "'2001/02/03 00:00:00.000000'"},
    // Outer joins pass through in the standard syntax, and a WHERE after
    // them stays a WHERE.
    {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1 ORDER BY 1",
     "SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.y WHERE a.z = 1 ORDER BY 1", 0, DB_STMT_SELECT},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1",
     "SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.y WHERE a.z = 1", 0, DB_STMT_SELECT},
    // Procedure calls.
    {"{? = call p(?)}", "CALL p(?)", 2, DB_STMT_OTHER, true, true},
    {"{ CALL p }", "CALL p()", 0, DB_STMT_OTHER, true},
    {"{call \"My Proc\"}", "CALL \"My Proc\"()", 0, DB_STMT_OTHER, true},
    {"{call p (1) }", "CALL p (1)", 0, DB_STMT_OTHER, true},
    // Markers: not inside quotes, not inside a BEGIN ... END block.
    {"SELECT '?', \"?\" FROM t WHERE a = ? AND b = 'it''s ?'",
     "SELECT '?', \"?\" FROM t WHERE a = ? AND b = 'it''s ?'", 1, DB_STMT_SELECT},
    {"CREATE X\nBEGIN\n? {z}\nEND\n?", "CREATE X\nBEGIN\n? {z}\nEND\n?", 1},
    // LIKE escape characters, GUID and interval literals.
    {"SELECT 'a_b' LIKE 'a!_b' {escape '!'}", "SELECT 'a_b' LIKE 'a!_b'  ESCAPE '!'", 0, DB_STMT_SELECT},
    {"SELECT {guid '6F9619FF-8B86-D011-B42D-00C04FC964FF'}",
     "SELECT CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uuid)", 0, DB_STMT_SELECT},
    {"SELECT {INTERVAL '3' DAY}", "SELECT INTERVAL '3' DAY", 0, DB_STMT_SELECT},
    {"SELECT {interval -'1-2' year(3) to month}", "SELECT (-INTERVAL '1-2' YEAR TO MONTH)", 0, DB_STMT_SELECT},
    {"SELECT {INTERVAL +'1 2:03:04.5' DAY TO SECOND(2)}", "SELECT INTERVAL '1 2:03:04.5' DAY TO SECOND(2)", 0,
     DB_STMT_SELECT},
    {"SELECT {INTERVAL '4.25' SECOND(2, 3)}", "SELECT INTERVAL '4.25' SECOND(3)", 0, DB_STMT_SELECT},
    // Braces inside quoted text of an escape do not close it.
    {"SELECT {fn concat('}', x)}", "SELECT  concat('}', x)", 0, DB_STMT_SELECT},
    // The comment form and the vendor prefix.
    {"SELECT --*(fn ucase(x)--*) --*x", "SELECT  sysdevevoza.ucase(x) --*x", 0, DB_STMT_SELECT},
    {"SELECT {vendor(Microsoft),product(ODBC) fn ucase(x)}", "SELECT  sysdevevoza.ucase(x)", 0, DB_STMT_SELECT},
    // An escape left open reaches the server as written.
    {"SELECT {fn ucase(x) FROM t", "SELECT {fn ucase(x) FROM t", 0, DB_STMT_SELECT},
    // Numbered names, control characters, leading blanks, kinds.
    {"SELECT @12, a@b", "SELECT [12], a@b", 0, DB_STMT_SELECT},
    {"  \tSELECT\t1\r\n", "SELECT 1\n\n", 0, DB_STMT_SELECT},
    {"((SELECT 1))", "((SELECT 1))", 0, DB_STMT_SELECT},
    {"WITH q AS (SELECT 1) SELECT * FROM q", "WITH q AS (SELECT 1) SELECT * FROM q", 0, DB_STMT_SELECT},
    {"insert INTO t VALUES (?, ?)", "insert INTO t VALUES (?, ?)", 2, DB_STMT_DML},
    {"Update t SET a = 1", "Update t SET a = 1", 0, DB_STMT_DML},
    {"DELETE FROM t", "DELETE FROM t", 0, DB_STMT_DML},
    {"SELECTED", "SELECTED", 0, DB_STMT_OTHER},
};

class QvEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    channel_ = log_channel_callbacks([](LogChannel*, int, const char* line) { g_log.emplace_back(line); },
                                     nullptr, 7, ~0u, 0);
  }
  void TearDown() override { log_channel_close(channel_); }

  static bool logged(const std::string& text) {
    for (const std::string& line : g_log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  LogChannel* channel_ = nullptr;
};

TEST_F(QvEscape, EscapesAreRewrittenMarkersCountedAndStatementsClassified) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    g_log.clear();
    QvStmtText record;
    ASSERT_EQ(DB_SetText(nullptr, &record, c.text), 0);
    EXPECT_EQ(record.translated, c.translated);
    EXPECT_EQ(record.markerCount, c.markers);
    EXPECT_EQ(record.hasMarkers, c.markers > 0);
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.isCall, c.isCall);
    EXPECT_EQ(record.hasReturn, c.hasReturn);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged)) << (g_log.empty() ? "" : g_log.back());
    }
  }
}

// A malformed literal or conversion is refused with the error of its kind:
// 119 (22007) for its form, 60 (22008) for a field out of range, 68
// (37000) for a conversion without a known type.
TEST_F(QvEscape, MalformedEscapesAreRefused) {
  struct Refused {
    const char* text;
    int code;
  };
  const Refused cases[] = {
      {"SELECT {d 'x'}", 119},
      {"SELECT {d ''}", 119},
      {"SELECT {d 2001-02-03}", 119},
      {"SELECT {d '2001-02-03 x'}", 119},
      {"SELECT {d '2001-02'}", 119},
      {"SELECT {t '4:5'}", 119},
      {"SELECT {ts '2001-02-03 04:05:06.'}", 119},
      {"SELECT {ts '2001-02-03 04:05:06.1234567890'}", 119},
      {"SELECT {d '2023-02-29'}", 60},
      {"SELECT {d '2024-00-10'}", 60},
      {"SELECT {ts '2024-13-45 99:99:99'}", 60},
      {"SELECT {t '24:00:00'}", 60},
      {"SELECT {fn CONVERT(x, SQL_WHATEVER)}", 68},
      {"SELECT {fn CONVERT(x)}", 68},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    QvStmtText record;
    EXPECT_EQ(DB_SetText(nullptr, &record, c.text), c.code);
    EXPECT_NE(record.refusal, "");
  }
}

// Escapes without a translation are refused (68, 37000), never dropped,
// and the message names the escape as written.
TEST_F(QvEscape, UntranslatedEscapesAreRefusedByName) {
  struct Refused {
    const char* text;
    const char* named;
  };
  const Refused cases[] = {
      {"SELECT 1 {xyz}", "{xyz}"},
      {"SELECT * FROM t {limit 10}", "{limit 10}"},
      {"SELECT {fn }", "{fn }"},
      {"SELECT {fn}", "{fn}"},
      {"SELECT {d}", "{d}"},
      {"SELECT {}", "{}"},
      {"SELECT {call}", "{call}"},
      {"SELECT * FROM {oj }", "{oj }"},
      {"SELECT 'a' LIKE 'b' {escape '!!'}", "{escape '!!'}"},
      {"SELECT 'a' LIKE 'b' {escape !}", "{escape !}"},
      {"SELECT {guid '6F9619FF-8B86-D011-B42D-00C04FC964F'}", "{guid '6F9619FF-8B86-D011-B42D-00C04FC964F'}"},
      {"SELECT {guid 'zF9619FF-8B86-D011-B42D-00C04FC964FF'}", "{guid 'zF9619FF-8B86-D011-B42D-00C04FC964FF'}"},
      {"SELECT {INTERVAL '1' WEEK}", "{INTERVAL '1' WEEK}"},
      {"SELECT {INTERVAL '1' DAY TO YEAR}", "{INTERVAL '1' DAY TO YEAR}"},
      {"SELECT {INTERVAL '1' DAY(2) TO HOUR(3)}", "{INTERVAL '1' DAY(2) TO HOUR(3)}"},
      {"SELECT {INTERVAL 1 DAY}", "{INTERVAL 1 DAY}"},
      {"SELECT {INTERVAL '1'}", "{INTERVAL '1'}"},
      {"SELECT {fn ucase({top 3})}", "{top 3}"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    QvStmtText record;
    EXPECT_EQ(DB_SetText(nullptr, &record, c.text), 68);
    EXPECT_EQ(record.refusal, std::string("Escape sequence not supported: ") + c.named);
  }
}

TEST_F(QvEscape, NoScanKeepsTheTextAndARescanForgetsTheLastOne) {
  QvStmtText record;
  ASSERT_EQ(DB_SetText(nullptr, &record, "{call p(?)}"), 0);
  ASSERT_TRUE(record.isCall);
  ASSERT_EQ(DB_SetTextNoScan(&record, "  SELECT {fn ucase(x)} WHERE a = ?"), 0);
  EXPECT_EQ(record.received, "SELECT {fn ucase(x)} WHERE a = ?");
  EXPECT_EQ(record.translated, record.received);
  EXPECT_EQ(record.kind, DB_STMT_SELECT);
  EXPECT_FALSE(record.isCall);
  EXPECT_EQ(record.markerCount, 0);
}

}  // namespace
