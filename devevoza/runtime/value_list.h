// DISTINCT value lists of SQL cursors: a session table of slots, each a set
// of keys built from a row's cells. The keys are kept in a chunk list of
// their own until they move into the pages of a RECID set; the interface
// stays the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ValueCell;

inline constexpr int kValueListGrowth = 8;

// The first free slot (the table grows by 8 when none is free).
int valListNew();
void valListFree(int slot);
// 1 when the key of the null-terminated cell list was new (and is stored
// now), 0 when an equal key is in the slot already.
int valListInsert(int slot, ValueCell* const* cells);
// valListInsert on the slot with the identifier, made when there is none.
int valListHashFind(int16_t identifier, ValueCell* const* cells);
void valListFreeById(int16_t identifier);

// The key of a cell list: u16 big-endian total length, then per cell its
// type, its flags (u16 big-endian) and, for an ordinary value, its bytes.
std::vector<uint8_t> valListKey(ValueCell* const* cells);
// Whole 32-bit words XOR-ed in, the hash rotated left by one after each;
// a tail of 1 to 3 bytes XOR-ed in shifted.
uint32_t valListHash(const uint8_t* key, size_t length);
