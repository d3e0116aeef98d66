// Field descriptors, index lists, field lists, the field cache and triggers.
#include <cstring>
#include <string>

#include "devevoza/support/checksum.h"
#include "devevoza/support/pool.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

using FieldDesc = SchemaFixture;

// Builds tables from short specifications and checks the descriptors, lists and triggers that the
// schema cache makes of their records. addTable stores the records and returns their ids, a test
// may then alter single fields by position, and load fills the slot. Index lists, field lists and
// triggers are not part of that load: a test asks for them table by table. The trigger location is
// shared state, so trigger tests set it before loading and clear a location they have used.
TEST_F(FieldDesc, EveryDataTypeOfAUserTable) {
  struct Case {
    FieldSpec field;
    int16_t dataType;
  } cases[] = {
      {{"c", 1}, 1},     {{"d", 2}, 2},   {{"l", 3}, 3},    {{"i", 4}, 4},     {{"dec", 5}, 5},
      {{"r", 7}, 7},     {{"raw", 8}, 8}, {{"row", 13}, 13}, {{"blob", 18}, 18}, {{"clob", 19}, 19},
      {{"arr", 4, 3}, 4},
  };
  TableSpec spec{"all-types", 1};
  for (const Case& c : cases) spec.fields.push_back(c.field);
  AddedTable added = addTable(spec);
  ASSERT_EQ(load(), 0);
  int16_t position = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name);
    FieldInfo info{};
    ASSERT_EQ(scFieldRead(slot->main, c.field.name.c_str(), added.recordId, &info, 0), 0);
    EXPECT_EQ(info.dataType, c.dataType);
    EXPECT_EQ(info.position, position++);
    EXPECT_EQ(info.extent, c.field.extent);
    EXPECT_EQ(info.recordId, added.fields[c.field.name]);
    EXPECT_EQ(info.tableRecid, added.recordId);
    EXPECT_STREQ(info.name, c.field.name.c_str());
    EXPECT_EQ(info.canRead, 1);
  }
}

TEST_F(FieldDesc, Sql92ColumnsMapTheirTypeNames) {
  struct Case {
    const char* typeName;
    int16_t dataType;
  } cases[] = {
      {"money", 5},  {"time", 4},   {"float", 4},    {"varchar", 1}, {"nvarchar", 1}, {"smallint", 4},
      {"bigint", 4}, {"numeric", 5}, {"timestamp", 4}, {"character", 1}, {"date", 2},
  };
  TableSpec spec{"sqltab", 1};
  // The type code is 0 for these columns, so the data type can come only from the type name.
  for (const Case& c : cases) spec.fields.push_back({std::string("f-") + c.typeName, 0, 0, c.typeName});
  // A name with no mapping goes last, where it does not shift the positions expected for the
  // columns before it.
  spec.fields.push_back({"bad", 0, 0, "real"});
  AddedTable added = addTable(spec);
  ASSERT_EQ(load(), 0);
  int16_t position = 2;
  for (const Case& c : cases) {
    // The position expected here rises by one per column from 2, in the order the columns were
    // added.
    SCOPED_TRACE(c.typeName);
    FieldInfo info{};
    ASSERT_EQ(scFieldRead(slot->main, (std::string("f-") + c.typeName).c_str(), added.recordId, &info, 0), 0);
    EXPECT_EQ(info.dataType, c.dataType);
    EXPECT_EQ(info.position, position++) << "from position 53";
  }
  FieldInfo info{};
  // The table itself loads with this column in it; the failure comes only when the column is read.
  EXPECT_EQ(scFieldRead(slot->main, "bad", added.recordId, &info, 0), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{8004}));
}

// Display-attribute texts: a justification, translation and an explicit
// length; one that does not parse gives 4367 and the text's own record.
TEST_F(FieldDesc, DisplayAttributesFillTheDisplayRecords) {
  constexpr uint8_t kT = kDisplayTranslatable;
  constexpr uint8_t kLen = kDisplayExplicitLength;
  // Puts a justification code into its place in the flags. The cases use 1 for L, 2 for R, 3 for C
  // and 4 for T.
  auto justify = [](int j) { return static_cast<uint8_t>(j << kDisplayJustifyShift); };
  // Letters count in either case and the length may come before or after them. A refused text has
  // no partial effect: 12R3 on Name gives length 4 and plain translation, not 12. The largest
  // length taken is 5120, U removes translation, and an empty text is not marked for translation.
  struct Case {
    const char* attribute;
    const char* text;
    int16_t length;
    uint8_t flags;
    bool refused;
  } cases[] = {
      {"", "Name", 4, kT, false},
      {"", "", 0, 0, false},
      {"R", "Name", 4, static_cast<uint8_t>(kT | justify(2)), false},
      {"c20", "Name", 20, static_cast<uint8_t>(kT | justify(3) | kLen), false},
      {"20t", "Name", 20, static_cast<uint8_t>(kT | justify(4) | kLen), false},
      {"U", "Name", 4, 0, false},
      {"LX12", "Name", 12, static_cast<uint8_t>(kT | justify(1) | kLen), false},
      {"5120", "", 5120, kLen, false},
      {"RL", "Name", 4, kT, true},
      {"UX", "Name", 4, kT, true},
      {"5121", "Name", 4, kT, true},
      {"12R3", "Name", 4, kT, true},
      {"Q", "Name", 4, kT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Messages add up over the loop, so only those after this count belong to the case.
    const size_t before = dvzfake::message_numbers().size();
    const DisplayRecord record = scDisplayRecord(c.attribute, c.text);
    EXPECT_EQ(record.length, c.length);
    EXPECT_EQ(record.width, c.length);
    EXPECT_EQ(record.flags, c.flags);
    const std::vector<int64_t> after = dvzfake::message_numbers();
    EXPECT_EQ(std::vector<int64_t>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              c.refused ? std::vector<int64_t>{kMsgDisplayAttribute} : std::vector<int64_t>{});
  }

  // Read from the records: a field's label under position 44, the table's
  // description under position 45, an extended schema's positions only.
  AddedTable added = addTable({"customer", 1, {{"name", 1}}});
  standin::record(kDb, kMetaField, added.fields["name"])[44] = T("R30");
  standin::record(kDb, kMetaFile, added.recordId)[41] = T("Our customers");
  standin::record(kDb, kMetaFile, added.recordId)[45] = T("C");
  ASSERT_EQ(load(), 0);
  FieldInfo info{};
  ASSERT_EQ(scFieldRead(slot->main, "name", added.recordId, &info, 0), 0);
  EXPECT_EQ(info.display[1].length, 30);
  EXPECT_EQ(info.display[1].flags, static_cast<uint8_t>(kT | justify(2) | kLen));
  EXPECT_EQ(info.display[2].length, 4) << "the format x(8) without an attribute text";
  const TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  ASSERT_NE(table, nullptr);
  // No length is given with C, so the 13 characters of the description count.
  EXPECT_EQ(table->display[1].length, 13);
  EXPECT_EQ(table->display[1].flags, static_cast<uint8_t>(kT | justify(3)));
}

TEST_F(FieldDesc, FieldReadStatuses) {
  AddedTable customer = addTable({"customer", 1, {{"name", 1}}});
  AddedTable orders = addTable({"orders", 2, {{"name", 1}, {"total", 5}}});
  ASSERT_EQ(load(), 0);
  FieldInfo info{};
  // With -1 in place of a table the search covers all tables, and two of them have this field. The
  // next call finds total in one table only.
  EXPECT_EQ(scFieldRead(slot->main, "name", -1, &info, 0), kFindAmbiguous);
  EXPECT_EQ(scFieldRead(slot->main, "total", -1, &info, 0), kFindFound);
  EXPECT_EQ(info.table, scTableByRecid(kDb, orders.recordId));
  EXPECT_EQ(scFieldRead(slot->main, "total", customer.recordId, &info, 0), kFindNotFound);
  // Makes the store fail at once, to show that a failed read is told apart from a field that does
  // not exist; -1 turns this off again.
  standin::failAfter(0);
  EXPECT_EQ(scFieldRead(slot->main, "name", customer.recordId, &info, 0), kStatusFailed);
  standin::failAfter(-1);
  scFieldFromRecid(slot->main, 987654, &info, nullptr);
  // An id that finds nothing is seen from recordId 0 in the filled structure.
  EXPECT_EQ(info.recordId, 0);
  scFieldFromRecid(slot->main, customer.fields["name"], &info, nullptr);
  EXPECT_EQ(info.recordId, customer.fields["name"]);
}

TEST_F(FieldDesc, IndexListWithAbbreviatedLastComponentAndKinds) {
  AddedTable added = addTable(
      {"customer", 1, {{"name", 1}, {"num", 4}, {"city", 1}, {"notes", 1}},
       {{"cust-num", 1, {"num"}, true},
        {"name-city", 2, {"name", "city"}, false, true, true, false, {'i', 'k'}},
        {"notes-word", 3, {"notes"}, false, false, true, true, {'j'}},
        {"old", 4, {"city"}, false, false, false}}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  ASSERT_EQ(table->indexes, nullptr) << "loaded on demand";
  ASSERT_EQ(scTableIndexesLoad(table), 0);
  IndexCacheEntry* nameCity = scIndexFind(table, 2);
  ASSERT_NE(nameCity, nullptr);
  EXPECT_EQ(nameCity->flags & kIndexAbbreviated, kIndexAbbreviated);
  EXPECT_EQ(nameCity->componentCount, 2);
  EXPECT_EQ(nameCity->components[0].kind, 'i');
  EXPECT_EQ(nameCity->components[1].kind, 'k');
  // The component array has one entry more than componentCount: for two components, entry 2 is the
  // end mark.
  EXPECT_EQ(nameCity->components[2].flags & 0x1, 0x1) << "end component";
  EXPECT_EQ(scIndexFind(table, 3)->components[0].kind, 'j');
  EXPECT_EQ(scIndexFind(table, 3)->flags & kIndexWord, kIndexWord);
  // Compares the whole flag value, so a word or abbreviation flag set by mistake would fail too.
  EXPECT_EQ(scIndexFind(table, 1)->flags, kIndexUnique | kIndexActive);
  EXPECT_EQ(table->primary, scIndexFind(table, 1));
  EXPECT_STREQ(scIndexName(table, 2), "name-city");
  // An unknown index number gives an empty text, not null.
  EXPECT_STREQ(scIndexName(table, 9), "");
  EXPECT_EQ(scIndexValid(table, 4), 0) << "inactive";
  EXPECT_EQ(scIndexValid(table, 1), 1);
  // Without a table the index counts as valid.
  EXPECT_EQ(scIndexValid(nullptr, 1), 1);
  int count = 0;
  // The list carries no count of its own here; an entry with number -1 ends it.
  for (IndexCacheEntry* index = table->indexes; index->number != -1; ++index) ++count;
  EXPECT_EQ(count, 4);
  EXPECT_GE(scFieldIndex(added.fields["city"], table), 0);
  // The notes field is used only by the word index. With 1 as the last argument that index counts,
  // with 0 the same field is in none.
  EXPECT_EQ(scFieldInIndex(added.fields["notes"], table, 1), 0);
  EXPECT_EQ(scFieldInIndex(added.fields["notes"], table, 0), -1);
  FieldInfo info{};
  ASSERT_EQ(scFieldRead(slot->main, "num", added.recordId, &info, 0), 0);
  EXPECT_EQ(info.inIndex, 1);
}

TEST_F(FieldDesc, TableFieldListInPhysicalOrder) {
  AddedTable added = addTable({"orders", 1, {{"num", 4}, {"lines", 5, 4}, {"note", 1}}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  ASSERT_EQ(scTableFieldsLoad(table), 0);
  TableFieldList* list = table->fieldList;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(list->entries[0].position, 2);
  EXPECT_EQ(list->entries[1].extent, 4);
  EXPECT_STREQ(list->entries[2].texts->name, "note");
  EXPECT_STREQ(list->entries[2].texts->format, "x(8)");
  EXPECT_EQ(list->entries[2].texts->columnLabel, nullptr) << "unknown stays absent";
  // Only lines has an extent, so one of the three fields is an array.
  EXPECT_EQ(list->arrayCount, 1);
  EXPECT_EQ(list->order[0], 0);
  EXPECT_EQ(list->order[2], 2);
  // The flag turns the call into a failure although this table's list was loaded a moment ago.
  table->flags |= kTableWork;
  EXPECT_EQ(scTableFieldsLoad(table), -1);
}

TEST_F(FieldDesc, FieldCacheReplacesTheHomeSlotWhenFull) {
  AddedTable added = addTable({"customer", 1, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}});
  // The cache gets room for three fields, one fewer than the table has, so the fourth must push
  // one out.
  ASSERT_EQ(load(kSlotKind8000, 3), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  auto infoOf = [&](const char* name) {
    FieldInfo info{};
    EXPECT_EQ(scFieldRead(slot->main, name, added.recordId, &info, 0), 0);
    return info;
  };
  const char* keys[] = {"sports customer a", "sports customer b", "sports customer c", "sports customer d"};
  for (int i = 0; i < 3; ++i) {
    // The field name is the rest of the key after the common prefix, so "sports customer b" reads
    // field b.
    FieldInfo info = infoOf(keys[i] + std::strlen("sports customer "));
    // The label is set by hand to show that the texts are kept with the entry.
    info.texts[0] = "label";
    scFieldCacheAdd(keys[i], &info);
  }
  for (int i = 0; i < 3; ++i) {
    FieldInfo out{};
    int64_t recid = 0;
    // All three are looked up after the last one was added, so keys that share a home slot must
    // have found another place.
    EXPECT_EQ(scFieldCacheFind(keys[i], &out, &recid, table), 1) << keys[i];
    EXPECT_STREQ(out.texts[0], "label");
    EXPECT_STREQ(out.name, keys[i] + std::strlen("sports customer "));
  }
  // The array is full: the fourth key takes its own home slot.
  FieldInfo fourth = infoOf("d");
  scFieldCacheAdd(keys[3], &fourth);
  FieldInfo out{};
  EXPECT_EQ(scFieldCacheFind(keys[3], &out, nullptr, table), 1);
  EXPECT_EQ(out.recordId, added.fields["d"]);
  // Works out the home slot as the cache does: the checksum of the key without its terminator,
  // modulo the three places.
  const uint16_t home = static_cast<uint16_t>(crc16Arc(0xfff1, keys[3], std::strlen(keys[3])) % 3);
  SchemaAnchor* anchor = scSlotAnchor(slot);
  EXPECT_STREQ(anchor->fieldCache[home]->key, keys[3]);
  int found = 0;
  // A find gives 1 or 0, so the sum counts the keys still there: one of three had to make room.
  for (int i = 0; i < 3; ++i) found += scFieldCacheFind(keys[i], &out, nullptr, table);
  EXPECT_EQ(found, 2) << "exactly the home slot's old entry is gone";
}

TEST_F(FieldDesc, NoFieldCacheWithoutASize) {
  AddedTable added = addTable({"customer", 1, {{"a", 1}}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  FieldInfo info{};
  info.table = table;
  // Without a size there is nowhere to put the entry: the add must pass quietly and the find give
  // 0.
  scFieldCacheAdd("sports customer a", &info);
  EXPECT_EQ(scFieldCacheFind("sports customer a", &info, nullptr, table), 0);
}

TEST_F(FieldDesc, TableTriggersFillOnlyTheSlotsOfTheEventsPresent) {
  // The byte holds 0x08 alone, which is bit 3 and matches slot 3, the WRITE event. A FIND record
  // is stored as well, but its slot stays empty because its bit is not set.
  AddedTable added = addTable({"customer", 1, {{"name", 1}}, {}, "PUB", "T", 0, std::string(1, '\x08')});
  standin::add(kDb, kMetaTableTrigger, {{2, R(added.recordId)}, {3, T("WRITE")}, {4, T("trg/cust-w.p")}, {5, L(true)}, {6, I(777)}});
  standin::add(kDb, kMetaTableTrigger, {{2, R(added.recordId)}, {3, T("FIND")}, {4, T("trg/cust-f.p")}, {5, L(false)}, {6, U()}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  // With no location the procedure name is kept as it stands in the record.
  scTriggerLocationSet("", 0);
  ASSERT_EQ(scTableTriggersLoad(table), 0);
  ASSERT_NE(table->triggers, nullptr);
  for (int slotIndex = 0; slotIndex < kTableTriggerSlots; ++slotIndex) {
    SCOPED_TRACE(slotIndex);
    if (slotIndex == 3) {
      EXPECT_STREQ(table->triggers[slotIndex].procedure, "trg/cust-w.p");
      EXPECT_EQ(table->triggers[slotIndex].flags, 0x1 | 0x2 | 0x8);
      EXPECT_EQ(table->triggers[slotIndex].checksum, 777);
    } else {
      EXPECT_EQ(table->triggers[slotIndex].procedure, nullptr);
      EXPECT_EQ(table->triggers[slotIndex].flags, 0);
    }
  }
}

TEST_F(FieldDesc, AnUnknownTableEventDropsTheSlots) {
  AddedTable added = addTable({"customer", 1, {}, {}, "PUB", "T", 0, std::string(1, '\x01')});
  standin::add(kDb, kMetaTableTrigger, {{2, R(added.recordId)}, {3, T("EXPLODE")}, {4, T("x.p")}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  EXPECT_EQ(scTableTriggersLoad(table), -1);
  // One bad event discards the whole array, so a later reader finds null and not a partly filled
  // set of slots.
  EXPECT_EQ(table->triggers, nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{3275}));
}

TEST_F(FieldDesc, FieldTriggersOnlyForFieldsWithTheirBit) {
  // Byte 0: some field has an ASSIGN trigger; byte 1 (position 2) has it,
  // byte 2 (position 3) does not.
  std::string bytes = {'\x10', '\x04', '\x01', '\x01'};
  AddedTable added = addTable({"customer", 1, {{"name", 1}, {"city", 1}, {"num", 4, 2}}, {}, "PUB", "T", 0, bytes});
  standin::add(kDb, kMetaFieldTrigger, {{2, R(added.fields["name"])}, {3, R(added.recordId)}, {4, I(2)},
                                        {5, T("ASSIGN")}, {6, T("trg/name.p")}, {7, L(true)}, {8, I(5)}});
  // This record would fail the load if it were read, since its event is wrong. The byte for
  // position 3 lacks the bit that byte 1 has, and that keeps it from being read.
  standin::add(kDb, kMetaFieldTrigger, {{2, R(added.fields["city"])}, {3, R(added.recordId)}, {4, I(3)},
                                        {5, T("WRONG")}, {6, T("never.p")}});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  EXPECT_EQ(table->flagWord & 0x2, 0) << "no field byte above position 1 carries 0x10";
  // The location must be set before the load, which stores the joined name in the list.
  scTriggerLocationSet("/triggers", 0);
  ASSERT_EQ(scFieldTriggersLoad(table), 0);
  FieldTriggerEntry* list = table->fieldTriggers;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0].position, 2);
  EXPECT_EQ(list[0].fieldRecid, added.fields["name"]);
  EXPECT_STREQ(list[0].procedure, "/triggers\\trg/name.p");
  EXPECT_EQ(list[0].flags, 0x1 | 0x2);
  EXPECT_EQ(list[0].dataType, 1);
  // An entry with fieldRecid -1 ends the list.
  EXPECT_EQ(list[1].fieldRecid, -1) << "the city record, whose event is wrong, is never read";
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  // Put back to empty so that later tests get their names without this prefix.
  scTriggerLocationSet("", 0);
}

// A location gets a backslash before the name unless it already ends in a slash or colon, and a
// name that starts with a slash ignores the location. In the library form the name goes between
// double angle brackets and cust.p becomes cust.r.
TEST(TriggerProcName, LocationAndLibraryForms) {
  struct Case {
    const char* name;
    const char* location;
    int library;
    const char* expected;
  } cases[] = {
      {"cust.p", "", 0, "cust.p"},
      {"cust.p", "/lib/trg", 0, "/lib/trg\\cust.p"},
      {"cust.p", "/lib/trg/", 0, "/lib/trg/cust.p"},
      {"cust.p", "c:", 0, "c:cust.p"},
      {"cust.p", "trg.pl", 1, "trg.pl<<cust.r>>"},
      {"/abs/cust.p", "/lib/trg", 0, "/abs/cust.p"},
  };
  Pool pool{};
  poolInit(&pool, kPoolZeroed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_STREQ(scTriggerProcName(&pool, c.name, c.location, c.library), c.expected);
  }
  // The names live in the pool, so it may be released only after the last comparison.
  poolReset(&pool);
}

}  // namespace
}  // namespace schematest

namespace schematest {
namespace {

using FieldVisibility = SchemaFixture;

TEST_F(FieldVisibility, Sql92VisibilityOfAFieldsTable) {
  AddedTable pub = addTable({"pubt", 1, {{"a", 1}}});
  AddedTable admin = addTable({"admint", 2, {{"a", 1}}, {}, "ADMIN"});
  AddedTable view = addTable({"viewt", 3, {{"a", 1}}, {}, "PUB", "V"});
  // Called without a load before it, so the answer comes from the stored records. 0 means visible;
  // another owner or a view gives 1.
  EXPECT_EQ(sccheck_sql92_vis(pub.fields["a"], kDb, nullptr), 0);
  EXPECT_EQ(sccheck_sql92_vis(admin.fields["a"], kDb, nullptr), 1);
  EXPECT_EQ(sccheck_sql92_vis(view.fields["a"], kDb, nullptr), 1);
  EXPECT_EQ(sccheck_sql92_vis(424242, kDb, nullptr), 1) << "the not-found status";
  // The one message belongs to the id that finds nothing. It alone separates that case from a
  // hidden table, since both give 1.
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{8004}));
}

TEST_F(FieldVisibility, FieldNameAndLabelByPosition) {
  AddedTable added = addTable({"customer", 1, {{"name", 1}, {"city", 1}}});
  // Makes the label unknown, which is not the same as empty: an unknown label is replaced by the
  // field name.
  standin::record(kDb, kMetaField, added.fields["city"])[7] = U();
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecidInSlot(slot, added.recordId);
  // The first field is at position 2, so 3 is the second one; a position without a field gives an
  // empty text.
  EXPECT_STREQ(scFieldNameByPos(table, 3), "city");
  EXPECT_STREQ(scFieldLabel(table, 2), "name");
  EXPECT_STREQ(scFieldLabel(table, 3), "city") << "an unknown label is the name";
  EXPECT_STREQ(scFieldNameByPos(table, 9), "");
}

TEST_F(FieldVisibility, FieldTextsAndTheirUnknownValues) {
  AddedTable added = addTable({"customer", 1, {{"name", 1}, {"city", 1}}});
  standin::record(kDb, kMetaField, added.fields["city"])[7] = U();
  standin::record(kDb, kMetaField, added.fields["name"])[21] = T("Customer Name");
  standin::record(kDb, kMetaField, added.fields["name"])[17] = T("name <> ''");
  Pool pool{};
  poolInit(&pool, kPoolZeroed);
  FieldTexts texts{};
  scFieldAttrs(added.fields["city"], kDb, &pool, &texts);
  EXPECT_STREQ(texts.name, "city");
  EXPECT_STREQ(texts.label, "city") << "an unknown label is the name";
  EXPECT_EQ(texts.columnLabel, nullptr);
  EXPECT_STREQ(texts.format, "x(8)");
  // The structure still holds the texts of city, so this also shows that a null column label is
  // replaced when the next field has one.
  scFieldAttrs(added.fields["name"], kDb, &pool, &texts);
  EXPECT_STREQ(texts.columnLabel, "Customer Name");
  const char *t19, *t17, *t18;
  // The outputs come back in the order 19, 17, 18, which are positions in the field record, so the
  // second one holds the text stored at 17.
  scFieldFormatInfo(added.fields["name"], kDb, &pool, &t19, &t17, &t18);
  EXPECT_STREQ(t17, "name <> ''");
  EXPECT_STREQ(t19, "");
  // The texts of name are still in place, so the empty result shows that they were cleared and not
  // just left alone.
  scFieldAttrs(987654, kDb, &pool, &texts);
  EXPECT_STREQ(texts.name, "") << "cleared when the record cannot be read";
  EXPECT_STREQ(scFieldDescRead(987654, kDb, 17, &pool), "");
  // The texts point into the pool, so it is released after the last check.
  poolReset(&pool);
}

TEST_F(FieldVisibility, UnbuiltNeighboursEndInAFatalMessage) {
  EXPECT_EQ(scTableFromRcode(nullptr, nullptr), -1);
  EXPECT_EQ(scEvalStringList(nullptr, 0), -1);
  // Each of the two calls must have given one message of this kind besides its -1.
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 2u);
}

}  // namespace
}  // namespace schematest
