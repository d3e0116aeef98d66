// A generated database opened single-user by the engine, with its
// before-image log on disk and integrity on; the close is the clean close.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "devevoza/dbmgr/om/engine_open.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace rltest {

struct OpenOnDisk {
  envtest::Context c;
  DsmContext* a = c.context;
  explicit OpenOnDisk(const std::string& db) {
    EXPECT_EQ(dbPrivateEnvironmentOpen(a, kBlockSize), 0);
    a->user = c.env()->ownUser;
    c.env()->path = db;
    c.control()->bufferCount = 20;
    c.control()->integrity = 1;
    EXPECT_EQ(dbEngineOpen(a, 0), 0);
  }
  ~OpenOnDisk() { dbEngineClose(a); }
  OpenOnDisk(const OpenOnDisk&) = delete;
  OpenOnDisk& operator=(const OpenOnDisk&) = delete;
};

}  // namespace rltest
