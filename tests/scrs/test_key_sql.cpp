// The keyset cursor's statement builders over analysed texts: the keyset
// query, the key condition with and without a WHERE clause, the key
// columns appended to the ORDER BY, and the plan of re-select statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/cursor_context.h"
#include "scrs/key_columns.h"
#include "scrs/key_sql.h"
#include "sql_test_support.h"

namespace {

// A keyset of the named key columns of table t; an ORDER BY position marks
// a key the statement already sorts by.
struct Keys {
  ScrKeysetData* keyset = nullptr;
  Keys(const std::vector<std::pair<const char*, int>>& columns, int tables = 1) {
    KS_DataNew(&keyset);
    keyset->tableCount = static_cast<uint8_t>(tables);
    keyset->keyColumns = VArray_New(sizeof(KeyColumn));
    for (const auto& [name, position] : columns) {
      KeyColumn key{};
      std::strcpy(key.names[KEY_COLUMN], name);
      std::strcpy(key.names[KEY_TABLE], "t");
      key.orderByPosition = static_cast<uint8_t>(position);
      VArray_Append(keyset->keyColumns, &key);
    }
  }
  ~Keys() { KS_DataFree(&keyset); }
};

// The derived text with the rebuild's spacing folded: one blank between
// words, none before a comma or at the ends.
std::string derived(const SqlAnalysis* a) {
  std::string out;
  for (const char* p = a->derivedText ? a->derivedText : ""; *p; ++p) {
    if (*p == ' ' && (out.empty() || out.back() == ' ')) continue;
    if (*p == ',' && !out.empty() && out.back() == ' ') out.pop_back();
    out += *p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(KeySql, BuildersRewriteTheStatement) {
  enum Builder { KeysetQuery, Where1, Where2, OrderBy };
  struct Case {
    Builder builder;
    std::string sql;
    std::vector<std::pair<const char*, int>> keys;
    int16_t orderByLimit;
    std::string expected;
  };
  const Case cases[] = {
      {KeysetQuery, "SELECT x FROM t ORDER BY x, k", {{"k", 2}}, 0, "SELECT k FROM t ORDER BY x, k"},
      {KeysetQuery, "SELECT * FROM t WHERE x > 1", {{"a", 0}, {"b", 0}}, 0, "SELECT a, b FROM t WHERE x > 1"},
      {OrderBy, "SELECT x FROM t ORDER BY x", {{"k", 0}}, 0, "SELECT x FROM t ORDER BY x, k"},
      {OrderBy, "SELECT x FROM t ORDER BY k DESC", {{"k", 1}, {"j", 0}}, 0, "SELECT x FROM t ORDER BY k DESC, j"},
      {OrderBy, "SELECT x FROM t", {{"a", 0}, {"b", 0}}, 0, "SELECT x FROM t ORDER BY a, b"},
      {OrderBy, "SELECT x FROM t ORDER BY x", {{"a", 0}, {"b", 0}}, 2, "SELECT x FROM t ORDER BY x, a"},
      {Where1, "SELECT x FROM t", {{"k", 0}}, 0, "SELECT x FROM t WHERE ( k = ? )"},
      {Where2, "SELECT x FROM t ORDER BY x", {{"a", 0}, {"b", 0}}, 0,
       "SELECT x FROM t WHERE ( a = ? AND b = ? OR a = ? AND b = ? ) ORDER BY x"},
      {Where2, "SELECT x FROM t WHERE x > 1 OR x < 0", {{"k", 0}}, 0,
       "SELECT x FROM t WHERE ( k = ? OR k = ? ) AND (x > 1 OR x < 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    sqlt::Analysis a;
    ASSERT_EQ(a.analyse(c.sql), 0);
    Keys keys(c.keys);
    CursorContext context;
    context.keyset = keys.keyset;
    context.orderByLimit = c.orderByLimit;
    context.orderBy = VArray_New(sizeof(SqlOrderItem));
    SCR_OrderByGet(a.get(), context.orderBy);
    int rc = 0;
    switch (c.builder) {
      case KeysetQuery: rc = SCR_SelectListToColumns(a.get(), keys.keyset); break;
      case Where1: rc = SCR_KeyWhereBuild(a.get(), keys.keyset, 1); break;
      case Where2: rc = SCR_KeyWhereBuild(a.get(), keys.keyset, 2); break;
      case OrderBy: rc = SCR_KeyOrderByBuild(a.get(), &context); break;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(derived(a.get()), c.expected);
    VArray_Free(&context.orderBy, SCR_OrderItemFree);
    context.keyset = nullptr;
  }
}

TEST(KeySql, BuildersNeedKeysAndRows) {
  sqlt::Analysis a;
  ASSERT_EQ(a.analyse("SELECT x FROM t"), 0);
  Keys none({});
  Keys one({{"k", 0}});
  EXPECT_EQ(SCR_SelectListToColumns(a.get(), none.keyset), 15);
  EXPECT_EQ(SCR_KeyWhereBuild(a.get(), one.keyset, 0), 15);
  EXPECT_EQ(SCR_KeyOrderByBuild(a.get(), nullptr), 15);
}

// Rows per re-select statement: (limit - kept bindings) / key columns.
TEST(KeySql, BatchPlanSplitsTheRowset) {
  struct Case {
    int32_t limit, kept, keyColumns;
    int64_t rows;
    int rc;
    ScrBatchPlan plan;
  };
  const Case cases[] = {
      {255, 0, 2, 10, 0, {10, 1, 10}}, {8, 0, 2, 10, 0, {4, 3, 2}}, {8, 0, 2, 8, 0, {4, 2, 4}},
      {30, 2, 1, 25, 0, {25, 1, 25}}, {30, 30, 1, 10, 15, {}},      {30, 29, 2, 10, 15, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.kept) + "/" + std::to_string(c.keyColumns));
    ScrBatchPlan plan{};
    EXPECT_EQ(scs_p_BatchPlan(c.limit, c.kept, c.keyColumns, c.rows, &plan), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(plan.rowsPerStatement, c.plan.rowsPerStatement);
    EXPECT_EQ(plan.statements, c.plan.statements);
    EXPECT_EQ(plan.lastRows, c.plan.lastRows);
  }
}

}  // namespace
