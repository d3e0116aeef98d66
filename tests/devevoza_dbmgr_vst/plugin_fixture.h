// A database opened by an in-process broker with plug-ins listed in its
// settings, their properties given by the test's properties reader, and the
// master block's replication bits written before the open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace pmtest {

// The properties the reader hands out, by plug-in name; a name without an
// entry is not found (a positive failure).
inline std::map<std::string, PmProperties>& properties() {
  static std::map<std::string, PmProperties> map;
  return map;
}

inline int readProperties(void*, const char* plugin, const char* result, int, void*) {
  const auto found = properties().find(plugin);
  if (found == properties().end()) return 1;
  std::memcpy(const_cast<char*>(result), &found->second, sizeof(PmProperties));
  return 0;
}

// Properties with an installation path, the "no wait" flag as asked and
// configured library paths when given.
inline PmProperties props(const std::string& install, bool noWait = false, const std::string& vst = "") {
  PmProperties p{};
  std::strncpy(p.installPath, install.c_str(), sizeof p.installPath - 1);
  std::memset(p.flags, '0', 32);
  if (noWait) p.flags[31] = '1';
  std::strncpy(p.vstPath, vst.c_str(), sizeof p.vstPath - 1);
  return p;
}

// Writes byte `offset` of the closed database's master block.
inline void patchMaster(const KvdbCreateOptions& options, int offset, uint8_t value) {
  std::fstream file(options.db + ".d1", std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(options.blockSize + offset);
  file.put(static_cast<char>(value));
}

struct Settings {
  std::string plugins;
  int32_t messages = 0;
  int32_t slots = 0;
  uint8_t masterBits = 0;     // master byte 198
  bool replication = false;   // master byte 199
  int flags = kConnectOpen | kConnectLogs;
};

struct PluginBroker {
  dsmtest::Connected made;  // made and closed again
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  int status = -1;

  explicit PluginBroker(const Settings& s, bool metaSchema = false) : made(metaSchema) {
    made.disconnect();
    if (s.masterBits) patchMaster(made.options, kMbRecordFlags, s.masterBits);
    if (s.replication) patchMaster(made.options, kMbReplication, 1);
    // An installation directory beside the database (never above it).
    ::setenv("DLC", (made.dir.path() / "dlc").c_str(), 1);
    EXPECT_EQ(dsmContextCreate(&context), 0);
    dsmContextSetVoidPointer(context, kTagUserData, &log);
    dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
    dsmContextSetVoidFunction(context, kTagPropertiesReader, reinterpret_cast<DsmVoidFunction>(readProperties));
    const std::string& db = made.options.db;
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, 1);
    dsmContextSetLong(context, kTagBufferCount, 64);
    EXPECT_EQ(pmSetSettings(context, s.plugins.c_str(), s.messages, s.slots), 0);
    status = dsmUserConnect(context, "broker", s.flags);
  }
  ~PluginBroker() {
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    ::unsetenv("DLC");
    EXPECT_EQ(envtest::leftoverObjects(made.options.db), 0);
  }
  PluginBroker(const PluginBroker&) = delete;
  PluginBroker& operator=(const PluginBroker&) = delete;

  PmContext* pm() const { return pmContextOf(context); }
  const std::string& db() const { return made.options.db; }
};

}  // namespace pmtest
