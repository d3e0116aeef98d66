// DEVEVOZA databases made by the generator and connected through the access
// layer's slot connect over the real storage manager. The session around
// it (messages, schema cache, record runtime) is the recording doubles'.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "tests/support/driver_loader.h"
#include "tests/support/temp_dir.h"
#include "tools/kvdb/kvdb.h"

namespace dvztest {

// One user table with a unique key field, for the record entries.
inline constexpr const char* kSalesSchema = R"schema(
TABLE customer
FIELD cust-num integer
FIELD name character
FIELD active logical
INDEX cust-num UNIQUE PRIMARY ON cust-num
)schema";

// A generated database in a directory of its own; `metaSchema` off leaves
// it without its meta-schema (and so without a _Db record).
struct MadeDb {
  kv::test::TempDir dir;
  std::string db;
  explicit MadeDb(bool metaSchema = true) {
    KvdbCreateOptions options;
    options.db = (dir.path() / "sales").string();
    options.metaSchema = metaSchema;
    options.clusterKb = 16;
    if (metaSchema) {
      options.schemaFile = (dir.path() / "sales.df").string();
      std::ofstream(options.schemaFile) << kSalesSchema;
    }
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    db = options.db;
  }
};

// A connect record and the connection manager's entry for one database.
struct Connection {
  DbConnectRecord record;
  DbConnEntry entry{};
  Connection(const std::string& logical, const std::string& db, const char* type = "DEVEVOZA") {
    record.logicalName = logical;
    record.dbName = db;
    record.dbType = type;
    std::snprintf(entry.logicalName, sizeof entry.logicalName, "%s", logical.c_str());
    std::snprintf(entry.typeName, sizeof entry.typeName, "%s", type);
  }
  // The slot, or the connect's status.
  int connect() { return dbConnectSlot(&record, &record.block, &entry, 0, 0); }
};

class LocalConnectTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    ASSERT_EQ(dbSlotsInit(1), 0);
    // The code pages of the databases come from the build tree's table file.
    cpTablesReset();
    dblangReset();
    ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
    dvzfake::reset();
  }
  void TearDown() override {
    dbExitAllTypes(0);
    dbSlotsReset();
    dblangReset();
    cpTablesReset();
    dbctxSetCurrent(nullptr);
    RuntimeTest::TearDown();
  }
};

}  // namespace dvztest
