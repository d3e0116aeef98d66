// Buffer entries and their scopes: default buffers, block buffer lists,
// record-phrase buffers, candidate copies and barriers, promotion of a
// buffer to an enclosing block, and USE-INDEX.
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/name_text.h"

#include <cstring>

#include "devevoza/dbaccess/dispatch.h"

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/text.h"

namespace {



// Turns a written record reference into the BufferEntry it means, making one when the scope chain
// offers none. cmpFindRecordBuffer resolves the name to a named entry or a schema table, then
// either makes a buffer at once (block list, transient) or searches outward through the scopes'
// buffer lists before falling back to a default buffer. The shared state is scopeState on the
// listed entries: a new buffer leaves candidate or barrier copies in enclosing scopes, and later
// references read them to choose between promotion, another buffer and a message. The outcome
// therefore depends on the order in which references are compiled.
BufferLink* newLink(BlockRecord* block) {
  auto* link = static_cast<BufferLink*>(sessAllocCompile(sizeof(BufferLink)));
  link->block = block;
  return link;
}

// Whether the entry is the buffer a reference to `name` (in `table`, of
// database `qualifier`) means. A barrier left by promotion has lost its
// table and answers by name alone.
bool entryMatches(const BufferEntry* entry, const TableCacheEntry* table, const char* name,
                  const char* qualifier) {
  // Tables are compared only when both sides have one. The name must still agree, so two buffers
  // of one table under different names stay distinct.
  if (table && entry->table && entry->table != table) return false;
  if (!cmpSameName(entry->name, name)) return false;
  return !qualifier || cmpSameName(cmpBufferDbName(entry), qualifier);
}

BlockRecord* blockOfScope(const ScopeRecord* scope) { return scope ? scope->block : nullptr; }

// The nearest record-scoping scope from `scope` outward.
ScopeRecord* recordScopeFrom(ScopeRecord* scope) {
  while (scope && !cmpBlockScopesRecords(scope)) scope = scope->outerScope;
  // The outermost scope counts as record-scoping whatever its node, so a walk from a non-null
  // scope ends at a real scope, not at null.
  return scope;
}

// The name written and the qualifier leaf of a record reference.
struct WrittenRef {
  ParseNode* nameLeaf;
  const char* name;
  const char* qualifier;
};

WrittenRef writtenRef(ParseNode* reference) {
  WrittenRef written{};
  // A bare leaf is an unqualified reference; only an interior node can carry a qualifier, as child
  // 1.
  written.nameLeaf = isInteriorNode(reference) ? cmpChild(reference, 0) : reference;
  written.name = cmpLeafText(written.nameLeaf);
  ParseNode* qualifierLeaf = isInteriorNode(reference) ? cmpChild(reference, 1) : nullptr;
  written.qualifier = qualifierLeaf ? cmpLeafText(qualifierLeaf) : nullptr;
  return written;
}

BufferEntry* refuse(int message, const char* name, int mode, ParseNode* at) {
  // Join collection is silent, so it leaves the marked source position alone as well.
  if (mode == kFindJoin) return nullptr;
  cmpMarkSource(at);
  msgn(message, {name});
  return nullptr;
}

// Mode 1: the new buffer of a block's buffer list, and the barriers that
// keep enclosing blocks from taking it over.
BufferEntry* claimForBlock(BlockRecord* block, NamedEntry* named, TableCacheEntry* table, const char* name,
                           const char* qualifier, ParseNode* at) {
  ScopeRecord* scope = cmpScopeOf(block);
  // Outside SQL mode a usable match in an enclosing block refuses the claim. This runs before
  // anything is created, so a refusal leaves neither a new entry nor a barrier behind.
  if (!cmpContext()->sqlMode)
    for (ScopeRecord* outer = scope->outerScope; outer; outer = outer->outerScope)
      for (BufferEntry* entry = outer->buffers; entry; entry = entry->next)
        if (entry->scopeState == kScopeUsable && entryMatches(entry, table, name, qualifier))
          return refuse(kMsgBufferConflict, name, kFindBlockList, at);
  BufferEntry* buffer = cmpNewBufferEntry(block, named, table, false, qualifier);
  if (!buffer) return nullptr;
  for (ScopeRecord* outer = scope->outerScope; outer; outer = outer->outerScope) {
    bool visited = false;
    for (BufferEntry* entry = outer->buffers; entry && !visited; entry = entry->next) {
      if (!entryMatches(entry, table, name, qualifier)) continue;
      if (entry->scopeState == kScopeBarrier) return buffer;
      // A candidate left by an earlier reference becomes the barrier in place, so a free reference
      // there can no longer promote it; visited then prevents a second copy in the same scope.
      if (entry->scopeState == kScopeCandidate) {
        entry->scopeState = kScopeBarrier;
        visited = true;
      }
    }
    // Only record-scoping blocks receive a barrier copy. For a claim in a FOR inside a DO inside a
    // REPEAT of the procedure, the DO gets none, while REPEAT and the procedure get one each.
    if (!visited && cmpBlockScopesRecords(outer)) cmpCopyBufferEntry(outer, buffer)->scopeState = kScopeBarrier;
  }
  return buffer;
}

// Mode 3: a transient buffer in the innermost scope.
BufferEntry* transientBuffer(NamedEntry* named, TableCacheEntry* table, const char* qualifier) {
  // With a null block the new entry is in no scope list, so it is linked into the current scope by
  // hand below. It counts as usable there until someone unlinks it, as cmpTableOfRecordRef does.
  BufferEntry* buffer = cmpNewBufferEntry(nullptr, named, table, true, qualifier);
  if (!buffer) return nullptr;
  ScopeRecord* innermost = cmpBlockContext()->currentScope;
  buffer->next = innermost->buffers;
  innermost->buffers = buffer;
  buffer->binding = kBindingTransient;
  return buffer;
}

// Join collection records its answer in the record phrase's join work area,
// which belongs to the join compiler.
BufferEntry* recordJoin() {
  cmpStopNotBuilt("The join collection of a record phrase");
  return nullptr;
}

// Found comes with the entry in the out parameter, Create lets the caller make a default buffer,
// and Failed ends the lookup, its message already given unless the mode is join.
enum class Search { Found, Create, Failed };

// The first and second passes of a free or record-phrase reference.
Search searchScopes(ScopeRecord* from, BlockRecord* block, int mode, const TableCacheEntry* table,
                    const char* name, const char* qualifier, ParseNode* at, BufferEntry** found) {
  const bool phrase = mode == kFindPhrase || mode == kFindJoin;
  // Usable entries are sought along the whole chain first, so a usable buffer far out wins over a
  // candidate or barrier in a nearer scope.
  for (ScopeRecord* scope = from; scope; scope = scope->outerScope)
    for (BufferEntry* entry = scope->buffers; entry; entry = entry->next) {
      if (entry->scopeState != kScopeUsable || !entryMatches(entry, table, name, qualifier)) continue;
      // A record phrase or join may not take a buffer with open iterations; a free reference or a
      // lookup still gets it.
      if (phrase && entry->openIterations != 0) {
        refuse(kMsgBufferConflict, entry->name, mode, at);
        return Search::Failed;
      }
      *found = entry;
      return Search::Found;
    }
  const bool givenByDo = from->blockNode == kNodeDo;
  for (ScopeRecord* scope = from; scope; scope = scope->outerScope)
    for (BufferEntry* entry = scope->buffers; entry; entry = entry->next) {
      if (entry->scopeState == kScopeUsable || !entryMatches(entry, table, name, qualifier)) continue;
      if (entry->scopeState == kScopeBarrier) {
        // A barrier in an enclosing block lets a record phrase start its own buffer. Other modes
        // may do so unless the reference stands directly in a DO, whose default buffer would go to
        // an enclosing record scope, possibly the very one holding the barrier. A barrier in the
        // block itself is refused in each mode.
        if (scope->block != block && (mode == kFindPhrase || !givenByDo)) return Search::Create;
        refuse(kMsgBufferBarrier, entry->name, mode, at);
        return Search::Failed;
      }
      // A phrase does not take over a candidate that another phrase left. It adds its block to the
      // candidate's links and gets a buffer of its own; a later promotion follows those links to
      // reach the phrases' buffers.
      if (phrase && entry->phraseCandidate == 1) {
        BufferLink* link = newLink(block);
        link->next = entry->links;
        entry->links = link;
        return Search::Create;
      }
      // This also runs for kFindLookup, so a lookup can change scope states although it adds no
      // buffer.
      cmpPromoteBuffer(scope->block, entry, qualifier);
      *found = entry;
      return Search::Found;
    }
  return Search::Create;
}

// Step 10: the default buffer, and candidate copies in the enclosing
// record-scoping blocks so that a later free reference there promotes it.
BufferEntry* createDefault(ScopeRecord* from, int mode, NamedEntry* named, TableCacheEntry* table,
                           const char* name, const char* qualifier) {
  const bool phrase = mode == kFindPhrase || mode == kFindJoin;
  // A phrase's buffer belongs to its own block, even a DO. A free reference in a DO inside a FOR
  // is placed in the FOR.
  ScopeRecord* creating = phrase ? from : recordScopeFrom(from);
  if (mode == kFindJoin) return recordJoin();
  BufferEntry* buffer = cmpNewBufferEntry(blockOfScope(creating), named, table, false, qualifier);
  if (!buffer) return nullptr;
  for (ScopeRecord* outer = creating->outerScope; outer; outer = outer->outerScope) {
    // A candidate or barrier already present ends the walk. Take two FOR blocks in one REPEAT: the
    // first leaves candidates in REPEAT and the procedure; the second has added its link to
    // REPEAT's candidate in searchScopes and stops here without a second copy.
    for (BufferEntry* entry = outer->buffers; entry; entry = entry->next)
      if (entry->scopeState != kScopeUsable && entryMatches(entry, table, name, qualifier)) return buffer;
    if (!cmpBlockScopesRecords(outer)) continue;
    BufferEntry* copy = cmpCopyBufferEntry(outer, buffer);
    copy->scopeState = kScopeCandidate;
    // The mark makes searchScopes give the next phrase a separate buffer; a candidate left by a
    // free reference has no mark and is promoted even by a phrase.
    if (phrase) copy->phraseCandidate = 1;
  }
  return buffer;
}

}  // namespace

bool cmpBlockScopesRecords(const ScopeRecord* scope) {
  if (!scope->outerScope) return true;
  return scope->blockNode == kNodeRepeat || scope->blockNode == kNodeFor || scope->blockNode == kNodeSelectLoop;
}

const char* cmpBufferDbName(const BufferEntry* buffer) {
  if (buffer->qualifier) return buffer->qualifier;
  return buffer->table && buffer->table->schema ? buffer->table->schema->logicalName : "";
}

int16_t sqlsmBufferNumber(const BufferEntry* buffer) {
  // The table entry comes first because promotion sets a barrier's own tableId to -1 but leaves
  // its tableEntry in place.
  return buffer->tableEntry ? buffer->tableEntry->tableId : buffer->tableId;
}

NamedEntry* cmpLookupNamedEntry(const char** qualifier, const char* name, BlockContext* routine,
                                bool* passedOver) {
  *passedOver = false;
  const char* wanted = *qualifier;
  NamedEntry* answer = nullptr;
  bool matched = false;
  for (NamedEntry* entry = routine->namedEntries; entry && !answer; entry = entry->next) {
    if (!cmpSameName(entry->name, name)) continue;
    matched = true;
    // Without a qualifier the first name match wins, and its own qualifier, possibly null, is
    // handed back to the caller. With one, the scan continues past entries of the same name until
    // the database agrees too.
    if (!wanted) {
      answer = entry;
      continue;
    }
    // A temp-table or work-table is no table of a database: a qualified
    // name passes it over.
    if (entry->flags & kNamedDefinition) continue;
    const char* db = entry->qualifier ? entry->qualifier
                                      : (entry->table && entry->table->schema ? entry->table->schema->logicalName : "");
    if (cmpSameName(db, wanted)) answer = entry;
  }
  if (!answer) {
    *passedOver = matched;
    return nullptr;
  }
  if (!wanted) *qualifier = answer->qualifier;
  return answer;
}

BufferEntry* cmpNewBufferEntry(BlockRecord* block, NamedEntry* named, TableCacheEntry* table, bool transient,
                               const char* qualifier) {
  auto* buffer = static_cast<BufferEntry*>(sessAllocCompile(sizeof(BufferEntry)));
  buffer->useIndex = buffer->tempTableId = buffer->recordPhraseSlot = -1;
  // Only a lasting buffer takes the session's default lock; the -1 ids stand until the table and
  // its table entry are known.
  if (!transient) {
    buffer->tableId = buffer->tableNumber = -1;
    buffer->lockCode = cmpSessionSettings().defaultLockCode;
  }
  if (named) {
    buffer->sharing = static_cast<uint8_t>(named->sharingState & 0xFF);
    named->flags |= kNamedUsed;
    // A named buffer over a database table is no definition and keeps tempTableId at -1.
    if (named->flags & kNamedDefinition) buffer->tempTableId = named->tableId;
    buffer->namedEntry = named;
  }
  if (block) {
    ScopeRecord* scope = cmpScopeOf(block);
    buffer->next = scope->buffers;
    scope->buffers = buffer;
    buffer->links = newLink(block);
  }
  buffer->table = table;
  buffer->tableNumber = table->number;
  buffer->tableRecid = table->recordId;
  buffer->canWrite = (table->permissions & kPermWrite) ? 1 : 0;
  TableEntry* entry = cmpGetTableEntry(table, named, qualifier, transient);
  if (!entry) return nullptr;
  buffer->tableEntry = entry;
  buffer->tableId = entry->tableId;
  buffer->name = named ? named->name : table->name;
  // The loop does not stop at a match, so when several nodes share the table entry the last one
  // with a name decides the buffer name.
  for (const TableEntryNode* node = cmpContext()->tables; node; node = node->next)
    if (node->entry == entry && node->name) buffer->name = node->name;
  // The qualifier is kept only when it differs from the logical name. For a database with logical
  // name sales, writing sales stores nothing and cmpBufferDbName falls back to the schema, while
  // another accepted name is stored as written.
  if (qualifier && table->schema && !cmpSameName(qualifier, table->schema->logicalName)) buffer->qualifier = qualifier;
  if (!cmpContext()->sqlMode && !(table->permissions & kPermRead)) {
    cmpErrorState().errorCount = static_cast<int16_t>(cmpErrorState().errorCount + 10);
    msgn(kMsgTableNotReadable, {buffer->name});
    return nullptr;
  }
  return buffer;
}

// Copies identity, binding and lock, but not the phrase's WHERE code, sort list, iterations,
// records or dependants. scopeState is not copied either, so callers set it right after the call.
BufferEntry* cmpCopyBufferEntry(ScopeRecord* scope, const BufferEntry* source) {
  auto* copy = static_cast<BufferEntry*>(sessAllocCompile(sizeof(BufferEntry)));
  copy->tableEntry = source->tableEntry;
  copy->tableId = source->tableId;
  copy->tableNumber = source->tableNumber;
  copy->binding = source->binding;
  copy->tableRecid = source->tableRecid;
  copy->table = source->table;
  copy->name = source->name;
  copy->canWrite = source->canWrite;
  copy->namedEntry = source->namedEntry;
  copy->sharing = source->sharing;
  copy->tempTableId = source->tempTableId;
  copy->qualifier = source->qualifier;
  copy->useIndex = copy->recordPhraseSlot = -1;
  copy->lockCode = source->lockCode;
  // The link names the source's block, not the scope receiving the copy: promotion starts its
  // outward walk from there.
  copy->links = newLink(source->links ? source->links->block : nullptr);
  copy->next = scope->buffers;
  scope->buffers = copy;
  return copy;
}

// Walks outward from each linked block. Matches met before the candidate in other blocks become
// barriers, and candidates beyond it are re-pointed at the promoted buffer. With a FOR in a
// REPEAT, a free reference in the REPEAT promotes its candidate, turns the FOR's buffer into a
// barrier and leaves the procedure's copy a candidate linked to the REPEAT.
void cmpPromoteBuffer(BlockRecord* block, BufferEntry* candidate, const char* qualifier) {
  for (BufferLink* link = candidate->links; link; link = link->next) {
    bool first = true;
    bool later = false;
    for (ScopeRecord* scope = cmpScopeOf(link->block); scope; scope = scope->outerScope)
      for (BufferEntry* entry = scope->buffers; entry; entry = entry->next) {
        if (!entryMatches(entry, candidate->table, candidate->name, qualifier)) continue;
        if (first) {
          // The innermost match supplies the binding. With several links the last one walked
          // decides it, whereas records stays with the first non-null value.
          candidate->binding = entry->binding;
          if (!candidate->records) candidate->records = entry->records;
          first = false;
        }
        if (entry == candidate) {
          later = true;
          continue;
        }
        if (later) {
          if (entry->scopeState != kScopeCandidate) continue;
          entry->tableId = candidate->tableId;
          entry->links = newLink(block);
        } else if (scope->block != block) {
          // Clearing the table makes the barrier match by name whatever table is asked for. Its
          // dependants move to the candidate, which now stands for the buffer they use.
          entry->scopeState = kScopeBarrier;
          entry->tableId = -1;
          entry->tableRecid = -1;
          entry->table = nullptr;
          cmpAppendNode(&candidate->dependants, entry->dependants);
          entry->dependants = nullptr;
        }
      }
  }
  candidate->scopeState = kScopeUsable;
  // Replaced only after the loop, which still reads the old links; from here on the single link
  // names the owning block.
  candidate->links = newLink(block);
}

BufferEntry* cmpFindRecordBuffer(BlockRecord* block, ParseNode* reference, int mode) {
  CompileContext* context = cmpContext();
  if (context->sqlMode) {
    BufferEntry* found = nullptr;
    // In SQL mode the FROM lists are asked first; a reference they do not resolve continues
    // through the ordinary lookup below.
    if (cmpResolveTableName(reference, &found) != 0) return nullptr;
    if (found) return found;
  }
  BlockContext* routine = cmpBlockContext();
  if (!block) block = routine->currentBlock;
  WrittenRef written = writtenRef(reference);
  const char* qualifier = written.qualifier;
  bool passedOver = false;
  NamedEntry* named = cmpLookupNamedEntry(&qualifier, written.name, routine, &passedOver);
  TableCacheEntry* table = named ? named->table : nullptr;
  const char* name = written.name;
  if (!named) {
    bool reported = false;
    if (cmpLookupTableByName(qualifier, written.name, &table, mode != kFindJoin, block, 1, written.nameLeaf,
                             &reported) != 0) {
      // An ambiguity or an unknown database has had its message.
      if (mode == kFindJoin || reported) return nullptr;
      cmpMarkSource(written.nameLeaf);
      if (passedOver) msgn(kMsgNamedEntryOtherDb);
      else msgn(kMsgTableNotFound, {written.name});
      return nullptr;
    }
    // The written name may be an abbreviation, so scope matching uses the table's full name.
    name = table->name;
  }
  if (condPoll() & kCondInterrupt) return nullptr;
  // These two modes skip the scope search: they make a new buffer even when a usable one could be
  // found.
  if (mode == kFindBlockList) return claimForBlock(block, named, table, name, qualifier, written.nameLeaf);
  if (mode == kFindTransient) return transientBuffer(named, table, qualifier);
  ScopeRecord* from = cmpScopeOf(block);
  BufferEntry* found = nullptr;
  switch (searchScopes(from, block, mode, table, name, qualifier, written.nameLeaf, &found)) {
    case Search::Failed: return nullptr;
    case Search::Found: return mode == kFindJoin ? recordJoin() : found;
    case Search::Create: break;
  }
  if (mode == kFindLookup) return nullptr;
  return createDefault(from, mode, named, table, name, qualifier);
}

int cmpUseIndex(BufferEntry* buffer, ParseNode* indexName) {
  const char* written = cmpLeafText(indexName);
  TableCacheEntry* table = buffer->table;
  if (!table->indexes) scTableIndexesLoad(table);
  const IndexCacheEntry* exact = nullptr;
  const IndexCacheEntry* abbreviated = nullptr;
  int abbreviations = 0;
  for (const IndexCacheEntry* index = table->indexes; index && index->number != -1; ++index) {
    const int order = utStrCmpNoCase(written, index->name);
    if (order == kCmpEqual) {
      exact = index;
      break;
    }
    // An abbreviation counts only if no other index name shares it. With indexes cust-name and
    // cust-num, writing cust-na selects the first, while cust matches both and is reported as not
    // found. An exact name ends the scan and wins over longer names that begin with it.
    if (order == kCmpFirst && utStrCollateN(index->name, written, std::strlen(written)) == 0) {
      ++abbreviations;
      abbreviated = index;
    }
  }
  const IndexCacheEntry* index = exact ? exact : (abbreviations == 1 ? abbreviated : nullptr);
  cmpMarkSource(indexName);
  if (!index) {
    msgn(kMsgIndexNotFound, {written, table->name});
    return -1;
  }
  if (!(index->flags & kIndexActive)) {
    msgn(kMsgIndexInactive, {written});
    return -1;
  }
  if (cmpContext()->specialWhereTerms > 0) {
    msgn(kMsgUseIndexSpecialTerms);
    return -1;
  }
  // Set only after the checks above, so a failed USE-INDEX leaves the buffer's earlier choice as
  // it was.
  buffer->useIndex = index->number;
  // The database type hears of the choice; its answer does not change it.
  dbtypeUseIndexHook(table->schema ? table->schema->type : nullptr, const_cast<IndexCacheEntry*>(index));
  return 0;
}

TableCacheEntry* cmpTableOfRecordRef(ParseNode* reference) {
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, reference, kFindTransient);
  if (!buffer) return nullptr;
  ScopeRecord* innermost = cmpBlockContext()->currentScope;
  // Unlinking matters because the transient entry counts as usable and later searches of this
  // scope would find it. The entry itself is not freed, so its table can still be read afterwards.
  for (BufferEntry** at = &innermost->buffers; *at; at = &(*at)->next)
    if (*at == buffer) {
      *at = buffer->next;
      break;
    }
  return buffer->table;
}
