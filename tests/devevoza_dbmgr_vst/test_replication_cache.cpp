// The replication cache on databases generated from a schema file: the
// eight replication tables, a replicated table with its change table, and
// a table that is not replicated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/repl/replication_cache.h"
#include "devevoza/dbmgr/repl/replication_triggers.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tests/devevoza_dbmgr_vst/repl_collation.h"
#include "tests/devevoza_dbmgr_vst/replication_tables.h"
#include "tests/devevoza_dbmgr_vst/plugin_fixture.h"

namespace {

// A table's first listed field has position 2, so customer has cust-num at 2, name at 3, region at
// 4 and parent at 5, while ct-customer has changeid at 2, kind at 5, changed at 8 and site at 9.
// The tests use these numbers, so a field added in the middle shifts them. The names CTTstamp and
// CTIkey matter as well: the cache files these indexes under ctt and cti, and by-site under the
// others.
const std::string kReplicationSchema = std::string(kReplicationTables) + R"schema(
TABLE customer OWNER PUB
FIELD cust-num integer
FIELD name character
FIELD region character
FIELD parent integer
INDEX cust-num UNIQUE PRIMARY ON cust-num
INDEX by-name ON name
TABLE ct-customer OWNER PUB
FIELD changeid integer
FIELD cust-num integer
FIELD created integer
FIELD kind character
FIELD r character
FIELD parent integer
FIELD changed integer
FIELD site integer
FIELD frag1-changed integer
FIELD frag1-site integer
FIELD frag2-changed integer
FIELD frag2-site integer
INDEX ct-prime UNIQUE PRIMARY ON changeid
INDEX CTTstamp ON changed
INDEX CTIkey UNIQUE ON cust-num
INDEX by-site ON site
TABLE orders
FIELD order-num integer
INDEX order-num UNIQUE PRIMARY ON order-num
)schema";

using Value = std::variant<int32_t, std::string, bool>;

// The replication fixture: the tables above in a generated database, names
// in keys upper-cased as the generator keeps them.
struct ReplDb : dsmtest::Connected {
  // The collation is set on the context once it is connected and before any key is made. The cache
  // is freed because it belongs to the process and not to a context: entries of an earlier test's
  // database would otherwise still be there.
  explicit ReplDb(const std::string& schema = kReplicationSchema) : Connected(true, false, {}, schema) {
    context->collationCallback = repltest::upperCase;
    pdrCacheFree();
  }

  // A record of `table` with `values` from field 2 on and its prime-index
  // entry: its record id.
  int64_t add(const std::string& table, const std::vector<Value>& values) {
    // The record is stored first because its key entry needs the record id that the create fills
    // in. Only the prime index gets an entry; the table's other indexes stay empty here.
    const std::vector<uint8_t> image = imageOf(table, values);
    PdrFileInfo file;
    EXPECT_EQ(pdrGetFileNum(context, "", table, &file), 0) << table;
    std::vector<uint8_t> copy = image;
    DsmRecordDesc d{0, file.table, copy.data(), static_cast<uint32_t>(copy.size()), static_cast<uint32_t>(copy.size())};
    EXPECT_EQ(dsmRecordCreate(context, &d, 0), 0) << table;
    PdrIndexBlock prime{};
    prime.indexNumber = static_cast<uint16_t>(file.primeIndex);
    EXPECT_EQ(pdrCacheKeyComps(context, file.primeRecordId, &prime), 0);
    DsmKey key{};
    EXPECT_EQ(pdrCreateGenericKeyEntry(context, &d, &prime, prime.indexNumber, &key, kPdrKeyCreate), 0) << table;
    return d.recordId;
  }
  // Replaces a record's image by one of `values`, its prime-index entry
  // with it: the update's status.
  int update(const std::string& table, int64_t recordId, const std::vector<Value>& values) {
    std::vector<uint8_t> image = imageOf(table, values);
    DsmRecordDesc d{recordId, this->table(table), image.data(), static_cast<uint32_t>(image.size()),
                    static_cast<uint32_t>(image.size())};
    // The old entry has to go before the update, because primeEntry works out the key from the
    // stored record. Afterwards the stored image would give the new key, and the old entry would
    // stay behind.
    primeEntry(table, recordId, kPdrKeyDelete);
    const int status = dsmRecordUpdate(context, &d, 0, nullptr);
    // Reads the record again, so the entry follows whichever image is now stored.
    primeEntry(table, recordId, kPdrKeyCreate);
    return status;
  }
  int remove(const std::string& table, int64_t recordId) {
    // The entry is removed while the record can still be read; after the delete there would be
    // nothing left to derive its key from.
    primeEntry(table, recordId, kPdrKeyDelete);
    DsmRecordDesc d{recordId, this->table(table), nullptr, 0, 0};
    return dsmRecordDelete(context, &d, 0, nullptr);
  }
  // Makes or removes the stored record's prime-index entry.
  void primeEntry(const std::string& table, int64_t recordId, int mode) {
    // Fetches the stored image and the components of the prime index, then makes or deletes the
    // key according to the mode. The fatal checks leave only this function, so a caller goes on
    // after a failure that has been reported here.
    PdrFileInfo file;
    ASSERT_EQ(pdrGetFileNum(context, "", table, &file), 0);
    std::vector<uint8_t> image(2048);
    DsmRecordDesc d{recordId, file.table, image.data(), 0, static_cast<uint32_t>(image.size())};
    ASSERT_EQ(dsmRecordGet(context, &d, 0), 0);
    PdrIndexBlock prime{};
    prime.indexNumber = static_cast<uint16_t>(file.primeIndex);
    ASSERT_EQ(pdrCacheKeyComps(context, file.primeRecordId, &prime), 0);
    DsmKey key{};
    EXPECT_EQ(pdrCreateGenericKeyEntry(context, &d, &prime, prime.indexNumber, &key, mode), 0) << table;
  }
  std::vector<uint8_t> imageOf(const std::string& table, const std::vector<Value>& values) {
    PdrFileInfo file;
    EXPECT_EQ(pdrGetFileNum(context, "", table, &file), 0) << table;
    std::vector<uint8_t> image(1024);
    int size = 0;
    const int room = static_cast<int>(image.size());
    // The field count is one more than the number of values because field 1 is not among them;
    // values[0] goes into field 2.
    EXPECT_EQ(recRecordInit(file.table, image.data(), room, &size, static_cast<int>(values.size()) + 1), kRecOk);
    for (size_t i = 0; i < values.size(); ++i) {
      const int field = static_cast<int>(i) + 2;
      // The alternative the variant holds picks the writer, so the value's C++ type has to match
      // the field: an int32_t for integer, a bool for logical and a string for character.
      if (const auto* n = std::get_if<int32_t>(&values[i])) {
        EXPECT_EQ(recPutLONG(image.data(), room, &size, field, 0, *n, kRecValue), kRecOk);
      } else if (const auto* b = std::get_if<bool>(&values[i])) {
        EXPECT_EQ(recPutBOOL(image.data(), room, &size, field, 0, *b ? 1 : 0, kRecValue), kRecOk);
      } else {
        // A copy is made because the field value takes a pointer to writable bytes, while the
        // values are const. It lives until recPutField has returned.
        std::string text = std::get<std::string>(values[i]);
        RecFieldValue v{};
        v.type = kRecCharacter;
        v.value.bytes = {reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                         static_cast<uint32_t>(text.size())};
        EXPECT_EQ(recPutField(image.data(), room, &size, field, 0, &v), kRecOk);
      }
    }
    // Cuts the 1024-byte buffer down to the size the writers have kept up to date, so that callers
    // can take the vector's size as the record's length.
    image.resize(static_cast<size_t>(size));
    return image;
  }
  int table(const std::string& name) {
    PdrFileInfo file;
    EXPECT_EQ(pdrGetFileNum(context, "", name, &file), 0) << name;
    return file.table;
  }

  // The replication schema for customer (table id 7) and its change table.
  void replicateCustomer(bool withSite = true) {
    // All rows and the sequence are made in one transaction.
    ASSERT_EQ(begin(), 0);
    add("dVer", {int32_t{1}});
    add("dWSTS", {int32_t{7}, std::string("customer"), std::string("ct-customer"), std::string("PUB"), int32_t{0},
                  true, false, int32_t{0}, false, false});
    // Fragment 1 covers name and region and fragment 2 covers parent. The cache test expects them
    // as positions 3 and 4, and as 5.
    add("dFragF", {int32_t{7}, int32_t{1}, std::string("name")});
    add("dFragF", {int32_t{7}, int32_t{1}, std::string("region")});
    add("dFragF", {int32_t{7}, int32_t{2}, std::string("parent")});
    add("dFKey", {int32_t{7}, int32_t{1}, int32_t{9}, int32_t{1}, std::string("parent")});
    if (withSite) add("dCnf", {std::string("PD_LOCAL_SITEID"), int32_t{0}, std::string("42"), int32_t{0}});
    add("dCnf", {std::string("OTHER"), int32_t{0}, std::string("5"), int32_t{0}});
    // Ties table id 7 to the range name PDCCUST. The sequence made next has the same name with a
    // "$" in front.
    add("dIDBDef", {std::string("PDCCUST"), int32_t{7}, std::string("pdcid-customer")});
    DsmSequence s{};
    // The sequence goes up by 1 from the zeroed descriptor's start, so the first change record
    // gets id 1.
    s.maximum = 1000000;
    s.increment = 1;
    s.number = -1;
    std::strcpy(s.name, "$PDCCUST");
    ASSERT_EQ(dsmSeqCreate(context, &s), 0);
    ASSERT_EQ(commit(), 0);
  }
};

// A replication fixture whose master block enables replication (set in
// the closed database's file), opened anew with the triggers installed.
struct ReplicatingDb : ReplDb {
  // The order counts. The replication rows are stored while the triggers are not yet installed,
  // and the database is closed because patchMaster writes its file. Connecting again gives a new
  // context, which needs the collation once more, and the cache is freed so that it is built from
  // the reopened database.
  explicit ReplicatingDb(const std::string& schema = kReplicationSchema) : ReplDb(schema) {
    replicateCustomer();
    disconnect();
    pmtest::patchMaster(options, kMbReplication, 1);
    connect();
    context->collationCallback = repltest::upperCase;
    pdrInstallTriggers();
    pdrCacheFree();
  }
  // The triggers are set for the whole process, so they are taken out for later tests. This
  // destructor runs before that of the base, so the database is closed without them.
  ~ReplicatingDb() { dsmSetReplicationTriggers(nullptr); }

  // Text or integer fields of every record of `table` in prime-index order.
  std::vector<std::vector<std::string>> rows(const std::string& name, const std::vector<int>& fields) {
    PdrFileInfo file;
    EXPECT_EQ(pdrGetFileNum(context, "", name, &file), 0);
    std::vector<std::vector<std::string>> out;
    const int c = cursor(file.table, file.primeIndex);
    int64_t id = 0;
    // The mode changes from first to next after the first find, and any nonzero status ends the
    // loop, so an empty table gives no rows.
    for (int mode = kCxModeFirst; dsmCursorFind(context, c, nullptr, nullptr, 1, mode, 0, nullptr, &id, nullptr) == 0;
         mode = kCxModeNext) {
      std::vector<uint8_t> image(2048);
      DsmRecordDesc d{id, file.table, image.data(), 0, static_cast<uint32_t>(image.size())};
      EXPECT_EQ(dsmRecordGet(context, &d, 0), 0);
      std::vector<std::string> row;
      for (const int f : fields) {
        // Negative: a text field.
        uint8_t room[64] = {};
        RecFieldValue v{};
        v.type = f < 0 ? kRecCharacter : kRecLong;
        // The buffer offers 63 of its 64 bytes and starts with length 0. For a number the integer
        // is read from the same value afterwards.
        v.value.bytes = {room, 63, 0};
        EXPECT_EQ(recGetFieldLimit(d.image, std::abs(f), 0, &v, d.image + d.length), kRecOk) << f;
        row.push_back(f < 0 ? std::string(reinterpret_cast<char*>(room), v.value.bytes.length)
                            : std::to_string(v.value.integer));
      }
      out.push_back(row);
    }
    dsmCursorDelete(context, c, 0);
    return out;
  }
  // Change records as (change id, customer number, kind).
  std::vector<std::vector<std::string>> changes() { return rows("ct-customer", {2, 3, -5}); }
  std::vector<std::vector<std::string>> queue() { return rows("dQueue", {-3}); }
};

using Rows = std::vector<std::vector<std::string>>;

TEST(ReplicationTriggers, CreatesUpdatesAndDeletesKeepOneChangeRecordPerSourceRecord) {
  ReplicatingDb db;
  ASSERT_EQ(db.begin(), 0);
  // The record id is kept because the following steps change and delete this one record, even
  // after its customer number has become 2.
  const int64_t ann = db.add("customer", {int32_t{1}, std::string("ann"), std::string("north"), int32_t{0}});
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "N"}}));
  EXPECT_EQ(db.queue(), (Rows{{"SUB customer 1"}}));

  // A change of a fragment's field keeps the record "N".
  ASSERT_EQ(db.update("customer", ann, {int32_t{1}, std::string("anne"), std::string("north"), int32_t{0}}), 0);
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "N"}}));

  // A changed key: the old key's record "D", a new one "N".
  ASSERT_EQ(db.update("customer", ann, {int32_t{2}, std::string("anne"), std::string("north"), int32_t{0}}), 0);
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "D"}, {"2", "2", "N"}}));

  // Deleting does not remove the change record; it turns its kind into "D". The record of customer
  // 2 keeps its id 2.
  ASSERT_EQ(db.remove("customer", ann), 0);
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "D"}, {"2", "2", "D"}}));
  // The queue is read in the order of stamp and then command. Even with equal stamps this command
  // would sort behind any "SUB" one and behind "UNSUB customer 1", so it is the last.
  EXPECT_EQ(db.queue().back(), std::vector<std::string>{"UNSUB customer 2"});

  // A create under a key whose record says "D" makes it "N" again.
  db.add("customer", {int32_t{1}, std::string("bob"), std::string("south"), int32_t{0}});
  // The record found by the customer number is used again with its old change id 1, so there is
  // still one change record per key and the count stays at two.
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "N"}, {"2", "2", "D"}}));

  // A table that is not replicated records nothing.
  db.add("orders", {int32_t{10}});
  EXPECT_EQ(db.changes().size(), 2u);
  ASSERT_EQ(db.commit(), 0);

  // A backout takes the change records back with the change.
  ASSERT_EQ(db.begin(), 0);
  db.add("customer", {int32_t{3}, std::string("cy"), std::string("east"), int32_t{0}});
  EXPECT_EQ(db.changes().size(), 3u);
  // The undo covers only the transaction begun just above, so the rows committed before it must
  // read exactly as they did.
  ASSERT_EQ(db.undo(), 0);
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "N"}, {"2", "2", "D"}}));
}

TEST(ReplicationTriggers, DeletingTheVersionRecordStopsRecordingUntilOneIsMade) {
  ReplicatingDb db;
  ASSERT_EQ(db.begin(), 0);
  db.add("customer", {int32_t{1}, std::string("ann"), std::string("north"), int32_t{0}});
  PdrFileInfo ver;
  ASSERT_EQ(pdrGetFileNum(db.context, "", "dVer", &ver), 0);
  const auto versions = db.rows("dVer", {2});
  ASSERT_EQ(versions.size(), 1u);
  // The rows helper returns field texts only, so a cursor of its own finds the record id that the
  // removal needs.
  const int c = db.cursor(ver.table, ver.primeIndex);
  int64_t id = 0;
  ASSERT_EQ(dsmCursorFind(db.context, c, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), 0);
  dsmCursorDelete(db.context, c, 0);
  ASSERT_EQ(db.remove("dVer", id), 0);
  // The delete itself stops the recording, within the same transaction and without a new cache
  // setup.
  EXPECT_EQ(pdrReplicationState(db.context), kPdrStateStopped);
  db.add("customer", {int32_t{2}, std::string("bob"), std::string("south"), int32_t{0}});
  EXPECT_EQ(db.changes().size(), 1u) << "nothing recorded";
  db.add("dVer", {int32_t{2}});
  db.add("customer", {int32_t{3}, std::string("cy"), std::string("east"), int32_t{0}});
  // The two records belong to customers 1 and 3. Customer 2, added while recording was stopped, is
  // not made up for later.
  EXPECT_EQ(db.changes().size(), 2u);
  ASSERT_EQ(db.commit(), 0);
}

// A change table without its key index fails the change, which is not
// made.
TEST(ReplicationTriggers, AChangeTableWithoutItsKeyIndexFailsTheChange) {
  std::string schema = kReplicationSchema;
  const std::string cti = "INDEX CTIkey UNIQUE ON cust-num";
  // If the index line were no longer in the schema, find would return npos and replace would
  // throw, so the test cannot go on quietly with an unchanged schema.
  schema.replace(schema.find(cti), cti.size(), "INDEX by-number UNIQUE ON cust-num");
  ReplicatingDb db(schema);
  ASSERT_EQ(db.begin(), 0);
  // The create is called directly because the add helper expects it to succeed, and here the
  // status -1 is what is being tested.
  const std::vector<uint8_t> image =
      db.imageOf("customer", {int32_t{1}, std::string("ann"), std::string("north"), int32_t{0}});
  std::vector<uint8_t> copy = image;
  DsmRecordDesc d{0, db.table("customer"), copy.data(), static_cast<uint32_t>(copy.size()),
                  static_cast<uint32_t>(copy.size())};
  EXPECT_EQ(dsmRecordCreate(db.context, &d, 0), -1);
  EXPECT_NE(db.log.find(kMsgReplIndexInfo), nullptr);
  // Neither the customer nor a change record is there after the failure, and the commit below
  // shows that the transaction is still usable.
  EXPECT_EQ(db.rows("customer", {2}).size(), 0u);
  EXPECT_EQ(db.changes().size(), 0u);
  ASSERT_EQ(db.commit(), 0);
}

// Change ids come from the change table's sequence; a used-up range goes
// on in the next id-range record of the sequence's name, and a read of an
// id-range record shows the current value when its range holds it.
TEST(ReplicationTriggers, AUsedUpRangeIsRefilledAndAReadShowsTheCurrentValue) {
  ReplicatingDb db;
  ASSERT_EQ(db.begin(), 0);
  int number = -1;
  ASSERT_EQ(dsmSeqGetID(db.context, "$PDCCUST", &number), 0);
  // The sequence's present settings are read first and only the limits are narrowed. With a range
  // of 0 to 2 and a current value of 0 it can give out the ids 1 and 2, and the third customer
  // needs a new range.
  DsmSequence narrow{};
  narrow.number = static_cast<int16_t>(number);
  ASSERT_EQ(dsmSeqInfo(db.context, &narrow), 0);
  std::strcpy(narrow.name, "$PDCCUST");
  narrow.minimum = 0;
  narrow.maximum = 2;
  ASSERT_EQ(dsmSeqUpdate(db.context, &narrow), 0);
  // The fields are name, low, spare, high and next: the first record covers 1 to 2 with next 0,
  // the second 100 to 200 with next 100. Both have the sequence's name without the "$".
  const int64_t first = db.add("dIDB", {std::string("PDCCUST"), int32_t{1}, int32_t{0}, int32_t{2}, int32_t{0}});
  const int64_t second = db.add("dIDB", {std::string("PDCCUST"), int32_t{100}, int32_t{0}, int32_t{200}, int32_t{100}});
  for (int32_t c = 1; c <= 3; ++c) db.add("customer", {c, std::string("c"), std::string("r"), int32_t{0}});
  // The third id is 101 and not 100: the second range goes on from its next value of 100 and adds
  // the increment first.
  EXPECT_EQ(db.changes(), (Rows{{"1", "1", "N"}, {"2", "2", "N"}, {"101", "3", "N"}}));
  struct Case {
    int64_t record;
    int32_t next;  // field 6 as a read returns it
  };
  // Both records were added with other values in field 6, namely 0 and 100. They now read as 2,
  // the last id of the first range, and 101, the id given out last.
  for (const Case& c : {Case{first, 2}, Case{second, 101}}) {
    std::vector<uint8_t> image(1024);
    DsmRecordDesc d{c.record, db.table("dIDB"), image.data(), 0, static_cast<uint32_t>(image.size())};
    ASSERT_EQ(dsmRecordGet(db.context, &d, 0), 0);
    RecFieldValue v{};
    v.type = kRecLong;
    ASSERT_EQ(recGetFieldLimit(d.image, 6, 0, &v, d.image + d.length), kRecOk);
    EXPECT_EQ(v.value.integer, c.next) << c.record;
  }
  ASSERT_EQ(db.commit(), 0);
}

// Reads just the first componentCount components, so an index block that was not filled gives an
// empty list.
std::vector<int16_t> positions(const PdrIndexBlock& b) {
  std::vector<int16_t> out;
  for (int i = 0; i < b.componentCount; ++i) out.push_back(b.components[i].position);
  return out;
}

TEST(ReplicationCache, EntriesCarryTheTablesIndexesSettingsFragmentsKeysAndSequence) {
  ReplDb db;
  db.replicateCustomer();
  ASSERT_EQ(pdrCacheSetup(db.context), 0);
  EXPECT_EQ(pdrReplicationState(db.context), kPdrStateOn);
  EXPECT_EQ(pdrSiteId(), 42);

  PdrTableEntry* customer = nullptr;
  // These values come from the dWSTS row of table id 7. It has ownfrag set and the foreign-key
  // fields all zero or false, so ownFragment and hasFragmentSetting are 1 while
  // hasForeignKeySetting stays 0, in spite of the dFKey row.
  ASSERT_EQ(pdrFindByTableNumber(db.context, db.table("customer"), &customer), 0);
  EXPECT_EQ(customer->kind, kPdrReplicatedTable);
  EXPECT_EQ(customer->name, "PUB.customer");
  EXPECT_EQ(customer->tableId, 7u);
  EXPECT_EQ(customer->changeTable, db.table("ct-customer"));
  EXPECT_EQ(customer->ownFragment, 1);
  EXPECT_EQ(customer->hasFragmentSetting, 1);
  EXPECT_EQ(customer->hasForeignKeySetting, 0);
  EXPECT_EQ(positions(customer->prime), std::vector<int16_t>{2});
  EXPECT_EQ(customer->prime.components[0].dataType, kRecLong);
  EXPECT_EQ(customer->blocksFilled, 1) << "only the prime index of a replicated table";
  ASSERT_EQ(customer->fragments.size(), 2u);
  EXPECT_EQ(customer->fragments[0].number, 1u);
  ASSERT_EQ(customer->fragments[0].fields.size(), 2u);
  EXPECT_EQ(customer->fragments[0].fields[0].position, 3);
  EXPECT_EQ(customer->fragments[0].fields[0].dataType, kRecCharacter);
  EXPECT_EQ(customer->fragments[0].fields[1].position, 4);
  EXPECT_EQ(customer->fragments[1].fields.at(0).position, 5);
  // The dFKey row has relation 1, which lands in element 0; its field parent is at position 5. No
  // row names a second relation, so the next element has no components.
  EXPECT_EQ(positions(customer->foreignKeys[0]), std::vector<int16_t>{5});
  EXPECT_EQ(customer->foreignKeys[1].componentCount, 0);

  PdrTableEntry* change = nullptr;
  // The flag true asks for the change table of id 7, not for the replicated table itself. Its own
  // changeTable is 0, since a change table has none.
  ASSERT_EQ(pdrFindByTableId(db.context, 7, true, &change), 0);
  EXPECT_EQ(change->table, db.table("ct-customer"));
  EXPECT_EQ(change->changeTable, 0);
  EXPECT_EQ(positions(change->prime), std::vector<int16_t>{2});
  EXPECT_EQ(positions(change->ctt), std::vector<int16_t>{8});
  EXPECT_EQ(positions(change->cti), std::vector<int16_t>{3});
  ASSERT_EQ(change->others.size(), 1u);
  EXPECT_EQ(positions(change->others[0]), std::vector<int16_t>{9});
  EXPECT_EQ(change->sequence, 1000);
  EXPECT_GT(change->sequenceRecordId, 0u);

  PdrTableEntry* orders = nullptr;
  // A table outside replication gives -1 with the pointer still null. That differs from kPdrOff,
  // which is the answer when replication as a whole is off.
  EXPECT_EQ(pdrFindByTableNumber(db.context, db.table("orders"), &orders), -1);
  EXPECT_EQ(orders, nullptr);
  for (const char* fixed : {"dQueue", "dIDB", "dCnf", "dIDBDef"}) {
    PdrTableEntry* e = nullptr;
    EXPECT_EQ(pdrFindByTableNumber(db.context, db.table(fixed), &e), 0) << fixed;
  }
}

TEST(ReplicationCache, ReplicationTablesAnswerAndTheirChangesInvalidateTheCache) {
  ReplDb db;
  db.replicateCustomer();
  ASSERT_EQ(pdrCacheSetup(db.context), 0);
  struct Case {
    const char* table;
    int answer;
  };
  const Case cases[] = {{"dVer", 1},   {"dWSTS", 1}, {"dFragF", 1}, {"dFKey", 1},    {"dQueue", 1},
                        {"dIDBDef", 1}, {"dIDB", 1}, {"dCnf", 1},   {"customer", 0}, {"orders", 0}};
  // Asking is not free of effects: an answer for a table such as dWSTS also invalidates the cache.
  // That is why the cache is set up again before the next part, which needs a valid one to start
  // from.
  for (const Case& c : cases) EXPECT_EQ(pdrIsReplTable(db.context, db.table(c.table), false), c.answer) << c.table;
  EXPECT_EQ(pdrIsReplTable(db.context, 0, false), 0);

  // A table made replicated after the build comes into the cache once a
  // change of dWSTS has invalidated it; one of dIDB or dCnf does not.
  ASSERT_EQ(pdrCacheSetup(db.context), 0);
  ASSERT_EQ(db.begin(), 0);
  // No triggers are installed in this fixture, so storing the row does not touch the cache by
  // itself.
  db.add("dWSTS", {int32_t{8}, std::string("orders"), std::string("ct-customer"), std::string("PUB"), int32_t{0},
                   false, false, int32_t{0}, false, false});
  ASSERT_EQ(db.commit(), 0);
  PdrTableEntry* orders = nullptr;
  // The cache keeps its old content after each of these calls, so orders is still unknown although
  // its dWSTS row is already committed.
  for (const char* unchanged : {"dIDB", "dCnf", "customer"}) {
    EXPECT_EQ(pdrIsReplTable(db.context, db.table(unchanged), false), std::string(unchanged) != "customer");
    EXPECT_EQ(pdrFindByTableNumber(db.context, db.table("orders"), &orders), -1) << unchanged;
  }
  // Here the call itself invalidates the cache, and the lookup that follows builds it anew and
  // finds orders under table id 8.
  EXPECT_EQ(pdrIsReplTable(db.context, db.table("dWSTS"), false), 1);
  ASSERT_EQ(pdrFindByTableNumber(db.context, db.table("orders"), &orders), 0);
  EXPECT_EQ(orders->tableId, 8u);
}

TEST(ReplicationCache, ReplicationOffWithoutTablesOrVersionAndStoppedByABadTable) {
  {
    SCOPED_TRACE("no replication tables");
    ReplDb db("TABLE orders\nFIELD order-num integer\nINDEX order-num UNIQUE PRIMARY ON order-num\n");
    EXPECT_EQ(pdrIsReplTable(db.context, db.table("orders"), false), 1) << "looked up again next time";
    EXPECT_EQ(pdrCacheSetup(db.context), kPdrOff);
    PdrTableEntry* e = nullptr;
    EXPECT_EQ(pdrFindByTableNumber(db.context, db.table("orders"), &e), kPdrOff);
  }
  {
    SCOPED_TRACE("an empty dVer");
    // All replication tables exist here but hold no rows, since replicateCustomer is not called.
    // Without a version record the state is off, which is not the same as stopped.
    ReplDb db;
    EXPECT_EQ(pdrCacheSetup(db.context), kPdrOff);
    EXPECT_EQ(pdrReplicationState(db.context), kPdrStateOff);
  }
  {
    SCOPED_TRACE("no local site");
    ReplDb db;
    db.replicateCustomer(false);
    ASSERT_EQ(pdrCacheSetup(db.context), 0);
    EXPECT_EQ(pdrSiteId(), 0);
  }
  {
    SCOPED_TRACE("a replicated table that does not exist");
    ReplDb db;
    db.replicateCustomer();
    ASSERT_EQ(db.begin(), 0);
    // Only the source table is missing; ct-customer exists. One such row is enough to stop the
    // whole cache, although the row for customer is still in order.
    db.add("dWSTS", {int32_t{9}, std::string("missing"), std::string("ct-customer"), std::string("PUB"), int32_t{0},
                     false, false, int32_t{0}, false, false});
    ASSERT_EQ(db.commit(), 0);
    EXPECT_EQ(pdrCacheSetup(db.context), kPdrOff);
    EXPECT_EQ(pdrReplicationState(db.context), kPdrStateStopped);
    EXPECT_NE(db.log.find(kMsgReplTableLookup), nullptr);
    EXPECT_NE(db.log.find(kMsgReplCacheBuild), nullptr);
    EXPECT_EQ(pdrCacheSetup(db.context), kPdrOff) << "stays stopped";
  }
}

}  // namespace
