// The SQL cursors' aggregates over groups of row values: each kind over
// the same small groups, unknown values, DISTINCT, the empty group.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <random>

#include <optional>
#include <string>
#include <vector>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/sql_aggregates.h"
#include "devevoza/runtime/values.h"
#include "tests/devevoza/fakes/fake_calls.h"

namespace dvztest {
namespace {

// A row value: an integer, a decimal written as text, or the unknown value.
struct Row {
  std::optional<int32_t> integer;
  const char* decimal = nullptr;
};
Row I(int32_t v) { return {v, nullptr}; }
Row D(const char* text) { return {std::nullopt, text}; }
const Row kUnknown{};

struct RowCell {
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 64]{};
  explicit RowCell(const Row& row) {
    ValueCell* c = cell();
    c->capacity = 64;
    if (row.integer) {
      cellSetScalar(c, kTypeInteger, *row.integer);
      c->capacity = 64;
    } else if (row.decimal) {
      c->type = kTypeDecimal;
      EXPECT_EQ(valFromString(c, row.decimal, nullptr, 0), 0) << row.decimal;
    } else {
      c->type = kTypeInteger;
      c->flags = kCellUnknown;
    }
  }
  ValueCell* cell() { return reinterpret_cast<ValueCell*>(bytes); }
};

std::string shown(ValueCell* value) {
  if (!valHasValue(value)) return "?";
  char text[kDecTextSize];
  if (value->type == kTypeDecimal) {
    decToString(value, text);
    return text;
  }
  return std::to_string(cellGet<int32_t>(value));
}

struct AggCase {
  const char* name;
  int16_t kind;
  uint8_t type;
  std::vector<Row> rows;
  std::string result;
  int status = 0;
};

TEST(SqlAggregates, EachKindOverItsGroup) {
  const AggCase cases[] = {
      {"COUNT(*) of nothing", kAggCountStar, kTypeInteger, {}, "0"},
      {"COUNT(*) counts unknowns", kAggCountStar, kTypeInteger, {I(1), kUnknown, I(2)}, "3"},
      {"COUNT skips unknowns", kAggCount, kTypeInteger, {I(1), kUnknown, I(2)}, "2"},
      {"SUM of nothing is unknown", kAggSum, kTypeInteger, {}, "?"},
      {"SUM of unknowns only is unknown", kAggSum, kTypeInteger, {kUnknown, kUnknown}, "?"},
      {"SUM skips unknowns", kAggSum, kTypeInteger, {I(1), kUnknown, I(2)}, "3"},
      {"SUM DISTINCT", kAggSumDistinct, kTypeInteger, {I(1), I(1), I(2)}, "3"},
      {"COUNT DISTINCT", kAggCountDistinct, kTypeInteger, {I(1), I(1), I(2)}, "2"},
      {"AVG of integers as a decimal", kAggAvg, kTypeDecimal, {I(1), I(2)}, "1.5"},
      {"AVG DISTINCT", kAggAvgDistinct, kTypeDecimal, {I(1), I(1), I(4)}, "2.5"},
      {"AVG of nothing is unknown", kAggAvg, kTypeDecimal, {}, "?"},
      {"AVG with the session's places", kAggAvg, kTypeDecimal, {I(1), I(0), I(0)}, ".3333333333"},
      {"SUM of decimals is exact", kAggSum, kTypeDecimal, {D("1.25"), D("2.5"), D("0.05")}, "3.8"},
      {"SUM of integers into a decimal", kAggSum, kTypeDecimal, {I(2), D("0.5")}, "2.5"},
      {"MAX", kAggMax, kTypeInteger, {I(3), kUnknown, I(7), I(5)}, "7"},
      {"MIN", kAggMin, kTypeInteger, {I(3), I(7), kUnknown, I(-5)}, "-5"},
      {"an integer SUM past 32 bits fails", kAggSum, kTypeInteger, {I(INT32_MAX), I(1)}, "2147483647", kAggFailed},
      {"no such kind", 7, kTypeInteger, {I(1), I(2)}, "1", kAggUnknownKind},
  };
  for (const AggCase& c : cases) {
    dvzfake::reset();
    AggWork item;
    item.kind = c.kind;
    item.type = c.type;
    rnSqlAggReset(&item);
    int status = 0;
    for (const Row& row : c.rows) {
      RowCell value(row);
      status = rnSqlAggAccumulate(&item, value.cell());
      if (status != 0) break;
    }
    if (status == 0) status = rnSqlAggFinish(&item);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(shown(item.value()), c.result) << c.name;
  }
}

// A new group starts from nothing: the DISTINCT values and the count of
// the group before are forgotten.
TEST(SqlAggregates, ResetStartsTheNextGroupAfresh) {
  AggWork item;
  item.kind = kAggCountDistinct;
  item.type = kTypeInteger;
  rnSqlAggReset(&item);
  for (int32_t v : {1, 2}) {
    RowCell value(I(v));
    ASSERT_EQ(rnSqlAggAccumulate(&item, value.cell()), 0);
  }
  rnSqlAggReset(&item);
  RowCell again(I(1));
  ASSERT_EQ(rnSqlAggAccumulate(&item, again.cell()), 0);
  ASSERT_EQ(rnSqlAggFinish(&item), 0);
  EXPECT_EQ(shown(item.value()), "1");
}

// ---- Against SQLite ----------------------------------------------------------------------

// A group of random row values: integers, decimals of two places, unknown.
std::vector<Row> randomGroup(std::mt19937& random, bool decimals, std::vector<std::string>* texts) {
  std::uniform_int_distribution<int> size(0, 40), value(-50, 50), unknown(0, 5);
  std::vector<Row> rows;
  texts->clear();
  const int n = size(random);
  texts->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (unknown(random) == 0) {
      rows.push_back(kUnknown);
      continue;
    }
    const int v = value(random);
    if (!decimals) {
      rows.push_back(I(v));
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", v / 4, std::abs(v * 7) % 100);
    texts->push_back(text);
    rows.push_back(D(texts->back().c_str()));
  }
  return rows;
}

// SQLite's answer over the same rows as text ("?" for NULL), its numbers
// printed to six places.
std::string sqliteAnswer(sqlite3* db, const char* aggregate, const std::vector<Row>& rows) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, &error), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr), SQLITE_OK);
  for (const Row& row : rows) {
    if (row.integer) sqlite3_bind_int(insert, 1, *row.integer);
    else if (row.decimal) sqlite3_bind_double(insert, 1, std::atof(row.decimal));
    else sqlite3_bind_null(insert, 1);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* query = nullptr;
  const std::string sql = std::string("SELECT ") + aggregate + " FROM t";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sql;
  EXPECT_EQ(sqlite3_step(query), SQLITE_ROW);
  std::string out = "?";
  if (sqlite3_column_type(query, 0) != SQLITE_NULL) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", sqlite3_column_double(query, 0));
    out = text;
  }
  sqlite3_finalize(query);
  return out;
}

std::string oursRounded(int16_t kind, uint8_t type, const std::vector<Row>& rows) {
  AggWork item;
  item.kind = kind;
  item.type = type;
  rnSqlAggReset(&item);
  for (const Row& row : rows) {
    RowCell value(row);
    if (rnSqlAggAccumulate(&item, value.cell()) != 0) return "failed";
  }
  if (rnSqlAggFinish(&item) != 0) return "failed";
  const std::string text = shown(item.value());
  if (text == "?") return text;
  char rounded[64];
  std::snprintf(rounded, sizeof rounded, "%.6f", std::atof(text.c_str()));
  return rounded;
}

// Every kind over 200 random groups of integers and of decimals (unknown
// values among them) gives SQLite's result, unknown standing for NULL;
// AVG is compared at six places, as SQLite computes in binary floating
// point.
TEST(SqlAggregates, AgreeWithSqliteOverRandomGroups) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  struct Kind {
    int16_t kind;
    const char* sql;
  };
  const Kind kinds[] = {
      {kAggCountStar, "COUNT(*)"},  {kAggCount, "COUNT(x)"}, {kAggCountDistinct, "COUNT(DISTINCT x)"},
      {kAggSum, "SUM(x)"},          {kAggSumDistinct, "SUM(DISTINCT x)"}, {kAggAvg, "AVG(x)"},
      {kAggAvgDistinct, "AVG(DISTINCT x)"}, {kAggMax, "MAX(x)"}, {kAggMin, "MIN(x)"},
  };
  std::mt19937 random(20261218);
  std::vector<std::string> texts;
  for (int group = 0; group < 200; ++group) {
    const bool decimals = group % 2 == 1;
    const std::vector<Row> rows = randomGroup(random, decimals, &texts);
    for (const Kind& k : kinds) {
      const bool counts = k.kind == kAggCountStar || k.kind == kAggCount || k.kind == kAggCountDistinct;
      const uint8_t type = counts ? kTypeInteger : decimals || k.kind == kAggAvg || k.kind == kAggAvgDistinct
                                                       ? kTypeDecimal
                                                       : kTypeInteger;
      EXPECT_EQ(oursRounded(k.kind, type, rows), sqliteAnswer(db, k.sql, rows))
          << k.sql << " over group " << group << " of " << rows.size() << " rows";
    }
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace dvztest
