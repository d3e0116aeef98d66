// The SQL-92 view of a field: widths by the rules of each data type and of
// the meta-schema's fixed columns, type names, and the positions stored in
// a `_Field` record (a width already stored is kept).
#include <gtest/gtest.h>

#include "devevoza/schema/sql92_columns.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

// Each row names one rule, and its name is printed when the row fails. An array's width is extent
// times (element width + 2): for x(8) an element takes 16, so three take 3 * (16 + 2) = 54.
TEST(Sql92Width, WidthOfEachKindOfField) {
  struct Case {
    const char* name;
    int type;
    const char* format;
    int extent;
    int decimals;
    int systemWidth;
    int width;
  };
  // A character or raw width is twice the format's length, so x(8) gives 16 and x(10) gives 20,
  // cut at kSqlWidthMax. A non-zero systemWidth replaces the computed width of a single character
  // or logical field, but the logical array ignores it. Integer arrays count by the format, twice
  // its 10 characters, where a single integer is 4 whatever its format. A type without a rule
  // gives 0.
  const Case kCases[] = {
      {"character", 1, "x(8)", 0, 0, 0, 16},
      {"character array", 1, "x(8)", 3, 0, 0, 54},
      {"character capped", 1, "x(20000)", 0, 0, 0, kSqlWidthMax},
      {"character of a fixed column", 1, "x(8)", 0, 0, 32, 32},
      {"raw", 8, "x(10)", 0, 0, 0, 20},
      {"decimal", 5, "->>,>>9.99", 0, 2, 0, 17},
      {"decimal array", 5, "->9.99", 2, 2, 0, 2 * (12 + 2)},
      {"integer", 4, "->,>>>,>>9", 0, 0, 0, 4},
      {"integer array", 4, "->,>>>,>>9", 2, 0, 0, 2 * (20 + 2)},
      {"date", 2, "99/99/99", 0, 0, 0, 4},
      {"logical", 3, "yes/no", 0, 0, 0, 4},
      {"logical of a fixed column", 3, "yes/no", 0, 0, 1, 1},
      {"logical array", 3, "yes/no", 2, 0, 1, 2 * (6 + 2)},
      {"other type", 10, "x(8)", 0, 0, 0, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(sql92Width(c.type, c.format, c.extent, c.decimals, c.systemWidth), c.width) << c.name;
}

// The lookup goes by type, table and position together, and 0 means that no fixed width exists.
// Table 7 shows the difference between types: its character column gives 0, while a logical column
// gives 1 even there.
TEST(Sql92Width, FixedWidthsOfMetaSchemaColumns) {
  struct Case {
    int type, table, position, width;
  };
  const Case kCases[] = {
      {1, kMetaFile, 2, 32},   {1, kMetaField, 9, 150}, {1, kMetaField, 6, 250}, {1, -80, 6, 2000},
      {1, kMetaFile, 51, 1},   {1, kMetaFile, 3, 0},    {1, 7, 2, 0},            {8, kMetaDbTableNum, 15, 512},
      {8, kMetaFile, 29, 2000}, {8, kMetaFile, 30, 0},  {3, 7, 5, 1},            {4, kMetaFile, 4, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(sql92SystemColumnWidth(c.type, c.table, c.position), c.width) << c.table << "/" << c.position;
}

class Sql92Columns : public SchemaFixture {
 protected:
  // Stores the SQL-92 positions of a field record: set_sql92_column's result.
  int store(int64_t fieldRecid, int table, const Sql92ColumnSet* set) {
    // The record has to be read into this buffer before set_sql92_column can work on it. The
    // status is kept in a local so that the buffer is released before the method returns.
    MetaQuery* field = bufOpenRecidBuffer(kMetaField, kDb);
    // EXPECT and not ASSERT, because googletest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(scdbk(field, fieldRecid, 0), 0);
    const int status = set_sql92_column(field, table, set);
    bufRelease(field);
    return status;
  }
  // Returns a reference into the store, so an assignment through it changes the record that the
  // code under test reads.
  standin::Record& field(int64_t recid) { return standin::record(kDb, kMetaField, recid); }
};

TEST_F(Sql92Columns, PositionsOfAFieldFromItsDescriptionAndTheDatabasesColumnSet) {
  // Positions 14 and 16 of this record supply the character set and the collation's base name,
  // which come back in positions 49 and 50 of each field below.
  const int64_t db = standin::add(kDb, kMetaDbTableNum, {{2, T("sports")}, {14, T("ISO8859-1")}, {16, T("BASIC")}});
  Sql92ColumnSet set;
  ASSERT_EQ(open_sql92_column_set(&set, kDb, db), 0);
  AddedTable t = addTable({"customer", 2,
                           {{"name", 1}, {"code", 1}, {"counts", 1, 3}, {"since", 2}, {"photo", 10}}});
  // A true value in position 27 makes the collation end in _S instead of _I. The 40 in position 52
  // is there before the call, and must win over the 16 that x(8) would give.
  field(t.fields["code"])[27] = L(true);
  field(t.fields["code"])[52] = I(40);

  for (const char* name : {"name", "code", "counts", "since", "photo"})
    ASSERT_EQ(store(t.fields[name], 2, &set), 0) << name;
  struct Expected {
    const char* name;
    const char* collation;
    standin::Value typeName;
    int width;
  };
  // The widths follow the rules of sql92Width: the array counts has extent 3, so it gets 3 * (16 +
  // 2) = 54. Type 10 has neither a type name nor a width, yet it still receives a character set
  // and a collation.
  const Expected kExpected[] = {
      {"name", "BASIC_I", T("varchar"), 16},
      {"code", "BASIC_S", T("varchar"), 40},  // a stored width stays
      {"counts", "BASIC_I", T("varchar"), 3 * (16 + 2)},
      {"since", "BASIC_I", T("date"), 4},
      {"photo", "BASIC_I", standin::U(), 0},
  };
  for (const Expected& e : kExpected) {
    standin::Record& r = field(t.fields[e.name]);
    EXPECT_EQ(r[49].text, "ISO8859-1") << e.name;
    EXPECT_EQ(r[50].text, e.collation) << e.name;
    // The kind is compared as well as the text, so that the U() expected for photo is told apart
    // from a text value that happens to be empty.
    EXPECT_EQ(r[51].kind, e.typeName.kind) << e.name;
    EXPECT_EQ(r[51].text, e.typeName.text) << e.name;
    EXPECT_EQ(r[52].number, e.width) << e.name;
  }
}

TEST_F(Sql92Columns, WithoutAColumnSetOnlyWidthAndTypeNameAreStored) {
  AddedTable t = addTable({"customer", 2, {{"name", 1}}});
  ASSERT_EQ(store(t.fields["name"], 2, nullptr), 0);
  standin::Record& r = field(t.fields["name"]);
  // With a null set the two positions must be missing altogether, which count shows more strictly
  // than a comparison with an empty text would.
  EXPECT_EQ(r.count(49) + r.count(50), 0u);
  EXPECT_EQ(r[52].number, 16);
}

TEST_F(Sql92Columns, ACharacterSetOrCollationChangeRewritesTheFieldsOfTheOwnDatabase) {
  // Position 10 is what marks the database's own record; the two records otherwise differ only in
  // their names.
  const int64_t own = standin::add(kDb, kMetaDbTableNum, {{2, T("sports")}, {10, L(true)}, {14, T("UTF-8")}, {16, T("ICU")}});
  const int64_t other = standin::add(kDb, kMetaDbTableNum, {{2, T("hr")}, {10, L(false)}, {14, T("UTF-8")}, {16, T("ICU")}});
  TableSpec mine{"customer", 2, {{"name", 1}, {"code", 1}}};
  mine.dbRecid = own;
  TableSpec theirs{"staff", 3, {{"name", 1}}};
  theirs.dbRecid = other;
  AddedTable customer = addTable(mine);
  AddedTable staff = addTable(theirs);
  field(customer.fields["code"])[27] = L(true);
  // Old values go into all three fields, so that each later check can tell a rewritten field from
  // one left alone.
  for (int64_t id : {customer.fields["name"], customer.fields["code"], staff.fields["name"]})
    field(id)[49] = T("ISO8859-1"), field(id)[50] = T("BASIC_I");

  // The last two arguments ask for the character set and for the collation, in that order. A
  // record of another database is no error: the call answers 0 and changes nothing.
  ASSERT_EQ(scfxdb_meta(other, kDb, true, true), 0);
  EXPECT_EQ(field(staff.fields["name"])[49].text, "ISO8859-1") << "not the database's own _Db";
  ASSERT_EQ(scfxdb_meta(own, kDb, false, true), 0);
  EXPECT_EQ(field(customer.fields["name"])[49].text, "ISO8859-1") << "the character set was not asked for";
  // The new collation name keeps the ending that position 27 of each field calls for, so code gets
  // ICU_S and name gets ICU_I.
  EXPECT_EQ(field(customer.fields["name"])[50].text, "ICU_I");
  EXPECT_EQ(field(customer.fields["code"])[50].text, "ICU_S");
  ASSERT_EQ(scfxdb_meta(own, kDb, true, false), 0);
  EXPECT_EQ(field(customer.fields["code"])[49].text, "UTF-8");
  EXPECT_EQ(field(staff.fields["name"])[49].text, "ISO8859-1");

  // A record that cannot be read gives -1 and one message. Since the list is compared whole, this
  // also proves that the three calls before it reported nothing.
  EXPECT_EQ(scfxdb_meta(999, kDb, true, true), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgDbUnreadable}));
}

TEST_F(Sql92Columns, AChangedFieldHasItsPositionsComputedAgainExceptInAForeignTable) {
  AddedTable t = addTable({"customer", 2, {{"name", 1}}});
  standin::Record& r = field(t.fields["name"]);
  r[9] = T("x(12)");
  // A width of 0 counts as not stored, unlike the 40 kept in the test above, so the sync is free
  // to compute a new one from x(12).
  r[52] = I(0);
  MetaQuery* query = bufOpenRecidBuffer(kMetaField, kDb);
  ASSERT_EQ(scdbk(query, t.fields["name"], 0), 0);
  // With the sixth argument true the call succeeds without touching the record, so the width stays
  // 0. The same call with false then computes 2 * 12 = 24.
  EXPECT_EQ(sql92ColumnSync(kSqlFieldChanged, query, kDb, 2, nullptr, true, nullptr), 0);
  EXPECT_EQ(field(t.fields["name"])[52].number, 0);
  EXPECT_EQ(sql92ColumnSync(kSqlFieldChanged, query, kDb, 2, nullptr, false, nullptr), 0);
  EXPECT_EQ(field(t.fields["name"])[52].number, 24);
  bufRelease(query);
}

TEST_F(Sql92Columns, AnUnreadableDbRecordGivesNoColumnSet) {
  Sql92ColumnSet set;
  // Opening answers 1 on failure and 0 on success, and the failure is reported by exactly one
  // message.
  EXPECT_EQ(open_sql92_column_set(&set, kDb, 999), 1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSqlSchema}));
}

}  // namespace
}  // namespace schematest
