// The connect-time load of a slot's schema cache from its meta-schema: the
// schema entries (_Db), the tables (_File) and the views (_View).
#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

// _Db positions.
constexpr int kDbLogicalName = 2;
constexpr int kDbTypeName = 4;
constexpr int kDbValue6 = 6;
constexpr int kDbActive = 9;
constexpr int kDbSkip = 10;
// _File positions.
constexpr int kFileName = 2;
constexpr int kFilePrimeIndex = 3;
constexpr int kFileNumber = 4;
constexpr int kFileIndexCount = 6;
constexpr int kFileIndexFieldCount = 7;
constexpr int kFileComponentCount = 8;
constexpr int kFileTemplate = 9;
constexpr int kFileFieldCount = 10;
constexpr int kFileDb = 16;
constexpr int kFileText17 = 17;
constexpr int kFileRecid21 = 21;
constexpr int kFileCrc = 26;
constexpr int kFileCache = 29;
constexpr int kFileText18 = 18;
constexpr int kFileDescription = 41;
constexpr int kFileDisplayAttr18 = 44;
constexpr int kFileDisplayAttrDescription = 45;
constexpr int kFileOwner = 54;
constexpr int kFileType = 57;
// _View positions.
constexpr int kViewName = 3;

constexpr const char* kMainType = "DEVEVOZA";

// The buffer is zeroed first and at most kCacheNameSize - 1 characters are copied, so the result
// is always terminated. Longer names are cut, and null gives an empty name.
void copyName(char* target, const char* text) {
  std::memset(target, 0, kCacheNameSize);
  if (text) std::strncpy(target, text, kCacheNameSize - 1);
}

// Adds at the tail to keep load order, which matters because the lookups over this list take the
// first match. Walking the address of the link lets an empty list need no special case.
void appendEntry(DbConnEntry* slot, DbCacheEntry* entry) {
  DbCacheEntry** end = &slot->cacheList;
  while (*end) end = &(*end)->next;
  *end = entry;
}

bool isMainType(const char* name) { return utStrCmpNoCaseTrim(name, kMainType) == 0; }

// A table record that the loader cannot use: the message names the table
// and the position.
int damaged(const char* table, int position) {
  msgn(kMsgDamagedSchema, {"damaged schema", table ? table : "?", position});
  return kStatusFailed;
}

// Runs step on each record in index order. Just kStatusFailed from a step stops the walk; other
// results are ignored. The nonzero status that marks the end of the records is turned into 0, so
// callers see either 0 or kStatusFailed.
int forEachMeta(int table, int index, int database, DbConnEntry* slot,
                int (*step)(DbConnEntry*, MetaQuery*)) {
  MetaQuery* query = bufOpenQuery(table, index, database, nullptr);
  int status;
  while ((status = bufNextRecord(query)) == 0)
    if (int result = step(slot, query); result == kStatusFailed) {
      status = kStatusFailed;
      break;
    }
  bufCloseQuery(query);
  return status == kStatusFailed ? kStatusFailed : 0;
}

int compareTableNames(const TableCacheEntry* a, const TableCacheEntry* b) {
  return dblangCompare(a->name, b->name, 0, nullptr);
}

// The visible tables in list order; sorted again when the list order is
// not the collation's, so that the binary search never misses.
void buildSortedArray(DbConnEntry* slot, DbCacheEntry* entry) {
  // Counts afresh instead of relying on the running tableCount, so the array size fits the second
  // pass, which applies the same test.
  int count = 0;
  for (TableCacheEntry* table = entry->tables; table; table = table->next)
    if (!(table->flags & kTableHidden)) ++count;
  entry->tableCount = count;
  // The extra zeroed slot leaves a null after the last table: five tables with one hidden give a
  // count of 4 and an array of 5 pointers.
  auto** array = static_cast<TableCacheEntry**>(
      poolAllocZ(&slot->pool, sizeof(TableCacheEntry*) * static_cast<size_t>(count + 1)));
  int at = 0;
  for (TableCacheEntry* table = entry->tables; table; table = table->next)
    if (!(table->flags & kTableHidden)) array[at++] = table;
  auto before = [](const TableCacheEntry* a, const TableCacheEntry* b) {
    return compareTableNames(a, b) < 0;
  };
  if (!std::is_sorted(array, array + count, before)) std::stable_sort(array, array + count, before);
  entry->tableArray = array;
}

int dbEntryStep(DbConnEntry* slot, MetaQuery* query) {
  // The returned entry is ignored on purpose of the walk: a record that yields none is passed over
  // and the load continues.
  scDbEntryLoad(slot, query, slot->slot, nullptr);
  return 0;
}
int tableStep(DbConnEntry* slot, MetaQuery* query) { return scTableEntryLoad(slot, query); }
int viewStep(DbConnEntry* slot, MetaQuery* query) {
  scViewAdd(slot, query);
  return 0;
}

DbCacheEntry* newEntry(DbConnEntry* slot, const char* typeName) {
  auto* entry = static_cast<DbCacheEntry*>(poolAllocZ(&slot->pool, sizeof(DbCacheEntry)));
  entry->owner = slot;
  entry->ownerSlot = slot->slot;
  copyName(entry->typeName, typeName);
  return entry;
}

}  // namespace

// The first matching row wins, so a slot with both kSlotKind40 and kSlotKind100 gets 0x8.
// kSlotKind8000 is tested last and counts when no row matched; with none of these bits the kind is
// 0.
uint32_t scSchemaKindOf(uint32_t slotKind) {
  static constexpr struct { uint32_t slotBit, entryBit; } kKindBits[] = {
      {kSlotKind40, 0x8}, {kSlotKind100, 0x10}, {kSlotKind200, 0x20}, {kSlotKind4000, 0x80}};
  for (const auto& row : kKindBits)
    if (slotKind & row.slotBit) return row.entryBit;
  return (slotKind & kSlotKind8000) ? kSchemaSql92 : 0;
}

// The pool memory is zeroed and one byte longer than the text, which supplies the terminator. Null
// is stored as an empty text, so readers of these fields need no null test.
char* scPoolText(Pool* pool, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(poolAllocZ(pool, length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

// Creates the anchor on first use with kind kSlotKind8000, which scSchemaKindOf maps to
// kSchemaSql92. It lives in the slot's pool, so a pool reset must also clear slot->tables.
SchemaAnchor* scSlotAnchor(DbConnEntry* slot) {
  if (!slot->tables) {
    auto* anchor = static_cast<SchemaAnchor*>(poolAllocZ(&slot->pool, sizeof(SchemaAnchor)));
    anchor->kind = kSlotKind8000;
    slot->tables = anchor;
  }
  return static_cast<SchemaAnchor*>(slot->tables);
}

// Has to run before scSchemaLoad, which takes the kind, the flags and the record id of the main
// entry from the anchor.
void scSlotPrepare(DbConnEntry* slot, uint32_t kind, uint32_t flags, int64_t dbRecordId,
                   int fieldCacheSize) {
  SchemaAnchor* anchor = scSlotAnchor(slot);
  anchor->kind = kind;
  anchor->flags = flags;
  anchor->dbRecordId = dbRecordId;
  anchor->fieldCacheSize = fieldCacheSize;
}

// Works in two modes. A null query builds the slot's main entry from the anchor; otherwise the
// current _Db record is turned into a further entry. Null means that no entry was added, either
// because the record is skipped or because its type is not known.
DbCacheEntry* scDbEntryLoad(DbConnEntry* slot, MetaQuery* query, int database, void*) {
  SchemaAnchor* anchor = scSlotAnchor(slot);
  if (!query) {
    DbTypeRecord* type = dbtypeFind(kMainType);
    if (!type) return nullptr;
    DbCacheEntry* entry = newEntry(slot, kMainType);
    entry->type = type;
    entry->dbRecordId = anchor->dbRecordId;
    if (entry->dbRecordId != 0) {
      MetaQuery* record = bufOpenRecidBuffer(kMetaDbTableNum, database);
      // If this record cannot be read the entry is still made, with the stamp left at zero.
      if (scdbk(record, entry->dbRecordId, 0) == 0) entry->stamp = bufGetRecidField(record, kDbValue6);
      bufRelease(record);
    }
    copyName(entry->logicalName, slot->logicalName);
    entry->connection = slot;
    entry->slot = database;
    entry->flags = kSchemaEntryMain;
    entry->schemaKind = scSchemaKindOf(anchor->kind);
    appendEntry(slot, entry);
    slot->main = entry;
    return entry;
  }
  const char* typeName = bufGetTextOrEmpty(query, kDbTypeName);
  char type[kCacheNameSize];
  copyName(type, typeName);
  const bool slotOld = (anchor->kind & kSlotKind40) != 0;
  // Position 10 marks the database's own _Db, for which the main entry already stands. A
  // kSlotKind40 slot loads the record all the same.
  if (bufGetLogicalField(query, kDbSkip) && !slotOld) return nullptr;
  DbTypeRecord* typeRecord = dbtypeFind(type);
  if (!typeRecord) return nullptr;
  DbCacheEntry* entry = newEntry(slot, type);
  entry->type = typeRecord;
  copyName(entry->logicalName, bufGetTextOrEmpty(query, kDbLogicalName));
  entry->dbRecordId = query->buffer ? bfRecordId(query->buffer) : 0;
  entry->stamp = bufGetRecidField(query, kDbValue6);
  // Linking comes before appending and needs the logical name set above, since both of its lookups
  // go by that name.
  scDbEntryLink(slot, entry);
  if (!bufGetLogicalField(query, kDbActive) && !slotOld) entry->flags |= kSchemaEntryInactive;
  // Entries of other types keep kind 0, so loadTableEntry treats them as extended and not as
  // SQL-92.
  if (isMainType(type)) entry->schemaKind = scSchemaKindOf(anchor->kind);
  appendEntry(slot, entry);
  return entry;
}

// Ties an entry to the connection that has its logical name. If that connection already has a main
// entry, the new one is marked separate and gets no connection or slot; if it has none, both are
// filled in. With no such connection they stay zero. A different cached entry of the same name
// also makes it separate, unless that one is marked to be skipped.
void scDbEntryLink(DbConnEntry* slot, DbCacheEntry* entry) {
  DbConnEntry* described = dbFindByLogicalName(entry->logicalName);
  if (described && described->main) {
    entry->flags |= kSchemaEntrySeparate;
  } else if (described) {
    entry->connection = described;
    entry->slot = described->slot;
    if (described != slot) scSlotAnchor(described)->table67 = scSlotAnchor(slot)->table67;
  }
  DbCacheEntry* cached = dbFindNameGlobal(entry->logicalName);
  if (cached && cached != entry && !(cached->flags & kSchemaEntrySkip))
    entry->flags |= kSchemaEntrySeparate;
}

namespace {

// The table of the current _File record, or null: skipped (status 0) or
// damaged (status -1218 after its message).
TableCacheEntry* loadTableEntry(DbConnEntry* slot, MetaQuery* query, int* status) {
  *status = 0;
  SchemaAnchor* anchor = scSlotAnchor(slot);
  const int64_t dbRecid = bufGetRecidField(query, kFileDb);
  const char* kindText = bufGetTextOrEmpty(query, kFileType);
  const bool viewLike = std::strcmp(kindText, "V") == 0 || std::strcmp(kindText, "C") == 0;
  if (dbRecid == 0 && viewLike) return nullptr;
  DbCacheEntry* entry = nullptr;
  // Tables find their schema entry by _Db record id, so the entries must be loaded first. A table
  // whose entry was not loaded is skipped with status 0.
  for (DbCacheEntry* at = slot->cacheList; at && !entry; at = at->next)
    if (!(at->flags & kSchemaEntrySkip) && at->dbRecordId == dbRecid) entry = at;
  if (!entry) return nullptr;
  // The table list is about to change, so the sorted array no longer matches it; scDbTableArrayNew
  // builds it again.
  entry->tableArray = nullptr;
  const bool sql92 = entry->schemaKind >= kSchemaSql92;
  if (sql92 && viewLike) return nullptr;

  const char* name = bufGetStringField(query, kFileName);
  if (!name || !*name) {
    *status = damaged(name, kFileName);
    return nullptr;
  }
  // A later _Sequence record replaces the earlier one, so the entry holds one at most. The old
  // table is unlinked here and the new one goes to the end: A, _Sequence, B becomes A, B,
  // _Sequence.
  if (std::strcmp(name, "_Sequence") == 0) {
    for (TableCacheEntry** link = &entry->tables; *link; link = &(*link)->next)
      if (std::strcmp((*link)->name, "_Sequence") == 0) {
        TableCacheEntry* gone = *link;
        *link = gone->next;
        // The list has no back links, so losing its last table means walking it again to find the
        // new tail. An emptied list leaves lastTable null, which the append below relies on.
        if (entry->lastTable == gone) {
          entry->lastTable = nullptr;
          for (TableCacheEntry* at = entry->tables; at; at = at->next) entry->lastTable = at;
        }
        // Hidden tables were not counted when added, so they must not be subtracted either.
        if (!(gone->flags & kTableHidden)) --entry->tableCount;
        break;
      }
  }
  auto* table = static_cast<TableCacheEntry*>(poolAllocZ(&slot->pool, sizeof(TableCacheEntry)));
  table->name = scPoolText(&slot->pool, name);
  table->recordId = query->buffer ? bfRecordId(query->buffer) : 0;
  table->schema = entry;
  table->primaryIndexRecid = bufGetRecidField(query, kFilePrimeIndex);
  table->templateRecid = bufGetRecidField(query, kFileTemplate);
  table->number = static_cast<int16_t>(bufGetIntField(query, kFileNumber));
  table->indexCount = static_cast<int16_t>(bufGetIntField(query, kFileIndexCount));
  table->indexFieldCount = static_cast<int16_t>(bufGetIntField(query, kFileIndexFieldCount));
  table->componentCount = static_cast<int16_t>(bufGetIntField(query, kFileComponentCount));
  table->fieldCount = static_cast<int16_t>(bufGetIntField(query, kFileFieldCount));
  table->recid21 = bufGetRecidField(query, kFileRecid21);
  // Slots of kind kSlotKind40 get CRC 0 and their position 26 is not read.
  table->crc = (anchor->kind & kSlotKind40) ? 0 : static_cast<uint32_t>(bufGetIntField(query, kFileCrc));
  if (entry->type && (entry->type->flags & kTableTypeFlag)) table->flags |= kTableTypeFlag;
  // Positions 17, 18, 41, 44 and 45 are read just when neither old-schema bit is set; otherwise
  // the description and display records stay null.
  const bool extended = !(entry->schemaKind & (kSchemaOld8 | kSchemaOld10));
  if (extended) {
    if (*bufGetTextOrEmpty(query, kFileText17)) table->flags |= kTableHasText17;
    table->description = scPoolText(&slot->pool, bufGetTextOrEmpty(query, kFileDescription));
    // Display records of text 18 and of the description, under the
    // attribute texts of positions 44 and 45.
    const std::string text18 = bufGetTextOrEmpty(query, kFileText18);
    const std::string attribute18 = bufGetTextOrEmpty(query, kFileDisplayAttr18);
    table->display[0] = scDisplayRecord(attribute18.c_str(), text18.c_str());
    const std::string attributeDescription = bufGetTextOrEmpty(query, kFileDisplayAttrDescription);
    table->display[1] = scDisplayRecord(attributeDescription.c_str(), table->description);
  }
  // The can-do texts are not copied, so canDo stays null for tables loaded here and
  // scDbTablesRefresh reads their record again.
  table->permissions = scTablePermsFromRecord(query, entry);
  if (table->number == -67) anchor->table67 = table;
  if (sql92) table->owner = scPoolText(&slot->pool, bufGetTextOrEmpty(query, kFileOwner));
  else table->owner = scPoolText(&slot->pool, "");

  // The template record must exist: a dangling record id is a damaged schema.
  if (table->templateRecid != 0) {
    // The template is a record of the table itself, so the probe is opened on the table's own
    // number rather than on a meta-schema table.
    MetaQuery* probe = bufOpenRecidBuffer(table->number, query->database);
    int found = scdbk(probe, table->templateRecid, 0);
    bufRelease(probe);
    if (found != 0) {
      *status = damaged(table->name, kFileTemplate);
      return nullptr;
    }
  }

  // Linked in only after the template check, so a damaged table never enters the list.
  if (!entry->lastTable) entry->tables = table;
  else entry->lastTable->next = table;
  entry->lastTable = table;
  // In an SQL-92 schema a table with an owner other than PUB or _FOREIGN is hidden: it stays in
  // the list but is left out of tableCount and the sorted array.
  if (sql92 && *table->owner && utStrCmpNoCaseTrim(table->owner, "PUB") != 0 &&
      utStrCmpNoCaseTrim(table->owner, "_FOREIGN") != 0)
    table->flags |= kTableHidden;
  else
    ++entry->tableCount;

  // The field map keeps the stored positions as they stand: one field per
  // position, no position map.
  table->mapFieldCount = table->fieldCount;
  // One byte more than the number of positions is allocated, but at most fieldCount bytes are
  // read. With 5 positions that is 6 bytes, the last of which stays zero.
  table->fieldByteCount = table->fieldCount + 1;
  table->fieldBytes = static_cast<uint8_t*>(poolAllocZ(&slot->pool, table->fieldByteCount));
  // A raw value of the per-field bytes: byte 0 the table's trigger bits,
  // byte i those of the field at position i + 1.
  int copied = bufGetBytesField(query, kFileCache, table->fieldBytes, table->fieldCount);
  // Starts at 1 because byte 0 belongs to the table. A single field byte with 0x10 is enough to
  // set the table-wide bit 0x2, which saves later code a scan.
  for (int i = 1; i < copied; ++i)
    if (table->fieldBytes[i] & 0x10) table->flagWord |= 0x2;
  return table;
}

}  // namespace

// Drops the status, so null can mean either a skipped or a damaged record; scTableEntryLoad tells
// them apart.
TableCacheEntry* scTableEntryAdd(DbConnEntry* slot, MetaQuery* query) {
  int status;
  return loadTableEntry(slot, query, &status);
}

// A skipped record gives 0 and lets the walk in forEachMeta go on, while a damaged one gives
// kStatusFailed and ends the load.
int scTableEntryLoad(DbConnEntry* slot, MetaQuery* query) {
  int status;
  loadTableEntry(slot, query, &status);
  return status;
}

// Views hang on the slot's main entry whatever the record says, so without one nothing is added
// and null is returned.
ViewEntry* scViewAdd(DbConnEntry* slot, MetaQuery* query) {
  DbCacheEntry* main = slot->main;
  if (!main) return nullptr;
  auto* view = static_cast<ViewEntry*>(poolAllocZ(&slot->pool, sizeof(ViewEntry)));
  view->recordId = query->buffer ? bfRecordId(query->buffer) : 0;
  view->schema = main;
  copyName(view->name, bufGetTextOrEmpty(query, kViewName));
  if (main->lastView) main->lastView->next = view;
  else main->views = view;
  main->lastView = view;
  return view;
}

// Needed after tables are added, because loadTableEntry clears the array of each entry it touches.
// The new arrays come from the slot's pool.
void scDbTableArrayNew(DbConnEntry* slot) {
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next)
    buildSortedArray(slot, entry);
}

// Builds the cache in a fixed order: main entry, _Db entries, tables, views. Tables look up their
// entry and views need the main one, so the order cannot be changed. Any failure drops the partly
// built cache; -1 means there is no main entry, kStatusFailed that a walk failed.
int scSchemaLoad(DbConnEntry* slot) {
  SchemaAnchor* anchor = scSlotAnchor(slot);
  const int database = slot->slot;
  if (!scDbEntryLoad(slot, nullptr, database, nullptr)) {
    msgn(kMsgNoMainEntry, {slot->logicalName});
    scSchemaDrop(slot);
    return -1;
  }
  int status = 0;
  // With kSlotNoDbLoad the main entry is the sole one, and tables of other _Db records are
  // skipped.
  if (!(anchor->flags & kSlotNoDbLoad))
    status = forEachMeta(kMetaDbTableNum, kIxDbByName, database, slot, dbEntryStep);
  if (status == 0) status = forEachMeta(kMetaFile, kIxFileByName, database, slot, tableStep);
  if (status == 0) status = forEachMeta(kMetaView, kIxViewByName, database, slot, viewStep);
  if (status != 0) {
    scSchemaDrop(slot);
    return kStatusFailed;
  }
  // Gives a connection described by this schema its main entry if it has none yet. When several
  // entries describe the same connection the first in the list wins, as the test then finds main
  // set. Inactive entries do not take part.
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next)
    if (entry != slot->main && !(entry->flags & kSchemaEntryInactive) && entry->connection &&
        entry->connection != slot && !entry->connection->main)
      entry->connection->main = entry;
  scFieldCacheInit(slot);
  slot->flags |= kConnSchemaLoaded;
  scDbTableArrayNew(slot);
  return 0;
}

// Empties the cache but leaves the slot ready for another load. The anchor itself lies in the
// pool, so its values are copied out before the reset and written to a new anchor afterwards. The
// table67 pointer is not carried over, since it pointed into the released pool.
void scSchemaDrop(DbConnEntry* slot) {
  // Keep what the connect set before the load.
  SchemaAnchor kept = slot->tables ? *static_cast<SchemaAnchor*>(slot->tables) : SchemaAnchor{};
  const bool hadAnchor = slot->tables != nullptr;
  poolReset(&slot->pool);
  // These pointers lead into the pool that was just reset, so they are cleared before
  // scSlotPrepare asks for an anchor; otherwise it would reuse the old one.
  slot->cacheList = nullptr;
  slot->main = nullptr;
  slot->tables = nullptr;
  slot->flags &= ~kConnSchemaLoaded;
  if (hadAnchor) scSlotPrepare(slot, kept.kind, kept.flags, kept.dbRecordId, kept.fieldCacheSize);
}

// Puts the record in the same list as the views, and returns 0 even when there is no main entry to
// hold it.
int scSequenceAdd(DbConnEntry* slot, MetaQuery* query) {
  scViewAdd(slot, query);
  return 0;
}

