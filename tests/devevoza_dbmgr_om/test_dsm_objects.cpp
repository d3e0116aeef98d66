// Storage objects through the exported calls: tables and indexes created
// with their `_StorageObject` records (read back after a reopen), the
// refusals of a bad area, type or number, the deletes, and the lock types
// and modes.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace {

using dsmtest::kArea;

struct Info {
  int32_t area = -1, flags = -1, value16 = -1, value32 = -1, block = -1, root = -1;
  int status = 0;
};
Info info(DsmContext* context, int number, int type) {
  Info i;
  i.status = dsmObjectInfo(context, number, type, &i.area, &i.flags, &i.value16, &i.value32, &i.block, &i.root);
  return i;
}

TEST(DsmObjects, TablesAndIndexesAreCreatedWithTheirRecordsAndReadBackAfterAReopen) {
  dsmtest::Connected db;
  ASSERT_EQ(db.begin(), 0);
  int table = -1;
  int64_t block = 0;
  int64_t root = 0;
  ASSERT_EQ(dsmObjectCreate(db.context, kArea, &table, kOmTable, 0, 7, 3, &block, &root), 0);
  EXPECT_GT(table, 0);
  int index = -1;
  ASSERT_EQ(dsmObjectCreate(db.context, kArea, &index, kOmIndex, 1, 0, static_cast<int16_t>(table), &block, &root), 0);
  EXPECT_GT(index, 0);
  EXPECT_GT(root, 0);
  // The new index takes entries and finds them.
  DsmKey key = dsmtest::integerKey(index, {5});
  ASSERT_EQ(dsmKeyCreate(db.context, &key, table, 500, nullptr), 0);
  EXPECT_EQ(key.unique, 1);
  ASSERT_EQ(db.commit(), 0);

  db.disconnect();
  db.connect();
  const Info t = info(db.context, table, kOmTable);
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.area, kArea);
  EXPECT_EQ(t.value32, 7);
  EXPECT_EQ(t.value16, 3);
  const Info i = info(db.context, index, kOmIndex);
  ASSERT_EQ(i.status, 0);
  EXPECT_EQ(i.root, root);
  EXPECT_EQ(i.flags, 1);
  const int cursor = db.cursor(table, index);
  int64_t id = 0;
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, 500);
  // A virtual table is described without a record.
  const Info v = info(db.context, -16400, kOmTable);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.area, 0);
  EXPECT_EQ(v.value32, 2);

  // A table is deleted with its record; an index's drop is not built yet.
  ASSERT_EQ(db.begin(), 0);
  EXPECT_EQ(dsmObjectDelete(db.context, table, kOmTable, 0, nullptr), 0);
  EXPECT_EQ(info(db.context, table, kOmTable).status, kOmErrNotFound);
  EXPECT_EQ(dsmObjectDelete(db.context, index, kOmIndex, table, nullptr), kDsmFatalInCall);
  EXPECT_NE(db.log.findFormat("%GcxIndexKill"), nullptr);
  EXPECT_EQ(dsmObjectDelete(db.context, 5, 9, 0, nullptr), kDsmObjectDeleteFailed);
  EXPECT_EQ(db.commit(), 0);
}

TEST(DsmObjects, BadAreasTypesAndNumbersAreRefused) {
  dsmtest::Connected db;
  ASSERT_EQ(db.begin(), 0);
  int number = -1;
  db.log.messages.clear();
  EXPECT_EQ(dsmObjectCreate(db.context, kAreaBeforeImage, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmBadArea);
  EXPECT_NE(db.log.findFormat("Invalid Area #%i for object creation."), nullptr);
  EXPECT_EQ(dsmObjectCreate(db.context, 5000, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmAreaOutsideTable);
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, nullptr, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, 9, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  number = 12;
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, kOmTypeOther, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  db.context->user->noUpdate = 1;
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmNoUpdate);
  EXPECT_EQ(dsmObjectDelete(db.context, 12, kOmTable, 0, nullptr), kDsmNoUpdate);
  db.context->user->noUpdate = 0;
  EXPECT_EQ(db.commit(), 0);
}

TEST(DsmObjects, LockTypesAndModes) {
  dsmtest::Connected db;
  struct Case {
    const char* what;
    bool lock;
    int type, mode;
    bool noUpdate;
    int status;
  };
  const Case cases[] = {
      {"table lock", true, 1, 16, false, 0},
      {"database lock in share mode", true, 7, 4, false, 0},
      {"database lock in mode 8", true, 7, 8, false, kDsmBadLock},
      {"unknown lock type", true, 9, 4, false, kDsmBadLock},
      {"table lock without updates: no lock", true, 1, 16, true, 0},
      {"table unlock", false, 1, 16, false, 0},
      {"database unlock in mode 8", false, 7, 8, false, kDsmBadLock},
      {"unknown unlock type", false, 9, 4, false, kDsmBadUnlockType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.context->user->noUpdate = c.noUpdate ? 1 : 0;
    const int status = c.lock ? dsmObjectLock(db.context, 20, c.type, 5, c.mode, 1, nullptr)
                              : dsmObjectUnlock(db.context, 20, c.type, 5, c.mode, nullptr);
    EXPECT_EQ(status, c.status);
  }
  db.context->user->noUpdate = 0;
}

}  // namespace
