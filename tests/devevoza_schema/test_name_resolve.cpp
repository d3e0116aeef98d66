// Field and buffer name resolution over two connected generated databases:
// candidates by field name, abbreviations under the exact-names flag, tables
// hidden from SQL-89, database qualifiers written as aliases, and the
// messages when nothing answers.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/schema/name_resolve.h"
#include "devevoza/support/pool.h"
#include "generated_db.h"
#include "kvdb.h"
#include "schema_fixture.h"
#include "tests/support/temp_dir.h"

namespace schematest {
namespace KV_TEST_FILE_ID {

constexpr int kOrdersDb = 4;

// The field names are chosen for how they overlap. cust-num also stands in the order table of the
// other database, city begins city-code, and phone begins phone-home and phone-work. The tests
// compare whole candidate lists, so a new field starting with cit, pho or cust-n would change
// expected results.
constexpr const char* kSportsSchema = R"schema(
TABLE customer
FIELD cust-num integer
FIELD name character
FIELD city character
FIELD city-code character
FIELD phone character
FIELD phone-home character
FIELD phone-work character
INDEX cust-num UNIQUE ON cust-num
)schema";

// ledger.city-name begins with city but belongs to another table, so it stays a candidate beside
// customer.city when no table is given. amount exists only in ledger, which lets one name show
// whether that table is hidden.
constexpr const char* kOrdersSchema = R"schema(
TABLE order
FIELD cust-num integer
FIELD order-date date
INDEX cust-num ON cust-num
TABLE ledger
FIELD amount decimal
FIELD city-name character
)schema";

// A field reference or buffer-name node: its slots hold leaves.
struct NameNode {
  std::vector<SourceToken> tokens;
  // The node points into slots and the slots point into tokens. Both vectors get their full size
  // in the constructor and must not grow afterwards, and a copied NameNode would still point into
  // the vectors of the one it came from.
  std::vector<ParseNode*> slots;
  ParseNode node{};
  explicit NameNode(std::vector<const char*> texts) : tokens(texts.size()), slots(texts.size(), nullptr) {
    for (size_t i = 0; i < texts.size(); ++i) {
      // A null text leaves its slot null, which is how a test skips a position. {"cust-num", null,
      // null, null, null, "ord"} gives six slots of which only 0 and 5 hold a leaf.
      if (!texts[i]) continue;
      tokens[i].code = kDefaultLeafCode;
      // The cast is needed because the token's text is not const. The texts are string literals,
      // so nothing may write through this pointer.
      tokens[i].text = const_cast<char*>(texts[i]);
      slots[i] = asNode(&tokens[i]);
    }
    node.code = kNodeFieldReference;
    // The count includes the null slots, so a later position such as the database in slot 5 is
    // still within the node.
    node.count = static_cast<int16_t>(texts.size());
    node.children = slots.data();
  }
};

// Holds two connected databases and one ResolveScope. A test fills in the scope's buffers, query,
// trigger or flags and then calls the resolver, which reads them through the pointer registered in
// SetUp. Messages sent on the way are recorded by the fake and read back with messages().
class NameResolve : public SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    poolInit(&pool, 0);
    // slot is the base fixture's connection, so this has to follow SchemaFixture::SetUp.
    sports = slot;
    makeDb("sports", kDb, kSportsSchema, sports);
    orders = standin::connect(kOrdersDb, "orders");
    ASSERT_NE(orders, nullptr);
    makeDb("orders", kOrdersDb, kOrdersSchema, orders);
    dvzfake::reset();
    standin::install();
    // The database type's lookup by name finds what the _Field scan finds.
    dvzfake::script_action("dbdFindByNameKey", [this] {
      // The action gets no arguments of its own. It takes them from the newest recorded call: the
      // database number first, then the request.
      const dvzfake::Call& call = dvzfake::calls().back();
      DbConnEntry* at = dbFindByNumber(static_cast<int>(std::get<int64_t>(call.args.at(0))));
      // The recorded argument is a pointer to const, but the request is also where the answer
      // goes, so the const is cast away.
      auto* request = static_cast<FieldNameKeyRequest*>(const_cast<void*>(std::get<const void*>(call.args.at(1))));
      // A zero tableRecid means the caller named no table, and the null passed on lets the scan
      // look through all tables of the database.
      TableCacheEntry* table = request->tableRecid ? scTableByRecidInSlot(at, request->tableRecid) : nullptr;
      int capacity = 4;
      // The scan takes the address of this pointer and of its capacity, so it can put a larger
      // array in place of these four pairs. The array therefore comes from the pool and is read
      // through found afterwards.
      auto* found = static_cast<FieldRecidPair*>(poolAllocZ(&pool, sizeof(FieldRecidPair) * 4));
      const int n = scFieldCandidatesScan(at, request->name, table, &pool, &found, &capacity);
      // Only as many pairs are copied as the request has room for, while the count set below is
      // the full number found. A caller sees from a count above its capacity that the pairs are
      // incomplete.
      for (int i = 0; i < n && i < request->capacity; ++i) request->pairs[i] = found[i];
      request->count = n + lookupSurplus;
    });
    // Only the address is registered, so later changes to scope reach the resolver without another
    // call.
    scSetResolveScope(&scope);
  }
  void TearDown() override {
    // The scope is a member of this fixture, so the pointer is cleared before the object goes away
    // and a later test cannot reach it.
    scSetResolveScope(nullptr);
    poolReset(&pool);
    SchemaFixture::TearDown();
  }

  // The databases are made once for the suite; each test copies their
  // meta-schema into the stand-in and loads it.
  static void SetUpTestSuite() { dir = new kv::test::TempDir(); }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  void makeDb(const char* name, int number, const char* schema, DbConnEntry* at) {
    const std::string db = (dir->path() / name).string();
    std::string error;
    if (!std::filesystem::exists(db + ".db")) {
      KvdbCreateOptions options;
      options.db = db;
      options.metaSchema = true;
      options.clusterKb = 16;
      options.schemaFile = (dir->path() / (std::string(name) + ".schema")).string();
      // The stream is a temporary that closes at the end of this statement, so the schema text is
      // completely written before kvdbCreate reads the file.
      std::ofstream(options.schemaFile) << schema;
      ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    }
    ASSERT_EQ(standin::loadGenerated(db, number, &error), 0) << error;
    reload(at, number);
  }

  // Replaces whatever schema the connection holds by one read from the generated records. The
  // order matters: find the database's own record, drop the old cache, prepare the slot with that
  // record's id, then load.
  void reload(DbConnEntry* at, int number) {
    int64_t dbRecid = 0;
    MetaQuery* dbs = bufOpenQuery(kMetaDbTableNum, kIxDbByName, number, nullptr);
    // Reads through all database records and keeps the id of one whose position 10 is true. If
    // several were, the last would win; if none is, dbRecid stays 0.
    while (bufNextRecord(dbs) == 0)
      if (bufGetLogicalField(dbs, 10)) dbRecid = bfRecordId(dbs->buffer);
    bufCloseQuery(dbs);
    scSchemaDrop(at);
    scSlotPrepare(at, kSlotKind8000, 0, dbRecid, 16);
    ASSERT_EQ(scSchemaLoad(at), 0);
  }

  // Looks up a whole name, with abbreviation off. The result stays null when the table is not
  // found, so a misspelt name in a test shows up as a null table in its buffers.
  TableCacheEntry* tableOf(DbConnEntry* at, const char* name) {
    TableCacheEntry* found = nullptr;
    scFindTable(at->main, name, &found, 0, 0);
    return found;
  }

  // The candidates of a name: "table@database" each.
  std::vector<std::string> candidates(const char* name, TableCacheEntry* table = nullptr, int room = 8) {
    std::vector<FieldCandidate> pairs(static_cast<size_t>(room));
    FieldCandidate* out = nullptr;
    int capacity = room;
    // The resolver gets the local array to start with but may answer in a larger one from the
    // pool. Results are therefore read through out, never through pairs.
    const int n = scResolveFieldName(name, pairs.data(), table, &out, &capacity, &pool);
    std::vector<std::string> found;
    for (int i = 0; i < n; ++i)
      found.push_back(out[i].table ? std::string(out[i].table->name) + "@" + out[i].table->schema->logicalName : "?");
    // The order in which databases and tables are visited is not what these tests check, so both
    // sides are compared in sorted order.
    std::sort(found.begin(), found.end());
    return found;
  }

  // Joins the message number and the text arguments with blanks, leaving out arguments of other
  // types. An empty text still adds its blank: number 7327 with "", "item" and "q1" gives "7327
  // item q1", where the double blank shows that no database was named.
  static std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) {
      std::string text = std::to_string(std::get<int64_t>(call.args.at(0)));
      for (size_t i = 1; i < call.args.size(); ++i)
        if (auto* s = std::get_if<std::string>(&call.args[i])) text += " " + *s;
      texts.push_back(text);
    }
    return texts;
  }

  static kv::test::TempDir* dir;
  Pool pool{};
  DbConnEntry* sports = nullptr;
  DbConnEntry* orders = nullptr;
  ResolveScope scope{};
  // Added to the count the scripted lookup reports, without adding pairs, so that a test can make
  // the lookup claim more matches than it delivers.
  int lookupSurplus = 0;
};

kv::test::TempDir* NameResolve::dir = nullptr;

using Names = std::vector<std::string>;

// No table is given, so both databases are searched. cust-n begins cust-num in each of them and
// gives two candidates, but none once exact names are asked for; order-date is written whole and
// passes under the same flag.
TEST_F(NameResolve, FieldNamesAcrossTheConnectedDatabases) {
  struct Case {
    const char* what;
    const char* name;
    bool exact;
    Names expected;
  } cases[] = {
      {"a name in both databases", "cust-num", false, {"customer@sports", "order@orders"}},
      {"an abbreviation", "cust-n", false, {"customer@sports", "order@orders"}},
      {"an abbreviation under exact names", "cust-n", true, {}},
      {"a full name under exact names", "order-date", true, {"order@orders"}},
      {"a name nowhere", "colour", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scope.exactNames = c.exact;
    EXPECT_EQ(candidates(c.name), c.expected);
  }
}

// A field whose whole name is written is the table's one candidate, even
// when other fields of the table begin with that name; an abbreviation
// stays a candidate in every field it begins, so an ambiguous one is still
// reported by the caller.
TEST_F(NameResolve, AWholeNameWinsOverTheNamesItBeginsInItsTable) {
  // A null table searches both databases, and the whole-name rule then still works table by table.
  // For "city", customer offers only city and drops city-code, while ledger has no field of that
  // exact name and so keeps city-name.
  struct Case {
    const char* what;
    const char* name;
    const char* table;  // none: every table
    Names expected;
  } cases[] = {
      {"a whole name that begins another", "city", "customer", {"customer.city"}},
      {"in another case", "CITY", "customer", {"customer.city"}},
      {"the longer name written whole", "city-code", "customer", {"customer.city-code"}},
      {"a unique abbreviation", "city-c", "customer", {"customer.city-code"}},
      {"an ambiguous abbreviation", "cit", "customer", {"customer.city", "customer.city-code"}},
      {"a whole name beginning two others", "phone", "customer", {"customer.phone"}},
      {"an abbreviation of three", "pho", "customer", {"customer.phone", "customer.phone-home", "customer.phone-work"}},
      {"another table's longer name stays", "city", nullptr, {"customer.city", "ledger.city-name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FieldCandidate> pairs(8);
    FieldCandidate* out = nullptr;
    int capacity = 8;
    // Called directly instead of through candidates(), which reports tables only. Here the cases
    // differ in which field of one table was chosen.
    const int n = scResolveFieldName(c.name, pairs.data(), c.table ? tableOf(sports, c.table) : nullptr, &out,
                                     &capacity, &pool);
    Names found;
    for (int i = 0; i < n; ++i) {
      // A candidate carries the field's record id, not its name. The name is read from position 3
      // of the field record, in the database whose connection owns the table's schema, since a
      // record id means nothing without its database.
      MetaQuery* field = bufOpenRecidBuffer(kMetaField, out[i].table->schema->owner->slot);
      ASSERT_EQ(scdbk(field, out[i].fieldRecid, 0), 0);
      found.push_back(std::string(out[i].table->name) + "." + bufGetTextOrEmpty(field, 3));
      bufRelease(field);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.expected);
  }
}

// The same name without a table gives two candidates in the first test. Naming order must remove
// customer@sports.
TEST_F(NameResolve, ATableLimitsTheSearchToItsDatabase) {
  EXPECT_EQ(candidates("cust-num", tableOf(orders, "order")), Names{"order@orders"});
}

// With room for one candidate and two to return, the resolver has to move to a larger array and
// hand it back through out. Reading the local array would lose the second.
TEST_F(NameResolve, TheCandidateArrayGrowsFromThePool) {
  EXPECT_EQ(candidates("cust-num", nullptr, 1), (Names{"customer@sports", "order@orders"}));
}

TEST_F(NameResolve, ALookupBeyondItsRoomIsReplacedByTheScan) {
  // Each database has one real match, so the lookup reports 1 + kNameKeyPairs + 1 but fills a
  // single pair. Taking that count at its word would read pairs that were never written; the right
  // two candidates show that the scan answered instead.
  lookupSurplus = kNameKeyPairs + 1;
  EXPECT_EQ(candidates("cust-num"), (Names{"customer@sports", "order@orders"}));
}

// The record is changed after the schema was loaded and nothing is reloaded, so the new owner has
// to be noticed from the record itself. The same name is then asked for again with one more bit in
// schemaKind, and the table appears without any change to its record.
TEST_F(NameResolve, TablesOfOtherOwnersAreHiddenUnlessTheSchemaShowsAll) {
  for (auto& [recid, file] : standin::table(kOrdersDb, kMetaFile))
    if (file[2].text == "ledger") file[54] = T("sqluser");
  EXPECT_EQ(candidates("amount"), Names{});
  orders->main->schemaKind |= 0x20;
  EXPECT_EQ(candidates("amount"), Names{"ledger@orders"});
}

TEST_F(NameResolve, BuffersByNameWithDatabaseQualifiersAndAliases) {
  ASSERT_EQ(dbCreateAlias("ord", "orders", 1), 0);
  // Results are compared by address, so these must be the very elements the scope points at, and
  // the array has to outlive the calls.
  const ScopeBuffer buffers[] = {{nullptr, "customer", tableOf(sports, "customer"), nullptr},
                                 {nullptr, "order", tableOf(orders, "order"), nullptr}};
  scope.queryBuffers = buffers;
  scope.queryBufferCount = 2;
  scope.queryName = "q1";
  struct Case {
    const char* name;
    const char* qualifier;
    const ScopeBuffer* expected;
  } cases[] = {{"order", nullptr, &buffers[1]}, {"order", "orders", &buffers[1]},
               {"order", "ord", &buffers[1]}, {"order", "sports", nullptr}, {"item", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.qualifier ? c.qualifier : "-"));
    NameNode node({c.name, c.qualifier});
    const ScopeBuffer* found = nullptr;
    // The status is 0 even when no buffer answers. The null in found and the message are what tell
    // the caller.
    EXPECT_EQ(scFindBufferByName(&node.node, &found), 0);
    EXPECT_EQ(found, c.expected);
  }
  // Only the two failing cases send a message, in the order they ran. The query's name closes each
  // text.
  EXPECT_EQ(messages(), (std::vector<std::string>{"7327 sports order q1", "7327  item q1"}));
}

TEST_F(NameResolve, NoBufferOutsideAQuerySaysOrFind) {
  const ScopeBuffer current{nullptr, "customer", tableOf(sports, "customer"), nullptr};
  scope.current = &current;
  NameNode node({"order"});
  // found starts out non-null, so the null expected below proves that the call clears it and does
  // not merely leave it alone.
  const ScopeBuffer* found = &current;
  EXPECT_EQ(scFindBufferByName(&node.node, &found), 0);
  EXPECT_EQ(found, nullptr);
  // With no query name in the scope the text ends in "or FIND" instead.
  EXPECT_EQ(messages(), std::vector<std::string>{"7327  order or FIND"});
}

TEST_F(NameResolve, FieldReferencesAmongTheBuffersInScope) {
  ASSERT_EQ(dbCreateAlias("ord", "orders", 1), 0);
  const ScopeBuffer buffers[] = {{nullptr, "customer", tableOf(sports, "customer"), nullptr},
                                 {nullptr, "order", tableOf(orders, "order"), nullptr}};
  scope.buffers = buffers;
  scope.bufferCount = 2;
  struct Case {
    std::vector<const char*> slots;  // field, table, -, -, -, database
    const ScopeBuffer* expected;
  } cases[] = {
      {{"cust-num"}, &buffers[0]},
      {{"cust-num", "order"}, &buffers[1]},
      {{"order-date"}, &buffers[1]},
      {{"cust-num", nullptr, nullptr, nullptr, nullptr, "ord"}, &buffers[1]},
      {{"order-date", "customer"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots[0]);
    NameNode node(c.slots);
    FieldInfo info{};
    const ScopeBuffer* found = nullptr;
    EXPECT_EQ(scResolveTableRef(&node.node, &info, nullptr, &found, 1), 0);
    EXPECT_EQ(found, c.expected);
    if (found) {
      EXPECT_STREQ(info.name, c.slots[0]);
    }
  }
  // The single message belongs to the last case, which also shows that the bare cust-num was not
  // reported as ambiguous.
  EXPECT_EQ(messages(), std::vector<std::string>{"7328  customer order-date or FIND"});
}

TEST_F(NameResolve, WorkAndTempTableFieldsComeFromTheirCompiledLists) {
  const char* const names[] = {"line", "qty"};
  // Entries match the names by index. qty is entry 1, {3, 4, 2, 0}, and its first three numbers
  // come back below as record id -3, data type 4 and extent 2.
  const WorkTableField fields[] = {{2, 1, 0, 0}, {3, 4, 2, 0}};
  const WorkTableDesc compiled{names, 2, fields, 2};
  // Built by hand with nothing but flags and a record id: neither table is in a loaded schema, so
  // the field can only come from the compiled description in the buffer.
  TableCacheEntry temp{};
  temp.flags = kTableTemp;
  temp.recordId = 77;
  TableCacheEntry work{};
  work.flags = kTableWork;
  const ScopeBuffer buffers[] = {{nullptr, "tt", &temp, &compiled}, {nullptr, "wt", &work, &compiled}};
  scope.buffers = buffers;
  scope.bufferCount = 2;
  NameNode qty({"qty", "tt"});
  FieldInfo info{};
  const ScopeBuffer* found = nullptr;
  ASSERT_EQ(scResolveTableRef(&qty.node, &info, nullptr, &found, 1), 0);
  EXPECT_EQ(found, &buffers[0]);
  // The number 3 of the compiled entry is returned negated.
  EXPECT_EQ(info.recordId, -3);
  EXPECT_EQ(info.dataType, 4);
  EXPECT_EQ(info.extent, 2);
  EXPECT_EQ(info.value12, 2);
  EXPECT_STREQ(info.name, "qty");
  // A work table's field names are refused.
  NameNode line({"line", "wt"});
  ASSERT_EQ(scResolveTableRef(&line.node, &info, nullptr, &found, 0), 0);
  // found still held the temp-table's buffer from the first call, so this also checks that a
  // refusal clears it.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(messages(), std::vector<std::string>{"7329 line"});
}

TEST_F(NameResolve, TheTriggersOwnFieldBecomesTheTriggerValue) {
  TableCacheEntry* customer = tableOf(sports, "customer");
  const ScopeBuffer buffers[] = {{nullptr, "order", tableOf(orders, "order"), nullptr},
                                 {nullptr, "customer", customer, nullptr}};
  // Names the table, database and field the trigger belongs to. The customer buffer comes second
  // on purpose, so the match cannot come from its place in the scope.
  const TriggerTarget trigger{customer, "sports", "name", 1};
  scope.buffers = buffers;
  scope.bufferCount = 2;
  scope.trigger = &trigger;
  NameNode node({"name"});
  FieldInfo info{};
  const ScopeBuffer* found = nullptr;
  ASSERT_EQ(scResolveTableRef(&node.node, &info, nullptr, &found, 1), 0);
  EXPECT_EQ(found, &buffers[1]);
  // The resolver changes the node it was given, which was built as a field reference. Callers must
  // look at the code again after the call.
  EXPECT_EQ(node.node.code, kNodeFrameValue);
}

}  // namespace KV_TEST_FILE_ID
}  // namespace schematest
