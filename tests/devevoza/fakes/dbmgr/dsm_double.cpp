// Test double of the storage-manager interface.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

// Only the address of the caller's handle is recorded. Nothing here stores a context in it, so
// after the neutral 0 the caller goes on with whatever the handle held before.
int dsmContextCreate(DsmContext** context) {
  return static_cast<int>(answer("dsmContextCreate", 0, {arg(context)}));
}

int dsmContextDelete(DsmContext* context) {
  return static_cast<int>(answer("dsmContextDelete", 0, {arg(context)}));
}

int dsmContextSetLong(DsmContext* context, int tag, int32_t value) {
  return static_cast<int>(answer("dsmContextSetLong", 0, {arg(context), arg(tag), arg(value)}));
}

// The value set through dsmContextSetLong is not kept for this call: *value stays as the caller
// left it, also when the answer is 0.
int dsmContextGetLong(DsmContext* context, int tag, int32_t* value) {
  return static_cast<int>(answer("dsmContextGetLong", 0, {arg(context), arg(tag), arg(value)}));
}

int dsmContextSetString(DsmContext* context, int tag, int length, const char* text) {
  return static_cast<int>(answer("dsmContextSetString", 0, {arg(context), arg(tag), arg(length), arg(text)}));
}

// The routine is recorded as a value and not called, so its effects do not show in a test.
int dsmContextSetVoidFunction(DsmContext* context, int tag, DsmVoidFunction routine) {
  return static_cast<int>(answer("dsmContextSetVoidFunction", 0, {arg(context), arg(tag), arg(routine)}));
}

int dsmContextSetVoidPointer(DsmContext* context, int tag, void* pointer) {
  return static_cast<int>(answer("dsmContextSetVoidPointer", 0, {arg(context), arg(tag), arg(pointer)}));
}

// *pointer is not written; a caller that reads it after a 0 sees its own initial value.
int dsmContextGetVoidPointer(DsmContext* context, int tag, void** pointer) {
  return static_cast<int>(answer("dsmContextGetVoidPointer", 0, {arg(context), arg(tag), arg(pointer)}));
}

int dsmCtxFlag(const DsmContext* context) {
  return static_cast<int>(answer("dsmCtxFlag", 0, {arg(context)}));
}

// Any non-zero answer means not usable, so 1 and -1 act alike. Unscripted, the context counts as
// usable.
bool dsmCtxNotUsable(const DsmContext* context) {
  return answer("dsmCtxNotUsable", 0, {arg(context)}) != 0;
}

int dsmCtxShutdownState(const DsmContext* context) {
  return static_cast<int>(answer("dsmCtxShutdownState", 0, {arg(context)}));
}

int dsmCtxActiveCalls(const DsmContext* context) {
  return static_cast<int>(answer("dsmCtxActiveCalls", 0, {arg(context)}));
}

// The answer is dropped: scripting a number has no effect on the result, and the caller gets null
// each time.
UserControl* dsmCtxUser(const DsmContext* context) {
  answer("dsmCtxUser", 0, {arg(context)});
  return nullptr;
}

int dsmUserConnect(DsmContext* context, const char* mode, int flags) {
  return static_cast<int>(answer("dsmUserConnect", 0, {arg(context), arg(mode), arg(flags)}));
}

int dsmUserDisconnect(DsmContext* context, int flags) {
  return static_cast<int>(answer("dsmUserDisconnect", 0, {arg(context), arg(flags)}));
}

// The name appears in the call record, but *out is left alone, so no shared-memory pointer comes
// back.
int dsmUserSetName(DsmContext* context, const char* name, ShmPtr* out) {
  return static_cast<int>(answer("dsmUserSetName", 0, {arg(context), arg(name), arg(out)}));
}

int dsmUserReset(DsmContext* context) {
  return static_cast<int>(answer("dsmUserReset", 0, {arg(context)}));
}

int dbUserStopCheck(DsmContext* context) {
  return static_cast<int>(answer("dbUserStopCheck", 0, {arg(context)}));
}

void dbSetWatchdogThread(DbEnvironment* environment, uintptr_t thread) {
  answer("dbSetWatchdogThread", 0, {arg(environment), arg(thread)});
}

// The answer is the status, not the area control value; *value keeps what the caller put there.
// The same holds for dbGetAreaControlLong.
int dbGetAreaControlShort(DsmContext* context, int16_t* value) {
  return static_cast<int>(answer("dbGetAreaControlShort", 0, {arg(context), arg(value)}));
}

int dbGetAreaControlLong(DsmContext* context, int32_t* value) {
  return static_cast<int>(answer("dbGetAreaControlLong", 0, {arg(context), arg(value)}));
}

int dsmDbRecordId(DsmContext* context, int64_t* recordId) {
  return static_cast<int>(answer("dsmDbRecordId", 0, {arg(context), arg(recordId)}));
}

// Unscripted, the limit is 0, so a loop bounded by it makes no pass. A test that needs users
// scripts a positive number.
int dbMaxUsers() {
  return static_cast<int>(answer("dbMaxUsers", 0, {}));
}

void cxFreeKeyCache(DsmContext* context) {
  answer("cxFreeKeyCache", 0, {arg(context)});
}

int dsmRecordCreate(DsmContext* context, DsmRecordDesc* record, int flags) {
  return static_cast<int>(answer("dsmRecordCreate", 0, {arg(context), arg(record), arg(flags)}));
}

// No record bytes are delivered: the descriptor and the buffer it describes stay as the caller
// prepared them, whatever status is scripted.
int dsmRecordGet(DsmContext* context, DsmRecordDesc* record, int ignored) {
  return static_cast<int>(answer("dsmRecordGet", 0, {arg(context), arg(record), arg(ignored)}));
}

int dsmRecordUpdate(DsmContext* context, DsmRecordDesc* record, int flags, const char* lockLabel) {
  return static_cast<int>(answer("dsmRecordUpdate", 0, {arg(context), arg(record), arg(flags), arg(lockLabel)}));
}

int dsmRecordDelete(DsmContext* context, DsmRecordDesc* record, int ignored, const char* lockLabel) {
  return static_cast<int>(answer("dsmRecordDelete", 0, {arg(context), arg(record), arg(ignored), arg(lockLabel)}));
}

// *cursorId is not assigned, so two creates do not give two different ids; the caller's variable
// keeps its earlier value.
int dsmCursorCreate(DsmContext* context, int table, int index, int* cursorId, int ignored) {
  return static_cast<int>(answer("dsmCursorCreate", 0, {arg(context), arg(table), arg(index), arg(cursorId), arg(ignored)}));
}

int dsmCursorDelete(DsmContext* context, int cursorId, int all) {
  return static_cast<int>(answer("dsmCursorDelete", 0, {arg(context), arg(cursorId), arg(all)}));
}

// The table, record id and key outputs are recorded as addresses and not filled. A caller that
// loops until a non-zero status needs one scripted, because the neutral 0 repeats without end.
int dsmCursorFind(DsmContext* context, int cursorId, const DsmKey* low, const DsmKey* high, int findKind, int findMode, int lockMode, int* table, int64_t* recordId, DsmKey* keyOut) {
  return static_cast<int>(answer("dsmCursorFind", 0, {arg(context), arg(cursorId), arg(low), arg(high), arg(findKind), arg(findMode), arg(lockMode), arg(table), arg(recordId), arg(keyOut)}));
}

// The scripted answer is the mode; the kind is 1.
int cxFindFlagsToMode(int findFlags, int* findKind) {
  *findKind = 1;
  // The fallback is 1 instead of the usual 0, so an unscripted call yields mode 1 with kind 1.
  // findKind is written on every call and must point to an int; it is not part of the call record.
  return static_cast<int>(answer("cxFindFlagsToMode", 1, {arg(findFlags)}));
}

// The result carries the new cursor's id, so the fallback is -1, which cannot be mistaken for
// cursor 0. Scripting 7 makes the copy come back as cursor 7.
int cxCursorCopy(DsmContext* context, int cursorId) {
  return static_cast<int>(answer("cxCursorCopy", -1, {arg(context), arg(cursorId)}));
}

int dsmCursorGet(DsmContext* context, int cursorId, void** entry) {
  return static_cast<int>(answer("dsmCursorGet", 0, {arg(context), arg(cursorId), arg(entry)}));
}

int dsmKeyCreate(DsmContext* context, DsmKey* key, int table, int64_t recordId, const char* lockLabel) {
  return static_cast<int>(answer("dsmKeyCreate", 0, {arg(context), arg(key), arg(table), arg(recordId), arg(lockLabel)}));
}

int dsmKeyDelete(DsmContext* context, DsmKey* key, int table, int64_t recordId, int ignored, const char* lockLabel) {
  return static_cast<int>(answer("dsmKeyDelete", 0, {arg(context), arg(key), arg(table), arg(recordId), arg(ignored), arg(lockLabel)}));
}

// The number is passed by address and only that address is recorded, so the record does not show
// which number was asked for. Number, block and root are all left unchanged, unlike
// dbdObjectCreate in the access layer's double, which sets its outputs.
int dsmObjectCreate(DsmContext* context, int area, int* number, int kind, int tableOrAttributes, int attribute1, int attribute2, int64_t* block, int64_t* root) {
  return static_cast<int>(answer("dsmObjectCreate", 0, {arg(context), arg(area), arg(number), arg(kind), arg(tableOrAttributes), arg(attribute1), arg(attribute2), arg(block), arg(root)}));
}

// The returned status and *status are separate: a script sets the first, while the second keeps
// the caller's value.
int dsmObjectDelete(DsmContext* context, int number, int kind, int associate, int* status) {
  return static_cast<int>(answer("dsmObjectDelete", 0, {arg(context), arg(number), arg(kind), arg(associate), arg(status)}));
}

int dsmObjectUpdate(DsmContext* context, int area, int kind, int number, int table, int flags) {
  return static_cast<int>(answer("dsmObjectUpdate", 0, {arg(context), arg(area), arg(kind), arg(number), arg(table), arg(flags)}));
}

// No lock table stands behind this: a second lock on the same record does not conflict by itself,
// and dsmObjectUnlock needs no earlier lock. Conflicts come from scripted answers.
int dsmObjectLock(DsmContext* context, int table, int kind, int64_t recordId, int mode, int wait, const char* lockLabel) {
  return static_cast<int>(answer("dsmObjectLock", 0, {arg(context), arg(table), arg(kind), arg(recordId), arg(mode), arg(wait), arg(lockLabel)}));
}

int dsmObjectUnlock(DsmContext* context, int table, int kind, int64_t recordId, int mode, const char* lockLabel) {
  return static_cast<int>(answer("dsmObjectUnlock", 0, {arg(context), arg(table), arg(kind), arg(recordId), arg(mode), arg(lockLabel)}));
}

// *stamp is not written, and a stamp given to dsmSchemaPutStamp does not come back here.
int dsmSchemaGetStamp(DsmContext* context, int64_t* stamp) {
  return static_cast<int>(answer("dsmSchemaGetStamp", 0, {arg(context), arg(stamp)}));
}

int dsmSchemaPutStamp(DsmContext* context, int64_t stamp) {
  return static_cast<int>(answer("dsmSchemaPutStamp", 0, {arg(context), arg(stamp)}));
}

// *level is not raised or lowered, whatever code is passed, so nesting does not build up over
// several calls.
int dsmTransaction(DsmContext* context, int* level, int code, void* twoPhaseId, void* twoPhaseData) {
  return static_cast<int>(answer("dsmTransaction", 0, {arg(context), arg(level), arg(code), arg(twoPhaseId), arg(twoPhaseData)}));
}

int dbMandatoryFieldsFind(DsmContext* context, void** entry, const char* name, int table, int mode) {
  return static_cast<int>(answer("dbMandatoryFieldsFind", 0, {arg(context), arg(entry), arg(name), arg(table), arg(mode)}));
}

int dsmMandatoryFieldsPut(DsmContext* context, const void* entryTemplate, int fieldBytes, const void* fields) {
  return static_cast<int>(answer("dsmMandatoryFieldsPut", 0, {arg(context), arg(entryTemplate), arg(fieldBytes), arg(fields)}));
}

// Nothing is held, so threads do not exclude each other here. Pairing with latchUnlock can be
// checked only from the recorded calls.
void latchLock(DsmContext* context, int latch) {
  answer("latchLock", 0, {arg(context), arg(latch)});
}

void latchUnlock(DsmContext* context, int latch) {
  answer("latchUnlock", 0, {arg(context), arg(latch)});
}

// *granted is not set; a caller that looks at it as well as the result must have given it a value
// first.
int lkLockRequest(DsmContext* context, const LockKey* key, int flags, int kind, const char* lockLabel, int* granted) {
  return static_cast<int>(answer("lkLockRequest", 0, {arg(context), arg(key), arg(flags), arg(kind), arg(lockLabel), arg(granted)}));
}

void lkReleaseLock(DsmContext* context, const LockKey* key, int flags) {
  answer("lkReleaseLock", 0, {arg(context), arg(key), arg(flags)});
}

void lkObjectUnlock(DsmContext* context, int table, int64_t recordId) {
  answer("lkObjectUnlock", 0, {arg(context), arg(table), arg(recordId)});
}

void lkCheckUserLock(DsmContext* context, const LockKey* key) {
  answer("lkCheckUserLock", 0, {arg(context), arg(key)});
}

int lkReleaseByType(DsmContext* context, int operation) {
  return static_cast<int>(answer("lkReleaseByType", 0, {arg(context), arg(operation)}));
}

// Returns at once without blocking; the outcome of the wait is the scripted answer, else 0.
int lkWaitForLock(DsmContext* context, int kind, const char* waitText) {
  return static_cast<int>(answer("lkWaitForLock", 0, {arg(context), arg(kind), arg(waitText)}));
}

int tmCheckTransactionWait(DsmContext* context, int32_t transaction, int lockFlags) {
  return static_cast<int>(
      answer("tmCheckTransactionWait", 0, {arg(context), arg(transaction), arg(lockFlags)}));
}

int tmWaitForTransaction(DsmContext* context) {
  return static_cast<int>(answer("tmWaitForTransaction", 0, {arg(context)}));
}

// An unscripted transaction counts as still running, so a loop that waits for its end needs a
// non-zero answer.
bool tmIsEnded(DsmContext* context, int32_t transaction) {
  return answer("tmIsEnded", 0, {arg(context), arg(transaction)}) != 0;
}

int dbLogWrite(DsmContext* context, const char* text) {
  return static_cast<int>(answer("dbLogWrite", 0, {arg(context), arg(text)}));
}

// The message arguments are dropped, so a test sees the text but not the values meant for it.
// dbMessageNumber does record its arguments.
int dbLogMessage(DsmContext* context, const char* text, MsgArgs) {
  return static_cast<int>(answer("dbLogMessage", 0, {arg(context), arg(text)}));
}

int dbMessageNumber(DsmContext* context, int number, MsgArgs args) {
  return static_cast<int>(answer("dbMessageNumber", 0, {arg(context), arg(number), arg(args)}));
}

// The buffer is neither filled nor recorded and keeps its old bytes. Leaving it out shifts the
// record: count is the fifth parameter but the fourth recorded argument.
int fdReadFirst(DsmContext* context, FileDesc* file, int64_t block, void*, int count) {
  return static_cast<int>(answer("fdReadFirst", 0, {arg(context), arg(file), block, count}));
}
// A test can check which block and count were written, but not the data, since the buffer is left
// out of the record.
int fdWriteFirst(DsmContext* context, FileDesc* file, int64_t block, const void*, int count) {
  return static_cast<int>(answer("fdWriteFirst", 0, {arg(context), arg(file), block, count}));
}
int fdReadSecond(DsmContext* context, FileDesc* file, int64_t block, void*, int count) {
  return static_cast<int>(answer("fdReadSecond", 0, {arg(context), arg(file), block, count}));
}
int fdWriteSecond(DsmContext* context, FileDesc* file, int64_t block, const void*, int count) {
  return static_cast<int>(answer("fdWriteSecond", 0, {arg(context), arg(file), block, count}));
}

// Hands out no storage: the answer is dropped and null returned, so the size asked for shows only
// in the record. stCarveZeroed does the same.
void* stGetZeroed(DsmContext* context, StorePool* pool, size_t size) {
  answer("stGetZeroed", 0, {arg(context), arg(pool), arg(size)});
  return nullptr;
}

void* stCarveZeroed(DsmContext* context, StorePool* pool, size_t size) {
  answer("stCarveZeroed", 0, {arg(context), arg(pool), arg(size)});
  return nullptr;
}

// Returns normally, so the caller's statements after this call do run.
void stPoolExhausted(DsmContext* context) {
  answer("stPoolExhausted", 0, {arg(context)});
}

// Uses record, not answer, as there is no result to script. The namer is not kept for later calls.
void vstSetTableNamer(VstTableNamer namer) { dvzfake::record("vstSetTableNamer", {arg(namer)}); }
