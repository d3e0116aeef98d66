// The session's sort work file: one temporary file of fixed-size blocks
// for what does not fit in memory (result-list blocks, sort runs, RECID-set
// pages, swapped r-code segments). Blocks are addressed by byte offset; the
// free blocks form a stack whose overflow tables are chained through the
// file itself. Also the in-memory sort of key offsets result lists use.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kSrtDefaultBlock = 8192;
inline constexpr int32_t kSrtMaxBlock = 31744;
inline constexpr size_t kSrtTableBytes = 4096;
inline constexpr int kSrtTableEntries = 1021;
// Ranges of at most this many entries are sorted by insertion (stable).
inline constexpr int kSrtInsertionRange = 11;

#pragma pack(push, 1)
// The free-block table, written to the file as it stands when it overflows.
struct SrtFreeTable {
  int16_t count;
  uint16_t unused;
  uint32_t fresh;  // 1 while entry 0 is the next never-used offset
  int32_t link;    // fresh: the offset after entry 0; else where the previous table was written
  int32_t entries[kSrtTableEntries];
};
#pragma pack(pop)
static_assert(sizeof(SrtFreeTable) == kSrtTableBytes);

// The block size from a -TB value (kilobytes; 0 the default, cut to the
// largest); takes effect when the file is next opened.
void srtSetBlockKb(int kilobytes);
int32_t srtBlockSize();

// 0, or -1 when the file cannot be created (message 354).
int srtFileOpen();
int srtFileOpenOnce();
// The session start's open (devevoza/runtime/records.h): the file is made
// once; its name, or none when it cannot be created.
// const char* srtFileName();
void srtFileClose();
bool srtFileIsOpen();
// The end of the blocks ever handed out: no block offset lies at or past it.
int32_t srtFileEnd();

// A free block's offset; -1 when the file cannot be opened.
int32_t srtPageAlloc();
void srtPageFree(int32_t offset);
// 0, or -1 after a reported failure (a short read is never used).
int srtPageRead(void* buffer, int32_t offset, size_t n);
int srtPageWrite(const void* buffer, int32_t offset, size_t n);
int srtPageReadFree(void* buffer, int32_t offset);

// The table in force (tests and diagnostics).
const SrtFreeTable* srtFreeTable();

// Sorts the i16 entry offsets first..last (inclusive) by the keys at those
// offsets of block (keyCompare); ranges of up to 11 keep equal keys in order.
void srtQuickSort(int16_t* first, int16_t* last, const uint8_t* block, int keyCount);
