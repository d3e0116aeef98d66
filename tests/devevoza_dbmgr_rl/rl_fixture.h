// A generated database with its buffer pool, opened single-user, two users
// of one process, integrity on and the before-image log kept in memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/memory_log.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "tests/devevoza_dbmgr_block/block_fixture.h"

namespace rltest {

// Area 9: 4096-byte blocks, record bits 8, block n at dbkey n << 8.
constexpr int kArea = 9;
constexpr int kBlockSize = 4096;
inline int32_t key(int block) { return block << 8; }

// A fatal exit of the step and the last numbered message in `log` (-1: a
// format message), or 0 when the step returned.
inline int fatalNumber(envtest::MessageLog& log, DsmContext* context, const std::function<void()>& step) {
  log.messages.clear();
  if (!envtest::fatalStatus(context, step)) return 0;
  return log.messages.empty() ? -1 : log.messages.back().number;
}

struct Engine {
  blocktest::Database d;
  DsmContext* a;
  DsmContext* b;
  std::vector<DsmContext*> others;
  RlMemoryLog log;
  explicit Engine(const KvdbCreateOptions* options = nullptr, int openFlags = 0) : d(openFlags, options) {
    a = d.context();
    d.c.control()->bufferCount = 20;
    d.c.control()->integrity = 1;
    a->user = d.c.env()->ownUser;
    b = addUser(1);
    EXPECT_EQ(bmInitPool(a), 0);
  }
  ~Engine() {
    for (DsmContext* user : others) dbContextFree(user);
  }
  // Another user of the database in this process, on its own slot.
  DsmContext* addUser(int slot) {
    DsmContext* user = dbContextNew();
    user->environment = d.c.env();
    user->userData = &d.c.log;
    user->messageCallback = envtest::recordMessage;
    user->user = dbUserSlotClaim(user, slot, 0);
    others.push_back(user);
    return user;
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  BlockImage image(BufferControl* buffer) { return {bmBlockAddress(a, buffer), size_t{kBlockSize}}; }
  std::vector<uint8_t> copy(BufferControl* buffer) {
    const BlockImage i = image(buffer);
    return {i.begin(), i.end()};
  }
  // A new record block, locked: the free chain's head, or a block made
  // above the high-water mark.
  BufferControl* makeRecordBlock() { return bkFreeChainRemove(a, kArea, kBlockRm, kFreeChain); }
  AreaDescriptor* area() { return bkAreaDescriptor(a, kArea); }
  // A fatal exit of the step and the numbered message it gave, or 0.
  int fatalMessage(DsmContext* context, const std::function<void()>& step) {
    return fatalNumber(d.c.log, context, step);
  }
};

// The session's temporary database with its buffer pool and a log in
// memory.
struct TempEngine {
  kv::test::TempDir dir;
  envtest::Context c;
  DsmContext* a = c.context;
  TempEngine() {
    EXPECT_EQ(dbPrivateEnvironmentOpen(a, 4096), 0);
    EXPECT_EQ(dbTempDatabaseCreate(a, dir.path().c_str()), 0);
    c.control()->bufferCount = 20;
    a->user = c.env()->ownUser;
    EXPECT_EQ(bmInitPool(a), 0);
  }
  ~TempEngine() {
    bkCloseAllExtents(a);
    bkScratchFree(a);
  }
  TempEngine(const TempEngine&) = delete;
  TempEngine& operator=(const TempEngine&) = delete;
  // Declared after the environment: removed before it.
  RlMemoryLog log;
};

}  // namespace rltest
