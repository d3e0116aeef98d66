// Table names: a name written in a statement looked up across the connected
// databases (default database first, then every database, with the
// tie-breaks of full names, buffers in scope and the "dictdb" alias), and,
// in SQL statements, among the tables of the statement's FROM lists.
#include <vector>

#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sem/table_candidates.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {



// The one candidate whose name is the name written in full, or null.
TableCacheEntry* fullNameTie(const std::vector<TableCacheEntry*>& tables, const char* name) {
  TableCacheEntry* found = nullptr;
  for (TableCacheEntry* table : tables)
    if (cmpSameName(table->name, name)) {
      if (found) return nullptr;
      found = table;
    }
  return found;
}

// The candidate for which a usable buffer named like the table is in scope;
// null when none or two different ones. A hit in the innermost scope ends
// the walk.
TableCacheEntry* scopeTie(const std::vector<TableCacheEntry*>& tables, BlockRecord* block) {
  const ScopeRecord* innermost = cmpScopeOf(block ? block : cmpBlockContext()->currentBlock);
  TableCacheEntry* hit = nullptr;
  for (const ScopeRecord* scope = innermost; scope; scope = scope->outerScope) {
    for (const BufferEntry* entry = scope->buffers; entry; entry = entry->next) {
      if (entry->scopeState != kScopeUsable) continue;
      for (TableCacheEntry* table : tables) {
        if (entry->table != table || !cmpSameName(entry->name, table->name)) continue;
        if (hit && hit != table) return nullptr;
        hit = table;
      }
    }
    if (hit && scope == innermost) break;
  }
  return hit;
}

// The single candidate of the database answering to "dictdb": a meta-schema
// table, or in SQL mode any table.
TableCacheEntry* dictdbTie(const std::vector<TableCacheEntry*>& tables) {
  const DbCacheEntry* dictdb = dbFindNameGlobal(kDictDbAlias);
  if (!dictdb) return nullptr;
  const bool sql = cmpContext()->sqlMode != 0;
  TableCacheEntry* found = nullptr;
  for (TableCacheEntry* table : tables) {
    if (table->schema != dictdb || (!sql && table->number >= 0)) continue;
    if (found) return nullptr;
    found = table;
  }
  return found;
}

int lookupEverywhere(const char* name, TableCacheEntry** out, int report, BlockRecord* block, ParseNode* at,
                     bool* reported) {
  const std::vector<TableCacheEntry*> tables = cmpTablesNamed(name);
  if (tables.empty()) return -1;
  if (tables.size() == 1) {
    *out = tables[0];
    return 0;
  }
  TableCacheEntry* chosen = fullNameTie(tables, name);
  if (!chosen && !cmpContext()->sqlMode) chosen = scopeTie(tables, block);
  if (!chosen) chosen = dictdbTie(tables);
  if (chosen) {
    *out = chosen;
    return 0;
  }
  if (report) {
    cmpMarkSource(at);
    msgn(kMsgTableAmbiguous, {name, tables[0]->schema->logicalName, tables[1]->schema->logicalName});
    *reported = true;
  }
  return -1;
}

}  // namespace

int cmpLookupTableByName(const char* database, const char* name, TableCacheEntry** table, int report,
                         BlockRecord* block, int allowAbbreviation, ParseNode* at, bool* reported) {
  bool unused = false;
  if (!reported) reported = &unused;
  *reported = false;
  *table = nullptr;
  if (database) {
    DbCacheEntry* db = dbFindNameGlobal(database);
    if (!db) {
      if (report) {
        cmpMarkSource(at);
        msgn(kMsgDatabaseNotConnected, {database});
        *reported = true;
      }
      return -1;
    }
    const int status = scFindTable(db, name, table, allowAbbreviation, kFindVisible);
    return status == kFindFound ? 0 : status;
  }
  if (DbCacheEntry* current = const_cast<DbCacheEntry*>(cmpSessionSettings().currentDb))
    if (scFindTable(current, name, table, 1, kFindVisible) == kFindFound) return 0;
  return lookupEverywhere(name, table, report, block, at, reported);
}

int cmpResolveTableName(ParseNode* reference, BufferEntry** buffer) {
  *buffer = nullptr;
  ParseNode* nameLeaf = isInteriorNode(reference) ? cmpChild(reference, 0) : reference;
  const char* name = cmpLeafText(nameLeaf);
  ParseNode* qualifierLeaf = isInteriorNode(reference) ? cmpChild(reference, 1) : nullptr;
  const char* qualifier = qualifierLeaf ? cmpLeafText(qualifierLeaf) : nullptr;
  for (const SortSpec* level = cmpContext()->sortSpecs; level; level = level->enclosing) {
    const TableReference* match = nullptr;
    for (int i = 0; i < level->count; ++i) {
      const TableReference* entry = level->references[i];
      if (!cmpSameName(entry->name, name)) continue;
      if (qualifier && !cmpSameName(entry->qualifier, qualifier)) continue;
      if (match) {
        cmpMarkSource(nameLeaf);
        msgn(kMsgTableAmbiguous, {name, match->qualifier, entry->qualifier});
        return -1;
      }
      match = entry;
      if (qualifier) break;
    }
    if (match) {
      *buffer = match->buffer;
      return 0;
    }
  }
  return 0;
}
