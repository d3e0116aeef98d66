// The slot table, the current database and its stack, and the slot
// lifecycle: connect, select, disconnect, stop reset and exit.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/dbaccess/startup_values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_state.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

namespace dbaccess {

// The one LayerState is made on the first call and shared by the whole layer, so slots, type list,
// current database and transaction counters live and are reset together.
LayerState& layer() {
  static LayerState state;
  return state;
}

// The table ends in a terminator entry, which is not usable. With 8 entries the numbers 0 to 6
// pass and 7 gives null. Before dbSlotsInit the table is empty, the bound becomes -1 and every
// number gives null, so callers need no check of their own for an uninitialized layer.
DbSlot* usableSlot(int slot) {
  LayerState& s = layer();
  if (slot < 0 || slot >= static_cast<int>(s.slots.size()) - 1) return nullptr;
  return &s.slots[slot];
}

// Two cells name the current connection, the layer's and the session's. A change through this
// function keeps them in step; writing layer().current alone would leave the session on the old
// database.
void setCurrent(const DbCurrentDb& current) {
  layer().current = current;
  // The session reads the current connection through its own cell.
  dbctxSetCurrent(current.connection);
}

void clearCurrent() { setCurrent(DbCurrentDb{}); }

namespace {

DbCurrentDb currentOf(DbConnectRecord* connection, int number) {
  // Without a connection the number is dropped too, so the result equals a cleared current
  // database.
  if (!connection) return DbCurrentDb{};
  DbCurrentDb current{};
  current.connection = connection;
  current.dsm = connection->dsm;
  current.options = &connection->block;
  // A connection can lack its dsm while it is still being made; user, database and shared control
  // are then null rather than read through a null pointer.
  current.user = connection->dsm ? connection->dsm->user : nullptr;
  current.database = connection->dsm ? connection->dsm->environment : nullptr;
  current.shared = dbContextSharedControl(current.database);
  current.number = number;
  return current;
}

// The slot holding a connection (for a connection saved on the stack).
int slotOfConnection(const DbConnectRecord* connection) {
  // The result is also 0 when nothing matches. For a null connection that does no harm, as
  // currentOf ignores the number then.
  int found = 0;
  forEachSlot([&](DbSlot& slot) {
    if (connection && slot.connection == connection) found = slot.number;
  });
  return found;
}

bool sameName(const char* a, const char* b) { return utStrCmpNoCaseTrim(a, b) == 0; }

bool isTempType(const DbTypeRecord* type) { return type && sameName(type->name, kTempTablesName); }

void resetSlot(DbSlot& slot) {
  // The number is the slot's own index in the table and must survive the reset, since names,
  // transaction records and the current database are all looked up by it.
  uint8_t number = slot.number;
  slot = DbSlot{};
  slot.number = number;
}

// The stop reset of one slot: with the types of this system every slot in
// use is cut off and leaves the transaction.
void stopResetSlot(DbSlot& slot) {
  if ((slot.state.checkFlags & kCheckDevevoza) || (slot.flags & kSlotSession) ||
      isTempType(slot.type)) {
    slot.flags |= kSlotDisconnecting;
    // Enlistment has to go before the pending disconnects run: dbdDisconnect only postpones a slot
    // that is still enlisted, so it would never be closed by the stop.
    slot.flags &= ~(kSlotEnlisted | kSlotUpdated);
  }
}

}  // namespace

void makeCurrent(const DbSlot& slot) { setCurrent(currentOf(slot.connection, slot.number)); }

// For a remote database the answer is what the server reported on the connection; for a local one
// it is the flag of the user. Other type codes never count as no-update here. The current database
// is computed but not switched.
bool noUpdate(const DbSlot& slot) {
  if (!slot.connection || slot.state.typeCode != kDbTypeCodeDevevoza) return false;
  const DbCurrentDb current = currentOf(slot.connection, slot.number);
  if (slot.connection->processKind & kDbKindRemote) return slot.connection->serverNoUpdate;
  return current.user && current.user->noUpdate;
}

bool updatesRefused(const DbSlot& slot) {
  return slot.connection && (slot.connection->readOnly || noUpdate(slot));
}

}  // namespace dbaccess

using namespace dbaccess;

const DbCurrentDb& dbCurrent() { return layer().current; }

DbSlotConnection* dbCurrentConnection() {
  // The disconnect entry runs with the slot's connection already taken
  // off the slot, so the current number alone names the slot.
  DbSlot* slot = usableSlot(layer().current.number);
  return slot && layer().current.connection ? &slot->state : nullptr;
}

int dbSlotCount() {
  // The terminator is not counted.
  return layer().slots.empty() ? 0 : static_cast<int>(layer().slots.size()) - 1;
}
DbSlot* dbSlotAt(int slot) { return usableSlot(slot); }
DbTypeRecord* dbTypeList() { return layer().types; }

void dbSlotsReset() {
  for (DbTypeRecord* type = layer().types; type;) {
    // The type records are static objects that outlive the layer, so their links are cut one by
    // one; next is read before it is cleared.
    DbTypeRecord* next = type->next;
    type->next = nullptr;
    type = next;
  }
  layer() = LayerState{};
  dbTypeState() = VudurureRypeState{};
  nclSetLostHandler(nullptr);
}

int dbSlotsInit(int withSessionSlot) {
  LayerState& s = layer();
  const int count = dbStartupSlotCount();
  // One entry more than the usable slots, for the terminator. With -h 5 the count is 7 and the
  // table has 8 entries, numbered 0 to 7. The largest -h, 240, gives 242 slots, so a number still
  // fits in uint8_t.
  s.slots.assign(count + 1, DbSlot{});
  for (int k = 0; k <= count; ++k) s.slots[k].number = static_cast<uint8_t>(k);
  s.slots[count].flags = kSlotTerminator;
  s.transaction.twoPhaseOn = !dbStartupFlag(StartupKey::NoTwoPhase);
  s.transactionRecords.assign(count, DbTransactionRecord{-1, {}});
  // These strings own the text that each slot's logicalName points to. The vector gets its full
  // size here because growing it later could move short strings and leave those pointers dangling.
  s.names.assign(count, std::string());

  // tail points at the link to fill next, first the list head and then the next field of the last
  // type, so types are listed in provider order without a special case for the first.
  DbTypeRecord** tail = &s.types;
  for (DbTypeProvider provider : dbTypeProviders()) {
    DbTypeRecord* type = provider ? provider() : nullptr;
    if (!type) continue;
    type->next = nullptr;
    *tail = type;
    tail = &type->next;
    // The type is already in the list when its init runs. A failing init ends the startup at once:
    // later types are not linked, the session slot is not made and ready is not set.
    if (int result = dbEntryOf<kTypeInit>(type)(); result != 0) return result;
  }
  if (withSessionSlot) {
    // Slot 0 becomes the session's own slot. It is in use and has a type but no connection, a case
    // that dbSlotSelect and dbSlotTypeInfo handle separately.
    DbSlot& session = s.slots[0];
    resetSlot(session);
    session.flags = kSlotInUse | kSlotSession;
    session.logicalName = "";
    session.type = dbtypeFind("DEVEVOZA");
  }
  nclSetLostHandler(&dbNetConnectionLost);
  s.ready = true;
  return 0;
}

// Only the name is compared; a type's aliases are not searched. Null is returned for a null or
// unknown name.
DbTypeRecord* dbtypeFind(const char* name) {
  if (!name) return nullptr;
  for (DbTypeRecord* type = layer().types; type; type = type->next)
    if (utStrCmpNoCaseTrim(type->name, name) == 0) return type;
  return nullptr;
}

// ---- The current database and its stack ----------------------------------

void dbPushCurrent(int slot) {
  LayerState& s = layer();
  if (s.depth == kDbCurrentDepth) {
    msgn(kMsgStackOverflow);
    return;
  }
  DbSlot* target = usableSlot(slot);
  // Only the connection is saved. dbPopCurrent rebuilds the rest from it, so user, database and
  // slot number reflect the state at the pop, not at the push.
  s.stack[s.depth++] = s.current.connection;
  // A number outside the table still takes a level, so that the caller's
  // pop finds its own.
  if (!target) msgn(kMsgSlotNotConnected, {slot});
  if (target)
    makeCurrent(*target);
  else
    clearCurrent();
}

void dbPopCurrent() {
  LayerState& s = layer();
  if (s.depth == 0) {
    msgn(kMsgStackUnderflow);
    return;
  }
  DbConnectRecord* saved = s.stack[--s.depth];
  // A saved null connection gives a cleared current database again.
  setCurrent(currentOf(saved, slotOfConnection(saved)));
}

void dbSetCurrent(int slot) {
  DbSlot* target = usableSlot(slot);
  // Only the connection cell changes; number, options, user and database stay those of the last
  // makeCurrent.
  layer().current.connection = target ? target->connection : nullptr;
  dbctxSetCurrent(layer().current.connection);
}

int dbNoUpdateFlag() {
  DbSlot* slot = usableSlot(layer().current.number);
  // After dbSetCurrent the current number and the current connection can belong to different
  // slots. The comparison catches this and answers 0 instead of reporting the flag of another
  // database.
  return slot && slot->connection == layer().current.connection && noUpdate(*slot) ? 1 : 0;
}

// ---- Selection and enlistment -----------------------------------------------

DbTypeRecord* dbSlotSelect(int number, int enlistRequest, int mode) {
  DbSlot* slot = usableSlot(number);
  // No wrapper calls through a missing type: a slot in use without one is
  // reported like a slot not in use.
  if (!slot || !(slot->flags & kSlotInUse) || !slot->type) {
    msgn(kMsgSlotNotConnected, {number});
    return nullptr;
  }
  // A slot in use without a connection, such as the session slot, still gives its type, so its
  // entries can be called with no current database.
  if (!slot->connection) {
    clearCurrent();
    return slot->type;
  }
  // Mode bit 0x2 asks for a slot that is not being cut off. This returns before makeCurrent, so
  // the current database stays as it was and no message appears.
  if ((mode & 0x2) && (slot->flags & kSlotDisconnecting) &&
      (slot->state.checkFlags & kCheckDevevoza))
    return nullptr;
  makeCurrent(*slot);
  const bool refused = updatesRefused(*slot);
  // Mode bit 0x1 announces an update. A refused one sets the condition and returns null, but the
  // slot has already become current.
  if (mode & 0x1) {
    if (refused) {
      msgn(kMsgUpdateRefused);
      condSetBit10();
      return nullptr;
    }
    slot->flags |= kSlotUpdated;
  }
  // Enlistment happens on first use and once per transaction. Bit 0 is set in state 1, an open
  // transaction, but not in state 2, where the first undo pass has run, so an undo cannot draw in
  // new databases. Slots that refuse updates stay out of the transaction.
  if (enlistRequest && (layer().transactionState & 0x01) && !refused &&
      !(slot->flags & (kSlotDisconnectPending | kSlotEnlisted | kSlotDisconnecting)))
    enlist(*slot);
  return slot->type;
}

// The same enlistment rule as in dbSlotSelect, but without messages or a result: a slot without
// connection just clears the current database.
void dbSelectEnlist(int number, int enlistRequest) {
  DbSlot* slot = usableSlot(number);
  if (!slot || !slot->connection) {
    clearCurrent();
    return;
  }
  makeCurrent(*slot);
  if (enlistRequest && (layer().transactionState & 0x01) && !updatesRefused(*slot) &&
      !(slot->flags & (kSlotDisconnectPending | kSlotEnlisted | kSlotDisconnecting)))
    enlist(*slot);
}

// ---- Connect and disconnect ---------------------------------------------------

int dbConnectSlot(DbConnectRecord* record, DbOptionBlock* options, DbConnEntry* entry,
                  int slotArgument, int slotFlags) {
  LayerState& s = layer();
  // The entry's names win over the record's when both are given.
  const char* logical = entry ? entry->logicalName : record ? record->logicalName.c_str() : "";
  const char* typeName = entry ? entry->typeName : record ? record->dbType.c_str() : "";
  int inUse = 0, temps = 0, free = 0, firstFree = -1;
  for (DbSlot& slot : s.slots) {
    if (slot.flags == kSlotTerminator) break;
    if (!(slot.flags & kSlotInUse)) {
      // The lowest free slot is remembered while the count goes on, because the reservation below
      // needs the number of free slots.
      if (free++ == 0) firstFree = slot.number;
      continue;
    }
    ++inUse;
    if (isTempType(slot.type)) ++temps;
    if (!slot.logicalName || !sameName(slot.logicalName, logical)) continue;
    // An open slot of the same name refuses the connect unless its disconnect is still waiting for
    // the transaction end.
    if (!(slot.flags & kSlotDisconnectPending)) return kDbAlreadyConnected;
    // The disconnect waiting for the transaction end is cancelled and the
    // open connection serves the name again.
    if (record && dbCheckNameClash(record->dbName.c_str(), slot.number)) return kDbReconnectClash;
    slot.flags &= ~kSlotDisconnectPending;
    return slot.number;
  }
  // The last free slot is kept for the temp-table database.
  if (free == 1 && temps == 0 && !sameName(typeName, kTempTablesName)) firstFree = -1;
  if (firstFree < 0) {
    msgn(kMsgNoFreeSlot);
    return kDbNoFreeSlot;
  }
  DbTypeRecord* type = dbtypeFind(typeName);
  if (!type) {
    msgn(kMsgUnknownDbType, {typeName});
    return kDbUnknownType;
  }
  DbSlot& slot = s.slots[firstFree];
  // The slot points at the layer's copy of the name, so the caller's string may go away after the
  // connect.
  s.names[slot.number] = logical;
  slot.logicalName = s.names[slot.number].c_str();
  slot.connection = record;

  SavedCurrent saved;
  // The slot must be current before the type's connect runs: dbRemoteConnect, for one, takes its
  // slot number from dbCurrent().
  makeCurrent(slot);
  slot.type = type;
  slot.flags = kSlotInUse;
  // A connect that fails, or unwinds, leaves the slot free and the
  // enlistment as it was.
  struct Undo {
    DbSlot& slot;
    TransactionState& transaction;
    // The enlistment is copied before the connect entry runs, so whatever the entry enlists is
    // taken back with the slot.
    const int enlisted, firstEnlisted;
    bool keep = false;
    ~Undo() {
      if (keep) return;
      resetSlot(slot);
      transaction.enlisted = enlisted;
      transaction.firstEnlisted = firstEnlisted;
    }
  } undo{slot, s.transaction, s.transaction.enlisted, s.transaction.firstEnlisted};
  int scratch = 0;
  int result = dbEntryOf<kTypeConnect>(type)(options, entry, &scratch, rtTerminalName(),
                                             slotArgument, slotFlags);
  if (result < 0) return result;
  // From here on the connection is open, so the slot can no longer simply be reset; giving it up
  // has to go through dbdDisconnect.
  undo.keep = true;
  if (isTempType(type)) s.tempSlot = slot.number;
  // Nicknames can be compared only now, since the state of a free slot is empty until the connect
  // entry fills it. Databases without a nickname never clash.
  if (slot.state.nickname[0]) {
    for (DbSlot& other : s.slots) {
      if (other.flags == kSlotTerminator) break;
      if (&other == &slot || !(other.flags & kSlotInUse) || (other.flags & kSlotSession) ||
          std::strcmp(other.state.nickname, slot.state.nickname) != 0)
        continue;
      // The message comes before the disconnect, which resets the slot and with it the nickname
      // shown here.
      msgn(kMsgNicknameUsed, {logical, slot.state.nickname, other.logicalName});
      dbdDisconnect(slot.number);
      // A nickname clash shares its result code with an unknown type; only the message tells them
      // apart.
      return kDbUnknownType;
    }
  }
  return slot.number;
}

int dbdDisconnect(int number) {
  DbSlot* slot = usableSlot(number);
  if (!slot || !(slot->flags & kSlotInUse)) return 0;
  SavedCurrent saved;
  if (layer().timeSource == number) layer().timeSource = -1;
  // A database in the transaction cannot leave yet. It is marked, and dbDisconnectPending closes
  // it after commit or undo has cleared kSlotEnlisted.
  if (slot->flags & kSlotEnlisted) {
    slot->flags |= kSlotDisconnectPending;
    return 0;
  }
  // This assignment also drops kSlotInUse, so a second disconnect of the slot from within the
  // type's entry returns at once.
  slot->flags = kSlotDisconnecting;
  // The current database takes over the connection before the slot lets go of it; the disconnect
  // entry still reaches it there.
  makeCurrent(*slot);
  slot->connection = nullptr;
  if (slot->type) dbEntryOf<kTypeDisconnect>(slot->type)();
  if (layer().tempSlot == number) layer().tempSlot = -1;
  resetSlot(*slot);
  return 0;
}

void dbDisconnectPending() {
  // A slot that is still enlisted is only marked again by dbdDisconnect, so calling this too early
  // changes nothing.
  forEachSlot([](DbSlot& slot) {
    if (slot.flags & kSlotDisconnectPending) dbdDisconnect(slot.number);
  });
}

// Each type's exit runs once, for the first slot that holds the type: the
// entry ends every connection of its type, so a second call would find
// them gone.
void dbExitAllTypes(int flags) {
  LayerState& s = layer();
  if (!s.ready) return;
  s.timeSource = -1;
  {
    SavedCurrent saved;
    std::vector<const DbTypeRecord*> done;
    forEachSlot([&](DbSlot& slot) {
      if (!slot.type || std::find(done.begin(), done.end(), slot.type) != done.end()) return;
      done.push_back(slot.type);
      makeCurrent(slot);
      dbEntryOf<kTypeExit>(slot.type)(flags);
    });
  }
  s.ready = false;
}

void dbResetAll() {
  // The condition bits are cleared even when the layer is not ready or a reset is already running.
  condClearBits();
  LayerState& s = layer();
  if (!s.ready || s.resetRunning) return;
  // The block is not lifted here. While it is set, beginning, ending and validating a transaction
  // return kDbStop.
  s.dispatchBlocked = 1;
  s.resetRunning = true;
  {
    SavedCurrent saved;
    for (DbTypeRecord* type = s.types; type; type = type->next) dbEntryOf<kTypeReset>(type)();
    // The stop ends the transaction: no database is left to commit.
    s.transactionState = 0;
    // The two-phase setting comes from the startup parameters, not from the transaction, so it is
    // carried over the reset.
    const bool twoPhaseOn = s.transaction.twoPhaseOn;
    s.transaction = TransactionState{};
    s.transaction.twoPhaseOn = twoPhaseOn;
    forEachSlot([](DbSlot& slot) {
      if (slot.flags & kSlotInUse) stopResetSlot(slot);
    });
    // Runs after the slots have left the transaction, so the postponed disconnects now really
    // close.
    dbDisconnectPending();
  }
  s.resetRunning = false;
}

void dbdClearPending(int number) {
  // The slot is marked as disconnecting first, yet the select below still finds its type, because
  // mode 0 does not ask for the disconnecting check.
  if (DbSlot* slot = usableSlot(number)) stopResetSlot(*slot);
  SavedCurrent saved;
  if (DbTypeRecord* type = dbSlotSelect(number, 0, 0)) dbEntryOf<kTypeClearPending>(type)();
}

void dbSlotMarkPending(int number) {
  DbSlot* slot = usableSlot(number);
  if (!slot || !slot->type) return;
  // The mark is on the type, not the slot: two slots of one type lead to a single validate call.
  // pendingWork spares dbValidateAll the walk when nothing is marked.
  slot->type->flags |= kDbTypeValidate;
  layer().pendingWork = true;
}

int dbValidateAll(int undo) {
  LayerState& s = layer();
  if (s.dispatchBlocked) return kDbStop;
  if (!s.pendingWork) return 0;
  for (DbTypeRecord* type = s.types; type; type = type->next) {
    if (!(type->flags & kDbTypeValidate)) continue;
    if (undo) {
      dbEntryOf<kTypeValidateUndo>(type)();
    } else if (int result = dbEntryOf<kTypeValidate>(type)(); result != 0) {
      // A failure keeps this type's mark and pendingWork, so the next call starts again with this
      // type; types already validated are not repeated. The undo entries have no such stop.
      return result;
    }
    type->flags &= ~kDbTypeValidate;
  }
  s.pendingWork = false;
  return 0;
}

// ---- Slot queries -------------------------------------------------------------

DbConnectRecord* dbSlotConnection(int number) {
  DbSlot* slot = usableSlot(number);
  return slot ? slot->connection : nullptr;
}

const DbTypeInfo* dbSlotTypeInfo(int number) {
  DbSlot* slot = usableSlot(number);
  if (!slot) return nullptr;
  // The session slot answers with the USE-INDEX record, although its type is DEVEVOZA.
  if (slot->flags & kSlotSession) return dbTypeInfoUseIndex();
  return slot->type ? static_cast<const DbTypeInfo*>(slot->type->slots[kTypeTypeInfo].data)
                    : nullptr;
}

uint16_t dbSlotFlags(int number) {
  DbSlot* slot = usableSlot(number);
  return slot ? slot->flags : 0;
}

const char* dbSlotPhysicalName(int number) {
  DbSlot* slot = usableSlot(number);
  return slot && slot->connection ? slot->connection->dbName.c_str() : "";
}

int dbSlotServerVersion(int number) {
  DbSlot* slot = usableSlot(number);
  // A local connection has no protocol version and gives 0, just like a slot without connection.
  return slot && slot->connection && slot->connection->remote ? slot->connection->protocolVersion
                                                              : 0;
}

int dbSlotFieldFlag(int number) {
  DbSlot* slot = usableSlot(number);
  if (!slot || !slot->connection) return 0;
  // Version 0 is below 40, so a local DEVEVOZA database always gives 0 here. A remote one at
  // version 40 goes on to flags[6], which is 1 in the DEVEVOZA record.
  if (slot->state.typeCode == kDbTypeCodeDevevoza && dbSlotServerVersion(number) < 40) return 0;
  const DbTypeInfo* info = dbSlotTypeInfo(number);
  if (!info) return 0;
  return slot->connection->remote ? info->flags[14 - 8] : info->flags[13 - 8];
}

namespace {
int checkFlag(int number, uint16_t bit) {
  DbSlot* slot = usableSlot(number);
  return slot && slot->connection && (slot->state.checkFlags & bit) ? 1 : 0;
}
}  // namespace

int dbSlotIsDevevoza(int number) { return checkFlag(number, kCheckDevevoza); }
int dbSlotFlag10(int number) { return checkFlag(number, 0x10); }
int dbSlotFlag20(int number) { return checkFlag(number, 0x20); }

int dbSlotTypeName(int number, const char** out) {
  DbSlot* slot = usableSlot(number);
  if (out) *out = slot && slot->type ? slot->type->name : nullptr;
  const DbTypeInfo* info = dbSlotTypeInfo(number);
  // The name goes out through the pointer, null for a slot without type, while the return value is
  // a flag from the information record and 0 without one.
  return info ? info->flags[11 - 8] : 0;
}

bool dbSlotEnlisted(int number) { return dbSlotFlags(number) & kSlotEnlisted; }

bool dbTempSlotEnlisted() {
  return layer().tempSlot >= 0 && (dbSlotFlags(layer().tempSlot) & kSlotEnlisted);
}

bool dbDispatchBlocked() { return layer().dispatchBlocked != 0; }
uint8_t dbTransactionStateByte() { return layer().transactionState; }

// A null name asks for the current database and needs a current connection; a given name is looked
// up among the connection entries and can name a slot that is not current.
const char* dbLogicalTypeName(const char* logicalName) {
  int number = layer().current.number;
  if (logicalName) {
    DbConnEntry* entry = dbFindByLogicalName(logicalName);
    if (!entry) return nullptr;
    number = entry->slot;
  } else if (!layer().current.connection) {
    return nullptr;
  }
  DbSlot* slot = usableSlot(number);
  return slot && slot->type ? slot->type->name : nullptr;
}

// The list is made whole and then copied to the temporary stack in one
// allocation, so it starts at the point the stack had before the call.
const char* dbSessionTypeNames() {
  std::string names;
  for (DbTypeRecord* type = layer().types; type; type = type->next) {
    if (isTempType(type)) continue;
    if (!names.empty()) names += ',';
    names += type->name;
  }
  // Two names "A" and "B" give "A,B", three characters, so four bytes are taken with the closing
  // zero. Without types the result is an empty string, not null.
  auto* out = static_cast<char*>(tstkAlloc(names.size() + 1));
  std::memcpy(out, names.c_str(), names.size() + 1);
  return out;
}
