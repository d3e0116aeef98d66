// The keyset cursor's statement builders over analysed texts: the keyset
// query, the key condition with and without a WHERE clause, the key
// columns appended to the ORDER BY, and the plan of re-select statements.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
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
  // Owned by this object: allocated in the constructor, freed in the destructor. Whatever borrows
  // the pointer has to let go of it first.
  ScrKeysetData* keyset = nullptr;
  Keys(const std::vector<std::pair<const char*, int>>& columns, int tables = 1) {
    KS_DataNew(&keyset);
    keyset->tableCount = static_cast<uint8_t>(tables);
    keyset->keyColumns = VArray_New(sizeof(KeyColumn));
    for (const auto& [name, position] : columns) {
      KeyColumn key{};
      std::strcpy(key.names[KEY_COLUMN], name);
      std::strcpy(key.names[KEY_TABLE], "t");
      // Positions count from 1, and 0 means the statement does not sort by this key. For ORDER BY
      // x, k the key k carries 2.
      key.orderByPosition = static_cast<uint8_t>(position);
      VArray_Append(keyset->keyColumns, &key);
    }
  }
  ~Keys() { KS_DataFree(&keyset); }
};

// An analysed statement with a cursor context over its keys and ORDER BY
// items (the items naming a key marked so).
struct Statement {
  // Members are destroyed in reverse order: text, then context, then keys. The context points into
  // both of the others, which is why the destructor detaches it by hand.
  sqlt::Analysis a;
  Keys keys;
  CursorContext context;
  std::string text;
  Statement(const std::string& sql, const std::vector<std::pair<const char*, int>>& columns)
      : keys(columns), text(sql) {
    EXPECT_EQ(a.analyse(sql), 0);
    context.keyset = keys.keyset;
    // Borrowed, not owned: the pointer stays good only while text is neither changed nor
    // destroyed.
    context.statementText = text.data();
    context.orderBy = VArray_New(sizeof(SqlOrderItem));
    SCR_OrderByGet(a.get(), context.orderBy);
    // Item i has position i + 1, so a key with position 0 matches no item. With ORDER BY x, k and
    // the key k at 2, the item at index 1 is marked and x stays unmarked.
    for (int32_t i = 0; i < context.orderBy->count; ++i)
      for (const auto& [name, position] : columns)
        if (position == i + 1) VArray_Item<SqlOrderItem>(context.orderBy, i).isKey = 1;
  }
  ~Statement() {
    VArray_Free(&context.orderBy, SCR_OrderItemFree);
    // Both pointers are cleared before the members go: text is destroyed ahead of the context and
    // would leave it dangling, and the keyset is freed by keys.
    context.statementText = nullptr;
    context.keyset = nullptr;
  }
};

// The derived text with the rebuild's spacing folded: one blank between
// words, none before a comma or at the ends.
std::string derived(const SqlAnalysis* a) {
  // Blanks beside parentheses are kept apart from folding runs to one, so "( (x" and "( ( x"
  // remain different and an expected text must have them as the builder writes them. A null
  // derived text reads as empty.
  std::string out;
  for (const char* p = a->derivedText ? a->derivedText : ""; *p; ++p) {
    if (*p == ' ' && (out.empty() || out.back() == ' ')) continue;
    // Removing one blank is enough, because the line above has already reduced a run to one: "x  ,
    // k" becomes "x, k".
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
    // Caps the whole ORDER BY, the statement's own items included. With limit 2 and ORDER BY x,
    // the keys a and b yield only "x, a"; with 0 the cases expect all missing keys to be appended.
    int16_t orderByLimit;
    std::string expected;
  };
  // An existing WHERE goes into parentheses because AND binds tighter than OR. Without them, "(k =
  // ? OR k = ?) AND x > 1 OR x < 0" would let in rows with x < 0 whatever their key. The key
  // groups themselves need none: "a = ? AND b = ? OR a = ? AND b = ?" already groups by row.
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
    // A fresh analysis per case, since the builders leave their result in it.
    Statement st(c.sql, c.keys);
    sqlt::Analysis& a = st.a;
    Keys& keys = st.keys;
    st.context.orderByLimit = c.orderByLimit;
    int rc = 0;
    switch (c.builder) {
      case KeysetQuery: rc = SCR_SelectListToColumns(a.get(), keys.keyset); break;
      case Where1: rc = SCR_KeyWhereBuild(a.get(), keys.keyset, 1); break;
      // The last argument is the number of rows to address; the key condition is repeated that
      // many times, joined by OR.
      case Where2: rc = SCR_KeyWhereBuild(a.get(), keys.keyset, 2); break;
      case OrderBy: rc = SCR_KeyOrderByBuild(a.get(), &st.context); break;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(derived(a.get()), c.expected);
  }
}

// Error 15 answers a call with nothing to build from: a keyset without key columns, zero rows, or
// no context.
TEST(KeySql, BuildersNeedKeysAndRows) {
  sqlt::Analysis a;
  ASSERT_EQ(a.analyse("SELECT x FROM t"), 0);
  Keys none({});
  Keys one({{"k", 0}});
  EXPECT_EQ(SCR_SelectListToColumns(a.get(), none.keyset), 15);
  EXPECT_EQ(SCR_KeyWhereBuild(a.get(), one.keyset, 0), 15);
  EXPECT_EQ(SCR_KeyOrderByBuild(a.get(), nullptr), 15);
}

// One window row of 16-bit integers (nullopt: NULL).
struct WindowRow {
  Dataset d{};
  explicit WindowRow(const std::vector<std::optional<int16_t>>& values) {
    DatasetInit(&d, static_cast<int>(values.size()));
    d.colCount = static_cast<uint16_t>(values.size());
    // The columns are described before the rows are allocated. Their buffer pointers start null
    // and are used right after the allocation, so assigning the descriptions later would wipe
    // them.
    for (auto& c : std::span(d.columns, d.colCount)) c = DatasetColumn{DST_INT16, 2, nullptr, nullptr};
    DatasetRowsAlloc(&d, 1);
    d.rowCount = 1;
    for (size_t c = 0; c < values.size(); ++c) {
      // The indicator alone tells a NULL from a value; the cell of a NULL is not written.
      d.columns[c].indicators[0] = values[c] ? 0 : DATASET_NULL;
      if (values[c]) std::memcpy(Dataset_Cell(d.columns[c], 0), &*values[c], 2);
    }
  }
  ~WindowRow() { DatasetFree(&d); }
};

std::string folded(const std::string& text) {
  // Lends the text to a temporary analysis so that derived can fold it. The const_cast holds
  // because derived only reads.
  SqlAnalysis a{};
  a.derivedText = const_cast<char*>(text.c_str());
  return derived(&a);
}

// The seek query of a dynamic or mixed cursor: the keys and the sorted
// columns that are not keys, the rows beyond the reference row level by
// level (NULLs sorting high unless said otherwise), backwards in reverse
// order.
TEST(KeySql, SeekQueriesReadTheRowsBeyondTheReference) {
  constexpr int32_t NEXT = SCS_FETCH_NEXT, PRIOR = SCS_FETCH_PRIOR, FIRST = SCS_FETCH_FIRST,
                    LAST = SCS_FETCH_LAST;
  using Values = std::vector<std::optional<int16_t>>;
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::pair<const char*, int>> keys;
    int32_t direction;
    bool inclusive;
    Values reference;  // the keys, then the sorted columns that are not keys
    int16_t collation;
    std::string expected;
    // For each marker in text order, the index of the reference column that supplies its value.
    // With reference {5, 7} for k and x, "x > ? OR x = ? AND k > ?" has {1, 1, 0} and so binds 7,
    // 7, 5. IS NULL takes no marker, hence {0} when x is NULL.
    std::vector<int> markers;
  };
  const std::string x = "SELECT v FROM t ORDER BY x";
  // A row lies beyond the reference if it is further on at one level and equal at all levels
  // before it. Levels follow the ORDER BY, with missing keys last to break ties, while the select
  // list puts the keys first. Inclusive loosens just the last comparison: "a >= ?" on the first
  // level would also admit rows with an equal a and a smaller b.
  const Case cases[] = {
      {"ascending, NULLs after every value", x, {{"k", 0}}, NEXT, false, {5, 7}, 0,
       "SELECT k, x FROM t WHERE ( (x > ? OR x IS NULL) OR x = ? AND k > ? ) ORDER BY x, k", {1, 1, 0}},
      {"NULLs sorting low", x, {{"k", 0}}, NEXT, false, {5, 7}, 1,
       "SELECT k, x FROM t WHERE ( x > ? OR x = ? AND k > ? ) ORDER BY x, k", {1, 1, 0}},
      {"a NULL reference drops the level nothing follows", x, {{"k", 0}}, NEXT, false, {5, std::nullopt}, 0,
       "SELECT k, x FROM t WHERE ( x IS NULL AND k > ? ) ORDER BY x, k", {0}},
      {"backwards every value precedes a NULL", x, {{"k", 0}}, PRIOR, false, {5, std::nullopt}, 0,
       "SELECT k, x FROM t WHERE ( x IS NOT NULL OR x IS NULL AND k < ? ) ORDER BY x DESC, k DESC", {0}},
      {"descending backwards is greater, NULLs too", "SELECT v FROM t ORDER BY x DESC", {{"k", 0}}, PRIOR, false,
       {5, 7}, 0, "SELECT k, x FROM t WHERE ( ( x > ? OR x IS NULL ) OR x = ? AND k < ? ) ORDER BY x, k DESC",
       {1, 1, 0}},
      {"keys alone", "SELECT v FROM t", {{"a", 0}, {"b", 0}}, NEXT, false, {1, 2}, 0,
       "SELECT a, b FROM t WHERE ( a > ? OR a = ? AND b > ? ) ORDER BY a, b", {0, 0, 1}},
      {"inclusive only on the last level", "SELECT v FROM t", {{"a", 0}, {"b", 0}}, NEXT, true, {1, 2}, 0,
       "SELECT a, b FROM t WHERE ( a > ? OR a = ? AND b >= ? ) ORDER BY a, b", {0, 0, 1}},
      {"a sorted key compares without NULLs", "SELECT v FROM t WHERE y = 1 ORDER BY k DESC, x", {{"k", 1}}, NEXT,
       false, {5, 7}, 0,
       "SELECT k, x FROM t WHERE ( k < ? OR k = ? AND (x > ? OR x IS NULL) ) AND (y = 1) ORDER BY k DESC, x", {0, 0, 1}},
      {"first", x, {{"k", 0}}, FIRST, false, {}, 0, "SELECT k, x FROM t ORDER BY x, k", {}},
      {"last reads backwards", x, {{"k", 0}}, LAST, false, {}, 0, "SELECT k, x FROM t ORDER BY x DESC, k DESC", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Statement st(c.sql, c.keys);
    st.context.nullCollation = c.collation;
    WindowRow reference(c.reference);
    std::string text;
    std::vector<int> markers;
    // First and last have no reference row, so null is passed and no seek condition is added.
    EXPECT_EQ(KS_SeekQueryBuild(&st.context, {c.direction, c.inclusive, c.reference.empty() ? nullptr : &reference.d, 0},
                                &text, &markers),
              0);
    EXPECT_EQ(folded(text), c.expected);
    EXPECT_EQ(markers, c.markers);
  }
}

// For a NULL reference value: 1 nothing follows at the level, 2 every
// non-NULL value does; and whether NULLs follow a value.
TEST(KeySql, NullCasesFollowTheCollation) {
  struct Case {
    int16_t collation;
    bool descending, prior;
    int nullCase;
    bool nullsFollow;
  };
  // Collations 0 and 1 place NULLs by value, high or low, so DESC moves them to the other end. In
  // the cases for 2 and 3 they stay put, at the start or at the end. Thus descending and prior
  // gives 1 for collation 0, where NULLs come first and are reached last going backwards, but 2
  // for collation 3.
  const Case cases[] = {
      {0, false, false, 1, true},  {0, false, true, 2, false}, {0, true, false, 2, false}, {0, true, true, 1, true},
      {1, false, false, 2, false}, {1, true, false, 1, true},  {2, false, false, 2, false}, {2, true, true, 1, true},
      {3, false, false, 1, true},  {3, true, true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.collation) + (c.descending ? " desc" : " asc") + (c.prior ? " prior" : " next"));
    EXPECT_EQ(SS_NullSeekCase(c.collation, c.descending, c.prior), c.nullCase);
    EXPECT_EQ(SS_NullsFollow(c.collation, c.descending, c.prior), c.nullsFollow);
  }
}

// Rows per re-select statement: (limit - kept bindings) / key columns.
TEST(KeySql, BatchPlanSplitsTheRowset) {
  struct Case {
    int32_t limit, kept, keyColumns;
    int64_t rows;
    int rc;
    ScrBatchPlan plan;
  };
  // With limit 8 and 2 key columns a statement holds 8 / 2 = 4 rows, so 10 rows take 3 statements,
  // the last with 2. Exactly 8 rows take 2, the last full with 4 and not 0. Rows per statement
  // never exceed the rowset: 255 / 2 = 127 becomes 10. One free binding cannot hold a two-column
  // key (30 - 29 = 1), so that plan fails with 15.
  const Case cases[] = {
      {255, 0, 2, 10, 0, {10, 1, 10}}, {8, 0, 2, 10, 0, {4, 3, 2}}, {8, 0, 2, 8, 0, {4, 2, 4}},
      {30, 2, 1, 25, 0, {25, 1, 25}}, {30, 30, 1, 10, 15, {}},      {30, 29, 2, 10, 15, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.kept) + "/" + std::to_string(c.keyColumns));
    ScrBatchPlan plan{};
    EXPECT_EQ(scs_p_BatchPlan(c.limit, c.kept, c.keyColumns, c.rows, &plan), c.rc);
    // After a failure the plan's contents are not checked.
    if (c.rc != 0) continue;
    EXPECT_EQ(plan.rowsPerStatement, c.plan.rowsPerStatement);
    EXPECT_EQ(plan.statements, c.plan.statements);
    EXPECT_EQ(plan.lastRows, c.plan.lastRows);
  }
}

}  // namespace
