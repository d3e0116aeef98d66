// Column-attribute values: compacting a back end's list against its column-0
// defaults, looking a value up with the fall-back to the default, and
// SQLColAttribute answering from the values a describe-all back end gives
// (the test back end with capability 0x400) before its own rules.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "odbc/attr_values.h"
#include "tests/odbc/kvtest_driver.h"

namespace {

char kShared[] = "shared";
char kOther[] = "shared";  // equal text, another pointer

ColumnAttrValue integer(uint16_t column, int16_t field, int32_t v, uint16_t kind = ATTR_INT) {
  ColumnAttrValue e{};
  e.column = column, e.field = field, e.kind = kind, e.value.integer = v;
  return e;
}
ColumnAttrValue real(uint16_t column, int16_t field, double v) {
  ColumnAttrValue e{};
  e.column = column, e.field = field, e.kind = ATTR_DOUBLE, e.value.real = v;
  return e;
}
ColumnAttrValue text(uint16_t column, int16_t field, char* v) {
  ColumnAttrValue e{};
  e.column = column, e.field = field, e.kind = ATTR_TEXT, e.value.text = v;
  return e;
}

using Kept = std::vector<std::pair<int, int>>;  // (column, field) in order

TEST(AttrSetCompact, KeepsDefaultsAndTheValuesThatDifferFromThem) {
  struct Case {
    const char* name;
    std::vector<ColumnAttrValue> entries;
    Kept kept;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"only not provided", {integer(0, -13, 3), integer(1, -13, 2)}, {}},
      {"equal to the default dropped",
       {integer(0, 12, 1), integer(1, 12, 1), integer(2, 12, 0)},
       {{0, 12}, {2, 12}}},
      {"a new field forgets the default",
       {integer(0, 12, 1), integer(1, 11, 1), integer(2, 11, 0)},
       {{0, 12}, {1, 11}, {2, 11}}},
      {"not-provided default: columns kept",
       {integer(0, -13, 2), integer(1, -13, 2), integer(0, 10, 2), integer(1, 10, 2),
        integer(2, 10, 0)},
       {{0, 10}, {2, 10}}},
      {"integer kinds differ", {integer(0, 10, 2), integer(1, 10, 2, ATTR_INT2)}, {{0, 10}, {1, 10}}},
      {"doubles by value", {real(0, 2, 1.5), real(1, 2, 1.5), real(2, 2, 2.5)}, {{0, 2}, {2, 2}}},
      {"texts by pointer",
       {text(0, 14, kShared), text(1, 14, kShared), text(2, 14, kOther)},
       {{0, 14}, {2, 14}}},
  };
  for (const Case& c : cases) {
    int32_t count = -1;
    ColumnAttrValue* out = reinterpret_cast<ColumnAttrValue*>(&count);
    ASSERT_EQ(AttrSet_Compact(static_cast<int32_t>(c.entries.size()), c.entries.data(), &count,
                              &out, ATTR_COPY_SHARE),
              0)
        << c.name;
    Kept kept;
    for (int32_t i = 0; i < count; ++i) kept.emplace_back(out[i].column, out[i].field);
    EXPECT_EQ(kept, c.kept) << c.name;
    if (c.kept.empty()) {
      EXPECT_EQ(out, nullptr) << c.name;
    }
    std::free(out);  // shared texts stay with the cases
  }
}

TEST(AttrSetCompact, DuplicatingModeGivesEveryTextItsOwnCopy) {
  const ColumnAttrValue entries[] = {text(0, 27, kShared), text(1, 27, kOther), integer(0, 12, 1)};
  int32_t count = 0;
  ColumnAttrValue* out = nullptr;
  ASSERT_EQ(AttrSet_Compact(3, entries, &count, &out, ATTR_COPY_DUP), 0);
  ASSERT_EQ(count, 3);
  for (int i : {0, 1}) {
    EXPECT_NE(out[i].value.text, entries[i].value.text);
    EXPECT_STREQ(out[i].value.text, "shared");
  }
  EXPECT_EQ(out[2].value.integer, 1);
  AttrSet_Free(out, count);  // the sanitizer build sees a leak or a double free
}

// The describe path moves a back end's array in: its texts become the
// table's (the array, freed after, holds none of them), and a later entry
// for a pair replaces an earlier one, whether copied or moved.
TEST(AttrOverrides, TakenTextsBelongToTheTableAndTheLastEntryOfAPairAnswers) {
  auto* entries = static_cast<ColumnAttrValue*>(std::calloc(4, sizeof(ColumnAttrValue)));
  ASSERT_NE(entries, nullptr);
  entries[0] = text(1, 14, strdup("first"));
  entries[1] = integer(0, 12, 1);
  entries[2] = text(1, 14, strdup("second"));
  entries[3] = text(0, -13, strdup("not provided"));
  AttrOverrides table;
  ASSERT_EQ(table.take(entries, 4), 0);
  EXPECT_EQ(entries[0].value.text, nullptr);
  EXPECT_EQ(entries[2].value.text, nullptr);
  EXPECT_NE(entries[3].value.text, nullptr);  // not taken: the array's to free
  AttrSet_Free(entries, 4);
  const char* t = nullptr;
  ASSERT_EQ(AttrValue_Lookup(table, 14, 1, nullptr, &t, nullptr), 1);
  EXPECT_STREQ(t, "second");
  char third[] = "third";
  const ColumnAttrValue later[] = {text(1, 14, third)};
  ASSERT_EQ(table.add(later, 1), 0);
  ASSERT_EQ(AttrValue_Lookup(table, 14, 1, nullptr, &t, nullptr), 1);
  EXPECT_STREQ(t, "third");
  int32_t i = 0;
  EXPECT_EQ(AttrValue_Lookup(table, 12, 7, &i, nullptr, nullptr), 1);
  EXPECT_EQ(i, 1);
}

TEST(AttrValueLookup, ColumnValueElseDefaultInTheMatchingOutput) {
  char x[] = "X";
  const ColumnAttrValue entries[] = {integer(0, 12, 1), integer(2, 12, 0), text(1, 14, x),
                                     text(0, 14, nullptr), integer(0, -13, 3), real(0, 2, 1.5)};
  AttrOverrides table;
  ASSERT_EQ(table.add(entries, 6), 0);
  struct Case {
    int field, column;
    bool intOut, textOut, realOut;
    int found;
    int32_t integer;
    const char* text;
    double real;
  };
  const Case cases[] = {
      {12, 2, true, true, true, 1, 0, nullptr, 0},    // the column's own value
      {12, 5, true, true, true, 1, 1, nullptr, 0},    // the column-0 default
      {12, 1, false, true, true, 0, -7, nullptr, 0},  // no integer output
      {14, 1, true, true, true, 1, -7, "X", 0},       // text
      {14, 2, true, true, true, 0, -7, nullptr, 0},   // default without text
      {13, 1, true, true, true, 0, -7, nullptr, 0},   // not provided
      {-13, 1, true, true, true, 0, -7, nullptr, 0},
      {2, 3, true, true, true, 1, -7, nullptr, 1.5},  // double
      {99, 1, true, true, true, 0, -7, nullptr, 0},   // absent
  };
  for (const Case& c : cases) {
    int32_t i = -7;
    const char* t = nullptr;
    double r = 0;
    EXPECT_EQ(AttrValue_Lookup(table, c.field, c.column, c.intOut ? &i : nullptr,
                               c.textOut ? &t : nullptr, c.realOut ? &r : nullptr),
              c.found)
        << c.field << "/" << c.column;
    EXPECT_EQ(i, c.found && !c.text && c.real == 0 ? c.integer : -7) << c.field << "/" << c.column;
    EXPECT_STREQ(t, c.text) << c.field << "/" << c.column;
    EXPECT_EQ(r, c.real) << c.field << "/" << c.column;
  }
  table.clear();
  int32_t i = 0;
  EXPECT_EQ(AttrValue_Lookup(table, 12, 2, &i, nullptr, nullptr), 0);
}

// The test back end's describe-all list: case sensitivity 1 by default and
// 0 for column 2, column 1's type name, searchable not provided, column 2
// without a base column name.
class DescribeAll : public kv::test::KvTestDriver {
 protected:
  DescribeAll() : KvTestDriver("describe_all.log") {
    add_source("DESCALL", {{"CapabilityWord", "0x500"}});
    add_source("DESCCOLS", {{"CapabilityWord", "0x100"}});
  }
  // SELECT a INTEGER, b VARCHAR(20) on a connection to the source.
  SQLHSTMT select_stmt(const char* dsn, const std::string& table) {
    SQLHDBC dbc = connection(dsn);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    for (std::string sql : {"CREATE TABLE " + table + " (a INTEGER, b VARCHAR(20))",
                            "SELECT a, b FROM " + table})
      EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(stmt, kv::test::sql_text(sql.c_str()), SQL_NTS))) << sql;
    return stmt;
  }
  SQLLEN number(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN v = -99;
    EXPECT_EQ(ColAttribute(stmt, column, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
    return v;
  }
  std::string text(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
    char buffer[64] = "?";
    EXPECT_EQ(ColAttribute(stmt, column, field, buffer, sizeof buffer, nullptr, nullptr),
              SQL_SUCCESS)
        << field;
    return buffer;
  }

  KV_DRIVER_FN(ExecDirect);
  KV_DRIVER_FN(ColAttribute);
};

TEST_F(DescribeAll, ColAttributeAnswersFromTheBackEndsValuesFirst) {
  SQLHSTMT all = select_stmt("DESCALL", "DA_ALL");
  SQLHSTMT cols = select_stmt("DESCCOLS", "DA_COLS");
  struct Case {
    SQLUSMALLINT column, field;
    SQLLEN withValues, withoutValues;
  };
  const Case numbers[] = {
      {1, SQL_DESC_CASE_SENSITIVE, SQL_TRUE, SQL_FALSE},  // the column-0 default
      {2, SQL_DESC_CASE_SENSITIVE, SQL_FALSE, SQL_TRUE},  // column 2's own value
      {1, SQL_DESC_SEARCHABLE, SQL_PRED_BASIC, SQL_PRED_BASIC},  // not provided
      {2, SQL_DESC_SEARCHABLE, SQL_PRED_SEARCHABLE, SQL_PRED_SEARCHABLE},
      {0, SQL_DESC_COUNT, 2, 2},
  };
  for (const Case& c : numbers) {
    EXPECT_EQ(number(all, c.column, c.field), c.withValues) << c.column << " " << c.field;
    EXPECT_EQ(number(cols, c.column, c.field), c.withoutValues) << c.column << " " << c.field;
  }
  EXPECT_EQ(text(all, 1, SQL_DESC_TYPE_NAME), "KV_NUMBER");
  EXPECT_EQ(text(all, 2, SQL_DESC_TYPE_NAME), text(cols, 2, SQL_DESC_TYPE_NAME));
  EXPECT_EQ(text(all, 2, SQL_DESC_BASE_COLUMN_NAME), "");
  EXPECT_EQ(text(cols, 2, SQL_DESC_BASE_COLUMN_NAME), text(cols, 2, SQL_DESC_NAME));
  EXPECT_EQ(text(all, 1, SQL_DESC_BASE_COLUMN_NAME), text(all, 1, SQL_DESC_NAME));
}

}  // namespace
