// Databases made by the generator, with and without a user schema, loaded
// into the schema cache: the meta tables and the user tables with their
// fields and indexes, CRCs equal to those computed again from the records,
// and the damage the generator's hooks write.
#include <fstream>
#include <memory>
#include <string>

#include "generated_db.h"
#include "kvdb.h"
#include "schema_fixture.h"
#include "tests/support/temp_dir.h"

namespace schematest {
namespace {

constexpr const char* kUserSchema = R"schema(
TABLE customer DESC "who buys"
FIELD cust-num integer
FIELD name character FORMAT "x(30)"
FIELD balance decimal DECIMALS 2
FIELD since date
FIELD active logical
FIELD notes character EXTENT 3
INDEX cust-num UNIQUE ON cust-num
INDEX name-since ON name ABBREVIATED
INDEX cust-word WORD ON name
TABLE cust-hist
FIELD cust-num integer
FIELD changed date
TABLE item
FIELD item-num integer
)schema";

// The tables of a database generated without a user schema.
constexpr size_t kMetaAndVirtualTables = std::size(meta::kTables) + std::size(meta::kVirtualTables);

// Every test but the catalogue check starts with makeAndLoad, which replaces the schema held by
// the slot inherited from the base fixture. A test that wants other tables changes schemaText
// first.
class GeneratedDb : public SchemaFixture {
 protected:
  // Makes the database, copies its meta-schema and loads the cache: the
  // status of the load.
  int makeAndLoad(bool userSchema, KvdbMetaHook hook = {}, bool readInPlace = false) {
    KvdbCreateOptions options;
    options.db = (dir.path() / "sports").string();
    options.metaSchema = true;
    options.clusterKb = 16;  // a small before-image cluster: quicker to make
    // The hook is called on the meta-schema records as they are written, so a test can alter
    // values before the loaders see them. An empty hook leaves them as generated.
    options.metaHook = std::move(hook);
    if (userSchema) {
      options.schemaFile = (dir.path() / "sports.schema").string();
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before kvdbCreate reads the file.
      std::ofstream(options.schemaFile) << schemaText;
    }
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    // The generated files must pass the database check as well, so a later load failure is not the
    // result of a badly formed database.
    EXPECT_TRUE(kvdbCheck(options.db).problems.empty());
    int64_t dbRecid = 0;
    if (readInPlace) {
      // The live database is owned by the fixture because the attached number goes on reading
      // through it after this method returns.
      live = std::make_unique<standin::LiveDatabase>(options.db, &error);
      EXPECT_EQ(error, "");
      standin::attach(kDb, live.get());
    } else {
      EXPECT_EQ(standin::loadGenerated(options.db, kDb, &error), 0) << error;
    }
    // The database's own _Db record: the local one.
    MetaQuery* dbs = bufOpenQuery(kMetaDbTableNum, kIxDbByName, kDb, nullptr);
    // Position 10 marks the local database. Records for other schemas are passed over, and the id
    // stays 0 if none is marked.
    while (bufNextRecord(dbs) == 0)
      if (bufGetLogicalField(dbs, 10)) dbRecid = bfRecordId(dbs->buffer);
    bufCloseQuery(dbs);
    // The order matters: the old schema is dropped, the slot is set up with the _Db record id, and
    // only then does the load run, since it starts from that record.
    scSchemaDrop(slot);
    scSlotPrepare(slot, kSlotKind8000, 0, dbRecid, 16);
    return scSchemaLoad(slot);
  }

  // The messages reported, as text: number and arguments.
  static std::string messages() {
    // Used as failure text, so a failed load shows what was reported. A call with the values 996
    // and x becomes "996 x ; ", and a value that is neither text nor a 64-bit integer becomes a
    // question mark.
    std::string text;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) {
      for (const dvzfake::Value& v : call.args)
        text += std::holds_alternative<std::string>(v)  ? std::get<std::string>(v) + " "
                : std::holds_alternative<int64_t>(v) ? std::to_string(std::get<int64_t>(v)) + " "
                                                     : "? ";
      text += "; ";
    }
    return text;
  }

  // Follows the linked list of the slot's main schema only; tables of other schemas in the same
  // database are not included.
  std::vector<std::string> tableNames() {
    std::vector<std::string> names;
    for (TableCacheEntry* table = slot->main->tables; table; table = table->next) names.push_back(table->name);
    return names;
  }

  kv::test::TempDir dir;
  // Declared after the directory and so destroyed before it, which lets go of the database while
  // its directory object still exists.
  std::unique_ptr<standin::LiveDatabase> live;
  std::string schemaText = kUserSchema;
};

TEST_F(GeneratedDb, MetaTablesLoadWithoutAUserSchema) {
  ASSERT_EQ(makeAndLoad(false), 0) << messages();
  std::vector<std::string> names = tableNames();
  for (const meta::TableDef& def : meta::kTables) {
    SCOPED_TRACE(std::string(def.name));
    TableCacheEntry* table = nullptr;
    // The name is turned into a std::string to get a null-terminated text. The temporary lasts
    // until the end of the statement, which covers the call.
    ASSERT_EQ(scFindTable(slot->main, std::string(def.name).c_str(), &table, 0, 1), kFindFound);
    EXPECT_EQ(table->number, def.number);
    EXPECT_EQ(table->fieldCount, def.positions);
    // Lookup by number must return the very entry found by name, not a second copy of it.
    EXPECT_EQ(scTableByNumber(kDb, def.number), table);
  }
  // The cache counts the virtual tables too, so the total is the sum of both generator tables.
  EXPECT_EQ(slot->main->tableCount, static_cast<int>(kMetaAndVirtualTables));
  TableCacheEntry* field = scTableByNumber(kDb, meta::kField);
  // The index entries have to be loaded before the name and component lookups below can find them.
  ASSERT_EQ(scTableIndexesLoad(field), 0);
  EXPECT_STREQ(scIndexName(field, 2), "_File/Field");
  EXPECT_EQ(scIndexFind(field, 2)->componentCount, 2);
}

// The virtual tables are in the meta-schema of every generated database, so
// the cache finds them by name and number (the name a refusal on one gives)
// with the field count their rows are formatted with.
TEST_F(GeneratedDb, VirtualTablesLoadWithTheirNumbersAndFieldCounts) {
  ASSERT_EQ(makeAndLoad(false), 0) << messages();
  for (const meta::VirtualTableDef& def : meta::kVirtualTables) {
    SCOPED_TRACE(std::string(def.name));
    TableCacheEntry* table = scTableByNumber(kDb, def.number);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->name, def.name);
    EXPECT_EQ(table->fieldCount, def.fields);
    TableCacheEntry* named = nullptr;
    ASSERT_EQ(scFindTable(slot->main, std::string(def.name).c_str(), &named, 0, 1), kFindFound);
    // Compares addresses: both ways of finding a virtual table must lead to one shared cache
    // entry.
    EXPECT_EQ(named, table);
    EXPECT_EQ(scTableStale(table), 0);
  }
}

TEST_F(GeneratedDb, UserTablesLoadWithFieldsIndexesAndCrcs) {
  ASSERT_EQ(makeAndLoad(true), 0) << messages();
  TableCacheEntry* customer = nullptr;
  ASSERT_EQ(scFindTable(slot->main, "customer", &customer, 0, 1), kFindFound);
  TableCacheEntry* found = nullptr;
  // The 1 after the result argument allows abbreviated names. Both customer and cust-hist begin
  // with cust, so the lookup is ambiguous, while ite fits only item.
  EXPECT_EQ(scFindTable(slot->main, "cust", &found, 1, 1), kFindAmbiguous);
  EXPECT_EQ(scFindTable(slot->main, "ite", &found, 1, 1), kFindFound);
  EXPECT_STREQ(found->name, "item");
  EXPECT_STREQ(customer->description, "who buys");

  struct Expected {
    const char* name;
    int16_t dataType;
    int16_t extent;
  } fields[] = {{"cust-num", 4, 0}, {"name", 1, 0}, {"balance", 5, 0}, {"since", 2, 0}, {"active", 3, 0}, {"notes", 1, 3}};
  // Field positions start at 2 and follow the order of the schema text: cust-num is 2, name is 3,
  // and notes is 7. The array field notes takes a single position despite its extent of 3.
  int16_t position = 2;
  for (const Expected& e : fields) {
    SCOPED_TRACE(e.name);
    FieldInfo info{};
    ASSERT_EQ(scFieldRead(slot->main, e.name, customer->recordId, &info, 0), 0);
    EXPECT_EQ(info.dataType, e.dataType);
    EXPECT_EQ(info.extent, e.extent);
    EXPECT_EQ(info.position, position++);
  }
  ASSERT_EQ(scTableIndexesLoad(customer), 0);
  // The primary pointer must refer to the entry in the table's own index array. The schema text
  // marks no index as primary, and cust-num, the first one declared, is expected.
  EXPECT_EQ(customer->primary, scIndexFind(customer, customer->primary->number));
  EXPECT_STREQ(customer->primary->name, "cust-num");
  // Masks out the two flags of interest, so other bits set on the index don't affect the
  // comparison.
  EXPECT_EQ(customer->primary->flags & (kIndexUnique | kIndexActive), kIndexUnique | kIndexActive);
  IndexCacheEntry* nameSince = nullptr;
  // The index array has no stored length here; an entry with number -1 ends it.
  for (IndexCacheEntry* index = customer->indexes; index->number != -1; ++index)
    if (std::string(index->name) == "name-since") nameSince = index;
  ASSERT_NE(nameSince, nullptr);
  EXPECT_EQ(nameSince->flags & kIndexAbbreviated, kIndexAbbreviated);
  ASSERT_EQ(scTableFieldsLoad(customer), 0);
  EXPECT_EQ(customer->fieldList->count, 6);

  // Every table's CRC and every index's CRC equal those computed again.
  int tables = 0;
  MetaQuery* file = bufOpenQuery(kMetaFile, kIxFileByName, kDb, nullptr);
  // Visits the _File records of the whole database, meta and virtual tables included, and compares
  // the CRC stored at position 26 with a fresh computation.
  while (bufNextRecord(file) == 0) {
    uint32_t crc = 0;
    ASSERT_EQ(scTableCrc(file, &crc), 0);
    // The stored value is read as an integer and cast to unsigned, so a CRC with its top bit set
    // compares equal to the computed one.
    EXPECT_EQ(static_cast<uint32_t>(bufGetIntField(file, 26)), crc) << bufGetTextOrEmpty(file, 2);
    ++tables;
  }
  bufCloseQuery(file);
  // Proves the loop really visited the records: the generator's own tables plus the three from the
  // schema text. An empty query would otherwise pass unnoticed.
  EXPECT_EQ(tables, static_cast<int>(kMetaAndVirtualTables) + 3);
  int indexes = 0;
  for (int64_t table : {customer->recordId, scTableByNumber(kDb, meta::kField)->recordId}) {
    MetaQuery* index = bufOpenQuery(kMetaIndexTable, kIxIndexByTable, kDb, &table);
    while (bufNextRecord(index) == 0) {
      uint32_t crc = 0;
      ASSERT_EQ(scIndexCrc(index, &crc), 0);
      // The unknown value is checked apart from the number, so an index without a stored CRC is
      // reported as such and not just as a mismatch.
      EXPECT_FALSE(bufFieldIsUnknown(index, 20)) << bufGetTextOrEmpty(index, 3);
      EXPECT_EQ(static_cast<uint32_t>(bufGetIntField(index, 20)), crc) << bufGetTextOrEmpty(index, 3);
      ++indexes;
    }
    bufCloseQuery(index);
  }
  // customer declares three indexes in the schema text; the other three belong to the meta table
  // _Field.
  EXPECT_EQ(indexes, 3 + 3) << "customer's and _Field's";
}

// The same database read where it lies, through index cursors: the cache
// equals the one loaded from the copy, and the brackets the loaders build
// (by table and name, by table, by index) find the records.
TEST_F(GeneratedDb, ReadInPlaceThroughIndexCursors) {
  ASSERT_EQ(makeAndLoad(true, {}, true), 0) << messages();
  std::vector<std::string> names = tableNames();
  EXPECT_EQ(names.size(), kMetaAndVirtualTables + 3);
  TableCacheEntry* customer = nullptr;
  ASSERT_EQ(scFindTable(slot->main, "customer", &customer, 0, 1), kFindFound);
  FieldInfo info{};
  ASSERT_EQ(scFieldRead(slot->main, "balance", customer->recordId, &info, 0), 0);
  EXPECT_EQ(info.dataType, 5);
  // A table id of -1 searches without naming a table. cust-num is then found in two tables and is
  // ambiguous, whereas balance above is read through customer's own id.
  EXPECT_EQ(scFieldRead(slot->main, "cust-num", -1, &info, 0), kFindAmbiguous) << "in customer and cust-hist";
  ASSERT_EQ(scTableIndexesLoad(customer), 0);
  EXPECT_STREQ(customer->primary->name, "cust-num");
  ASSERT_EQ(scTableFieldsLoad(customer), 0);
  EXPECT_EQ(customer->fieldList->count, 6);
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, kDb);
  // Positions the buffer on customer's _File record by record id, which scTableCrc and the
  // stored-value read below both need.
  ASSERT_EQ(scdbk(file, customer->recordId, 0), 0);
  uint32_t crc = 0;
  ASSERT_EQ(scTableCrc(file, &crc), 0);
  EXPECT_EQ(static_cast<uint32_t>(bufGetIntField(file, 26)), crc);
  bufRelease(file);
  // The pair checks both outcomes of a key bracket: customer's id has field records, and an id
  // that no table uses must give the no-key status rather than a neighbouring entry.
  EXPECT_EQ(bufKeyLookup(kMetaField, kIxFieldByTable, customer->recordId, kDb), 0);
  EXPECT_EQ(bufKeyLookup(kMetaField, kIxFieldByTable, 999999, kDb), kStatusNoKey);
}

// The connection manager connects the generated database, read in place:
// its slot connect loads the schema from the database's own _Db record; a
// load that fails refuses the connect and leaves no entry behind.
TEST_F(GeneratedDb, TheConnectionManagerConnectsAndLoadsTheDatabase) {
  ASSERT_EQ(makeAndLoad(true, {}, true), 0) << messages();
  constexpr int kOrders = 4;
  // The same live database is attached under a second number, so the connection manager's load can
  // be compared with the slot already loaded by hand.
  standin::attach(kOrders, live.get());
  DbConnEntry* orders = standin::connect(kOrders, "orders");
  ASSERT_NE(orders, nullptr) << messages();
  EXPECT_TRUE(orders->flags & kConnSchemaLoaded);
  ASSERT_NE(orders->main, nullptr);
  EXPECT_EQ(orders->main->tableCount, slot->main->tableCount);
  EXPECT_EQ(orders->main->dbRecordId, slot->main->dbRecordId) << "the database's own _Db record";
  TableCacheEntry* customer = nullptr;
  ASSERT_EQ(scFindTable(orders->main, "customer", &customer, 0, 1), kFindFound);
  // Numbers are looked up per connected database, so the entry must be the one in this
  // connection's cache.
  EXPECT_EQ(scTableByNumber(kOrders, customer->number), customer);
  FieldInfo info{};
  EXPECT_EQ(scFieldRead(orders->main, "balance", customer->recordId, &info, 0), 0);
  EXPECT_EQ(info.dataType, 5);

  constexpr int kBroken = 5;
  standin::attach(kBroken, live.get());
  standin::failAfter(3);
  EXPECT_EQ(standin::connect(kBroken, "broken"), nullptr);
  standin::failAfter(-1);
  // A refused connect must be gone under its name as well as its number, or a later lookup would
  // find a connection without a schema.
  EXPECT_EQ(dbFindByLogicalName("broken"), nullptr);
  EXPECT_EQ(dbFindByNumber(kBroken), nullptr);
}

// Triggers, views and the schemas of other databases as the generator
// writes them, read in place.
TEST_F(GeneratedDb, TriggersViewsAndOtherSchemas) {
  // Has to be set before makeAndLoad, which writes this text to the file the generator reads.
  schemaText = R"schema(
DATABASE hr
DATABASE old INACTIVE
VIEW big-orders
TABLE customer
FIELD name character
FIELD city character
TRIGGER WRITE "trg/cust-w.p" OVERRIDABLE CRC 77
TRIGGER ASSIGN name "trg/name.p"
TABLE employee DB hr
FIELD ename character
TABLE archive DB old
FIELD x integer
)schema";
  ASSERT_EQ(makeAndLoad(true, {}, true), 0) << messages();
  std::vector<std::string> schemas;
  // Lists the schemas in cache order, leaving out entries flagged as separate. The expected order
  // is the main database first, then the others as the text declares them.
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next)
    if (!(entry->flags & kSchemaEntrySeparate)) schemas.push_back(entry->logicalName);
  EXPECT_EQ(schemas, (std::vector<std::string>{"sports", "hr", "old"}));
  DbCacheEntry* hr = slot->main->next;
  while (hr && std::string(hr->logicalName) != "hr") hr = hr->next;
  ASSERT_NE(hr, nullptr);
  TableCacheEntry* table = nullptr;
  EXPECT_EQ(scFindTable(hr, "employee", &table, 0, 1), kFindFound);
  // A lookup searches the schema entry it is given: employee belongs to hr, so it is found there
  // and not through the main schema.
  EXPECT_EQ(scFindTable(slot->main, "employee", &table, 0, 1), kFindNotFound);
  EXPECT_EQ(scFindTable(slot->main, "archive", &table, 0, 2), kFindNotFound) << "its schema is inactive";
  ViewEntry* view = nullptr;
  EXPECT_EQ(scFindView(slot->main, "big-orders", &view), kFindFound);

  TableCacheEntry* customer = nullptr;
  ASSERT_EQ(scFindTable(slot->main, "customer", &customer, 0, 1), kFindFound);
  scTriggerLocationSet("", 0);
  ASSERT_EQ(scTableTriggersLoad(customer), 0) << messages();
  ASSERT_NE(customer->triggers, nullptr);
  // Table triggers sit in fixed slots, one for each event. The text defines only a WRITE trigger,
  // expected in slot 3, and the flags of the remaining slots must be 0.
  for (int at = 0; at < kTableTriggerSlots; ++at) {
    SCOPED_TRACE(at);
    if (at == 3) {
      EXPECT_STREQ(customer->triggers[at].procedure, "trg/cust-w.p");
      EXPECT_EQ(customer->triggers[at].flags, 0x1 | 0x2 | 0x8);
      // The checksum is the CRC 77 written in the trigger's line of the schema text.
      EXPECT_EQ(customer->triggers[at].checksum, 77);
    } else {
      EXPECT_EQ(customer->triggers[at].flags, 0);
    }
  }
  ASSERT_EQ(scFieldTriggersLoad(customer), 0) << messages();
  ASSERT_NE(customer->fieldTriggers, nullptr);
  // The entries follow the table's fields, which start at position 2, so entry 0 is name and entry
  // 1 is city. A field without a trigger is recognised by a fieldRecid of -1.
  EXPECT_EQ(customer->fieldTriggers[0].position, 2);
  EXPECT_STREQ(customer->fieldTriggers[0].procedure, "trg/name.p");
  EXPECT_EQ(customer->fieldTriggers[0].dataType, 1);
  EXPECT_EQ(customer->fieldTriggers[1].fieldRecid, -1) << "city has no trigger";
}

// Meta-schema records altered by the generator's hooks as they are written:
// each gives its message and a failed load of the part that reads it.
TEST_F(GeneratedDb, DamageWrittenByTheGeneratorsHooks) {
  // Names the load at which the damage shows. Values read by scSchemaLoad fail the whole load,
  // while damage to index or field data shows only when that part of the table is loaded.
  enum class Stage { kConnect, kIndexes, kFields };
  // Each case overwrites one value in customer's meta records. For example, the field count
  // becomes 3 although its six fields lie at positions 2 to 7, and the index count becomes 1
  // although three indexes exist. Members not used by a case's meta table are 0.
  struct Case {
    const char* what;
    int metaTable;
    int fieldPosition;  // _Field records: the field's position
    int component;      // _Index-Field records: the component number
    int position;       // the value changed
    MetaValue value;
    Stage stage;
    int64_t message;
  } cases[] = {
      {"_File index count below its _Index records", -1, 0, 0, 6, MetaValue::number(1), Stage::kIndexes, 996},
      {"_File field count below its _Field positions", -1, 0, 0, 10, MetaValue::number(3), Stage::kFields, 8004},
      {"template record id that finds nothing", -1, 0, 0, 9, MetaValue::number(kKvdbMissingRecid), Stage::kConnect, 8004},
      {"table name holding the unknown value", -1, 0, 0, 2, MetaValue::unknown(), Stage::kConnect, 8004},
      {"unknown data-type code", -2, 3, 0, 5, MetaValue::number(77), Stage::kFields, 8004},
      {"_Field position beyond the table's count", -2, 3, 0, 11, MetaValue::number(40), Stage::kFields, 8004},
      {"_Index-Field naming a missing field", -4, 0, 1, 4, MetaValue::number(kKvdbMissingRecid), Stage::kIndexes, 996},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Every case generates a database under the same name, so each needs a new directory. The
    // object is destroyed and built again in the same storage; the two statements belong together,
    // because the fixture destroys this member once more at the end.
    dir.~TempDir();
    new (&dir) kv::test::TempDir();
    // Keeps a reference to the current case, which is fine as long as the hook runs only while
    // makeAndLoad generates the database in this iteration.
    auto hook = [&c](MetaRecordView& view) {
      if (view.table != "customer" || view.metaTable != c.metaTable) return;
      // Narrows the change to one record: for _Field the field at the given position, where 3 is
      // name, and for _Index-Field the given component of cust-num. The _File cases need no more
      // than the table name.
      if (c.metaTable == -2 && view.fieldPosition != c.fieldPosition) return;
      if (c.metaTable == -4 && (view.index != "cust-num" || view.component != c.component)) return;
      (*view.values)[c.position] = c.value;
    };
    int status = makeAndLoad(true, hook);
    if (c.stage == Stage::kConnect) {
      EXPECT_EQ(status, kStatusFailed);
      // A failed schema load must leave nothing half built: the slot's cache list is empty and its
      // loaded flag is clear.
      EXPECT_EQ(slot->cacheList, nullptr) << "the slot's schema is dropped";
      EXPECT_FALSE(slot->flags & kConnSchemaLoaded);
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message})) << messages();
      // Without a schema there is no customer entry to find, so the remaining checks don't apply
      // to this case.
      continue;
    }
    // Damage in index or field records must not stop the schema load itself; it comes to light
    // only in the separate load below.
    ASSERT_EQ(status, 0) << messages();
    TableCacheEntry* customer = nullptr;
    ASSERT_EQ(scFindTable(slot->main, "customer", &customer, 0, 1), kFindFound);
    int failed = c.stage == Stage::kIndexes ? scTableIndexesLoad(customer) : scTableFieldsLoad(customer);
    EXPECT_EQ(failed, kStatusFailed);
    // A failed load leaves the matching pointer null, so a partly filled array is never handed
    // out. The cast gives both branches of the conditional the same pointer type.
    EXPECT_EQ(c.stage == Stage::kIndexes ? static_cast<void*>(customer->indexes) : customer->fieldList, nullptr);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message})) << messages();
    TableCacheEntry* item = nullptr;
    EXPECT_EQ(scFindTable(slot->main, "item", &item, 0, 1), kFindFound);
    // The hook altered customer's records alone, so item must still load completely after
    // customer's failure.
    EXPECT_EQ(scTableIndexesLoad(item), 0) << "the rest of the schema is whole";
    EXPECT_EQ(scTableFieldsLoad(item), 0);
  }
}

// Needs no database: it compares a list of table, position and data type with the generator's own
// table definitions, so a position that moved or changed type is caught without running a load.
TEST_F(GeneratedDb, EveryPositionTheLoaderReadsIsInTheCatalogue) {
  struct Read {
    int table;
    int position;
    int dataType;
  } reads[] = {
      {meta::kFile, 2, meta::kCharacter},   {meta::kFile, 3, meta::kRecid},       {meta::kFile, 4, meta::kInteger},
      {meta::kFile, 6, meta::kInteger},     {meta::kFile, 7, meta::kInteger},     {meta::kFile, 8, meta::kInteger},
      {meta::kFile, 9, meta::kRecid},       {meta::kFile, 10, meta::kInteger},    {meta::kFile, 11, meta::kCharacter},
      {meta::kFile, 12, meta::kCharacter},  {meta::kFile, 13, meta::kCharacter},  {meta::kFile, 14, meta::kCharacter},
      {meta::kFile, 16, meta::kRecid},      {meta::kFile, 17, meta::kCharacter},  {meta::kFile, 21, meta::kRecid},
      {meta::kFile, 22, meta::kInteger},    {meta::kFile, 26, meta::kInteger},    {meta::kFile, 29, meta::kRaw},
      {meta::kFile, 41, meta::kCharacter},  {meta::kFile, 42, meta::kCharacter},  {meta::kFile, 43, meta::kCharacter},
      {meta::kFile, 18, meta::kCharacter},  {meta::kFile, 44, meta::kCharacter},  {meta::kFile, 45, meta::kCharacter},
      {meta::kFile, 54, meta::kCharacter},  {meta::kFile, 57, meta::kCharacter},
      {meta::kField, 2, meta::kRecid},      {meta::kField, 3, meta::kCharacter},  {meta::kField, 4, meta::kCharacter},
      {meta::kField, 5, meta::kInteger},    {meta::kField, 6, meta::kCharacter},  {meta::kField, 7, meta::kCharacter},
      {meta::kField, 8, meta::kLogical},    {meta::kField, 9, meta::kCharacter},  {meta::kField, 10, meta::kLogical},
      {meta::kField, 11, meta::kInteger},   {meta::kField, 12, meta::kInteger},   {meta::kField, 13, meta::kInteger},
      {meta::kField, 14, meta::kCharacter}, {meta::kField, 15, meta::kCharacter}, {meta::kField, 16, meta::kInteger},
      {meta::kField, 17, meta::kCharacter}, {meta::kField, 18, meta::kCharacter}, {meta::kField, 19, meta::kCharacter},
      {meta::kField, 21, meta::kCharacter}, {meta::kField, 22, meta::kInteger},   {meta::kField, 23, meta::kInteger},
      {meta::kField, 24, meta::kInteger},   {meta::kField, 27, meta::kLogical},   {meta::kField, 31, meta::kInteger},
      {meta::kField, 32, meta::kInteger},   {meta::kField, 33, meta::kInteger},   {meta::kField, 38, meta::kInteger},
      {meta::kField, 43, meta::kCharacter}, {meta::kField, 44, meta::kCharacter}, {meta::kField, 45, meta::kCharacter},
      {meta::kField, 46, meta::kCharacter}, {meta::kField, 47, meta::kCharacter}, {meta::kField, 48, meta::kCharacter},
      {meta::kField, 53, meta::kInteger},
      {meta::kIndex, 2, meta::kRecid},      {meta::kIndex, 3, meta::kCharacter},  {meta::kIndex, 4, meta::kLogical},
      {meta::kIndex, 5, meta::kInteger},    {meta::kIndex, 6, meta::kInteger},    {meta::kIndex, 9, meta::kLogical},
      {meta::kIndex, 12, meta::kInteger},   {meta::kIndex, 17, meta::kInteger},
      {meta::kIndexField, 2, meta::kRecid}, {meta::kIndexField, 4, meta::kRecid}, {meta::kIndexField, 5, meta::kLogical},
      {meta::kIndexField, 6, meta::kLogical}, {meta::kIndexField, 7, meta::kLogical},
      {meta::kDb, 2, meta::kCharacter},     {meta::kDb, 4, meta::kCharacter},     {meta::kDb, 6, meta::kRecid},
      {meta::kDb, 9, meta::kLogical},       {meta::kDb, 10, meta::kLogical},      {meta::kView, 3, meta::kCharacter},
      {meta::kFileTrigger, 2, meta::kRecid}, {meta::kFileTrigger, 3, meta::kCharacter},
      {meta::kFileTrigger, 4, meta::kCharacter}, {meta::kFileTrigger, 5, meta::kLogical},
      {meta::kFileTrigger, 6, meta::kInteger}, {meta::kFieldTrigger, 2, meta::kRecid},
      {meta::kFieldTrigger, 3, meta::kRecid}, {meta::kFieldTrigger, 4, meta::kInteger},
      {meta::kFieldTrigger, 5, meta::kCharacter}, {meta::kFieldTrigger, 6, meta::kCharacter},
      {meta::kFieldTrigger, 7, meta::kLogical}, {meta::kFieldTrigger, 8, meta::kInteger},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(std::to_string(read.table) + " position " + std::to_string(read.position));
    const meta::TableDef* def = meta::tableByNumber(read.table);
    // Stops the test on an unknown table number, since the next line dereferences the definition.
    ASSERT_NE(def, nullptr);
    const meta::FieldDef* field = meta::fieldAt(*def, read.position);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->dataType, read.dataType);
  }
  // The indexes the loader walks exist.
  for (const auto& [table, index] : std::vector<std::pair<int, int>>{
           {-1, 1}, {-2, 2}, {-2, 3}, {-2, 4}, {-3, 5}, {-4, 6}, {-6, 1023}, {-30, 994}, {-65, 1000}, {-66, 1021}}) {
    SCOPED_TRACE(std::to_string(table) + " index " + std::to_string(index));
    EXPECT_FALSE(standin::indexComponents(table, index).empty());
  }
}

}  // namespace
}  // namespace schematest
