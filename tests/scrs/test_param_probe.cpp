// The parameter probes built from a statement alone: per statement its
// probe texts, the marker map of an INSERT without a column list, the
// probe column count, and whether the probes stand for the markers one to
// one (only then do they describe anything).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrs/param_probe.h"

namespace {

using Strings = std::vector<std::string>;

struct ProbeCase {
  const char* sql;
  int result;
  Strings probes;
  int columns;
  const char* map;
  bool aligned;
};

const ProbeCase kCases[] = {
    // Comparisons and BETWEEN: the tested expression is the partner.
    {"SELECT * FROM t WHERE a = ? AND b BETWEEN ? AND ?", 0, {"SELECT a, b, b FROM t WHERE 1=0 "}, 3, "", true},
    {"SELECT * FROM t WHERE ? < a AND ? BETWEEN b AND ?", 0, {"SELECT a, b, b FROM t WHERE 1=0 "}, 3, "", true},
    {"SELECT * FROM t WHERE ? BETWEEN ? AND ?", 0,
     {"SELECT cast (null as varchar), cast (null as varchar), cast (null as varchar) FROM t WHERE 1=0 "}, 3, "", true},
    {"SELECT * FROM t WHERE a = ? + 1", 0, {"SELECT a FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT * FROM t WHERE a + 1 = ?", 0, {"SELECT a + 1 FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT * FROM t x WHERE x.a = ? AND ? = ?", 0,
     {"SELECT x.a, cast (null as varchar), cast (null as varchar) FROM t  x WHERE 1=0 "}, 3, "", true},
    // An operand with two markers describes neither.
    {"SELECT * FROM t WHERE a = ? + ?", 0, {"SELECT a FROM t WHERE 1=0 "}, 1, "", false},
    // IN lists: list markers take the tested expression, a tested marker the first item.
    {"SELECT * FROM t WHERE a IN (1, ?, ?)", 0, {"SELECT a, a FROM t WHERE 1=0 "}, 2, "", true},
    {"SELECT * FROM t WHERE ? IN (1, 2)", 0, {"SELECT 1 FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT * FROM t WHERE ? IN (?, 1)", 15, {}, 0, "", false},
    {"SELECT * FROM t WHERE ? NOT IN (SELECT b FROM u)", 0, {}, 0, "", false},
    // LIKE, IS NULL, EXISTS, quantified comparisons.
    {"SELECT * FROM t WHERE c LIKE ? AND ? IS NULL", 0,
     {"SELECT c, cast (null as varchar) FROM t WHERE 1=0 "}, 2, "", true},
    {"SELECT * FROM t WHERE c NOT LIKE ? {escape '\\'}", 0, {"SELECT c FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT * FROM t WHERE EXISTS (SELECT * FROM u WHERE u.b = ?) AND a = ?", 0,
     {"SELECT a FROM t WHERE 1=0 "}, 1, "", false},
    {"SELECT * FROM t WHERE ? > ALL (SELECT b FROM u) AND a = ?", 0,
     {"SELECT cast (null as varchar), a FROM t WHERE 1=0 "}, 2, "", true},
    // A subquery as the other side gives no partner; its own markers none.
    {"SELECT * FROM t WHERE ? = (SELECT MAX(b) FROM u)", 0,
     {"SELECT cast (null as varchar) FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT * FROM t WHERE a = (SELECT MAX(b) FROM u WHERE c = ?)", 0, {}, 0, "", false},
    // Several query specifications: one probe each, markers in order.
    {"SELECT a FROM t WHERE a = ? UNION SELECT b FROM u, v WHERE u.b < ? AND v.c = ? ORDER BY 1", 0,
     {"SELECT a FROM t WHERE 1=0 ", "SELECT u.b, v.c FROM u, v WHERE 1=0 "}, 3, "", true},
    {"SELECT a FROM t UNION ALL SELECT b FROM u WHERE b = ?", 0, {"SELECT b FROM u WHERE 1=0 "}, 1, "", true},
    // HAVING and set functions: alone as written; among several, COUNT as
    // 1 and the others as their argument.
    {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > ?", 0,
     {"SELECT COUNT (*) FROM t WHERE 1=0 "}, 1, "", true},
    {"SELECT a FROM t WHERE b = ? GROUP BY a HAVING COUNT(*) > ? AND SUM(d) < ? AND MAX(DISTINCT c) = ?", 0,
     {"SELECT b, 1, (d), (c) FROM t WHERE 1=0 "}, 4, "", true},
    // Markers outside predicates have no partner.
    {"SELECT ?, a FROM t WHERE b = ?", 0, {"SELECT b FROM t WHERE 1=0 "}, 1, "", false},
    {"SELECT * FROM t WHERE a = 1", 0, {}, 0, "", true},
    // DELETE and the UPDATE forms (unqualified partners take the table's name).
    {"DELETE FROM s.t WHERE a = ? AND b IS NOT NULL", 0, {"SELECT a FROM s.t WHERE 1=0 "}, 1, "", true},
    {"UPDATE t SET c = ?, d = 5, b = ? WHERE a = ? AND t.e LIKE ?", 0,
     {"SELECT t.c, t.b, t.a, t.e FROM t WHERE 1=0 "}, 4, "", true},
    {"UPDATE s.t SET c = ? + 1 WHERE a = ?", 0, {"SELECT s.t.c, s.t.a FROM s.t WHERE 1=0 "}, 2, "", true},
    {"UPDATE t SET c = ? FROM u WHERE u.k = t.a AND u.b = ?", 0,
     {"SELECT t.c, u.b FROM t, u WHERE 1=0 "}, 2, "", true},
    {"UPDATE t SET c = ?, d = NULL WHERE CURRENT OF c1", 0, {"SELECT t.c FROM t WHERE 1=0 "}, 1, "", true},
    // INSERT: by table with the marker map, by column list, from a query.
    {"INSERT INTO t VALUES (1, ?, ?)", 0, {"SELECT * FROM t WHERE 1=0 "}, 3, "X??", true},
    {"INSERT INTO t (c, a, b) VALUES ('x', ?, ?)", 0, {"SELECT a, b FROM t WHERE 1=0 "}, 2, "", true},
    {"INSERT INTO t (a, b) VALUES (?, ?, ?)", 0,
     {"SELECT a, b, cast (null as varchar) FROM t WHERE 1=0 "}, 3, "", true},
    {"INSERT INTO t (a, c) SELECT ?, x FROM u WHERE y = ?", 0,
     {"SELECT a FROM t WHERE 1=0 ", "SELECT y FROM u WHERE 1=0 "}, 2, "", true},
    {"INSERT INTO t SELECT * FROM u WHERE y BETWEEN ? AND ?", 0, {"SELECT y, y FROM u WHERE 1=0 "}, 2, "", true},
    // Other statements build nothing; text the analyser cannot read fails.
    {"CREATE TABLE t (a integer)", 0, {}, 0, "", false},
    {"{call p(?)}", 0, {}, 0, "", false},
    {"SELECT * FROM t WHERE a::text = ?", 68, {}, 0, "", false},
};

TEST(ParamProbe, ProbeTextsPerStatement) {
  for (const ProbeCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    PbProbe probe;
    EXPECT_EQ(PbAnalyse(&probe, c.sql), c.result);
    EXPECT_EQ(probe.probes, c.probes);
    EXPECT_EQ(probe.columns, c.columns);
    EXPECT_EQ(probe.markerMap, c.map);
    EXPECT_EQ(probe.aligned, c.aligned);
  }
}

// A probe reused for a second statement keeps nothing of the first.
TEST(ParamProbe, ReanalysisStartsAfresh) {
  PbProbe probe;
  ASSERT_EQ(PbAnalyse(&probe, "INSERT INTO t VALUES (?)"), 0);
  ASSERT_EQ(PbAnalyse(&probe, "DELETE FROM u WHERE k = ?"), 0);
  EXPECT_EQ(probe.form, 19);
  EXPECT_EQ(probe.probes, Strings{"SELECT k FROM u WHERE 1=0 "});
  EXPECT_EQ(probe.columns, 1);
  EXPECT_EQ(probe.markerMap, "");
  ASSERT_EQ(PbAnalyse(&probe, "SELECT a FROM t WHERE a [ 1"), 68);
  EXPECT_EQ(probe.form, -1);
  EXPECT_TRUE(probe.probes.empty());
}

}  // namespace
