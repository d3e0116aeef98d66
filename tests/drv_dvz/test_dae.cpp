// Data at execution: the walk over the pending cells, the pieces, the merge
// into the parameter (or positioned row) dataset and the call that runs the
// statement after the last DRV_ParamData.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dae.h"
#include "drv_dvz/dvz_shared.h"
#include "scrs/cursor_context.h"

namespace {

struct ColumnSpec {
  int32_t type;
  int32_t declaredSize;
};

// A malloc'd dataset of the given columns and rows; every cell starts
// pending (-2), as the layer marks SQL_DATA_AT_EXEC parameters.
Dataset* make_dataset(const std::vector<ColumnSpec>& columns, int32_t rows) {
  auto* dataset = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  EXPECT_EQ(DatasetInit(dataset, static_cast<int>(columns.size())), 0);
  // The dataset was created for exactly these columns, so all of them are in use.
  dataset->colCount = dataset->colCapacity;
  for (size_t c = 0; c < columns.size(); ++c) {
    dataset->columns[c].type = columns[c].type;
    // Type and width are settled before the rows are allocated, so the allocation works with a
    // known cell width.
    dataset->columns[c].width = DatasetTypeWidth(columns[c].type, columns[c].declaredSize);
  }
  EXPECT_EQ(DatasetRowsAlloc(dataset, rows), 0);
  dataset->rowCount = rows;
  for (size_t c = 0; c < columns.size(); ++c)
    for (int32_t r = 0; r < rows; ++r) dataset->columns[c].indicators[r] = DAE_PENDING;
  return dataset;
}

// Reads up to the terminating zero, so it suits zero-terminated cells and not counted or fixed
// ones.
std::string cstring_cell(const Dataset* d, int c, int32_t r) {
  return reinterpret_cast<const char*>(Dataset_Cell(d->columns[c], r));
}

// The bytes are copied out, so the cell need not be aligned for an int32_t.
int32_t int_cell(const Dataset* d, int c, int32_t r) {
  int32_t v;
  std::memcpy(&v, Dataset_Cell(d->columns[c], r), sizeof v);
  return v;
}

// A long column's cell holds a length and a pointer instead of the bytes; a null pointer reads as
// an empty string.
std::string long_cell(const Dataset* d, int c, int32_t r) {
  DatasetLongValue v = Dataset_GetLong(d->columns[c], r);
  return v.data ? std::string(static_cast<const char*>(v.data), static_cast<size_t>(v.length))
                : std::string();
}

// Registers one statement under a handle and drives an exchange on it: attach() gives it a
// dataset, start() begins, then expect_walk() and put() alternate until the walk runs the
// statement. The recorded state is static because execute_all is passed as a plain function
// pointer and has no fixture object, so SetUp must clear it for each test.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Backend_AddStatement(&statement, &handle), 0);
    executed = 0;
    seen = nullptr;
    answers.clear();
  }
  // Freeing the statement also frees the attached parameter dataset. A test that frees its dataset
  // itself must first set statement.params to null.
  void TearDown() override {
    Backend_Remove(handle);
    BackendStatement_FreeShared(&statement);
  }

  // The back end's "execute every parameter row": counts the calls and
  // keeps the dataset it would run with; answers the next of `answers`
  // (0 when none is left).
  static int execute_all(BackendStatement* s) {
    ++executed;
    seen = s->params;
    if (answers.empty()) return 0;
    const int rc = answers.front();
    answers.erase(answers.begin());
    return rc;
  }

  void attach(Dataset* params) { statement.params = params; }
  int start() { return DVZ_DAEStartExecute(&statement, &execute_all); }

  // Each DRV_ParamData in turn: the result and the cell it names.
  struct Step {
    int result;
    int32_t param;
    int64_t row;
  };
  // Both outputs start at 99, so a cell that is not written shows up. They are compared only when
  // data is asked for; in steps with another result the two zeros are filler.
  void expect_walk(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      int32_t param = 99;
      int64_t row = 99;
      EXPECT_EQ(DVZ_ParamData(handle, &param, &row, nullptr, nullptr), steps[i].result) << i;
      if (steps[i].result == DAE_NEED_DATA) {
        EXPECT_EQ(param, steps[i].param) << i;
        EXPECT_EQ(row, steps[i].row) << i;
      }
    }
  }
  // An indicator of 0 sends a value and -1 sends a null.
  int put(int32_t type, const void* data, int64_t size, int32_t indicator = 0) {
    return DVZ_PutData(handle, type, indicator, data, size);
  }
  // The length comes from the string, so embedded zeros are sent and no terminator is added.
  int put_text(int32_t type, const std::string& text) {
    return put(type, text.data(), static_cast<int64_t>(text.size()));
  }

  BackendStatement statement;
  BackendHandle handle = 0;
  static inline int executed = 0;
  static inline Dataset* seen = nullptr;
  static inline std::vector<int> answers;
};

// In row 0 only parameter 0 is pending, in row 1 both are. With rows outermost the walk names, as
// parameter and row, (0,0), (0,1) and (1,1).
TEST_F(Exchange, NamesPendingCellsRowsOutermostThenMergesAndExecutesOnce) {
  Dataset* params = make_dataset({{DST_INT32, 4}, {DST_CSTRING, 4}}, 2);
  params->columns[1].indicators[0] = 0;  // given at bind time
  // Four bytes, so that the terminating zero is stored as well.
  std::memcpy(Dataset_Cell(params->columns[1], 0), "abc", 4);
  attach(params);
  ASSERT_EQ(start(), DAE_NEED_DATA);

  int32_t seven = 7, eight = 8;
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  ASSERT_EQ(put(DST_INT32, &seven, 4), 0);
  expect_walk({{DAE_NEED_DATA, 0, 1}});
  ASSERT_EQ(put(DST_INT32, &eight, 4), 0);
  expect_walk({{DAE_NEED_DATA, 1, 1}});
  // The two pieces make 14 characters in a column declared with 4, so the merge must widen the
  // column and still keep "abc" in row 0.
  ASSERT_EQ(put_text(DST_CSTRING, "a longer "), 0);
  ASSERT_EQ(put_text(DST_CSTRING, "value"), 0);
  // Accepting the last piece runs nothing; the next DVZ_ParamData finds no pending cell, merges
  // the values and executes.
  EXPECT_EQ(executed, 0);
  expect_walk({{0, 0, 0}});
  ASSERT_EQ(executed, 1);
  // The merge works inside the attached dataset, so the pointer the test holds stays valid for the
  // checks below.
  ASSERT_EQ(seen, params);
  EXPECT_EQ(int_cell(params, 0, 0), 7);
  EXPECT_EQ(int_cell(params, 0, 1), 8);
  EXPECT_EQ(cstring_cell(params, 1, 0), "abc");
  EXPECT_EQ(cstring_cell(params, 1, 1), "a longer value");
  for (int c = 0; c < 2; ++c)
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(params->columns[c].indicators[r], 0);

  // The exchange is over: no second execution, and pieces are refused.
  expect_walk({{22, 0, 0}});
  EXPECT_EQ(put(DST_INT32, &seven, 4), 22);
  EXPECT_EQ(executed, 1);
}

TEST_F(Exchange, NothingPendingRunsNoExchange) {
  Dataset* params = make_dataset({{DST_INT32, 4}}, 1);
  params->columns[0].indicators[0] = 0;
  attach(params);
  EXPECT_EQ(start(), 0);
  expect_walk({{22, 0, 0}});
  // The dataset is detached before it is freed, or TearDown would free it again. The last start()
  // then covers a statement with no parameters at all.
  statement.params = nullptr;
  DatasetFree(params);
  std::free(params);
  EXPECT_EQ(start(), 0);
}

TEST_F(Exchange, UnknownStatement) {
  // The upper 16 bits carry the right statement tag, so it is the unregistered number 500 that
  // leads to the refusal.
  const BackendHandle unknown = (TAG_BACKEND_STATEMENT << 16) | 500;
  EXPECT_EQ(DVZ_ParamData(unknown, nullptr, nullptr, nullptr, nullptr), 21);
  EXPECT_EQ(DVZ_PutData(unknown, DST_INT32, 0, "", 0), 21);
}

// A value given at bind time lies between two pending rows, so the walk has to skip row 1 and the
// merge has to leave it alone.
TEST_F(Exchange, LongBinaryRowsEachTakeTheirOwnBuffer) {
  Dataset* params = make_dataset({{DST_LONG_BINARY, 0}}, 3);
  params->columns[0].indicators[1] = 0;  // a value given at bind time
  // Allocated with malloc because the dataset takes the buffer over and releases it with the
  // statement.
  void* bound = std::malloc(2);
  std::memcpy(bound, "BB", 2);
  Dataset_SetLong(params->columns[0], 1, DatasetLongValue{2, bound});
  attach(params);
  ASSERT_EQ(start(), DAE_NEED_DATA);
  const std::string first(5000, '\x01'), second = "second";
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  ASSERT_EQ(put_text(DST_LONG_BINARY, first.substr(0, 3000)), 0);
  ASSERT_EQ(put_text(DST_LONG_BINARY, first.substr(3000)), 0);
  expect_walk({{DAE_NEED_DATA, 0, 2}});
  ASSERT_EQ(put_text(DST_LONG_BINARY, second), 0);
  expect_walk({{0, 0, 0}});
  EXPECT_EQ(long_cell(params, 0, 0), first);
  EXPECT_EQ(long_cell(params, 0, 1), "BB");
  // The pointer itself is compared: the bound buffer stays in place and is not replaced by a copy.
  EXPECT_EQ(Dataset_GetLong(params->columns[0], 1).data, bound);
  EXPECT_EQ(long_cell(params, 0, 2), second);
  // Freeing the statement frees each buffer once (the sanitizer build
  // catches a double free or a leak).
}

// A fixed type takes one piece and answers 22 to the second. A null discards what was collected
// before it, and a later piece starts the value afresh. A piece whose type differs from the one
// before is refused with 15, yet "abc" stays collected. Binary pieces may fill a text column.
TEST_F(Exchange, PieceRules) {
  struct Case {
    const char* name;
    int32_t columnType;
    std::vector<std::pair<int32_t, std::string>> pieces;  // type, bytes ("" + indicator -1: NULL)
    std::vector<int> results;
    int16_t indicator;  // of the merged cell
    std::string value;
  };
  const int32_t kNull = -100;  // a piece sent with indicator -1
  const Case cases[] = {
      {"second piece of a fixed type", DST_INT32,
       {{DST_INT32, std::string("\x05\0\0\0", 4)}, {DST_INT32, std::string("\x06\0\0\0", 4)}},
       {0, 22}, 0, std::string("\x05\0\0\0", 4)},
      {"null after pieces", DST_CSTRING, {{DST_CSTRING, "abc"}, {kNull, ""}}, {0, 0}, -1, ""},
      {"pieces after null", DST_CSTRING, {{kNull, ""}, {DST_CSTRING, "xy"}}, {0, 0}, 0, "xy"},
      {"type differs between pieces", DST_CSTRING,
       {{DST_CSTRING, "abc"}, {DST_LONG_CHAR, "def"}}, {0, 15}, 0, "abc"},
      {"binary pieces into text", DST_CSTRING, {{DST_BINARY, "raw"}, {DST_BINARY, "!"}}, {0, 0},
       0, "raw!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset* params = make_dataset({{c.columnType, 8}}, 1);
    attach(params);
    ASSERT_EQ(start(), DAE_NEED_DATA);
    expect_walk({{DAE_NEED_DATA, 0, 0}});
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& [type, bytes] = c.pieces[i];
      int rc = type == kNull ? put(DST_CSTRING, nullptr, 0, -1)
                             : put(type, bytes.data(), static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(rc, c.results[i]) << i;
    }
    // The run succeeds in the cases with a refused piece too, using what had been accepted before
    // it.
    expect_walk({{0, 0, 0}});
    EXPECT_EQ(params->columns[0].indicators[0], c.indicator);
    if (c.indicator == 0) {
      // Compares just the expected number of bytes, since an integer cell has no terminating zero.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dataset_Cell(params->columns[0], 0)),
                            c.value.size()),
                c.value);
    }
    // Each case attaches its own dataset, so the old one is freed here. TearDown frees once more
    // after the last case, which relies on this call leaving nothing behind to free twice.
    BackendStatement_FreeShared(&statement);
  }
}

// A run that fails keeps the exchange ready with its values, so that the
// statement can run again; a run that succeeds, also with a warning, ends it.
TEST_F(Exchange, AFailedRunCanBeRunAgain) {
  Dataset* params = make_dataset({{DST_CSTRING, 8}}, 1);
  attach(params);
  answers = {15, 19};  // a failure, then success with truncation (01004)
  ASSERT_EQ(start(), DAE_NEED_DATA);
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  ASSERT_EQ(put_text(DST_CSTRING, "value"), 0);
  // The failure 15 keeps the exchange, so the next call runs the statement again without new
  // pieces. The 19 counts as success and ends it, and the third call finds no exchange and answers
  // 22.
  expect_walk({{15, 0, 0}, {19, 0, 0}, {22, 0, 0}});
  EXPECT_EQ(executed, 2);
  EXPECT_EQ(cstring_cell(params, 0, 0), "value");

  // New values end an exchange kept after a failure.
  answers = {15};
  ASSERT_EQ(DVZ_SetParams(handle, make_dataset({{DST_CSTRING, 8}}, 1)), 0);
  ASSERT_EQ(start(), DAE_NEED_DATA);
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  ASSERT_EQ(put_text(DST_CSTRING, "x"), 0);
  expect_walk({{15, 0, 0}});
  // The kept value belongs to a single text column and would not fit these two integers. The 22
  // that follows shows that it was dropped along with the old dataset.
  ASSERT_EQ(DVZ_SetParams(handle, make_dataset({{DST_INT32, 4}, {DST_INT32, 4}}, 1)), 0);
  expect_walk({{22, 0, 0}});
}

// Long text is never collected at execution (the layer sends such values in
// the counted forms): a pending long text value is refused.
TEST_F(Exchange, PendingLongTextIsRefused) {
  attach(make_dataset({{DST_LONG_CHAR, 0}}, 1));
  ASSERT_EQ(start(), DAE_NEED_DATA);
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  // The piece itself is accepted; the refusal comes at the merge, before anything is executed.
  ASSERT_EQ(put_text(DST_LONG_CHAR, "text"), 0);
  expect_walk({{15, 0, 0}});
  EXPECT_EQ(executed, 0);
}

// A first piece is not checked against the column when it is put. The merge finds the integer in a
// text column and answers 15, and it does so again on the next call because the exchange is kept.
// The cell stays marked as pending.
TEST_F(Exchange, MismatchedTypeFailsAndKeepsTheExchange) {
  attach(make_dataset({{DST_CSTRING, 8}}, 1));
  ASSERT_EQ(start(), DAE_NEED_DATA);
  int32_t number = 3;
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  ASSERT_EQ(put(DST_INT32, &number, 4), 0);
  expect_walk({{15, 0, 0}, {15, 0, 0}});
  EXPECT_EQ(executed, 0);
  EXPECT_EQ(statement.params->columns[0].indicators[0], DAE_PENDING);
}

// Variable-length columns are rebuilt at their longest value; the rows that
// were given at bind time keep their values in the new layout.
TEST_F(Exchange, RebuiltColumnsKeepTheirOtherRows) {
  struct Case {
    int32_t type;
    int32_t declaredSize;
    std::string bound;      // the row given at bind time, stored as the type stores it
    std::string collected;  // the pending row's pieces
    std::string boundAfter;
    std::string collectedAfter;  // the new cell's leading bytes
  };
  // The lengths are written out because the texts contain zero bytes, at which a plain literal
  // would end.
  const std::string w_ab("a\0b\0", 4), w_long("x\0y\0z\0w\0v\0", 10);
  const Case cases[] = {
      {DST_CHAR_LEN2, 4, std::string("\x02\0ok", 4), "longer text",
       std::string("\x02\0ok", 4), std::string("\x0B\0longer text", 13)},
      {DST_BINARY_LEN4, 2, std::string("\x01\0\0\0Z", 5), "bytes",
       std::string("\x01\0\0\0Z", 5), std::string("\x05\0\0\0bytes", 9)},
      {DST_WCHAR_LEN4, 2, std::string("\x02\0\0\0", 4) + w_ab, w_long,
       std::string("\x02\0\0\0", 4) + w_ab, std::string("\x05\0\0\0", 4) + w_long},
      {DST_CSTRING, 3, "ab", "much longer", "ab", std::string("much longer\0", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Dataset* params = make_dataset({{c.type, c.declaredSize}}, 2);
    params->columns[0].indicators[0] = 0;
    std::memcpy(Dataset_Cell(params->columns[0], 0), c.bound.data(), c.bound.size());
    attach(params);
    ASSERT_EQ(start(), DAE_NEED_DATA);
    expect_walk({{DAE_NEED_DATA, 0, 1}});
    // The pieces carry no length prefix; the merge writes it. It counts characters for wide text,
    // so the 10 bytes sent here give a prefix of 5, while "longer text" gives 11 (0x0B).
    ASSERT_EQ(put_text(c.type, c.collected), 0);
    expect_walk({{0, 0, 0}});
    const DatasetColumn& column = params->columns[0];
    // The width must hold the prefix or terminator as well: "longer text" needs 2 + 11 = 13 bytes,
    // "much longer" 11 + 1 = 12.
    EXPECT_GE(column.width, static_cast<int32_t>(c.collectedAfter.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dataset_Cell(column, 0)),
                          c.boundAfter.size()),
              c.boundAfter);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dataset_Cell(column, 1)),
                          c.collectedAfter.size()),
              c.collectedAfter);
    BackendStatement_FreeShared(&statement);
  }
}

TEST_F(Exchange, ValueTooLongForItsLengthPrefixIsRefused) {
  attach(make_dataset({{DST_CHAR_LEN1, 10}}, 1));
  ASSERT_EQ(start(), DAE_NEED_DATA);
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  // A one-byte prefix can express at most 255, so 300 characters cannot be stored. The piece is
  // still accepted, and the merge refuses it.
  ASSERT_EQ(put_text(DST_CHAR_LEN1, std::string(300, 'x')), 0);
  expect_walk({{15, 0, 0}});
  EXPECT_EQ(executed, 0);
}

TEST_F(Exchange, FixedCellsNeverTakeMoreThanTheirWidth) {
  attach(make_dataset({{DST_INT16, 2}, {DST_INT16, 2}}, 1));
  ASSERT_EQ(start(), DAE_NEED_DATA);
  expect_walk({{DAE_NEED_DATA, 0, 0}});
  // Six bytes are offered to a two-byte cell.
  ASSERT_EQ(put_text(DST_BINARY, "\x01\x02\x03\x04\x05\x06"), 0);
  expect_walk({{DAE_NEED_DATA, 1, 0}});
  ASSERT_EQ(put_text(DST_INT16, std::string("\x09\0", 2)), 0);
  expect_walk({{0, 0, 0}});
  int16_t first, second;
  std::memcpy(&first, Dataset_Cell(statement.params->columns[0], 0), 2);
  std::memcpy(&second, Dataset_Cell(statement.params->columns[1], 0), 2);
  // The first two bytes, 01 and 02, read as 0x0201 on a little-endian machine; the other four are
  // dropped, and the neighbouring column keeps its own 9.
  EXPECT_EQ(first, 0x0201);
  EXPECT_EQ(second, 9);
}

TEST(DaeDatasets, NextPendingScansRowsOutermost) {
  Dataset* d = make_dataset({{DST_INT32, 4}, {DST_INT32, 4}, {DST_INT32, 4}}, 2);
  // Leaves parameter 1 pending in row 0, and parameters 0 and 2 in row 1.
  for (int c : {0, 2}) d->columns[c].indicators[0] = 0;
  d->columns[1].indicators[1] = 0;
  struct Case {
    int32_t startRow, startParam;
    int found;
    int32_t row, param;
  };
  // The search starts after the given cell: from row 0, parameter 1 it goes on to row 1, parameter
  // 0. A start row of -1 means the beginning, whatever the parameter, so (-1, 5) still finds row
  // 0, parameter 1. When nothing is left, both outputs become -2.
  const Case cases[] = {{-1, -1, 1, 0, 1}, {0, 1, 1, 1, 0}, {1, 0, 1, 1, 2}, {1, 2, 0, -2, -2},
                        {-1, 5, 1, 0, 1}};
  for (const Case& c : cases) {
    int32_t row = 9, param = 9;
    EXPECT_EQ(DAENextPending(d, c.startRow, c.startParam, &row, &param), c.found);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(param, c.param);
  }
  DatasetFree(d);
  std::free(d);
}

TEST(DaeDatasets, AppendGrowsAndFreesValues) {
  DaeEntry* entries = nullptr;
  ASSERT_EQ(DAEDatasetAlloc(2, 2, &entries), 0);
  EXPECT_EQ(entries[1].type, DAE_NO_TYPE);
  EXPECT_EQ(DAEDataAppend(&entries[1], 1, DST_CSTRING, 0, "ab", 2), 0);
  EXPECT_EQ(DAEDataAppend(&entries[1], 1, DST_CSTRING, 0, "cd", 2), 0);
  // The two pieces join to four bytes, and the length counts no terminator.
  EXPECT_EQ(entries[1].lengths[1], 4u);
  EXPECT_EQ(std::memcmp(entries[1].values[1], "abcd", 4), 0);
  // Refused are a row past the two allocated, a negative row, null data with a nonzero length and
  // a negative length.
  EXPECT_EQ(DAEDataAppend(&entries[1], 2, DST_CSTRING, 0, "x", 1), 21);
  EXPECT_EQ(DAEDataAppend(&entries[1], -1, DST_CSTRING, 0, "x", 1), 21);
  EXPECT_EQ(DAEDataAppend(&entries[1], 0, DST_CSTRING, 0, nullptr, 3), 21);
  EXPECT_EQ(DAEDataAppend(&entries[1], 0, DST_CSTRING, 0, "x", -5), 21);
  DAEDatasetFree(entries, 2);
  // A null array must be accepted whatever the count says.
  DAEDatasetFree(nullptr, 3);
}

// Adds a cursor context to the statement, so that the values are collected into the positioned row
// dataset instead of the parameters.
class Positioned : public Exchange {
 protected:
  // Keeps the addresses it is given, not the values behind them, so a test can check that the
  // caller's own pointers were passed through.
  static int perform(BackendStatement*, uint16_t** rowStatus, int32_t* argument) {
    ++performed;
    statusSeen = rowStatus;
    argumentSeen = argument;
    return 0;
  }
  void set_up_context(int32_t operation, Dataset* rows) {
    context.state.setPosOperation = operation;
    context.setPosValues = rows;
    statement.cursor = &context;
  }
  // The context belongs to the fixture, so it is detached before the base class frees the
  // statement. Its row dataset is freed here and set to null, which lets a test call TearDown
  // itself as well.
  void TearDown() override {
    statement.cursor = nullptr;
    if (context.setPosValues) {
      DatasetFree(context.setPosValues);
      std::free(context.setPosValues);
      context.setPosValues = nullptr;
    }
    Exchange::TearDown();
  }
  CursorContext context{};
  static inline int performed = 0;
  static inline uint16_t** statusSeen = nullptr;
  static inline int32_t* argumentSeen = nullptr;
};

TEST_F(Positioned, UpdateAndAddCompleteTheRowDataset) {
  struct Case {
    int32_t operation;
    bool withRows;
    int started;
  };
  // Operations 2 and 4 collect pending values. Operation 3 does not, although its dataset has a
  // pending cell, and operation 2 without a row dataset has nothing to collect.
  const Case cases[] = {{2, true, DAE_NEED_DATA}, {4, true, DAE_NEED_DATA}, {3, true, 0},
                        {2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    performed = 0;
    set_up_context(c.operation, c.withRows ? make_dataset({{DST_CSTRING, 4}}, 1) : nullptr);
    ASSERT_EQ(DVZ_DAEStart(&statement, &perform), c.started);
    if (c.started == DAE_NEED_DATA) {
      expect_walk({{DAE_NEED_DATA, 0, 0}});
      ASSERT_EQ(put_text(DST_CSTRING, "new"), 0);
      uint16_t* status = nullptr;
      int32_t argument = 0;
      // Null is accepted for the parameter and row outputs here. The last two pointers are handed
      // on to the function that completes the operation.
      EXPECT_EQ(DVZ_ParamData(handle, nullptr, nullptr, &status, &argument), 0);
      EXPECT_EQ(performed, 1);
      EXPECT_EQ(statusSeen, &status);
      EXPECT_EQ(argumentSeen, &argument);
      EXPECT_EQ(cstring_cell(context.setPosValues, 0, 0), "new");
    }
    // The completing call goes to perform, never to the function that executes parameter rows.
    EXPECT_EQ(executed, 0);
    // Run by hand to give the next case a fresh statement. The closing SetUp leaves a registered
    // statement for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

}  // namespace
