// Copying a text result into an application's buffer.
#pragma once

#include <cstdint>
#include <string_view>

// Copies text into buffer of bufferLength bytes with a terminator. The full
// length (bytes, without terminator) goes to *outLength when given. Returns
// 0 when the whole text fitted (or the buffer is null), -1 when it was cut:
// then the longest prefix that does not split a UTF-8 character and fits in
// bufferLength - 1 bytes is written and terminated (nothing for length 0).
int CopyOutText(std::string_view text, char* buffer, long bufferLength, int64_t* outLength);

// The same into a wide buffer of bufferUnits UTF-16 units; *outLength is the
// full length in units.
int CopyOutTextW(std::string_view text, unsigned short* buffer, long bufferUnits,
                 int64_t* outLength);
