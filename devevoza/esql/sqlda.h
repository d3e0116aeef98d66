// The descriptor area the back end and the embedded-SQL layer share: an
// entry count, a used count, one pointer per entry, then the entries laid
// out one after the other. Walks follow the first pointer and step one
// entry at a time, so the entries must stay contiguous.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest column name an entry keeps (without its terminator).
inline constexpr int kSqldaNameMax = 32;
// Entries a descriptor area may have.
inline constexpr int kSqldaMinEntries = 1;
inline constexpr int kSqldaMaxEntries = 512;

// One entry: the host variable's data and indicator, its length (for a
// character host the characters without the terminator), host type,
// scale, precision, nullability, the column name (empty for an
// expression) and the host type the describe produced.
struct SqldaEntry {
  void* data;
  void* indicator;  // int32_t; -1 there means the unknown value
  uint32_t length;
  int16_t type;
  int16_t scale;
  int16_t precision;
  int16_t nullable;
  char name[kSqldaNameMax + 2];
  int16_t describedType;
};

struct Sqlda {
  int16_t count;  // entries allocated
  int16_t used;   // entries in use
  SqldaEntry* entries[1];  // `count` pointers, then the entries themselves
};

// The bytes an area of `count` entries takes in one block.
inline constexpr size_t sqldaBytes(int count) {
  const size_t n = static_cast<size_t>(count > 0 ? count : 1);
  return offsetof(Sqlda, entries) + n * sizeof(SqldaEntry*) + n * sizeof(SqldaEntry);
}

// Lays out a block of sqldaBytes(count): the counts, the pointers to the
// entries that follow them, every entry zeroed.
void esqlSqldaInit(Sqlda* area, int count);

// Entry `index` (from 0) of the area's contiguous run.
inline SqldaEntry* sqldaEntry(const Sqlda* area, int index) { return area->entries[0] + index; }
