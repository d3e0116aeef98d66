/*
 * Builds the segments of one compile from blocks that never move, so an item's address holds until
 * the compile's pool is reset. The state sits in g_seg: rcSegPoolsInit empties it and creates the
 * starting lists, and select and add calls decide which Acode, Ecode or frame list is current. The
 * allocators carve space from the last block of a list, the handle functions walk the same blocks
 * to turn addresses into handles and back, and the chain functions link items through those
 * handles. Passing a limit is only reported and flagged, so the compiler has to query the flags.
 */
#include "devevoza/runtime/segment_lists.h"

#include <cstring>

#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

bool rcCompiling = false;
RcCompileInput rcCompileInput{};

namespace {

// Everything one compile's segments hold. The blocks come from the
// compile's own pool, so abandoning a compile is one reset.
struct CompileSegments {
  Pool pool{};
  bool poolReady = false;
  SegList text{};
  SegList initVal{};
  SegList debug{};
  AcodeList* acode = nullptr;  // main procedure's lists first, newest first
  AcodeList* acodeCurrent = nullptr;
  AcodeList* ecode = nullptr;  // newest first
  AcodeList* ecodeCurrent = nullptr;
  FrameList* frames = nullptr;
  FrameList* frameCurrent = nullptr;
  int frameCount = 0;
  bool version909 = false;
  bool limitHit = false;
  bool debugLimitHit = false;
};
CompileSegments g_seg;

// Rounds up to a multiple of 4 (5 gives 8, 8 stays 8), which keeps the low 2 bits of every item's
// offset free for the list number.
constexpr uint32_t round4(size_t n) { return static_cast<uint32_t>((n + 3) & ~size_t{3}); }

// The pool is set up on first use, so allocation also works right after rcSegPoolsRelease. Callers
// rely on zeroed memory: links, counters and owner 0 are not set explicitly.
void* compileAlloc(size_t n) {
  if (!g_seg.poolReady) {
    poolInit(&g_seg.pool, kPoolZeroed);
    g_seg.poolReady = true;
  }
  return poolAllocZ(&g_seg.pool, n);
}

// Tests against the bytes used, not the capacity, so an address in a block's unused tail belongs
// to no item.
bool blockHolds(SegBlock* block, const void* address) {
  auto* at = static_cast<const uint8_t*>(address);
  return at >= block->data() && at < block->data() + block->bytesUsed;
}

// n bytes (already rounded) in a list, against its limit.
void* listAlloc(SegList& list, uint32_t n) {
  // Bytes serve as handle units here, which is what lets the converters treat a handle difference
  // as a byte distance. segBlockAlloc leaves the totals in desc alone, so they are kept here.
  void* at = segBlockAlloc(n, n, list.desc, list.last);
  list.desc.bytes += static_cast<int32_t>(n);
  list.desc.units += n;
  return at;
}

// The sum is taken in 64 bits so that a huge n cannot wrap below the limit. Filling a segment
// exactly is allowed: 63484 used plus 4 gives 63488, which still fits.
bool overLimit(const SegList& list, uint32_t n, uint32_t limit) {
  return static_cast<uint64_t>(list.desc.bytes) + n > limit;
}

AcodeList* newCodeList(int16_t owner, int16_t number) {
  auto* list = static_cast<AcodeList*>(compileAlloc(sizeof(AcodeList)));
  list->owner = owner;
  list->number = number;
  return list;
}

// For owner 0 this finds the newest main list, because rcSegListAdd puts new ones at the head.
AcodeList* findAcode(int16_t owner) {
  for (AcodeList* list = g_seg.acode; list; list = list->next)
    if (list->owner == owner) return list;
  return nullptr;
}

// Offset 0 can mean "not in this list" because the first 4 bytes of each code list are reserved.
// The miss is silent, so callers can try several lists before reporting.
uint16_t handleIn(const AcodeList* list, const void* address) {
  uint16_t offset = segAddrToOffset(address, list->seg.desc, list->seg.last, false);
  return offset ? static_cast<uint16_t>(rcMakeHandle(list->number, offset)) : 0;
}

uint16_t plainHandle(const SegList& list, const void* address) {
  return segAddrToOffset(address, list.desc, list.last, true);
}

void* plainPtr(SegList& list, uint16_t handle) {
  if (handle == 0) return nullptr;
  return segOffsetToAddr(handle, list.desc, list.last);
}

// The item a handle of a chain names, in the view in force.
using ChainResolve = void* (*)(uint16_t handle);
// While compiling, the item is still in a list's blocks; otherwise it is in a loaded segment and
// the running procedure's context resolves it.
void* acodeResolve(uint16_t handle) {
  return rcCompiling ? rcAcodePtrCompile(handle) : rcAcodePtr(handle);
}
void* initValResolve(uint16_t handle) { return rcInitValPtr(handle); }
void* debugResolve(uint16_t handle) { return rcDebugPtr(handle); }

SegHandle& nextOf(void* item) { return *static_cast<SegHandle*>(item); }

void chainAppend(SegHandle* head, void* item, uint16_t handle, ChainResolve resolve) {
  if (!item || !handle) return;
  if (*head == 0) {
    *head = handle;
    return;
  }
  // Walks to the tail, so the cost grows with the chain. If a link does not resolve, the item is
  // left unlinked.
  void* at = resolve(*head);
  while (at && nextOf(at) != 0) at = resolve(nextOf(at));
  if (at) nextOf(at) = handle;
}

// The item may already head a chain of its own, and then the whole chain goes in front: inserting
// A->B before C gives A->B->C. A link of the item's chain that does not resolve is taken as its
// end and overwritten.
void chainInsert(SegHandle* head, void* item, uint16_t handle, ChainResolve resolve) {
  if (!item || !handle) return;
  void* at = item;
  while (nextOf(at) != 0) {
    void* next = resolve(nextOf(at));
    if (!next) break;
    at = next;
  }
  nextOf(at) = *head;
  *head = handle;
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------

void* segBlockAlloc(uint32_t n, uint32_t units, SegDesc& desc, SegBlock*& last) {
  // An item never spans two blocks. When it does not fit, the rest of the last block is abandoned,
  // and a request above kSegBlockMin gets a block of exactly its own size.
  if (!last || last->bytesFree < n) {
    const uint32_t capacity = n > kSegBlockMin ? n : kSegBlockMin;
    auto* block = static_cast<SegBlock*>(compileAlloc(sizeof(SegBlock) + capacity));
    block->capacity = block->bytesFree = capacity;
    if (last) {
      // Numbering continues from the bytes used, not the capacity, so abandoned space leaves no
      // gap in the offsets. With 4000 of 4096 bytes used, a request for 200 opens a block whose
      // byteBase is 4000.
      block->byteBase = last->byteBase + static_cast<int32_t>(last->bytesUsed);
      block->unitBase = last->unitBase + last->unitsUsed;
      last->next = block;
    } else {
      desc.first = block;
    }
    last = block;
  }
  void* address = last->data() + last->bytesUsed;
  // Remembers the newest item, since a fresh allocation is often converted next; both converters
  // test this pair before walking. segOffsetToAddr also needs lastHandle as the block's upper
  // bound.
  last->lastHandle = last->unitBase + last->unitsUsed;
  last->lastAddress = address;
  last->bytesUsed += n;
  last->unitsUsed += units;
  last->bytesFree -= n;
  return address;
}

// An address inside an item is accepted too and gives the handle of that byte. The arithmetic
// holds only for lists whose units are bytes. Without a match the result is 0, with a message only
// if report is set.
uint16_t segAddrToOffset(const void* address, const SegDesc& desc, const SegBlock* last, bool report) {
  if (last && address && address == last->lastAddress) return static_cast<uint16_t>(last->lastHandle);
  for (SegBlock* block = desc.first; block; block = block->next) {
    if (blockHolds(block, address))
      return static_cast<uint16_t>(block->unitBase + (static_cast<const uint8_t*>(address) - block->data()));
  }
  if (report) msgn(kMsgAddressOutside, {address});
  return 0;
}

void* segOffsetToAddr(uint32_t handle, const SegDesc& desc, SegBlock* last) {
  if (last && last->lastAddress && handle == last->lastHandle) return last->lastAddress;
  for (SegBlock* block = desc.first; block; block = block->next) {
    // A block answers only up to the start of its newest item. If that item starts at 40, handle
    // 40 resolves here but 44 moves on to the next block.
    if (block->bytesUsed == 0 || block->lastHandle < handle) continue;
    // Unit bases rise along the chain, so no later block can hold the handle either.
    if (handle < block->unitBase) break;
    return block->data() + (handle - block->unitBase);
  }
  msgn(kMsgHandleOutside, {static_cast<int64_t>(handle)});
  return nullptr;
}

// The destination needs room for desc.bytes. As the blocks are numbered without gaps, each byte
// lands at its offset in the segment.
size_t segCopy(const SegDesc& desc, uint8_t* destination) {
  size_t copied = 0;
  const auto size = static_cast<size_t>(desc.bytes);
  for (SegBlock* block = desc.first; block && copied < size; block = block->next) {
    size_t n = block->bytesUsed;
    if (n > size - copied) n = size - copied;
    std::memcpy(destination + copied, block->data(), n);
    copied += n;
  }
  return copied;
}

// ---- Lists -------------------------------------------------------------------

void rcSegPoolsRelease() {
  // Every list, block and item pointer handed out so far is dead after this. Clearing poolReady
  // along with the rest makes the next allocation set the pool up again.
  if (g_seg.poolReady) poolReset(&g_seg.pool);
  const bool limitHit = g_seg.limitHit;
  const bool debugLimitHit = g_seg.debugLimitHit;
  g_seg = CompileSegments{};
  // The limit flags are the compiler's to set and clear.
  g_seg.limitHit = limitHit;
  g_seg.debugLimitHit = debugLimitHit;
}

void rcSegPoolsInit() {
  rcSegPoolsRelease();
  rcAcodeListSelect(0);
  rcTextAdd(nullptr, kTextFirstEntry);
  rcSegListAdd(SegKind::Ecode);
}

// Makes the owner's list current, creating it if needed. New lists go to the tail, so those of
// internal procedures stay behind the main ones; the scans that stop at the first nonzero owner
// depend on that.
void rcAcodeListSelect(int16_t owner) {
  if (AcodeList* list = findAcode(owner)) {
    g_seg.acodeCurrent = list;
    return;
  }
  AcodeList* list = newCodeList(owner, 0);
  AcodeList** tail = &g_seg.acode;
  while (*tail) tail = &(*tail)->next;
  *tail = list;
  g_seg.acodeCurrent = list;
  listAlloc(list->seg, 4);  // offset 0 stays empty: handle 0 means none
}

// Never creates a list: an unknown owner selects the last one. The previous owner is returned so
// that the caller can switch back.
int16_t segListSelect(int16_t owner) {
  const int16_t was = g_seg.acodeCurrent ? g_seg.acodeCurrent->owner : 0;
  AcodeList* list = findAcode(owner);
  if (!list)
    for (list = g_seg.acode; list && list->next; list = list->next) {
    }
  if (list) g_seg.acodeCurrent = list;
  return was;
}

int segListIsFirst() { return g_seg.acodeCurrent && g_seg.acodeCurrent == g_seg.acode ? 1 : 0; }

// Starts the next frame's segment and makes it current; later frame allocations and handles refer
// to it alone.
SegDesc* segListNew() {
  auto* list = static_cast<FrameList*>(compileAlloc(sizeof(FrameList)));
  list->frameNumber = static_cast<uint16_t>(++g_seg.frameCount);
  FrameList** tail = &g_seg.frames;
  while (*tail) tail = &(*tail)->next;
  *tail = list;
  g_seg.frameCurrent = list;
  return &list->seg.desc;
}

int segListCount() { return g_seg.frameCount; }

int rcSegListAdd(SegKind kind) {
  AcodeList** head = kind == SegKind::Acode ? &g_seg.acode : &g_seg.ecode;
  AcodeList** current = kind == SegKind::Acode ? &g_seg.acodeCurrent : &g_seg.ecodeCurrent;
  // A handle has 2 bits for the list number, so 3 is the last one. At that point nothing changes
  // and 1 tells the caller that the segment is full.
  for (AcodeList* list = *head; list; list = list->next)
    if (list->number == 3 && (kind == SegKind::Ecode || list->owner == 0)) return 1;
  // The head can belong to an internal procedure when there is no main list yet; numbering then
  // starts at 0 instead of continuing from that list.
  const bool first = *head == nullptr || (kind == SegKind::Acode && (*head)->owner != 0);
  const auto number = static_cast<int16_t>(first ? 0 : (*head)->number + 1);
  AcodeList* list = newCodeList(kind == SegKind::Acode ? 0 : number, number);
  // Main Acode and Ecode lists grow at the head, so the head always has the highest number and the
  // next is one more.
  list->next = *head;
  *head = list;
  *current = list;
  listAlloc(list->seg, 4);  // offset 0 stays empty: handle 0 means none
  return 0;
}

AcodeList* rcAcodeLists() { return g_seg.acode; }
AcodeList* rcAcodeCurrent() { return g_seg.acodeCurrent; }
AcodeList* rcEcodeLists() { return g_seg.ecode; }
AcodeList* rcEcodeCurrent() { return g_seg.ecodeCurrent; }
FrameList* rcFrameLists() { return g_seg.frames; }
SegList* rcInitValList() { return &g_seg.initVal; }
SegList* rcDebugList() { return &g_seg.debug; }
SegList* rcTextList() { return &g_seg.text; }
bool rcNeedsVersion909() { return g_seg.version909; }

// ---- Allocators --------------------------------------------------------------

void* rcAcodeAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (!g_seg.acodeCurrent) rcAcodeListSelect(0);
  const uint32_t n = round4(size);
  // With 63480 bytes used, a request for 10 becomes 12 and would reach 63492, over 63488. The main
  // procedure then moves to another list, while an internal procedure has just one and overflows.
  if (overLimit(g_seg.acodeCurrent->seg, n, kSegLimit)) {
    if (g_seg.acodeCurrent->owner != 0) {
      rcSegOverflow("Acode Segment", kSegLimit);
    } else {
      g_seg.version909 = true;
      if (rcSegListAdd(SegKind::Acode) != 0) rcSegOverflow("Acode Segment", kAcodeMainLimit);
    }
  }
  // Read acodeCurrent again here, because rcSegListAdd may have replaced it. After an overflow the
  // space is still handed out, so the compiler can go on without testing for null.
  return listAlloc(g_seg.acodeCurrent->seg, n);
}

void* rcEcodeAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (!g_seg.ecodeCurrent) rcSegListAdd(SegKind::Ecode);
  const uint32_t n = round4(size);
  // The order of the tests matters: a list is added only when the current one is full, and an
  // overflow is reported only when no number is left.
  if (overLimit(g_seg.ecodeCurrent->seg, n, kSegLimit) && rcSegListAdd(SegKind::Ecode) != 0)
    rcSegOverflow("Ecode Segment", kSegLimit);
  return listAlloc(g_seg.ecodeCurrent->seg, n);
}

void* rcInitValAlloc(size_t size) {
  if (size == 0) return nullptr;
  const uint32_t n = round4(size);
  if (overLimit(g_seg.initVal, n, kSegLimit)) rcSegOverflow("Initial Value Segment", kSegLimit);
  return listAlloc(g_seg.initVal, n);
}

void* rcFrameAlloc(size_t size) {
  if (size == 0) return nullptr;
  if (!g_seg.frameCurrent) segListNew();
  const uint32_t n = round4(size);
  // Since n is a multiple of 4, a frame can hold at most 32764 bytes before the limit of 32767 is
  // reported.
  if (overLimit(g_seg.frameCurrent->seg, n, kFrameSegLimit)) rcSegOverflow("A Frame Segment", kFrameSegLimit);
  return listAlloc(g_seg.frameCurrent->seg, n);
}

void* rcDebugAlloc(size_t size) {
  if (size == 0) return nullptr;
  const uint32_t n = round4(size);
  if (overLimit(g_seg.debug, n, kSegLimit)) rcSegOverflow("Debugger Segment", kSegLimit);
  return listAlloc(g_seg.debug, n);
}

// ---- Handles at compile time ----------------------------------------------------

uint16_t rcAcodeHandle(const void* address) {
  if (!address) return 0;
  AcodeList* current = g_seg.acodeCurrent;
  if (current)
    if (uint16_t handle = handleIn(current, address)) return handle;
  // Only main lists are searched besides the current one. An address in another internal
  // procedure's list is reported as outside, so that procedure must be selected first.
  for (AcodeList* list = g_seg.acode; list && list->owner == 0; list = list->next) {
    if (list == current) continue;
    if (uint16_t handle = handleIn(list, address)) return handle;
  }
  msgn(kMsgAddressOutside, {address});
  return 0;
}

uint16_t rcEcodeHandle(const void* address) {
  if (!address) return 0;
  if (g_seg.ecodeCurrent)
    if (uint16_t handle = handleIn(g_seg.ecodeCurrent, address)) return handle;
  for (AcodeList* list = g_seg.ecode; list; list = list->next)
    if (uint16_t handle = handleIn(list, address)) return handle;
  msgn(kMsgAddressOutside, {address});
  return 0;
}

void* rcAcodePtrCompile(uint32_t handle) {
  if (handle == 0) return nullptr;
  const int number = rcHandleSegment(static_cast<SegHandle>(handle));
  AcodeList* list = g_seg.acodeCurrent;
  // An internal procedure's list is used whatever number the handle carries, and the main lists
  // are chosen by number. A handle does not tell its owner, so the right list must be current
  // before resolving.
  if (!list || (list->owner == 0 && list->number != number)) {
    list = nullptr;
    for (AcodeList* at = g_seg.acode; at && at->owner == 0; at = at->next)
      if (at->number == number) list = at;
  }
  if (!list) return nullptr;
  return segOffsetToAddr(rcHandleOffset(static_cast<SegHandle>(handle)), list->seg.desc, list->seg.last);
}

void* rcEcodePtrCompile(uint16_t handle) {
  if (handle == 0) return nullptr;
  const int number = rcHandleSegment(handle);
  for (AcodeList* list = g_seg.ecode; list; list = list->next)
    if (list->number == number) return segOffsetToAddr(rcHandleOffset(handle), list->seg.desc, list->seg.last);
  return nullptr;
}

uint16_t rcInitValHandle(const void* address) { return plainHandle(g_seg.initVal, address); }
uint16_t rcDebugHandle(const void* address) { return plainHandle(g_seg.debug, address); }
// Frame handles carry no frame number and are good only while the frame they were made in is
// current.
uint16_t rcFrameHandle(const void* address) {
  if (!g_seg.frameCurrent) {
    msgn(kMsgAddressOutside, {address});
    return 0;
  }
  return plainHandle(g_seg.frameCurrent->seg, address);
}
void* rcInitValPtr(uint16_t handle) { return plainPtr(g_seg.initVal, handle); }
void* rcDebugPtr(uint16_t handle) { return plainPtr(g_seg.debug, handle); }
void* rcFramePtrCompile(uint16_t handle) {
  if (!g_seg.frameCurrent) {
    if (handle) msgn(kMsgHandleOutside, {static_cast<int64_t>(handle)});
    return nullptr;
  }
  return plainPtr(g_seg.frameCurrent->seg, handle);
}

// ---- Chains ------------------------------------------------------------------

void rcAcodeChainAppend(SegHandle* head, void* item) {
  if (item) chainAppend(head, item, rcAcodeHandle(item), acodeResolve);
}
void rcAcodeChainInsert(SegHandle* head, void* item) {
  if (item) chainInsert(head, item, rcAcodeHandle(item), acodeResolve);
}
void rcInitValChainAppend(SegHandle* head, void* item) {
  // The test comes before the conversion because rcInitValHandle reports a null address as outside
  // the segment.
  if (item) chainAppend(head, item, rcInitValHandle(item), initValResolve);
}
void rcDebugChainInsert(SegHandle* head, void* item) {
  if (item) chainInsert(head, item, rcDebugHandle(item), debugResolve);
}

// ---- Limits ------------------------------------------------------------------

void rcSegOverflow(const char* segmentName, uint32_t limit) {
  const bool debugger = std::strcmp(segmentName, "Debugger Segment") == 0;
  bool& flag = debugger ? g_seg.debugLimitHit : g_seg.limitHit;
  if (flag) return;
  const int64_t position = rcCompileInput.position;
  if (rcCompileInput.fileName)
    msgn(kMsgSegLimitInFile, {segmentName, static_cast<int64_t>(limit), rcCompileInput.fileName, position});
  else
    msgn(kMsgSegLimit, {segmentName, static_cast<int64_t>(limit), position});
  flag = true;
}

void rcSegLimitSet(bool on) { g_seg.limitHit = on; }
void rcDebugLimitSet(bool on) { g_seg.debugLimitHit = on; }
bool rcSegLimitHit() { return g_seg.limitHit; }
bool rcDebugLimitHit() { return g_seg.debugLimitHit; }
