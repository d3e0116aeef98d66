// The dispatch wrappers: one small routine per entry of a database type.
// Slot wrappers make the slot current (enlisting it and refusing updates
// as their row says), call the entry and put the current database back;
// type calls reach a type record the caller holds; unselected slot calls
// reach the slot's type without changing the current database; accessors
// read the type-information record. The rows of the slot wrappers are one
// table, read by the wrappers and by their tests.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbaccess/db_types.h"

// ---- The slot wrappers' rows ----------------------------------------------

// What a wrapper passes as dbSlotSelect's enlist request.
enum class DbEnlist : uint8_t {
  kNo,
  kYes,
  kTxn,             // bit 0 of the transaction-state byte
  kUnlessUpdate,    // 1 unless the buffer's status bit 0x08 is set
  kUnlessEnlisted,  // 1 unless the buffer's status bit 0x01 is set
};
// What a wrapper passes as dbSlotSelect's mode.
enum class DbMode : uint8_t {
  k0,
  k2,
  k3,
  kUpdateBit,  // 2 when the buffer's status bit 0x08 is set, else 3
  kAsEnlist,   // the enlist value
};
// The result when dbSlotSelect gives no type.
enum class DbNoType : uint8_t {
  kNothing,   // nothing is called, no result
  kStop,      // -1218
  kNull,      // a null pointer
  kMinusOne,  // -1
};
// What a wrapper does while dispatch is blocked, before selecting.
enum class DbBlocked : uint8_t { kGoOn, kZero, kStop };

struct DbWrapperRow {
  const char* wrapper;
  int slot;  // the entry's position, -1 for none
  DbEnlist enlist;
  DbMode mode;
  DbNoType noType;
  DbBlocked blocked;
};

std::span<const DbWrapperRow> dbWrapperRows();
// The row of a wrapper by name (null when none).
const DbWrapperRow* dbWrapperRow(const char* wrapper);

// The enlist and mode values of a row for a buffer's status byte.
int dbRowEnlist(const DbWrapperRow& row, uint8_t bufferStatus);
int dbRowMode(const DbWrapperRow& row, uint8_t bufferStatus);

// ---- Slot wrappers (dbdReleaseLocks, dbdDatabaseState, dbdFlushPending,
// dbdUserName, dbdConnectionNumber and dbdClearPending: dbaccess.h) ---------

void dbdBufferResetFlags(int slot, BufferDesc* buffer);
int dbdRecordCreate(int slot, BufferDesc* buffer);
int dbdBufferKeysRefresh(int slot, BufferDesc* buffer);
int dbdRecordDelete(int slot, BufferDesc* buffer);
int dbdBufferClearChanges(int slot, BufferDesc* buffer, int unused, int flag);
// The caller's cursor id becomes -1 in every case.
int dbdCursorDelete(int slot, int* cursorId);
int dbdFindByNameKey(int slot, void* request);
int dbdFieldPut(int slot, BufferDesc* buffer, int field, const ValueCell* value);
void* dbdBracketInfoLoad(int slot, void* index);
// Clears the session's find status first; the field-list rule applies.
int dbdRecordFind(int slot, DbFindRequest* request);
int dbdBuildBracket(int slot, DbBracket* bracket, DbBracketNode* node);
int dbdRecordFetch(int slot, BufferDesc* buffer, int64_t recordId, int lockMode,
                   const void** fieldList);
int dbdKeyDelete(int slot, BufferDesc* buffer, void* key);
int dbdObjectCreate(int slot, int area, int number, int table, int* out1, int64_t* out2,
                    int length);
int dbdKeyCreate(int slot, BufferDesc* buffer, void* key);
int dbdObjectDelete(int slot, int number, int table);
int dbdStorageObjectCreate(int slot, int area, int length, int* number);
int dbdStorageObjectDelete(int slot, int number);
int dbdObjectUpdate(int slot, int a, int b, int length, int c);
int dbdObjectLock(int slot, BufferDesc* buffer, int mode, const char* name);
int dbdRecordCreateIfTemp(int slot, BufferDesc* buffer);
int dbdObjectUnlock(int slot, BufferDesc* buffer, int table, int64_t recordId);
int dbdMandatoryFields(int slot, void* table);
int dbdSetUserId(int slot, const char* user, const char* password);
int dbdRecordWrite(int slot, BufferDesc* buffer);
int dbdRecordMessage(int slot, const char* a, const char* b, const char* c, const char* d);
int dbdRecordCheckAvailable(int slot, BufferDesc* buffer);
int dbdRecordUpdate(int slot, BufferDesc* buffer);
// Operation 1 current value, 2 next value, 3 set value.
int dbdSequenceByName(int slot, const char* name, ValueCell* cell, int operation);
int dbdSchemaStamp(int slot, int64_t* stamp);
int dbdIndexFind(int slot, void* table, const char* name, void** out);
int dbdPassThrough2(int slot, void* request);
int dbdPassThrough3(int slot, void* request);
int dbdPassThrough4(int slot, void* request);
int dbdPassThrough5(int slot, void* request);
int dbdRecordHasFields(int slot, const int16_t* list, BufferDesc* buffer);
int dbdTransactionInfo(int slot, DbTransactionRecord* out);
int dbdSpare59(int slot);
int dbdSequenceTouch(int slot);

// The session's find-status word, cleared by dbdRecordFind.
int& dbFindStatus();

// ---- Type calls -------------------------------------------------------------

int dbtypeQueryPrepare(DbTypeRecord* type, void* query);
int dbtypeCursorFlags(DbTypeRecord* type, const void* cursor, uint16_t* out);
int dbtypeFieldsRenumber(const char* typeName, void* table);
void dbtypeSequenceCacheHook(DbTypeRecord* type, void* sequence);
void dbtypeIndexCacheHook(DbTypeRecord* type, void* index);
int dbtypeUseIndexHook(DbTypeRecord* type, void* index);
int dbdIndexUsable(DbTypeRecord* type, void* index);
int dbtypeSequenceCompile(DbTypeRecord* type, void* reference);
int dbtypeCallPost(DbTypeRecord* type, void* table);
int dbtypeSchemaLoadHook(DbTypeRecord* type, void* entry);
int dbdKeyComponentList(DbTypeRecord* type, void* index, void* out);
int dbtypePassThrough1(DbTypeRecord* type, void* request);
int dbdEncodeComponentList(DbTypeRecord* type, void* list, uint8_t* out, int room);
int dbtypeShortToWire(DbTypeRecord* type, uint8_t* buffer, int room);
const char* dbtypeNameQuote(const char* typeName, const char* a, const char* b);

// ---- Unselected slot calls ----------------------------------------------------

int dbdFieldGet(int slot, BufferDesc* buffer, int field, ValueCell* out);
void* dbdCursorSetKey(int slot, void* cursor, const void* key, int length);
int dbdBufferAlloc(int slot, BufferDesc* buffer, int kind);
uint8_t* dbdRecordBody(int slot, uint8_t* image, int* out);
int dbdRecordHook(int slot, BufferDesc* buffer);
int dbdFieldToHost(int slot, void* unused, uint8_t* data, int dataType, int width);

// ---- Type-information accessors --------------------------------------------------

const DbTypeInfo* dbtypeInfoByName(const char* typeName);
int dbtypeCapability(const DbTypeRecord* type, int n);
int dbtypeInfoWord12(const DbTypeRecord* type);
int dbtypeInfoWord20(const DbTypeRecord* type);
int dbtypeInfoByte21(const DbTypeRecord* type);
int dbtypeInfoByte22(const DbTypeRecord* type);
int dbtypeInfoByte15(const DbTypeInfo* info);
int dbtypeInfoByte16(const DbTypeInfo* info);
int dbtypeInfoFlag17(const DbTypeInfo* info);
int dbtypeInfoFlag18(const DbTypeInfo* info);

// ---- Walkers and other members ------------------------------------------------------

int nulExitHook();
int nulMessageHook(const char* text);

// Members no part of the runtime calls yet: the event notice to every
// database not cut off (nor enlisted while a commit over several runs),
// giving the skipped ones plus the non-zero answers; the spare step of the
// enlisted updatable databases; a raw record read (its length or the
// status); the time source by logical name ("LOCAL" or empty for the local
// clock; -1238 for a server older than protocol 44, -1240 for an unknown
// name). The session's clock stays local: dbdGetTime reads no database.
int dbNotifyAll(int event);
void dbTransactionSpare82All(int value);
int dbdRecordGetRaw(int slot, int64_t recordId, uint8_t* buffer, uint32_t size);
int dbSetTimeSource(const char* name);
const char* dbGetTimeSource(const char** out);
