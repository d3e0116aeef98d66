#include "devevoza/dbmgr/dsm/dsm_cursor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/support/byte_order.h"

namespace {

// The process-wide cursor table: blocks of 32 slots, slot 0 of the first
// block never handed out. All dsm calls of a process run under the
// embedding driver's lock, so the table takes none.
struct CursorBlock {
  CxCursor slots[kCursorsPerBlock] = {};
};
std::vector<std::unique_ptr<CursorBlock>>& cursorBlocks() {
  static std::vector<std::unique_ptr<CursorBlock>> blocks;
  return blocks;
}

int16_t userNumberOf(const DsmContext* context) {
  return context->user ? context->user->userNumber : int16_t{-1};
}

CxCursor* slotAt(int cursorId) {
  auto& blocks = cursorBlocks();
  if (cursorId <= 0 || cursorId > cxCursorHighest()) return nullptr;
  return &blocks[static_cast<size_t>(cursorId / kCursorsPerBlock)]->slots[cursorId % kCursorsPerBlock];
}

void clearSlot(CxCursor* cursor) {
  delete[] cursor->keyBuffer;
  *cursor = CxCursor{};
}

// ---- The key buffer ----------------------------------------------------------

int keyLengthOf(const CxCursor* c) { return c->keyBuffer ? c->keyBuffer[1] - 3 : 0; }
std::span<const uint8_t> keyOf(const CxCursor* c) {
  return {c->keyBuffer + 3, static_cast<size_t>(keyLengthOf(c))};
}
uint32_t idOf(const CxCursor* c) { return c->keyBuffer ? getU32BE(c->keyBuffer + 3 + keyLengthOf(c)) : 0; }
void setId(CxCursor* c, uint32_t id) {
  if (c->keyBuffer) putU32BE(c->keyBuffer + 3 + keyLengthOf(c), id);
  c->cache = PositionCache{};
}

// Stands the cursor on `key` (the index manager's form) and `id`.
void setEntry(CxCursor* c, std::span<const uint8_t> key, uint32_t id) {
  const int length = static_cast<int>(key.size());
  cxKeyBufferGrow(c, length + 7);
  c->keyBuffer[0] = static_cast<uint8_t>(length + 7);
  c->keyBuffer[1] = static_cast<uint8_t>(length + 3);
  c->keyBuffer[2] = 1;
  std::copy(key.begin(), key.end(), c->keyBuffer + 3);
  putU32BE(c->keyBuffer + 3 + length, id);
  c->flags &= static_cast<uint16_t>(~(kCursorLowered | kCursorRaised));
  c->cache = PositionCache{};
}

// Stands the cursor on the entry a search reached, keeping the leaf it was
// found in for the next step.
void setFound(CxCursor* c, const KeyRequest& r) {
  const PositionCache cache = r.cache ? *r.cache : PositionCache{};
  setEntry(c, r.key, r.recordId);
  c->cache = cache;
}

// A DsmKey's stored key in the index manager's form: without its 3-byte header.
std::span<const uint8_t> managerKey(const DsmKey* key) {
  if (!key || key->length <= 0) return {};
  return {key->key + 3, static_cast<size_t>(key->length)};
}
// The stored components: after the 4 bytes of zeros and index number.
std::span<const uint8_t> componentsOf(std::span<const uint8_t> managerForm) {
  return managerForm.size() > 4 ? managerForm.subspan(4) : std::span<const uint8_t>{};
}

// Where an entry (its stored components and record id) lies against a
// bracket key (kBracket*); a missing bracket key holds everything.
int bracketOrder(std::span<const uint8_t> entry, uint32_t id, const DsmKey* bracket) {
  const auto b = componentsOf(managerKey(bracket));
  if (!bracket || bracket->length <= 4) return kBracketEqual;
  const auto components = componentsOf(entry);
  uint8_t e[kCxKeyMax + 4];
  const size_t length = std::min(components.size(), size_t{kCxKeyMax});
  std::copy_n(components.begin(), length, e);
  putU32BE(e + length, id);
  return keyBracketCompare(e, static_cast<int>(length + 4), b.data(), static_cast<int>(b.size()));
}

// A prefix find's bracket: the key without a closing high marker, without
// its last byte and without a trailing empty component.
std::vector<uint8_t> prefixOf(std::span<const uint8_t> key) {
  std::vector<uint8_t> p(key.begin(), key.end());
  const auto endsWith = [&p](std::initializer_list<uint8_t> tail) {
    return p.size() >= tail.size() && std::equal(tail.begin(), tail.end(), p.end() - static_cast<std::ptrdiff_t>(tail.size()));
  };
  if (p.size() > 7 && endsWith({0xFF, 0xFF, 0x00})) p.resize(p.size() - 3);
  if (!p.empty()) p.pop_back();
  if (p.size() > 5 && endsWith({0x01, 0xF0})) p.resize(p.size() - 2);
  return p;
}

// ---- Locking the record found -------------------------------------------------

// A private environment grants every lock at once; a negative identifier
// is the placeholder of another transaction's delete, which a find passes.
// A conflict gives -1216 (the caller waits) or -1217 with no-wait.
int lockFound(DsmContext* context, int table, uint32_t id, int lockMode) {
  if (static_cast<int32_t>(id) < 0) return kCxSkipEntry;
  if (!context->environment || (lockMode & kLockModeBits) == 0) return 0;
  const LockKey key{table, id};
  return lkLockRequest(context, &key, lockMode, kLockKindRecord, "dsmCursorFind", nullptr);
}

// ---- Finds and steps --------------------------------------------------------

struct FindArgs {
  const DsmKey* low = nullptr;   // the starting key
  const DsmKey* high = nullptr;  // the other key
  int kind = 0;
  int mode = 0;
  int lockMode = 0;
};

int vstFind(DsmContext* context, CxCursor* c, const FindArgs& a, uint32_t* id) {
  int32_t row = 0;
  c->vst.table = c->table;
  // The virtual-table steps read the bounds' stored keys whole.
  const auto whole = [](const DsmKey* key) {
    return key && key->length > 0 ? std::span<const uint8_t>{key->key, static_cast<size_t>(key->length) + 3}
                                   : std::span<const uint8_t>{};
  };
  const auto low = whole(a.low);
  const auto high = whole(a.high);
  const int status = a.mode == kCxModeFirst || a.mode == kCxModeLast
                         ? cxVstFind(context, &c->vst, &row, low, high, a.mode == kCxModeFirst ? kVstFirst : kVstLast)
                         : cxVstStep(context, &c->vst, &row, low, high, a.mode == kCxModeNext ? kCxNext : kCxPrevious);
  if (status == kVstPastTable) return kCxNotFound;
  *id = status == 0 ? static_cast<uint32_t>(row) : 0;
  return status;
}

KeyRequest requestOf(CxCursor* c, int flags) {
  KeyRequest r;
  r.flags = flags | kCxListEntry;
  r.area = c->area;
  r.root = c->root;
  r.cache = &c->cache;
  return r;
}

int cxStep(DsmContext* context, CxCursor* c, const FindArgs& a, uint32_t* id);

int cxFind(DsmContext* context, CxCursor* c, const FindArgs& a, uint32_t* id) {
  c->currentBuffer = 0;
  // A find starts from its key, which no cached leaf is known to hold.
  c->cache = PositionCache{};
  const bool first = a.mode == kCxModeFirst;
  if (c->index <= kObjectVirtualBelow) {
    FindArgs bounds = a;
    if (!first) std::swap(bounds.low, bounds.high);
    return vstFind(context, c, bounds, id);
  }
  const auto start = managerKey(a.low);
  if (a.kind == kCxKindExact) {
    KeyRequest r = requestOf(c, 0);
    r.key.assign(start.begin(), start.end());
    r.recordId = *id;
    if (cxFindInBlock(context, &r) != 0) {
      setEntry(c, start, 0);
      *id = 0;
      return kCxNotFound;
    }
    setEntry(c, start, *id);
  } else {
    // A prefix find (the builder's keys with kind bit 2) looks only among
    // the entries beginning with the key without its closing byte and
    // without a trailing empty component.
    const bool prefix = (a.kind & 2) != 0 && a.low && a.low->builderFlag != 0;
    std::vector<uint8_t> from(start.begin(), start.end());
    std::vector<uint8_t> bracket;
    if (prefix) {
      bracket = prefixOf(start);
      from = bracket;
    }
    // First: the entry after the key's lowest identifier; last: the entry
    // before its highest, above every key it begins.
    KeyRequest r = requestOf(c, first ? kCxNext : kCxPrevious);
    r.key = from;
    r.recordId = 0;
    if (from.empty()) {
      r.flags = (r.flags & ~(kCxNext | kCxPrevious)) | (first ? kCxFirst : kCxLast);
    } else if (!first) {
      if (prefix) r.key.insert(r.key.end(), {0xFF, 0xFF, 0xFF});
      r.recordId = 0xFFFFFFFF;
    }
    if (prefix) {
      r.flags |= kCxBracket;
      r.bracket = bracket;
    }
    if (cxFindKey(context, &r) != 0) {
      setEntry(c, start, 0);
      *id = 0;
      return prefix ? kCxNoRange : kCxNotFound;
    }
    setFound(c, r);
    *id = r.recordId;
    const int order = bracketOrder(r.key, r.recordId, a.high);
    if (first ? order == kBracketAfter : order == kBracketBefore) {
      *id = 0;
      return kCxNotFound;
    }
  }
  const int locked = lockFound(context, c->table, *id, a.lockMode);
  if (locked != kCxSkipEntry) return locked;
  FindArgs onward = a;
  onward.mode = first ? kCxModeNext : kCxModePrevious;
  if (!first) std::swap(onward.low, onward.high);
  const int stepped = cxStep(context, c, onward, id);
  return a.high == nullptr && stepped == kCxNotFound ? kCxNoRange : stepped;
}

int cxStep(DsmContext* context, CxCursor* c, const FindArgs& a, uint32_t* id) {
  c->currentBuffer = 0;
  if (c->index <= kObjectVirtualBelow) return vstFind(context, c, a, id);
  const bool next = a.mode == kCxModeNext;
  if (!next && a.mode != kCxModePrevious) {
    dbLogMessage(context, "%Gop == %d", {{int64_t{a.mode}}});
    return -1;
  }
  for (;;) {
    // Undo the adjustment a failed step in the other direction made.
    if (next && (c->flags & kCursorRaised)) setId(c, idOf(c) - 1);
    if (!next && (c->flags & kCursorLowered)) setId(c, idOf(c) + 1);
    c->flags &= static_cast<uint16_t>(~(kCursorLowered | kCursorRaised));
    KeyRequest r = requestOf(c, next ? kCxNext : kCxPrevious);
    const auto key = keyOf(c);
    r.key.assign(key.begin(), key.end());
    r.recordId = idOf(c);
    if (cxFindKey(context, &r) != 0) {
      // Past the end: a step back the other way meets this entry again.
      setId(c, next ? idOf(c) + 1 : idOf(c) - 1);
      c->flags |= next ? kCursorRaised : kCursorLowered;
      *id = 0;
      return kCxNotFound;
    }
    setFound(c, r);
    if (bracketOrder(r.key, r.recordId, a.high) == kBracketAfter) {
      *id = 0;
      return next ? kCxNotFound : kCxBeforeBracket;
    }
    if (bracketOrder(r.key, r.recordId, a.low) == kBracketBefore) {
      *id = 0;
      return next ? kCxBeforeBracket : kCxNotFound;
    }
    const uint32_t previous = *id;
    *id = r.recordId;
    // A kind-4 step onto another record would release the remembered
    // record's lock here; a private environment holds none.
    (void)previous;
    const int locked = lockFound(context, c->table, *id, a.lockMode);
    if (locked != kCxSkipEntry || a.kind == kCxKindPlainStep) return locked;
  }
}

// A new cursor on the index (of the table, unless the index has no table or
// no table is asked for); the index's or table's lookup failing frees the slot.
int cursorOpen(DsmContext* context, int table, int index, int* number, bool withTable = true) {
  CxCursor* c = cxCursorGet(context, number, index);
  int32_t area = 0;
  int32_t root = 0;
  int32_t flags = 0;
  int status = omIndexInfoGet(context, index, &area, &root, &flags);
  int32_t tableArea = 0;
  if (status == 0 && !(flags & 4) && withTable) status = omIdToArea(context, kOmTable, table, &tableArea);
  if (status != 0) {
    clearSlot(c);
    *number = -1;
    return status;
  }
  c->area = area;
  c->root = root;
  c->indexFlags[0] = static_cast<uint8_t>(flags);
  c->table = static_cast<int16_t>((flags & 4) ? 0 : table);
  c->tableArea = tableArea;
  return 0;
}

// The first component of a length-prefixed key as a key of its own (none:
// an empty key).
std::vector<uint8_t> firstComponentKey(const uint8_t* prefixed) {
  if (prefixed[0] <= 2) return {2, 2};
  const uint8_t lead = prefixed[1];
  const int size = lead > kKeyDataMax ? 1 : 1 + lead;
  const int usable = std::min(size, prefixed[0] - 2);
  std::vector<uint8_t> key(prefixed + 1, prefixed + 1 + usable);
  key.insert(key.begin(), static_cast<uint8_t>(usable + 2));
  key.push_back(static_cast<uint8_t>(usable + 2));
  return key;
}

// The stored components of the cursor's entry, past the first component
// unless `fromFirst`.
const uint8_t* collectedComponent(const CxCursor* c, bool fromFirst) {
  const auto components = componentsOf(keyOf(c));
  if (components.empty()) return nullptr;
  if (fromFirst) return components.data();
  // The first component ends at its terminator; escape pairs are one character.
  const int end = keyCharOffset(components.data(), static_cast<int>(components.size()));
  return end + 1 < static_cast<int>(components.size()) ? components.data() + end + 1 : nullptr;
}

}  // namespace

int cxBracketCollect(DsmContext* context, const DsmKey* find, int32_t* out, int32_t filter) {
  if (!find || !out) return kKeyBadArguments;
  DsmKey low{};
  DsmKey high{};
  if (const int status = keyBracketHigh(&low, find, find->key, 1); status != kKeyOk) return status;
  if (const int status = keyBracketHigh(&high, find, find->key, 6); status != kKeyOk) return status;
  uint8_t findPrefixed[kDsmKeyMax];
  if (const int status = keyConvertCxToIx(findPrefixed, find->length, find->key); status != kKeyOk) return status;
  const std::vector<uint8_t> findFirst = firstComponentKey(findPrefixed);
  // A find key without components collects the entries' first component.
  const bool fromFirst = low.key[kKeyHeaderSize] == 0;
  int number = -1;
  if (const int status = cursorOpen(context, 0, find->index, &number, false); status != 0) return status;
  CxCursor* c = slotAt(number);
  // Without components the key brackets the whole index: a high key of
  // markers alone would compare as below every entry.
  FindArgs a{&low, fromFirst ? nullptr : &high, kCxKindPlainStep, kCxModeFirst, 0};
  uint32_t id = 0;
  int status = cxFind(context, c, a, &id);
  int count = 0;
  std::vector<int32_t> exact;  // values of entries whose first component is the find key's
  a.mode = kCxModeNext;
  for (; status == 0 && count < kCxCollectMax; status = cxStep(context, c, a, &id)) {
    const uint8_t* component = collectedComponent(c, fromFirst);
    const int32_t value = component ? keyComponentToLong(component) : 0;
    if (filter != -1 && value != filter) continue;
    out[count] = value;
    uint8_t entryPrefixed[kDsmKeyMax];
    const auto key = keyOf(c);
    std::vector<uint8_t> stored{static_cast<uint8_t>(key.size()), static_cast<uint8_t>(key.size()), 0};
    stored.insert(stored.end(), key.begin(), key.end());
    if (keyConvertCxToIx(entryPrefixed, static_cast<int>(key.size()), stored.data()) != kKeyOk) {
      // An entry that does not decode counts as a value of its own.
      ++count;
      continue;
    }
    const int order = cxKeyCompare(findFirst.data(), firstComponentKey(entryPrefixed).data());
    if (order == kKeyCmpBelow) break;
    if (order == kKeyCmpEqual) exact.push_back(value);
    if (order == kKeyCmpPrefix && std::find(exact.begin(), exact.end(), value) != exact.end()) continue;
    ++count;
  }
  clearSlot(c);
  if (status == kCxStopped || status == kCxPassed) return status;
  return count;
}

// ---- The cursor table -------------------------------------------------------

int cxCursorHighest() { return static_cast<int>(cursorBlocks().size()) * kCursorsPerBlock - 1; }

CxCursor* cxCursorResolve(DsmContext* context, int cursorId) {
  CxCursor* c = slotAt(cursorId);
  if (!c || !(c->flags & kCursorInUse)) return nullptr;
  if (c->environment != context->environment || c->user != userNumberOf(context)) return nullptr;
  return c;
}

CxCursor* cxCursorGet(DsmContext* context, int* cursorId, int index) {
  if (*cursorId != -1) return cxCursorResolve(context, *cursorId);
  // From the first cursor on, a user's cleanup and disconnect free its cursors.
  static const bool hooked = (dbSetUserCleanupHook(cxCursorsFreeUser), true);
  (void)hooked;
  auto& blocks = cursorBlocks();
  for (int n = 1;; ++n) {
    if (n > cxCursorHighest()) blocks.push_back(std::make_unique<CursorBlock>());
    CxCursor* c = slotAt(n);
    if (c->flags & kCursorInUse) continue;
    *c = CxCursor{};
    c->flags = kCursorInUse;
    c->index = static_cast<int16_t>(index);
    c->user = userNumberOf(context);
    c->environment = context->environment;
    *cursorId = n;
    return c;
  }
}

void cxCursorFree(DsmContext* context, int cursorId) {
  if (CxCursor* c = cxCursorResolve(context, cursorId)) clearSlot(c);
}

int cxCursorCopy(DsmContext* context, int cursorId) {
  const CxCursor* from = cxCursorResolve(context, cursorId);
  if (!from) return -1;
  const CxCursor original = *from;
  int copy = -1;
  CxCursor* c = cxCursorGet(context, &copy, original.index);
  uint8_t* buffer = c->keyBuffer;
  *c = original;
  c->keyBuffer = buffer;
  c->keyCapacity = 0;
  if (original.keyBuffer) {
    cxKeyBufferGrow(c, original.keyCapacity - 16);
    std::memcpy(c->keyBuffer, original.keyBuffer, static_cast<size_t>(original.keyCapacity));
  }
  c->keyBufferSize = original.keyBufferSize;
  c->flags |= kCursorCopy;
  return copy;
}

void cxCursorsFreeUser(DsmContext* context) {
  for (int n = 1; n <= cxCursorHighest(); ++n) {
    if (cxCursorResolve(context, n)) clearSlot(slotAt(n));
  }
}

void cxFreeKeyCache(DsmContext*) {
  for (auto& block : cursorBlocks()) {
    for (CxCursor& c : block->slots) clearSlot(&c);
  }
  cursorBlocks().clear();
}

void cxKeyBufferGrow(CxCursor* cursor, int n) {
  const int wanted = std::max(n + 16, kCursorKeyBufferBytes);
  if (cursor->keyBuffer && cursor->keyCapacity >= n + 16) return;
  auto* grown = new uint8_t[static_cast<size_t>(wanted)]();
  if (cursor->keyBuffer) std::memcpy(grown, cursor->keyBuffer, static_cast<size_t>(cursor->keyCapacity));
  delete[] cursor->keyBuffer;
  cursor->keyBuffer = grown;
  cursor->keyCapacity = wanted;
  cursor->keyBufferSize = static_cast<uint8_t>(std::min(wanted, 255));
}

// ---- Helpers ---------------------------------------------------------------

int cxFindFlagsToMode(int findFlags, int* findKind) {
  if (findFlags == 0) {
    *findKind = 2;
    return kCxModeFirst;
  }
  if (findFlags & 0x100) {
    *findKind = kCxKindExact;
    return kCxModeFirst;
  }
  if (findFlags & 0x400) {
    *findKind = 2;
    return (findFlags & 0x29) ? kCxModeFirst : kCxModeLast;
  }
  *findKind = 1;
  return (findFlags & 0x28) ? kCxModeFirst : kCxModeLast;
}

int omIndexInfoGet(DsmContext* context, int index, int32_t* area, int32_t* root, int32_t* flags) {
  ObjectDescriptor d;
  if (const int status = omObjectLookup(context, kOmIndex, index, &d); status != 0) return status;
  *area = d.area;
  *root = d.root;
  *flags = d.attributes;
  return 0;
}

// ---- The exported calls -------------------------------------------------------

int dsmCursorCreate(DsmContext* context, int table, int index, int* cursorId, int) {
  if (!cursorId) return -1;
  *cursorId = -1;
  return dsmOperation(context, "dsmCursorCreate", [&]() -> int {
    int number = -1;
    const int status = cursorOpen(context, table, index, &number);
    if (status == 0) *cursorId = number;
    return status;
  });
}

int dsmCursorDelete(DsmContext* context, int cursorId, int all) {
  return dsmOperation(context, "dsmCursorDelete", [&]() -> int {
    if (all) {
      cxCursorsFreeUser(context);
      return 0;
    }
    if (!cxCursorResolve(context, cursorId)) return kCxNotFound;
    cxCursorFree(context, cursorId);
    return 0;
  });
}

int dsmCursorGet(DsmContext* context, int cursorId, void** slot) {
  return dsmOperation(context, "dsmCursorGet", [&]() -> int {
    CxCursor* c = cxCursorResolve(context, cursorId);
    if (slot) *slot = c;
    return c ? 0 : kCxNotFound;
  });
}

int dsmCursorStepBack(DsmContext* context, int findMode, int cursorId) {
  CxCursor* c = cxCursorResolve(context, cursorId);
  if (!c || !c->keyBuffer) return kCxNotFound;
  const bool unique = (c->indexFlags[0] & 1) != 0;
  const uint32_t id = idOf(c);
  if (findMode == kCxModeFirst || findMode == kCxModeNext) {
    setId(c, unique ? 0 : id - 1);
    c->flags |= kCursorLowered;
  } else {
    setId(c, unique ? 0xFFFFFFFF : id + 1);
    c->flags |= kCursorRaised;
  }
  return 0;
}

int dsmCursorFind(DsmContext* context, int cursorId, const DsmKey* low, const DsmKey* high, int findKind,
                  int findMode, int lockMode, int* table, int64_t* recordId, DsmKey* keyOut) {
  return dsmOperation(context, "dsmCursorFind", [&]() -> int {
    CxCursor* c = cxCursorResolve(context, cursorId);
    if (!c || (c->flags & kCursorUnusable)) return kCxNotFound;
    // A last find starts from the limit key.
    FindArgs a{low, high, findKind, findMode, lockMode};
    if (findMode == kCxModeLast) std::swap(a.low, a.high);
    if (dsmMayNotUpdate(context)) a.lockMode = 0;
    uint32_t id = recordId ? static_cast<uint32_t>(*recordId) : 0;
    int status;
    if (findKind == kCxKindAfterId) {
      if (!c->keyBuffer) setEntry(c, managerKey(low), id - 1);
      else setId(c, id - 1);
      a.mode = kCxModeNext;
      a.low = low;
      a.high = high;
      status = cxStep(context, c, a, &id);
    } else if (findMode == kCxModeFirst || findMode == kCxModeLast) {
      status = cxFind(context, c, a, &id);
    } else if (findMode == kCxModeNext || findMode == kCxModePrevious) {
      status = cxStep(context, c, a, &id);
    } else {
      dbLogMessage(context, "%GInvalid findMode %l", {{int64_t{findMode}}});
      return -1;
    }
    if (recordId) *recordId = status == 0 ? static_cast<int64_t>(static_cast<int32_t>(id)) : 0;
    if (table) *table = c->table;
    if (keyOut && c->index <= kObjectVirtualBelow) {
      // A virtual table's entry is its row number as a one-component key.
      const std::vector<uint8_t> stored = keyStoredIntegers(c->index, {static_cast<int32_t>(id)});
      if (stored.size() <= 3) return status == 0 ? kKeyBadComponent : status;
      std::copy(stored.begin(), stored.end(), keyOut->key);
      keyOut->length = static_cast<int16_t>(stored.size() - 3);
      keyOut->index = c->index;
    } else if (keyOut && c->keyBuffer) {
      const auto key = keyOf(c);
      keyOut->length = static_cast<int16_t>(key.size());
      keyOut->key[0] = keyOut->key[1] = static_cast<uint8_t>(key.size());
      keyOut->key[2] = 0;
      std::copy(key.begin(), key.end(), keyOut->key + 3);
      keyOut->index = c->index;
    }
    return status;
  });
}
