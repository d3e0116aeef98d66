// The table lists of SQL queries: one sort list per query level,
// each table reference a buffer of the procedure.
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sem/name_text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/expr_params.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/esql/markers.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

// Turns the FROM, WHERE, GROUP BY, HAVING and ORDER BY parts of one SQL query into checked trees
// and a list of table references. cmpCompileSortPhrase drives the work: it expands a leading "*",
// flattens joined groups, builds the query's sort list, and then resolves names and applies the
// clause rules, because resolving needs the tables in scope. The lists hang on the compile context
// as a chain from the innermost query outward, and lookups by named entry walk that chain in the
// same direction. The references of all lists also share one statement-wide chain, which is how a
// FROM built twice finds its earlier references.
int cmpFindSortEntry(const NamedEntry* named, const char** qualifier, const char** name) {
  for (const SortSpec* level = cmpContext()->sortSpecs; level; level = level->enclosing)
    for (int i = 0; i < level->count; ++i)
      if (level->references[i]->named == named) {
        *qualifier = level->references[i]->qualifier;
        *name = level->references[i]->name;
        return 0;
      }
  return 1;
}

// A joined group counts once per member, so the result is the same before and after
// cmpValidateSortPhrase flattens the list. Null slots are skipped and a null list counts as 0.
int cmpCountSortKeys(const ParseNode* from) {
  int count = 0;
  for (int i = 0; from && i < from->count; ++i) {
    const ParseNode* entry = from->children[i];
    if (!entry) continue;
    const ParseNode* group = cmpChild(entry, kFromName);
    // Join kinds and ON conditions are children of the group too, so the members have to be picked
    // out by code.
    if (group && group->code == kNodeJoinedGroup) {
      for (int j = 0; j < group->count; ++j)
        if (group->children[j] && group->children[j]->code == kNodeJoinMember) ++count;
    } else {
      ++count;
    }
  }
  return count;
}

// ---- Joined groups ---------------------------------------------------------------

namespace {

// Given to the WHERE node of a query in place of its own code before the names in it are resolved.
constexpr int16_t kNodeOrdinaryWrapper = 10000;
constexpr int16_t kNodeNamePart = 10116;
constexpr int16_t kNodeOrderItem = 10138;
constexpr int16_t kNodeGroupBy = 20542;
constexpr int16_t kNodeTail = 10120;
constexpr int16_t kNodeSpecOptions = 10072;
constexpr int16_t kNodeCallRef = 20049;
constexpr int16_t kNodeSequenceRef = 20515;
constexpr int16_t kTokDescending = 6396;
constexpr int16_t kTokDistinct = 6375;
// Child positions inside the name part of a FROM entry.
constexpr int kNamePartTable = 0, kNamePartDb = 1, kNamePartCorrelation = 2;
// Child positions in the query node. The clauses that can also stand in the tail node have
// different positions there, listed next.
constexpr int kQueryTail = 1, kQuerySelect = 4, kQueryOrderBy = 7, kQueryOrderText = 9, kQueryGroupBy = 10,
              kQueryHaving = 11;
constexpr int kTailOrderBy = 4, kTailGroupBy = 6, kTailHaving = 7, kTailOrderText = 9;
constexpr int kOptionsDistinct = 8;
// Longest run of digits read as a column position. Longer constants are refused without being
// converted, so the conversion cannot overflow.
constexpr int kOrderNumberDigits = 5;
constexpr char kSqlBufferPrefix[] = "_sqlbuf";


// The new entry takes the name part itself, not a copy, so the tree is shared with the group it
// came from. Join kind, ON and WHERE are hung on the entry later by flattenGroup.
ParseNode* newFromEntry(ParseNode* namePart) {
  ParseNode* entry = cmpNewNode(8, kNodeFromEntry);
  entry->children[kFromName] = namePart;
  return entry;
}

ParseNode* kindMark(int16_t code) { return cmpNewNode(0, code); }

// The members of one joined group as FROM entries, in order.
int flattenGroup(const ParseNode* group, ParseNode* where, std::vector<ParseNode*>& out) {
  // Entries of earlier groups are already in the vector. Remembering where this group starts keeps
  // its ON conditions and swaps away from them.
  const size_t first = out.size();
  // The join kind is written before the member it applies to, so it is held here until that member
  // arrives and is then cleared.
  int16_t pending = 0;
  for (int i = 0; i < group->count; ++i) {
    ParseNode* child = group->children[i];
    if (!child) continue;
    switch (child->code) {
      case kNodeJoin: pending = cmpChild(child, 0) ? cmpChild(child, 0)->code : 0; break;
      case kNodeJoinMember: {
        ParseNode* member = newFromEntry(cmpChild(child, 0));
        out.push_back(member);
        if (pending == kNodeLeftJoin) member->children[kFromJoinKind] = kindMark(kNodeLeftJoin);
        if (pending == kNodeInnerJoin) member->children[kFromJoinKind] = kindMark(kNodeInnerJoin);
        // A RIGHT JOIN b is b LEFT JOIN A: b first, A joined to it.
        if (pending == kNodeRightJoin && out.size() - first >= 2) {
          // For A RIGHT JOIN B ON c the vector holds A, B and becomes B, A, with A marked as left
          // joined. The ON condition comes after the swap and so lands on A, the entry that is now
          // joined.
          std::swap(out[out.size() - 1], out[out.size() - 2]);
          out.back()->children[kFromJoinKind] = kindMark(kNodeLeftJoin);
        }
        pending = 0;
        break;
      }
      case kNodeOnCondition:
        // An ON before the first member of the group has no entry to attach to.
        if (out.size() == first) {
          cmpMarkSource(child);
          msgn(kMsgOnFirst);
          return -1;
        }
        out.back()->children[kFromOn] = cmpChild(child, 0);
        break;
      default: break;
    }
  }
  // The WHERE goes to the last entry after any swap, because cmpCompileSortPhrase reads the
  // query's condition from the last entry of the flattened list.
  if (where && out.size() > first) out.back()->children[kFromWhere] = where;
  return 0;
}

// Goes down as long as a node has exactly one child present, so a constant under several
// single-child wrappers is still seen as a constant. A node with no children or with several is
// returned as it is, and a null node gives null.
const ParseNode* unwrapOne(const ParseNode* node) {
  while (node && isInteriorNode(node)) {
    const ParseNode* only = nullptr;
    int present = 0;
    for (int i = 0; i < node->count; ++i)
      if (node->children[i]) {
        only = node->children[i];
        ++present;
      }
    if (present != 1) return node;
    node = only;
  }
  return node;
}

// Does not look into sub-selects, since what they contain belongs to their own query level. The
// code is matched on interior nodes alone; a leaf with the same code does not count.
bool containsCode(const ParseNode* tree, int16_t code) {
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeSubSelect) return false;
  if (tree->code == code) return true;
  for (int i = 0; i < tree->count; ++i)
    if (containsCode(tree->children[i], code)) return true;
  return false;
}

// An aggregate counts as 1 without a look at its argument, and aggregates of a sub-select are left
// to that query.
int countAggregates(const ParseNode* tree) {
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeSubSelect) return 0;
  if (tree->code == kNodeAggregate) return 1;
  int count = 0;
  for (int i = 0; i < tree->count; ++i) count += countAggregates(tree->children[i]);
  return count;
}

// Searches depth first, a node before its children. Unlike the two searches above it does enter
// sub-selects, so the outermost match on the leftmost path wins.
ParseNode* firstOfCode(ParseNode* tree, int16_t code) {
  if (!tree || !isInteriorNode(tree)) return nullptr;
  if (tree->code == code) return tree;
  for (int i = 0; i < tree->count; ++i)
    if (ParseNode* found = firstOfCode(tree->children[i], code)) return found;
  return nullptr;
}

// ---- Table references ------------------------------------------------------------

struct WrittenTable {
  ParseNode* nameLeaf;
  const char* table;
  const char* qualifier;
  const char* correlation;  // null when none was written (or it read "order")
};

// The texts point at what the leaves hold. A correlation that reads "order" is dropped, so that
// word does not become the name of the table reference.
WrittenTable writtenTable(const ParseNode* entry) {
  const ParseNode* part = cmpChild(entry, kFromName);
  WrittenTable out{};
  out.nameLeaf = cmpChild(part, kNamePartTable);
  out.table = cmpLeafText(out.nameLeaf);
  if (ParseNode* db = cmpChild(part, kNamePartDb)) out.qualifier = cmpLeafText(db);
  if (ParseNode* correlation = cmpChild(part, kNamePartCorrelation))
    if (!cmpSameName(cmpLeafText(correlation), "order")) out.correlation = cmpLeafText(correlation);
  return out;
}

// The copy lives in compile memory, and the case is folded in the copy so that the text of the
// leaf stays as written.
char* upperCopy(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(sessAllocCompile(length + 1));
  std::memcpy(copy, text, length + 1);
  cmpFoldCaseInPlace(copy);
  return copy;
}

// The table a FROM entry names: in the database written, else by name
// across the databases, else among the routine's temp-tables.
TableCacheEntry* findTable(const WrittenTable& written, NamedEntry** definition) {
  *definition = nullptr;
  TableCacheEntry* table = nullptr;
  // A written database is binding: if the table is not in it, neither the other databases nor the
  // temp-tables are tried.
  if (written.qualifier) {
    DbCacheEntry* db = dbFindNameGlobal(written.qualifier);
    if (db && scFindTable(db, written.table, &table, 0, kFindVisible) == kFindFound) return table;
    return nullptr;
  }
  if (cmpLookupTableByName(nullptr, written.table, &table, 0, nullptr, 0, written.nameLeaf) == 0) return table;
  // The definition is handed back only for a temp-table. makeReference uses it to carry over the
  // table number and to mark the table entry as local.
  for (NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next)
    if ((named->flags & kNamedDefinition) && cmpSameName(named->name, written.table)) {
      *definition = named;
      return named->table;
    }
  return nullptr;
}

// Looks at both chains of the routine, named entries and variables, because a correlation name
// shares one name space with them.
bool nameDefinedInBlock(const char* name) {
  const BlockContext* routine = cmpBlockContext();
  for (const NamedEntry* named = routine->namedEntries; named; named = named->next)
    if (cmpSameName(named->name, name)) return true;
  for (const VariableEntry* variable = routine->variables; variable; variable = variable->next)
    if (cmpSameName(variable->name, name)) return true;
  return false;
}

constexpr int16_t kTableEntrySqlReference = 0x4000;
constexpr int16_t kTableEntryLocal = 0x0004;

// Whether the reference is one of the list's own, made before this one.
bool madeForList(const SortSpec* list, const TableReference* reference) {
  for (int i = 0; i < list->count; ++i)
    if (list->references[i] == reference) return true;
  return false;
}

// A reference of the same name found at the same level is the answer when
// it reads the same table and comes from an earlier list of that level (the
// same FROM built again by a later step of its compile, or a table of
// another UNION member); within one FROM list a correlation name may not
// name two entries. One table reference of the list's level; null after a
// message.
TableReference* makeReference(const ParseNode* entry, const SortSpec* list, TableReference** all, int mode,
                              const char* generatedKey) {
  const int16_t level = list->level;
  const WrittenTable written = writtenTable(entry);
  const char* name = upperCopy(written.correlation ? written.correlation : written.table);
  NamedEntry* definition = nullptr;
  TableCacheEntry* table = findTable(written, &definition);
  const TableReference* reused = nullptr;
  for (const TableReference* at = *all; at; at = at->nextInStatement) {
    // A database written in this entry narrows the match; without one the name alone decides.
    if (!cmpSameName(at->name, name) || (written.qualifier && !cmpSameName(at->qualifier, written.qualifier))) continue;
    const bool sameTable = at->buffer && at->buffer->table == table;
    // With a correlation name, a match at the same level is refused in two cases: it reads another
    // table, or this very FROM list made it. FROM a x, b x fails on the first, FROM a x, a x on
    // the second.
    if (at->level == level && written.correlation && (!sameTable || madeForList(list, at))) {
      cmpMarkSource(written.nameLeaf);
      msgn(kMsgTableAmbiguous, {name, at->qualifier, written.qualifier ? written.qualifier : at->qualifier});
      return nullptr;
    }
    // Without a correlation name, the same table name at another level or for another table is no
    // conflict, and a reference of its own is made. A correlation name may not be taken over in
    // this way.
    if (at->level != level || !sameTable) {
      if (!written.correlation) continue;
      cmpMarkSource(written.nameLeaf);
      msgn(kMsgCorrelationReused, {name});
      return nullptr;
    }
    // Two null keys compare equal, because cmpSameName reads null as an empty string. The walk
    // goes on after a match so that a conflict further down the chain is still reported.
    if (cmpSameName(at->generatedKey, generatedKey)) reused = at;
  }
  // Reuse has to come before the block check below. The earlier build entered the correlation name
  // among the routine's named entries, so a second build of the same FROM would otherwise be
  // refused as a duplicate of itself.
  if (reused) return const_cast<TableReference*>(reused);
  if (!table) {
    cmpMarkSource(written.nameLeaf);
    msgn(kMsgFromTableUnknown, {written.table});
    return nullptr;
  }
  if (written.correlation && nameDefinedInBlock(written.correlation)) {
    cmpMarkSource(written.nameLeaf);
    msgn(kMsgNameDefinedInBlock, {written.correlation});
    return nullptr;
  }
  if (mode == 2) {
    cmpStopNotBuilt("The table records of a dynamic cursor");
    return nullptr;
  }
  auto* named = static_cast<NamedEntry*>(sessAllocCompile(sizeof(NamedEntry)));
  // A table without a correlation name gets a generated buffer name, so its buffer does not take
  // the plain table name in the routine.
  named->name = written.correlation ? written.correlation : cmpLeafText(cmpNewTempNameLeaf(kSqlBufferPrefix));
  named->table = table;
  named->qualifier = written.qualifier;
  // -1 marks a table that does not come from a temp-table definition of the routine.
  named->tableId = definition ? definition->tableId : int16_t{-1};
  named->flags = definition ? kNamedDefinition : 0;
  BlockContext* routine = cmpBlockContext();
  named->next = routine->namedEntries;
  routine->namedEntries = named;

  auto* reference = static_cast<TableReference*>(sessAllocCompile(sizeof(TableReference)));
  reference->level = level;
  reference->name = name;
  // Falls back to the logical name of the table's schema, then to an empty string, so that
  // messages and cmpFindSortEntry have a qualifier even when none was written.
  reference->qualifier = written.qualifier ? written.qualifier : (table->schema ? table->schema->logicalName : "");
  reference->named = named;
  reference->generatedKey = generatedKey;
  reference->buffer = cmpNewBufferEntry(routine->currentBlock, named, table, false, written.qualifier);
  if (!reference->buffer) return nullptr;
  reference->tableEntry = reference->buffer->tableEntry;
  reference->tableEntry->flags |= kTableEntrySqlReference;
  if (definition) reference->tableEntry->flags |= kTableEntryLocal;
  reference->tableEntry->name = rcTextHandle(rcTextAdd(nullptr, name));
  // Linked last, once the buffer exists, so the walk above meets no half-built reference. A
  // failure before this point leaves the statement's chain as it was.
  reference->nextInStatement = *all;
  *all = reference;
  return reference;
}

}  // namespace

// Rewrites the list in place to one entry per table: a joined group of A and B followed by C goes
// from two children to three. The entries are collected first, so a message in a group leaves the
// list unchanged. Null slots disappear.
int cmpValidateSortPhrase(ParseNode* from) {
  std::vector<ParseNode*> entries;
  for (int i = 0; i < from->count; ++i) {
    ParseNode* entry = from->children[i];
    if (!entry) continue;
    const ParseNode* group = cmpChild(entry, kFromName);
    if (group && group->code == kNodeJoinedGroup) {
      if (flattenGroup(group, cmpChild(entry, kFromWhere), entries) != 0) return -1;
    } else {
      entries.push_back(entry);
    }
  }
  // The node must have its new size before the entries are stored, as a group can yield more
  // entries than the list had slots.
  cmpResizeNode(static_cast<int16_t>(entries.size()), from);
  for (size_t i = 0; i < entries.size(); ++i) from->children[i] = entries[i];
  return 0;
}

// Expects the flat list that cmpValidateSortPhrase leaves, since each child of the FROM yields one
// reference. Returns -1 after a failed entry; the chain of levels is then unchanged, though
// references already made stay on the statement's chain.
int cmpBuildSortSpec(ParseNode* from, SortSpec** chain, TableReference** all, int mode, const char* generatedKey) {
  // The classification of the statement's expressions asks for its tables.
  cmpInstallNameServices();
  const int count = cmpCountSortKeys(from);
  // The number of references is not set here, so the filling loop depends on the allocation being
  // zeroed.
  auto* list = static_cast<SortSpec*>(sessAllocCompile(sizeof(SortSpec)));
  // The outermost query is level 0 and each query nested in it is one higher than the list it is
  // linked to.
  list->level = static_cast<int16_t>(*chain ? (*chain)->level + 1 : 0);
  list->references = static_cast<TableReference**>(sessAllocCompile(sizeof(TableReference*) * static_cast<size_t>(count + 1)));
  for (int i = 0; i < from->count; ++i) {
    if (!from->children[i]) continue;
    TableReference* reference = makeReference(from->children[i], list, all, mode, generatedKey);
    if (!reference) return -1;
    list->references[list->count++] = reference;
  }
  // The list joins the chain only when complete, so a lookup through the context does not see a
  // partly filled level.
  list->enclosing = *chain;
  *chain = list;
  return 0;
}

// Answers whether a tree reads a database field outside any aggregate or sub-select. It relies on
// the records of the field references, so names must be resolved first; a reference without a
// record, or with field number 0, counts as no field.
int cmpHasDbFieldRef(const ParseNode* tree) {
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeAggregate || tree->code == kNodeSubSelect) return 0;
  if (tree->code == kNodeFieldReference) {
    const FieldRefRecord* record = cmpFieldRefRecord(tree);
    return record && record->fieldNumber > 0 ? 1 : 0;
  }
  for (int i = 0; i < tree->count; ++i)
    if (cmpHasDbFieldRef(tree->children[i])) return 1;
  return 0;
}

// Replaces column positions by copies of the select columns. With SELECT a, b, the list 2 DESC, a
// becomes a pair of b and DESC, followed by a copy of the item a. The input list is not changed,
// and the output is set only on success.
int cmpConvertOrderList(ParseNode* list, ParseNode* selectList, ParseNode** out) {
  ParseNode* converted = cmpNewNode(list->count, list->code);
  const int columns = selectList ? selectList->count : 0;
  bool lastNumberedDescending = false;
  for (int i = 0; i < list->count; ++i) {
    ParseNode* item = list->children[i];
    if (!item) continue;
    const bool orderItem = item->code == kNodeOrderItem;
    ParseNode* expression = orderItem ? cmpChild(item, 0) : item;
    const ParseNode* descending = orderItem ? cmpChild(item, 1) : nullptr;
    const bool isDescending = descending && descending->code == kTokDescending;
    const ParseNode* constant = unwrapOne(expression);
    // Cleared for each item, so after the loop the flag speaks for the last one present.
    lastNumberedDescending = false;
    // Anything but a bare integer is copied whole, including its direction. A sum such as 1 + 1 is
    // an expression here, not a position.
    if (!constant || isInteriorNode(constant) || constant->code != kTokInteger) {
      converted->children[i] = cmpCopyTree(item, cmpTreePool(), kCopyKeepResolved);
      continue;
    }
    const char* digits = cmpLeafText(constant);
    // A constant of more than five digits turns into 0 and so fails the range check below, as does
    // a 0 that was written. Positions count from 1, and without a select list there are no
    // columns, so every number is refused.
    const long number = std::strlen(digits) <= static_cast<size_t>(kOrderNumberDigits) ? std::strtol(digits, nullptr, 10) : 0;
    if (number < 1 || number > columns) {
      cmpMarkSource(constant);
      msgn(kMsgOrderPosition, {digits});
      return -1;
    }
    ParseNode* column = selectList->children[number - 1];
    // A select or display item is a wrapper around its expression; the sort list needs the
    // expression alone.
    ParseNode* columnExpression =
        column && (column->code == kNodeSelectItem || column->code == kNodeDisplayItem) ? cmpChild(column, 0) : column;
    ParseNode* copy = cmpCopyTree(columnExpression, cmpTreePool(), kCopyKeepResolved);
    if (isDescending) {
      // The pair takes the code of the written order item, so it reads like an item that named the
      // column itself. An ascending position needs no pair and becomes the bare column.
      ParseNode* pair = cmpNewNode(2, item->code);
      pair->children[0] = copy;
      pair->children[1] = cmpNewLeaf(kTokDescending, "DESC", nullptr);
      converted->children[i] = pair;
      lastNumberedDescending = true;
    } else {
      converted->children[i] = copy;
    }
  }
  if (lastNumberedDescending && smidnm(converted, nullptr, 1) != 0) return -1;
  *out = converted;
  return 0;
}

// ---- "*" ---------------------------------------------------------------------------

namespace {

constexpr int kFieldName = 3, kFieldType = 5, kFieldHidden = 10, kFieldExcluded = 38, kFieldExcludedOld = 28;
constexpr int32_t kTypeHiddenField = 7;
constexpr int kStatusStop = -1218;

// Builds the same shape a written column has. The table is given by its correlation name when
// there is one, so that two uses of the same table in a FROM keep their columns apart.
ParseNode* selectItemFor(const char* fieldName, const WrittenTable& written) {
  ParseNode* reference = cmpNewNode(7, kNodeFieldReference);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, fieldName, nullptr);
  reference->children[kRefTable] = cmpNewLeaf(kTokWord, written.correlation ? written.correlation : written.table, nullptr);
  if (written.qualifier) reference->children[kRefDatabase] = cmpNewLeaf(kTokWord, written.qualifier, nullptr);
  ParseNode* item = cmpNewNode(1, kNodeDisplayItem);
  item->children[0] = reference;
  return item;
}

// The select items of one table's fields, in field-record order; false
// after a message or a stop.
bool tableFields(const ParseNode* entry, std::vector<ParseNode*>& items) {
  const WrittenTable written = writtenTable(entry);
  NamedEntry* definition = nullptr;
  TableCacheEntry* table = findTable(written, &definition);
  if (!table) {
    cmpMarkSource(written.nameLeaf);
    msgn(kMsgTableNotFound, {written.table});
    return false;
  }
  // Field records are found by the record id of their table, in the schema that owns it.
  const MetaKeyPart key{table->recordId, nullptr};
  MetaQuery* field = bufOpenEqualQuery(kMetaField, kIxFieldByTable, table->schema ? table->schema->ownerSlot : 0, &key, 1);
  int status = 0;
  // Any status other than 0 ends the reading. The stop status alone makes the result false; the
  // others count as the normal end, and the query is closed in either case.
  while ((status = bufNextRecord(field)) == 0)
    if (!cmpHiddenFieldRecord(field, table->schema)) {
      const char* name = bufGetStringField(field, kFieldName);
      items.push_back(selectItemFor(name ? name : "", written));
    }
  bufCloseQuery(field);
  return status != kStatusStop;
}

}  // namespace

// Tells whether "*" leaves a field out. The hidden mark and the hidden type are tested for every
// schema. The further exclusion field is not read for kSchemaOld8 and stands at another position
// for kSchemaOld10; without a database the current position is used.
bool cmpHiddenFieldRecord(MetaQuery* field, const DbCacheEntry* db) {
  if (bufGetLogicalField(field, kFieldHidden)) return true;
  if (bufGetIntField(field, kFieldType) == kTypeHiddenField) return true;
  if (db && (db->schemaKind & kSchemaOld8)) return false;
  const int position = db && (db->schemaKind & kSchemaOld10) ? kFieldExcludedOld : kFieldExcluded;
  return bufGetIntField(field, position) != 0;
}

// Takes the FROM list as written, joined groups included, because it runs before the flattening.
// The columns therefore follow the written order: A RIGHT JOIN B gives the columns of A and then
// those of B, although the flattened list has B first.
ParseNode* cmpBuildSortFields(ParseNode* from) {
  std::vector<ParseNode*> items;
  for (int i = 0; i < from->count; ++i) {
    const ParseNode* entry = from->children[i];
    if (!entry) continue;
    const ParseNode* group = cmpChild(entry, kFromName);
    if (group && group->code == kNodeJoinedGroup) {
      for (int j = 0; j < group->count; ++j) {
        const ParseNode* member = group->children[j];
        if (!member || member->code != kNodeJoinMember) continue;
        // The member is wrapped as a FROM entry for reading only, since tableFields expects the
        // name part in an entry's slot. The list itself is not changed.
        ParseNode* flat = newFromEntry(cmpChild(member, 0));
        if (!tableFields(flat, items)) return nullptr;
      }
    } else if (!tableFields(entry, items)) {
      return nullptr;
    }
  }
  ParseNode* list = cmpNewNode(static_cast<int16_t>(items.size()), kNodeSelectList);
  for (size_t i = 0; i < items.size(); ++i) list->children[i] = items[i];
  return list;
}

// Returns 0 with all parts filled, or -1. On failure the aggregate count and the flags may already
// be set while the trees are still null. The sort list stays on the context's chain after success,
// and also after a failure later than its building.
int cmpCompileSortPhrase(ParseNode* query, ParseNode** from, void* cursor, SortPhraseParts* parts, int mode,
                         ParseNode* statement) {
  *parts = SortPhraseParts{};
  ParseNode* selectList = firstOfCode(cmpChild(query, kQuerySelect), kNodeSelectList);
  if (!selectList) return -1;
  const ParseNode* star = selectList->count > 0 ? selectList->children[0] : nullptr;
  // Only a field reference "*" in the first position is expanded. The new list is then copied over
  // the old node, so the query tree, which still points at that node, sees the expanded columns.
  if (star && star->code == kNodeFieldReference && std::strcmp(cmpLeafText(cmpChild(star, kRefField)), "*") == 0) {
    ParseNode* fields = cmpBuildSortFields(*from);
    if (!fields) return -1;
    *selectList = *fields;
  }
  bool anyColumn = false;
  for (int i = 0; i < selectList->count; ++i) anyColumn = anyColumn || selectList->children[i];
  // Catches an empty list as well as one with nothing but null slots, for instance when "*" met a
  // table whose fields are all hidden.
  if (!anyColumn) {
    const ParseNode* first = (*from)->count > 0 ? (*from)->children[0] : nullptr;
    msgn(kMsgSelectListEmpty, {first ? writtenTable(first).table : ""});
    return -1;
  }
  if (cmpValidateSortPhrase(*from) != 0) return -1;

  ParseNode* last = (*from)->count > 0 ? (*from)->children[(*from)->count - 1] : nullptr;
  // Read after the flattening, which moves the WHERE of a group to its last entry.
  ParseNode* where = cmpChild(last, kFromWhere);
  if (where) where->code = kNodeOrdinaryWrapper;
  CompileContext* context = cmpContext();
  if (cmpBuildSortSpec(*from, &context->sortSpecs, &context->tableRefs, mode, nullptr) != 0) return -1;

  ParseNode* tail = cmpChild(query, kQueryTail);
  // The same child of the query holds either the options or the tail. With options there is no
  // tail, and the clauses are looked for in the query node.
  ParseNode* options = tail && tail->code == kNodeSpecOptions ? tail : nullptr;
  if (tail && tail->code != kNodeTail) tail = nullptr;
  ParseNode* orderBy = tail ? cmpChild(tail, kTailOrderBy) : cmpChild(query, kQueryOrderBy);
  const ParseNode* orderText = tail ? cmpChild(tail, kTailOrderText) : cmpChild(query, kQueryOrderText);
  // After DISTINCT the parser leaves GROUP BY and HAVING in the
  // query node itself; either place may hold them, not both.
  ParseNode* groupBy = cmpChild(tail, kTailGroupBy);
  ParseNode* having = cmpChild(tail, kTailHaving);
  ParseNode* queryGroupBy = cmpChild(query, kQueryGroupBy);
  ParseNode* queryHaving = cmpChild(query, kQueryHaving);
  if ((groupBy || having) && (queryGroupBy || queryHaving)) {
    cmpMarkSource(queryGroupBy ? queryGroupBy : queryHaving);
    msgn(kMsgGroupTwice);
    return -1;
  }
  if (!groupBy) groupBy = queryGroupBy;
  if (!having) having = queryHaving;

  // The markers take their types from the columns of the tables now in
  // scope, and become variables before the names are resolved.
  if (statement && (cmpScanSettings().sqlCompileFlags & kSqlFlagMarkersNumbered) && esqlBindMarkers(statement) != 0)
    return -1;
  // ORDER BY is left out on purpose of this loop: whether its names are resolved depends on
  // grouping and aggregates, which are known further down.
  for (ParseNode* tree : {static_cast<ParseNode*>(selectList), where, having, groupBy})
    if (tree && smidnm(tree, nullptr, 1) != 0) return -1;
  parts->aggregates = countAggregates(selectList);
  // Aggregates inside a sub-select do not count, so WHERE x = (SELECT MAX(y) FROM t) passes while
  // WHERE MAX(x) = 1 is refused.
  if (containsCode(where, kNodeAggregate)) {
    cmpMarkSource(where);
    msgn(kMsgWhereAggregate);
    return -1;
  }
  // If a word stands with the clause it must read "order". If there is none, the clause is
  // accepted only for a cursor.
  if (orderBy && ((orderText && !cmpSameName(cmpLeafText(orderText), "order")) || (!orderText && !cursor))) {
    cmpMarkSource(orderBy);
    msgn(kMsgOrderWithoutOrder);
    return -1;
  }
  if (orderBy) {
    int items = 0;
    for (int i = 0; i < orderBy->count; ++i) {
      const ParseNode* item = orderBy->children[i];
      if (!item) continue;
      // Null slots are not counted against the limit.
      if (++items > kOrderItemsMax) {
        cmpMarkSource(item);
        msgn(kMsgOrderTooMany, {kOrderItemsMax});
        return -1;
      }
      const ParseNode* expression = unwrapOne(item->code == kNodeOrderItem ? cmpChild(item, 0) : item);
      if (expression && isInteriorNode(expression) &&
          (expression->code == kNodeAggregate || expression->code == kNodeCallRef || expression->code == kNodeSequenceRef)) {
        cmpMarkSource(item);
        msgn(kMsgOrderItemRefused);
        return -1;
      }
    }
  }
  // HAVING needs groups to filter: either a GROUP BY, or an aggregate in the select list that
  // makes the whole result one group.
  if (having && !groupBy && parts->aggregates == 0) {
    cmpMarkSource(having);
    msgn(kMsgHavingAlone);
    return -1;
  }
  const ParseNode* distinct = cmpChild(options, kOptionsDistinct);
  if (distinct && distinct->code == kTokDistinct) parts->flags |= kStatementDistinct;
  // Runs after the select list was resolved, so a column copied for GROUP BY 1 keeps its resolved
  // names.
  if (groupBy && cmpConvertOrderList(groupBy, selectList, &groupBy) != 0) return -1;
  if (orderBy) {
    // A plain query has its ORDER BY resolved first and its positions replaced afterwards. With
    // aggregates and no GROUP BY the result is a single row, so the order is dropped. With a GROUP
    // BY the list is passed on as written, with names and positions untouched.
    if (!groupBy && parts->aggregates == 0) {
      if (smidnm(orderBy, nullptr, 1) != 0 || cmpConvertOrderList(orderBy, selectList, &orderBy) != 0) return -1;
    } else if (!groupBy) {
      orderBy = nullptr;
    }
  }
  // Without GROUP BY an aggregate folds all rows into one, so a field outside it has no single
  // value: SELECT name, COUNT(*) is refused, SELECT MAX(name), COUNT(*) is not. HAVING follows the
  // same rule.
  if (parts->aggregates > 0 && !groupBy && (cmpHasDbFieldRef(selectList) || cmpHasDbFieldRef(having))) {
    cmpMarkSource(selectList);
    msgn(kMsgFieldOutsideAggregate);
    return -1;
  }
  parts->selectList = selectList;
  parts->where = where;
  parts->having = having;
  parts->groupBy = groupBy;
  parts->orderBy = orderBy;
  parts->tail = tail;
  return 0;
}
