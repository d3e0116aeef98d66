// The layer under the connection manager: a startup database connects
// through the manager into a slot, its entries dispatch, and the session
// exit calls each connected type's exit once. The type's connect loads the
// schema through the manager over the schema-cache double.
#include <gtest/gtest.h>

#include <cstring>

#include "dbaccess_fixture.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/startup.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace {

class StartupDatabaseTest : public DbAccessTest {
 protected:
  void SetUp() override {
    DbAccessTest::SetUp();
    dbCreateSessionDb();
    Recording::onConnect = [](DbConnEntry* entry, int slot) { return dbSchemaLoad(entry, slot); };
    scriptSchema();
  }
  void TearDown() override {
    dbConnReset();
    dbctxReset();
    DbAccessTest::TearDown();
  }
  // The schema holds the database's own entry and no tables.
  static void scriptSchema() { scriptOwnEntrySchema(); }
};

TEST_F(StartupDatabaseTest, ConnectsIntoASlotDispatchesAndExitsOnce) {
  DbConnectRecord* pending = dbctxNew();
  pending->fullName = "sports";
  pending->dbName = "sports";
  pending->logicalName = "sports";
  ASSERT_EQ(drConnectStartupDbs("test", 5, 0), 0);

  DbConnEntry* entry = dbFindByLogicalName("sports");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->slot, 1);
  EXPECT_EQ(dbSlotConnection(1), entry->record);
  EXPECT_EQ(dbSlotFlags(1), kSlotInUse);
  const auto connects = dvzfake::calls_of("entry.connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].args.at(0), Value(int64_t{1}));
  EXPECT_EQ(connects[0].args.at(4), Value(int64_t{5}));  // the caller's number
  // The connect ran with the database current; afterwards the current
  // database is the one before it.
  EXPECT_EQ(dbCurrent().connection, nullptr);

  ASSERT_NE(dbConnectLogical(nullptr, 0, 0, 0, nullptr, "VUDURURER", nullptr, nullptr), nullptr);
  ASSERT_NE(dbTempTablesEntry(), nullptr);
  const int tempSlot = dbTempTablesEntry()->slot;
  EXPECT_EQ(dbSlotAt(tempSlot)->type, RecordingTypes::temp.get());

  dvzfake::reset();
  BufferDesc buffer{};
  EXPECT_EQ(dbCheckConnection(entry), 0);
  EXPECT_EQ(dbdRecordDelete(entry->slot, &buffer), 0);
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"databaseState@1", "recordDelete@1"}));

  dvzfake::reset();
  dbExitAllTypes(0);
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"exit@0", "exit@" + std::to_string(tempSlot)}));
}

TEST_F(StartupDatabaseTest, TypeNamesByLogicalName) {
  DbConnectRecord* pending = dbctxNew();
  pending->fullName = pending->dbName = pending->logicalName = "sports";
  ASSERT_EQ(drConnectStartupDbs("test", 0, 0), 0);
  EXPECT_STREQ(dbLogicalTypeName("sports"), "DEVEVOZA");
  EXPECT_EQ(dbLogicalTypeName("nosuch"), nullptr);
  EXPECT_EQ(dbLogicalTypeName(nullptr), nullptr);  // no current database
  dbPushCurrent(1);
  EXPECT_STREQ(dbLogicalTypeName(nullptr), "DEVEVOZA");
  dbPopCurrent();
  tstkCreate();
  EXPECT_STREQ(dbSessionTypeNames(), "DEVEVOZA");
  tstkDestroy();
}

TEST_F(StartupDatabaseTest, RefusedSlotConnectLeavesNoRecordBehind) {
  ASSERT_NE(dbConnectLogical([] {
              DbConnectRecord* r = dbctxNew();
              dbctxUnlink(r);
              r->dbName = r->logicalName = "sports";
              return r;
            }(),
                             0, 0, 0, "sports", "", "sports", nullptr),
            nullptr);
  const size_t live = dbctxCount();
  // A second connect of the name under another entry: the slot refuses it
  // and the manager frees the new record.
  DbConnectRecord* second = dbctxNew();
  dbctxUnlink(second);
  second->dbName = second->logicalName = "sports";
  EXPECT_EQ(dbConnectNew(second, 0, 0, 0, "sports", "", "sports", nullptr), nullptr);
  EXPECT_EQ(dbctxCount(), live);
  EXPECT_EQ(dbSlotFlags(2), 0);
}

}  // namespace
}  // namespace dvztest
