/*
 * Hands out and takes back block offsets in one temporary file, reads and writes those blocks, and
 * sorts key offsets inside a memory block. All file state sits in g_srt, and the first allocation
 * opens the file if nothing has yet. srtPageAlloc pops offsets from the in-memory free table and
 * srtPageFree pushes them; a full table is written into a block of the file and read back once the
 * newer one runs empty. The sort functions do not touch the file.
 */
#include "devevoza/runtime/sort_file.h"

#include <cstring>
#include <utility>

#include "devevoza/runtime/recid_set.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/temp_file.h"

namespace {

struct SrtFileState {
  int fd = -1;
  char name[16] = {};
  int32_t blockSize = kSrtDefaultBlock;
  // Kept apart from blockSize because offsets already handed out are multiples of the size the
  // open file started with.
  int32_t nextBlockSize = kSrtDefaultBlock;
  int32_t fileEnd = 0;  // the first offset never handed out
  SrtFreeTable* table = nullptr;
};
SrtFileState g_srt;

// With 8192-byte blocks and firstUnused 0, entry 0 is 0 and link is 8192.
void srtFreshTable(int32_t firstUnused) {
  std::memset(g_srt.table, 0, sizeof(SrtFreeTable));
  g_srt.table->count = 1;
  g_srt.table->fresh = 1;
  g_srt.table->entries[0] = firstUnused;
  g_srt.table->link = firstUnused + g_srt.blockSize;
}

// A table read back names only blocks that were handed out before.
bool srtTableSound(const SrtFreeTable& table) {
  if (table.count < 1 || table.count > kSrtTableEntries) return false;
  for (int i = 0; i < table.count; ++i) {
    const int32_t at = table.entries[i];
    if (at < 0 || at >= g_srt.fileEnd || at % g_srt.blockSize != 0) return false;
  }
  return true;
}

// Offsets are read as unsigned, so a stored -32768 means byte 32768. Equal keys give false.
bool srtSortsAfter(const uint8_t* block, int16_t a, int16_t b) {
  return keyCompare(block + static_cast<uint16_t>(a), block + static_cast<uint16_t>(b)) == kKeyGreater;
}

// Only a strictly greater neighbour is swapped, which keeps equal keys in order.
void srtInsertionSort(int16_t* first, int16_t* last, const uint8_t* block) {
  for (int16_t* at = first + 1; at <= last; ++at)
    for (int16_t* move = at; move > first && srtSortsAfter(block, move[-1], move[0]); --move)
      std::swap(move[-1], move[0]);
}

// Puts the median of the first, middle and last entries at the middle.
int16_t srtMedianOfThree(int16_t* first, int16_t* last, const uint8_t* block) {
  // Keys 9, 5, 1 become 5, 9, 1, then 5, 1, 9, then 1, 5, 9.
  int16_t* middle = first + (last - first) / 2;
  if (srtSortsAfter(block, *first, *middle)) std::swap(*first, *middle);
  if (srtSortsAfter(block, *middle, *last)) std::swap(*middle, *last);
  if (srtSortsAfter(block, *first, *middle)) std::swap(*first, *middle);
  return *middle;
}

}  // namespace

void srtSetBlockKb(int kilobytes) {
  int64_t bytes = kilobytes > 0 ? int64_t{kilobytes} * 1024 : kSrtDefaultBlock;
  if (bytes > kSrtMaxBlock) bytes = kSrtMaxBlock;
  g_srt.nextBlockSize = static_cast<int32_t>(bytes);
}

// While the file is closed, this is the size the next open will use.
int32_t srtBlockSize() { return g_srt.fd >= 0 ? g_srt.blockSize : g_srt.nextBlockSize; }

int srtFileOpen() {
  srtFileClose();
  std::strcpy(g_srt.name, "srtXXXXXX");
  const int fd = utTempOpen(g_srt.name);
  if (fd < 0) return -1;
  auto* table = static_cast<SrtFreeTable*>(utHeapAlloc(sizeof(SrtFreeTable)));
  if (!table) {
    utTempClose(fd, g_srt.name);
    poolOutOfMemory();
  }
  g_srt.fd = fd;
  g_srt.table = table;
  g_srt.blockSize = g_srt.nextBlockSize;
  g_srt.fileEnd = 0;
  srtFreshTable(0);
  return 0;
}

const char* srtFileName() { return srtFileOpenOnce() == 0 ? g_srt.name : nullptr; }

int srtFileOpenOnce() { return g_srt.fd >= 0 ? 0 : srtFileOpen(); }

bool srtFileIsOpen() { return g_srt.fd >= 0; }

int32_t srtFileEnd() { return g_srt.fd >= 0 ? g_srt.fileEnd : 0; }

void srtFileClose() {
  // The page cache mirrors blocks of this file at its block size: it goes
  // with it.
  qrCacheShutdown();
  if (g_srt.fd >= 0) utTempClose(g_srt.fd, g_srt.name);
  g_srt.fd = -1;
  utHeapFree(g_srt.table);
  g_srt.table = nullptr;
}

const SrtFreeTable* srtFreeTable() { return g_srt.table; }

int32_t srtPageAlloc() {
  if (srtFileOpenOnce() != 0) return -1;
  SrtFreeTable& table = *g_srt.table;
  const int32_t offset = table.entries[--table.count];
  if (table.count > 0) return offset;
  // Entry 0 was the next unused block, so the file grows by one: the first call with 8192-byte
  // blocks returns 0 and leaves entry 0 at 8192 and link at 16384.
  if (table.fresh) {
    table.entries[0] = table.link;
    table.link += g_srt.blockSize;
    table.count = 1;
    // The end only moves up; writing out a table may already have raised it past this block.
    if (offset + g_srt.blockSize > g_srt.fileEnd) g_srt.fileEnd = offset + g_srt.blockSize;
    return offset;
  }
  // The previous table comes back; the block it was kept in is handed out
  // last. A table that cannot be read back gives up its free blocks rather
  // than hand out offsets it never read.
  if (srtPageRead(g_srt.table, table.link, sizeof(SrtFreeTable)) != 0 || !srtTableSound(table))
    srtFreshTable(g_srt.fileEnd);
  return offset;
}

void srtPageFree(int32_t offset) {
  if (g_srt.fd < 0 || offset < 0) return;
  SrtFreeTable& table = *g_srt.table;
  if (table.count > kSrtTableEntries - 1) {
    // A block already in use that is shorter than the table cannot hold it without overwriting its
    // neighbour, so the freed offset is dropped.
    if (!table.fresh && g_srt.blockSize < static_cast<int32_t>(kSrtTableBytes)) return;
    // Entry 0 was never handed out, so the end must move past it before the write; otherwise
    // srtTableSound would reject the table when it is read back.
    if (table.fresh && table.entries[0] + g_srt.blockSize > g_srt.fileEnd)
      g_srt.fileEnd = table.entries[0] + (g_srt.blockSize < static_cast<int32_t>(kSrtTableBytes)
                                              ? static_cast<int32_t>(kSrtTableBytes)
                                              : g_srt.blockSize);
    // The written table still lists this block as its own entry 0, so the block is popped only
    // after the other entries are used.
    const int32_t at = table.entries[0];
    srtPageWrite(&table, at, sizeof(SrtFreeTable));
    table.count = 0;
    table.fresh = 0;
    table.link = at;
  }
  table.entries[table.count++] = offset;
}

int srtPageRead(void* buffer, int32_t offset, size_t n) {
  if (g_srt.fd < 0) return -1;
  // osReadAt reports a short read (290 with the error, count, descriptor
  // and offset) itself.
  return osReadAt(g_srt.fd, offset, buffer, n) == static_cast<int64_t>(n) ? 0 : -1;
}

int srtPageWrite(const void* buffer, int32_t offset, size_t n) {
  if (g_srt.fd < 0) return -1;
  return osWriteAtOpt(g_srt.fd, offset, buffer, n) == static_cast<int64_t>(n) ? 0 : -1;
}

// The block is freed even when the read fails; the buffer must hold a whole block.
int srtPageReadFree(void* buffer, int32_t offset) {
  const int status = srtPageRead(buffer, offset, static_cast<size_t>(g_srt.blockSize));
  srtPageFree(offset);
  return status;
}

void srtQuickSort(int16_t* first, int16_t* last, const uint8_t* block, int /*keyCount*/) {
  // Recurse on the smaller side, loop on the larger: the depth stays
  // logarithmic whatever the keys.
  while (last - first + 1 > kSrtInsertionRange) {
    // The pivot is a copied offset, so swaps cannot change it. The median step leaves keys at both
    // ends that stop the scans.
    const int16_t pivot = srtMedianOfThree(first, last, block);
    int16_t* left = first;
    int16_t* right = last;
    while (left <= right) {
      while (srtSortsAfter(block, pivot, *left)) ++left;
      while (srtSortsAfter(block, *right, pivot)) --right;
      if (left <= right) std::swap(*left++, *right--);
    }
    if (right - first < last - left) {
      if (first < right) srtQuickSort(first, right, block, 0);
      first = left;
    } else {
      if (left < last) srtQuickSort(left, last, block, 0);
      last = right;
    }
  }
  if (first < last) srtInsertionSort(first, last, block);
}
