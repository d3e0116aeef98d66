// The runtime's CRC-16 and the one-way ENCODE text built on it.
#pragma once

#include <cstddef>
#include <cstdint>

// The first value of the ENCODE CRC chain. Stored password texts and the
// check text of a database's master block are compared with ENCODE output,
// so this value never changes.
inline constexpr uint16_t kEncodeStart = 0x4A6B;

// ENCODE output: 16 letters and a NUL.
inline constexpr size_t kEncodeSize = 17;

// CRC-16/ARC (reflected polynomial 0xA001, no final XOR) of `length` bytes
// continuing from `seed`: the one table and loop that every CRC-16 of the
// runtime and the storage engine uses.
uint16_t crc16Arc(uint16_t seed, const void* data, size_t length);

// The same with the runtime's 16-bit signed count: lengths 1 to 32767 are
// checksummed; 0, negative counts and 32768 or more return the seed.
uint16_t utCrc16(uint16_t seed, const void* data, int length);

// ENCODE: 16 letters that depend on every byte of the text and cannot be
// turned back into it, and a NUL, written to out (kEncodeSize bytes).
char* utEncode(const char* text, size_t length, char* out);
