// Describing SQLDA entries, the intermediate buffers and the conversions
// between esql92's element forms and Dataset values.
#include "drv_dvz9/qv_desc.h"

#include <gtest/gtest.h>
#include <sqltypes.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz9/db_private.h"
#include "platform/esql92/values.h"
#include "tests/esql92_fake/esql92_fake.h"
#include "util/log.h"

namespace KV_TEST_FILE_ID {

namespace fake = esql92_fake;

// Kept at namespace scope because the channel callback in SetUp is a lambda without captures and
// can reach only static storage. SetUp clears it, so a line logged by one test cannot satisfy
// another.
std::vector<std::string> g_log;

// Base fixture that gathers log lines in g_log for the length of one test. A derived fixture that
// overrides SetUp or TearDown has to call these versions too, or the channel is never opened or
// never closed.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    channel_ = log_channel_callbacks([](LogChannel*, int, const char* line) { g_log.emplace_back(line); },
                                     nullptr, 7, ~0u, 0);
  }
  void TearDown() override { log_channel_close(channel_); }
  // Matches a substring of any captured line, so a test can name just the stable part of a
  // message.
  bool logged(const std::string& text) const {
    for (const std::string& line : g_log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  LogChannel* channel_ = nullptr;
};

// A dataset column of one type for n rows, freed at scope end.
struct Column : DatasetColumn {
  // Kept for the destructor, because DatasetColFree needs the row count the column was allocated
  // with.
  int32_t rows;
  // Type and width are set before DatasetColAlloc, which is handed only the column and a row count
  // and has no other source for the cell size. EXPECT is used because the ASSERT macros return
  // from the function, which a constructor does not allow.
  Column(int32_t t, int32_t declared, int32_t n) : DatasetColumn{}, rows(n) {
    type = t;
    width = DatasetTypeWidth(t, declared);
    EXPECT_EQ(DatasetColAlloc(this, n), 0);
  }
  ~Column() { DatasetColFree(this, rows); }
  // Copies sizeof(T) bytes into the cell and marks the row as not null, so T has to be the exact C
  // type the column holds. A test that fills a cell directly must set the indicator itself.
  template <class T>
  void set(int32_t row, const T& value) {
    std::memcpy(Dataset_Cell(*this, row), &value, sizeof value);
    indicators[row] = 0;
  }
  // Copies the value out instead of casting the cell pointer, so nothing depends on the cell's
  // alignment. The indicator is not looked at.
  template <class T>
  T get(int32_t row) const {
    T value;
    std::memcpy(&value, Dataset_Cell(*this, row), sizeof value);
    return value;
  }
  // Reads up to the first zero unit, so the cell must hold terminated text.
  std::u16string wide(int32_t row) const { return reinterpret_cast<const char16_t*>(Dataset_Cell(*this, row)); }
  std::string text(int32_t row) const { return reinterpret_cast<const char*>(Dataset_Cell(*this, row)); }
};

// ---- Type maps -------------------------------------------------------------------

TEST(DescTypeMap, NarrowAndWideRows) {
  // The narrow and wide columns give the internal type expected without and with wide character
  // support. CHAR, VARCHAR and NUMERIC move from 17 to 25 and the others stay as they are. For
  // CHAR and VARCHAR the need for an intermediate buffer changes as well: narrow text can be
  // fetched in place, wide text cannot. NUMERIC needs the buffer in both modes.
  struct Case {
    int32_t esql, narrow, wide;
    bool narrowInterm, wideInterm;
  } cases[] = {
      {ESQL92_CHAR, 17, 25, false, true},     {ESQL92_NUMERIC, 17, 25, true, true},
      {ESQL92_SMALLINT, 4, 4, false, false},  {ESQL92_INTEGER, 5, 5, false, false},
      {ESQL92_REAL, 9, 9, false, false},      {ESQL92_DOUBLE, 10, 10, false, false},
      {ESQL92_DATE, 11, 11, true, true},      {ESQL92_TIME, 12, 12, true, true},
      {ESQL92_TIMESTAMP, 13, 13, true, true}, {ESQL92_TINYINT, 3, 3, false, false},
      {ESQL92_BINARY, 16, 16, true, true},    {ESQL92_BIT, 6, 6, false, false},
      {ESQL92_VARCHAR, 17, 25, false, true},  {ESQL92_VARBINARY, 16, 16, true, true},
      {ESQL92_BIGINT, DB_NO_TYPE, DB_NO_TYPE, false, false},
      {99, DB_NO_TYPE, DB_NO_TYPE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esql);
    // Starts true so that the first row, which expects false, fails if the call leaves the flag
    // unwritten.
    bool interm = true;
    EXPECT_EQ(DB_DescTypeMap(c.esql, false, &interm), c.narrow);
    EXPECT_EQ(interm, c.narrowInterm);
    EXPECT_EQ(DB_DescTypeMap(c.esql, true, &interm), c.wide);
    EXPECT_EQ(interm, c.wideInterm);
  }
}

// Maps the internal type of a parameter value to the SQL type it is sent as, and tells whether the
// value must be rewritten first. Types that go unconverted can be bound straight from the dataset.
// The last two rows, 0 and 28, lie just outside the supported range of 1 to 27 and give
// DB_NO_TYPE.
TEST(IntermType, ParameterValueTypesAndTheirConversion) {
  struct Case {
    int32_t internal, esql;
    bool convert;
  } cases[] = {
      {1, 1, false},   {2, -7, false},  {3, -6, false},  {4, 5, false},   {5, 4, false},
      {6, 5, true},    // unsigned 8-bit widened: a signed TINYINT would wrap
      {7, 4, true},    // unsigned 16-bit as INTEGER
      {8, 12, true},   // unsigned 32-bit as decimal text
      {9, 7, false},   {10, 8, false},  {11, 91, true},  {12, 92, true},  {13, 93, true},
      {14, -2, true},  {15, 12, true},  {16, -3, true},  {17, 12, false}, {18, 12, true},
      {19, 12, true},  {20, 12, true},  {21, -3, true},  {22, -3, true},  {23, -3, true},
      {24, 1, true},   {25, 12, true},  {26, 12, true},  {27, 12, true},  {0, DB_NO_TYPE, false},
      {28, DB_NO_TYPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.internal);
    // Set to the opposite of the expected answer, so a call that does not write the flag fails in
    // each row, including the unsupported ones.
    bool convert = !c.convert;
    EXPECT_EQ(DB_IntermType(c.internal, &convert), c.esql);
    EXPECT_EQ(convert, c.convert);
  }
}

// ---- Descriptors -----------------------------------------------------------------

struct Entry {
  // The SQLDA fields a case fills in. Length is the size of one element in bytes, while precision
  // counts characters or digits, so the two differ for UTF-8 text.
  int32_t type, length, precision;
  int16_t scale;
};

// One SQLDA entry with the style it is described in and the results expected. The fields size,
// digits, display and declared are compared with precision, scale, displaySize and declaredSize of
// the descriptor, and octets with octetLength of the column info.
struct DescCase {
  const char* what;
  Entry entry;
  bool wide;
  // The rows pass 2 or 3 except for one time row, which passes 380 and still expects 92 and not
  // the 10 of version 2. The newer date and time codes therefore cannot hang on the value being
  // exactly 3.
  int odbc;
  int32_t sqlType, size, digits, display, internal, declared, octets;
};

class FillColDesc : public LogCapture {};

// The expected numbers follow from the entry. Text declares one byte less than its element, 81
// giving 80, while size stays at the 20 characters of the precision and display adds one. NUMERIC
// displays precision plus 3, so 10 gives 13 and 19 gives 22. Binary data counts two characters per
// byte, so 8 bytes have size 16. Dates, times and timestamps report 16 octets whatever the element
// length is.
TEST_F(FillColDesc, ReportsTypesSizesAndInternalTypes) {
  const DescCase cases[] = {
      {"varchar wide", {ESQL92_VARCHAR, 21, 20, 0}, true, 3, -9, 20, 0, 21, 25, 20, 21},
      {"varchar narrow", {ESQL92_VARCHAR, 21, 20, 0}, false, 3, 12, 20, 0, 21, 17, 20, 21},
      // Elements of UTF-8 bytes, sizes in characters.
      {"varchar(20) in utf-8", {ESQL92_VARCHAR, 81, 20, 0}, true, 3, -9, 20, 0, 21, 25, 80, 81},
      {"char narrow", {ESQL92_CHAR, 11, 10, 0}, false, 3, 1, 10, 0, 11, 17, 10, 11},
      {"char wide", {ESQL92_CHAR, 11, 10, 0}, true, 3, -8, 10, 0, 11, 25, 10, 11},
      {"numeric(10,2)", {ESQL92_NUMERIC, 30, 10, 2}, false, 3, 3, 10, 2, 13, 17, 13, 30},
      {"bigint as numeric(19,0)", {ESQL92_NUMERIC, 30, 19, 0}, true, 3, 3, 19, 0, 22, 25, 22, 30},
      {"integer", {ESQL92_INTEGER, 4, 10, 0}, false, 3, 4, 10, 0, 11, 5, 10, 4},
      {"smallint", {ESQL92_SMALLINT, 2, 5, 0}, false, 3, 5, 5, 0, 6, 4, 5, 2},
      {"real", {ESQL92_REAL, 4, 7, 0}, false, 3, 7, 7, 0, 13, 9, 7, 4},
      {"double", {ESQL92_DOUBLE, 8, 15, 0}, false, 3, 8, 15, 0, 22, 10, 15, 8},
      {"date odbc 3", {ESQL92_DATE, 4, 10, 0}, false, 3, 91, 10, 0, 10, 11, 10, 16},
      {"date odbc 2", {ESQL92_DATE, 4, 10, 0}, false, 2, 9, 10, 0, 10, 11, 10, 16},
      {"time odbc 3", {ESQL92_TIME, 6, 8, 0}, false, 380, 92, 8, 0, 8, 12, 8, 16},
      {"time odbc 2", {ESQL92_TIME, 6, 8, 0}, false, 2, 10, 8, 0, 8, 12, 8, 16},
      {"timestamp odbc 3", {ESQL92_TIMESTAMP, 12, 26, 6}, false, 3, 93, 26, 6, 26, 13, 26, 16},
      {"timestamp odbc 2", {ESQL92_TIMESTAMP, 12, 26, 6}, false, 2, 11, 26, 6, 26, 13, 26, 16},
      {"timestamp(0)", {ESQL92_TIMESTAMP, 12, 19, 0}, false, 3, 93, 19, 0, 19, 13, 19, 16},
      {"bit", {ESQL92_BIT, 1, 1, 0}, false, 3, -7, 1, 0, 1, 6, 1, 1},
      {"tinyint", {ESQL92_TINYINT, 1, 3, 0}, false, 3, -6, 3, 0, 4, 3, 3, 1},
      {"binary", {ESQL92_BINARY, 8, 8, 0}, false, 3, -2, 16, 0, 16, 16, 8, 8},
      {"varbinary", {ESQL92_VARBINARY, 31996, 31996, 0}, false, 3, -3, 63992, 0, 63992, 16, 31996, 31996},
  };
  for (const DescCase& c : cases) {
    SCOPED_TRACE(c.what);
    esql92::SqldaPtr area(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_RESULT));
    area->types[0] = c.entry.type;
    area->lengths[0] = c.entry.length;
    area->precisions[0] = c.entry.precision;
    area->scales[0] = c.entry.scale;
    area->nullable[0] = 1;
    area->updatable[0] = 1;
    ColumnDesc desc{};
    DbColumnInfo info;
    ASSERT_EQ(DB_FillColDesc(area.get(), 0, DbDescStyle{c.wide, c.odbc}, &desc, &info), 0);
    EXPECT_EQ(desc.sqlType, c.sqlType);
    EXPECT_EQ(desc.precision, c.size);
    EXPECT_EQ(desc.scale, c.digits);
    EXPECT_EQ(desc.displaySize, c.display);
    EXPECT_EQ(desc.internalType, c.internal);
    EXPECT_EQ(desc.declaredSize, c.declared);
    EXPECT_EQ(info.octetLength, c.octets);
    EXPECT_EQ(info.nativeType, c.entry.type);
    EXPECT_EQ(info.element, c.entry.length);
    // Compared with DB_DescTypeMap rather than with a column of the table, so the descriptor and
    // the type map are held to the same answer.
    bool interm = false;
    DB_DescTypeMap(c.entry.type, c.wide, &interm);
    EXPECT_EQ(info.intermediate != 0, interm);
    // The test sets no column name, so the name is made up from the zero-based column index.
    EXPECT_STREQ(desc.name, "EXPR_0");
  }
}

TEST_F(FillColDesc, NamesNullabilityAndUpdatability) {
  esql92::SqldaPtr area(DVZ_SQLDA_Allocate(4, DVZ_SQLDA_RESULT));
  // Probes the limit of the fixed name field: name keeps at most its own size less one for the
  // terminator, while label keeps all 60 characters.
  const std::string long_name(60, 'n');
  const char* names[] = {"id", nullptr, "", long_name.c_str()};
  // Only a nullable value of 1 adds 0x01; 0 and 2 do not. An updatable value of 1 adds 0x20, 0
  // adds 0x10, and anything else adds 0x30. The last row is thus 0x01 plus 0x30, or 0x31.
  struct Flags {
    int32_t nullable;
    int16_t updatable;
    int32_t flags;
  } flags[] = {{1, 1, 0x21}, {0, 0, 0x10}, {2, 7, 0x30}, {1, 2, 0x31}};
  for (uint32_t i = 0; i < 4; ++i) {
    area->types[i] = ESQL92_INTEGER;
    area->lengths[i] = 4;
    area->nullable[i] = flags[i].nullable;
    area->updatable[i] = flags[i].updatable;
    area->names[i] = const_cast<char*>(names[i]);
  }
  ColumnDesc* descs = ColDescArrayAlloc(4);
  std::vector<DbColumnInfo> infos(4);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(DB_FillColDesc(area.get(), i, {}, &descs[i], &infos[i]), 0);
  for (uint32_t i = 0; i < 4; ++i) area->names[i] = nullptr;  // not the area's to free
  EXPECT_STREQ(descs[0].name, "id");
  EXPECT_STREQ(descs[1].name, "EXPR_1");
  EXPECT_STREQ(descs[2].name, "EXPR_2");
  EXPECT_EQ(std::string(descs[3].name), long_name.substr(0, sizeof descs[3].name - 1));
  EXPECT_EQ(std::string(descs[3].label), long_name);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(descs[i].flags, flags[i].flags) << i;
  // The entry held 7, which is neither 0 nor 1, and is stored as 2.
  EXPECT_EQ(infos[2].updatable, 2);

  // A parameter descriptor keeps its name.
  ColumnDesc param{};
  // Gives the descriptor its defaults and the name "*I" before it is filled. The fill must then
  // leave the name alone, even though an unnamed result column would be called EXPR_0. The null
  // last argument shows that the column info is optional.
  DB_InitParamDesc(&param);
  EXPECT_EQ(param.sqlType, 12);
  EXPECT_EQ(param.internalType, DST_CSTRING);
  ASSERT_EQ(DB_FillColDesc(area.get(), 0, {}, &param, nullptr), 0);
  EXPECT_STREQ(param.name, "*I");

  ColumnDesc* copy = DB_CopyColDescs(descs, 4);
  ASSERT_NE(copy, nullptr);
  // Different pointers with equal text mean that the copy owns its label, so both arrays can be
  // freed independently below.
  EXPECT_NE(copy[3].label, descs[3].label);
  EXPECT_STREQ(copy[3].label, descs[3].label);
  ColDescArrayFree(copy, 4);
  ColDescArrayFree(descs, 4);
}

// BIGINT has no entry in the type map, so the fill fails with 15 and logs the raw type code.
TEST_F(FillColDesc, UnsupportedTypeIsLoggedAndRefused) {
  esql92::SqldaPtr area(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_RESULT));
  area->types[0] = ESQL92_BIGINT;
  ColumnDesc desc{};
  EXPECT_EQ(DB_FillColDesc(area.get(), 0, {}, &desc, nullptr), 15);
  EXPECT_TRUE(logged("Unsupported database type -5"));
}

TEST(DescribeCopies, AStatementHandsOutCopiesOfItsDescriptors) {
  BackendStatement statement;
  statement.columnCount = 2;
  statement.columns = ColDescArrayAlloc(2);
  std::snprintf(statement.columns[1].name, sizeof statement.columns[1].name, "b");
  statement.columns[1].tableName = strdup("t");
  statement.paramCount = 1;
  statement.paramDescs = ColDescArrayAlloc(1);
  DB_InitParamDesc(&statement.paramDescs[0]);
  BackendHandle handle = 0;
  // The describe calls know the statement only by this handle, so it has to be registered first.
  // The statement itself stays on the test's stack.
  ASSERT_EQ(Backend_AddStatement(&statement, &handle), 0);

  int32_t count = -1;
  ColumnDesc* copy = nullptr;
  ASSERT_EQ(QV_DescribeCols(handle, &count, &copy), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(copy[1].name, "b");
  EXPECT_STREQ(copy[1].tableName, "t");
  // The strings are duplicated along with the array. The caller can therefore free its copy while
  // the statement goes on using its own descriptors.
  EXPECT_NE(copy[1].tableName, statement.columns[1].tableName);
  ColDescArrayFree(copy, count);
  ASSERT_EQ(QV_DescribeParams(handle, &count, &copy), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(copy[0].name, "*I");
  ColDescArrayFree(copy, count);

  // The handle is removed before the statement's data is freed, so that it cannot lead to freed
  // descriptors. After that the old handle gives 21, as does a number that was not handed out
  // here.
  Backend_Remove(handle);
  EXPECT_EQ(QV_DescribeCols(handle, &count, &copy), 21);
  EXPECT_EQ(QV_DescribeParams(0x12345, &count, &copy), 21);
  BackendStatement_FreeShared(&statement);
}

// ---- Intermediate buffers and fetched values ---------------------------------

class Conversions : public LogCapture {};

// For text, numbers, dates and times the element is as long as the described length, so three rows
// of CHAR with length 21 take 63 bytes. Both binary types get 32000 bytes whatever their length,
// which for 31996 leaves exactly the four bytes of the count in front of the data.
TEST_F(Conversions, IntermediateElementsPerType) {
  struct Case {
    int32_t type, length, element;
  } cases[] = {
      {ESQL92_CHAR, 21, 21},      {ESQL92_VARCHAR, 81, 81},  {ESQL92_NUMERIC, 30, 30},
      {ESQL92_DATE, 4, 4},        {ESQL92_TIME, 6, 6},       {ESQL92_TIMESTAMP, 12, 12},
      {ESQL92_BINARY, 8, 32000},  {ESQL92_VARBINARY, 31996, 32000},
  };
  for (const Case& c : cases) {
    DbBuffer buffer;
    int32_t element = 0;
    ASSERT_EQ(db_IntermBuffAlloc(&buffer, c.type, c.length, 3, &element), 0) << c.type;
    EXPECT_EQ(element, c.element);
    EXPECT_EQ(buffer.bytes.size(), 3u * c.element);
  }
  DbBuffer buffer;
  int32_t element = 0;
  // INTEGER is fetched straight into the dataset, so asking for an intermediate buffer for it is
  // an error and not an empty allocation.
  EXPECT_EQ(db_IntermBuffAlloc(&buffer, ESQL92_INTEGER, 4, 3, &element), 15);
  EXPECT_TRUE(logged("db_IntermBuffAlloc: No support for type: 4"));
}

// Builds the bytes a fetched NUMERIC would have in its buffer. numeric_from_text converts to false
// on success.
std::vector<uint8_t> numeric_element(const char* text) {
  esql92_numeric value;
  EXPECT_FALSE(esql92::numeric_from_text(text, &value));
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// A value longer than the declared width loses its tail and sets the cut flag, yet the conversion
// still returns 0. "123456.78" in a column of 5 arrives as "12345". The wide expectation can be
// widened character by character because the digits, sign and point are ASCII.
TEST_F(Conversions, NumericArrivesAsNarrowOrWideText) {
  struct Case {
    const char* value;
    int32_t declared;
    bool cut;
  } cases[] = {{"-12.50", 13, false}, {"9223372036854775807", 22, false}, {"0.001", 13, false},
               {"123456.78", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto source = numeric_element(c.value);
    Column narrow(DST_CSTRING, c.declared, 1), wide(DST_WSTRING, c.declared, 1);
    bool cut = false;
    ASSERT_EQ(db_ConvDBMSToKVA(&narrow, source.data(), 0, 30, ESQL92_NUMERIC, &cut), 0);
    EXPECT_EQ(cut, c.cut);
    ASSERT_EQ(db_ConvDBMSToKVA(&wide, source.data(), 0, 30, ESQL92_NUMERIC, &cut), 0);
    EXPECT_EQ(cut, c.cut);
    std::string expected = std::string(c.value).substr(0, static_cast<size_t>(c.declared));
    EXPECT_EQ(narrow.text(0), expected);
    EXPECT_EQ(wide.wide(0), std::u16string(expected.begin(), expected.end()));
  }
}

TEST_F(Conversions, TextDecodesFromUtf8AndCutsAtTheColumnWidth) {
  // The text takes 15 bytes in UTF-8 but 10 units in UTF-16, since the last character needs a
  // surrogate pair. A limit of 9 units leaves room for half of the pair, so the result stops at 8.
  const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // héllo € 😀
  std::vector<uint8_t> element(21, 0);
  std::memcpy(element.data(), text.data(), text.size());
  // The narrow case leaves expected empty because it is compared with the source text instead:
  // UTF-8 bytes go into a narrow column undecoded.
  struct Case {
    int32_t type, declared;
    std::u16string expected;
    bool cut;
  } cases[] = {
      {DST_WSTRING, 20, u"h\u00e9llo \u20ac \U0001F600", false},
      {DST_WSTRING, 9, u"h\u00e9llo \u20ac ", true},  // the pair would not fit whole
      {DST_WSTRING, 1, u"h", true},                     // cut inside the leading ASCII
      {DST_WSTRING, 6, u"h\u00e9llo ", true},
      {DST_CSTRING, 20, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    Column column(c.type, c.declared, 2);
    bool cut = false;
    // Row 1 of a two-element source.
    std::vector<uint8_t> source(42, 0);
    // Element 1 starts at 1 * 21. Element 0 stays zero, so a conversion that ignored the row
    // number would deliver an empty string.
    std::memcpy(source.data() + 21, element.data(), 21);
    ASSERT_EQ(db_ConvDBMSToKVA(&column, source.data(), 1, 21, ESQL92_VARCHAR, &cut), 0);
    EXPECT_EQ(cut, c.cut);
    if (c.type == DST_WSTRING) {
      EXPECT_EQ(column.wide(1), c.expected);
    }
    else EXPECT_EQ(column.text(1), text);
  }
}

TEST_F(Conversions, DatesTimesTimestampsAndBinaries) {
  esql92_date d{2001, 2, 3};
  esql92_time t{4, 5, 6, {}};
  esql92_timestamp ts{2001, 2, 3, 4, 5, 6, 0, 123456};
  Column date(DST_DATE, 10, 1), time(DST_TIME, 8, 1), stamp(DST_TIMESTAMP, 26, 1);
  ASSERT_EQ(db_ConvDBMSToKVA(&date, reinterpret_cast<uint8_t*>(&d), 0, 4, ESQL92_DATE, nullptr), 0);
  ASSERT_EQ(db_ConvDBMSToKVA(&time, reinterpret_cast<uint8_t*>(&t), 0, 6, ESQL92_TIME, nullptr), 0);
  ASSERT_EQ(db_ConvDBMSToKVA(&stamp, reinterpret_cast<uint8_t*>(&ts), 0, 12, ESQL92_TIMESTAMP, nullptr), 0);
  auto dv = date.get<DATE_STRUCT>(0);
  EXPECT_EQ((std::vector<int>{dv.year, dv.month, dv.day}), (std::vector<int>{2001, 2, 3}));
  auto tv = time.get<TIME_STRUCT>(0);
  EXPECT_EQ((std::vector<int>{tv.hour, tv.minute, tv.second}), (std::vector<int>{4, 5, 6}));
  auto sv = stamp.get<TIMESTAMP_STRUCT>(0);
  EXPECT_EQ((std::vector<int>{sv.year, sv.month, sv.day, sv.hour, sv.minute, sv.second}),
            (std::vector<int>{2001, 2, 3, 4, 5, 6}));
  // The element holds microseconds and the ODBC fraction counts nanoseconds, so 123456 becomes
  // 123456000.
  EXPECT_EQ(sv.fraction, 123456000u);

  // A binary element starts with a four-byte length, and the data follows from offset 4. The first
  // data byte is zero on purpose: the length alone decides where the value ends.
  std::vector<uint8_t> binary(32000, 0);
  int32_t n = 3;
  std::memcpy(binary.data(), &n, 4);
  binary[4] = 0x00, binary[5] = 0x01, binary[6] = 0xFF;
  // The same element goes into a long column, which receives a length and a pointer, and into a
  // fixed column of two bytes, which keeps the first two of the three bytes and reports the cut.
  Column counted(DST_LONG_BINARY, 0, 1), fixed(DST_BINARY, 2, 1);
  ASSERT_EQ(db_ConvDBMSToKVA(&counted, binary.data(), 0, 32000, ESQL92_VARBINARY, nullptr), 0);
  auto value = counted.get<DatasetLongValue>(0);
  ASSERT_EQ(value.length, 3);
  EXPECT_EQ(std::memcmp(value.data, binary.data() + 4, 3), 0);
  bool cut = false;
  ASSERT_EQ(db_ConvDBMSToKVA(&fixed, binary.data(), 0, 32000, ESQL92_BINARY, &cut), 0);
  EXPECT_TRUE(cut);
  // Bytes 00 01 read as a 16-bit number on a little-endian machine.
  EXPECT_EQ(fixed.get<uint16_t>(0), 0x0100);

  // INTEGER needs no intermediate buffer, so this conversion has no case for it and refuses with
  // 15.
  Column integer(DST_INT32, 0, 1);
  EXPECT_EQ(db_ConvDBMSToKVA(&integer, binary.data(), 0, 4, ESQL92_INTEGER, nullptr), 15);
  EXPECT_TRUE(logged("db_ConvDBMSToKVA: Unhandled conversion"));
}

// ---- Fetch through the stand-in --------------------------------------------------

class FetchAndBind : public LogCapture {
 protected:
  // The base SetUp comes first so that connecting is logged as well. The statement gets its
  // connection and cursor name before DB_CursorNew receives it, and the session must be connected
  // by then.
  void SetUp() override {
    LogCapture::SetUp();
    fake::reset();
    statement_.connection = &conn_;
    statement_.cursorName = name_;
    statement_.sqlText = "SELECT ...";
    ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "p", "db", ""), 0);
    ASSERT_EQ(DB_Connect(session_), 0);
    ASSERT_EQ(DB_CursorNew(session_, &statement_, &cursor_), 0);
  }
  // Releases in the reverse order of SetUp, the cursor before its session. The diagnostics are
  // cleared because a failed call leaves its records on the statement.
  void TearDown() override {
    DB_CursorFree(cursor_);
    DB_Free(session_);
    DatasetFree(&rows_);
    DVZ_ClearErrors(&statement_.diag);
    ColDescArrayFree(statement_.columns, statement_.columnCount);
    ColDescArrayFree(statement_.paramDescs, statement_.paramCount);
    // Points at the fixture's own name_ array, so the statement must not keep it.
    statement_.cursorName = nullptr;
    fake::reset();
    LogCapture::TearDown();
  }

  BackendServer server_;
  DbEnv env_{&server_};
  DbConnection conn_;
  DbStatement statement_;
  char name_[4] = "CN";
  DbSession* session_ = nullptr;
  DbCursor* cursor_ = nullptr;
  Dataset rows_{};
};

TEST_F(FetchAndBind, FetchedRowsLandInTheDatasetDirectlyOrThroughIntermediates) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    conn_.wide = wide;
    // The second pass reuses rows_, so the dataset of the first pass is released before it is set
    // up again.
    DatasetFree(&rows_);
    // Between them the columns take both routes. The integer is fetched directly, the number and
    // the timestamp go through intermediates, and the varchar goes directly when narrow and
    // through an intermediate when wide.
    fake::set_columns({{"i", ESQL92_INTEGER, 4, 10}, {"v", ESQL92_VARCHAR, 21, 20},
                       {"n", ESQL92_NUMERIC, 30, 10, 2}, {"ts", ESQL92_TIMESTAMP, 12, 26, 6}});
    // Plays the server: it writes into the buffers DB_Fetch has bound, two rows being the capacity
    // the dataset is given below. Row 1 is NULL in each column, so its values do not matter.
    fake::on_fetch([](DVZ_SQLDA* out, tpe_sqlca* sqlca) {
      ASSERT_EQ(out->rows, 2u);
      int32_t ints[] = {7, 0};
      std::memcpy(out->data[0], ints, sizeof ints);
      // The literal is split because a hex escape takes in as many hex digits as follow, and the
      // "1" would become part of it.
      std::strcpy(static_cast<char*>(out->data[1]), "\xE2\x82\xAC" "1");
      auto n = numeric_element("-12.50");
      std::memcpy(out->data[2], n.data(), n.size());
      esql92_timestamp ts{2001, 2, 3, 4, 5, 6, 0, 123};
      std::memcpy(out->data[3], &ts, sizeof ts);
      for (int c = 0; c < 4; ++c) {
        out->indicators[c][0] = 0;
        out->indicators[c][1] = -1;
      }
      // A positive indicator marks a value that was cut. The checks below expect it as 1 in the
      // dataset, not as the 30 given here, while 0 and -1 come through unchanged.
      out->indicators[1][0] = 30;  // cut short by the server side
      sqlca->rows_fetched = 2;
      // The end of the data arrives together with the last rows. DB_Fetch must still succeed and
      // keep both rows, report the end through atEnd and reset sqlcode to 0.
      sqlca->sqlcode = TPE_NO_MORE_ROWS;
    });
    ASSERT_EQ(DB_DescribeOutput(cursor_), 0);
    ASSERT_EQ(DatasetInitFromColDescs(statement_.columns, statement_.columnCount, 2, &rows_), 0);
    int atEnd = 0;
    ASSERT_EQ(DB_Fetch(cursor_, &rows_, &atEnd), 0);
    EXPECT_EQ(atEnd, 1);
    EXPECT_EQ(rows_.rowCount, 2);
    EXPECT_EQ(session_->sqlca.sqlcode, 0);
    // Moves the values held in intermediates into the dataset, so it has to follow the fetch and
    // come before any cell is read.
    ASSERT_EQ(DB_CopyRows(cursor_, &rows_), 0);
    const DatasetColumn* c = rows_.columns;
    int32_t i;
    std::memcpy(&i, Dataset_Cell(c[0], 0), 4);
    EXPECT_EQ(i, 7);
    if (wide) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Dataset_Cell(c[1], 0))), u"\u20ac1");
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Dataset_Cell(c[2], 0))), u"-12.50");
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(Dataset_Cell(c[1], 0)), "\xE2\x82\xAC" "1");
      EXPECT_STREQ(reinterpret_cast<const char*>(Dataset_Cell(c[2], 0)), "-12.50");
    }
    TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, Dataset_Cell(c[3], 0), sizeof ts);
    EXPECT_EQ(ts.fraction, 123000u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(c[k].indicators[0], k == 1 ? 1 : 0) << k;
      EXPECT_EQ(c[k].indicators[1], -1) << k;
    }
  }
}

TEST_F(FetchAndBind, AFailedFetchQueuesOnTheStatement) {
  fake::set_columns({{"i", ESQL92_INTEGER, 4, 10}});
  ASSERT_EQ(DB_DescribeOutput(cursor_), 0);
  ASSERT_EQ(DatasetInitFromColDescs(statement_.columns, 1, 5, &rows_), 0);
  // Scripts a failure for tpe_sqlfetch. DB_Fetch turns it into 15 and queues a record with the
  // SQLSTATE on the statement that owns the cursor.
  fake::script("tpe_sqlfetch", fake::failure(-22012, "22012", "division by zero"));
  int atEnd = 0;
  EXPECT_EQ(DB_Fetch(cursor_, &rows_, &atEnd), 15);
  ASSERT_NE(statement_.diag.head, nullptr);
  EXPECT_STREQ(statement_.diag.head->sqlstate, "22012");
}

// Binds one column as parameter 1 of a one-parameter statement.
void* bind_one(DbCursor* cursor, const DatasetColumn* column, int32_t first, int32_t rows) {
  // Sets up by hand the input area and parameter list that describing the statement would
  // otherwise provide. Each call replaces the previous area, so pointers returned by earlier calls
  // must not be used again.
  cursor->input.reset(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_PARAMS));
  cursor->paramCount = 1;
  cursor->params.assign(1, DbParamInfo{});
  EXPECT_EQ(DB_PutInputValue(cursor, 0, column, first, rows, 3), 0);
  EXPECT_EQ(cursor->input->directions[0], DB_PARAM_INPUT);
  // The last argument of DB_PutInputValue ends up as the scale of the entry.
  EXPECT_EQ(cursor->input->scales[0], 3);
  return cursor->input->data[0];
}

// Reads one sent value, stepping by the entry's length, so it also checks that converted rows lie
// one element apart.
template <class T>
T element(const DbCursor* cursor, int32_t row) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(cursor->input->data[0]) + row * cursor->input->lengths[0],
              sizeof value);
  return value;
}

TEST_F(FetchAndBind, ParameterValuesAreConvertedIntoTheirSentForms) {
  Column dates(DST_DATE, 0, 2);
  dates.set(0, DATE_STRUCT{2001, 2, 3});
  dates.set(1, DATE_STRUCT{0, 0, 0});
  bind_one(cursor_, &dates, 0, 2);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_DATE);
  EXPECT_EQ(element<esql92_date>(cursor_, 0).year, 2001);
  EXPECT_EQ(cursor_->input->indicators[0][0], 0);
  EXPECT_EQ(cursor_->input->indicators[0][1], -1);  // 0000-00-00 goes as NULL

  Column stamps(DST_TIMESTAMP, 0, 1);
  // The nanoseconds are cut to microseconds, not rounded: 123456789 gives 123456, where rounding
  // would give 123457.
  stamps.set(0, TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 123456789});
  bind_one(cursor_, &stamps, 0, 1);
  EXPECT_EQ(element<esql92_timestamp>(cursor_, 0).microsecond, 123456u);

  Column u16(DST_UINT16, 0, 1);
  // The largest value of the type, which a signed 16-bit column could not hold.
  u16.set(0, uint16_t{65535});
  bind_one(cursor_, &u16, 0, 1);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_INTEGER);
  EXPECT_EQ(element<int32_t>(cursor_, 0), 65535);

  Column u8(DST_UTINYINT, 0, 1);
  u8.set(0, uint8_t{200});
  bind_one(cursor_, &u8, 0, 1);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_SMALLINT);
  EXPECT_EQ(element<int16_t>(cursor_, 0), 200);

  Column u32(DST_UINT32, 0, 1);
  // Above 2147483647, the largest signed INTEGER, so it travels as decimal text.
  u32.set(0, uint32_t{4294967295u});
  bind_one(cursor_, &u32, 0, 1);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_VARCHAR);
  EXPECT_STREQ(static_cast<const char*>(cursor_->input->data[0]), "4294967295");

  Column wide(DST_WSTRING, 10, 1);
  std::u16string text = u"h\u20ac\U0001F600";
  // Copies the terminator too: four units and the zero make 10 bytes. The cell is written without
  // set(), so the indicator has to be cleared by hand.
  std::memcpy(Dataset_Cell(wide, 0), text.c_str(), (text.size() + 1) * 2);
  wide.indicators[0] = 0;
  bind_one(cursor_, &wide, 0, 1);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_VARCHAR);
  // Width counts bytes, so doubling it allows four bytes for each two-byte unit. That covers the
  // three bytes a single unit can need in UTF-8.
  EXPECT_EQ(cursor_->input->lengths[0], 2 * wide.width);
  EXPECT_STREQ(static_cast<const char*>(cursor_->input->data[0]), "h\xE2\x82\xAC\xF0\x9F\x98\x80");

  Column blob(DST_LONG_BINARY, 0, 1);
  void* bytes = std::malloc(40000);
  std::memset(bytes, 0xAB, 40000);
  blob.set(0, DatasetLongValue{40000, bytes});
  bind_one(cursor_, &blob, 0, 1);
  EXPECT_EQ(cursor_->input->types[0], ESQL92_VARBINARY);
  // The element needs the 40000 bytes and the four-byte count in front of them. It grows with the
  // value and is not held to the 32000 bytes used for fetched binaries.
  EXPECT_GE(cursor_->input->lengths[0], 40004);  // a long value is not cut
  EXPECT_EQ(element<int32_t>(cursor_, 0), 40000);

  Column plain(DST_CSTRING, 9, 3);
  std::strcpy(reinterpret_cast<char*>(Dataset_Cell(plain, 1)), "second");
  plain.indicators[1] = 0;
  void* data = bind_one(cursor_, &plain, 1, 1);
  // Binding starts at the requested first row and makes no copy, so the column has to stay
  // allocated until the statement has run.
  EXPECT_EQ(data, Dataset_Cell(plain, 1));  // sent from the dataset as it is
  EXPECT_EQ(cursor_->input->types[0], ESQL92_VARCHAR);
  EXPECT_EQ(cursor_->input->lengths[0], 10);
}

TEST_F(FetchAndBind, AQueryBindsItsCurrentParameterSetAndOtherStatementsAll) {
  fake::set_params({{"", ESQL92_INTEGER, 4, 10}});
  ASSERT_EQ(DB_DescribeInput(cursor_), 0);
  Dataset params{};
  ASSERT_EQ(DatasetInit(&params, 1), 0);
  params.colCount = 1;
  // Type and width are filled in before the rows are allocated, as the cell size depends on them.
  // The rows then hold 10, 20 and 30.
  params.columns[0].type = DST_INT32;
  params.columns[0].width = 4;
  ASSERT_EQ(DatasetRowsAlloc(&params, 3), 0);
  params.rowCount = 3;
  for (int32_t r = 0; r < 3; ++r) {
    int32_t v = 10 * (r + 1);
    std::memcpy(Dataset_Cell(params.columns[0], r), &v, 4);
    params.columns[0].indicators[r] = 0;
  }
  statement_.params = &params;
  statement_.hasMarkers = 1;

  // A query runs for one parameter set at a time, so a single row is bound, starting at the cell
  // of set 1.
  statement_.kind = DB_STMT_SELECT;
  statement_.currentParamSet = 1;
  ASSERT_EQ(DB_BindInputs(cursor_), 0);
  EXPECT_EQ(cursor_->input->rows, 1u);
  EXPECT_EQ(cursor_->input->data[0], Dataset_Cell(params.columns[0], 1));

  // Other statements send the whole array in one go: three rows from row 0, although
  // currentParamSet is still 1.
  statement_.kind = DB_STMT_DML;
  ASSERT_EQ(DB_BindInputs(cursor_), 0);
  EXPECT_EQ(cursor_->input->rows, 3u);
  EXPECT_EQ(cursor_->input->data[0], Dataset_Cell(params.columns[0], 0));

  // The statement still has markers but no values for them, which is refused with 48.
  statement_.params = nullptr;
  EXPECT_EQ(DB_BindInputs(cursor_), 48);
  DatasetFree(&params);
}

}  // namespace
