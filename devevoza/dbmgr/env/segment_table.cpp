/*
 * Translates between process addresses and 32-bit ShmPtr values, whose top bits name a region and
 * whose low bits give the offset in it. Registering a region stores its base and size;
 * shmPointerOf searches those entries by address, and stAddress checks a pointer against them
 * before the base is added. Arenas reserve aligned address space, enter each 128 MB span in the
 * same table and hand out bytes from the bottom up.
 */
#include "devevoza/dbmgr/env/segment_table.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

// Builds with the address or leak sanitizer carry the leak checker.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#include <sanitizer/lsan_interface.h>
#define KV_LEAK_CHECKER 1
#else
#define KV_LEAK_CHECKER 0
#endif

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"

namespace {

constexpr uint64_t kSpanMask = kSegmentSpan - 1;

}  // namespace

SegmentTable* shmContextTable(const DsmContext* context) {
  return context && context->environment ? context->environment->segments : nullptr;
}

// ---- Segment table -------------------------------------------------------------

SegmentTable* shmSegmentTableNew() {
  auto* table = new (std::nothrow) SegmentTable{};
  if (!table) return nullptr;
  table->nextShared = kFirstSharedIndex;
  table->nextPrivate = kFirstPrivateIndex;
  return table;
}

void shmSegmentTableFree(SegmentTable* table) { delete table; }

// Private indices run down from 10 to 1, leaving index 0 out, so that a pointer of 0 can stand for
// null. Shared number k goes to k + 11, which makes 20 the highest number accepted.
int shmSegmentRegister(SegmentTable* table, void* region, int number, uint32_t size) {
  auto address = reinterpret_cast<uint64_t>(region);
  int index;
  if (number == -2) {
    if (table->nextPrivate < 1) return -1;
    index = table->nextPrivate--;
    // Rounded down to the start of its span, the entry covers whatever address in the same 128 MB
    // is asked for later.
    address &= ~kSpanMask;
    size = static_cast<uint32_t>(kSegmentSpan);
  } else {
    index = number + kFirstSharedIndex;
    if (index >= kSegmentIndices) return -1;
    if (table->nextShared < index + 1) table->nextShared = static_cast<int16_t>(index + 1);
    if (size == 0) size = static_cast<SegmentHeader*>(region)->size;
  }
  // The base is biased by the index. Segment 2 has index 13, so 13 × 128 MB is taken off here and
  // comes back with the pointer's own top bits when shmAddress adds the two.
  table->bases[index] = address - (uint64_t{static_cast<uint32_t>(index)} << kShmIndexShift);
  table->sizes[index] = size;
  return index;
}

ShmPtr shmPointerOf(const SegmentTable* table, const void* address) {
  if (!address || !table) return 0;
  auto a = reinterpret_cast<uint64_t>(address);
  for (int index = 1; index < kSegmentIndices; ++index) {
    if (table->sizes[index] == 0) continue;
    uint64_t start = table->bases[index] + (uint64_t{static_cast<uint32_t>(index)} << kShmIndexShift);
    // The first test keeps the subtraction from wrapping. The end is exclusive: with size 8192,
    // offset 8191 matches and 8192 does not.
    if (a >= start && a - start < table->sizes[index]) {
      return static_cast<ShmPtr>(a - table->bases[index]);
    }
  }
  return 0;
}

ShmPtr stSharedPointer(DsmContext* context, const void* address) {
  if (!address) return 0;
  SegmentTable* table = shmContextTable(context);
  if (!table) dbFatalMessage(context, kMsgNoSegmentTable);
  ShmPtr pointer = shmPointerOf(table, address);
  if (pointer != 0) return pointer;
  if (shmSegmentRegister(table, const_cast<void*>(address), -2, 0) < 0) {
    dbFatalMessage(context, kMsgNoPrivateIndex);
  }
  return shmPointerOf(table, address);
}

void* stAddress(DsmContext* context, ShmPtr pointer) {
  if (pointer == 0) return nullptr;
  SegmentTable* table = shmContextTable(context);
  uint32_t index = pointer >> kShmIndexShift;
  if (!table || table->sizes[index] == 0 ||
      (pointer & static_cast<uint32_t>(kSpanMask)) >= table->sizes[index]) {
    dbFatalMessage(context, kMsgNoSegmentTable);
  }
  return shmAddress(table, pointer);
}

// ---- Private arenas --------------------------------------------------------------

struct PrivateArena {
  uint8_t* base;
  uint64_t limit;
  // Offset of the next free byte. It stays at or below limit, which arenaRoom and arenaTake rely
  // on when they subtract.
  uint64_t used;
  uint64_t spans;  // 128 MB regions reserved and registered
};

PrivateArena* arenaNew(SegmentTable* table, uint64_t limit, bool sharedIndices) {
  // One reservation of whole 128 MB regions, each registered under an
  // index of its own, so that a pool of any size is private; one region
  // more is reserved to find an aligned run and then given back.
  const uint64_t spans = std::max<uint64_t>(1, (limit + kSpanMask) / kSegmentSpan);
  // Counted before anything is mapped, so that the registrations below cannot run out halfway. A
  // new table has room for 10 private spans or 32 - 11 = 21 shared ones.
  const int64_t indicesLeft =
      sharedIndices ? kSegmentIndices - table->nextShared : table->nextPrivate;
  if (indicesLeft < static_cast<int64_t>(spans)) return nullptr;
  const uint64_t bytes = spans * kSegmentSpan;
  const size_t reserve = bytes + kSegmentSpan;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uint64_t>(raw);
  // With two spans wanted, three are reserved. If the mapping starts a quarter into a span, the
  // three quarters before the boundary go back, two aligned spans stay, and the last quarter goes
  // back.
  uint64_t aligned = (start + kSpanMask) & ~kSpanMask;
  if (aligned > start) munmap(raw, aligned - start);
  uint64_t end = start + reserve;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  auto* base = reinterpret_cast<uint8_t*>(aligned);
  // Buffer controls and images are reached at random: huge pages keep the
  // lookups' address translations cached (advice only; refused is fine).
  madvise(base, bytes, MADV_HUGEPAGE);
  for (uint64_t span = 0; span < spans; ++span) {
    uint8_t* region = base + span * kSegmentSpan;
    if (sharedIndices) {
      // shmSegmentRegister adds kFirstSharedIndex again, so this lands on nextShared itself and
      // moves it on by one for the next span.
      shmSegmentRegister(table, region, table->nextShared - kFirstSharedIndex,
                         static_cast<uint32_t>(kSegmentSpan));
    } else {
      shmSegmentRegister(table, region, -2, 0);
    }
  }
  auto* arena = new (std::nothrow) PrivateArena{base, std::min<uint64_t>(limit, bytes), 0, spans};
  if (!arena) munmap(base, bytes);
  return arena;
}

void arenaFree(PrivateArena* arena) {
  if (!arena) return;
  munmap(arena->base, arena->spans * kSegmentSpan);
  delete arena;
}

uint64_t arenaRoom(const PrivateArena* arena) { return arena ? arena->limit - arena->used : 0; }

void* arenaTake(PrivateArena* arena, size_t n) {
  if (!arena || n > arena->limit - arena->used) return nullptr;
  void* memory = arena->base + arena->used;
  arena->used += n;
  return memory;
}

// The mapping and its table entries stay, so the arena can be filled again under the same indices.
void arenaReset(PrivateArena* arena) {
  if (!arena) return;
  // Anonymous pages read as zero again, as a fresh arena's do.
  madvise(arena->base, arena->used, MADV_DONTNEED);
  arena->used = 0;
}

void arenaShowToLeakChecker(const PrivateArena* arena) {
#if KV_LEAK_CHECKER
  if (arena) __lsan_register_root_region(arena->base, arena->spans * kSegmentSpan);
#else
  (void)arena;
#endif
}

SegmentTable* globalSegmentTable() {
  static SegmentTable* table = shmSegmentTableNew();
  return table;
}
