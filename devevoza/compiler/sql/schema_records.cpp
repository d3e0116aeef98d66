// Choosing the database of a meta-schema record looked up by name: the
// cached tables and views of that name across the connected databases,
// "dictdb" deciding between several.
#include <vector>

#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

struct NamedSchemaEntry {
  DbCacheEntry* db;
  bool isView;
};

// Tables first, then views, as the schema cache pushes them.
std::vector<NamedSchemaEntry> entriesNamed(const char* name) {
  void* mark = tstkAlloc(0);
  const int tables = scCountTables(name, 0);
  auto** pushedTables = static_cast<TableCacheEntry**>(mark);
  std::vector<NamedSchemaEntry> entries;
  for (int i = 0; i < tables; ++i) entries.push_back({pushedTables[i]->schema, false});
  void* viewMark = tstkAlloc(0);
  const int views = scCountViews(name);
  auto** pushedViews = static_cast<ViewEntry**>(viewMark);
  for (int i = 0; i < views; ++i) entries.push_back({pushedViews[i]->schema, true});
  tstkRelease(mark);
  return entries;
}

bool lookupByName(int table) { return table == kMetaFileTable || table == kMetaViewTable || table == kMetaViewRefTable; }

}  // namespace

int smResolveSchemaDb(int table, const char* name, const char** logicalName) {
  if (!lookupByName(table) || !name) return -1;
  DbCacheEntry* dictdb = dbFindNameGlobal("dictdb");
  const std::vector<NamedSchemaEntry> entries = entriesNamed(name);
  if (entries.empty()) return -1;
  const NamedSchemaEntry* chosen = entries.size() == 1 ? &entries[0] : nullptr;
  for (size_t i = 0; !chosen && i < entries.size(); ++i)
    if (dictdb && entries[i].db == dictdb) chosen = &entries[i];
  if (!chosen) {
    msgn(kMsgNameAmbiguous, {name, entries[0].db->logicalName, entries[1].db->logicalName});
    return -2;
  }
  // A _File record is a table's, a _View or _View-Ref record a view's.
  if (chosen->isView != (table != kMetaFileTable)) return -1;
  *logicalName = chosen->db->logicalName;
  return chosen->db->slot;
}
