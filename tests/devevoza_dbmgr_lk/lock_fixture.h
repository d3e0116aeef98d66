// Users of one shared database in one process: the creator (slot 0) builds
// the lock table, and further users attach to it each with a context of
// their own, as self-service clients of the database do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../devevoza_dbmgr_env/env_fixture.h"
#include "dbaccess/wait_double.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/lk/lock_manager.h"

namespace locktest {

using envtest::Context;

class SharedUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::waitDoubleReset();
    path = envtest::uniquePath();
    creator = std::make_unique<Context>();
    ASSERT_EQ(envtest::openShared(*creator, path), 0);
    ASSERT_EQ(lkTableInit(creator->context, 256), 0);
  }
  void TearDown() override {
    users.clear();
    creator.reset();
    EXPECT_EQ(envtest::leftoverObjects(path), 0);
    usrSetLockWaitPollMs(5000);
  }
  // A further user on slot `slot`.
  DsmContext* attach(int slot) {
    users.push_back(std::make_unique<Context>());
    EXPECT_EQ(envtest::attachShared(*users.back(), path, slot), 0);
    return users.back()->context;
  }
  LockTableHeader* table() { return lkTable(creator->context); }
  envtest::MessageLog& log(DsmContext* context) { return *static_cast<envtest::MessageLog*>(context->userData); }

  std::string path;
  std::unique_ptr<Context> creator;
  std::vector<std::unique_ptr<Context>> users;
};

inline int request(DsmContext* context, int32_t table, int64_t recordId, int flags, int kind = kLockKindRecord) {
  const LockKey key{table, recordId};
  return lkLockRequest(context, &key, flags, kind, "test", nullptr);
}

inline int release(DsmContext* context, int32_t table, int64_t recordId) {
  const LockKey key{table, recordId};
  return lkRecordRelease(context, &key);
}

// The user's own entry of a record key, or null.
inline LockEntry* own(DsmContext* context, int32_t table, int64_t recordId) {
  const LockKey key{table, recordId};
  return lkFindLock(context, &key);
}

}  // namespace locktest
