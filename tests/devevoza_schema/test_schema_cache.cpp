// The connect-time load of a schema cache and its lookups by name, number
// and record id.
#include <algorithm>
#include <random>
#include <string>

#include "devevoza/support/checksum.h"
#include "devevoza/support/temp_stack.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

using SchemaCache = SchemaFixture;

// The tables are added out of order, and the array must come out as _File, customer, item, since
// the lookup by name relies on that order. The underscore sorts before the small letters.
TEST_F(SchemaCache, LoadListsTablesAndBuildsTheSortedArray) {
  AddedTable customer = addTable({"customer", 1, {{"name", 1}}});
  addTable({"_File", -1});
  addTable({"item", 3});
  ASSERT_EQ(load(), 0);
  DbCacheEntry* main = slot->main;
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->flags & kSchemaEntryMain);
  EXPECT_EQ(main->schemaKind, kSchemaSql92);
  EXPECT_TRUE(slot->flags & kConnSchemaLoaded);
  EXPECT_EQ(main->tableCount, 3);
  ASSERT_NE(main->tableArray, nullptr);
  EXPECT_STREQ(main->tableArray[0]->name, "_File");
  EXPECT_STREQ(main->tableArray[2]->name, "item");
  TableCacheEntry* table = scTableByRecid(kDb, customer.recordId);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->name, "customer");
  // Two for a table with one added field: the count is one higher than the number of fields given.
  EXPECT_EQ(table->fieldCount, 2);
  EXPECT_EQ(table->permissions, kPermRead | kPermWrite | kPermCreate | kPermDelete | kPermDump | kPermLoad);
  EXPECT_EQ(scTableByNumber(kDb, 3)->number, 3);
  EXPECT_EQ(scMetaTableByNum(kDb, -1)->number, -1);
  EXPECT_EQ(scMetaTableByNum(kDb, 3), nullptr) << "only negative numbers";
  EXPECT_EQ(scTableDbEntry(kDb, customer.recordId), main);
}

// The lookup table: each case names the wanted text, the abbreviation flag,
// the kind and the expected status and table.
TEST_F(SchemaCache, FindTableCases) {
  // customer and cust-hist share "cust" and make it ambiguous, while "inv" fits one table only.
  // secret has an owner that hides it from kind 1 but not from kind 2, and the owner _FOREIGN does
  // not hide its table.
  addTable({"customer", 1});
  addTable({"cust-hist", 2});
  addTable({"invoice", 3});
  addTable({"secret", 4, {}, {}, "ADMIN"});
  addTable({"foreign-t", 5, {}, {}, "_FOREIGN"});
  AddedTable stale = addTable({"stale", 6});
  ASSERT_EQ(load(), 0);
  // The mark is set on the cached entry and would be lost in a new load, so it comes after load().
  scTableByRecid(kDb, stale.recordId)->flags |= kTableStale;
  struct Case {
    const char* name;
    int abbreviate;
    int kind;
    int status;
    const char* found;
  } cases[] = {
      {"customer", 0, 1, kFindFound, "customer"},     {"CUSTOMER", 0, 0, kFindFound, "customer"},
      {"cust", 1, 1, kFindAmbiguous, nullptr},        {"cust", 1, 0, kFindAmbiguous, nullptr},
      {"cus", 0, 1, kFindNotFound, nullptr},          {"cus", 0, 0, kFindNotFound, nullptr},
      {"inv", 1, 1, kFindFound, "invoice"},           {"inv", 0, 1, kFindNotFound, nullptr},
      {"secret", 0, 1, kFindNotFound, nullptr},       {"secret", 1, 1, kFindNotFound, nullptr},
      {"secret", 0, 2, kFindFound, "secret"},         {"sec", 1, 2, kFindFound, "secret"},
      {"foreign-t", 0, 1, kFindFound, "foreign-t"},   {"stale", 0, 1, kStatusFailed, nullptr},
      {"stale", 0, 2, kStatusFailed, nullptr},        {"nothing", 1, 1, kFindNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " abbreviate " + std::to_string(c.abbreviate) + " kind " +
                 std::to_string(c.kind));
    dvzfake::reset();
    TableCacheEntry* table = nullptr;
    EXPECT_EQ(scFindTable(slot->main, c.name, &table, c.abbreviate, c.kind), c.status);
    if (c.found) {
      ASSERT_NE(table, nullptr);
      EXPECT_STREQ(table->name, c.found);
    } else {
      // An ambiguous, failed or empty search leaves the caller's pointer null; the status alone
      // tells the three apart.
      EXPECT_EQ(table, nullptr);
    }
    if (c.status == kStatusFailed) {
      // Checked before the second lookup below, which meets the same stale table and could report
      // it again.
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{1001}));
    }
    // The connection manager asks only whether the table is there.
    EXPECT_EQ(scFindTable(slot->main, c.name, nullptr, c.abbreviate, c.kind), c.status);
  }
}

// The abbreviation has one possible table here, where a second one beginning the same way would
// make it ambiguous as in the cases above.
TEST_F(SchemaCache, OnlyCustomerPresentAnAbbreviationFindsIt) {
  addTable({"customer", 1});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = nullptr;
  EXPECT_EQ(scFindTable(slot->main, "cus", &table, 1, 1), kFindFound);
  EXPECT_STREQ(table->name, "customer");
}

// The second table's owner hides it from kind 1, which therefore sees one dup and finds table
// number 1. Kind 2 sees both and cannot choose.
TEST_F(SchemaCache, TwoTablesOfOneNameAreAmbiguousForKind2) {
  addTable({"dup", 1});
  addTable({"dup", 2, {}, {}, "ADMIN"});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = nullptr;
  EXPECT_EQ(scFindTable(slot->main, "dup", &table, 0, 2), kFindAmbiguous);
  EXPECT_EQ(scFindTable(slot->main, "dup", &table, 0, 1), kFindFound);
  EXPECT_EQ(table->number, 1);
}

// Kind 1 with a whole name goes through the sorted array and kind 2 along the list, so each checks
// the other. The fixed seed gives the same names on each run, which makes a failure repeatable.
TEST_F(SchemaCache, BinarySearchAgreesWithTheLinearWalk) {
  std::mt19937 random(68);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "t";
    for (int k = 0; k < 6; ++k) name += static_cast<char>('a' + random() % 26);
    // The six letters have a fixed length, so the number at the end keeps names apart even if the
    // letters happen to repeat.
    names.push_back(name + std::to_string(i));
  }
  for (size_t i = 0; i < names.size(); ++i) addTable({names[i], static_cast<int>(i) + 1});
  ASSERT_EQ(load(), 0);
  // Two names that are not there, chosen for the ends of the array: "a" sorts before all of the
  // names, which start with t, and the row of z lands at or near the end.
  names.push_back("tzzzzzz");
  names.push_back("a");
  for (const std::string& name : names) {
    TableCacheEntry* sorted = nullptr;
    TableCacheEntry* walked = nullptr;
    int viaArray = scFindTable(slot->main, name.c_str(), &sorted, 0, 1);
    int viaList = scFindTable(slot->main, name.c_str(), &walked, 0, 2);
    EXPECT_EQ(viaArray, viaList) << name;
    // Compares the entries themselves, not just the names. For the two absent names both pointers
    // are null.
    EXPECT_EQ(sorted, walked) << name;
  }
}

// The list and tableCount are checked separately, because replacing an entry has to leave both at
// one. The later record's id shows which of the two was kept.
TEST_F(SchemaCache, ASecondSequenceRecordReplacesTheFirst) {
  addTable({"_Sequence", -30});
  AddedTable second = addTable({"_Sequence", -31});
  ASSERT_EQ(load(), 0);
  int count = 0;
  for (TableCacheEntry* table = slot->main->tables; table; table = table->next) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(slot->main->tables->recordId, second.recordId);
  EXPECT_EQ(slot->main->tableCount, 1);
}

// The record id returned by addDb ties a table to its database record; customer has none and goes
// to the main entry. The database added with the last flag set gets no entry at all, while the
// inactive one gets an entry but no tables.
TEST_F(SchemaCache, DbRecordsBecomeEntriesInactiveOnesAreNeverVisited) {
  int64_t active = addDb("hr", "DEVEVOZA", true);
  int64_t inactive = addDb("old", "DEVEVOZA", false);
  addDb("skipped", "DEVEVOZA", true, true);
  addTable({"employee", 1, {}, {}, "PUB", "T", active});
  addTable({"archive", 2, {}, {}, "PUB", "T", inactive});
  addTable({"customer", 3});
  ASSERT_EQ(load(), 0);
  std::vector<std::string> names;
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next) names.push_back(entry->logicalName);
  EXPECT_EQ(names, (std::vector<std::string>{"sports", "hr", "old"}));
  // Entries follow the main one in the order their records were added, so hr is its neighbour and
  // old comes after.
  DbCacheEntry* hr = slot->main->next;
  DbCacheEntry* old = hr->next;
  EXPECT_TRUE(old->flags & kSchemaEntryInactive);
  TableCacheEntry* table = nullptr;
  EXPECT_EQ(scFindTable(hr, "employee", &table, 0, 1), kFindFound);
  EXPECT_EQ(old->tables, nullptr) << "a table of an inactive schema is skipped";
  EXPECT_EQ(scTableByRecid(kDb, hr->tables->recordId), hr->tables);
  EXPECT_EQ(scTableByNumber(kDb, 1), nullptr) << "only the main entry is searched by number";
}

TEST_F(SchemaCache, PerFieldBytesAreCopiedAsRawBytes) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  std::string bytes("\x00\x04\x10\x01\x7f\x7f", 6);  // longer than the table's fields
  AddedTable added = addTable({"customer", 1, {{"a", 1}, {"b", 1}, {"c", 1}}, {}, "PUB", "T", 0, bytes});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  ASSERT_EQ(table->fieldByteCount, 5);
  // Four of the six given bytes are kept for this table of three fields, and the fifth stored byte
  // is zero. The first 0x7f would stand there if the copy ran on past the table's own bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table->fieldBytes), 5), std::string("\x00\x04\x10\x01\x00", 5));
  EXPECT_EQ(table->flagWord & 0x2, 0x2) << "a field byte above position 1 carries 0x10";
}

// The same records are loaded under two slot kinds, so the differences come from the kind alone.
// Under the older kind the CRC, the description and the owner written here must all be passed
// over, though the record holds them.
TEST_F(SchemaCache, AnOlderSchemaSkipsTheExtendedPositions) {
  AddedTable added = addTable({"customer", 1, {}, {}, "ADMIN"});
  standin::record(kDb, kMetaFile, added.recordId)[26] = I(4321);
  standin::record(kDb, kMetaFile, added.recordId)[41] = T("about customers");
  ASSERT_EQ(load(kSlotKind40), 0);
  EXPECT_EQ(slot->main->schemaKind, kSchemaOld8);
  TableCacheEntry* table = scTableByRecid(kDb, added.recordId);
  EXPECT_EQ(table->permissions, kPermRead | kPermWrite | kPermCreate | kPermDelete) << "no dump or load lists";
  EXPECT_EQ(table->crc, 0u) << "kind 0x40 keeps no CRC";
  EXPECT_EQ(table->description, nullptr);
  EXPECT_FALSE(table->flags & kTableHidden) << "owners only count with SQL-92 schemas";
  // The old cache is dropped before the second load. The table pointer from the first load is dead
  // from here on and is looked up again.
  scSchemaDrop(slot);
  ASSERT_EQ(load(kSlotKind8000), 0);
  table = scTableByRecid(kDb, added.recordId);
  EXPECT_EQ(table->crc, 4321u);
  EXPECT_STREQ(table->description, "about customers");
}

// Loads the describing database twice, once while hr has a schema of its own and once after that
// was released. Only in the second case does the entry take over hr's connection and number 5.
TEST_F(SchemaCache, ADescribedDatabaseConnectedOnItsOwnTakesTheEntry) {
  DbConnEntry* hr = standin::connect(5, "hr");
  ASSERT_NE(hr, nullptr);
  int64_t hrDb = addDb("hr", "DEVEVOZA", true);
  addTable({"employee", 1, {}, {}, "PUB", "T", hrDb});
  // With its own schema loaded, the described database keeps it and the
  // entry stays separate.
  DbCacheEntry* own = hr->main;
  // The pointer is kept so that the check after the load can tell hr's own entry from one that
  // merely looks like it.
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(load(), 0);
  ASSERT_NE(slot->main->next, nullptr);
  EXPECT_TRUE(slot->main->next->flags & kSchemaEntrySeparate);
  EXPECT_EQ(hr->main, own);
  // Without one, it takes the entry.
  dbSchemaRelease(hr);
  ASSERT_EQ(load(), 0);
  // Read again because load() built new entries; the one seen above belonged to the earlier load.
  DbCacheEntry* entry = slot->main->next;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->connection, hr);
  EXPECT_EQ(entry->slot, 5);
  EXPECT_EQ(hr->main, entry) << "the connected database takes the entry as its main one";
  TableCacheEntry* table = nullptr;
  EXPECT_EQ(scFindTable(entry, "employee", &table, 0, 1), kFindFound);
}

// The two records named twice are allowed to load and only become an error when someone asks for
// that name. The first lookup also shows that case does not matter.
TEST_F(SchemaCache, ViewsAreFoundByName) {
  standin::add(kDb, kMetaView, {{3, T("big-orders")}});
  standin::add(kDb, kMetaView, {{3, T("twice")}});
  standin::add(kDb, kMetaView, {{3, T("twice")}});
  ASSERT_EQ(load(), 0);
  ViewEntry* view = nullptr;
  EXPECT_EQ(scFindView(slot->main, "BIG-ORDERS", &view), kFindFound);
  EXPECT_STREQ(view->name, "big-orders");
  EXPECT_EQ(scFindView(slot->main, "twice", &view), kFindAmbiguous);
  EXPECT_EQ(scFindView(slot->main, "none", &view), kFindNotFound);
}

TEST_F(SchemaCache, CountTablesPushesEveryVisibleMatch) {
  addTable({"customer", 1});
  addTable({"hidden", 2, {}, {}, "ADMIN"});
  ASSERT_EQ(load(), 0);
  // The count pushes its matches on the temporary stack, so the stack must exist first. The small
  // allocation marks a place to return to, and releasing it drops whatever the counts pushed above
  // it before the stack is destroyed.
  tstkCreate();
  void* mark = tstkAlloc(8);
  EXPECT_EQ(scCountTables("customer", 0), 1);
  EXPECT_EQ(scCountTables("hidden", 0), 0);
  tstkRelease(mark);
  tstkDestroy();
}

TEST_F(SchemaCache, CountViewsAndFileTexts) {
  standin::add(kDb, kMetaView, {{3, T("big-orders")}});
  AddedTable customer = addTable({"customer", 1});
  standin::record(kDb, kMetaFile, customer.recordId)[17] = T("can-find(x)");
  ASSERT_EQ(load(), 0);
  tstkCreate();
  void* mark = tstkAlloc(8);
  EXPECT_EQ(scCountViews("big-orders"), 1);
  EXPECT_EQ(scCountViews("none"), 0);
  tstkRelease(mark);
  tstkDestroy();
  const char *text17, *text18;
  // Both pointers start uninitialised, so the call must set each of them. Position 18 was not
  // filled in and comes back as an empty text, not as null.
  scFileFieldsRead(customer.recordId, kDb, &slot->pool, &text17, &text18);
  EXPECT_STREQ(text17, "can-find(x)");
  EXPECT_STREQ(text18, "");
  // No record has this id. text17 still points at the earlier text, so an empty result shows that
  // a failed read overwrites it and leaves nothing old behind.
  scFileFieldsRead(999999, kDb, &slot->pool, &text17, &text18);
  EXPECT_STREQ(text17, "");
}

TEST_F(SchemaCache, StaleMarkFailsLookupsByRecidWhenAsked) {
  AddedTable customer = addTable({"customer", 1});
  ASSERT_EQ(load(), 0);
  scTableMarkStale(kDb, customer.recordId);
  // The last argument asks for the stale check. The entry comes back all the same, so a caller
  // cannot tell from the pointer that the check failed; message 1001 is the visible sign.
  TableCacheEntry* table = scTableByRecidInDb(slot->main, customer.recordId, 1);
  EXPECT_NE(table, nullptr) << "returned even when the stale check fails";
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{1001}));
}

TEST_F(SchemaCache, AFailedReadDuringTheLoadDropsTheSchema) {
  for (int i = 0; i < 5; ++i) addTable({"t" + std::to_string(i), i + 1});
  // Elsewhere a limit of 0 fails the first read. This one lets some reads through, so the load
  // breaks off with part of the schema already built and has something to clean up.
  standin::failAfter(4);
  EXPECT_EQ(load(), kStatusFailed);
  EXPECT_EQ(slot->cacheList, nullptr);
  EXPECT_EQ(slot->main, nullptr);
  EXPECT_FALSE(slot->flags & kConnSchemaLoaded);
  // A negative limit turns the failures off again. Without this the second load would fail as
  // well.
  standin::failAfter(-1);
  EXPECT_EQ(load(), 0) << "the next load starts afresh";
  EXPECT_EQ(slot->main->tableCount, 5);
}

TEST_F(SchemaCache, NoDatabaseTypeGivesMessage857) {
  dvzfake::reset();
  // The lookup of the database type is made to find nothing. The load must stop there, before any
  // entry is put into the list.
  dvzfake::script("dbtypeFind", 0);
  EXPECT_EQ(load(), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{857}));
  EXPECT_EQ(slot->cacheList, nullptr);
}

TEST_F(SchemaCache, RefreshRereadsPermissionsAndMarksUnreadableTablesStale) {
  AddedTable customer = addTable({"customer", 1});
  ASSERT_EQ(load(), 0);
  // The list now names only bob, so the current user loses the right to delete. The other lists
  // are unchanged, which is why reading stays allowed.
  standin::record(kDb, kMetaFile, customer.recordId)[14] = T("bob");
  ASSERT_EQ(scDbTablesRefresh(slot), 0);
  TableCacheEntry* table = scTableByRecid(kDb, customer.recordId);
  EXPECT_FALSE(table->permissions & kPermDelete);
  EXPECT_TRUE(table->permissions & kPermRead);
  // The same entry is used before and after: a refresh updates cached tables in place. When the
  // read fails, the table stays in the cache marked stale, and lookups by name then refuse it.
  standin::failAfter(0);
  EXPECT_EQ(scDbTablesRefresh(slot), kStatusFailed);
  EXPECT_TRUE(table->flags & kTableStale);
}

// A table carrying its can-do texts (as the local schema cache file gives
// them) is tested against them, its record never read again.
TEST_F(SchemaCache, RefreshTestsATablesOwnCanDoTexts) {
  AddedTable customer = addTable({"customer", 1});
  ASSERT_EQ(load(), 0);
  TableCacheEntry* table = scTableByRecid(kDb, customer.recordId);
  ASSERT_NE(table, nullptr);
  // Positions 0, 1, 3 and 4 get texts and 2 stays null. Read and dump admit the user, "!*" refuses
  // everybody, and bob is somebody else, so only the first two rights may remain.
  table->canDo[0] = "*";     // read
  table->canDo[1] = "!*";    // write
  table->canDo[3] = "bob";   // delete
  table->canDo[4] = "*";     // dump
  table->permissions |= 0x80;
  // Any read would now fail and turn the refresh into an error, so a status of 0 proves that the
  // texts alone were used.
  standin::failAfter(0);
  ASSERT_EQ(scDbTablesRefresh(slot), 0) << "no record was read";
  standin::failAfter(-1);
  EXPECT_EQ(table->permissions, kPermRead | kPermDump | 0x80) << "a missing text is an empty list; 0x80 is kept";
  EXPECT_FALSE(table->flags & kTableStale);
}

// CRCs: fed from the records, equal to a CRC computed by hand over the same
// bytes.
TEST_F(SchemaCache, TableCrcOfATableWithoutFieldsCoversNameAndPosition22) {
  AddedTable empty = addTable({"empty", 1});
  standin::record(kDb, kMetaFile, empty.recordId)[22] = I(0x10203);
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, kDb);
  ASSERT_EQ(scdbk(file, empty.recordId, 0), 0);
  // Starts at a value other than zero to show that the function begins its own sum: the expected
  // CRC is computed from 0.
  uint32_t crc = 1;
  ASSERT_EQ(scTableCrc(file, &crc), 0);
  // The name goes in as capitals without an end mark. Of 0x10203 only the low 16 bits count, high
  // byte first, which gives 0x02 and 0x03; the leading 1 is lost.
  const uint8_t expected[] = {'E', 'M', 'P', 'T', 'Y', 0x02, 0x03};
  EXPECT_EQ(crc, crc16Arc(0, expected, sizeof expected));
  ASSERT_EQ(scTableCrcStore(file), 0);
  EXPECT_EQ(static_cast<uint32_t>(bufGetIntField(file, 26)), crc);
  standin::failAfter(0);
  // On a failed read the result is set to zero, not left at the good value from the call before.
  EXPECT_EQ(scTableCrc(file, &crc), -1);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{1974}));
  bufRelease(file);
}

TEST_F(SchemaCache, TableAndIndexCrcsFollowTheirRecords) {
  // The index has num as its component, so one table serves both sums: changing num must change
  // the table's CRC, and removing it must break the index's.
  AddedTable customer = addTable({"customer", 1, {{"name", 1}, {"num", 4}}, {{"cust-num", 1, {"num"}, true}}});
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, kDb);
  ASSERT_EQ(scdbk(file, customer.recordId, 0), 0);
  uint32_t before = 0;
  ASSERT_EQ(scTableCrc(file, &before), 0);
  // The change is made behind the open file buffer. The second sum can differ only because the
  // field records are read again for each call.
  standin::record(kDb, kMetaField, customer.fields["num"])[16] = I(3);
  uint32_t after = 0;
  ASSERT_EQ(scTableCrc(file, &after), 0);
  EXPECT_NE(before, after) << "the extent is part of the CRC";
  bufRelease(file);

  MetaQuery* index = bufOpenRecidBuffer(kMetaIndexTable, kDb);
  ASSERT_EQ(scdbk(index, customer.indexes["cust-num"], 0), 0);
  uint32_t crc = 0;
  ASSERT_EQ(scIndexCrc(index, &crc), 0);
  // The index name and the component's field name go in as capitals, each followed by numbers
  // written in bytes: 8 + 4 for CUST-NUM and 3 + 6 for NUM, 21 bytes in all. Changing a width or
  // the order here changes the CRC of each index with such a name.
  const uint8_t expected[] = {'C', 'U', 'S', 'T', '-', 'N', 'U', 'M', 0, 1, 0, 1, 'N', 'U', 'M', 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(crc, crc16Arc(0, expected, sizeof expected));
  // The index record still refers to the erased field. The sum cannot be completed without that
  // field's name, so the call must fail and not return a CRC over the rest.
  standin::erase(kDb, kMetaField, customer.fields["num"]);
  EXPECT_EQ(scIndexCrc(index, &crc), -1) << "a component naming a missing field";
  bufRelease(index);
}

}  // namespace
}  // namespace schematest
