// The two database types of the system, their information records, the
// stock entries and the table of type providers the type list is built
// from.
#include <cstring>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbaccess/record_entries.h"
#include "devevoza/dbaccess/startup_values.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"

// ---- Stock entries -------------------------------------------------------

int dbEntryUnsupported(void* /*request*/) {
  // The shared answer of the pass-through positions: a message and -1, after which the session
  // goes on, unlike dbEntryNotBuilt.
  msgn(kMsgNotSupported);
  return -1;
}

const char* dbEntryThirdArg(const char* /*a*/, const char* /*b*/, const char* quote) {
  return quote;
}

int dbEntryShortToWire(uint8_t* buffer, int room) {
  // Without a buffer or with less than two bytes of room nothing is written. Otherwise two zero
  // bytes are stored and their count, 2, is returned.
  if (!buffer || room < 2) return -1002;
  buffer[0] = 0;
  buffer[1] = 0;
  return 2;
}

// Ends the work by unwinding. dbTempRecordCreate has no return statement after its call, so this
// function must not come back.
void dbEntryNotBuilt(const char* typeName, const char* slotName) {
  msgt("%BFatal: %s: the %s entry is not built yet.", {typeName, slotName});
  rtUnwind(2);
}

const char* dbTypeSlotName(int position) {
  switch (position) {
// The entry list expands to one case per function position, so a new entry gets its name without a
// change here. The three data positions below are not in that list and need their own cases.
#define KV_DB_ENTRY_NAME(position, slotName, signature) \
  case position:                                        \
    return #slotName;
    KV_DB_TYPE_ENTRIES(KV_DB_ENTRY_NAME)
#undef KV_DB_ENTRY_NAME
    case kTypeCapabilities:
      return "capabilities";
    case kTypeSpareWord:
      return "spareWord";
    case kTypeTypeInfo:
      return "typeInfo";
    default:
      return "?";
  }
}

// ---- Information records ---------------------------------------------------

namespace {

// Code that reads flags subtracts 8 from a position: dbSlotFieldFlag reads 13 - 8 = 5 for a local
// and 14 - 8 = 6 for a remote connection. Here index 5 is 0 and index 6 is 1.
constexpr DbTypeInfo kInfoDevevoza{
    {0, 1, 1, 0}, " ", {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}};
// The same record as for DEVEVOZA except for the flags: only index 0 is set, so the remote flag at
// index 6 is 0.
constexpr DbTypeInfo kInfoVudururer{
    {0, 1, 1, 0}, " ", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
// Returned by dbSlotTypeInfo for the session slot only; no type record points to it.
constexpr DbTypeInfo kInfoUseIndex{{0, 1, 0, 0}, "USE-INDEX", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Every entry position of a record filled with its not-built stand-in.
template <int Position, typename R, typename... A>
void fillNotBuilt(DbTypeRecord* type, R (*)(A...)) {
  dbSetEntry<Position>(type, &dbNotBuiltEntry<Position, R, A...>);
}

void fillAllNotBuilt(DbTypeRecord* type) {
#define KV_DB_FILL(position, slotName, signature) \
  fillNotBuilt<position>(type, static_cast<DbEntry<position>::Fn*>(nullptr));
  KV_DB_TYPE_ENTRIES(KV_DB_FILL)
#undef KV_DB_FILL
}

DbTypeRecord buildDevevoza() {
  DbTypeRecord type{};
  type.flags = 1;
  type.name = "DEVEVOZA";
  type.aliases = "DEVEVOZA5,DEVEVOZA6";
  // Must come before the entries below, which it would otherwise overwrite. A position not set
  // afterwards, such as kTypeSequenceCompile, keeps its not-built entry instead of a null pointer.
  fillAllNotBuilt(&type);
  using namespace dvzentry;
  dbSetEntry<kTypeInit>(&type, dbTypeInit);
  dbSetEntry<kTypeExit>(&type, dbTypeExit);
  dbSetEntry<kTypeConnect>(&type, dbConnect);
  dbSetEntry<kTypeDisconnect>(&type, dbDisconnect);
  dbSetEntry<kTypeReleaseLocks>(&type, dbReleaseLocks);
  dbSetEntry<kTypeFieldGet>(&type, dbFieldGet);
  dbSetEntry<kTypeFieldPut>(&type, dbFieldPut);
  dbSetEntry<kTypeRecordCreate>(&type, dbRecordCreate);
  dbSetEntry<kTypeRecordDelete>(&type, dbRecordDelete);
  dbSetEntry<kTypeRecordFetch>(&type, dbRecordFetch);
  dbSetEntry<kTypeBufferKeysRefresh>(&type, dbBufferKeysRefresh);
  dbSetEntry<kTypeBufferAlloc>(&type, dbBufferAlloc);
  dbSetEntry<kTypeBufferClearChanges>(&type, dbBufferClearChanges);
  dbSetEntry<kTypeBufferResetFlags>(&type, dbBufferResetFlags);
  dbSetEntry<kTypeObjectLock>(&type, dbObjectLock);
  dbSetEntry<kTypeObjectUnlock>(&type, dbObjectUnlock);
  dbSetEntry<kTypeRecordCreateIfTemp>(&type, dbRecordCreateIfTemp);
  dbSetEntry<kTypeRecordWrite>(&type, dbRecordWrite);
  dbSetEntry<kTypeRecordUpdate>(&type, dbRecordUpdate);
  dbSetEntry<kTypeRecordCheckAvailable>(&type, dbRecordCheckAvailable);
  dbSetEntry<kTypeKeyCreate>(&type, dbKeyCreate);
  dbSetEntry<kTypeKeyDelete>(&type, dbKeyDelete);
  dbSetEntry<kTypeFindByNameKey>(&type, dbFindByNameKey);
  dbSetEntry<kTypeObjectCreate>(&type, dbObjectCreate);
  dbSetEntry<kTypeObjectDelete>(&type, dbObjectDelete);
  dbSetEntry<kTypeStorageObjectDelete>(&type, dbStorageObjectDelete);
  dbSetEntry<kTypeEventNotify>(&type, dbEventNotify);
  dbSetEntry<kTypeSequenceByName>(&type, dbSequenceByName);
  dbSetEntry<kTypeTransactionBegin>(&type, dbBeginTransaction);
  dbSetEntry<kTypePhase1Send>(&type, dbPhase1Send);
  dbSetEntry<kTypePhase1Finish>(&type, dbPhase1Finish);
  dbSetEntry<kTypePhase2Send>(&type, dbPhase2Send);
  dbSetEntry<kTypePhase2Finish>(&type, dbPhase2Finish);
  dbSetEntry<kTypeTransactionEnd>(&type, dbEndTransaction);
  dbSetEntry<kTypeReset>(&type, dbReset);
  dbSetEntry<kTypeFlushPending>(&type, dbFlushPending);
  dbSetEntry<kTypeLogWrite>(&type, dbLogLine);
  // The hooks of this type have nothing to do, but callers go through the entry without asking, so
  // each needs a function.
  dbSetEntry<kTypeSequenceCacheHook>(&type, dbEntryNoop<void*>);
  dbSetEntry<kTypeIndexCacheHook>(&type, dbEntryNoop<void*>);
  dbSetEntry<kTypeUseIndexHook>(&type, dbEntryNoop<void*>);
  dbSetEntry<kTypeRecordBody>(&type, dbRecordBody);
  // Data positions hold a pointer or a number instead of a function, so they are written directly
  // and not with dbSetEntry.
  type.slots[kTypeCapabilities].data = nullptr;
  type.slots[kTypeSpareWord].number = 1;
  dbSetEntry<kTypeRecordMessage>(&type, dbRecordMessage);
  dbSetEntry<kTypeUserName>(&type, dbUserName);
  // The type info must be static data: dbSlotTypeInfo hands this pointer out without copying.
  type.slots[kTypeTypeInfo].data = &kInfoDevevoza;
  dbSetEntry<kTypeDatabaseState>(&type, dbDatabaseState);
  dbSetEntry<kTypeSpare59>(&type, dbEntryZero<int>);
  dbSetEntry<kTypeRecordHook>(&type, dbEntryZero<int, BufferDesc*>);
  dbSetEntry<kTypeFieldToHost>(&type, dbFieldToHost);
  dbSetEntry<kTypeClearPending>(&type, dbClearPending);
  dbSetEntry<kTypeSpare69>(&type, dbAlwaysOne);
  dbSetEntry<kTypeShortToWire>(&type, dbEntryShortToWire);
  dbSetEntry<kTypeSchemaLoadHook>(&type, dbEntryTwo<void*>);
  dbSetEntry<kTypeNameQuote>(&type, dbEntryThirdArg);
  dbSetEntry<kTypePassThrough1>(&type, dbEntryUnsupported);
  dbSetEntry<kTypePassThrough2>(&type, dbEntryUnsupported);
  dbSetEntry<kTypePassThrough3>(&type, dbEntryUnsupported);
  dbSetEntry<kTypePassThrough4>(&type, dbEntryUnsupported);
  dbSetEntry<kTypePassThrough5>(&type, dbEntryUnsupported);
  dbSetEntry<kTypeSpare82>(&type, dbEntryZero<int>);
  dbSetEntry<kTypeServerTime>(&type, dbEntryZero<int>);
  dbSetEntry<kTypeTransactionInfo>(&type, dbTransactionInfo);
  dbSetEntry<kTypeCursorDelete>(&type, dbCursorDelete);
  dbSetEntry<kTypeSequenceTouch>(&type, dbSequenceTouch);
  dbSetEntry<kTypeSchemaStamp>(&type, dbSchemaStamp);
  return type;
}

// The temp-table record create is built with the record entries.
int dbTempRecordCreate(BufferDesc* /*buffer*/) {
  dbEntryNotBuilt("VUDURURER", "recordCreateIfTemp");
}

DbTypeRecord& devevozaRecord() {
  // Built once, on the first call. Later calls give the same object, with the link and the flags
  // the layer has set in it since.
  static DbTypeRecord record = buildDevevoza();
  return record;
}

// The order of this table is the order of the type list. dbSlotsInit skips the null places, so
// with this table the list holds DEVEVOZA first and VUDURURER second.
constexpr DbTypeProvider kBuiltInProviders[kDbTypeProviders] = {
    dbtypeDevevoza, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dbtypeVudurureRemp};
// Null means that the built-in table is in force.
const DbTypeProvider* g_providers = nullptr;

}  // namespace

const DbTypeInfo* dbTypeInfoDevevoza() { return &kInfoDevevoza; }
const DbTypeInfo* dbTypeInfoVudururer() { return &kInfoVudururer; }
const DbTypeInfo* dbTypeInfoUseIndex() { return &kInfoUseIndex; }

DbTypeRecord* dbtypeDevevoza() { return &devevozaRecord(); }

// A copy of DEVEVOZA with five entries of its own.
DbTypeRecord* dbtypeVudurureRemp() {
  static DbTypeRecord record;
  // The copy is made anew on each call, into the same static object. Entries set for DEVEVOZA
  // apply here too unless replaced below, and so do its aliases.
  record = devevozaRecord();
  // The DEVEVOZA record may already be linked into the type list, and its link must not come along
  // with the copy.
  record.next = nullptr;
  record.name = "VUDURURER";
  dbSetEntry<kTypeRecordCreateIfTemp>(&record, dbTempRecordCreate);
  record.slots[kTypeTypeInfo].data = &kInfoVudururer;
  // The sequence entries answer 0 without doing anything. kTypeSequenceCompile has to be set as
  // well, since the copy brings only the not-built entry for it.
  dbSetEntry<kTypeSequenceTouch>(&record, dbEntryZero<int>);
  dbSetEntry<kTypeSequenceByName>(&record, dbEntryZero<int, int, const char*, int32_t*>);
  dbSetEntry<kTypeSequenceCompile>(&record, dbEntryZero<int, void*>);
  return &record;
}

VudurureRypeState& dbTypeState() {
  // One state for both types, set back by dbSlotsReset.
  static VudurureRypeState state{};
  return state;
}

// The pointer is kept, not the table, so the table must have kDbTypeProviders places and live as
// long as it is in force. It takes effect at the next dbSlotsInit; null brings the built-in table
// back.
void dbTypeProvidersOverride(const DbTypeProvider* table) { g_providers = table; }

std::span<const DbTypeProvider, kDbTypeProviders> dbaccess::dbTypeProviders() {
  // The span has a fixed length that is not checked against an overriding table, so a shorter one
  // would be read past its end. Unused places are filled with null.
  return std::span<const DbTypeProvider, kDbTypeProviders>(g_providers ? g_providers
                                                                        : kBuiltInProviders,
                                                           kDbTypeProviders);
}
