/*
 * Keeps the shared variables, streams and named objects that procedures define in their scopes and
 * look up by name, and hands out query id ranges. Each scope holds linked lists of entries, and
 * lookups walk from a scope towards the outermost one through the outer links. Entries and their
 * names are allocated from the pool that belongs to the defining scope. The int functions clear
 * their out parameter first and give a message before they return -1.
 */
#include "devevoza/runtime/shared_objects.h"

#include <strings.h>

#include <cstring>

#include "devevoza/runtime/activation.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

int32_t shQueryIdCounter = kQueryIdFirst;

namespace {

bool sameName(const char* a, const char* b) { return a && b && ::strcasecmp(a, b) == 0; }

ScopeNode* globalScope() {
  ScopeNode* scope = rnScopeChain;
  while (scope && scope->outer) scope = scope->outer;
  return scope;
}

// Definitions of a scope come from its activation's pool; the global
// scope's from the session's.
Pool* definitionPool(const ScopeNode* scope) {
  return scope && scope->activation && scope->activation->pool ? scope->activation->pool : rtSession->pool;
}

// The zeroed memory leaves the entry's next link null, which appendTo needs to keep the list
// terminated.
template <typename T>
T* scopeNew(const ScopeNode* scope) {
  return static_cast<T*>(poolAllocZ(definitionPool(scope), sizeof(T)));
}

// The copy includes the terminator, so "abc" takes 4 bytes; text must not be null.
char* scopeText(const ScopeNode* scope, const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(poolAllocZ(definitionPool(scope), n));
  std::memcpy(copy, text, n);
  return copy;
}

// Names match without regard to case, and a null name matches nothing. T needs name and next
// members.
template <typename T>
T* findIn(void* list, const char* name) {
  for (auto* entry = static_cast<T*>(list); entry; entry = entry->next)
    if (sameName(entry->name, name)) return entry;
  return nullptr;
}

// Walking the address of each link lets an empty list take the same path as a filled one.
// Appending keeps definition order, so findIn returns the oldest match.
template <typename T>
void appendTo(void** list, T* entry) {
  T** link = reinterpret_cast<T**>(list);
  while (*link) link = &(*link)->next;
  *link = entry;
}

bool sameShape(const SharedVarDef& def, const SharedVarSpec& spec) {
  return def.dataType == spec.dataType && def.extent == spec.extent && def.noUndo == spec.noUndo;
}

SharedVarDef* newVarDef(const ScopeNode* scope, const SharedVarSpec& spec, RecordBuffer* record, int field) {
  auto* def = scopeNew<SharedVarDef>(scope);
  def->name = scopeText(scope, spec.name);
  def->dataType = spec.dataType;
  def->extent = spec.extent;
  def->noUndo = spec.noUndo;
  def->record = record;
  def->field = field;
  return def;
}

// One use raises the variable's own count and, if there is an owning activation, the total that
// its variables share.
void useDefinition(SharedVarDef* def) {
  ++def->useCount;
  if (def->ownerUses) ++*def->ownerUses;
}

}  // namespace

SharedVarDef* shVarDefine(ScopeNode* scope, const SharedVarSpec& spec, RecordBuffer* record, int field) {
  SharedVarDef* def = newVarDef(scope, spec, record, field);
  def->ownerUses = scope->activation ? &scope->activation->useCount : nullptr;
  // The definition itself counts as the first use, so ownerUses has to be set before this call.
  useDefinition(def);
  appendTo(&scope->sharedVariables, def);
  return def;
}

int shGlobalVarDefine(const SharedVarSpec& spec, const char* procedure, SharedVarDef** out) {
  *out = nullptr;
  ScopeNode* global = globalScope();
  SharedVarDef* found = global ? findIn<SharedVarDef>(global->sharedVariables, spec.name) : nullptr;
  if (found && !sameShape(*found, spec)) {
    msgn(kMsgGlobalVarMismatch, {procedure, spec.name});
    return -1;
  }
  if (found) {
    *out = found;
    return 0;
  }
  // A new global variable is a field appended to the global scope's
  // variable record, which the variable records cannot do yet.
  msgt("%BFatal: %s is not built yet.", {"a new global shared variable"});
  return -1;
}

// Returns 0 when found, 1 when an optional variable is missing, and -1 on failure. The innermost
// definition of the name decides: if its shape differs, the search stops there even if an outer
// scope has a matching one.
int shVarResolve(const SharedVarSpec& spec, bool optional, const char* procedure, SharedVarDef** out) {
  *out = nullptr;
  for (ScopeNode* scope = rnScopeChain; scope; scope = scope->outer) {
    SharedVarDef* def = findIn<SharedVarDef>(scope->sharedVariables, spec.name);
    if (!def) continue;
    if (!sameShape(*def, spec)) {
      msgn(kMsgSharedVarMismatch, {procedure, spec.name});
      return -1;
    }
    // Counted only after the shape check, so a refused lookup leaves the counts unchanged.
    useDefinition(def);
    *out = def;
    return 0;
  }
  if (optional) return 1;
  msgn(kMsgSharedVarMissing, {procedure, spec.name});
  return -1;
}

int shStreamDefine(ScopeNode* scope, int kind, const char* name, const char* procedure, StreamEntry** out) {
  *out = nullptr;
  if (kind == kStreamShared) {
    // The search includes the given scope itself, unlike shNamedObject, which starts at the next
    // outer one.
    for (ScopeNode* older = scope; older; older = older->outer)
      if (StreamEntry* entry = findIn<StreamEntry>(older->sharedStreams, name)) {
        *out = entry;
        return 0;
      }
    msgn(kMsgSharedStreamMissing, {procedure, name});
    return -1;
  }
  ScopeNode* home = scope;
  if (kind == kStreamNewGlobal) {
    home = globalScope();
    // A global stream that already exists is reused, so repeated definitions share one entry.
    if (StreamEntry* entry = findIn<StreamEntry>(home->sharedStreams, name)) {
      *out = entry;
      return 0;
    }
  }
  auto* entry = scopeNew<StreamEntry>(home);
  entry->name = scopeText(home, name);
  appendTo(kind == kStreamNew ? &home->newStreams : &home->sharedStreams, entry);
  *out = entry;
  return 0;
}

int shNamedObject(ScopeNode* scope, const char* name, uint8_t kind, uint8_t type, const char* procedure,
                  bool persistent, NamedObject** out) {
  *out = nullptr;
  // Refused before anything is allocated or linked.
  if (persistent) {
    msgn(kMsgPersistentNamedObject, {procedure});
    return -1;
  }
  if (kind == kNamedObjectDefine) {
    auto* object = scopeNew<NamedObject>(scope);
    object->name = scopeText(scope, name);
    object->kind = kind;
    object->type = type;
    appendTo(&scope->namedObjects, object);
    *out = object;
    return 0;
  }
  for (ScopeNode* older = scope ? scope->outer : nullptr; older; older = older->outer) {
    NamedObject* object = findIn<NamedObject>(older->namedObjects, name);
    if (!object) continue;
    // As with variables, the nearest entry of that name decides, and a different type ends the
    // search.
    if (object->type != type) {
      msgn(kMsgNamedObjectKind, {procedure, name});
      return -1;
    }
    *out = object;
    return 0;
  }
  msgn(kMsgNamedObjectMissing, {procedure, name});
  return -1;
}

// Reserves consecutive ids and returns the first: with the counter at 10, a request for 3 yields
// 10 to 12 and leaves 13 for the next caller. Wrapping happens only before a range is taken, so a
// range is never split.
int32_t shQueryIdsTake(int buffers) {
  if (shQueryIdCounter > kQueryIdLast) shQueryIdCounter = kQueryIdFirst;
  const int32_t first = shQueryIdCounter;
  shQueryIdCounter += buffers;
  return first;
}
