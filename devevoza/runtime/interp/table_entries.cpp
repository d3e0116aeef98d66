// Table entries of a running procedure's buffers: the checksum check, the
// binding of database tables, the entries of work-tables and temp-tables
// made from the r-code, their numbering and their release.
#include "devevoza/runtime/table_entries.h"

#include <cstring>
#include <new>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/session/trans_levels.h"

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

// Gives record buffers their table entries, either by finding a database table by number and
// checking it against the compiled description, or by making an entry for a work-table or
// temp-table from the r-code. Temp-table entries hang in the database's list, ordered by number,
// and are counted by use: building or finding one takes a use, release gives it back, and the last
// release drops the index storage, unlinks the entry and frees its pool. When an undoable table
// loses its last use inside a transaction it stays in the list until the database's unused entries
// are freed. Work-table entries stay out of the list and live in the caller's pool.
bool rnCompileOnDemand = false;

namespace {

// The meta-schema's table of tables is never stale for a procedure.
constexpr int16_t kMetaSchemaTables = -67;

// Whether the description's table is the entry's table in the database it
// was compiled against: the table identities and the database identities
// agree (either side missing counts as agreeing).
bool sameIdentity(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database) {
  // A zero stamp or record id means unknown, so it cannot prove a difference; only two known,
  // unequal values do.
  if (description->stamp != 0 && entry->recordId != 0 && static_cast<int64_t>(description->stamp) != entry->recordId)
    return false;
  const auto* reference = reinterpret_cast<const DbRefEntry*>(rnInitValRecord(description->dbRef, sizeof(DbRefEntry)));
  if (!reference || !database || reference->stamp == 0 || database->stamp == 0) return true;
  return static_cast<int64_t>(reference->stamp) == database->stamp;
}

}  // namespace

// Returns 0 when the procedure may use the table and -1 otherwise. The stale flag is tested first,
// so a stale table is refused even when its checksum matches.
int rcCheckTableCrc(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database) {
  if (entry->flags & kTableStale) {
    msgn(kMsgTableStale, {entry->name ? entry->name : ""});
    condSetBit02();
    return -1;
  }
  if (entry->number == kMetaSchemaTables || entry->crc == description->crc) return 0;
  const bool byIdentity = description->flags & kTableDescCompareIdentity;
  // A differing checksum is forgiven only when the description asks for comparison by identity and
  // the identities agree.
  if (byIdentity && sameIdentity(entry, description, database)) return 0;
  // With compiling on demand the refusal is left in the session error alone: no message is shown
  // and no condition bit is set, unlike the other refusals.
  if (rnCompileOnDemand) {
    rtSession->sessionError = kSessionErrorRecompile;
    return -1;
  }
  if (byIdentity) msgn(kMsgTableIdentity, {entry->name ? entry->name : "", rnProcedureName()});
  else msgn(kMsgTableChecksum, {rnProcedureName()});
  condSetBit10();
  return -1;
}

// Numbers the entry and puts it in the list, which stays in ascending order of number. While the
// last number is below the maximum the entry is simply appended, even if there are gaps: after 1
// and 3 comes 4. Gaps are searched only once the maximum is taken.
bool scTempTableLink(DbCacheEntry* database, TableCacheEntry* entry, const char* name) {
  TableCacheEntry* last = database->lastTable;
  if (!last || last->number < kTempTableNumberMax) {
    entry->number = static_cast<int16_t>(last ? last->number + 1 : 1);
    entry->next = nullptr;
    if (last) last->next = entry;
    else database->tables = entry;
    database->lastTable = entry;
    return true;
  }
  // The numbers run up to the highest: the first gap takes the entry.
  if (database->tables && database->tables->number > 1) {
    // A first number above 1 means that 1 is free. The walk below looks only between neighbours
    // and would miss this gap.
    entry->number = 1;
    entry->next = database->tables;
    database->tables = entry;
    return true;
  }
  // With 1, 2, 5 and a maximum of 5, the walk stops at 2, because 5 is greater than 3, and the
  // entry becomes 3. The entry lands before an existing one, so lastTable stays right.
  for (TableCacheEntry* before = database->tables; before && before->next; before = before->next)
    if (before->next->number > before->number + 1) {
      entry->number = static_cast<int16_t>(before->number + 1);
      entry->next = before->next;
      before->next = entry;
      return true;
    }
  msgn(kMsgNoTableNumber, {name ? name : ""});
  return false;
}

// Takes the entry out of the list without renumbering the others or freeing anything. An entry
// that is not in the list changes nothing.
void scTableUnlink(DbCacheEntry* database, TableCacheEntry* entry) {
  TableCacheEntry* before = nullptr;
  for (TableCacheEntry* at = database->tables; at; before = at, at = at->next) {
    if (at != entry) continue;
    if (before) before->next = at->next;
    else database->tables = at->next;
    // Numbering continues from lastTable, so it must step back: after 3 is taken from 1, 2, 3 the
    // next table is 3 again, and an emptied list starts at 1.
    if (database->lastTable == at) database->lastTable = before;
    at->next = nullptr;
    return;
  }
}

// ---- Entries made from the r-code -------------------------------------------------------------------

namespace {

// An entry made here and its storage, allocated together so that the entry
// leads back to its storage.
struct BuiltAllocation {
  // Must stay the first member: scBuiltTable and freeBuiltTable cast the entry's address straight
  // to the whole allocation.
  TableCacheEntry entry;
  BuiltTable built;
};

constexpr uint8_t kFieldIndexComponent = 0x01;
// Index definition flags.
constexpr uint8_t kIndexDefCreateKind1 = 0x02;
constexpr uint8_t kIndexDefCreateKind2 = 0x08;
constexpr uint8_t kIndexDefEnd = 0x80;
// The storage-object kind of an index.
constexpr int kObjectKindIndex = 6;
// More index definitions than this cannot lie in one segment.
constexpr int kMostIndexes = 4096;

#pragma pack(push, 1)
// These three records are read directly from the r-code, so their order, widths and packing are
// part of its format.
struct IndexDefinition {
  uint16_t name;
  int16_t componentCount;
  uint16_t unused;
  uint8_t flags;
  uint8_t unused2;
};
struct IndexComponentDefinition {
  uint16_t field;
  uint8_t value;
  uint8_t flags;
};
struct KeyFieldDefinition {
  uint16_t field;
  uint8_t length;
  uint8_t flags;
};
#pragma pack(pop)
// buildIndexes steps through the records with the literal sizes 8 and 4, so a changed size has to
// stop the build here.
static_assert(sizeof(IndexDefinition) == 8 && sizeof(IndexComponentDefinition) == 4 && sizeof(KeyFieldDefinition) == 4);

// Never returns null, so the result can go straight to strlen or into a message. The text itself
// is not copied.
const char* textOrEmpty(uint16_t handle) {
  const char* text = handle ? rcTextPtr(handle) : nullptr;
  return text ? text : "";
}

// A copy of the text in the pool.
char* poolTextCopy(Pool* pool, const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(poolAllocZ(pool, length + 1));
  // The end mark is not copied: it is the extra byte, which the allocation has to deliver as zero.
  std::memcpy(copy, text, length);
  return copy;
}

// Returns null when memory runs out. The entry is not yet linked, named or numbered, but its flag
// already lets scBuiltTable find the storage.
BuiltTable* newBuiltTable(DbCacheEntry* database) {
  auto* allocation = new (std::nothrow) BuiltAllocation{};
  if (!allocation) return nullptr;
  allocation->built.entry = &allocation->entry;
  allocation->built.database = database;
  allocation->entry.schema = database;
  allocation->entry.flags = kTableBuiltHere;
  poolInit(&allocation->built.pool, kPoolZeroed);
  return &allocation->built;
}

void freeBuiltTable(BuiltTable* built) {
  // The pool lives inside the allocation, so it is emptied before the delete. The index list lies
  // in that pool too, so dropIndexes has to run before this function, and a linked entry must be
  // unlinked first.
  poolReset(&built->pool);
  delete reinterpret_cast<BuiltAllocation*>(built->entry);
}

// A copy of the description's template record into the entry's pool (one
// byte more for the end mark); none when the description has none or it
// lies outside the segment.
uint8_t* copyTemplate(BuiltTable* built, const TableEntry* description) {
  if (description->templateLength <= 0) return nullptr;
  const auto length = static_cast<size_t>(description->templateLength);
  const uint8_t* source = rnInitValRecord(description->templateImage, length);
  if (!source) return nullptr;
  auto* copy = static_cast<uint8_t*>(poolAllocZ(&built->pool, length + 1));
  std::memcpy(copy, source, length);
  return copy;
}

// Gives the template record a temporary RECID and the entry its access
// rights and template.
void finishTemplate(BuiltTable* built, const TableEntry* description) {
  built->templateRecord = copyTemplate(built, description);
  // Without a copy the length becomes 0, whatever the description says, so that record and length
  // agree. The RECID is drawn in either case.
  built->templateLength = built->templateRecord ? description->templateLength : 0;
  bfNextTempRecid(&built->entry->templateRecid);
  built->entry->permissions = kPermRead | kPermWrite | kPermCreate | kPermDelete;
}

// Reads the index definitions at `handle` into the entry: the index list
// (its end entry numbered -1 with flag 0x80), each index's components, the
// key-field array, the field flags of the key fields; each index gets a
// storage object from the database type. False when the definitions run
// outside the segment or the type refuses a storage object.
bool buildIndexes(BuiltTable* built, uint16_t handle) {
  const uint8_t* head = rnInitValRecord(handle, 4);
  if (!head) return false;
  uint16_t primaryPosition = 0;
  std::memcpy(&primaryPosition, head, sizeof primaryPosition);
  // The layout is a head of 4 bytes, definitions of 8 bytes up to the end definition, then all
  // components, then the key fields. With the handle at 100 and two indexes, the definitions lie
  // at 104 and 112, the end at 120 and the components from 128.
  uint32_t at = handle + 4u;
  int count = 0;
  for (;; ++count) {
    const auto* definition = reinterpret_cast<const IndexDefinition*>(rnInitValRecord(static_cast<uint16_t>(at + 8u * count), sizeof(IndexDefinition)));
    // The offset is cut to 16 bits for the lookup, so 0x10000 would read at 0. The last test
    // rejects such a wrapped offset before the definition is used.
    if (!definition || count > kMostIndexes || at + 8u * count > 0xFFFFu) return false;
    if (definition->flags & kIndexDefEnd) break;
  }
  built->indexCount = static_cast<int16_t>(count);
  built->indexList = static_cast<IndexCacheEntry*>(poolAllocZ(&built->pool, sizeof(IndexCacheEntry) * static_cast<size_t>(count + 1)));
  uint32_t component = at + 8u * static_cast<uint32_t>(count + 1);
  for (int i = 0; i < count; ++i) {
    IndexDefinition definition;
    // The pointer needs no test here, since the counting loop has already checked each of these
    // offsets.
    std::memcpy(&definition, rnInitValRecord(static_cast<uint16_t>(at + 8u * i), sizeof definition), sizeof definition);
    if (definition.componentCount < 0) return false;
    IndexCacheEntry& index = built->indexList[i];
    index.name = textOrEmpty(definition.name);
    index.componentCount = definition.componentCount;
    index.flags = definition.flags;
    index.components = static_cast<IndexComponent*>(
        poolAllocZ(&built->pool, sizeof(IndexComponent) * static_cast<size_t>(definition.componentCount + 1)));
    // Runs one past the component count, because each index has a closing component in the r-code.
    // `component` carries on from index to index: from 128, indexes of 1 and 2 components use 2 +
    // 3 records, or 20 bytes, so the key fields begin at 148.
    for (int c = 0; c <= definition.componentCount; ++c, component += 4) {
      const auto* source = reinterpret_cast<const IndexComponentDefinition*>(
          component <= 0xFFFFu ? rnInitValRecord(static_cast<uint16_t>(component), sizeof(IndexComponentDefinition)) : nullptr);
      if (!source) return false;
      index.components[c].fieldSlot = static_cast<int16_t>(source->field);
      index.components[c].kind = static_cast<char>(source->value);
      // The closing component gets the flag 0x01 whatever its source holds.
      index.components[c].flags = c == definition.componentCount ? 0x01 : source->flags;
    }
    // The first kind wins when both flags are set: 0x0A gives 1, 0x08 gives 2, and neither gives
    // 0.
    const int creation = (definition.flags & kIndexDefCreateKind1) ? 1 : (definition.flags & kIndexDefCreateKind2) ? 2 : 0;
    int number = 0;
    if (dbdStorageObjectCreate(built->database->slot, creation, kObjectKindIndex, &number) != 0) {
      built->indexCount = static_cast<int16_t>(i);  // only those made are dropped
      return false;
    }
    index.number = static_cast<int16_t>(number);
  }
  built->indexList[count].number = -1;
  built->indexList[count].flags = kIndexDefEnd;
  // A position at or beyond the count, as with no indexes at all, sets no primary index.
  if (primaryPosition < count) built->entry->primary = &built->indexList[primaryPosition];
  built->entry->indexes = built->indexList;
  built->entry->indexCount = built->indexCount;
  // The key fields: flagged as index components, and their array.
  int keys = 0;
  // Counts the key fields up to the one with field 0, so that the array can be allocated in one
  // piece.
  for (;; ++keys) {
    const uint32_t place = component + 4u * static_cast<uint32_t>(keys);
    const auto* key = reinterpret_cast<const KeyFieldDefinition*>(
        place <= 0xFFFFu ? rnInitValRecord(static_cast<uint16_t>(place), sizeof(KeyFieldDefinition)) : nullptr);
    if (!key) return false;
    if (key->field == 0) break;
  }
  built->keyFieldCount = static_cast<int16_t>(keys);
  // Four numbers for each key field and one more group as the end. Field 7 with length 10 and
  // flags 0 becomes -7, 7, 10, 0.
  built->keyFields = static_cast<int16_t*>(poolAllocZ(&built->pool, sizeof(int16_t) * 4 * static_cast<size_t>(keys + 1)));
  for (int k = 0; k < keys; ++k) {
    KeyFieldDefinition key;
    std::memcpy(&key, rnInitValRecord(static_cast<uint16_t>(component + 4u * k), sizeof key), sizeof key);
    const auto field = static_cast<int16_t>(key.field);
    built->keyFields[4 * k] = static_cast<int16_t>(-field);
    built->keyFields[4 * k + 1] = field;
    built->keyFields[4 * k + 2] = key.length;
    built->keyFields[4 * k + 3] = key.flags;
    // fieldFlags holds fieldCount + 2 bytes, so with 5 fields the highest valid place is 6. A
    // field number outside that range keeps its group in the array but is not flagged.
    if (field > 0 && field < built->entry->fieldCount + 2) built->fieldFlags[field] |= kFieldIndexComponent;
  }
  return true;
}

// Drops the storage objects of the entry's indexes.
void dropIndexes(BuiltTable* built) {
  // Needs the index list, so the pool must still be alive. Setting the count to 0 afterwards makes
  // a second call harmless.
  for (int i = 0; i < built->indexCount; ++i) dbdStorageObjectDelete(built->database->slot, built->indexList[i].number);
  built->indexCount = 0;
}

// Fills a definition record from the description and the entry.
void fillDefinition(TempTableDef* definition, BufferDesc* buffer, BuiltTable* built, const TableEntry* description) {
  *definition = TempTableDef{};
  // The reset above also clears kTempDefReleased, so a reused record counts as taken again once
  // its entry is set.
  definition->firstBuffer = buffer;
  definition->owner = buffer;
  definition->entry = built->entry;
  definition->name = built->entry->name;
  definition->identity = built->identity;
  definition->fieldCount = description->fieldPositionCount;
  // The names are not copied: the definition record refers to the procedure's own data.
  definition->fieldNames = reinterpret_cast<const uint16_t*>(
      rnInitValRecord(description->fieldPositions, sizeof(uint16_t) * static_cast<size_t>(description->fieldPositionCount)));
  if (description->flags & kTableDescNoUndo) definition->flags |= kTempDefNoUndo;
  // The database is recorded only for a table with indexes.
  if (description->indexes) {
    definition->flags |= kTempDefIndexed;
    definition->database = built->database;
  }
}

// The level a temp-table's storage objects are created in: pushed for the
// build and undone after it, whether the build finished or not, so that
// the creation leaves no record images behind in the caller's level.
struct TempTableCreationLevel {
  int level = tmPushLevel(false);
  ~TempTableCreationLevel() { bfrej(0, level); }
};

// The entry must already be linked, because its number is copied into the buffer. A null buffer is
// passed over.
void giveBufferTheEntry(BufferDesc* buffer, TableCacheEntry* entry, DbCacheEntry* database) {
  if (!buffer) return;
  buffer->tableEntry = entry;
  buffer->table = entry->number;
  buffer->database = static_cast<int16_t>(database->slot);
  dbdBufferAlloc(database->slot, buffer, 0);
}

}  // namespace

BuiltTable* scBuiltTable(const TableCacheEntry* entry) {
  // The flag must be tested before the cast: only an entry that begins a BuiltAllocation has
  // storage behind it.
  if (!entry || !(entry->flags & kTableBuiltHere)) return nullptr;
  return &reinterpret_cast<BuiltAllocation*>(const_cast<TableCacheEntry*>(entry))->built;
}

// Finding an entry also takes a use of it, so each successful call has to be matched by a
// scTableRelease.
TableCacheEntry* scTableFindById(int16_t identity, DbCacheEntry* database) {
  for (TableCacheEntry* entry = database ? database->tables : nullptr; entry; entry = entry->next) {
    BuiltTable* built = scBuiltTable(entry);
    if (built && built->identity == identity) {
      ++built->uses;
      return entry;
    }
  }
  return nullptr;
}

// Makes a work-table's entry. It is not linked to the database's list, keeps number 0 and lasts as
// long as the pool. A buffer that already has an entry keeps it, and nothing is made.
TableCacheEntry* scTableClone(BufferDesc* buffer, const TableEntry* description, const TableCacheEntry* model,
                              DbCacheEntry* database, Pool* pool) {
  if (buffer->tableEntry) return static_cast<TableCacheEntry*>(buffer->tableEntry);
  auto* entry = static_cast<TableCacheEntry*>(poolAllocZ(pool, sizeof(TableCacheEntry)));
  entry->schema = database;
  entry->flags = kTableCloneFlags;
  entry->name = poolTextCopy(pool, textOrEmpty(description->definitionName));
  entry->fieldCount = description->fieldPositionCount;
  entry->number = 0;
  // The model's template RECID is shared only when the description's own template cannot be found
  // and a model is given; otherwise a new temporary one is drawn.
  if (!rnInitValRecord(description->templateImage, static_cast<size_t>(description->templateLength > 0 ? description->templateLength : 0)) &&
      model)
    entry->templateRecid = model->templateRecid;
  else
    bfNextTempRecid(&entry->templateRecid);
  entry->permissions = kPermRead | kPermWrite | kPermCreate | kPermDelete;
  buffer->tableEntry = entry;
  buffer->workTableBuffer = 1;
  return entry;
}

// Binds the buffer to a temp-table, joining an existing entry or making a new one, and fills a
// definition record through which the use is later released. Returns null when no definition
// record is free, the table to join is not found, or the build fails.
TableCacheEntry* scTableBuild(BufferDesc* buffer, DbCacheEntry* database, const TableEntry* description,
                              int16_t identity, TempTableDef* definitions, int definitionCount) {
  const char* name = textOrEmpty(description->definitionName);
  const bool shared = description->flags & (kTableDescShared | kTableDescSharedNoCreate);
  // A table is made only where it is defined and not marked to use an existing one. Carrying both
  // shared flags also rules out making it, so such a description can only join.
  bool create = (description->flags & kTableDescDefinedHere) && !(description->kindBits & kTableKindUseExisting);
  if ((description->flags & kTableDescShared) && (description->flags & kTableDescSharedNoCreate)) create = false;
  // A free definition record first, so that a full table takes nothing.
  TempTableDef* definition = nullptr;
  // A record is free when it has never had an entry or its entry has been released.
  for (int i = 0; i < definitionCount && !definition; ++i)
    if (!definitions[i].entry || (definitions[i].flags & kTempDefReleased)) definition = &definitions[i];
  if (!definition) {
    msgn(kMsgNoDefinitionSlot, {name});
    return nullptr;
  }
  // A shared table is looked up even when it may be made, so a second definition joins the first.
  // An unshared table to be made skips the lookup and gets its own entry, even if the identity is
  // already in the list.
  TableCacheEntry* existing = (shared || !create) ? scTableFindById(identity, database) : nullptr;
  if (existing || !create) {
    if (!existing) {
      msgn(kMsgTempTableNotFound, {name});
      return nullptr;
    }
    // The use taken is given back through the definition record.
    giveBufferTheEntry(buffer, existing, database);
    fillDefinition(definition, buffer, scBuiltTable(existing), description);
    return existing;
  }
  // Declared after the joining path, which creates no storage and needs no level. From here on,
  // every return undoes the level.
  const TempTableCreationLevel level;
  BuiltTable* built = newBuiltTable(database);
  if (!built) return nullptr;
  TableCacheEntry* entry = built->entry;
  built->identity = identity;
  if (!scTempTableLink(database, entry, name)) {
    // Linking failed, so the entry is in no list and has no indexes yet: freeing it is enough.
    freeBuiltTable(built);
    return nullptr;
  }
  entry->name = poolTextCopy(&built->pool, name);
  built->noUndo = description->flags & kTableDescNoUndo;
  entry->fieldCount = description->fieldPositionCount;
  // Must come before buildIndexes, which flags the key fields in this array and checks them
  // against fieldCount.
  built->fieldFlags = static_cast<uint8_t*>(
      poolAllocZ(&built->pool, static_cast<size_t>(entry->fieldCount > 0 ? entry->fieldCount : 0) + 2));
  if (description->indexes && !buildIndexes(built, description->indexes)) {
    msgn(kMsgTempTableEntry, {name});
    // The order matters: the storage objects are dropped while the index list still exists, and
    // the entry leaves the list before its memory goes.
    dropIndexes(built);
    scTableUnlink(database, entry);
    freeBuiltTable(built);
    return nullptr;
  }
  finishTemplate(built, description);
  if (built->templateRecord) {
    // A second, separate copy, so that changes to templateRecord do not reach it.
    built->pristineTemplate = static_cast<uint8_t*>(poolAllocZ(&built->pool, static_cast<size_t>(built->templateLength) + 1));
    std::memcpy(built->pristineTemplate, built->templateRecord, static_cast<size_t>(built->templateLength));
  }
  // kTableBuiltHere has to survive this change, or scBuiltTable would no longer find the storage
  // and the entry could not be released.
  entry->flags = (entry->flags & ~kTableNoUndoWord) | kTableFromRcode;
  giveBufferTheEntry(buffer, entry, database);
  built->uses = 1;
  fillDefinition(definition, buffer, built, description);
  return entry;
}

// Gives back one use. The released flag on the definition record makes a second release through it
// do nothing; without a record, each call counts.
void scTableRelease(TableCacheEntry* entry, TempTableDef* definition) {
  if (!entry || (definition && (definition->flags & kTempDefReleased))) return;
  BuiltTable* built = scBuiltTable(entry);
  if (!built) return;
  if (built->uses > 0) --built->uses;
  if (definition) definition->flags |= kTempDefReleased;
  // With two users, the first release goes from 2 to 1 and stops here. At 0 the entry still stays
  // if a transaction is active and the table is undoable; a no-undo table goes at once.
  if (built->uses > 0 || (tmState() != kNoTransaction && !built->noUndo)) return;
  dropIndexes(built);
  if (built->database) scTableUnlink(built->database, entry);
  freeBuiltTable(built);
}

// Frees the built entries that have no uses left, such as those scTableRelease kept during a
// transaction. Entries in use, entries not built here and the database entry itself remain.
void scDatabaseFree(DbCacheEntry* database) {
  TableCacheEntry* entry = database ? database->tables : nullptr;
  while (entry) {
    // Read before the entry is unlinked and freed, since both destroy its link.
    TableCacheEntry* next = entry->next;
    BuiltTable* built = scBuiltTable(entry);
    if (built && built->uses == 0) {
      dropIndexes(built);
      scTableUnlink(database, entry);
      freeBuiltTable(built);
    }
    entry = next;
  }
}

// Drops the built entries whatever their uses. Buffers and definition records are not updated, so
// nothing may use these entries through them afterwards.
void scFreeAll(DbCacheEntry* database) {
  for (TableCacheEntry* entry = database ? database->tables : nullptr; entry; entry = entry->next)
    if (BuiltTable* built = scBuiltTable(entry)) built->uses = 0;
  scDatabaseFree(database);
}

// ---- Database tables ------------------------------------------------------------------------------

int rnBindTableBuffer(BufferDesc* buffer, const TableEntry* description, DbCacheEntry* database) {
  // Returns 0 when the buffer is bound and -1 when the table is unknown, is refused by the check
  // or gets no buffer from the database.
  buffer->workTableBuffer = 0;
  auto* entry = static_cast<TableCacheEntry*>(buffer->tableEntry);
  if (!entry) {
    // The search goes by the table number already in the buffer, and is skipped when the buffer
    // has an entry from before.
    for (TableCacheEntry* at = database ? database->tables : nullptr; at && !entry; at = at->next)
      if (at->number == buffer->table) entry = at;
    if (!entry) {
      // A condition already pending keeps its own message; the condition bit is set in either
      // case.
      if (!(ConditionWord.load() & kCondPending))
        msgn(kMsgTableUnknown, {rnProcedureName(), description ? textOrEmpty(description->name) : ""});
      condSetBit10();
      return -1;
    }
    // Stored before the check, so a refused buffer keeps its entry: another call skips the search
    // but repeats the check.
    buffer->tableEntry = entry;
  }
  // Without a description there is nothing to compare, and the call ends before the database
  // allocates its part of the buffer.
  if (!description) return 0;
  if (rcCheckTableCrc(entry, description, database) != 0) return -1;
  if (database && dbdBufferAlloc(database->slot, buffer, 0) != 0) return -1;
  return 0;
}
