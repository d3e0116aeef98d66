// What the dispatch-layer tests share: recording database types (every
// entry records its call, with the current database's number first, and
// answers what the test set for that entry and database) and connections
// the tests make and own.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"

namespace dvztest {

using dvzfake::Value;

// What the recording entries answer and what the recording connect sets
// up, by entry name and database (slot) number; -1 stands for every
// database.
struct Recording {
  static inline std::map<std::pair<std::string, int>, int64_t> results;
  static inline int64_t fallback = 0;
  // The dispatch fields a connect sets up, by logical name.
  static inline std::map<std::string, DbSlotConnection> connections;
  // Called by the recording connect after it set the slot up (the
  // connection manager's tests load the schema here).
  static inline int (*onConnect)(DbConnEntry* entry, int slot) = nullptr;

  static int64_t result(const char* entry, int number) {
    if (auto at = results.find({entry, number}); at != results.end()) return at->second;
    if (auto at = results.find({entry, -1}); at != results.end()) return at->second;
    return fallback;
  }
  static void reset() {
    results.clear();
    fallback = 0;
    connections.clear();
    onConnect = nullptr;
  }
};

// The call record of entry `name`: "entry.<slot name>".
inline std::string entryCall(const char* name) { return std::string("entry.") + name; }

template <int Position, typename R, typename... A>
R recordingEntry(A... args) {
  dvzfake::Call call{entryCall(DbEntry<Position>::name), {int64_t{dbCurrent().number}}};
  (call.args.push_back(dvzfake::value_of(dvzfake::arg(args))), ...);
  dvzfake::record_call(std::move(call));
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(Recording::result(DbEntry<Position>::name, dbCurrent().number));
  } else {
    return static_cast<R>(Recording::result(DbEntry<Position>::name, dbCurrent().number));
  }
}

template <int Position, typename R, typename... A>
void setRecording(DbTypeRecord* type, R (*)(A...)) {
  dbSetEntry<Position>(type, &recordingEntry<Position, R, A...>);
}

// The connect records its call, sets up the slot's dispatch fields from
// Recording::connections and answers the scripted connect result.
inline int recordingConnect(DbOptionBlock* params, DbConnEntry* entry, int* out,
                            const char* terminal, int argA, int argB) {
  const int number = dbCurrent().number;
  DbConnectRecord* record = dbCurrent().connection;
  dvzfake::record(entryCall("connect"), {number, static_cast<const void*>(params),
                                         static_cast<const void*>(entry), terminal, argA, argB});
  if (out) *out = 0;
  int result = static_cast<int>(Recording::result("connect", -1));
  if (result < 0) return result;
  DbSlot* slot = dbSlotAt(number);
  auto config = Recording::connections.find(record ? record->logicalName : "");
  if (config != Recording::connections.end()) slot->state = config->second;
  if (Recording::onConnect) return Recording::onConnect(entry, number);
  return result;
}

// A type of the given name whose entries all record; the information
// record is DEVEVOZA's.
inline std::unique_ptr<DbTypeRecord> recordingType(const char* name) {
  auto type = std::make_unique<DbTypeRecord>();
  type->name = name;
  type->aliases = "";
#define KV_RECORDING_ENTRY(position, slotName, signature) \
  setRecording<position>(type.get(), static_cast<DbEntry<position>::Fn*>(nullptr));
  KV_DB_TYPE_ENTRIES(KV_RECORDING_ENTRY)
#undef KV_RECORDING_ENTRY
  dbSetEntry<kTypeConnect>(type.get(), recordingConnect);
  type->slots[kTypeTypeInfo].data = dbTypeInfoDevevoza();
  return type;
}

// The recording types the providers hand out: "DEVEVOZA" and "VUDURURER".
struct RecordingTypes {
  static inline std::unique_ptr<DbTypeRecord> devevoza;
  static inline std::unique_ptr<DbTypeRecord> temp;
  // Two more types for the tests of several types.
  static inline std::unique_ptr<DbTypeRecord> second;
  static inline std::unique_ptr<DbTypeRecord> third;
  static DbTypeRecord* provideDevevoza() { return devevoza.get(); }
  static DbTypeRecord* provideTemp() { return temp.get(); }
  static DbTypeRecord* provideSecond() { return second.get(); }
  static DbTypeRecord* provideThird() { return third.get(); }
  static inline const DbTypeProvider providers[kDbTypeProviders] = {provideDevevoza, nullptr,
                                                                    provideTemp};
  static inline const DbTypeProvider moreProviders[kDbTypeProviders] = {
      provideDevevoza, provideSecond, provideTemp, provideThird};
};

// The dispatch fields of a DEVEVOZA connection, with its nickname.
inline DbSlotConnection devevozaState(const char* nickname = "") {
  DbSlotConnection state{};
  state.typeCode = kDbTypeCodeDevevoza;
  state.checkFlags = kCheckDevevoza;
  std::snprintf(state.nickname, sizeof state.nickname, "%s", nickname);
  return state;
}

// Scripts the schema double so that the schema of each database connected
// holds its own entry and no tables.
inline void scriptOwnEntrySchema() {
  dvzfake::script("bufNextRecord", 1);
  dvzfake::script("scFindTable", 1);
  dvzfake::script_action("scDbEntryLoad", [] {
    auto* loading = static_cast<DbConnEntry*>(
        const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args.at(0))));
    if (loading->cacheList) {
      dvzfake::script("scDbEntryLoad", 0, 1);
      return;
    }
    auto* cache = static_cast<DbCacheEntry*>(poolAllocZ(&loading->pool, sizeof(DbCacheEntry)));
    std::strcpy(cache->logicalName, loading->logicalName);
    std::strcpy(cache->typeName, loading->typeName);
    cache->connection = loading;
    loading->cacheList = cache;
    dvzfake::script("scDbEntryLoad", reinterpret_cast<int64_t>(cache), 1);
  });
}

class DbAccessTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Recording::reset();
    ConditionWord = 0;
    RecordingTypes::devevoza = recordingType("DEVEVOZA");
    RecordingTypes::temp = recordingType("VUDURURER");
    RecordingTypes::second = recordingType("SECOND");
    RecordingTypes::third = recordingType("THIRD");
    dbSlotsReset();
    dbTypeProvidersOverride(moreTypes ? RecordingTypes::moreProviders : RecordingTypes::providers);
    drargs().databases = databases;
    if (ntp) drargsSet(StartupKey::NoTwoPhase, "");
    ASSERT_EQ(dbSlotsInit(1), 0);
    dvzfake::reset();
  }
  void TearDown() override {
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    dbctxSetCurrent(nullptr);
    Recording::reset();
    ConditionWord = 0;
    RuntimeTest::TearDown();
  }

  // A connect record the test owns, with a storage-manager context whose
  // user control the test reaches.
  DbConnectRecord* record(const std::string& logical, const std::string& type = "DEVEVOZA") {
    auto& owned = records.emplace_back(std::make_unique<Owned>());
    owned->record.logicalName = logical;
    owned->record.dbName = logical;
    owned->record.dbType = type;
    owned->dsm.user = &owned->user;
    owned->record.dsm = &owned->dsm;
    return &owned->record;
  }
  // Connects a database of the type into a slot: the slot or the status.
  int connect(const std::string& logical, const std::string& type = "DEVEVOZA",
              DbSlotConnection state = devevozaState()) {
    Recording::connections[logical] = state;
    DbConnectRecord* r = record(logical, type);
    return dbConnectSlot(r, &r->block, nullptr, 7, 0);
  }
  UserControl& userOf(int slot) {
    for (auto& owned : records)
      if (&owned->record == dbSlotConnection(slot)) return owned->user;
    throw std::logic_error("no such slot");
  }

  // The entry calls recorded, as "<slot name>@<database>".
  static std::vector<std::string> entryCalls() {
    std::vector<std::string> out;
    for (const auto& call : dvzfake::calls()) {
      if (call.name.rfind("entry.", 0) != 0) continue;
      out.push_back(call.name.substr(6) + "@" + std::to_string(std::get<int64_t>(call.args[0])));
    }
    return out;
  }
  static std::vector<int64_t> messages() { return dvzfake::message_numbers(); }

  struct Owned {
    DbConnectRecord record;
    DsmContext dsm{};
    UserControl user{};
  };
  std::vector<std::unique_ptr<Owned>> records;
  int databases = 5;
  bool ntp = false;        // -ntp given
  bool moreTypes = false;  // SECOND and THIRD are registered too
};

inline bool sameCurrent(const DbCurrentDb& a, const DbCurrentDb& b) {
  return a.connection == b.connection && a.dsm == b.dsm && a.options == b.options &&
         a.user == b.user && a.database == b.database && a.shared == b.shared &&
         a.number == b.number;
}

// One local DEVEVOZA database connected in slot 1 and made current, over
// the storage-manager double: the set-up of the finds' tests.
class LocalDatabaseTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    ASSERT_EQ(dbSlotsInit(1), 0);
    record.logicalName = record.dbName = "local";
    dsm.user = &user;
    record.dsm = &dsm;
    DbSlot* slot = dbSlotAt(1);
    slot->flags = kSlotInUse;
    slot->type = dbtypeFind("DEVEVOZA");
    slot->connection = &record;
    slot->logicalName = "local";
    slot->state = devevozaState();
    dbPushCurrent(1);
  }
  void TearDown() override {
    dbPopCurrent();
    dbSlotsReset();
    dbctxSetCurrent(nullptr);
    RuntimeTest::TearDown();
  }
  DbConnectRecord record;
  DsmContext dsm{};
  UserControl user{};
};

}  // namespace dvztest
