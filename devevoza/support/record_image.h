// Decoding big-endian record images (the local schema-cache file) into
// in-memory records by a field descriptor. Every field is checked against
// the image's body and the record's size before anything is copied.
#pragma once

#include <cstddef>
#include <cstdint>

struct Pool;

// Element kinds.
inline constexpr uint8_t kImgTextFixed = 1;   // `size` bytes, converted
inline constexpr uint8_t kImgBytes = 2;       // `size` bytes
inline constexpr uint8_t kImgInt16 = 3;
inline constexpr uint8_t kImgInt32 = 4;
inline constexpr uint8_t kImgText = 5;        // 16-bit length, bytes: a new NUL-terminated text
inline constexpr uint8_t kImgByte = 6;
inline constexpr uint8_t kImgRaw = 7;         // 16-bit length, bytes: a new block, no NUL
inline constexpr uint8_t kImgSkip = 126;
inline constexpr uint8_t kImgEnd = 127;

struct ImageElement {
  uint8_t kind;
  uint8_t repeat;
  uint8_t size;         // of the field in memory
  uint8_t spare;
  uint16_t fixedLength; // used when writing
};

struct ImageDescriptor {
  uint16_t recordId;
  uint16_t recordSize;
  const ImageElement* elements;  // ends with kImgEnd
};

// Converts a text in place from the image's code page.
using ImageConvert = void (*)(char* text, size_t length);

inline constexpr int kImgBadHeader = -1003;
inline constexpr int kImgTooShort = -1004;
inline constexpr int kImgNoMemory = -1005;
inline constexpr int kImgSizeMismatch = -1006;
inline constexpr int kImgWrongRecord = -1007;
inline constexpr int kImgUnknownKind = -1008;

// Bytes consumed (6 plus the body), or a negative code. The record comes
// from the pool when *record is null; a record made here is freed again on
// failure.
int utUnmarshal(const uint8_t* image, size_t length, void** record, const ImageDescriptor* descriptor,
                Pool* pool, ImageConvert convert);
