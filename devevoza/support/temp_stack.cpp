/*
 * Hands out 8-byte-aligned memory by moving one pointer, top, up through a region allocated by
 * tstkCreate. The functions share the single g_stack record. push reserves plain buffers and sized
 * items; tstkOpenItem instead grants an item the room above its header without moving top over it,
 * so the item has to be closed, trimmed or sized before anything else is pushed. Requests that
 * reach into the reserve go through overflow, which reports once per episode or unwinds; going
 * back below the soft end closes the episode.
 */
#include "devevoza/support/temp_stack.h"

#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr size_t kAlign = 8;

struct TempStack {
  uint8_t* region = nullptr;
  uint8_t* bottom = nullptr;
  uint8_t* top = nullptr;
  uint8_t* softEnd = nullptr;
  uint8_t* hardEnd = nullptr;
  bool overflowed = false;
  TstkOverflowHook hook = nullptr;
};

TempStack g_stack;

size_t round8(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
uint8_t* round8(uint8_t* p) {
  return reinterpret_cast<uint8_t*>(round8(reinterpret_cast<uintptr_t>(p)));
}

// Gives 0 instead of a wrapped difference when top is past the end, as with softEnd while the
// reserve is in use.
size_t room_to(const uint8_t* end) {
  return end > g_stack.top ? static_cast<size_t>(end - g_stack.top) : 0;
}

// Without a region (before the start, after tstkDestroy) nothing may be
// handed out: the request ends.
void require_region() {
  if (!g_stack.region) rtUnwind(kExitError);
}

void clear_overflow_below_soft_end() {
  if (g_stack.overflowed && g_stack.top < g_stack.softEnd) g_stack.overflowed = false;
}

// A request of r bytes reaches into the reserve. Past the hard end the
// stack is given up and the request unwinds; otherwise the first overflow
// of an episode is reported, and the request is served from the reserve.
void overflow(size_t r) {
  if (room_to(g_stack.hardEnd) < r) {
    // Reset before the message and the unwinding, because control does not come back here.
    g_stack.top = g_stack.bottom;
    g_stack.overflowed = false;
    msgn(kMsgStackHardOverflow);
    rtUnwind(kExitError);
  }
  if (!g_stack.overflowed) {
    // Set before the hook and the message, so that a stack request made while they run is not
    // reported again.
    g_stack.overflowed = true;
    if (g_stack.hook) g_stack.hook(1, 0, 0);
    msgn(kMsgStackSoftOverflow);
    condSetBit10();
  }
}

// In a 9 KB stack hardEnd is 10232 bytes above bottom. With top at 9200 the room is 1032: 16 bytes
// still pass, 24 go to overflow.
void reserve_check(size_t r) {
  if (room_to(g_stack.hardEnd) < r + kTstkReserve) overflow(r);
}

uint8_t* push(size_t n) {
  require_region();
  size_t r = round8(n);
  reserve_check(r);
  uint8_t* at = g_stack.top;
  g_stack.top += r;
  return at;
}

// Stored size by data type: what the value needs beyond its first 8 bytes.
size_t beyond(size_t used, size_t inline_bytes) {
  return used > inline_bytes ? used - inline_bytes : 0;
}

}  // namespace

size_t itemDataSize(const ValueCell* item) {
  if (item->flags & kCellNoValue) return kItemHeader;
  // Negative lengths count as 0. A text of length 10 gives 16 + 3 = 19, raw bytes of that length
  // 18; rounding to 8 is left to tstkTrimItem.
  size_t length = item->length > 0 ? static_cast<size_t>(item->length) : 0;
  switch (item->type) {
    case kTypeCharacter:
    case kTypeRowid:
    case kItemText:
      return kItemHeader + beyond(length, 7);  // the value and its NUL
    case kTypeRaw:
    case kItemRawBytes:
    case kItemBytes105:
    case kItemBytes106:
      return kItemHeader + beyond(length, 8);
    case kTypeDecimal:
      return kItemHeader + beyond(item->value[1], 5);
    case kItemCounted:
      return kItemHeader + beyond(item->value[7], 1);
    case kTypeDate:
    case kTypeLogical:
    case kTypeInteger:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeMemptr:
    case kTypeComHandle:
    case kTypeShort:
      return kItemHeader;
    default:
      msgn(kMsgUnknownItemType);
      return kItemHeader;
  }
}

void tstkCreate() {
  int kb = drargs().tempStackKb < kTstkMinKb ? kTstkMinKb : drargs().tempStackKb;
  size_t size = static_cast<size_t>(kb) * 1024;
  // The 7 extra bytes cover rounding the start up to 8. The unrounded address is kept in region
  // for utHeapFree.
  auto* region = static_cast<uint8_t*>(utHeapAlloc(size + kTstkReserve + kAlign - 1));
  if (!region) poolOutOfMemory();
  g_stack.region = region;
  g_stack.bottom = g_stack.top = round8(region);
  g_stack.softEnd = g_stack.bottom + size - kTstkSoftMargin;
  g_stack.hardEnd = g_stack.bottom + size + kTstkReserve;
  g_stack.overflowed = false;
}

void tstkDestroy() {
  if (!g_stack.region) return;
  utHeapFree(g_stack.region);
  // The hook outlives the region and still applies after another tstkCreate.
  TstkOverflowHook hook = g_stack.hook;
  g_stack = TempStack{};
  g_stack.hook = hook;
}

void* tstkAlloc(size_t n) { return push(n); }

void* tstkAllocZ(size_t n) {
  uint8_t* at = push(n);
  std::memset(at, 0, round8(n));
  return at;
}

// Uses the same limit as reserve_check, but leaves the overflow state alone.
void* tstkTryAlloc(size_t n) {
  if (!g_stack.region) return nullptr;
  size_t r = round8(n);
  if (room_to(g_stack.hardEnd) < r + kTstkReserve) return nullptr;
  uint8_t* at = g_stack.top;
  g_stack.top += r;
  return at;
}

void tstkRelease(void* mark) {
  if (!g_stack.region) return;
  // The mark must lie within the used part of the stack. Rounding up keeps top aligned: bottom +
  // 13 becomes bottom + 16.
  g_stack.top = round8(static_cast<uint8_t*>(mark));
  clear_overflow_below_soft_end();
}

void* tstkLimit() { return g_stack.top < g_stack.softEnd ? g_stack.softEnd : g_stack.hardEnd; }

int tstkIsEmpty() { return g_stack.top == g_stack.bottom ? 1 : 0; }

void tstkSetOverflowHook(TstkOverflowHook hook) { g_stack.hook = hook; }

ValueCell* tstkOpenItem() {
  require_region();
  size_t room;
  if (room_to(g_stack.softEnd) >= kItemHeader) {
    room = room_to(g_stack.softEnd);
  } else {
    overflow(kItemHeader);
    room = room_to(g_stack.hardEnd);
  }
  auto* item = reinterpret_cast<ValueCell*>(g_stack.top);
  *item = ValueCell{};
  g_stack.top += kItemHeader;
  // A room of 9200 gives a capacity of 9184.
  item->capacity = static_cast<uint16_t>((room < kItemMaxRoom ? room : kItemMaxRoom) - kItemHeader);
  return item;
}

ValueCell* tstkNewItem(size_t n) {
  auto* item = reinterpret_cast<ValueCell*>(push(n + kItemHeader));
  *item = ValueCell{};
  // The padding counts as capacity: n = 10 takes 32 bytes and leaves 16.
  item->capacity = static_cast<uint16_t>(round8(n + kItemHeader) - kItemHeader);
  return item;
}

void tstkCloseItem(ValueCell* item) { tstkTrimItem(item, 8); }

// Puts top at the item's end, so whatever lies above the item is released. A text of length 20
// with n = 8 needs 32 bytes, more than the 24 asked for, and keeps a capacity of 16.
void tstkTrimItem(ValueCell* item, size_t n) {
  size_t stored = round8(itemDataSize(item));
  size_t asked = round8(n + kItemHeader);
  size_t size = stored > asked ? stored : asked;
  item->capacity = static_cast<uint16_t>(size - kItemHeader);
  g_stack.top = reinterpret_cast<uint8_t*>(item) + size;
  clear_overflow_below_soft_end();
}

void tstkExtendItem(ValueCell* item) {
  require_region();
  size_t room;
  if (g_stack.top <= g_stack.softEnd) {
    room = room_to(g_stack.softEnd);
  } else {
    overflow(1);
    room = room_to(g_stack.hardEnd);
  }
  // The room is measured from top, already past the header, so no header is subtracted as in
  // tstkOpenItem.
  item->capacity = static_cast<uint16_t>(room < kItemMaxRoom ? room : kItemMaxRoom);
}

void tstkSizeItem(ValueCell* item, size_t n) {
  require_region();
  size_t r = round8(n);
  // top goes back to just behind the header before the check, so the item's earlier value room
  // counts as free.
  g_stack.top = reinterpret_cast<uint8_t*>(item) + kItemHeader;
  reserve_check(r);
  item->capacity = static_cast<uint16_t>(r);
  g_stack.top += r;
}

TstkBounds tstkBounds() {
  return {g_stack.bottom, g_stack.top, g_stack.softEnd, g_stack.hardEnd};
}
