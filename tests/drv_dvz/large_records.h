// A large-client connection and statement in the back-end maps, as the
// connect and allocate operations will leave them, for the tests of the
// operations that work on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "drv_dvz/dvz_records.h"

namespace kv::test {

// Points the session start at an empty startup parameter file, so that a
// start in a forked child reads no installation's file, whichever start-up
// steps the program links.
inline void use_empty_startup_file() { setenv("VIVOZAVIVU", "/dev/null", 1); }

class LargeRecords {
 public:
  LargeRecords() {
    statement.connection = &connection;
    EXPECT_EQ(Backend_AddConnection(&connection, &connectionHandle), 0);
    EXPECT_EQ(Backend_AddStatement(&statement, &statementHandle), 0);
  }
  ~LargeRecords() {
    Backend_Remove(statementHandle);
    Backend_Remove(connectionHandle);
    DVZ_ResetStatement(&statement);
    BackendStatement_FreeShared(&statement);
  }
  LargeRecords(const LargeRecords&) = delete;
  LargeRecords& operator=(const LargeRecords&) = delete;

  DvzConnection connection;
  DvzStatement statement;
  BackendHandle connectionHandle = 0;
  BackendHandle statementHandle = 0;
};

}  // namespace kv::test
