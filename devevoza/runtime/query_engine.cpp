/*
 * Runs index queries as trees of nodes that hand over one RECID at a time. qrQueryOpen builds a
 * tree from a packed description in a slot's pool, and each qrQueryPosition call asks the root for
 * one move, which passes down to the leaves' cursors. Nodes talk through the slot: currentRecid is
 * the candidate, wordBits the CONTAINS conditions it met, and the state bits tell of locks and
 * interrupted moves. A node offers next and back, and where it can also a test of the current
 * RECID (belongs) and a move to that RECID or a later one (fge); the builders choose join methods
 * by these.
 */
#include "devevoza/runtime/query_engine.h"

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/runtime/word_break.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kMsgWorkArray = 2730;
constexpr int kMsgNoSlot = 2731;
constexpr int kMsgSlotWithoutTree = 2732;
constexpr int kMsgNoLowKey = 2733;
constexpr int kMsgNodeStorage = 3205;
constexpr int kMsgMissingOperation = 6040;

constexpr int kObjectKindRecord = 4;
constexpr uint32_t kLockModeBits = 0x1F;
constexpr int kFindPlain = 1;
constexpr int kFindFromRecid = 4;
constexpr int kFindFirst = 1;
constexpr int kFindLast = 2;
constexpr int kFindNext = 3;
constexpr int kFindPrevious = 4;
// The lower 16 bits hold one bit for each CONTAINS condition. Bit 16 marks a RECID as stored even
// when it met no condition, so a stored value is never 0; kAllWords is that bit with all 16
// conditions.
constexpr int32_t kWordSeen = 0x10000;
constexpr int32_t kAllWords = 0x1FFFF;

// A taken slot without a tree points here instead of at a node.
QueryNode takenNoTree{};

// A slot's root tells its state: null is free, takenNoTree is taken without a query, anything else
// is a tree. Growing the vector can move the slots, so a QuerySlot pointer must not be kept across
// qrSlotAlloc.
std::vector<QuerySlot> slots;
bool serverMode = false;

// A set embedded in a node is open while it has an id.
bool setIsOpen(const RecidSet& set) { return set.id != 0; }
void closeSet(RecidSet* set) {
  if (!setIsOpen(*set)) return;
  qrSetClose(set);
  set->id = 0;
}

bool isForward(uint32_t mode) { return mode == kQrNext || mode == kQrFirst; }
uint8_t typeOf(const QueryNode* node) { return node->flags & kQrTypeMask; }
bool hasTree(const QuerySlot& slot) { return slot.root && slot.root != &takenNoTree; }

// Counts an index operation: servers count towards the yield, clients
// towards the next condition poll.
void countOperation(QuerySlot* slot) {
  if (serverMode) {
    // qrQueryPosition sets the count back to 0, so the yield limit applies to each call and not to
    // the whole query.
    ++slot->operations;
    return;
  }
  if (++slot->pollCounter >= kQrOperationsPerCall) slot->pollCounter = 0;
}
bool atYieldLimit(const QuerySlot* slot) { return serverMode && slot->operations >= kQrOperationsPerCall; }

// The lock bit follows the last find: set when a lock was asked and found.
void noteFind(QuerySlot* slot, int status) {
  if ((slot->lock & kLockModeBits) && status == 0)
    slot->state |= kQrHoldsLock;
  else
    slot->state &= ~kQrHoldsLock;
}

// Releases the lock the engine took on the current RECID and did not hand over.
void qrUnlock(QuerySlot* slot) {
  if (!(slot->state & kQrHoldsLock)) return;
  // The lock is found through currentRecid, so this must run before the candidate is replaced.
  // Clearing the bit afterwards makes a second call do nothing.
  dsmObjectUnlock(slot->owner, slot->table, kObjectKindRecord, slot->currentRecid, 0, nullptr);
  slot->state &= ~kQrHoldsLock;
}

// Locks a RECID a node chose without a find.
int qrLock(QuerySlot* slot, int32_t recid) {
  const int mode = static_cast<int>(slot->lock & kLockModeBits);
  if (!mode) return 0;
  const int status = dsmObjectLock(slot->owner, slot->table, kObjectKindRecord, recid, mode, 1, nullptr);
  noteFind(slot, status);
  return status;
}

int missingOperation(const char* name) {
  msgn(kMsgMissingOperation, {name});
  return kQrNone;
}

// ---- Index leaf ------------------------------------------------------------

int leafCursor(QuerySlot* slot, QueryLeaf* leaf) {
  if (leaf->cursor >= 0) return 0;
  int cursor = -1;
  const int status = dsmCursorCreate(slot->owner, slot->table, leaf->low->index, &cursor, 0);
  if (status == 0) leaf->cursor = static_cast<int16_t>(cursor);
  return status;
}

int leafDelivered(QuerySlot* slot, QueryLeaf* leaf, int status, int64_t recid) {
  noteFind(slot, status);
  slot->wordBits = 0;
  if (status == 0) slot->currentRecid = leaf->lastRecid = static_cast<int32_t>(recid);
  return status;
}

int leafNext(QuerySlot* slot, QueryNode* node) {
  auto* leaf = static_cast<QueryLeaf*>(node);
  // After a step back the last RECID is delivered again without touching the index. It is locked
  // anew, because the lock of its first delivery may have been handed over or released.
  if (leaf->replay) {
    leaf->replay = false;
    slot->currentRecid = leaf->lastRecid;
    slot->wordBits = 0;
    return qrLock(slot, leaf->lastRecid);
  }
  countOperation(slot);
  int findMode;
  // Without a cursor there is no place to go on from, so NEXT becomes a find of the bracket's
  // first entry and PREV one of its last.
  if (leaf->cursor < 0 || slot->mode == kQrFirst || slot->mode == kQrLast) {
    findMode = isForward(slot->mode) ? kFindFirst : kFindLast;
    if (int status = leafCursor(slot, leaf)) return status;
  } else {
    findMode = slot->mode == kQrNext ? kFindNext : kFindPrevious;
  }
  int64_t recid = 0;
  const int status = dsmCursorFind(slot->owner, leaf->cursor, leaf->low, leaf->high, kFindPlain, findMode,
                                   static_cast<int>(slot->lock & kLockModeBits), nullptr, &recid, nullptr);
  return leafDelivered(slot, leaf, status, recid);
}

// Stepping back keeps the cursor where it is and delivers the leaf's last
// RECID once more at the next move.
int leafBack(QuerySlot*, QueryNode* node) {
  auto* leaf = static_cast<QueryLeaf*>(node);
  if (leaf->cursor >= 0 && leaf->lastRecid) leaf->replay = true;
  return 0;
}

// Only a word leaf tests: is there an entry of its word for the current
// RECID? Other leaves leave the test to the access layer.
int leafBelongs(QuerySlot* slot, QueryNode* node) {
  if (!(node->flags & kQrWord)) return 0;
  auto* leaf = static_cast<QueryLeaf*>(node);
  countOperation(slot);
  int cursor = -1;
  // A cursor of its own keeps the test from moving the leaf's position. The find starts at the
  // current RECID: with 120 current, finding 120 means the word is there, while finding 135 means
  // it is not and gives kQrNone.
  if (int status = dsmCursorCreate(slot->owner, slot->table, leaf->low->index, &cursor, 0)) return status;
  int64_t recid = slot->currentRecid;
  int status = dsmCursorFind(slot->owner, cursor, leaf->low, leaf->high, kFindFromRecid, kFindNext, 0, nullptr,
                             &recid, nullptr);
  dsmCursorDelete(slot->owner, cursor, 0);
  if (status == 0 && recid != slot->currentRecid) status = kQrNone;
  return status;
}

int leafFge(QuerySlot* slot, QueryNode* node) {
  auto* leaf = static_cast<QueryLeaf*>(node);
  leaf->replay = false;
  countOperation(slot);
  if (int status = leafCursor(slot, leaf)) return status;
  // The find starts at the current RECID and lands on it or a later one. With 120 current, 120
  // confirms the candidate; 135 becomes the new candidate, which a merging AND then offers to its
  // other child.
  int64_t recid = slot->currentRecid;
  const int status = dsmCursorFind(slot->owner, leaf->cursor, leaf->low, leaf->high, kFindFromRecid, kFindNext,
                                   static_cast<int>(slot->lock & kLockModeBits), nullptr, &recid, nullptr);
  slot->wordBits = 0;
  if (status != 0) {
    qrUnlock(slot);
    return status;
  }
  if (recid == slot->currentRecid) {
    leaf->lastRecid = slot->currentRecid;
    return 0;
  }
  slot->state &= ~kQrHoldsLock;
  return leafDelivered(slot, leaf, status, recid);
}

// ---- RECID leaf ------------------------------------------------------------

int recidNext(QuerySlot* slot, QueryNode* node) {
  auto* leaf = static_cast<QueryRecidLeaf*>(node);
  // FIRST and LAST always deliver it; NEXT and PREV only from the side
  // the position says.
  if ((slot->mode == kQrNext && leaf->position >= 0) || (slot->mode == kQrPrev && leaf->position <= 0)) {
    leaf->position = slot->mode == kQrNext ? 1 : -1;
    slot->currentRecid = 0;
    return kQrNone;
  }
  leaf->position = 0;
  slot->currentRecid = leaf->recid;
  slot->wordBits = 0;
  return qrLock(slot, leaf->recid);
}

int recidBack(QuerySlot* slot, QueryNode* node) {
  static_cast<QueryRecidLeaf*>(node)->position = isForward(slot->mode) ? -1 : 1;
  return 0;
}

int recidBelongs(QuerySlot* slot, QueryNode* node) {
  return slot->currentRecid == static_cast<QueryRecidLeaf*>(node)->recid ? 0 : kQrNone;
}

int recidFge(QuerySlot* slot, QueryNode* node) {
  auto* leaf = static_cast<QueryRecidLeaf*>(node);
  leaf->position = 0;
  if (slot->currentRecid == leaf->recid) return 0;
  qrUnlock(slot);
  // A single RECID below the candidate can no longer match, so the leaf is left behind its end.
  // With 500 in the leaf, a candidate of 400 moves up to 500 and one of 600 ends with kQrNone.
  if (leaf->recid < slot->currentRecid) {
    leaf->position = 1;
    return kQrNone;
  }
  slot->currentRecid = leaf->recid;
  return qrLock(slot, leaf->recid);
}

// ---- AND ---------------------------------------------------------------------

void swapChildren(QueryAnd* node) { std::swap(node->first, node->second); }

// Merge: each child moves to the other's RECID until both stand on the same.
int andMergeNext(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  // mergeRecid is the candidate one child has given, -1 for none. If the first child gives 10 and
  // the other, asked from 10, gives 14, then 14 is the new candidate; the first is asked from 14,
  // and when it gives 14 too, both agree and it is delivered. After each swap, first is the child
  // to move next.
  for (;;) {
    const int status = a->mergeRecid == -1 ? qrNodeNext(slot, a->first) : qrNodeFge(slot, a->first);
    if (status == kQrYield || status == kQrStopped) return status;
    if (status != 0) {
      a->mergeRecid = -1;
      return status;
    }
    if (slot->currentRecid == a->mergeRecid) {
      a->mergeRecid = -1;
      return 0;
    }
    a->mergeRecid = slot->currentRecid;
    swapChildren(a);
    // The candidate and the swapped order stay in the node, so the next call goes on with fge
    // where this one left off. The same holds for a yield from a child, which is why that leaves
    // mergeRecid alone.
    if (atYieldLimit(slot)) return kQrYield;
  }
}

int andMergeFge(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  int status;
  while ((status = qrNodeFge(slot, a->first)) == 0 && slot->currentRecid != a->mergeRecid) {
    a->mergeRecid = slot->currentRecid;
    swapChildren(a);
    if (atYieldLimit(slot)) return kQrYield;
  }
  if (status != kQrYield && status != kQrStopped) a->mergeRecid = -1;
  return status;
}

// Drive and test: the first child delivers, the second only tests.
int andTestLoop(QuerySlot* slot, QueryAnd* a, int status) {
  for (;;) {
    if (status != 0) return status;
    // The driving child can lose its duplicates flag during the run, as an OR on its last child
    // does; the AND follows it so that a duplicate remover above can stop storing RECIDs.
    if (!(a->first->flags & kQrDuplicates)) a->flags &= ~kQrDuplicates;
    status = qrNodeBelongs(slot, a->second);
    if (status == 0) return 0;
    qrUnlock(slot);
    if (status != kQrNone) return status;
    // Yielding here loses nothing: the rejected RECID is finished and unlocked, and the next call
    // starts by moving the driving child on.
    if (atYieldLimit(slot)) return kQrYield;
    status = qrNodeNext(slot, a->first);
  }
}

int andTestNext(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  if (atYieldLimit(slot)) return kQrYield;
  return andTestLoop(slot, a, qrNodeNext(slot, a->first));
}

int andTestFge(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  return andTestLoop(slot, a, qrNodeFge(slot, a->first));
}

// Collects the RECIDs of a child into the node's set, without locks.
int collectSet(QuerySlot* slot, QueryAnd* a) {
  // The collecting moves use the same slot as the query, so its candidate, lock mode, state and
  // condition bits are put aside and restored on every way out of the loop. With lock 0 the RECIDs
  // are gathered without locking their records.
  const int32_t recid = slot->currentRecid;
  const uint32_t lock = slot->lock;
  const uint8_t state = slot->state;
  const uint16_t bits = slot->wordBits;
  slot->lock = 0;
  slot->wordBits = 0;
  int status;
  while ((status = qrNodeNext(slot, a->second)) == 0) {
    // The set is made when the first RECID arrives. A null set after a complete collection
    // therefore means that the second child had none and the AND can match nothing.
    if (!a->set) {
      a->set = static_cast<RecidSet*>(poolAllocZNoFail(&slot->pool, sizeof(RecidSet)));
      if (!a->set) {
        status = kQrNoNodeStorage;
        break;
      }
      qrSetOpen(a->set, 1);
    }
    // The seen bit makes the stored value nonzero even without a condition, since andSetNext reads
    // 0 as absent.
    qrSetInsert(a->set, slot->currentRecid, slot->wordBits + kWordSeen, kAllWords);
    if (qrSetFailed()) {
      status = kQrStopped;
      break;
    }
    slot->wordBits = 0;
    if (atYieldLimit(slot)) {
      status = kQrYield;
      break;
    }
  }
  slot->currentRecid = recid;
  slot->lock = lock;
  slot->state = state;
  slot->wordBits = bits;
  // The pending flag stays on after a yield or a stop, so the next call adds to the same set. For
  // any other end it is cleared, and kQrNone is the normal one.
  if (status == kQrYield || status == kQrStopped) return status;
  a->flags &= ~kQrSetPending;
  if (status == kQrNone) return a->set ? 0 : kQrNone;
  return status;
}

int andSetNext(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  if (a->flags & kQrSetPending) {
    if (int status = collectSet(slot, a)) return status;
  }
  if (!a->set) return kQrNone;
  for (int status = qrNodeNext(slot, a->first);; status = qrNodeNext(slot, a->first)) {
    if (status != 0) return status;
    // When the driving child can repeat a RECID, the match writes 0 over the stored value, so a
    // second arrival finds 0 and is passed over. Otherwise a plain look-up is enough.
    const int32_t value = (a->first->flags & kQrDuplicates) ? qrSetReplace(a->set, slot->currentRecid, 0)
                                                             : qrSetFind(a->set, slot->currentRecid, 0);
    if (qrSetFailed()) return kQrStopped;
    if (value != 0) {
      // The cast drops the seen bit: a stored 0x10005 adds 0x0005, conditions 1 and 3, to those
      // the driving child met.
      slot->wordBits |= static_cast<uint16_t>(value);
      return 0;
    }
    qrUnlock(slot);
    if (atYieldLimit(slot)) return kQrYield;
  }
}

int andBack(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  // In the middle of a merge, first is the child still to be moved; swapping back brings forward
  // the one that gave the candidate. It alone steps back, as the other is found again with fge.
  if (a->mergeRecid != -1) swapChildren(a);
  a->mergeRecid = -1;
  return qrNodeBack(slot, a->first);
}

int andBelongs(QuerySlot* slot, QueryNode* node) {
  auto* a = static_cast<QueryAnd*>(node);
  // Children without words are not asked, since their conditions are left to the access layer's
  // check of the record.
  for (QueryNode* child : {a->first, a->second})
    if (child->flags & kQrWord) {
      if (int status = qrNodeBelongs(slot, child)) return status;
    }
  return 0;
}

// ---- OR ----------------------------------------------------------------------

// Delivers the first child's RECIDs, then the second's.
int orNext(QuerySlot* slot, QueryNode* node) {
  auto* o = static_cast<QueryOr*>(node);
  while (o->first) {
    const int status = qrNodeNext(slot, o->first);
    // Once a single child is left and it does not repeat itself, the OR cannot repeat within that
    // child either. A RECID may still have come from the earlier child, which distinctNext looks
    // up in its set.
    if (!o->second && !(o->first->flags & kQrDuplicates)) o->flags &= ~kQrDuplicates;
    if (status != kQrNone) return status;
    o->first = o->second;
    o->second = nullptr;
  }
  return kQrNone;
}

int orBack(QuerySlot* slot, QueryNode* node) {
  auto* o = static_cast<QueryOr*>(node);
  return o->first ? qrNodeBack(slot, o->first) : 0;
}

int orBelongs(QuerySlot* slot, QueryNode* node) {
  auto* o = static_cast<QueryOr*>(node);
  int wordChildren = 0;
  for (QueryNode* child : {o->first, o->second}) {
    if (!child || !(child->flags & kQrWord)) continue;
    ++wordChildren;
    const int status = qrNodeBelongs(slot, child);
    if (status == 0) return 0;
    if (status != kQrNone) return status;
  }
  // A child that cannot be tested might hold the RECID, so the OR rejects it only when both
  // children are word nodes and both said no.
  return wordChildren == 2 ? kQrNone : 0;
}

// ---- Duplicate remover ---------------------------------------------------------

int distinctNext(QuerySlot* slot, QueryNode* node) {
  auto* d = static_cast<QueryDistinct*>(node);
  for (;;) {
    if (atYieldLimit(slot)) return kQrYield;
    const int status = qrNodeNext(slot, d->child);
    if (status == kQrNone) {
      closeSet(&d->set);
      return kQrNone;
    }
    if (status != 0) return status;
    int32_t previous;
    // While the child can repeat itself, each RECID is entered in the set. Later it is enough to
    // look RECIDs up against the earlier ones, and if no set was ever opened there is nothing to
    // compare.
    if (d->child->flags & kQrDuplicates) {
      if (!setIsOpen(d->set)) qrSetOpen(&d->set, (slot->queryFlags & 1) ? 1 : 0);
      previous = qrSetInsert(&d->set, slot->currentRecid, kAllWords, slot->wordBits);
    } else if (!setIsOpen(d->set)) {
      return 0;
    } else {
      previous = qrSetFind(&d->set, slot->currentRecid, 0);
      if (previous == -1) previous = kQrSetPresent;
    }
    if (qrSetFailed()) return kQrStopped;
    // A repeated RECID is worth another delivery only when it brings a condition not yet covered.
    // With 0x10001 stored and condition 2 met now, wanted is 0x10002 and bit 1 is new, so it is
    // delivered with bits 0x0003. A stored kAllWords covers every wanted bit and drops it.
    const int32_t wanted = slot->wordBits + kWordSeen;
    if (wanted & ~previous) {
      slot->wordBits |= static_cast<uint16_t>(previous);
      return 0;
    }
    qrUnlock(slot);
  }
}

int distinctBack(QuerySlot* slot, QueryNode* node) {
  return qrNodeBack(slot, static_cast<QueryDistinct*>(node)->child);
}

// ---- CONTAINS wrapper ----------------------------------------------------------

void markCondition(QuerySlot* slot, const QueryContains* c) {
  // Conditions count from 1, so condition 3 sets 0x0004.
  slot->wordBits |= static_cast<uint16_t>(1u << (c->condition - 1));
}

int containsNext(QuerySlot* slot, QueryNode* node) {
  auto* c = static_cast<QueryContains*>(node);
  // A CONTAINS text without words has no child and matches no record.
  if (!c->child) {
    slot->currentRecid = 0;
    return kQrNone;
  }
  const int status = qrNodeNext(slot, c->child);
  if (status == 0) markCondition(slot, c);
  // Copied again at each move because the child's flag can be cleared while it runs.
  c->flags = (c->flags & ~kQrDuplicates) | (c->child->flags & kQrDuplicates);
  return status;
}

int containsBack(QuerySlot* slot, QueryNode* node) {
  auto* c = static_cast<QueryContains*>(node);
  return c->child ? qrNodeBack(slot, c->child) : 0;
}

int containsBelongs(QuerySlot* slot, QueryNode* node) {
  auto* c = static_cast<QueryContains*>(node);
  if (!c->child) return kQrNone;
  const int status = qrNodeBelongs(slot, c->child);
  if (status == 0) markCondition(slot, c);
  return status;
}

int containsFge(QuerySlot* slot, QueryNode* node) {
  auto* c = static_cast<QueryContains*>(node);
  if (!c->child) {
    qrUnlock(slot);
    slot->wordBits = 0;
    return kQrNone;
  }
  const int status = qrNodeFge(slot, c->child);
  if (status == 0) markCondition(slot, c);
  return status;
}

// ---- Operation table -------------------------------------------------------------

using Operation = int (*)(QuerySlot*, QueryNode*);
struct FirstBack {
  Operation next;
  Operation back;
};
// Indexed by the node's kind bytes; 0 and the empty entries mean the node
// lacks the operation.
const FirstBack firstBackTable[] = {
    {nullptr, nullptr},        {leafNext, leafBack},     {andMergeNext, andBack}, {andTestNext, andBack},
    {andSetNext, andBack},     {orNext, orBack},         {distinctNext, distinctBack},
    {containsNext, containsBack}, {recidNext, recidBack},
};
// The builders write these positions as plain numbers, so the order of the entries is fixed. The
// two tables differ: a RECID leaf is 6 here and 7 for fge, and an AND has one test but two ways to
// do fge.
const Operation belongsTable[] = {nullptr, leafBelongs, andBelongs, orBelongs, nullptr, containsBelongs, recidBelongs};
const Operation fgeTable[] = {nullptr, leafFge, andMergeFge, andTestFge, nullptr, nullptr, containsFge, recidFge};

template <size_t N>
Operation entry(const Operation (&table)[N], uint8_t kind) {
  // An unknown kind is treated like a missing operation; the caller then reports message 6040 and
  // returns kQrNone.
  return kind < N ? table[kind] : nullptr;
}

// ---- Freeing -------------------------------------------------------------------

void freeNode(QuerySlot* slot, QueryNode* node) {
  // This gives back cursors and RECID sets, which the pool knows nothing of. The nodes' memory
  // goes with the pool, so the walk has to come before poolReset.
  if (!node) return;
  switch (typeOf(node)) {
    case kQrTypeLeaf: {
      auto* leaf = static_cast<QueryLeaf*>(node);
      if (leaf->cursor >= 0) dsmCursorDelete(slot->owner, leaf->cursor, 0);
      leaf->cursor = -1;
      break;
    }
    case kQrTypeAnd: {
      auto* a = static_cast<QueryAnd*>(node);
      if (a->set) closeSet(a->set);
      freeNode(slot, a->first);
      freeNode(slot, a->second);
      break;
    }
    case kQrTypeContains:
      freeNode(slot, static_cast<QueryContains*>(node)->child);
      break;
    case kQrTypeOr:
      freeNode(slot, static_cast<QueryOr*>(node)->first);
      freeNode(slot, static_cast<QueryOr*>(node)->second);
      break;
    case kQrTypeDistinct: {
      auto* d = static_cast<QueryDistinct*>(node);
      closeSet(&d->set);
      freeNode(slot, d->child);
      break;
    }
    default:
      break;
  }
}

void treeFree(QuerySlot* slot) {
  if (!hasTree(*slot)) return;
  freeNode(slot, slot->root);
  slot->root = &takenNoTree;
  poolReset(&slot->pool);
}

template <typename Node>
Node* newNode(QuerySlot* slot) {
  return static_cast<Node*>(poolAllocZNoFail(&slot->pool, sizeof(Node)));
}

// ---- Tree build ----------------------------------------------------------------

uint16_t readU16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

const QueryKey* keyAt(const QueryKey* keys, size_t count, uint16_t index) {
  return index < count ? &keys[index] : nullptr;
}

QueryNode* buildIndexLeaf(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t count,
                          int* status) {
  // Index 0 stands for no low key, so the key list's first element cannot serve as one. The null
  // result with status 0 becomes kQrStopped in qrQueryOpen.
  const QueryKey* low = readU16(item + 4) ? keyAt(keys, count, readU16(item + 4)) : nullptr;
  if (!low || !low->key) {
    msgn(kMsgNoLowKey);
    return nullptr;
  }
  const uint16_t highIndex = readU16(item + 6);
  const QueryKey* high = highIndex == kQdNoKey ? nullptr : keyAt(keys, count, highIndex);
  auto* leaf = newNode<QueryLeaf>(slot);
  if (!leaf) {
    *status = kQrNoNodeStorage;
    return nullptr;
  }
  leaf->flags = kQrTypeLeaf | ((item[0] & kQdWholeIndex) ? kQrWholeIndex : 0);
  leaf->firstKind = 1;
  leaf->belongsKind = 1;
  leaf->fgeKind = (item[0] & kQdFge) ? 1 : 0;
  // Nodes come zeroed from the pool and 0 would count as an existing cursor, so "none yet" has to
  // be set. Cursors are made at the first move, not during the build.
  leaf->cursor = -1;
  leaf->indexInfo = 255;
  leaf->lowCopy = *low->key;
  leaf->low = &leaf->lowCopy;
  if (high && high->key) {
    leaf->highCopy = *high->key;
    leaf->high = &leaf->highCopy;
  }
  return leaf;
}

int32_t recidOfKey(const QueryKey& key) {
  if (key.flags & kQrKeyUnknown) return 0;
  // A ROWID holds its four bytes with the highest first, so 00 00 01 2C is 300. Other key types
  // are copied in the machine's own byte order; a value that is unknown or too short gives RECID
  // 0.
  if (key.type == kQrKeyRowid)
    return key.length == 4 ? static_cast<int32_t>(uint32_t{key.data[0]} << 24 | uint32_t{key.data[1]} << 16 |
                                                  uint32_t{key.data[2]} << 8 | key.data[3])
                           : 0;
  int32_t value = 0;
  if (key.data && key.length >= sizeof value) std::memcpy(&value, key.data, sizeof value);
  return value;
}

QueryNode* buildRecidLeaf(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t count,
                          int* status) {
  const QueryKey* key = keyAt(keys, count, readU16(item + 2));
  auto* leaf = newNode<QueryRecidLeaf>(slot);
  if (!leaf) {
    *status = kQrNoNodeStorage;
    return nullptr;
  }
  leaf->flags = kQrTypeRecid | kQrSingleRecid;
  leaf->firstKind = 8;
  leaf->belongsKind = 6;
  leaf->fgeKind = 7;
  leaf->recid = key ? recidOfKey(*key) : 0;
  leaf->position = -1;
  return leaf;
}

// The children of an AND or OR item: each child's size follows the header,
// the children follow the header rounded up to 4 bytes.
std::vector<const uint8_t*> childItems(const uint8_t* item) {
  const int count = item[1];
  std::vector<const uint8_t*> children;
  // The header is 2 bytes plus 2 for each child. Two children give 6 bytes, rounded up to 8; three
  // give exactly 8. Each following child starts where the size of the one before ends.
  size_t offset = (2 + 2 * static_cast<size_t>(count) + 3) & ~size_t{3};
  for (int n = 0; n < count; ++n) {
    children.push_back(item + offset);
    offset += readU16(item + 2 + 2 * n);
  }
  return children;
}

bool hasFge(const QueryNode* node) { return node->fgeKind != 0; }
bool hasBelongs(const QueryNode* node) { return node->belongsKind != 0; }

const WordBreakRules* buildRules = nullptr;
constexpr int kMaxContains = 16;

QueryNode* buildContains(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t count, int* status) {
  const int condition = item[1];
  if (condition > kMaxContains) {
    *status = kQrTooManyContains;
    return nullptr;
  }
  const QueryKey* key = keyAt(keys, count, readU16(item + 4));
  // A null tree with status 0 is a text without words, not an error. The wrapper is still built,
  // with both test operations, and answers that nothing matches.
  QueryNode* tree = key ? qrParseContains(slot, *key, buildRules, status) : nullptr;
  if (*status) return nullptr;
  auto* c = newNode<QueryContains>(slot);
  if (!c) {
    *status = kQrNoNodeStorage;
    return nullptr;
  }
  c->child = tree;
  c->condition = static_cast<uint16_t>(condition);
  c->flags = kQrTypeContains | kQrWord | (tree ? tree->flags & 0x58 : 0);
  c->firstKind = 7;
  c->belongsKind = !tree || hasBelongs(tree) ? 5 : 0;
  c->fgeKind = !tree || hasFge(tree) ? 6 : 0;
  return c;
}

bool isContainsItem(const uint8_t* item) { return (item[0] & 3) == kQdLeaf && (item[0] & kQdContains); }
bool isRecidItem(const uint8_t* item) {
  return (item[0] & 3) == kQdLeaf && !(item[0] & kQdContains) && (item[0] & kQdRecid);
}

// The order in which the CONTAINS children of an AND are joined, by a key
// of bit 0 fge, bit 1 belongs, bit 2 duplicates, bit 3 a whole index.
uint8_t joinKey(const QueryNode* node) {
  return (hasFge(node) ? 1 : 0) | (hasBelongs(node) ? 2 : 0) | ((node->flags & kQrDuplicates) ? 4 : 0) |
         ((node->flags & kQrWholeIndex) ? 8 : 0);
}

QueryNode* buildAnd(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t count, int* status) {
  const std::vector<const uint8_t*> children = childItems(item);
  std::vector<QueryNode*> words;
  const uint8_t* recidChild = nullptr;
  for (const uint8_t* child : children) {
    if (isRecidItem(child)) recidChild = child;
    if (!isContainsItem(child)) continue;
    QueryNode* node = buildContains(slot, child, keys, count, status);
    if (!node) return nullptr;
    words.push_back(node);
  }
  QueryNode* result = nullptr;
  // Each pair is a mask and the joinKey value wanted under it. Words that can neither test nor
  // reposition come first, those on a whole index ahead of the rest; then come fge alone, both
  // operations, and belongs alone. A key of 3 is taken in the fifth pass, and the last pass
  // accepts whatever remains.
  static constexpr uint8_t passes[][2] = {{0x0f, 0x0c}, {0x0b, 0x08}, {0x07, 0x04}, {0x03, 0x01},
                                          {0x03, 0x03}, {0x03, 0x02}, {0x00, 0x00}};
  for (const auto& pass : passes)
    for (size_t n = words.size(); n-- > 0;) {
      if (!words[n] || (joinKey(words[n]) & pass[0]) != pass[1]) continue;
      result = result ? qrNewAnd(slot, result, words[n]) : words[n];
      words[n] = nullptr;
      if (!result) {
        *status = kQrNoNodeStorage;
        return nullptr;
      }
    }
  // A RECID child answers the AND with the word conditions; the other
  // conditions are the access layer's WHERE check.
  if (recidChild) {
    QueryNode* node = buildRecidLeaf(slot, recidChild, keys, count, status);
    if (!node) return result;
    return result ? qrNewAnd(slot, result, node) : node;
  }
  // A word result that cannot reposition is not joined with index brackets, since that would mean
  // collecting one side into a set. The brackets' conditions are left to the access layer.
  if (result && !hasFge(result)) return result;
  for (const uint8_t* child : children) {
    if (isContainsItem(child)) continue;
    QueryNode* node = qrBuildNode(slot, child, keys, count, status);
    if (!node) break;
    result = result ? qrNewAnd(slot, result, node) : node;
    if (!result) {
      *status = kQrNoNodeStorage;
      return nullptr;
    }
  }
  return result;
}

QueryNode* buildOr(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t count, int* status) {
  std::vector<QueryNode*> built;
  for (const uint8_t* child : childItems(item)) {
    QueryNode* node = qrBuildNode(slot, child, keys, count, status);
    // An OR cannot do without a child as an AND can: records found by that child alone would be
    // lost.
    if (!node) return nullptr;
    built.push_back(node);
  }
  // The passes put single RECIDs first, then whole brackets, then the
  // leaves that cannot deliver duplicates before those that can.
  static constexpr uint8_t passes[][2] = {{0x48, 0x48}, {0x40, 0x40}, {0x18, 0x08},
                                          {0x10, 0x00}, {0x08, 0x08}, {0x08, 0x00}};
  QueryNode* result = nullptr;
  for (const auto& pass : passes)
    for (QueryNode*& node : built) {
      // A node is set to null once joined, so later passes do not take it twice. The last two
      // passes are each other's opposite, so no child is left over.
      if (!node || (node->flags & pass[0]) != pass[1]) continue;
      result = result ? qrNewOr(slot, result, node) : node;
      node = nullptr;
      if (!result) {
        *status = kQrNoNodeStorage;
        return nullptr;
      }
    }
  return result;
}

QueryNode* newDistinct(QuerySlot* slot, QueryNode* child) {
  auto* d = newNode<QueryDistinct>(slot);
  if (!d) return nullptr;
  d->flags = kQrTypeDistinct | (child->flags & 0x70);
  d->firstKind = 6;
  d->belongsKind = hasBelongs(child) ? 4 : 0;
  d->fgeKind = hasFge(child) ? 5 : 0;
  d->child = child;
  d->set.root = -1;
  return d;
}

// Above 0 inside nested calls of qrBuildNode, so that a duplicate remover is put on the root alone
// and not on each level.
int buildDepth = 0;

}  // namespace

void qrSetServerMode(bool server) { serverMode = server; }

int qrSlotCapacity() { return static_cast<int>(slots.size()); }

QuerySlot* qrSlotOf(int16_t handle) {
  if (handle == kQrNoHandle || !(handle & kQrHandleBit)) return nullptr;
  // The handle's marker bit is masked off after the cast to unsigned. Index 0 is not given out,
  // and a free slot is refused, so a handle kept after its slot was freed gives null until the
  // slot is taken again.
  const size_t index = static_cast<uint16_t>(handle) & kQrHandleMask;
  if (index == 0 || index >= slots.size() || !slots[index].root) return nullptr;
  return &slots[index];
}

int qrSlotAlloc(int16_t* handle, DsmContext* context, int16_t user) {
  // A handle that still names a taken slot keeps it, so reopening a query reuses the slot;
  // qrQueryOpen then frees the tree it held.
  if (qrSlotOf(*handle)) return 0;
  if (slots.empty()) slots.resize(kQrSlotGrowth);
  size_t index = 1;
  while (index < slots.size() && slots[index].root) ++index;
  if (index == slots.size()) slots.resize(slots.size() + kQrSlotGrowth);
  QuerySlot& slot = slots[index];
  slot = QuerySlot{};
  slot.owner = context;
  slot.root = &takenNoTree;
  slot.user = user;
  poolInit(&slot.pool, 0);
  *handle = static_cast<int16_t>(kQrHandleBit | index);
  return 0;
}

int qrNodeNext(QuerySlot* slot, QueryNode* node) {
  const FirstBack& entry = firstBackTable[node->firstKind < std::size(firstBackTable) ? node->firstKind : 0];
  return entry.next ? entry.next(slot, node) : missingOperation("qrNodeNext");
}

int qrNodeBack(QuerySlot* slot, QueryNode* node) {
  const FirstBack& entry = firstBackTable[node->firstKind < std::size(firstBackTable) ? node->firstKind : 0];
  return entry.back ? entry.back(slot, node) : missingOperation("qrNodeBack");
}

int qrNodeBelongs(QuerySlot* slot, QueryNode* node) {
  const Operation op = entry(belongsTable, node->belongsKind);
  return op ? op(slot, node) : missingOperation("qrNodeBelongs");
}

int qrNodeFge(QuerySlot* slot, QueryNode* node) {
  const Operation op = entry(fgeTable, node->fgeKind);
  return op ? op(slot, node) : missingOperation("qrNodeFge");
}

QueryNode* qrNewAnd(QuerySlot* slot, QueryNode* a, QueryNode* b) {
  auto* node = newNode<QueryAnd>(slot);
  if (!node) return nullptr;
  node->flags = kQrTypeAnd | ((a->flags | b->flags) & kQrWord) | (a->flags & b->flags & kQrSingleRecid);
  node->mergeRecid = -1;
  node->belongsKind = hasBelongs(a) && hasBelongs(b) ? 2 : 0;
  // The join depends on what the children can do. If both have fge they are merged; if the other
  // can only test, the fge child drives and the other checks each RECID; if it can do neither, its
  // RECIDs are collected into a set first. The last case leaves fgeKind at 0, as the set join
  // cannot reposition.
  if (hasFge(a) || hasFge(b)) {
    QueryNode* first = hasFge(a) ? a : b;
    QueryNode* other = first == a ? b : a;
    node->first = first;
    node->second = other;
    node->flags |= first->flags & kQrWholeIndex;
    if (hasFge(other)) {
      node->firstKind = node->fgeKind = 2;
    } else if (hasBelongs(other)) {
      node->firstKind = node->fgeKind = 3;
    } else {
      node->firstKind = 4;
      node->flags |= kQrSetPending;
    }
  } else if (hasBelongs(a) || hasBelongs(b)) {
    // The child that cannot test has to drive. When both can, a single RECID as b drives, as one
    // candidate is then all there is to test; otherwise a does.
    QueryNode* first = !hasBelongs(a) ? a : !hasBelongs(b) ? b : (b->flags & kQrSingleRecid) ? b : a;
    node->first = first;
    node->second = first == a ? b : a;
    node->firstKind = 3;
    node->flags |= first->flags & (kQrDuplicates | kQrWholeIndex);
  } else {
    // The child with the higher order drives and the other is collected, which keeps the set
    // small. A whole index with duplicates scores 4 + 2 + 1 = 7, a single RECID without other
    // marks 0, so the set would hold that one RECID. On a tie a drives.
    auto order = [](const QueryNode* n) {
      return ((n->flags & kQrWholeIndex) ? 4 : 0) | ((n->flags & kQrSingleRecid) ? 0 : 2) |
             ((n->flags & kQrDuplicates) ? 1 : 0);
    };
    node->first = order(b) > order(a) ? b : a;
    node->second = node->first == a ? b : a;
    node->firstKind = 4;
    node->flags |= kQrSetPending | (node->first->flags & kQrWholeIndex);
  }
  return node;
}

QueryNode* qrNewOr(QuerySlot* slot, QueryNode* a, QueryNode* b) {
  auto* node = newNode<QueryOr>(slot);
  if (!node) return nullptr;
  node->flags = 0x0a | ((a->flags | b->flags) & 0x30) | (a->flags & b->flags & kQrSingleRecid);
  auto order = [](const QueryNode* n) {
    return ((n->flags & kQrSingleRecid) ? 4 : 0) | ((n->flags & kQrWholeIndex) ? 0 : 2) |
           ((n->flags & kQrDuplicates) ? 1 : 0);
  };
  node->first = order(b) > order(a) ? b : a;
  node->second = node->first == a ? b : a;
  // fgeKind stays 0: the second child's RECIDs come after all of the first's and may be lower, so
  // an OR has no rising order to reposition in.
  node->firstKind = 5;
  node->belongsKind = hasBelongs(a) && hasBelongs(b) ? 3 : 0;
  return node;
}

QueryNode* qrBuildNode(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t keyCount,
                       int* status) {
  const bool outermost = buildDepth == 0;
  ++buildDepth;
  QueryNode* node = nullptr;
  switch (item[0] & 3) {
    case kQdAnd:
      node = buildAnd(slot, item, keys, keyCount, status);
      break;
    case kQdOr:
      node = buildOr(slot, item, keys, keyCount, status);
      break;
    default:
      if (item[0] & kQdContains)
        node = buildContains(slot, item, keys, keyCount, status);
      else if (item[0] & kQdRecid)
        node = buildRecidLeaf(slot, item, keys, keyCount, status);
      else
        node = buildIndexLeaf(slot, item, keys, keyCount, status);
      break;
  }
  --buildDepth;
  if (outermost && node && (node->flags & kQrDuplicates)) {
    // With words in the tree a repeated RECID may meet further conditions, so the duplicate
    // remover also has to compare condition bits.
    if (node->flags & kQrWord) slot->queryFlags |= 1;
    node = newDistinct(slot, node);
    if (!node) *status = kQrNoNodeStorage;
  }
  return node;
}

int qrQueryOpen(QueryOpenRequest* request) {
  qrSlotAlloc(request->handle, request->context, request->user);
  QuerySlot* slot = qrSlotOf(*request->handle);
  treeFree(slot);
  slot->mode = static_cast<uint32_t>(-1);
  slot->table = request->table;
  slot->queryFlags = 0;
  int status = 0;
  // The rules reach buildContains through this variable and are cleared right after the build, so
  // they need not outlive the call.
  buildRules = request->rules;
  QueryNode* root = qrBuildNode(slot, request->description, request->keys, request->keyCount, &status);
  buildRules = nullptr;
  if (root && status == 0) {
    slot->root = root;
    slot->state = kQrFresh;
    return 0;
  }
  // The pool is emptied and the root set to null, which makes the slot free again, unlike
  // treeFree, which leaves it taken.
  if (root) freeNode(slot, root);
  poolReset(&slot->pool);
  slot->root = nullptr;
  *request->handle = kQrNoHandle;
  if (status == kQrNoNodeStorage) msgn(kMsgNodeStorage);
  if (status == kQrNoWorkArray) msgn(kMsgWorkArray);
  // Status 0 without a tree, such as a missing low key, has no code of its own and is returned as
  // kQrStopped. Errors in a CONTAINS text go back as they are, without a message.
  if (status == 0 || status == kQrNoNodeStorage || status == kQrNoWorkArray) return kQrStopped;
  return status;
}

int qrQueryPosition(QueryMove* move) {
  if (move->handle == kQrNoHandle) {
    msgn(kMsgNoSlot);
    return kQrBadSlot;
  }
  QuerySlot* slot = qrSlotOf(move->handle);
  if (!slot || !hasTree(*slot)) {
    msgn(kMsgSlotWithoutTree);
    return kQrBadSlot;
  }
  uint32_t mode = move->mode;
  const uint8_t rootType = typeOf(slot->root);
  const bool fresh = slot->state & kQrFresh;
  // A single leaf can be moved in each direction. Any other tree runs forward alone, so FIRST is
  // accepted just before the first completed move, where it means the same as NEXT; the other
  // modes are refused.
  if (rootType != kQrTypeLeaf && rootType != kQrTypeRecid) {
    if (mode == kQrFirst && fresh)
      mode = kQrNext;
    else if (mode != kQrNext)
      return kQrModeNotServed;
  } else if (mode == kQrPrev && fresh) {
    mode = kQrLast;
  }
  slot->operations = 0;
  slot->pollCounter = 255;
  // After a yield the interrupted move goes on with its old mode and lock, and those of this
  // request are ignored. A rejection is left in the request's flags as well.
  if (!(slot->state & kQrYielded)) {
    slot->mode = mode;
    slot->lock = move->lock;
    if ((move->flags & kQrRejected) && !(slot->state & kQrWasStopped) && typeOf(slot->root) == kQrTypeDistinct &&
        (slot->queryFlags & 1)) {
      auto* d = static_cast<QueryDistinct*>(slot->root);
      // The caller turned the last RECID down with the conditions it had then. Storing just those
      // bits lets distinctNext deliver it once more if it returns with a further condition.
      if (setIsOpen(d->set)) qrSetReplace(&d->set, slot->currentRecid, slot->wordBits + kWordSeen);
    }
    move->flags &= ~kQrRejected;
  }
  slot->state &= ~(kQrYielded | kQrWasStopped);
  const int status = qrNodeNext(slot, slot->root);
  switch (status) {
    case 0:
      move->recid = slot->currentRecid;
      move->wordBits = slot->wordBits;
      // The lock now belongs to the caller. The bit is cleared without unlocking, so a later
      // qrUnlock does not take the lock away.
      slot->state &= ~(kQrHoldsLock | kQrFresh);
      break;
    case kQrYield:
      // kQrFresh is kept, so a caller that repeats its FIRST after a yield on the first move is
      // not refused.
      slot->state |= kQrYielded;
      break;
    case kQrStopped:
      qrUnlock(slot);
      slot->state = (slot->state | kQrWasStopped) & ~kQrFresh;
      break;
    case kQrLockFailed:
      break;
    case kQrLockWait:
    case kQrLockBusy:
      move->recid = slot->currentRecid;
      break;
    default:
      slot->state &= ~kQrFresh;
      break;
  }
  return status;
}

void qrQueryRoot(int16_t handle) {
  QuerySlot* slot = qrSlotOf(handle);
  if (slot && hasTree(*slot)) qrNodeBack(slot, slot->root);
}

int16_t* qrQueryKeyPos(int16_t handle) {
  QuerySlot* slot = qrSlotOf(handle);
  if (!slot || !hasTree(*slot) || typeOf(slot->root) != kQrTypeLeaf) return nullptr;
  // The address lies inside the leaf and is valid until the tree is freed. The cursor it points to
  // is -1 before the first move.
  return &static_cast<QueryLeaf*>(slot->root)->cursor;
}

void qrSlotFree(int16_t* handle) {
  QuerySlot* slot = qrSlotOf(*handle);
  if (slot) {
    treeFree(slot);
    // treeFree does nothing for a slot without a tree, so the pool is reset here for that case
    // too.
    poolReset(&slot->pool);
    *slot = QuerySlot{};
  }
  *handle = kQrNoHandle;
}

void qrCloseUserQueries(DsmContext* context, int16_t user) {
  for (size_t index = 1; index < slots.size(); ++index) {
    if (!slots[index].root || slots[index].owner != context || slots[index].user != user) continue;
    // The owners' handles are not changed. They stop resolving when the slot is freed, but would
    // name another query once the slot is taken again.
    int16_t handle = static_cast<int16_t>(kQrHandleBit | index);
    qrSlotFree(&handle);
  }
}

void qrFreeSlots() {
  for (size_t index = 1; index < slots.size(); ++index) {
    int16_t handle = static_cast<int16_t>(kQrHandleBit | index);
    qrSlotFree(&handle);
  }
  slots.clear();
  slots.shrink_to_fit();
}

namespace {

// A word leaf: the bracket of one word (or of the words it begins) in the
// CONTAINS key's word index.
QueryNode* newWordLeaf(QuerySlot* slot, int16_t index, const uint8_t* word, bool prefix) {
  auto* leaf = newNode<QueryLeaf>(slot);
  if (!leaf) return nullptr;
  leaf->flags = kQrTypeLeaf | kQrWord | (prefix ? kQrDuplicates : 0);
  leaf->firstKind = 1;
  // Under one exact word the entries follow the RECID, so the leaf can test and reposition. A
  // prefix spans several words, where RECIDs start over with each word and can repeat, so it does
  // neither and is marked for duplicates.
  leaf->belongsKind = leaf->fgeKind = prefix ? 0 : 1;
  leaf->cursor = -1;
  leaf->indexInfo = 255;
  uint8_t text[1 + kWbMaxWord];
  std::memcpy(text, word + 1, word[0]);
  DsmKeyComponent component{};
  component.type = kRecCharacter;
  component.value.bytes = RecBytes{text, word[0], word[0]};
  DsmKeyComponent* list[] = {&component};
  keyBracketBuild(kKeyFormStored, 0, index, 1, prefix ? kFindBegins : kFindEqual, list, nullptr, -1,
                  &leaf->lowCopy, -1, &leaf->highCopy);
  leaf->low = &leaf->lowCopy;
  leaf->high = &leaf->highCopy;
  return leaf;
}

constexpr int kOpBottom = 1;
constexpr int kOpOpen = kWbTokenOpen;

// AND binds tighter than OR. The bottom and an open bracket give 0, and reduceDownTo stops at them
// by name.
int precedence(int op) { return op == kWbTokenAnd ? 2 : op == kWbTokenOr ? 1 : 0; }

}  // namespace

// Operator-precedence parse: each stack entry is an operand with the operator before it. In "a OR
// b AND c" the AND does not reduce the weaker OR, so b AND c is joined first at the end. In "a AND
// b OR c" the OR reduces a AND b before it is pushed. After an error the nodes built so far stay
// in the pool, which qrQueryOpen resets.
QueryNode* qrParseContains(QuerySlot* slot, const QueryKey& key, const WordBreakRules* rules, int* status) {
  struct Entry {
    int op;  // the operator before the operand: AND, OR, "(" or the bottom
    QueryNode* operand;
  };
  std::vector<Entry> stack{{kOpBottom, nullptr}};
  int depth = 0;
  const int16_t index = key.key ? key.key->index : 0;
  // Joins the two top operands by the top entry's operator.
  auto reduce = [&]() -> bool {
    const Entry top = stack.back();
    stack.pop_back();
    QueryNode*& left = stack.back().operand;
    left = top.op == kWbTokenOr ? qrNewOr(slot, left, top.operand) : qrNewAnd(slot, left, top.operand);
    if (!left) *status = kQrNoNodeStorage;
    return left != nullptr;
  };
  auto reduceDownTo = [&](int minimum) -> bool {
    // The "not below" comparison also reduces an operator of equal strength, so a chain such as a
    // OR b OR c is joined from the left.
    while (stack.back().op != kOpBottom && stack.back().op != kOpOpen && precedence(stack.back().op) >= minimum)
      if (!reduce()) return false;
    return true;
  };
  auto pushOperator = [&](int op) -> bool {
    if (!reduceDownTo(precedence(op))) return false;
    stack.push_back({op, nullptr});
    return true;
  };
  WbTokenReader reader;
  wbReaderStart(&reader, key.data, key.length, 0);
  for (;;) {
    uint8_t out[1 + kWbMaxWord] = {};
    const int token = wbNextToken(&reader, rules, out);
    const bool operandExpected = stack.back().operand == nullptr;
    switch (token) {
      case kWbTokenPrefix:
        *status = kQrMisplacedStar;
        return nullptr;
      case kWbTokenEnd:
        if (depth != 0) {
          *status = kQrUnclosedOpen;
          return nullptr;
        }
        if (operandExpected) {
          // With the bottom entry alone the text held no words, which is no error: status stays 0
          // and the result is null. More entries mean that an operator has nothing after it.
          if (stack.size() != 1) *status = kQrNoOperand;
          return nullptr;
        }
        if (!reduceDownTo(0)) return nullptr;
        return stack.front().operand;
      case kWbTokenClose:
        if (--depth < 0) {
          *status = kQrUnopenedClose;
          return nullptr;
        }
        if (operandExpected) {
          *status = kQrMisplacedOperator;
          return nullptr;
        }
        if (!reduceDownTo(0)) return nullptr;
        {
          // After the reduction the top entry is the open bracket holding the whole inner tree. It
          // is dropped and the tree becomes the operand of the entry below, which is empty because
          // an opening bracket after an operand first pushes an AND.
          QueryNode* inner = stack.back().operand;
          stack.pop_back();
          stack.back().operand = inner;
        }
        break;
      case kWbTokenOpen:
        if (!operandExpected && !pushOperator(kWbTokenAnd)) return nullptr;
        stack.push_back({kOpOpen, nullptr});
        ++depth;
        break;
      case kWbTokenWord: {
        // Two words side by side, or a word after a closing bracket, are joined as if AND stood
        // between them.
        if (!operandExpected && !pushOperator(kWbTokenAnd)) return nullptr;
        QueryNode* leaf = newWordLeaf(slot, index, out, reader.prefix != 0);
        if (!leaf) {
          *status = kQrNoNodeStorage;
          return nullptr;
        }
        stack.back().operand = leaf;
        break;
      }
      case kWbTokenAnd:
      case kWbTokenOr:
        if (operandExpected) {
          *status = kQrMisplacedOperator;
          return nullptr;
        }
        if (!pushOperator(token)) return nullptr;
        break;
      default:
        *status = kQrMisplacedOperator;
        return nullptr;
    }
  }
}
