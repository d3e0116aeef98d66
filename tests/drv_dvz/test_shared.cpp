// The shared back-end operations: registration through the cursor library,
// cursor names, parameter datasets, descriptor copies, the slots that
// answer without work, dataset cells and the SQLTables shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backend_stub.h"
#include "drv_dvz/dvz_shared.h"
#include "scrs/wrap.h"

namespace {

// Registration swaps the back end's table for the library's. The record comes back with a
// different table, while the back end's own stays reachable through SCR_BackendOps(). Comparing
// slots in the two shows which operations the library puts itself in front of and which it passes
// through.
TEST(Registration, HandsTheCursorLibrarysTableBack) {
  // Starts with nonzero flags and a null table, so the checks below can pass only if registration
  // writes both fields.
  BackendRecord record{7, nullptr};
  ASSERT_EQ(DVZ_RegisterBackEnd(&record, &stub_table()), 0);
  EXPECT_EQ(record.flags, 0u);
  ASSERT_NE(record.ops, nullptr);
  EXPECT_NE(record.ops, &stub_table());
  EXPECT_EQ(SCR_BackendOps()->ops->DRV_GetCursorName, &DVZ_GetCursorName);
  // Not overridden: the back end's own operation; overridden: the library's.
  EXPECT_EQ(record.ops->DRV_GetCursorName, &DVZ_GetCursorName);
  EXPECT_EQ(record.ops->DRV_Cancel, &DVZ_CancelNothing);
  EXPECT_NE(record.ops->DRV_SetParams, &DVZ_SetParams);
  // A slot in the returned table can be null, so a caller has to test it before calling through
  // it.
  EXPECT_EQ(record.ops->DRV_Commit, nullptr);

  // An override over a slot the back end left empty answers "not capable".
  BackendConnection connection;
  // A real connection handle is used so that 43 reflects the empty slot and not a handle that
  // could not be found.
  BackendHandle handle = 0;
  ASSERT_EQ(Backend_AddConnection(&connection, &handle), 0);
  BackendHandle statement = 0;
  EXPECT_EQ(record.ops->DRV_AllocStmt(handle, &statement), 43);
  EXPECT_EQ(record.ops->DRV_Disconnect(handle), 43);
  // The connection is a local whose address was given to Backend_AddConnection, so its handle is
  // removed before the object goes out of scope.
  Backend_Remove(handle);
}

// Keeps one statement registered for the length of a test. The operations under test receive its
// handle, while the tests set up and inspect the statement's fields directly.
class SharedStatement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Backend_AddStatement(&statement, &handle), 0); }
  void TearDown() override {
    // The handle goes first, so that it cannot lead to a statement whose contents have already
    // been released.
    Backend_Remove(handle);
    BackendStatement_FreeShared(&statement);
  }
  BackendStatement statement;
  BackendHandle handle = 0;
  // Carries the statement tag above the low 16 bits and 500 below, so it is the right kind of
  // handle but matches no registered statement. Operations given it answer 21.
  const BackendHandle unknown = (TAG_BACKEND_STATEMENT << 16) | 500;
};

TEST_F(SharedStatement, CursorNames) {
  ASSERT_EQ(DVZ_SetCursorName(handle, "CN12AB"), 0);
  // One call per buffer size; copied and length describe what must arrive in the buffer, also when
  // the name is cut.
  struct Case {
    int16_t bufferLength;
    int result;
    const char* copied;
    int16_t length;
  };
  // The buffer length includes the NUL. "CN12AB" needs 7 bytes, so 7 still succeeds. With 6 there
  // is room for five characters, the result is 19 and the reported length is 5: the count copied,
  // not the full length of the name.
  const Case cases[] = {{10, 0, "CN12AB", 6}, {7, 0, "CN12AB", 6}, {6, 19, "CN12A", 5},
                        {4, 19, "CN1", 3}};
  for (const Case& c : cases) {
    // The buffer and length are reset for each case, so a value left from the previous one cannot
    // satisfy the checks.
    char buffer[16] = {};
    int16_t length = -1;
    EXPECT_EQ(DVZ_GetCursorName(handle, buffer, c.bufferLength, &length), c.result);
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(length, c.length);
  }
  ASSERT_EQ(DVZ_SetCursorName(handle, "other"), 0);  // the old name is freed
  EXPECT_STREQ(statement.cursorName, "other");
  char buffer[4];
  EXPECT_EQ(DVZ_GetCursorName(unknown, buffer, 4, nullptr), 21);
  EXPECT_EQ(DVZ_SetCursorName(unknown, "x"), 21);
}

// DVZ_SetParams takes over the dataset: the statement holds the same pointer, and the test does
// not free it after a successful call.
TEST_F(SharedStatement, ParameterDatasetsChangeHands) {
  for (int i = 0; i < 2; ++i) {  // the second replaces (and frees) the first
    auto* params = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
    ColumnDesc desc{};
    desc.internalType = DST_LONG_CHAR;
    ASSERT_EQ(DatasetInitFromColDescs(&desc, 1, 1, params), 0);
    // The length 3 counts the characters of "abc" without the NUL.
    Dataset_SetLong(params->columns[0], 0, DatasetLongValue{3, strdup("abc")});
    ASSERT_EQ(DVZ_SetParams(handle, params), 0);
    EXPECT_EQ(statement.params, params);
  }
  // Null is passed instead of a real dataset, so a refused call leaves nothing behind to free.
  EXPECT_EQ(DVZ_SetParams(unknown, nullptr), 21);
}

// Descriptions are handed out as arrays that the caller frees with ColDescArrayFree, apart from
// the statement's own descriptors, which the fixture releases at tear-down.
TEST_F(SharedStatement, DescriptorCopies) {
  statement.columnCount = 2;
  statement.columns = ColDescArrayAlloc(2);
  std::strcpy(statement.columns[0].name, "ID");
  // tableName and label are heap strings because they are released along with the descriptor
  // array; name is written in place.
  statement.columns[0].tableName = strdup("T");
  statement.columns[1].label = strdup("Long label");
  statement.columns[1].sqlType = 12;

  int32_t count = -1;
  ColumnDesc* copy = nullptr;
  ASSERT_EQ(DVZ_DescribeCols(handle, &count, &copy), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(copy[0].name, "ID");
  EXPECT_STREQ(copy[0].tableName, "T");
  EXPECT_NE(copy[0].tableName, statement.columns[0].tableName);  // its own copy
  EXPECT_STREQ(copy[1].label, "Long label");
  EXPECT_EQ(copy[1].sqlType, 12);
  ColDescArrayFree(copy, count);

  // Reset so that the 2 below has to come from this second call.
  count = -1;
  ASSERT_EQ(DVZ_DescribeCols(handle, &count, nullptr), 0);  // only the count
  EXPECT_EQ(count, 2);
  // No parameters were described, so the call succeeds with a count of 0, and the result still
  // goes through ColDescArrayFree.
  ASSERT_EQ(DVZ_DescribeParams(handle, &count, &copy), 0);
  EXPECT_EQ(count, 0);
  ColDescArrayFree(copy, 0);
  EXPECT_EQ(DVZ_DescribeCols(unknown, &count, &copy), 21);
}

// These operations give a fixed answer, but still look at the handle first: an unknown one gives
// 21 even where a known one gives 0.
TEST_F(SharedStatement, SlotsAnsweringWithoutWork) {
  struct Case {
    int known;
    int unknownResult;
    // A plain function pointer, so operations with more parameters are wrapped in lambdas without
    // captures that fill in the rest.
    int (*call)(BackendHandle);
  };
  const Case cases[] = {
      {43, 21, &DVZ_Reserved14},
      {0, 21, [](BackendHandle h) { return DVZ_BindParamsNothing(h, 1, nullptr); }},
      {0, 21, &DVZ_CancelNothing},
      {43, 21,
       [](BackendHandle h) {
         // All four out pointers are supplied here, which is what brings the answer 43; the next
         // case leaves them out and gets 21 even for a known handle.
         void* data = nullptr;
         int64_t length = 0, total = 0;
         int32_t type = 0;
         return DVZ_GetDataNotCapable(h, 1, 0, 0, &data, &length, &type, &total);
       }},
      {21, 21,  // an out pointer missing
       [](BackendHandle h) { return DVZ_GetDataNotCapable(h, 1, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(handle), c.known);
    EXPECT_EQ(c.call(unknown), c.unknownResult);
  }
  // The two words differ in one bit: 0x15BE - 0x14BE = 0x100, which is set when the argument is
  // false.
  EXPECT_EQ(DVZ_CapabilityWord(true), 0x14BEu);
  EXPECT_EQ(DVZ_CapabilityWord(false), 0x15BEu);
}

// Compares two families of cell writers that disagree on what counts as NULL. The plain ones look
// for a special mark and store "" and 0 as values; the TV ones turn an empty or null text and a
// zero into NULL.
TEST(DatasetCells, WritersAndTheNullMark) {
  ColumnDesc descs[3] = {};
  descs[0].internalType = DST_CSTRING;
  // Limits stored text to four characters, so "abcdefg" is kept as "abcd" and the writer still
  // returns 0.
  descs[0].declaredSize = 4;
  descs[1].internalType = DST_INT16;
  descs[2].internalType = DST_INT32;
  Dataset d{};
  ASSERT_EQ(DatasetInitFromColDescs(descs, 3, 2, &d), 0);

  struct TextCase {
    bool tableView;
    const char* text;
    int16_t indicator;
    const char* stored;
  };
  const TextCase texts[] = {
      {false, "abc", 0, "abc"},   {false, "abcdefg", 0, "abcd"}, {false, DVZ_NULL_TEXT, -1, ""},
      {false, "", 0, ""},         {true, "", -1, ""},            {true, nullptr, -1, ""},
      {true, "xy", 0, "xy"},
  };
  // The cases write the same cell one after another, so a NULL or empty text also has to clear
  // what the previous case left there.
  for (const TextCase& c : texts) {
    int rc = c.tableView ? DVZ_SetTextCellTV(&d, 0, 1, c.text) : DVZ_SetTextCell(&d, 0, 1, c.text);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.columns[0].indicators[1], c.indicator);
    EXPECT_STREQ(reinterpret_cast<char*>(Dataset_Cell(d.columns[0], 1)), c.stored);
  }

  struct IntCase {
    bool tableView;
    int column;
    int32_t value;
    int16_t indicator;
    int32_t stored;
  };
  // A NULL cell holds 0 as well as the indicator -1. The value 0 therefore appears with indicator
  // 0 from the plain writer and -1 from the TV one, and the indicator alone tells them apart.
  const IntCase ints[] = {
      {false, 1, 300, 0, 300},  {false, 2, 70000, 0, 70000}, {false, 2, DVZ_NULL_MARK, -1, 0},
      {false, 2, 0, 0, 0},      {true, 2, 0, -1, 0},         {true, 1, -5, 0, -5},
  };
  for (const IntCase& c : ints) {
    int rc = c.tableView ? DVZ_SetIntCellTV(&d, c.column, 0, c.value)
                         : DVZ_SetIntCell(&d, c.column, 0, c.value);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(d.columns[c.column].indicators[0], c.indicator);
    int32_t stored = 0;
    // Column 1 has two-byte cells and column 2 four-byte cells, so the read must match the width.
    // Going through int16_t keeps the sign of -5.
    if (c.column == 1) {
      int16_t s;
      std::memcpy(&s, Dataset_Cell(d.columns[1], 0), 2);
      stored = s;
    } else {
      std::memcpy(&stored, Dataset_Cell(d.columns[2], 0), 4);
    }
    EXPECT_EQ(stored, c.stored);
  }
  // Three columns and two rows make column 3 and row 2 the first indexes out of range.
  EXPECT_EQ(DVZ_SetIntCell(&d, 3, 0, 1), 21);
  EXPECT_EQ(DVZ_SetTextCell(&d, 0, 2, "x"), 21);
  DatasetFree(&d);
}

// A listing shape is recognised from which arguments are exactly "%" and which are empty, with
// null and "" counting alike.
TEST(TablesPatternKind, Shapes) {
  struct Case {
    const char *catalog, *schema, *table, *type;
    int kind;
  };
  // A single "%" has to stand alone for the catalog, schema and type lists: a table name "T" or a
  // catalog "c" beside it gives 0, and so does "%%". The list of all tables differs, as "%" for
  // the table is accepted beside catalog "c" and schema "s", but not beside a type.
  const Case cases[] = {
      {"%", "", "", nullptr, DVZ_TABLES_CATALOGS},
      {"%", "", "T", nullptr, 0},
      {"%", "s", "", nullptr, 0},
      {nullptr, "%", "", nullptr, DVZ_TABLES_SCHEMAS},
      {"c", "%", nullptr, nullptr, 0},
      {nullptr, nullptr, nullptr, "%", DVZ_TABLES_TYPES},
      {nullptr, nullptr, "T", "%", 0},
      {"c", "s", "%", nullptr, DVZ_TABLES_ALL},
      {"", "", "%", "%", 0},
      {"%%", "", "", nullptr, 0},
      {nullptr, nullptr, nullptr, nullptr, 0},
  };
  // The message prints "-" for a null argument, because a null char pointer must not be streamed.
  for (const Case& c : cases)
    EXPECT_EQ(DVZ_TablesPatternKind(c.catalog, c.schema, c.table, c.type), c.kind)
        << (c.catalog ? c.catalog : "-") << "/" << (c.schema ? c.schema : "-") << "/"
        << (c.table ? c.table : "-") << "/" << (c.type ? c.type : "-");
}

TEST(Sensitivity, NamesAndScrollOptions) {
  struct Case {
    const char* text;
    int32_t value;
    const char* name;
    int32_t scrollOptions;
  };
  // Case is ignored when parsing, and null, empty or unknown text falls back to 0. The name is
  // looked up from the value, so "x" comes back as "LOW".
  const Case cases[] = {{"disabled", 2, "DISABLED", 17}, {"High", 1, "HIGH", 31},
                        {"low", 0, "LOW", 31},           {"", 0, "LOW", 31},
                        {nullptr, 0, "LOW", 31},         {"x", 0, "LOW", 31}};
  for (const Case& c : cases) {
    EXPECT_EQ(DVZ_ParseSensitivity(c.text), c.value);
    EXPECT_STREQ(DVZ_SensitivityName(c.value), c.name);
    EXPECT_EQ(DVZ_ScrollOptions(c.value), c.scrollOptions);
  }
}

}  // namespace
