/*
 * Resolves a frame name or phrase to a FrameEntry, creating the frame when the search finds none
 * and the kind of request permits it. cmpFindFrame drives the search: definitions still waiting
 * for a scope, open scopes, enclosing routines, then the routine's remaining scopes. Frames hang
 * on scopes through FrameNode links, and cmpScopeFrame decides which scope receives a link. A
 * defined frame first waits in the routine's definedFrames list and moves to a scope when a later
 * request takes it. The results depend on the current block context, so calls must follow the
 * order of the source.
 */
#include "devevoza/compiler/rcode/frames.h"

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

// Plain and browse frames are looked up separately; a name that exists only in the other sort is
// remembered as a wrong kind.
constexpr int kSortPlain = 1, kSortBrowse = 2;
constexpr int16_t kFrameTagCreated = 2;
constexpr int16_t kWidgetKindFrameLike = 10;

bool isBrowse(const FrameEntry* frame) { return (frame->frameFlags & kFrameBrowse) != 0; }
bool rightSort(const FrameEntry* frame, int sort) { return isBrowse(frame) == (sort == kSortBrowse); }
int sortOf(int kind) { return kind == kFrameBrowseNamed ? kSortBrowse : kSortPlain; }

// The frame of that name and sort among one scope's own frames.
FrameEntry* inScopeFrames(const ScopeRecord* scope, const char* name, int sort, bool* wrongKind) {
  // A name match of the other sort does not end the walk, since a right one may follow. The flag
  // is only ever raised, so the caller must clear it first.
  for (FrameNode* node = scope->frames; node != nullptr; node = node->next) {
    if (!cmpSameFrameName(node->frame->name, name)) continue;
    if (rightSort(node->frame, sort)) return node->frame;
    *wrongKind = true;
  }
  return nullptr;
}

// The default frame of the scope or of the nearest enclosing scope that has one.
FrameEntry* nearestDefaultFrame(const ScopeRecord* scope) {
  for (; scope != nullptr; scope = scope->outerScope)
    if (scope->defaultFrame != nullptr) return scope->defaultFrame;
  return nullptr;
}

// The frame name takes precedence over the browse name when a phrase has both.
const char* phraseName(const ParseNode* phrase) {
  const ParseNode* leaf = cmpChild(phrase, kPhraseFrameName);
  if (leaf == nullptr) leaf = cmpChild(phrase, kPhraseBrowse);
  return leaf != nullptr ? cmpNodeTokenText(leaf) : nullptr;
}

// A null phrase counts as empty, and so does a node whose children are all null.
bool phraseEmpty(const ParseNode* phrase) {
  for (int i = 0; phrase != nullptr && i < phrase->count; ++i)
    if (phrase->children[i] != nullptr) return false;
  return true;
}

int childCount(const ParseNode* phrase) {
  int n = 0;
  for (int i = 0; phrase != nullptr && i < phrase->count; ++i) n += phrase->children[i] != nullptr;
  return n;
}

// The WITH options of a frame have no compiler in this system: a phrase
// that carries more than the frame's name refuses the statement.
int framePhraseHook(const ParseNode* phrase, FrameEntry*) {
  if (childCount(phrase) <= 1) return 0;
  cmpStopNotBuilt("The options of a frame phrase");
  return -1;
}

// Goes from the current block outwards, so a frame of an inner block hides one of the same name
// further out.
FrameEntry* inOpenScopes(const char* name, int sort, bool* wrongKind) {
  for (ScopeRecord* scope = cmpBlockContext()->currentScope; scope != nullptr; scope = scope->outerScope)
    if (FrameEntry* frame = inScopeFrames(scope, name, sort, wrongKind)) return frame;
  return nullptr;
}

// A node is one list's link to a frame. The same frame can have several nodes, one for each
// routine that borrows it.
FrameNode* newNode(FrameEntry* frame) {
  auto* node = static_cast<FrameNode*>(sessAllocCompile(sizeof(FrameNode)));
  node->frame = frame;
  return node;
}

// A frame of an enclosing routine becomes this routine's too.
FrameEntry* borrow(FrameEntry* frame, int kind) {
  BlockContext* routine = cmpBlockContext();
  // Needs a node of its own, because the frame's first node stays linked in the enclosing routine.
  FrameNode* node = newNode(frame);
  node->flags = 1;
  // Drawn from the counter that createFrame also advances, so borrowed frames count among the
  // routine's frames.
  node->borrowedNumber = routine->frameCount++;
  frame->borrowCount++;
  frame->scopeFlags |= kFrameScopeBorrowed;
  if (kind == kFrameMarked) frame->frameFlags |= kFrameAskedKind2;
  cmpScopeFrame(node, kFrameBorrowed);
  return frame;
}

// Goes outwards routine by routine, searching the whole scope tree of each and then its waiting
// definitions. A definition found here stays in its owner's list.
FrameEntry* inEnclosingRoutines(const char* name, int sort, bool* wrongKind) {
  for (BlockContext* routine = cmpBlockContext()->enclosing; routine != nullptr; routine = routine->enclosing) {
    if (FrameEntry* frame = cmpFindFrameInScopes(routine->procedureScope, name, sort, wrongKind)) return frame;
    for (FrameNode* node = routine->definedFrames; node != nullptr; node = node->next)
      if (cmpSameFrameName(node->frame->name, name) && !isBrowse(node->frame)) return node->frame;
  }
  return nullptr;
}

// A found frame goes through the phrase; kind 1 makes it the default.
FrameEntry* answer(FrameEntry* frame, const ParseNode* phrase, int kind) {
  // Browse phrases skip the option check. A refused phrase returns before the scope's default
  // frame is changed.
  if (phrase != nullptr && kind != kFrameBrowseNamed && framePhraseHook(phrase, frame) != 0) return nullptr;
  if (kind == kFrameBlockDefault) cmpBlockContext()->currentScope->defaultFrame = frame;
  return frame;
}

FrameEntry* createFrame(const ParseNode* phrase, const char* name, int kind) {
  CompileContext* context = cmpContext();
  BlockContext* routine = cmpBlockContext();
  if (name != nullptr && *name != 0) {
    // A frame may not take the name of a variable that has this widget kind. The test precedes the
    // allocation, so a refusal moves no counter.
    const VariableEntry* variable = cmpFindVariable(name);
    if (variable != nullptr && variable->widgetKind == kWidgetKindFrameLike) {
      msgn(kMsgFrameNameIsWidget, {name});
      return nullptr;
    }
  }
  auto* frame = static_cast<FrameEntry*>(sessAllocCompile(sizeof(FrameEntry)));
  if (kind == kFrameMarked) frame->frameFlags |= kFrameAskedKind2;
  if (kind == kFrameNewBrowse) frame->frameFlags |= kFrameBrowse;
  frame->routineId = routine->routineKind != 0 ? routine->routineId : 0;
  // No shared-frame table is kept, so a name is always the frame's own.
  frame->name = name != nullptr && *name != 0 ? rcTextAdd(nullptr, name) : "";
  // The frame's number runs through the whole compile, while the routine's count on the next step
  // covers that routine alone.
  frame->number = frame->frameNumberAtCreation = context->frameCount++;
  routine->frameCount++;
  frame->frameTag = kFrameTagCreated;
  frame->scopeFlags |= kFrameScopeCreated;
  cmpAppendNode(&context->frames, frame);
  FrameNode* node = newNode(frame);
  // Such a frame gets no scope yet: the first request that takes it decides where it belongs. An
  // unnamed one could not be found by name later, so kFrameKeepDefined waits only with a name.
  const bool waits = (kind == kFrameKeepDefined && *frame->name != 0) || kind == kFrameDefine;
  if (waits) {
    frame->scopeFlags |= kFrameScopeDefined;
    node->next = routine->definedFrames;
    routine->definedFrames = node;
  } else {
    cmpScopeFrame(node, kind);
  }
  if (phrase != nullptr && framePhraseHook(phrase, frame) != 0) return nullptr;
  return frame;
}

}  // namespace

// Null matches nothing, not even another null.
bool cmpSameFrameName(const char* a, const char* b) {
  return a != nullptr && b != nullptr && utStrCmpNoCaseTrim(a, b) == 0;
}

// Searches a scope before its children and goes down into each child, so it also reaches blocks
// that are not on the current chain of open scopes.
FrameEntry* cmpFindFrameInScopes(ScopeRecord* scope, const char* name, int sort, bool* wrongKind) {
  if (scope == nullptr) return nullptr;
  if (FrameEntry* frame = inScopeFrames(scope, name, sort, wrongKind)) return frame;
  for (ScopeRecord* child = scope->children; child != nullptr; child = child->nextSibling)
    if (FrameEntry* frame = cmpFindFrameInScopes(child, name, sort, wrongKind)) return frame;
  return nullptr;
}

FrameEntry* cmpFindDefinedFrame(const char* name, int kind, bool take, bool* wrongKind) {
  const int sort = sortOf(kind);
  // Walks the links instead of the nodes, so unlinking the first node works like unlinking any
  // other.
  for (FrameNode** link = &cmpBlockContext()->definedFrames; *link != nullptr; link = &(*link)->next) {
    FrameNode* node = *link;
    if (!cmpSameFrameName(node->frame->name, name)) continue;
    if (!rightSort(node->frame, sort)) {
      *wrongKind = true;
      continue;
    }
    // Taking moves the node from the waiting list to the scope that the kind selects; without it
    // the definition keeps waiting.
    if (take) {
      *link = node->next;
      node->next = nullptr;
      cmpScopeFrame(node, kind);
    }
    return node->frame;
  }
  return nullptr;
}

// Three placements: the procedure scope for borrowed, defined and procedure-level frames, the
// current scope itself for a block default, and otherwise the nearest iterating block.
void cmpScopeFrame(FrameNode* node, int kind) {
  BlockContext* routine = cmpBlockContext();
  ScopeRecord* scope = routine->currentScope;
  if (kind == kFrameBorrowed || kind == kFrameDefine || kind == kFrameAtProcedure) {
    scope = routine->procedureScope;
  } else if (kind != kFrameBlockDefault) {
    // A frame first used in a DO inside a FOR belongs to the FOR. Without an iterating block
    // around it, the climb ends at the outermost scope.
    while (scope->outerScope != nullptr && scope->blockNode != kNodeRepeat && scope->blockNode != kNodeFor &&
           scope->blockNode != kNodeSelectLoop)
      scope = scope->outerScope;
  }
  // Put in front, so the frame scoped last is found first.
  node->next = scope->frames;
  scope->frames = node;
  // The first scope stays the frame's own; borrowing a frame that has one does not change it.
  if (node->frame->scope == nullptr) node->frame->scope = scope;
  if (kind == kFrameBlockDefault) scope->defaultFrame = node->frame;
  // A borrowed frame may still be waiting in the routine that defined it, so its flag stays.
  if (kind != kFrameBorrowed) node->frame->scopeFlags &= ~kFrameScopeDefined;
}

void* cmpFindMenu(const char*, int* menuId, bool* fromOtherRoutine) {
  if (menuId != nullptr) *menuId = 0;
  if (fromOtherRoutine != nullptr) *fromOtherRoutine = false;
  return nullptr;
}

FrameEntry* cmpFindFrame(ParseNode* phrase, const char* name, int kind) {
  BlockContext* routine = cmpBlockContext();
  // From here on a non-null phrase has at least one child filled in.
  if (phraseEmpty(phrase)) phrase = nullptr;
  const char* named = phrase != nullptr ? phraseName(phrase) : nullptr;
  // Must precede sortOf below, since it switches the whole search to browse frames.
  if (phrase != nullptr && cmpChild(phrase, kPhraseFrameName) == nullptr && cmpChild(phrase, kPhraseBrowse) != nullptr)
    kind = kFrameBrowseNamed;
  // The name can come from the caller, the phrase or both; when both are given they must agree.
  if (named != nullptr && name != nullptr && !cmpSameFrameName(named, name)) {
    msgn(kMsgFrameNamesDiffer, {named});
    return nullptr;
  }
  if (name == nullptr) name = named;
  if (kind == kFrameBlockDefault && cmpChild(phrase, kPhraseDefaultOption) != nullptr) {
    msgn(kMsgFrameDefaultOption);
    return nullptr;
  }
  ScopeRecord* current = routine->currentScope;
  // DO blocks have no default frame of their own: the caller only asks for
  // success, which the enclosing block's default frame answers.
  if (kind == kFrameBlockDefault && name == nullptr && phrase == nullptr && current->blockNode == kNodeDo)
    if (FrameEntry* frame = nearestDefaultFrame(current)) return frame;
  const int sort = sortOf(kind);
  bool wrongKind = false;
  if (name != nullptr) {
    // These three kinds only look at a waiting definition; the others give it a scope as they find
    // it.
    const bool take = kind != kFrameKeepDefined && kind != kFrameMustExist && kind != kFrameDefine;
    if (FrameEntry* frame = cmpFindDefinedFrame(name, kind, take, &wrongKind)) return answer(frame, phrase, kind);
    if (FrameEntry* frame = inOpenScopes(name, sort, &wrongKind)) return answer(frame, phrase, kind);
    // A define request does not borrow, so a routine can define its own frame under a name that an
    // enclosing routine uses.
    if (routine->routineKind != 0 && kind != kFrameDefine)
      if (FrameEntry* frame = inEnclosingRoutines(name, sort, &wrongKind))
        return answer(borrow(frame, kind), phrase, kind);
    // What is left is a frame of this routine outside the open scopes. The range test accepts some
    // kinds by number, so the order of the kind constants matters.
    if (FrameEntry* frame = cmpFindFrameInScopes(routine->procedureScope, name, sort, &wrongKind)) {
      if (kind >= kFrameRoutineWide && kind <= kFrameMustExist) return answer(frame, phrase, kind);
      msgn(kMsgFrameUnusable);
      return nullptr;
    }
  } else if (kind != kFrameBlockDefault && kind != kFrameMarked) {
    // Without a name, the nearest enclosing default frame serves. Requests for a block default or
    // a marked frame go on to create their own.
    if (FrameEntry* frame = nearestDefaultFrame(current)) return answer(frame, phrase, kind);
  }
  if (kind == kFrameMustExist || kind == kFrameBrowseNamed) {
    msgn(kind == kFrameMustExist ? kMsgFrameMissing : kMsgBrowseMissing, {name != nullptr ? name : ""});
    return nullptr;
  }
  // A lookup ends quietly with null, even when the name exists in the other sort.
  if (kind == kFrameLookupOnly) return nullptr;
  // Set only by searches by name, so the name is not null here.
  if (wrongKind) {
    msgn(kMsgFrameWrongSort, {name});
    return nullptr;
  }
  return createFrame(phrase, name, kind);
}
