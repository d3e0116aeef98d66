// Integers of stored and wire formats (big-endian whatever the processor),
// the compact signed integers of record images and keys, and a few memory
// helpers.
#pragma once

#include <cstddef>
#include <cstdint>

void putU32BE(uint8_t* buffer, uint32_t value);
// Read as a signed value: FF FF FF FE is -2.
int32_t getU32BE(const uint8_t* buffer);
void putU16BE(uint8_t* buffer, uint16_t value);
uint16_t getU16BE(const uint8_t* buffer);

// The longest compact integer.
inline constexpr int kPackedIntMax = 4;
// Writes the value in the fewest bytes of the compact form (0 for 0; 1 for
// -127…127; 2 for -32512…32511; 3 for -8323072…8323071; else 4), big-endian;
// returns the length.
int utPackInt(uint8_t* buffer, int32_t value);
// The value of a compact integer of 1 to 4 bytes; for another length the
// sign of the first byte (-1 or 0), and 0 for no bytes.
int32_t utVarIntGet(const uint8_t* bytes, int length);

// n bytes as unsigned values, no case folding: 0, 1 a greater, -1.
int utMemCmpNoCase(const void* a, const void* b, size_t n);
void utMemMove(void* destination, const void* source, size_t n);
// Moves [start, end) by offset bytes (up for a positive offset): opens or
// closes a gap inside a record image.
void utMemShift(uint8_t* start, uint8_t* end, ptrdiff_t offset);
// An empty hook.
void utNop(void* ignored);
