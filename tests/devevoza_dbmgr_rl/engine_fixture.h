// A generated database opened single-user by the engine, with its
// before-image log on disk and integrity on; the close is the clean close.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "devevoza/dbmgr/om/engine_open.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace rltest {

// A fresh private environment for the database, its user the
// environment's own; the environment's open result.
inline int environmentFor(envtest::Context& c, const std::string& db) {
  if (dbPrivateEnvironmentOpen(c.context, kBlockSize) != 0) return 1;
  c.context->user = c.env()->ownUser;
  c.env()->path = db;
  return 0;
}

// The environment as the engine's tests open the database: 20 buffers,
// integrity on.
inline int engineEnvironmentFor(envtest::Context& c, const std::string& db) {
  if (environmentFor(c, db) != 0) return 1;
  c.control()->bufferCount = 20;
  c.control()->integrity = 1;
  return 0;
}

struct OpenOnDisk {
  envtest::Context c;
  DsmContext* a = c.context;
  explicit OpenOnDisk(const std::string& db) {
    EXPECT_EQ(engineEnvironmentFor(c, db), 0);
    EXPECT_EQ(dbEngineOpen(a, 0), 0);
  }
  ~OpenOnDisk() { dbEngineClose(a); }
  OpenOnDisk(const OpenOnDisk&) = delete;
  OpenOnDisk& operator=(const OpenOnDisk&) = delete;
};

}  // namespace rltest
