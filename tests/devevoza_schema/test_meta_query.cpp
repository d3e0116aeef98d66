// Meta-schema query buffers, the data-type name tables and the default
// formats and initial values.
#include <cstring>
#include <string>

#include "devevoza/schema/data_types.h"
#include "devevoza/support/temp_stack.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

// The three lookups cover different names and give 0 for no match. dtCodeOfName also takes
// abbreviations, but only from a certain length: "de" gives 5 and "d" gives 0, "row" gives 13 and
// "ro" gives 0. Some names share a code, such as "widg" and "handle" with 10.
TEST(DataTypes, CodesOfNamesAndAbbreviations) {
  struct Case {
    const char* name;
    int main;       // dtCodeOfName
    int keyword;    // dtCodeFromKeyword
    int code;       // dtCode
  } cases[] = {
      {"character", 1, 0, 0},  {"c", 1, 0, 0},           {"date", 2, 0, 0},
      {"d", 0, 0, 0},          {"de", 5, 0, 0},          {"integer", 4, 0, 0},
      {"widg", 10, 0, 0},      {"handle", 10, 0, 0},     {"hand", 0, 0, 0},
      {"com-handle", 14, 0, 0}, {"component-handle", 14, 0, 0}, {"lvarbinary", 18, 0, 0},
      {"lvarchar", 19, 0, 0},  {"row", 13, 0, 0},        {"ro", 0, 0, 0},
      {"byte", 0, 21, 0},      {"double", 0, 25, 0},     {"long", 0, 23, 0},
      {"unsigned-short", 0, 26, 0}, {"short", 0, 22, 22}, {"float", 0, 24, 24},
      {"currency", 0, 0, 28},  {"error-code", 0, 0, 29}, {"iunknown", 0, 0, 30},
      {"unsigned-byte", 0, 0, 27}, {"nothing", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dtCodeOfName(c.name), c.main);
    EXPECT_EQ(dtCodeFromKeyword(c.name), c.keyword);
    EXPECT_EQ(dtCode(c.name), c.code);
  }
}

TEST(DataTypes, NamesOfCodes) {
  EXPECT_STREQ(dtName(1), "character");
  EXPECT_STREQ(dtName(0x105), "decimal");  // the low byte
  EXPECT_STREQ(dtName(24), "float");       // from the parameter table
  // A code without a name gives an empty string and not null, so the result can be used as text
  // without a check.
  EXPECT_STREQ(dtName(99), "");
}

TEST(DataTypes, CodeOfValueCell) {
  alignas(8) unsigned char bytes[64] = {};
  auto* cell = reinterpret_cast<ValueCell*>(bytes);
  // The capacity is what remains of the 64 bytes after the cell header. It has to be set before
  // dtNameToValue writes the name into the cell.
  cell->capacity = sizeof bytes - sizeof(ValueCell);
  dtNameToValue(cell, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cell->value), cell->length), "logical");
  EXPECT_EQ(dtCodeOfValue(cell), 3);
  // The text "logical" is still in the cell, but the unknown flag takes precedence and gives -2.
  cell->flags = kCellUnknown;
  EXPECT_EQ(dtCodeOfValue(cell), -2);
  // The number 4 is not taken as a type code, although it is the code of integer. A cell that
  // holds no text gives -1.
  cellSetScalar(cell, kTypeInteger, 4);
  EXPECT_EQ(dtCodeOfValue(cell), -1);
}

// An empty initial value and none at all are different results: type 1 starts as an empty text,
// while type 2 has no initial value and gives null. A code outside the table, such as 40, falls
// back to the format "x(8)".
TEST(DataTypes, DefaultFormatsAndInitialValues) {
  struct Case {
    int type;
    const char* format;
    const char* initial;  // null: none
  } cases[] = {
      {1, "x(8)", ""},          {2, "99/99/99", nullptr},     {3, "yes/no", "no"},
      {4, "->,>>>,>>9", "0"},   {5, "->>,>>9.99", "0"},       {6, "x(8)", nullptr},
      {7, ">>>>>>9", nullptr},  {8, "x(8)", ""},              {9, "x(8)", nullptr},
      {10, "->>>>>>>>>9", nullptr}, {11, "->>>>>>>>>9", nullptr}, {12, "x(8)", nullptr},
      {13, "x(8)", nullptr},    {14, "->>>>>>>>>9", nullptr}, {40, "x(8)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(fmDefaultFormat(c.type), c.format);
    if (c.initial) {
      EXPECT_STREQ(fmDefaultInitial(c.type), c.initial);
    }
    else EXPECT_EQ(fmDefaultInitial(c.type), nullptr);
  }
}

using MetaQueryTest = SchemaFixture;

TEST_F(MetaQueryTest, ReadersAndWritersByPosition) {
  // Position 9 is left unknown on purpose: the readers below each turn that into their own result,
  // which is 0, null or an empty string.
  int64_t recid = standin::add(kDb, kMetaFile, {{2, T("order")}, {4, I(5)}, {9, U()}, {16, R(77)}, {27, L(true)}});
  MetaQuery* query = bufOpenRecidBuffer(kMetaFile, kDb);
  ASSERT_EQ(scdbk(query, recid, 0), 0);
  EXPECT_STREQ(bufGetStringField(query, 2), "order");
  EXPECT_EQ(bufGetIntField(query, 4), 5);
  EXPECT_EQ(bufGetRecidField(query, 16), 77);
  EXPECT_EQ(bufGetRecidField(query, 9), 0) << "the unknown value reads 0";
  EXPECT_EQ(bufGetStringField(query, 9), nullptr);
  EXPECT_STREQ(bufGetTextOrEmpty(query, 9), "");
  EXPECT_TRUE(bufGetLogicalField(query, 27));
  bufSetIntField(query, 4, 6);
  bufSetTextField(query, 2, "orders");
  // Writing to a position that held the unknown value makes it known, so the later read gives 1234
  // and not 0.
  bufSetRecidField(query, 9, 1234);
  bufSetLogicalField(query, 27, false);
  EXPECT_EQ(bufGetIntField(query, 4), 6);
  EXPECT_STREQ(bufGetStringField(query, 2), "orders");
  EXPECT_EQ(bufGetRecidField2(query, 9), 1234);
  EXPECT_FALSE(bufGetLogicalField(query, 27));
  // A record id that does not exist gives status 1. It is an ordinary result and adds no message,
  // as the last line of the test confirms.
  EXPECT_EQ(scdbk(query, 999999, 0), 1);
  bufRelease(query);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(MetaQueryTest, AFailedReadGivesMessage13AndZero) {
  MetaQuery* query = bufOpenRecidBuffer(kMetaFile, kDb);  // holds no record
  EXPECT_EQ(bufGetIntField(query, 4), 0);
  bufSetIntField(query, 4, 1);
  bufRelease(query);
  // The read and the write fail with different numbers: 13 comes from the reader, 21 from the
  // writer.
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{13, 21}));
}

TEST_F(MetaQueryTest, AFieldQueryForATableWithoutFieldsEndsWithoutFailing) {
  AddedTable empty = addTable({"empty", 1});
  int64_t key = empty.recordId;
  MetaQuery* query = bufOpenQuery(kMetaField, kIxFieldByTable, kDb, &key);
  int status = bufNextRecord(query);
  // The end of the records is a status of its own, neither 0 for a record found nor kStatusFailed,
  // so a loop that stops on any status but 0 can still tell the two endings apart.
  EXPECT_NE(status, 0);
  EXPECT_NE(status, kStatusFailed);
  bufCloseQuery(query);
}

TEST_F(MetaQueryTest, CreateQueryFindsOneRecordOrReportsAmbiguity) {
  AddedTable customer = addTable({"customer", 1, {{"name", 1}, {"cust-num", 4}}});
  addTable({"orders", 2, {{"name", 1}}});
  MetaQuery* query = nullptr;
  // This index takes two key parts, the table's record id and then the field name, so "name" in
  // another table cannot get in the way. The test releases the query after every outcome,
  // including no match and failure.
  EXPECT_EQ(bufCreateQuery(&query, kMetaField, kIxFieldByTableName, &customer.recordId, "cust-num", kDb, 0, 0), 0);
  EXPECT_EQ(bfRecordId(query->buffer), customer.fields["cust-num"]);
  bufRelease(query);
  // Both tables have a field "name", so the name alone matches two records and gives 2. A name
  // that matches nothing gives 1.
  EXPECT_EQ(bufCreateQuery(&query, kMetaField, kIxFieldByName, "name", nullptr, kDb, 0, 0), 2);
  bufRelease(query);
  EXPECT_EQ(bufCreateQuery(&query, kMetaField, kIxFieldByName, "nothing", nullptr, kDb, 0, 0), 1);
  bufRelease(query);
  // The same lookup that gave 2 above must now report the failure, and not pass it off as no
  // match.
  standin::failAfter(0);
  EXPECT_EQ(bufCreateQuery(&query, kMetaField, kIxFieldByName, "name", nullptr, kDb, 0, 0), kStatusFailed);
  bufRelease(query);
}

TEST_F(MetaQueryTest, RangeQueryTakesItsValueFromACell) {
  AddedTable customer = addTable({"customer", 1, {{"name", 1}, {"num", 4}}});
  alignas(8) unsigned char bytes[64] = {};
  auto* cell = reinterpret_cast<ValueCell*>(bytes);
  cell->capacity = sizeof bytes - sizeof(ValueCell);
  {
    std::string name = "num";  // the query keeps its own copy of the text
    cell->type = kTypeCharacter;
    cell->length = static_cast<int16_t>(name.size());
    std::memcpy(cell->value, name.data(), name.size());
  }
  MetaQuery* query = bufOpenRangeQuery(kMetaField, kIxFieldByName, kDb, 1, cell);
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(bufNextRecord(query), 0);
  EXPECT_EQ(bfRecordId(query->buffer), customer.fields["num"]);
  // Only one field is called "num", so the range ends after the first record.
  EXPECT_NE(bufNextRecord(query), 0);
  bufCloseQuery(query);
  // The cell is used again for a record id, so its type and length have to be changed along with
  // the value. The customer table has two fields, hence the count of 2.
  cell->type = kTypeRecid;
  cell->length = 8;
  cellSet<int64_t>(cell, customer.recordId);
  query = bufOpenRangeQuery(kMetaField, kIxFieldByTable, kDb, 1, cell);
  int count = 0;
  while (bufNextRecord(query) == 0) ++count;
  EXPECT_EQ(count, 2);
  bufCloseQuery(query);
  cell->flags = kCellUnknown;
  // A cell that cannot serve as a key gives null instead of a query, so there is nothing to close.
  EXPECT_EQ(bufOpenRangeQuery(kMetaField, kIxFieldByTable, kDb, 1, cell), nullptr);
  // The flag is cleared first, so that the decimal type alone accounts for the second null.
  cell->flags = 0;
  cell->type = kTypeDecimal;
  EXPECT_EQ(bufOpenRangeQuery(kMetaField, kIxFieldByTable, kDb, 1, cell), nullptr);
}

TEST_F(MetaQueryTest, KeyLookupAndCanDo) {
  AddedTable customer = addTable({"customer", 1, {{"name", 1}}});
  // The lookup answers with a status only and leaves no query behind to release.
  EXPECT_EQ(bufKeyLookup(kMetaField, kIxFieldByTable, customer.recordId, kDb), 0);
  EXPECT_EQ(bufKeyLookup(kMetaField, kIxFieldByTable, 424242, kDb), kStatusNoKey);
  int64_t recid = standin::add(kDb, kMetaFile, {{11, T("alice,bob")}, {12, T("!alice,*")}});
  MetaQuery* query = bufOpenRecidBuffer(kMetaFile, kDb);
  ASSERT_EQ(scdbk(query, recid, 0), 0);
  // The user at this point has to be alice: she is in the first list, and "!alice" shuts her out
  // of the second in spite of the "*". For carol both answers turn round, since she is missing
  // from the first list and matches the "*" in the second.
  EXPECT_EQ(scCanDo(query, 11), 1);
  EXPECT_EQ(scCanDo(query, 12), 0);
  standin::setUser("carol");
  EXPECT_EQ(scCanDo(query, 11), 0);
  EXPECT_EQ(scCanDo(query, 12), 1);
  bufRelease(query);
}

}  // namespace
}  // namespace schematest
