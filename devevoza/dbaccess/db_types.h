// The entry points of a database type, typed: one signature per position
// of DbTypeRecord's slot table, the stock entries that fill the positions a
// type does not need, and the two built-in types (DEVEVOZA and the
// session's temp-table type VUDURURER). The slot union of dbaccess.h stays
// the storage; every read and write of a position goes through the
// signature of that position, so no entry is ever called through the wrong
// type.
#pragma once

#include <cstdint>

#include "devevoza/dbaccess/dbaccess.h"

struct BufferDesc;
struct DbConnEntry;
struct DbOptionBlock;
struct ValueCell;

struct picb;
struct PrefetchList;
// What a find request carries into the recordFind entry: its flag word
// (the lock mode is bits 0x5f) and the buffer's two field-list words; from
// the record runtime also the bracket's key position, the find flags, the
// image to read into (the type may replace it) with its largest record
// size, and the prefetch list.
struct DbFindRequest {
  uint32_t flags;
  const void* fieldList[2];
  BufferDesc* buffer;
  const void* keyPosition = nullptr;
  uint32_t findFlags = 0;
  picb* image = nullptr;
  int maxSize = 0;
  PrefetchList* prefetch = nullptr;
};
inline constexpr uint32_t kFindLockModeMask = 0x5f;

// An index bracket and one of its nodes, as far as the dispatch layer keeps
// their books: the node takes the entry's result, and a node over a key
// list gets a serial (the bracket's when it is over the same list).
struct DbBracket {
  const void* keyList;
  uint32_t serial;
};
struct DbBracketNode {
  intptr_t result;
  const void* keyList;
  uint32_t serial;
};

// The 20-byte transaction record of a slot: the transaction number (-1 none)
// and what the type's transaction-information entry adds.
struct DbTransactionRecord {
  int32_t number;
  uint8_t rest[16];
};
static_assert(sizeof(DbTransactionRecord) == 20);

// X(position, name, signature) for every position holding an entry point.
#define KV_DB_TYPE_ENTRIES(X)                                                          \
  X(kTypeInit, init, int())                                                            \
  X(kTypeExit, exit, int(int flags))                                                   \
  X(kTypeConnect, connect,                                                             \
    int(DbOptionBlock * params, DbConnEntry * entry, int* out, const char* terminal,   \
        int argA, int argB))                                                           \
  X(kTypeDisconnect, disconnect, int())                                                \
  X(kTypeTransactionBegin, transactionBegin, int())                                    \
  X(kTypePhase1Send, phase1Send, int(int32_t * transaction))                           \
  X(kTypePhase1Finish, phase1Finish, int(int32_t * transaction))                       \
  X(kTypePhase2Send, phase2Send, int())                                                \
  X(kTypePhase2Finish, phase2Finish, int())                                            \
  X(kTypeTransactionEnd, transactionEnd, int(int final, int partial))                  \
  X(kTypeReset, reset, int())                                                          \
  X(kTypeFlushPending, flushPending, int())                                            \
  X(kTypeLogWrite, logWrite, int(const char* text, int kind))                          \
  X(kTypeFieldsRenumber, fieldsRenumber, int(void* table))                             \
  X(kTypeCursorFlags, cursorFlags, int(const void* cursor, uint16_t* out))             \
  X(kTypeSequenceCacheHook, sequenceCacheHook, void(void* sequence))                   \
  X(kTypeFieldGet, fieldGet, int(BufferDesc * buffer, int field, ValueCell* out))      \
  X(kTypeFieldPut, fieldPut, int(BufferDesc * buffer, int field, const ValueCell* value)) \
  X(kTypeQueryPrepare, queryPrepare, int(void* query))                                 \
  X(kTypeBuildBracket, buildBracket, intptr_t(DbBracket * bracket, DbBracketNode * node))                   \
  X(kTypeRecordFind, recordFind, int(DbFindRequest * request))                         \
  X(kTypeBufferKeysRefresh, bufferKeysRefresh, int(BufferDesc * buffer))               \
  X(kTypeIndexCacheHook, indexCacheHook, void(void* index))                            \
  X(kTypeCursorDelete, cursorDelete, int(int cursorId))                                \
  X(kTypeBufferClearChanges, bufferClearChanges, int(BufferDesc * buffer, int unused, int flag)) \
  X(kTypeObjectUnlock, objectUnlock, int(BufferDesc * buffer, int table, int64_t recordId)) \
  X(kTypeRecordFetch, recordFetch,                                                     \
    int(BufferDesc * buffer, int64_t recordId, int lockMode, const void** fieldList))  \
  X(kTypeObjectLock, objectLock, int(BufferDesc * buffer, int mode, const char* name)) \
  X(kTypeRecordBody, recordBody, uint8_t*(uint8_t * image, int* out))                  \
  X(kTypeValidate, validate, int())                                                    \
  X(kTypeValidateUndo, validateUndo, int())                                            \
  X(kTypeBufferAlloc, bufferAlloc, int(BufferDesc * buffer, int kind))                 \
  X(kTypeBufferResetFlags, bufferResetFlags, void(BufferDesc * buffer))                \
  X(kTypeRecordCreateIfTemp, recordCreateIfTemp, int(BufferDesc * buffer))             \
  X(kTypeRecordCheckAvailable, recordCheckAvailable, int(BufferDesc * buffer))         \
  X(kTypeRecordUpdate, recordUpdate, int(BufferDesc * buffer))                         \
  X(kTypeRecordDelete, recordDelete, int(BufferDesc * buffer))                         \
  X(kTypeRecordCreate, recordCreate, int(BufferDesc * buffer))                         \
  X(kTypeRecordWrite, recordWrite, int(BufferDesc * buffer))                           \
  X(kTypeCursorSetKey, cursorSetKey, void*(void* cursor, const void* key, int length)) \
  X(kTypeRecordMessage, recordMessage,                                                 \
    int(const char* a, const char* b, const char* c, const char* d))                   \
  X(kTypeObjectCreate, objectCreate,                                                   \
    int(int area, int number, int table, int* out1, int64_t* out2, int length))        \
  X(kTypeObjectDelete, objectDelete, int(int number, int table))                       \
  X(kTypeKeyCreate, keyCreate, int(BufferDesc * buffer, void* key))                    \
  X(kTypeKeyDelete, keyDelete, int(BufferDesc * buffer, void* key))                    \
  X(kTypeFindByNameKey, findByNameKey, int(int slot, void* request))                   \
  X(kTypeReleaseLocks, releaseLocks, int(int operation, DbConnEntry* entry))           \
  X(kTypeSetUserId, setUserId, int(const char* user, const char* password))            \
  X(kTypeUserName, userName, const char*())                                            \
  X(kTypeStorageObjectCreate, storageObjectCreate, int(int area, int length, int* number)) \
  X(kTypeStorageObjectDelete, storageObjectDelete, int(int number))                    \
  X(kTypeEventNotify, eventNotify, int(int event))                                     \
  X(kTypeMandatoryFields, mandatoryFields, int(void* table))                           \
  X(kTypeIndexUsable, indexUsable, int(void* index))                                   \
  X(kTypeDatabaseState, databaseState, int(DbOptionBlock * options))                   \
  X(kTypeUseIndexHook, useIndexHook, void(void* index))                                \
  X(kTypeSpare59, spare59, int())                                                      \
  X(kTypeBracketInfoLoad, bracketInfoLoad, void*(void* index))                         \
  X(kTypeCallPost, callPost, int(void* table))                                         \
  X(kTypeRecordHook, recordHook, int(BufferDesc * buffer))                             \
  X(kTypeFieldToHost, fieldToHost, int(void* unused, uint8_t* data, int dataType, int width)) \
  X(kTypeClearPending, clearPending, int())                                            \
  X(kTypeSequenceTouch, sequenceTouch, int())                                          \
  X(kTypeSequenceByName, sequenceByName, int(int operation, const char* name, int32_t* value)) \
  X(kTypeSequenceCompile, sequenceCompile, int(void* reference))                       \
  X(kTypeSchemaStamp, schemaStamp, int(int64_t * stamp))                               \
  X(kTypeSpare69, spare69, int())                                                      \
  X(kTypeShortToWire, shortToWire, int(uint8_t * buffer, int room))                    \
  X(kTypeKeyComponentList, keyComponentList, int(void* index, void* out))              \
  X(kTypeIndexFind, indexFind, int(void* table, const char* name, void** out))         \
  X(kTypeSchemaLoadHook, schemaLoadHook, int(void* entry))                             \
  X(kTypeNameQuote, nameQuote, const char*(const char* a, const char* b, const char* quote)) \
  X(kTypePassThrough1, passThrough1, int(void* request))                               \
  X(kTypePassThrough2, passThrough2, int(void* request))                               \
  X(kTypePassThrough3, passThrough3, int(void* request))                               \
  X(kTypePassThrough4, passThrough4, int(void* request))                               \
  X(kTypePassThrough5, passThrough5, int(void* request))                               \
  X(kTypeEncodeComponentList, encodeComponentList, int(void* list, uint8_t* out, int room)) \
  X(kTypeRecordHasFields, recordHasFields, int(const int16_t* list, BufferDesc* buffer)) \
  X(kTypeSpare82, spare82, int())                                                      \
  X(kTypeServerTime, serverTime, int())                                                \
  X(kTypeObjectUpdate, objectUpdate, int(int a, int b, int length, int c))             \
  X(kTypeTransactionInfo, transactionInfo, int(DbTransactionRecord * record))

// DbEntry<position>::Fn is the entry's function type; `name` its slot name.
template <int Position>
struct DbEntry;
#define KV_DB_ENTRY_SIGNATURE(position, slotName, signature) \
  template <>                                              \
  struct DbEntry<position> {                               \
    using Fn = signature;                                  \
    static constexpr const char* name = #slotName;         \
  };
KV_DB_TYPE_ENTRIES(KV_DB_ENTRY_SIGNATURE)
#undef KV_DB_ENTRY_SIGNATURE

// The entry at a position, cast to its own signature (null when empty).
template <int Position>
typename DbEntry<Position>::Fn* dbEntryOf(const DbTypeRecord* type) {
  return reinterpret_cast<typename DbEntry<Position>::Fn*>(type->slots[Position].entry);
}
template <int Position>
void dbSetEntry(DbTypeRecord* type, typename DbEntry<Position>::Fn* entry) {
  type->slots[Position].entry = reinterpret_cast<void (*)()>(entry);
}

// The slot name of a position ("capabilities", "typeInfo" for the data
// positions; "?" outside the table).
const char* dbTypeSlotName(int position);

// ---- Stock entries -------------------------------------------------------

// Message numbers of the type records and their stock entries.
inline constexpr int kMsgNotSupported = 1420;
inline constexpr int kMsgUsersStopped = 2030;

// The stock entries, one instance per signature that uses them.
template <typename R, typename... A>
R dbEntryZero(A...) {
  return R{};
}
template <typename... A>
void dbEntryNoop(A...) {}
template <typename... A>
int dbEntryTwo(A...) {
  return 2;
}
template <typename... A>
int dbEntryMinusOne(A...) {
  return -1;
}
// Message 1420, -1.
int dbEntryUnsupported(void* request);
// The third argument.
const char* dbEntryThirdArg(const char* a, const char* b, const char* quote);
// 0 as a big-endian 16-bit value into the buffer: 2, or -1002 for a buffer
// of fewer than 2 bytes.
int dbEntryShortToWire(uint8_t* buffer, int room);

// The stand-in of an entry built later: a fatal message naming the type and
// the slot, then the request unwinds with status 2. Never a silent answer.
[[noreturn]] void dbEntryNotBuilt(const char* typeName, const char* slotName);
template <int Position, typename R, typename... A>
R dbNotBuiltEntry(A...) {
  dbEntryNotBuilt("DEVEVOZA", DbEntry<Position>::name);
}

// ---- The built-in types ----------------------------------------------------

// The session's DEVEVOZA type state: its connections, the reset-pending
// byte (set by reset, cleared by flushPending), the registered byte (set
// by init, cleared at the end of exit) and the reset guard word.
struct VudurureRypeState {
  DbConnectRecord* connections;  // the head of the DEVEVOZA connections
  uint8_t resetPending;
  uint8_t registered;
  int resetGuard;
};
VudurureRypeState& dbTypeState();

// The static DEVEVOZA record; the VUDURURER record, built from it once.
DbTypeRecord* dbtypeDevevoza();
DbTypeRecord* dbtypeVudurureRemp();
// The information records: DEVEVOZA's, VUDURURER's and the session slot's
// ("USE-INDEX").
const DbTypeInfo* dbTypeInfoDevevoza();
const DbTypeInfo* dbTypeInfoVudururer();
const DbTypeInfo* dbTypeInfoUseIndex();

// Walks the DEVEVOZA connections; every local one whose user has the
// stop-request bit gets the stopped bit. The current database is put back;
// message 2030.
void dbMarkUsersStop();

// The type providers the slot table's type list is built from (20
// positions; null positions and providers answering null give no type).
using DbTypeProvider = DbTypeRecord* (*)();
inline constexpr int kDbTypeProviders = 20;
// Replaces the provider table for the next dbSlotsInit (tests register
// recording types this way); null puts the built-in table back.
void dbTypeProvidersOverride(const DbTypeProvider* table);
