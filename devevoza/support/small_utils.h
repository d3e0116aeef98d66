// Small utilities of the runtime: intrusive lists whose nodes begin with
// their next link, a binary search over rows of 32-bit words, the packed
// form of sparse arrays of 16-bit values, and the time text of log lines.
#pragma once

#include <cstddef>
#include <cstdint>

// Links the node at the end of the list that starts at `firstLink`; the
// link that now points at it, or null for no node.
void** utListAppend(void** firstLink, void* node);
// Puts the whole chain in front of the list anchored by the record's first
// word.
void utListPrepend(void* record, void* chain);

// Rows of 2^shift words, sorted by their first word: the index of a row
// whose first word is the key, else the index where it would be inserted.
int utBsearchInt(int32_t key, const int32_t* table, int shift, int count);

// An absent element of a sparse array.
inline constexpr int16_t kSparseAbsent = -32767;
// The packed form on the temporary stack: a 16-bit size in bytes, runs of
// {first, last, values}, and the end header {0x7FFF, 0x7FFE}. A run goes on
// over one or two absent elements and ends before a third.
int16_t* utSparsePack(const int16_t* values, int count);
// The value at the index, or kSparseAbsent.
int16_t utSparseGet(const int16_t* packed, int index);

// Writes the local time "hh:mm:ss" (8 characters, no NUL); the year since
// 1900 times 65536 plus the day of the year, or 0 when the time cannot be
// read.
int32_t utTimeText(char* buffer);
