// Field and buffer name resolution over the schema cache of every connected
// database and the buffers the compile context has in scope.
#include "devevoza/schema/name_resolve.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace nameresolve {

// Resolves names from parsed source to schema fields and to the buffers in scope. An unqualified
// field name is searched in each managed connected database, by a name-key lookup or a scan of the
// _Field records, and yields candidates of field record id and table. References made through a
// buffer are matched against the current ResolveScope, a shared pointer that must be set before
// the parse-node entries can find anything. Work and temp tables take their fields from a
// description or a cached field list instead of _Field. Several entries return 0 even when nothing
// matched, so the output pointer tells the result.
constexpr int kFieldNamePosition = 3;
constexpr int kFieldTablePosition = 2;
// Schema kinds whose tables are all visible to SQL-89.
constexpr uint32_t kSchemaAllVisible = 0x20 | 0x80;
// Takes the place of the query name in messages when the scope names no query.
constexpr const char* kOrFind = "or FIND";

// Returned by reference so that scSetResolveScope can assign through it. There is one scope for
// the whole process, null until set.
const ResolveScope*& currentScope() {
  static const ResolveScope* scope = nullptr;
  return scope;
}

// A null name is compared as an empty text.
bool sameName(const char* a, const char* b) { return utStrCmpNoCaseTrim(a ? a : "", b ? b : "") == 0; }

// The name is the field's name or its abbreviation.
bool beginsName(const std::string& fieldName, const char* wanted) {
  const size_t length = std::strlen(wanted);
  // Only as many characters as were typed are compared: "cust" is checked against the first four
  // of "customer". The length test rejects a wanted name longer than the field's.
  return length <= fieldName.size() && utStrCmpNoCaseTrim(fieldName.substr(0, length).c_str(), wanted) == 0;
}

// A slot without a main entry counts as not all visible, so its fields go through the visibility
// check one by one.
bool allVisible(const DbConnEntry* slot) {
  return slot->main && (slot->main->schemaKind & kSchemaAllVisible) != 0;
}

// The text of a leaf in the node's slot, "" when the slot is empty.
const char* slotText(ParseNode* node, int slot) {
  // The slot is checked against the node's child count first, so short nodes can be asked for any
  // higher slot.
  if (!node || slot >= node->count || !node->children[slot]) return "";
  const char* text = leafToken(node->children[slot])->text;
  return text ? text : "";
}

const char* queryNameOr(const ResolveScope* scope) {
  return scope && scope->queryName ? scope->queryName : kOrFind;
}

// The buffer's schema answers to the qualifier, directly or as an alias.
bool schemaNamed(const ScopeBuffer& buffer, const char* qualifier) {
  if (!buffer.table || !buffer.table->schema) return false;
  const char* logical = buffer.table->schema->logicalName;
  // The qualifier is tried as the logical name itself, then as an alias mapped to one.
  return sameName(logical, qualifier) || sameName(logical, dbMapAlias(qualifier));
}

template <class Pair>
bool growPairs(Pair** pairs, int* capacity, int count, Pool* pool) {
  // Room goes from 0 to 8, then 16, 32 and so on. The old array is not freed, which is why the
  // first one may be a local or caller-owned array.
  const int larger = std::max(*capacity * 2, 8);
  auto* grown = static_cast<Pair*>(poolAllocZ(pool, sizeof(Pair) * static_cast<size_t>(larger)));
  // Pairs and capacity are still untouched here, so what was collected so far stays usable.
  if (!grown) return false;
  if (count > 0) std::memcpy(grown, *pairs, sizeof(Pair) * static_cast<size_t>(count));
  *pairs = grown;
  *capacity = larger;
  return true;
}

// The name of the _Field record.
std::string fieldNameOf(int64_t fieldRecid, int database) {
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  std::string name;
  // The name is copied into the string before the release, because the text belongs to the query.
  // A record that is not found gives an empty name.
  if (scdbk(field, fieldRecid, 0) == 0) name = bufGetTextOrEmpty(field, kFieldNamePosition);
  bufRelease(field);
  return name;
}

// Which candidates carry the whole name rather than begin with it. Read
// only when it decides something: under exact names, or when several
// candidates could share a table; otherwise every one counts as whole.
std::vector<bool> wholeNames(const FieldRecidPair* found, int count, int database, const char* name, bool exact) {
  std::vector<bool> whole(static_cast<size_t>(std::max(count, 0)), true);
  if (!exact && count < 2) return whole;
  // Each comparison opens and releases a buffer of its own, hence the early return above.
  for (int i = 0; i < count; ++i) whole[i] = sameName(fieldNameOf(found[i].fieldRecid, database).c_str(), name);
  return whole;
}

// A field of the table carries the whole name: the fields whose names
// merely begin with it are not candidates then, so "city" names the city
// field even when the table also has "city-code".
bool tableHasWholeName(const FieldRecidPair* found, const std::vector<bool>& whole, int count, int64_t tableRecid) {
  // The test is per table: if one table has "city" and another only "city-code", the second
  // table's field remains a candidate for "city".
  for (int i = 0; i < count; ++i)
    if (whole[i] && found[i].tableRecid == tableRecid) return true;
  return false;
}

// The candidates of one slot: the database's lookup by name, or the scan
// when the lookup found more than it has room for.
int slotCandidates(DbConnEntry* slot, const char* name, TableCacheEntry* table, Pool* pool,
                   FieldRecidPair** found, int* foundCapacity) {
  // A table record id of 0 asks for the name in any table of the database.
  FieldNameKeyRequest request{name, table ? table->recordId : 0, *found, kNameKeyPairs, 0};
  dbdFindByNameKey(slot->slot, &request);
  // A count above kNameKeyPairs signals overflow. The scan then starts again from zero and
  // overwrites the pairs the lookup left in the array.
  if (request.count <= kNameKeyPairs) return request.count;
  return scFieldCandidatesScan(slot, name, table, pool, found, foundCapacity);
}

}  // namespace nameresolve

void scSetResolveScope(const ResolveScope* scope) { nameresolve::currentScope() = scope; }
const ResolveScope* scResolveScope() { return nameresolve::currentScope(); }

int scFieldCandidatesScan(DbConnEntry* slot, const char* name, TableCacheEntry* table, Pool* pool,
                          FieldRecidPair** pairs, int* capacity) {
  const int database = slot->slot;
  // With a table, the bracket covers just that table's fields; without one, the whole name index
  // is walked. Either way the name itself is matched in the loop, because an equality bracket
  // cannot express an abbreviation.
  MetaQuery* fields = table ? bufOpenQuery(kMetaField, kIxFieldByTableName, database, &table->recordId)
                            : bufOpenQuery(kMetaField, kIxFieldByName, database, nullptr);
  int count = 0;
  int status;
  while ((status = bufNextRecord(fields)) == 0) {
    if (!nameresolve::beginsName(bufGetTextOrEmpty(fields, nameresolve::kFieldNamePosition), name)) continue;
    const int64_t fieldRecid = bufRecordId(fields);
    // The open query is passed along here, while scResolveFieldName has none positioned on the
    // field and passes null.
    if (!nameresolve::allVisible(slot) && sccheck_sql92_vis(fieldRecid, database, fields) != 0) continue;
    // When the pool gives no more room the scan stops with status 0, and the candidates found so
    // far are returned as a normal count.
    if (count == *capacity && !nameresolve::growPairs(pairs, capacity, count, pool)) break;
    (*pairs)[count++] = {fieldRecid, table ? table->recordId : bufGetRecidField(fields, nameresolve::kFieldTablePosition)};
  }
  bufCloseQuery(fields);
  // The loop also ends on a failed read; the partial list is then dropped and -1 returned, so it
  // cannot pass for a complete one.
  if (status == kStatusFailed) {
    condSetBit10();
    return -1;
  }
  return count;
}

// On entry capacity is the size of the caller's array; afterwards it is the size of whatever *out
// points to. The array may have moved into the pool, so callers must read the result through *out
// and not through pairs.
int scResolveFieldName(const char* name, FieldCandidate* pairs, TableCacheEntry* table,
                       FieldCandidate** out, int* capacity, Pool* pool) {
  *out = pairs;
  const ResolveScope* scope = nameresolve::currentScope();
  const bool exact = scope && scope->exactNames;
  int count = 0;
  for (DbConnEntry* slot = dbConnectedFirst(); slot; slot = slot->next) {
    if (!(slot->flags & kConnManaged)) continue;
    // A table belongs to one database, so every other slot is skipped when a table is given.
    if (table && (!table->schema || table->schema->owner != slot)) continue;
    FieldRecidPair local[kNameKeyPairs + 1];
    FieldRecidPair* found = local;
    int foundCapacity = kNameKeyPairs;
    const int n = nameresolve::slotCandidates(slot, name, table, pool, &found, &foundCapacity);
    // A failed scan ends the whole search, leaving the candidates of the databases already
    // visited.
    if (n < 0) return count;
    const std::vector<bool> whole = nameresolve::wholeNames(found, n, slot->slot, name, exact);
    for (int i = 0; i < n; ++i) {
      const FieldRecidPair& pair = found[i];
      // Say "city" finds city and city-code in one table and city-name in another. City-code is
      // dropped because its table has the whole name, and city-name stays. Under exact names only
      // city is kept.
      if (!whole[i] && (exact || nameresolve::tableHasWholeName(found, whole, n, pair.tableRecid))) continue;
      // Pairs from the name-key lookup have had no visibility check in slotCandidates, so it is
      // made here for both sources.
      if (!nameresolve::allVisible(slot) && sccheck_sql92_vis(pair.fieldRecid, slot->slot, nullptr) != 0) continue;
      if (count == *capacity && !nameresolve::growPairs(out, capacity, count, pool)) return count;
      (*out)[count++] = {pair.fieldRecid, scTableByRecidInSlot(slot, pair.tableRecid)};
    }
  }
  return count;
}

// Slot 0 holds the buffer name and slot 1 an optional schema qualifier. The return value is 0 in
// either case: a null *buffer means no match, and a message has then been raised.
int scFindBufferByName(ParseNode* node, const ScopeBuffer** buffer) {
  *buffer = nullptr;
  const ResolveScope* scope = nameresolve::currentScope();
  const char* name = nameresolve::slotText(node, 0);
  const char* qualifier = nameresolve::slotText(node, 1);
  const ScopeBuffer* candidates = nullptr;
  int count = 0;
  // A named query restricts the search to its own buffers; the current buffer is not tried as a
  // fallback when none of them fits.
  if (scope && scope->queryName) {
    candidates = scope->queryBuffers;
    count = scope->queryBufferCount;
  } else if (scope && scope->current) {
    candidates = scope->current;
    count = 1;
  }
  for (int i = 0; i < count; ++i) {
    const ScopeBuffer& b = candidates[i];
    if (!nameresolve::sameName(b.name, name)) continue;
    if (*qualifier && !nameresolve::schemaNamed(b, qualifier)) continue;
    *buffer = &b;
    return 0;
  }
  msgn(kMsgNoBuffer, {qualifier, name, nameresolve::queryNameOr(scope)});
  return 0;
}

// Returns 0 with info filled, or -1. The description, when given, takes precedence over the
// table's cached field list.
int scWorkTableField(const WorkTableDesc* description, TableCacheEntry* table, const char* name,
                     FieldInfo* info) {
  int match = -1;
  if (description) {
    for (int i = 0; i < description->nameCount && match < 0; ++i)
      if (nameresolve::sameName(description->names[i], name)) match = i;
  } else if (table && table->fieldList) {
    for (int i = 0; i < table->fieldList->count && match < 0; ++i) {
      const FieldTextEntry* texts = table->fieldList->entries[i].texts;
      if (texts && nameresolve::sameName(texts->name, name)) match = i;
    }
  }
  if (match < 0) return -1;
  // Tested only after the name has matched, so an unknown name in such a table returns -1 without
  // a message.
  if (table && (table->flags & kTableWork)) {
    msgn(kMsgWorkTableField, {name});
    return -1;
  }
  // Positions start at 2: the first name, match 0, is position 2 and the third is position 4.
  const int position = match + 2;
  *info = FieldInfo{};
  info->table = table;
  info->tableRecid = table ? table->recordId : 0;
  bool filled = false;
  if (description) {
    // Entries are looked up by position instead of by the index of the name, so the fields need
    // not be in the same order as the names.
    for (int i = 0; i < description->fieldCount && !filled; ++i) {
      const WorkTableField& f = description->fields[i];
      if (f.position != position) continue;
      info->tableRecid = f.tableRecid;
      info->dataType = f.dataType;
      info->extent = f.extent;
      filled = true;
    }
  } else {
    // The field list cannot be null here: without a description, it is the only place a match can
    // have come from.
    for (int i = 0; i < table->fieldList->count && !filled; ++i) {
      const FieldCacheEntry& f = table->fieldList->entries[i];
      if (f.position != position) continue;
      info->dataType = f.dataType;
      info->extent = f.extent;
      filled = true;
    }
  }
  // By now info has been cleared and partly set, so callers must not rely on its old contents
  // after a -1.
  if (!filled) return -1;
  // The record id is the negated position, for example -4 for position 4.
  info->recordId = -position;
  info->position = static_cast<int16_t>(position);
  info->value12 = 2;
  info->canRead = 1;
  info->canWrite = 1;
  // The copy stops one byte short of the array, and the cleared structure supplies the terminator.
  // The name is kept as the caller spelled it.
  std::strncpy(info->name, name, sizeof info->name - 1);
  return 0;
}

namespace nameresolve {

bool triggerAllows(const TriggerTarget* trigger, const ScopeBuffer& b) {
  if (!trigger) return true;
  // Besides being the same table entry, the buffer's table must belong to the schema the trigger
  // names. Without a trigger, every buffer passes.
  return b.table == trigger->table && b.table && b.table->schema &&
         sameName(b.table->schema->logicalName, trigger->schemaName);
}

// The node code a reference to the trigger's own field becomes.
int16_t triggerValueCode(int16_t kind) {
  // The codes do not follow the order of the kinds: 5 gives 4147 and 4 gives 4148. Any kind not
  // listed gets 4149.
  static constexpr struct { int16_t kind; int16_t code; } kCodes[] = {
      {1, kNodeFrameValue}, {2, 4146}, {5, 4147}, {4, 4148}};
  for (const auto& c : kCodes)
    if (c.kind == kind) return c.code;
  return 4149;
}

bool fieldOfBuffer(const ScopeBuffer& b, const char* field, FieldInfo* info) {
  TableCacheEntry* table = b.table;
  if (!table) return false;
  // Work and temp tables are resolved from the buffer's description or the cached field list;
  // other tables go through scFieldRead.
  if (table->flags & (kTableWork | kTableTemp)) {
    if (!b.workTable && !table->fieldList) return false;
    return scWorkTableField(b.workTable, table, field, info) == 0;
  }
  return scFieldRead(table->schema, field, table->recordId, info, 0) == 0;
}

}  // namespace nameresolve

// Slots 0, 1 and 5 hold the field, table and database names, and an empty table or database name
// matches anything. The first buffer in scope order that has the field wins. The return value is 0
// either way, so callers test *buffer; info is meaningful only when that is set, since a rejected
// buffer may have written to it.
int scResolveTableRef(ParseNode* node, FieldInfo* info, const ScopeBuffer* wanted,
                      const ScopeBuffer** buffer, int report) {
  *buffer = nullptr;
  const ResolveScope* scope = nameresolve::currentScope();
  const char* field = nameresolve::slotText(node, 0);
  const char* tableName = nameresolve::slotText(node, 1);
  const char* dbName = nameresolve::slotText(node, 5);
  for (int i = 0; scope && i < scope->bufferCount; ++i) {
    const ScopeBuffer& b = scope->buffers[i];
    // Compared by address, so wanted must point into the scope's own buffer array.
    if (wanted && wanted != &b) continue;
    if (*tableName && !nameresolve::sameName(b.name, tableName)) continue;
    if (!nameresolve::triggerAllows(scope->trigger, b)) continue;
    if (*dbName && !nameresolve::schemaNamed(b, dbName)) continue;
    // Kept last because it is the step that looks the field up and writes to info.
    if (!nameresolve::fieldOfBuffer(b, field, info)) continue;
    *buffer = &b;
    // Only a reference to the trigger's own field changes the node's code; its other fields keep
    // theirs.
    if (scope->trigger && nameresolve::sameName(scope->trigger->fieldName, field))
      node->code = nameresolve::triggerValueCode(scope->trigger->kind);
    return 0;
  }
  // Any report value other than 1 leaves a miss silent, for callers that test *buffer themselves.
  if (report == 1) msgn(kMsgNoFieldInBuffer, {dbName, tableName, field, nameresolve::queryNameOr(scope)});
  return 0;
}
