// The test double of the database access layer: every entry records its
// call and answers what the test scripted, else success (or nothing found).
#include <cstdio>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/dispatch.h"
#include "fake_calls.h"

using dvzfake::answer;

namespace {
int as_int(int64_t value) { return static_cast<int>(value); }
}  // namespace

// A scripted non-zero answer finds a type (one shared record).
DbTypeRecord* dbtypeFind(const char* name) {
  static DbTypeRecord found{};
  return answer("dbtypeFind", 0, {name}) ? &found : nullptr;
}

int dbSlotsInit(int withSessionSlot) { return as_int(answer("dbSlotsInit", 0, {withSessionSlot})); }
void dbPushCurrent(int slot) { answer("dbPushCurrent", 0, {slot}); }
void dbPopCurrent() { answer("dbPopCurrent", 0); }
void dbExitAllTypes(int flags) { answer("dbExitAllTypes", 0, {flags}); }
void dbResetAll() { answer("dbResetAll", 0); }
int dbdDisconnect(int slot) { return as_int(answer("dbdDisconnect", 0, {slot})); }
int dbdFlushPending(int slot) { return as_int(answer("dbdFlushPending", 0, {slot})); }
int dbConnectSlot(DbConnectRecord* record, DbOptionBlock* options, DbConnEntry* entry,
                  int slotArgument, int slotFlags) {
  return as_int(answer("dbConnectSlot", 0,
                       {static_cast<const void*>(record), static_cast<const void*>(options),
                        static_cast<const void*>(entry), slotArgument, slotFlags}));
}
int dbdReleaseLocks(int slot, int operation, DbConnEntry* entry) {
  return as_int(answer("dbdReleaseLocks", 0, {slot, operation, static_cast<const void*>(entry)}));
}
int dbdDatabaseState(int slot) { return as_int(answer("dbdDatabaseState", 0, {slot})); }
int dbdObjectUpdate(int slot, int a, int b, int length, int c) {
  return as_int(answer("dbdObjectUpdate", 0, {slot, a, b, length, c}));
}
// A created object takes the number scripted as "dbdObjectCreateNumber",
// else the one asked for (1 when a free one is asked for).
int dbdObjectCreate(int slot, int area, int number, int table, int* out1, int64_t* out2, int length) {
  const int status = as_int(answer("dbdObjectCreate", 0, {slot, area, number, table, length}));
  if (out1) *out1 = as_int(answer("dbdObjectCreateNumber", number > 0 ? number : 1));
  if (out2) *out2 = 0;
  return status;
}
int dbdObjectDelete(int slot, int number, int table) {
  return as_int(answer("dbdObjectDelete", 0, {slot, number, table}));
}
int dbdStorageObjectCreate(int slot, int area, int length, int* number) {
  return as_int(answer("dbdStorageObjectCreate", 0, {slot, area, length, number ? *number : 0}));
}
int dbdStorageObjectDelete(int slot, int number) {
  return as_int(answer("dbdStorageObjectDelete", 0, {slot, number}));
}
int dbtypeFieldsRenumber(const char* typeName, void* table) {
  return as_int(answer("dbtypeFieldsRenumber", 0, {typeName, static_cast<const void*>(table)}));
}
void dbSelectEnlist(int slot, int enlist) { answer("dbSelectEnlist", 0, {slot, enlist}); }
int dbdLogWriteAll(const char* text) { return as_int(answer("dbdLogWriteAll", -1, {text})); }
int dbdConnectionNumber(int slot) { return as_int(answer("dbdConnectionNumber", -1, {slot})); }
const char* dbSlotPhysicalName(int slot) {
  answer("dbSlotPhysicalName", 0, {slot});
  const char* name = dvzfake::scripted_c_text("dbSlotPhysicalName");
  return name ? name : "";
}
int dbdReadLockState() { return as_int(answer("dbdReadLockState", 0)); }
bool dbDispatchBlocked() { return answer("dbDispatchBlocked", 0) != 0; }
uint8_t dbTransactionStateByte() {
  return static_cast<uint8_t>(answer("dbTransactionStateByte", 0));
}

const char* dbdUserName(int slot) {
  answer("dbdUserName", 0, {slot});
  const std::string* name = dvzfake::scripted_text("dbdUserName");
  return name ? name->c_str() : "";
}

uint16_t dbSlotFlags(int slot) { return static_cast<uint16_t>(answer("dbSlotFlags", 0, {slot})); }

// The time comes from the scripted text "second minute hour day month year"
// (all 0 when none is scripted).
int dbdGetTime(int16_t out[6]) {
  int result = as_int(answer("dbdGetTime", 0));
  int values[6] = {};
  if (const char* text = dvzfake::scripted_c_text("dbdGetTime"))
    std::sscanf(text, "%d %d %d %d %d %d", &values[0], &values[1], &values[2], &values[3],
                &values[4], &values[5]);
  for (int i = 0; i < 6; ++i) out[i] = static_cast<int16_t>(values[i]);
  return result;
}

int dbTransactionBegin() { return as_int(answer("dbTransactionBegin", 0)); }
int dbTransactionEndAll() { return as_int(answer("dbTransactionEndAll", 0)); }
int dbdTransactionEnd(int final, int twoPhase) {
  return as_int(answer("dbdTransactionEnd", 0, {final, twoPhase}));
}
bool dbTempSlotEnlisted() { return answer("dbTempSlotEnlisted", 0) != 0; }
bool dbSlotEnlisted(int slot) { return answer("dbSlotEnlisted", 0, {slot}) != 0; }
int dbCommitInProgress() { return as_int(answer("dbCommitInProgress", 0)); }

int ncsInit(StorePool* pool, int connections, int maxMessage) {
  return as_int(answer("ncsInit", 0, {static_cast<const void*>(pool), connections, maxMessage}));
}
void ncsShutdown() { answer("ncsShutdown", 0); }
int ncsDisconnect(DbConnectRecord* connection, int reason) {
  return as_int(answer("ncsDisconnect", 0, {static_cast<const void*>(connection), reason}));
}

// Whether the type fetches only the fields a FIELDS list names: 0 unless
// the test scripts it.
int dbtypeInfoWord12(const DbTypeRecord* type) {
  return as_int(answer("dbtypeInfoWord12", 0, {static_cast<const void*>(type)}));
}

// The capability string a test scripts as the text of "dbtypeCapability":
// byte n of it, 0 past its end or without one.
int dbtypeCapability(const DbTypeRecord* type, int n) {
  answer("dbtypeCapability", 0, {static_cast<const void*>(type), n});
  const std::string* capabilities = dvzfake::scripted_text("dbtypeCapability");
  if (!capabilities || n < 0 || static_cast<size_t>(n) >= capabilities->size()) return 0;
  return (*capabilities)[static_cast<size_t>(n)] == '0' ? 0 : 1;
}

int dbtypeUseIndexHook(DbTypeRecord* type, void* index) {
  return as_int(answer("dbtypeUseIndexHook", 0, {static_cast<const void*>(type), static_cast<const void*>(index)}));
}
