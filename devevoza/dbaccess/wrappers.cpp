// The dispatch wrappers: the slot-wrapper pattern once, driven by the row
// table, and every member of the four kinds.
#include <array>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbaccess/startup_values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

using namespace dbaccess;

namespace {

using E = DbEnlist;
using M = DbMode;
using N = DbNoType;
using B = DbBlocked;

// Each row holds the wrapper's name, its entry position, the enlist rule, the selection mode, the
// result without a type and the answer while dispatch is blocked. The slot wrappers take their
// behaviour from here, so changing a row changes the wrapper without touching its body.
constexpr DbWrapperRow kRows[] = {
    {"dbdBufferResetFlags", kTypeBufferResetFlags, E::kNo, M::k0, N::kNothing, B::kGoOn},
    {"dbdRecordCreate", kTypeRecordCreate, E::kUnlessUpdate, M::kUpdateBit, N::kStop, B::kGoOn},
    {"dbdBufferKeysRefresh", kTypeBufferKeysRefresh, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdRecordDelete", kTypeRecordDelete, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdBufferClearChanges", kTypeBufferClearChanges, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdCursorDelete", kTypeCursorDelete, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdFlushPending", kTypeFlushPending, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdFindByNameKey", kTypeFindByNameKey, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdFieldPut", kTypeFieldPut, E::kTxn, M::k3, N::kStop, B::kGoOn},
    {"dbdBracketInfoLoad", kTypeBracketInfoLoad, E::kNo, M::k0, N::kNull, B::kGoOn},
    {"dbdRecordFind", kTypeRecordFind, E::kTxn, M::k2, N::kStop, B::kGoOn},
    {"dbdBuildBracket", kTypeBuildBracket, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdRecordFetch", kTypeRecordFetch, E::kTxn, M::k2, N::kStop, B::kGoOn},
    {"dbdKeyDelete", kTypeKeyDelete, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdObjectCreate", kTypeObjectCreate, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdKeyCreate", kTypeKeyCreate, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdObjectDelete", kTypeObjectDelete, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdStorageObjectCreate", kTypeStorageObjectCreate, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdStorageObjectDelete", kTypeStorageObjectDelete, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdObjectUpdate", kTypeObjectUpdate, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdObjectLock", kTypeObjectLock, E::kTxn, M::k2, N::kStop, B::kGoOn},
    {"dbdReleaseLocks", kTypeReleaseLocks, E::kNo, M::k0, N::kStop, B::kZero},
    {"dbdRecordCreateIfTemp", kTypeRecordCreateIfTemp, E::kUnlessEnlisted, M::kAsEnlist, N::kStop,
     B::kGoOn},
    {"dbdDatabaseState", kTypeDatabaseState, E::kNo, M::k0, N::kStop, B::kZero},
    {"dbdObjectUnlock", kTypeObjectUnlock, E::kTxn, M::k2, N::kStop, B::kGoOn},
    {"dbdMandatoryFields", kTypeMandatoryFields, E::kNo, M::k0, N::kStop, B::kStop},
    {"dbdSetUserId", kTypeSetUserId, E::kNo, M::k0, N::kStop, B::kZero},
    {"dbdRecordWrite", kTypeRecordWrite, E::kYes, M::k3, N::kStop, B::kGoOn},
    {"dbdRecordMessage", kTypeRecordMessage, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdUserName", kTypeUserName, E::kNo, M::k0, N::kNull, B::kGoOn},
    {"dbdRecordCheckAvailable", kTypeRecordCheckAvailable, E::kUnlessUpdate, M::k2, N::kStop,
     B::kGoOn},
    {"dbdRecordUpdate", kTypeRecordUpdate, E::kNo, M::k3, N::kStop, B::kGoOn},
    {"dbdSequenceByName", kTypeSequenceByName, E::kTxn, M::k2, N::kStop, B::kGoOn},
    {"dbdSchemaStamp", kTypeSchemaStamp, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdIndexFind", kTypeIndexFind, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdPassThrough2", kTypePassThrough2, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdPassThrough3", kTypePassThrough3, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdPassThrough4", kTypePassThrough4, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdPassThrough5", kTypePassThrough5, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdRecordHasFields", kTypeRecordHasFields, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdTransactionInfo", kTypeTransactionInfo, E::kNo, M::k2, N::kStop, B::kGoOn},
    {"dbdClearPending", kTypeClearPending, E::kNo, M::k0, N::kNothing, B::kGoOn},
    {"dbdConnectionNumber", -1, E::kNo, M::k0, N::kMinusOne, B::kGoOn},
    {"dbdSpare59", kTypeSpare59, E::kNo, M::k0, N::kStop, B::kGoOn},
    {"dbdSequenceTouch", kTypeSequenceTouch, E::kTxn, M::k2, N::kStop, B::kGoOn},
};

// The row of each entry position.
constexpr std::array<int, kTypeSlotCount> kRowOfPosition = [] {
  std::array<int, kTypeSlotCount> index{};
  // Zero is a valid row number, so -1 marks the positions that have no row.
  index.fill(-1);
  for (int k = 0; k < static_cast<int>(std::size(kRows)); ++k)
    if (kRows[k].slot >= 0) index[kRows[k].slot] = k;
  return index;
}();

template <int Position>
constexpr const DbWrapperRow& rowFor() {
  // Checks the range of the position only. The position must also have a row in kRows, since its
  // index is used as it stands.
  static_assert(Position >= 0 && Position < kTypeSlotCount);
  return kRows[kRowOfPosition[Position]];
}

// Without a buffer no status bit is set, so a kUnlessUpdate row enlists and a kUpdateBit row
// selects with mode 3.
uint8_t statusOf(const BufferDesc* buffer) { return buffer ? buffer->status : 0; }

template <typename R>
R noTypeResult(const DbWrapperRow& row) {
  // The kind of result decides before the row does: a void wrapper returns nothing and a pointer
  // wrapper returns null, and the row's value counts for the numeric ones alone.
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    switch (row.noType) {
      case N::kStop:
        return static_cast<R>(kDbStop);
      case N::kMinusOne:
        return static_cast<R>(-1);
      // kNothing and kNull end here for a numeric result and give zero.
      default:
        return R{};
    }
  }
}

// Takes the result type out of an entry's signature, so a wrapper's return type follows the
// entry's declaration. It matches a plain function type such as int(BufferDesc*), not a pointer to
// one.
template <typename Fn>
struct ResultOf;
template <typename R, typename... A>
struct ResultOf<R(A...)> {
  using type = R;
};
template <int Position>
using Result = typename ResultOf<typename DbEntry<Position>::Fn>::type;

// The slot-wrapper pattern: the blocked rule, the current database saved,
// the slot selected as the row says, `call` with the type (or the row's
// value without a type), the current database put back.
template <int Position, typename Call>
Result<Position> underPattern(int slot, uint8_t bufferStatus, Call call) {
  using R = Result<Position>;
  const DbWrapperRow& row = rowFor<Position>();
  // Tested before anything is saved or selected, so a refused call leaves the current database
  // alone. While blocked, dbdReleaseLocks, dbdDatabaseState and dbdSetUserId answer 0,
  // dbdMandatoryFields answers kDbStop, and the kGoOn rows carry on to the selection.
  if (layer().dispatchBlocked && row.blocked != B::kGoOn) {
    // An integer cannot be cast to a pointer this way, so the early answer is compiled for numeric
    // results alone.
    if constexpr (!std::is_void_v<R> && !std::is_pointer_v<R>)
      return static_cast<R>(row.blocked == B::kZero ? 0 : kDbStop);
  }
  // Declared ahead of the selection, so it goes out of scope after the call has returned and on
  // the path without a type as well. The call itself still runs with the selected database as the
  // current one.
  SavedCurrent saved;
  DbTypeRecord* type =
      dbSlotSelect(slot, dbRowEnlist(row, bufferStatus), dbRowMode(row, bufferStatus));
  if (!type) return noTypeResult<R>(row);
  return call(type);
}

// A slot wrapper that passes its arguments through.
template <int Position, typename... A>
Result<Position> slotCall(int slot, uint8_t bufferStatus, A... args) {
  // The entry is looked up inside the call, once the selection has given the type. Capturing the
  // arguments by reference is enough because the call ends before slotCall returns.
  return underPattern<Position>(
      slot, bufferStatus, [&](DbTypeRecord* type) { return dbEntryOf<Position>(type)(args...); });
}

// The field-list rule: the whole record is fetched under -fldisable, for
// lock mode 0x10, and for lock mode 4 on a type whose information byte 19
// is 0.
bool hideFieldList(const DbTypeRecord* type, uint32_t lockMode) {
  // The two unconditional cases come first, so the type information is read for lock mode 4 alone.
  // Callers mask the lock mode out of their flags before passing it.
  if (dbStartupFlag(StartupKey::FieldListDisable) || lockMode == 0x10) return true;
  const auto* info = static_cast<const DbTypeInfo*>(type->slots[kTypeTypeInfo].data);
  // The flags array starts at information byte 8, so byte 19 is element 11. A type without
  // information counts as having 0 there, which hides the list.
  return lockMode == 4 && (!info || info->flags[19 - 8] == 0);
}

// The type of an unselected slot call; null after message 1414.
DbTypeRecord* slotType(int number) {
  // Looks the slot up without selecting it: nothing is enlisted and the current database stays as
  // it was, unlike in underPattern.
  DbSlot* slot = dbSlotAt(number);
  if (!slot || !slot->type) {
    msgn(kMsgSlotNotConnected, {number});
    return nullptr;
  }
  return slot->type;
}

const DbTypeInfo* infoOf(const DbTypeRecord* type) {
  return type ? static_cast<const DbTypeInfo*>(type->slots[kTypeTypeInfo].data) : nullptr;
}

// Byte numbers count from the start of the information, and flags begins at byte 8, so byte 12 is
// element 4. The value is sign-extended, so a stored 0xFF comes back as -1; missing information
// gives 0.
int infoByte(const DbTypeInfo* info, int byte) {
  return info ? static_cast<int8_t>(info->flags[byte - 8]) : 0;
}

}  // namespace

// The view refers to the static table, so it stays valid for the whole run.
std::span<const DbWrapperRow> dbWrapperRows() { return kRows; }

// The name must match exactly, case included, and must not be null. An unlisted name gives null.
const DbWrapperRow* dbWrapperRow(const char* wrapper) {
  for (const DbWrapperRow& row : kRows)
    if (std::strcmp(row.wrapper, wrapper) == 0) return &row;
  return nullptr;
}

// Turns the row's rule into the enlist argument of the selection, 0 or 1. For dbdRecordCreate a
// buffer with kBufferUpdate set gives 0 and any other gives 1.
int dbRowEnlist(const DbWrapperRow& row, uint8_t bufferStatus) {
  switch (row.enlist) {
    case E::kYes:
      return 1;
    case E::kTxn:
      // Bit 0 alone counts: state 1 enlists, while state 2, which dbTransactionSpare82All leaves
      // behind, does not.
      return layer().transactionState & 0x01;
    case E::kUnlessUpdate:
      return bufferStatus & kBufferUpdate ? 0 : 1;
    case E::kUnlessEnlisted:
      return bufferStatus & kBufferEnlist ? 0 : 1;
    default:
      return 0;
  }
}

// Turns the row's rule into the mode argument of the selection. dbdRecordCreate on a buffer with
// kBufferUpdate set selects with enlist 0 and mode 2, and otherwise with enlist 1 and mode 3.
int dbRowMode(const DbWrapperRow& row, uint8_t bufferStatus) {
  switch (row.mode) {
    case M::k2:
      return 2;
    case M::k3:
      return 3;
    case M::kUpdateBit:
      return bufferStatus & kBufferUpdate ? 2 : 3;
    case M::kAsEnlist:
      // The mode repeats the enlist answer, so dbdRecordCreateIfTemp selects with 0 and 0 when
      // kBufferEnlist is set and with 1 and 1 when it is not.
      return dbRowEnlist(row, bufferStatus);
    default:
      return 0;
  }
}

// One status is shared by the whole process and handed out by reference, so callers both read and
// write it. dbdRecordFind sets it to 0 at the start of each find.
int& dbFindStatus() {
  static int status = 0;
  return status;
}

// ---- Slot wrappers -------------------------------------------------------------

void dbdBufferResetFlags(int slot, BufferDesc* buffer) {
  slotCall<kTypeBufferResetFlags>(slot, 0, buffer);
}
int dbdRecordCreate(int slot, BufferDesc* buffer) {
  // The buffer's status is passed because this row's enlist and mode rules depend on it; wrappers
  // whose rows ignore the status pass 0.
  return slotCall<kTypeRecordCreate>(slot, statusOf(buffer), buffer);
}
int dbdBufferKeysRefresh(int slot, BufferDesc* buffer) {
  return slotCall<kTypeBufferKeysRefresh>(slot, 0, buffer);
}
int dbdRecordDelete(int slot, BufferDesc* buffer) {
  return slotCall<kTypeRecordDelete>(slot, 0, buffer);
}
int dbdBufferClearChanges(int slot, BufferDesc* buffer, int unused, int flag) {
  return underPattern<kTypeBufferClearChanges>(slot, 0, [&](DbTypeRecord* type) {
    // The entry reports nothing to the caller here: the wrapper gives 0 once a type was selected
    // and kDbStop when none was.
    dbEntryOf<kTypeBufferClearChanges>(type)(buffer, unused, flag);
    return 0;
  });
}
int dbdCursorDelete(int slot, int* cursorId) {
  // The id is copied and the caller's variable set to -1 before the selection, so the caller holds
  // no cursor id afterwards even when no type is found and kDbStop comes back.
  const int id = *cursorId;
  *cursorId = -1;
  return underPattern<kTypeCursorDelete>(slot, 0, [&](DbTypeRecord* type) {
    dbEntryOf<kTypeCursorDelete>(type)(id);
    return 0;
  });
}
int dbdFlushPending(int slot) {
  // The block is lifted and the slot's disconnecting mark removed before the dispatch, so the
  // selection and the entry already see both cleared. The block is layer-wide, so this lifts it
  // for the other slots too.
  layer().dispatchBlocked = 0;
  if (DbSlot* target = dbSlotAt(slot)) target->flags &= ~kSlotDisconnecting;
  return slotCall<kTypeFlushPending>(slot, 0);
}
int dbdFindByNameKey(int slot, void* request) {
  return slotCall<kTypeFindByNameKey>(slot, 0, slot, request);
}
int dbdFieldPut(int slot, BufferDesc* buffer, int field, const ValueCell* value) {
  return slotCall<kTypeFieldPut>(slot, 0, buffer, field, value);
}
void* dbdBracketInfoLoad(int slot, void* index) {
  return underPattern<kTypeBracketInfoLoad>(slot, 0, [&](DbTypeRecord* type) -> void* {
    auto entry = dbEntryOf<kTypeBracketInfoLoad>(type);
    // A type may lack this entry; the answer is then null, the same as for a slot without a type.
    return entry ? entry(index) : nullptr;
  });
}
int dbdRecordFind(int slot, DbFindRequest* request) {
  // Cleared before the selection, so a find that never reaches its entry does not leave the status
  // of an earlier one.
  dbFindStatus() = 0;
  return underPattern<kTypeRecordFind>(slot, 0, [&](DbTypeRecord* type) {
    if (!hideFieldList(type, request->flags & kFindLockModeMask))
      return dbEntryOf<kTypeRecordFind>(type)(request);
    const void* kept[2] = {request->fieldList[0], request->fieldList[1]};
    // Both list pointers are null just for the call, which asks for the whole record, and are put
    // back afterwards so that the caller finds its request unchanged.
    request->fieldList[0] = request->fieldList[1] = nullptr;
    int result = dbEntryOf<kTypeRecordFind>(type)(request);
    request->fieldList[0] = kept[0];
    request->fieldList[1] = kept[1];
    return result;
  });
}
int dbdBuildBracket(int slot, DbBracket* bracket, DbBracketNode* node) {
  // Starts as kDbStop and is overwritten inside the call, so a slot without a type returns kDbStop
  // with the node's result and serial untouched.
  int status = kDbStop;
  underPattern<kTypeBuildBracket>(slot, 0, [&](DbTypeRecord* type) {
    node->result = dbEntryOf<kTypeBuildBracket>(type)(bracket, node);
    status = static_cast<int>(node->result);
    return node->result;
  });
  // A serial is given to a node that was built, has a key list and has none yet. With the
  // bracket's own key list it shares the bracket's serial, say 7; with another list it takes a
  // fresh one. A nonzero serial is kept, so building the node again does not renumber it.
  if (status != kDbStop && node->keyList && node->serial == 0)
    node->serial = bracket->keyList == node->keyList ? bracket->serial : dbNextTransactionSerial();
  return status;
}
int dbdRecordFetch(int slot, BufferDesc* buffer, int64_t recordId, int lockMode,
                   const void** fieldList) {
  return underPattern<kTypeRecordFetch>(slot, 0, [&](DbTypeRecord* type) {
    auto entry = dbEntryOf<kTypeRecordFetch>(type);
    // The mask serves the rule alone; the entry receives the lock mode with its other bits intact.
    // A null fieldList skips the rule, since there is no list to hide.
    if (!fieldList || !hideFieldList(type, static_cast<uint32_t>(lockMode) & kFindLockModeMask))
      return entry(buffer, recordId, lockMode, fieldList);
    const void* kept = *fieldList;
    *fieldList = nullptr;
    // The caller's list pointer is null while the entry runs and is restored before the result is
    // returned, whatever that result is.
    int result = entry(buffer, recordId, lockMode, fieldList);
    *fieldList = kept;
    return result;
  });
}
int dbdKeyDelete(int slot, BufferDesc* buffer, void* key) {
  return slotCall<kTypeKeyDelete>(slot, 0, buffer, key);
}
int dbdObjectCreate(int slot, int area, int number, int table, int* out1, int64_t* out2,
                    int length) {
  return slotCall<kTypeObjectCreate>(slot, 0, area, number, table, out1, out2, length);
}
int dbdKeyCreate(int slot, BufferDesc* buffer, void* key) {
  return slotCall<kTypeKeyCreate>(slot, 0, buffer, key);
}
int dbdObjectDelete(int slot, int number, int table) {
  return slotCall<kTypeObjectDelete>(slot, 0, number, table);
}
int dbdStorageObjectCreate(int slot, int area, int length, int* number) {
  return slotCall<kTypeStorageObjectCreate>(slot, 0, area, length, number);
}
int dbdStorageObjectDelete(int slot, int number) {
  return slotCall<kTypeStorageObjectDelete>(slot, 0, number);
}
int dbdObjectUpdate(int slot, int a, int b, int length, int c) {
  return slotCall<kTypeObjectUpdate>(slot, 0, a, b, length, c);
}
int dbdObjectLock(int slot, BufferDesc* buffer, int mode, const char* name) {
  return slotCall<kTypeObjectLock>(slot, 0, buffer, mode, name);
}
int dbdReleaseLocks(int slot, int operation, DbConnEntry* entry) {
  return slotCall<kTypeReleaseLocks>(slot, 0, operation, entry);
}
int dbdRecordCreateIfTemp(int slot, BufferDesc* buffer) {
  return slotCall<kTypeRecordCreateIfTemp>(slot, statusOf(buffer), buffer);
}
int dbdDatabaseState(int slot) {
  return underPattern<kTypeDatabaseState>(slot, 0, [&](DbTypeRecord* type) {
    // The options are read inside the call, after the selection, so they belong to the selected
    // database and not to the one that was current before.
    return dbEntryOf<kTypeDatabaseState>(type)(dbCurrent().options);
  });
}
int dbdObjectUnlock(int slot, BufferDesc* buffer, int table, int64_t recordId) {
  return underPattern<kTypeObjectUnlock>(slot, 0, [&](DbTypeRecord* type) {
    // The entry's own outcome is not passed on: 0 means that a type was selected and its entry
    // called.
    dbEntryOf<kTypeObjectUnlock>(type)(buffer, table, recordId);
    return 0;
  });
}
int dbdMandatoryFields(int slot, void* table) {
  return slotCall<kTypeMandatoryFields>(slot, 0, table);
}
int dbdSetUserId(int slot, const char* user, const char* password) {
  return slotCall<kTypeSetUserId>(slot, 0, user, password);
}
int dbdRecordWrite(int slot, BufferDesc* buffer) {
  return slotCall<kTypeRecordWrite>(slot, 0, buffer);
}
int dbdRecordMessage(int slot, const char* a, const char* b, const char* c, const char* d) {
  return slotCall<kTypeRecordMessage>(slot, 0, a, b, c, d);
}
const char* dbdUserName(int slot) { return slotCall<kTypeUserName>(slot, 0); }
int dbdRecordCheckAvailable(int slot, BufferDesc* buffer) {
  return slotCall<kTypeRecordCheckAvailable>(slot, statusOf(buffer), buffer);
}
int dbdRecordUpdate(int slot, BufferDesc* buffer) {
  return slotCall<kTypeRecordUpdate>(slot, 0, buffer);
}

// Next and set values need an updatable DEVEVOZA database.
int dbdSequenceByName(int slot, const char* name, ValueCell* cell, int operation) {
  return underPattern<kTypeSequenceByName>(slot, 0, [&](DbTypeRecord* type) {
    auto entry = dbEntryOf<kTypeSequenceByName>(type);
    DbSlotConnection* state = dbCurrentConnection();
    // Operation 1 is let through under the no-update flag, while 2 and 3 stop before the entry is
    // called, so neither the sequence nor the cell changes.
    if ((operation == 2 || operation == 3) && state &&
        state->typeCode == kDbTypeCodeDevevoza && dbNoUpdateFlag()) {
      msgn(kMsgNoUpdateSequence);
      return kDbStop;
    }
    if (operation == 3) {
      // The value goes to the entry through a local copy, so the caller's cell is left as it was
      // whatever the entry does.
      int32_t value = cellGet<int32_t>(cell);
      return entry(3, name, &value);
    }
    // Any other operation reports 0 without calling the entry or touching the cell.
    if (operation != 1 && operation != 2) return 0;
    int32_t value = 0;
    int result = entry(operation, name, &value);
    // A success stores the value and clears the unknown flag, which may be left from earlier use
    // of the cell. A failure marks the cell unknown, and its type becomes integer either way.
    if (result == 0) {
      cellSet(cell, value);
      cell->flags &= ~kCellUnknown;
    } else {
      cell->flags |= kCellUnknown;
    }
    cell->type = kTypeInteger;
    return result;
  });
}
int dbdSchemaStamp(int slot, int64_t* stamp) { return slotCall<kTypeSchemaStamp>(slot, 0, stamp); }
int dbdIndexFind(int slot, void* table, const char* name, void** out) {
  return slotCall<kTypeIndexFind>(slot, 0, table, name, out);
}
int dbdPassThrough2(int slot, void* request) { return slotCall<kTypePassThrough2>(slot, 0, request); }
int dbdPassThrough3(int slot, void* request) { return slotCall<kTypePassThrough3>(slot, 0, request); }
int dbdPassThrough4(int slot, void* request) { return slotCall<kTypePassThrough4>(slot, 0, request); }
int dbdPassThrough5(int slot, void* request) { return slotCall<kTypePassThrough5>(slot, 0, request); }
int dbdRecordHasFields(int slot, const int16_t* list, BufferDesc* buffer) {
  return slotCall<kTypeRecordHasFields>(slot, 0, list, buffer);
}

// The slot's transaction record is asked for once per enlistment.
int dbdTransactionInfo(int slot, DbTransactionRecord* out) {
  *out = DbTransactionRecord{};
  // The output was reset first, so a slot that is not enlisted returns 0 with a default record
  // instead of whatever the caller had there.
  if (!(dbSlotFlags(slot) & kSlotEnlisted)) return 0;
  return underPattern<kTypeTransactionInfo>(slot, 0, [&](DbTypeRecord* type) {
    DbTransactionRecord& record = layer().transactionRecords.at(slot);
    // A number of -1 marks a record not yet fetched; with any other number the cached copy is
    // handed out without calling the entry. If the entry fails, kDbTooOld is returned and the
    // output keeps its default values.
    if (record.number == -1 && dbEntryOf<kTypeTransactionInfo>(type)(&record) != 0)
      return kDbTooOld;
    *out = record;
    return 0;
  });
}
int dbdSpare59(int slot) { return slotCall<kTypeSpare59>(slot, 0); }
int dbdSequenceTouch(int slot) {
  return underPattern<kTypeSequenceTouch>(slot, 0, [&](DbTypeRecord* type) {
    DbSlotConnection* state = dbCurrentConnection();
    // Refused before the entry runs, as for operations 2 and 3 of dbdSequenceByName; types other
    // than DEVEVOZA are not held to the flag.
    if (state && state->typeCode == kDbTypeCodeDevevoza && dbNoUpdateFlag()) {
      msgn(kMsgNoUpdateSequence);
      return kDbStop;
    }
    return dbEntryOf<kTypeSequenceTouch>(type)();
  });
}

// The connection number of a DEVEVOZA slot's connection, else -1.
int dbdConnectionNumber(int number) {
  SavedCurrent saved;
  // Selected with enlist 0 and mode 0, so asking for the number does not enlist the slot.
  DbTypeRecord* type = dbSlotSelect(number, 0, 0);
  if (!type || utStrCmpNoCaseTrim(type->name, "DEVEVOZA") != 0) return -1;
  DbConnectRecord* record = dbCurrent().connection;
  if (!record) return -1;
  // A remote connection is answered by the network layer from the slot number; a local one is read
  // from its storage manager context below. A context that refuses the tag gives -1, the same as
  // no connection.
  if (record->remote) return ncsConnIdGet(number);
  int32_t value = -1;
  if (dsmContextGetLong(record->dsm, kDsmTagConnection, &value) != 0) return -1;
  return value;
}

// ---- Type calls -----------------------------------------------------------------

int dbtypeQueryPrepare(DbTypeRecord* type, void* query) {
  return type ? dbEntryOf<kTypeQueryPrepare>(type)(query) : kDbStop;
}
int dbtypeCursorFlags(DbTypeRecord* type, const void* cursor, uint16_t* out) {
  return type ? dbEntryOf<kTypeCursorFlags>(type)(cursor, out) : kDbStop;
}
int dbtypeFieldsRenumber(const char* typeName, void* table) {
  // The block is tested before the name is looked up, so while dispatch is blocked even an unknown
  // type name gives kDbStop and no message.
  if (dbDispatchBlocked()) return kDbStop;
  DbTypeRecord* type = dbtypeFind(typeName);
  if (!type) {
    msgn(kMsgUnknownDbType, {typeName});
    return kDbUnknownType;
  }
  return dbEntryOf<kTypeFieldsRenumber>(type)(table);
}
void dbtypeSequenceCacheHook(DbTypeRecord* type, void* sequence) {
  // Without a type, or while dispatch is blocked, the hook is skipped silently, as there is no
  // result to report it with.
  if (type && !dbDispatchBlocked()) dbEntryOf<kTypeSequenceCacheHook>(type)(sequence);
}
void dbtypeIndexCacheHook(DbTypeRecord* type, void* index) {
  if (type && !dbDispatchBlocked()) dbEntryOf<kTypeIndexCacheHook>(type)(index);
}
int dbtypeUseIndexHook(DbTypeRecord* type, void* index) {
  if (!type || dbDispatchBlocked()) return kDbStop;
  // The hook's outcome is not reported; 0 means that it was called.
  dbEntryOf<kTypeUseIndexHook>(type)(index);
  return 0;
}
int dbdIndexUsable(DbTypeRecord* type, void* index) {
  if (!type || dbDispatchBlocked()) return kDbStop;
  return dbEntryOf<kTypeIndexUsable>(type)(index);
}
int dbtypeSequenceCompile(DbTypeRecord* type, void* reference) {
  return type ? dbEntryOf<kTypeSequenceCompile>(type)(reference) : kDbStop;
}
int dbtypeCallPost(DbTypeRecord* type, void* table) {
  if (!type || dbDispatchBlocked()) return kDbStop;
  // Folds the entry's results into two: kDbStop stays kDbStop, and any other value, including
  // another error code, becomes 0.
  return dbEntryOf<kTypeCallPost>(type)(table) == kDbStop ? kDbStop : 0;
}
int dbtypeSchemaLoadHook(DbTypeRecord* type, void* entry) {
  return type ? dbEntryOf<kTypeSchemaLoadHook>(type)(entry) : kDbStop;
}
int dbdKeyComponentList(DbTypeRecord* type, void* index, void* out) {
  return type ? dbEntryOf<kTypeKeyComponentList>(type)(index, out) : kDbStop;
}
int dbtypePassThrough1(DbTypeRecord* type, void* request) {
  return type ? dbEntryOf<kTypePassThrough1>(type)(request) : kDbStop;
}
int dbdEncodeComponentList(DbTypeRecord* type, void* list, uint8_t* out, int room) {
  return type ? dbEntryOf<kTypeEncodeComponentList>(type)(list, out, room) : kDbStop;
}
int dbtypeShortToWire(DbTypeRecord* type, uint8_t* buffer, int room) {
  return type ? dbEntryOf<kTypeShortToWire>(type)(buffer, room) : kDbStop;
}
const char* dbtypeNameQuote(const char* typeName, const char* a, const char* b) {
  DbTypeRecord* type = dbtypeFind(typeName);
  if (!type) return nullptr;
  const DbTypeInfo* info = infoOf(type);
  const char* text = info ? info->quote : nullptr;
  auto entry = dbEntryOf<kTypeNameQuote>(type);
  // The entry does the quoting only when the type has one and b is given. Otherwise the quote text
  // from the type information is returned, which is null when the type has no information.
  return entry && b ? entry(a, b, text) : text;
}

// ---- Unselected slot calls -------------------------------------------------------

int dbdFieldGet(int slot, BufferDesc* buffer, int field, ValueCell* out) {
  DbTypeRecord* type = slotType(slot);
  return type ? dbEntryOf<kTypeFieldGet>(type)(buffer, field, out) : kDbStop;
}
void* dbdCursorSetKey(int slot, void* cursor, const void* key, int length) {
  DbTypeRecord* type = slotType(slot);
  return type ? dbEntryOf<kTypeCursorSetKey>(type)(cursor, key, length) : nullptr;
}
int dbdBufferAlloc(int slot, BufferDesc* buffer, int kind) {
  DbTypeRecord* type = slotType(slot);
  return type ? dbEntryOf<kTypeBufferAlloc>(type)(buffer, kind) : kDbStop;
}
uint8_t* dbdRecordBody(int slot, uint8_t* image, int* out) {
  DbTypeRecord* type = slotType(slot);
  return type ? dbEntryOf<kTypeRecordBody>(type)(image, out) : nullptr;
}
int dbdRecordHook(int slot, BufferDesc* buffer) {
  DbTypeRecord* type = slotType(slot);
  auto entry = type ? dbEntryOf<kTypeRecordHook>(type) : nullptr;
  // Types may leave this entry out, and that counts as success: a missing type or entry gives 0.
  // Only a missing slot type has produced a message.
  return entry ? entry(buffer) : 0;
}
int dbdFieldToHost(int slot, void* unused, uint8_t* data, int dataType, int width) {
  DbTypeRecord* type = slotType(slot);
  auto entry = type ? dbEntryOf<kTypeFieldToHost>(type) : nullptr;
  // The fallback of 4 covers both an unconnected slot and a type without the entry, so the caller
  // cannot tell the two apart from the result.
  return entry ? entry(unused, data, dataType, width) : 4;
}

// ---- Type-information accessors ---------------------------------------------------

const DbTypeInfo* dbtypeInfoByName(const char* typeName) { return infoOf(dbtypeFind(typeName)); }

int dbtypeCapability(const DbTypeRecord* type, int n) {
  const char* capabilities = type ? static_cast<const char*>(type->slots[kTypeCapabilities].data)
                                  : nullptr;
  // The capabilities are a zero-terminated string, and its length bounds the index: with three
  // characters, n from 0 to 2 reads one and n = 3 gives 0. A negative n or a type without the
  // string gives 0 too.
  if (!capabilities || n < 0 || static_cast<size_t>(n) >= std::strlen(capabilities)) return 0;
  return static_cast<int8_t>(capabilities[n]);
}
// Reads the single byte at position 12, not a wider word.
int dbtypeInfoWord12(const DbTypeRecord* type) { return infoByte(infoOf(type), 12); }
int dbtypeInfoWord20(const DbTypeRecord* type) { return infoByte(infoOf(type), 20); }
int dbtypeInfoByte21(const DbTypeRecord* type) { return infoByte(infoOf(type), 21); }
int dbtypeInfoByte22(const DbTypeRecord* type) { return infoByte(infoOf(type), 22); }
int dbtypeInfoByte15(const DbTypeInfo* info) { return infoByte(info, 15); }
int dbtypeInfoByte16(const DbTypeInfo* info) { return infoByte(info, 16); }
int dbtypeInfoFlag17(const DbTypeInfo* info) { return infoByte(info, 17); }
int dbtypeInfoFlag18(const DbTypeInfo* info) { return infoByte(info, 18); }

// ---- Walkers and other members --------------------------------------------------------

int dbdLogWrite(const char* text, int kind) {
  // Before the layer is ready no slot is visited, and the result is the same -1 as when no
  // database takes the text.
  if (!layer().ready) return -1;
  SavedCurrent saved;
  bool taken = false;
  forEachSlot([&](DbSlot& slot) {
    // Slots not in use, session slots and slots without a type are passed over.
    if (!(slot.flags & kSlotInUse) || (slot.flags & kSlotSession) || !slot.type) return;
    makeCurrent(slot);
    // One database that takes the text is enough for a result of 0, and the walk still goes on to
    // the remaining slots.
    if (dbEntryOf<kTypeLogWrite>(slot.type)(text, kind) == 0) taken = true;
  });
  return taken ? 0 : -1;
}

int dbdLogWriteAll(const char* text) { return dbdLogWrite(text, 0); }

int dbdGetTime(int16_t out[6]) {
  const std::time_t now = static_cast<std::time_t>(rtHooks().clockSeconds());
  std::tm local{};
  // On failure the message is given and 1 returned before out is written, so the caller's values
  // stay as they were.
  if (!localtime_r(&now, &local)) {
    msgn(kMsgClockUnreadable);
    return 1;
  }
  const int fields[6] = {local.tm_sec, local.tm_min, local.tm_hour,
                         local.tm_mday, local.tm_mon, local.tm_year};
  // The order is second, minute, hour, day, month, year. Month and year keep the C library's
  // bases, so March 2024 is stored as 2 and 124.
  for (int k = 0; k < 6; ++k) out[k] = static_cast<int16_t>(fields[k]);
  return 0;
}

uint32_t dbNextTransactionSerial() {
  uint32_t& serial = layer().serial;
  // Zero is skipped because dbdBuildBracket reads a serial of 0 as not yet given: after 0xFFFFFFFF
  // the counter wraps to 0 and moves on to 1.
  if (++serial == 0) ++serial;
  return serial;
}

// The lock state read at a connect belongs to the DEVEVOZA connect.
int dbdReadLockState() {
  DbSlotConnection* state = dbCurrentConnection();
  DbConnectRecord* record = dbCurrent().connection;
  if (!state || !record || state->typeCode != kDbTypeCodeDevevoza) return 0;
  // A remote connection has no local entry to look up, so null is passed for it.
  return dvzentry::dbConnectLockState(record->remote ? nullptr : dbLocalEntry(record));
}

int nulExitHook() { return 0; }
int nulMessageHook(const char* /*text*/) { return 0; }

// ---- Members no part of the runtime calls yet --------------------------------------

int dbNotifyAll(int event) {
  SavedCurrent saved;
  const bool committing = layer().transaction.multiCommit;
  int count = 0;
  forEachSlot([&](DbSlot& slot) {
    if (!(slot.flags & kSlotInUse) || (slot.flags & kSlotSession) || !slot.type) return;
    if ((slot.flags & kSlotDisconnecting) || (committing && (slot.flags & kSlotEnlisted))) {
      // These slots are counted without being called: one that is disconnecting, and an enlisted
      // one during a multi-database commit.
      ++count;
      return;
    }
    makeCurrent(slot);
    // A nonzero answer counts as well. With two enlisted slots in a multi-database commit and a
    // third, not enlisted, that answers 0, the result is 2.
    if (dbEntryOf<kTypeEventNotify>(slot.type)(event) != 0) ++count;
  });
  return count;
}

void dbTransactionSpare82All(int /*value*/) {
  LayerState& s = layer();
  if (!(s.transactionState & 0x01)) return;
  // Changed before the walk, so the entries already see state 2. Since 2 has bit 0 clear, a second
  // call returns at once and kTxn rows stop enlisting.
  s.transactionState = 2;
  SavedCurrent saved;
  forEachSlot([](DbSlot& slot) {
    if (!(slot.flags & kSlotEnlisted) || !slot.type || updatesRefused(slot)) return;
    makeCurrent(slot);
    dbEntryOf<kTypeSpare82>(slot.type)();
  });
}

int dbdRecordGetRaw(int slot, int64_t recordId, uint8_t* buffer, uint32_t size) {
  DbConnectRecord* connection = dbSlotConnection(slot);
  if (!connection) {
    msgn(kMsgSlotNotConnected, {slot});
    return kDbStop;
  }
  // The caller's buffer is the target and size its capacity; the length to return is read back
  // from this descriptor after the call.
  DsmRecordDesc record{recordId, 0, buffer, 0, size};
  int status = dsmRecordGet(connection->dsm, &record, 0);
  // Length and error share one result: on success it is the record's length, otherwise the storage
  // manager's status.
  return status == 0 ? static_cast<int>(record.length) : status;
}

int dbSetTimeSource(const char* name) {
  if (!name || !*name || utStrCmpNoCaseTrim(name, "LOCAL") == 0) {
    // -1 stands for the local clock, and dbGetTimeSource answers LOCAL for it.
    layer().timeSource = -1;
    return 0;
  }
  int found = -1;
  forEachSlot([&](DbSlot& slot) {
    // The walk does not stop at a match, so if two slots carry the same logical name the later one
    // is taken.
    if ((slot.flags & kSlotInUse) && slot.logicalName && utStrCmpNoCaseTrim(slot.logicalName, name) == 0)
      found = slot.number;
  });
  if (found < 0) return kDbReconnectClash;
  DbSlot* slot = dbSlotAt(found);
  // A remote DEVEVOZA connection needs protocol version 44 or higher: 43 is refused and 44
  // accepted. A refusal here, like an unknown name above, leaves the former time source in force.
  if (slot->connection && slot->connection->remote &&
      slot->state.typeCode == kDbTypeCodeDevevoza && slot->connection->protocolVersion < 44)
    return kDbTooOld;
  layer().timeSource = found;
  return 0;
}

const char* dbGetTimeSource(const char** out) {
  DbSlot* slot = dbSlotAt(layer().timeSource);
  // The slot is looked at anew on each call, so a time source whose slot is no longer in use reads
  // as LOCAL although the stored number has not changed.
  const char* name = slot && (slot->flags & kSlotInUse) ? slot->logicalName : "LOCAL";
  if (out) *out = name;
  return name;
}
