// UTF-8 encoding and decoding of UCS-2 text, the building block of the
// conversions between code pages and UTF-8. Only UCS-2 is handled: sequences
// of one to three bytes, surrogates treated as any other value.
#pragma once

#include <cstdint>

// Encodes the UCS-2 values from *in up to inEnd into bytes from *out up to
// outLimit, advancing both cursors. 0 when all were written; kCpTargetTooSmall
// when the next character would not fit (the cursors then stand before it).
int cpUcs2ToUtf8(const uint16_t** in, const uint16_t* inEnd, uint8_t** out, const uint8_t* outLimit);

// Decodes UTF-8 bytes from *in up to inEnd into UCS-2 values from *out up to
// outLimit, advancing both cursors. 0 when all were decoded; kCpIncomplete for a
// sequence of four or more bytes or one cut off by inEnd; kCpTargetTooSmall
// when the output is full. Trail bytes are taken as they come.
int cpUtf8ToUcs2(const uint8_t** in, const uint8_t* inEnd, uint16_t** out, const uint16_t* outLimit);

// The number of trail bytes a UTF-8 sequence with this first byte claims (0 to 5).
int cpUtf8TrailCount(uint8_t lead);

// The number of bytes the UTF-8 encoding of `value` takes (1 to 3).
int cpUtf8Length(uint16_t value);
