// A generated database connected single-user through the exported calls,
// with tables and indexes entered in the object cache, for the tests of the
// record, key and cursor calls.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace dsmtest {

// Area 8 of the generated database holds the tables and indexes.
constexpr int kArea = 8;

struct Connected {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  int level = 0;

  // With `metaSchema` the generator writes the meta tables too; with
  // `unlimitedArea8` area 8's variable extent has no size limit (for tests
  // storing more than the usual 1 MB).
  // `aiExtents` makes after-image areas and turns after-imaging on.
  // `schema` (with the meta-schema) is the text of a schema file of user
  // tables.
  explicit Connected(bool metaSchema = false, bool unlimitedArea8 = false, std::vector<KvdbExtent> aiExtents = {},
                     const std::string& schema = {}) {
    options.metaSchema = metaSchema;
    if (!schema.empty()) {
      options.schemaFile = (dir.path() / "tables.schema").string();
      std::ofstream(options.schemaFile) << schema;
    }
    options.aiExtents = std::move(aiExtents);
    if (unlimitedArea8) options.areas.at(kArea - 7).extents = {{false, 0}};
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    connect();
  }
  ~Connected() {
    cxFreeKeyCache(context);
    disconnect();
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;

  void connect() {
    EXPECT_EQ(dsmContextCreate(&context), 0);
    EXPECT_EQ(dsmContextSetVoidPointer(context, kTagUserData, &log), 0);
    EXPECT_EQ(dsmContextSetVoidFunction(context, kTagMessageCallback,
                                        reinterpret_cast<DsmVoidFunction>(envtest::recordMessage)),
              0);
    EXPECT_EQ(dsmContextSetString(context, kTagDatabaseName, static_cast<int>(options.db.size()),
                                  options.db.c_str()),
              0);
    EXPECT_EQ(dsmContextSetLong(context, kTagEnvironmentKind, 4), 0);
    EXPECT_EQ(dsmContextSetLong(context, kTagAccessKind, 3), 0);
    EXPECT_EQ(dsmContextSetLong(context, kTagBufferCount, 64), 0);
    EXPECT_EQ(dsmUserConnect(context, "sales", kConnectSingleUser), 0);
  }
  void disconnect() {
    if (!context) return;
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    context = nullptr;
  }

  int begin() { return dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr); }
  int commit() { return dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr); }
  int undo() { return dsmTransaction(context, &level, kTxnUndo, nullptr, nullptr); }

  // Enters a table of area 8 in the object cache.
  void table(int number) {
    EXPECT_EQ(omCacheInsert(context, kOmTable, number, ObjectDescriptor{kArea, 0, 0, 0, 0, 0}), 0);
  }
  // A new index of area 8 (attributes bit 0: unique), entered in the cache;
  // its root, which a reopen needs to enter it again.
  int32_t index(int number, int attributes) {
    int32_t root = 0;
    EXPECT_EQ(dsmOperation(context, "index", [&]() -> int {
                root = cxNewRoot(context, kArea, number);
                return 0;
              }),
              0);
    enterIndex(number, attributes, root);
    return root;
  }
  void enterIndex(int number, int attributes, int32_t root) {
    EXPECT_EQ(omCacheInsert(context, kOmIndex, number, ObjectDescriptor{kArea, 0, root, attributes, 0, 0}), 0);
  }
  int cursor(int table, int index) {
    int id = -1;
    EXPECT_EQ(dsmCursorCreate(context, table, index, &id, 0), 0);
    return id;
  }
};

// The stored key of integer values on an index, as a DsmKey; with `high`
// the high marker closes it (every key the values begin sorts below it).
inline DsmKey integerKey(int index, std::initializer_list<int32_t> values, bool high = false, bool builder = false) {
  DsmKey key{};
  std::vector<uint8_t> stored = keyStoredIntegers(index, values);
  if (high) stored.insert(stored.end(), {0xFF, 0xFF, 0x00});
  key.index = static_cast<int16_t>(index);
  key.length = static_cast<int16_t>(stored.size() - 3);
  key.builderFlag = builder ? 1 : 0;
  std::copy(stored.begin(), stored.end(), key.key);
  key.key[0] = key.key[1] = static_cast<uint8_t>(key.length);
  return key;
}

// A generated database opened in shared memory by this process as its
// broker, for what needs a slot or a server entry filled by hand.
struct InProcessBroker {
  dsmtest::Connected made;  // made and closed again
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  InProcessBroker() {
    made.disconnect();
    EXPECT_EQ(dsmContextCreate(&context), 0);
    dsmContextSetVoidPointer(context, kTagUserData, &log);
    dsmContextSetVoidFunction(context, kTagMessageCallback,
                              reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
    const std::string& db = made.options.db;
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, 1);
    dsmContextSetLong(context, kTagBufferCount, 64);
    EXPECT_EQ(dsmUserConnect(context, "broker", kConnectOpen | kConnectLogs), 0);
  }
  ~InProcessBroker() {
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    EXPECT_EQ(envtest::leftoverObjects(made.options.db), 0);
  }
  InProcessBroker(const InProcessBroker&) = delete;
  InProcessBroker& operator=(const InProcessBroker&) = delete;
};

}  // namespace dsmtest
