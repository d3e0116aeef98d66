// Field references: a name written where a value is expected becomes a
// variable, or one field of one buffer in scope. Candidates come from every
// connected database and from the routine's temp-tables; the buffers in
// scope choose among them, innermost scope first.
#include <cstring>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/schema/name_resolve.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/text.h"

namespace {

// Starting capacity for the schema's candidates. candidatesOf passes both the array pointer and
// the capacity by address, so it reads the result through the returned pointer.
constexpr int kCandidateRoom = 100;


const char* dbNameOf(const TableCacheEntry* table) {
  return table && table->schema ? table->schema->logicalName : "";
}

// Work tables and temp-tables are described from the routine's variable list; other tables are
// described from the schema cache.
bool isLocalTable(const TableCacheEntry* table) { return table && (table->flags & (kTableWork | kTableTemp)); }

// The fields of the routine's temp-tables whose name is the one written, as
// candidate pairs: per temp-table the exact name, else the first field the
// name abbreviates.
void collectTempTableFields(const char* name, const TableCacheEntry* only, std::vector<FieldCandidate>& out) {
  // The variable list is read in runs: neighbouring table fields with the same scope id belong to
  // one temp-table. This relies on a temp-table's fields standing together, since a split run
  // would be treated as two tables.
  BlockContext* routine = cmpBlockContext();
  const VariableEntry* field = routine->variables;
  while (field) {
    if (!(field->flags & kVarTableField)) {
      field = field->next;
      continue;
    }
    const int16_t tableId = field->scopeId;
    const VariableEntry* chosen = nullptr;
    bool exact = false;
    for (; field && (field->flags & kVarTableField) && field->scopeId == tableId; field = field->next) {
      // After an exact match the loop still runs to the end of the table's fields, so that the
      // outer loop resumes at the next table.
      if (exact) continue;
      // An exact name replaces an abbreviation found earlier. For the written name "cust", a field
      // cust-name listed first gives way to a later field cust.
      if (cmpSameName(field->name, name)) {
        chosen = field;
        exact = true;
      } else if (!chosen && cmpAbbreviates(name, field->name)) {
        chosen = field;
      }
    }
    if (!chosen) continue;
    // The pair needs the table's cache entry, which comes from the definition with this table id.
    // If there is none, or it does not match the requested table, the field is dropped.
    for (const NamedEntry* named = routine->namedEntries; named; named = named->next)
      if ((named->flags & kNamedDefinition) && named->tableId == tableId && (!only || named->table == only)) {
        // The negated position marks the pair as a temp-table field, in line with the record ids
        // used for variables.
        out.push_back({-static_cast<int64_t>(chosen->position), named->table});
        break;
      }
  }
}

std::vector<FieldCandidate> candidatesOf(const char* name, TableCacheEntry* table) {
  std::vector<FieldCandidate> room(kCandidateRoom);
  FieldCandidate* pairs = room.data();
  int capacity = kCandidateRoom;
  // A null table places no restriction on the search. With a table given, the temp-table pass is
  // limited to that table as well.
  const int count = scResolveFieldName(name, room.data(), table, &pairs, &capacity, sessCompileArena());
  // The copy goes through pairs, not room, because the call may have pointed it at other storage.
  // A negative count is treated as zero.
  std::vector<FieldCandidate> out(pairs, pairs + (count > 0 ? count : 0));
  collectTempTableFields(name, table, out);
  return out;
}

// The field a candidate pair stands for, enough for messages and answers.
void describe(const FieldCandidate& pair, const char* name, FieldLookup* into) {
  // Temp-table fields have no schema record to read, so the name is matched again, abbreviations
  // allowed, under each named entry of the table. The table is set even without a match, so a
  // message can still name it.
  if (isLocalTable(pair.table)) {
    for (const NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next)
      if (named->table == pair.table) cmpMatchLocalField(name, named->tableId, into, 1);
    into->info.table = pair.table;
    return;
  }
  scFieldFromRecid(pair.table->schema, pair.fieldRecid, &into->info, pair.table);
}

std::string fullName(const FieldCandidate& pair, const char* name) {
  FieldLookup field{};
  describe(pair, name, &field);
  return cmpQualifiedFieldName(&field);
}

// Ambiguity between two candidates (each with its buffer, when a buffer
// matched): 1762 across two named databases, 3509 twice in one buffer,
// else 72.
void reportAmbiguity(const char* name, const FieldCandidate& first, const BufferEntry* firstBuffer,
                     const FieldCandidate& second, const BufferEntry* secondBuffer) {
  // A buffer's own database and name take precedence over the table's, so the message shows the
  // names that apply in the program's scope.
  const char* firstDb = firstBuffer ? cmpBufferDbName(firstBuffer) : dbNameOf(first.table);
  const char* secondDb = secondBuffer ? cmpBufferDbName(secondBuffer) : dbNameOf(second.table);
  const char* firstName = firstBuffer ? firstBuffer->name : first.table->name;
  const char* secondName = secondBuffer ? secondBuffer->name : second.table->name;
  const std::string firstFull = fullName(first, name);
  const std::string secondFull = fullName(second, name);
  // This must be tested first: two fields of one buffer share database and table, so the messages
  // below could not tell them apart.
  if (firstBuffer && firstBuffer == secondBuffer) {
    msgn(kMsgFieldSameBuffer, {name, firstName});
    return;
  }
  auto blank = [](const char* text) { return utStrCmpNoCaseTrim(text, "") == 0; };
  // The message with database names is used only when both names are present and differ. If either
  // is blank, the plain message is given.
  if (!blank(firstDb) && !blank(secondDb) && !cmpSameName(firstDb, secondDb)) {
    msgn(kMsgFieldAmbiguousDb, {name, firstDb, firstName, firstFull.c_str(), secondDb, secondName, secondFull.c_str()});
    return;
  }
  msgn(kMsgFieldAmbiguous, {name, firstName, firstFull.c_str(), secondName, secondFull.c_str()});
}

// The meta-schema candidate of the database answering to "dictdb", when
// there is exactly one.
const FieldCandidate* dictdbCandidate(const std::vector<FieldCandidate>& candidates) {
  const DbCacheEntry* dictdb = dbFindNameGlobal(kDictDbAlias);
  const FieldCandidate* found = nullptr;
  for (const FieldCandidate& pair : candidates) {
    // When no database answers to the alias, every pair is skipped and the result is null.
    if (!dictdb || pair.table->schema != dictdb || pair.table->number >= 0) continue;
    if (found) return nullptr;
    found = &pair;
  }
  return found;
}

// The pair points into the caller's candidate vector, which must stay alive and unchanged while
// the match is in use.
struct ScopeMatch {
  BufferEntry* buffer = nullptr;
  const FieldCandidate* pair = nullptr;
  ScopeRecord* scope = nullptr;
};

enum class Walk { Matched, None, Ambiguous };

// The buffers in scope, innermost first; a scope with a match ends the walk.
Walk walkScopes(const std::vector<FieldCandidate>& candidates, const char* fieldName, const char* tableName,
                const char* qualifier, int kind, int report, ScopeMatch* match) {
  // A match in an inner scope hides those further out, so two matches conflict only within one
  // scope. With report set, an ambiguity is reported here; marking the source position is left to
  // the caller.
  for (ScopeRecord* scope = cmpBlockContext()->currentScope; scope; scope = scope->outerScope) {
    for (BufferEntry* entry = scope->buffers; entry; entry = entry->next) {
      if (entry->scopeState == kScopeBarrier) continue;
      // A candidate buffer is considered only when the caller needs a buffer, and then only if it
      // has no named entry or the reference names a table. Other kinds pass it by.
      if (entry->scopeState == kScopeCandidate && !(kind == kRefNeedsBuffer && (!entry->namedEntry || tableName)))
        continue;
      if (tableName && !cmpSameName(entry->name, tableName)) continue;
      // A transient buffer with the same table id as the current match is the same table again,
      // and counting it would report a false ambiguity.
      if (entry->binding == kBindingTransient && match->buffer && match->buffer->tableId == entry->tableId) continue;
      for (const FieldCandidate& pair : candidates) {
        if (pair.table != entry->table) continue;
        if (qualifier && !cmpSameName(qualifier, cmpBufferDbName(entry))) continue;
        // Any second hit is ambiguous, including one in the same buffer, as when an abbreviation
        // fits two of its fields.
        if (match->buffer) {
          if (report) reportAmbiguity(fieldName, *match->pair, match->buffer, pair, entry);
          return Walk::Ambiguous;
        }
        match->buffer = entry;
        match->pair = &pair;
        match->scope = scope;
      }
      // Once something has matched, a transient buffer ends the walk without looking at the rest
      // of the scope. The test stands after the pair loop, so two fields within that buffer still
      // conflict.
      if (match->buffer && entry->binding == kBindingTransient) return Walk::Matched;
    }
    if (match->buffer) return Walk::Matched;
  }
  return Walk::None;
}

NamedEntry* namedEntryOfTable(const TableCacheEntry* table, bool definitionsOnly) {
  for (NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next)
    if (named->table == table && (!definitionsOnly || (named->flags & kNamedDefinition))) return named;
  return nullptr;
}

// Step 11: the answer's field description, named entry and table entry.
bool complete(FieldLookup* field, const FieldCandidate& pair, const char* fieldName, BufferEntry* buffer,
              NamedEntry* stepNamed, const char* tableName, int kind) {
  // Fills the lookup for the chosen pair and registers its table. On false the lookup may be half
  // filled, so the callers clear it, and the zero record id then signals failure.
  NamedEntry* named = buffer ? buffer->namedEntry : nullptr;
  if (isLocalTable(pair.table)) {
    // A temp-table field can be matched only through a named entry's table id. The buffer's entry
    // is preferred, then the one found by the written name, then the first entry for that table.
    if (!named) named = stepNamed;
    if (!named) named = namedEntryOfTable(pair.table, false);
    if (!named || cmpMatchLocalField(fieldName, named->tableId, field, 1) != 1) return false;
    field->info.table = pair.table;
  } else {
    scFieldFromRecid(pair.table->schema, pair.fieldRecid, &field->info, pair.table);
    if (field->info.recordId == 0) return false;
    if (!named && !buffer) {
      // Without a buffer, a definition on this table may stand in, but not when the reference was
      // written with a different table name.
      NamedEntry* definition = namedEntryOfTable(pair.table, true);
      if (definition && (!tableName || cmpSameName(definition->name, tableName))) named = definition;
    }
  }
  field->named = named;
  field->tempTableId = named && (named->flags & kNamedDefinition) ? named->tableId : -1;
  const bool throughLocal = isLocalTable(pair.table) || (buffer && buffer->tempTableId != -1);
  // Temp-tables keep the id set by cmpMatchLocalField and need no table entry here. The
  // kRefNoTableEntry kind skips registration as well, so a database field then keeps table id 0.
  if ((kind == kRefMayLackBuffer || kind == kRefNeedsBuffer) && !throughLocal) {
    TableEntry* entry = cmpGetTableEntry(pair.table, named, buffer ? buffer->qualifier : nullptr, false);
    if (!entry) return false;
    field->tableId = entry->tableId;
  }
  CompileContext* context = cmpContext();
  const int16_t number = buffer ? buffer->tableNumber : pair.table->number;
  // The context keeps the highest table number met so far; a lower number leaves it unchanged.
  if (number > context->highestTable) context->highestTable = number;
  return true;
}

void reportMissing(const char* fieldName, const BufferEntry* context, ParseNode* at) {
  cmpMarkSource(at);
  // With a context buffer the message names its table and no SQLSTATE is set. Without one, the
  // column-not-found state is recorded too.
  if (context) {
    msgn(kMsgFieldNotInTable, {fieldName, context->table ? context->table->name : context->name});
    return;
  }
  msgn(kMsgFieldUnknown, {fieldName});
  sqlSetState(kSqlStateS0022, 0);
}

}  // namespace

int cmpFindLocalTableField(const char* name, FieldLookup* field, VariableEntry** variable) {
  for (VariableEntry* entry = cmpBlockContext()->variables; entry; entry = entry->next) {
    // Only ordinary variables are considered; table fields in the same list are skipped. The name
    // must match in full, as no abbreviation is tried.
    if (!(entry->flags & kVarOrdinary) || !cmpSameName(entry->name, name)) continue;
    // The negative id tells later code that this is not a database field. The local flag stays
    // unset, so resolveReference fills its record from the variable itself.
    field->info.recordId = -static_cast<int64_t>(entry->position);
    field->info.dataType = entry->dataType;
    field->info.position = entry->position;
    field->info.extent = entry->extent;
    field->info.value12 = entry->decimals;
    if (entry->flags & kVarCaseSensitive) field->info.flags |= kFieldInfoCase;
    field->tableId = entry->scopeId;
    field->variable = entry;
    *variable = entry;
    return 0;
  }
  return -1;
}

int cmpMatchLocalField(const char* name, int tempTableId, FieldLookup* field, int allowAbbreviation) {
  // An exact name wins over an earlier field the name abbreviates.
  VariableEntry* chosen = nullptr;
  for (VariableEntry* entry = cmpBlockContext()->variables; entry; entry = entry->next) {
    if (!(entry->flags & kVarTableField) || entry->scopeId != tempTableId) continue;
    if (cmpSameName(entry->name, name)) {
      chosen = entry;
      // Nothing later can beat an exact name. An abbreviation is merely kept in hand while the
      // scan goes on.
      break;
    }
    if (!chosen && allowAbbreviation && cmpAbbreviates(name, entry->name)) chosen = entry;
  }
  // The lookup is untouched when nothing matches, so callers can try several tables with the same
  // one.
  if (!chosen) return 2;
  field->info.recordId = -static_cast<int64_t>(chosen->position);
  field->info.dataType = chosen->dataType;
  field->info.position = chosen->position;
  field->info.extent = chosen->extent;
  field->info.value12 = chosen->decimals;
  if (chosen->flags & kVarCaseSensitive) field->info.flags |= kFieldInfoCase;
  // The field's full name is stored, so messages show it even when the source used an
  // abbreviation.
  utStrNCpyMb(field->info.name, chosen->name, sizeof field->info.name);
  field->tableId = static_cast<int16_t>(tempTableId);
  field->variable = chosen;
  field->localFlags |= kLookupLocalField;
  return 1;
}

std::string cmpQualifiedFieldName(const FieldLookup* field) {
  std::string out;
  // Without a table the result is the bare field name, with no leading dot.
  if (field->info.table && field->info.table->name) out = std::string(field->info.table->name) + ".";
  return out + field->info.name;
}

// Tries, in order, the SQL statement's tables, the written table name, the routine's variables,
// and the candidate fields against the buffers in scope. An empty target with a nonzero record id
// in the lookup means a field without a buffer; with a zero id it means failure.
RefTarget cmpResolveRecordRef(ParseNode* reference, FieldLookup* field, BufferEntry* context, int kind, int report) {
  *field = FieldLookup{};
  // Zero-filling would leave 0 here, while "no temp-table" is expressed by -1.
  field->tempTableId = -1;
  ParseNode* fieldLeaf = cmpChild(reference, kRefField);
  const char* fieldName = cmpLeafText(fieldLeaf);
  const char* qualifier = context ? context->qualifier : nullptr;
  // A database written in the reference overrides the context buffer's qualifier.
  if (ParseNode* db = cmpChild(reference, kRefDatabase)) qualifier = cmpLeafText(db);

  // If the FROM lists give neither a buffer nor a variable, the ordinary resolution below still
  // gets its turn. Only an ambiguity ends the search here.
  if (cmpContext()->sqlMode) {
    BufferEntry* buffer = nullptr;
    if (cqPresetTable(reference, field, &buffer, context) != 0) return {};
    if (buffer) return {buffer, nullptr};
    if (field->variable) return {nullptr, field->variable};
  }

  ParseNode* tableLeaf = cmpChild(reference, kRefTable);
  const char* tableName = tableLeaf ? cmpLeafText(tableLeaf) : nullptr;
  TableCacheEntry* table = nullptr;
  NamedEntry* named = nullptr;
  if (tableName) {
    // With a context buffer, the written table name must be that buffer's name or an abbreviation
    // of it; anything else fails at once.
    if (context && !cmpSameName(context->name, tableName) && !cmpAbbreviates(tableName, context->name)) {
      if (report) reportMissing(fieldName, nullptr, fieldLeaf);
      return {};
    }
    bool passedOver = false;
    // The routine's named entries come before schema tables, so a named buffer or temp-table hides
    // a database table of the same name.
    named = cmpLookupNamedEntry(&qualifier, tableName, cmpBlockContext(), &passedOver);
    if (named) {
      table = named->table;
    } else {
      bool reported = false;
      if (cmpLookupTableByName(qualifier, tableName, &table, report, nullptr, 1, tableLeaf, &reported) != 0) {
        // The lookup may have given its own message already; the flag prevents a second one for
        // the same name.
        if (report && !reported) {
          cmpMarkSource(tableLeaf);
          if (passedOver) msgn(kMsgNamedEntryOtherDb);
          else msgn(kMsgTableUnknown, {tableName});
        }
        return {};
      }
      // walkScopes compares whole names, so the written form is replaced by the table's own name.
      tableName = table->name;
    }
  }
  if (context) {
    if (!tableName) tableName = context->name;
    if (!table) {
      table = context->table;
      if (!named) named = context->namedEntry;
    } else if (table != context->table) {
      if (report) {
        cmpMarkSource(tableLeaf);
        msgn(kMsgTableDiffers, {tableName});
      }
      return {};
    }
  }
  // A variable can be meant only while no table is known. In that case it wins over database
  // fields of the same name, because they are not looked up until later.
  if (!table) {
    VariableEntry* variable = nullptr;
    if (cmpFindLocalTableField(fieldName, field, &variable) == 0) return {nullptr, variable};
  }

  const std::vector<FieldCandidate> candidates = candidatesOf(fieldName, table);
  if (candidates.empty()) {
    if (report) reportMissing(fieldName, context, fieldLeaf);
    return {};
  }

  ScopeMatch match;
  const Walk walk = walkScopes(candidates, fieldName, tableName, qualifier, kind, report, &match);
  if (walk == Walk::Ambiguous) {
    cmpMarkSource(fieldLeaf);
    return {};
  }
  if (walk == Walk::None) {
    if (kind == kRefNeedsBuffer) {
      if (report) {
        cmpMarkSource(fieldLeaf);
        msgn(cmpContext()->sqlMode ? kMsgColumnNoBuffer : kMsgFieldNoBuffer, {fieldName});
      }
      return {};
    }
    // Without a buffer to decide, a single candidate is taken. Among several, only a unique
    // meta-schema field of the dictdb database is accepted.
    const FieldCandidate* chosen = candidates.size() == 1 ? &candidates[0] : dictdbCandidate(candidates);
    if (!chosen) {
      if (report) {
        cmpMarkSource(fieldLeaf);
        // Candidates is not empty and its size is not 1, so the first two elements exist.
        reportAmbiguity(fieldName, candidates[0], nullptr, candidates[1], nullptr);
      }
      return {};
    }
    // The target is empty whether this succeeds or fails. Callers tell the two apart by the record
    // id, which is why a failure must clear the lookup.
    if (!complete(field, *chosen, fieldName, nullptr, named, tableName, kind)) *field = FieldLookup{};
    return {};
  }
  // Promotion comes before complete, which reads the buffer's named entry, qualifier and table
  // number.
  if (match.buffer->scopeState == kScopeCandidate) cmpPromoteBuffer(match.scope->block, match.buffer, qualifier);
  if (!complete(field, *match.pair, fieldName, match.buffer, named, tableName, kind)) {
    *field = FieldLookup{};
    return {};
  }
  return {match.buffer, nullptr};
}

// Searches the statement's table lists from the innermost level outward. A return of 0 covers a
// buffer, a variable left in the lookup, and no result; the caller must check which one it got.
int cqPresetTable(ParseNode* reference, FieldLookup* field, BufferEntry** buffer, BufferEntry* context) {
  *buffer = nullptr;
  const char* fieldName = cmpLeafText(cmpChild(reference, kRefField));
  const char* tableName = cmpChild(reference, kRefTable) ? cmpLeafText(cmpChild(reference, kRefTable)) : nullptr;
  const char* dbName = cmpChild(reference, kRefDatabase) ? cmpLeafText(cmpChild(reference, kRefDatabase)) : nullptr;
  if (context && context->namedEntry) {
    const char* sortQualifier = nullptr;
    const char* sortName = nullptr;
    if (cmpFindSortEntry(context->namedEntry, &sortQualifier, &sortName) == 0) {
      // When the context stands for a sort entry, that entry supplies table and database. A
      // written name that disagrees means the reference is not meant for it, which is no error
      // here.
      if ((tableName && !cmpSameName(tableName, sortName)) || (dbName && !cmpSameName(dbName, sortQualifier))) return 0;
      tableName = sortName;
      dbName = sortQualifier;
    }
  }
  VariableEntry* variable = nullptr;
  // A variable takes precedence over the columns. The buffer stays null, so the caller recognizes
  // this case by the lookup's variable.
  if (cmpFindLocalTableField(fieldName, field, &variable) == 0) return 0;
  const bool oneDatabase = dbConnectedFirst() && !dbConnectedFirst()->next;
  for (const SortSpec* level = cmpContext()->sortSpecs; level; level = level->enclosing) {
    const TableReference* found = nullptr;
    FieldLookup answer{};
    for (int i = 0; i < level->count; ++i) {
      const TableReference* entry = level->references[i];
      if (tableName && !cmpSameName(entry->name, tableName)) continue;
      if (dbName && !cmpSameName(entry->qualifier, dbName)) continue;
      // Each table is tried with a fresh lookup, so a failed attempt leaves no traces in the
      // answer.
      FieldLookup trial{};
      trial.tempTableId = -1;
      const TableCacheEntry* table = entry->buffer ? entry->buffer->table : nullptr;
      bool hit = false;
      if (entry->named && (entry->named->flags & kNamedDefinition)) {
        // Abbreviations are switched off for temp-table columns here, unlike in complete.
        hit = cmpMatchLocalField(fieldName, entry->named->tableId, &trial, 0) == 1;
      } else if (table) {
        hit = scFieldRead(table->schema, fieldName, table->recordId, &trial.info, 0) == kFindFound;
        trial.info.table = const_cast<TableCacheEntry*>(table);
      }
      if (!hit) continue;
      // Two hits conflict only within one level; a hit further in hides the enclosing levels.
      if (found) {
        cmpMarkSource(cmpChild(reference, kRefField));
        if (!cmpSameName(found->qualifier, entry->qualifier))
          msgn(kMsgFieldAmbiguousDb, {fieldName, found->qualifier, found->name, fieldName, entry->qualifier, entry->name,
                                      fieldName});
        else
          msgn(kMsgFieldAmbiguous, {fieldName, found->name, fieldName, entry->name, fieldName});
        // The zero record id makes the reference count as unresolved for callers that inspect the
        // lookup.
        field->info.recordId = 0;
        return -1;
      }
      found = entry;
      answer = trial;
      // A table name together with its database, or with just one database connected, identifies
      // the entry, so the remaining ones need not be checked for ambiguity.
      if (tableName && (dbName || oneDatabase)) break;
    }
    if (!found) continue;
    *field = answer;
    field->named = found->named;
    field->tempTableId = found->named && (found->named->flags & kNamedDefinition) ? found->named->tableId : -1;
    // An entry without a buffer gives table id -1 and a null buffer, so the caller goes on to the
    // ordinary resolution.
    field->tableId = found->buffer ? found->buffer->tableId : -1;
    *buffer = found->buffer;
    CompileContext* context = cmpContext();
    if (found->buffer && found->buffer->tableNumber > context->highestTable)
      context->highestTable = found->buffer->tableNumber;
    return 0;
  }
  return 0;
}
