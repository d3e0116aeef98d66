// Finding cached tables and views by name, number and record id, and the
// stale mark of a table whose schema changed.
#include <cstring>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

namespace {

// Lookups over a whole connection apply this test themselves. Functions handed a single entry,
// such as scFindTable and scFindView, do not, so their callers must.
bool entryUsable(const DbCacheEntry* entry) { return !(entry->flags & kSchemaEntrySkip); }

// The binary search over the sorted array of visible tables.
TableCacheEntry* findSorted(const DbCacheEntry* entry, const char* name) {
  int low = 0;
  // An empty array gives -1 here, so the loop is skipped and the result is null.
  int high = entry->tableCount - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    TableCacheEntry* table = entry->tableArray[middle];
    // The array must be sorted by this same comparison; under another order the search would miss
    // names that are present.
    int order = dblangCompare(name, table->name, 0, nullptr);
    if (order == 0) return table;
    if (order < 0) high = middle - 1;
    else low = middle + 1;
  }
  return nullptr;
}

// The index list a lookup hands out: loaded through the database type's
// index-load entry, which for this schema is scTableIndexesLoad.
TableCacheEntry* withIndexes(TableCacheEntry* table) {
  if (!table) return nullptr;
  // The indexes are loaded on first need and then kept. A failed load gives null, which callers
  // cannot tell from a table that was not found.
  if (!table->indexes && scTableIndexesLoad(table) != 0) return nullptr;
  return table;
}

// Gives the first match in list order over the usable entries, without testing the stale mark or
// loading indexes.
template <typename Match>
TableCacheEntry* findInSlot(DbConnEntry* slot, Match match) {
  if (!slot) return nullptr;
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next) {
    if (!entryUsable(entry)) continue;
    for (TableCacheEntry* table = entry->tables; table; table = table->next)
      if (match(table)) return table;
  }
  return nullptr;
}

}  // namespace

// Takes the binary search when it can and walks the table list otherwise. `*found` is set only
// together with kFindFound; it stays null for an ambiguous name or a stale table.
int scFindTable(DbCacheEntry* entry, const char* name, TableCacheEntry** found, int allowAbbreviation,
                int kind) {
  // The connection manager only asks whether a table exists.
  TableCacheEntry* unused = nullptr;
  if (!found) found = &unused;
  *found = nullptr;
  if (!entry || !name) return kFindNotFound;
  // The array leaves out hidden tables and its search matches whole names only, so other kinds and
  // abbreviations need the list walk, as does an entry without an array.
  if (kind == kFindVisible && !allowAbbreviation && entry->tableArray) {
    TableCacheEntry* table = findSorted(entry, name);
    if (!table) return kFindNotFound;
    if (scTableStale(table) != 0) return kStatusFailed;
    *found = table;
    return kFindFound;
  }
  TableCacheEntry* exact = nullptr;
  TableCacheEntry* abbreviated = nullptr;
  int abbreviations = 0;
  for (TableCacheEntry* table = entry->tables; table; table = table->next) {
    if (kind == kFindVisible && (table->flags & kTableHidden)) continue;
    int order = utStrCmpNoCase(name, table->name);
    if (order == kCmpEqual) {
      if (exact) return kFindAmbiguous;  // two tables of the same name
      exact = table;
      // A visible lookup stops at the first exact name; the other kinds walk on so that a second
      // table of the same name is noticed.
      if (kind == kFindVisible) break;
    } else if (order == kCmpFirst && allowAbbreviation && std::strlen(name) < std::strlen(table->name) &&
               utStrCollateN(table->name, name, std::strlen(name)) == 0) {
      ++abbreviations;
      if (!abbreviated) abbreviated = table;
    }
  }
  TableCacheEntry* table = exact;
  if (!table) {
    // An exact name has already won: with tables "order" and "order-line", "order" finds the
    // first, while "ord" abbreviates both and is ambiguous.
    if (abbreviations > 1) return kFindAmbiguous;
    table = abbreviated;
  }
  if (!table) return kFindNotFound;
  // Tested only on the table finally chosen, so a stale table that merely shares the abbreviation
  // causes no message.
  if (scTableStale(table) != 0) return kStatusFailed;
  *found = table;
  return kFindFound;
}

// Leaves one table pointer on the temporary stack for each match, in search order; the count tells
// the caller how many were pushed.
int scCountTables(const char* name, int allowAbbreviation) {
  int count = 0;
  for (DbConnEntry* slot = dbConnectedFirst(); slot; slot = slot->next)
    for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next) {
      if (!entryUsable(entry)) continue;
      TableCacheEntry* table = nullptr;
      // An entry adds at most one table. A name that is ambiguous within an entry, or whose table
      // is stale, adds nothing.
      if (scFindTable(entry, name, &table, allowAbbreviation, kFindVisible) == kFindFound && table &&
          !(table->flags & kTableHidden)) {
        auto** pushed = static_cast<TableCacheEntry**>(tstkAlloc(sizeof(TableCacheEntry*)));
        *pushed = table;
        ++count;
      }
    }
  return count;
}

// The whole list is walked to detect a second view of the name. On kFindAmbiguous `*view` still
// points to the first one, unlike in scFindTable, so callers must test the result and not the
// pointer.
int scFindView(DbCacheEntry* entry, const char* name, ViewEntry** view) {
  *view = nullptr;
  if (!entry) return kFindNotFound;
  for (ViewEntry* at = entry->views; at; at = at->next)
    if (utStrCmpNoCaseTrim(at->name, name) == 0) {
      if (*view) return kFindAmbiguous;
      *view = at;
    }
  return *view ? kFindFound : kFindNotFound;
}

int scCountViews(const char* name) {
  int count = 0;
  for (DbConnEntry* slot = dbConnectedFirst(); slot; slot = slot->next)
    for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next) {
      ViewEntry* view = nullptr;
      // A view name found twice within one entry is not counted at all.
      if (!entryUsable(entry) || scFindView(entry, name, &view) != kFindFound) continue;
      auto** pushed = static_cast<ViewEntry**>(tstkAlloc(sizeof(ViewEntry*)));
      *pushed = view;
      ++count;
    }
  return count;
}

// Both texts start out empty, so they are usable strings even when the record cannot be read. They
// are placed in the caller's pool because the buffer is released before the return.
void scFileFieldsRead(int64_t fileRecid, int database, Pool* pool, const char** text17, const char** text18) {
  *text17 = *text18 = "";
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, database);
  if (scdbk(file, fileRecid, 0) == 0) {
    *text17 = scPoolText(pool, bufGetTextOrEmpty(file, 17));
    *text18 = scPoolText(pool, bufGetTextOrEmpty(file, 18));
  }
  bufRelease(file);
}

TableCacheEntry* scTableByRecidInSlot(DbConnEntry* slot, int64_t recordId) {
  return findInSlot(slot, [&](const TableCacheEntry* table) { return table->recordId == recordId; });
}

TableCacheEntry* scTableByRecid(int database, int64_t recordId) {
  // A null slot needs no test here, since findInSlot answers it with null.
  return scTableByRecidInSlot(dbFindByNumber(database), recordId);
}

DbCacheEntry* scTableDbEntry(int database, int64_t recordId) {
  TableCacheEntry* table = scTableByRecid(database, recordId);
  return table ? table->schema : nullptr;
}

TableCacheEntry* scTableByRecidInDb(DbCacheEntry* entry, int64_t recordId, int checkStale) {
  if (!entry) return nullptr;
  for (TableCacheEntry* table = entry->tables; table; table = table->next) {
    if (table->recordId != recordId) continue;
    // The stale table itself is returned, after the message and without an index load, so a
    // non-null result does not prove that the table is current or has its indexes.
    if (checkStale && scTableStale(table) != 0) return table;
    return withIndexes(table);
  }
  return nullptr;
}

// Works like scTableByRecidInDb with the stale check always on; the first table with the number
// decides the outcome.
TableCacheEntry* scTableByNumInDb(int number, DbCacheEntry* entry) {
  if (!entry) return nullptr;
  for (TableCacheEntry* table = entry->tables; table; table = table->next) {
    if (table->number != number) continue;
    if (scTableStale(table) != 0) return table;
    return withIndexes(table);
  }
  return nullptr;
}

// Searches only usable entries flagged kSchemaEntryMain and, unlike scTableByNumInDb, neither
// reports a stale table nor loads indexes.
TableCacheEntry* scTableByNumber(int database, int number) {
  DbConnEntry* slot = dbFindByNumber(database);
  if (!slot) return nullptr;
  for (DbCacheEntry* entry = slot->cacheList; entry; entry = entry->next)
    if ((entry->flags & kSchemaEntryMain) && entryUsable(entry))
      for (TableCacheEntry* table = entry->tables; table; table = table->next)
        if (table->number == number) return table;
  return nullptr;
}

TableCacheEntry* scMetaTableByNum(int database, int number) {
  // The test reads bit 15 of the number: -80 is 0xFFB0 in 16 bits and passes, while 80 gives null
  // without a search.
  return (static_cast<uint16_t>(number) & 0x8000) ? scTableByNumber(database, number) : nullptr;
}

// The mark is not cleared here, so each call on a stale table puts out the message again.
int scTableStale(TableCacheEntry* table) {
  if (!(table->flags & kTableStale)) return 0;
  msgn(kMsgTableStale, {table->name});
  return kStatusFailed;
}

void scTableMarkStale(int database, int64_t recordId) {
  // A record id that is not in the cache is ignored, as there is no cached table to mark.
  if (TableCacheEntry* table = scTableByRecid(database, recordId)) table->flags |= kTableStale;
}

const char* scTableName(TableCacheEntry* table) { return table ? table->name : ""; }
