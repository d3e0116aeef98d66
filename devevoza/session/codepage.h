// The session's code pages as the support library reads them: the character
// tables of the session code page, the two case maps, and the one routine
// that converts text between code pages.
#pragma once

#include <cstddef>
#include <cstdint>

// Character-table flags.
inline constexpr uint8_t kCpMultiByte = 0x02;  // the code page has multi-byte characters
inline constexpr uint8_t kCpShiftJisStyle = 0x04;
inline constexpr uint8_t kCpUtf8 = 0x08;       // the code page is UTF-8
// A multi-byte internal code page that needs no warning about the stream
// and print code pages.
inline constexpr uint8_t kCpNoMultiByteWarning = 0x10;

inline constexpr size_t kCpNameSize = 20;  // a code-page or table name and its NUL

// The character tables of one code page.
struct CpCharTable {
  int32_t mapLength;
  uint8_t flags;
  // Low 3 bits: the number of bytes that follow a lead byte; bit 0x08 of a
  // double-byte lead: the character takes one display column.
  uint8_t byteClass[256];
  uint8_t trail[256];   // non-zero: the byte can occur as a trail byte
  uint8_t letters[256]; // non-zero: the byte is a letter
  char name[kCpNameSize];  // upper case
  uint16_t key;            // the lookup key of its index entry
};

// The session's character tables; null until a code page is loaded.
extern const CpCharTable* cpSessionCharTable;
// The session's case maps. Until a code page replaces them they are the
// built-in ISO 8859-1 maps.
extern const uint8_t* cpUpperMap;
extern const uint8_t* cpLowerMap;

// A UTF-8 case table: 256 page pointers. A page holds the upper-casing
// entries in its first half and the lower-casing entries in its second: 128
// each in page 0 (one-byte characters), 64 each in the others. Pages without
// entries share one page of zeros.
struct CpUtf8CaseTable {
  const uint16_t* pages[256];
};
inline constexpr int kCpUtf8Page0Half = 128;
inline constexpr int kCpUtf8PageHalf = 64;

// The session's UTF-8 case table; null unless the session code page is UTF-8.
extern const CpUtf8CaseTable* cpSessionUtf8Case;

// A loaded conversion table, handed around as the address of its data; its
// kind is the 32-bit word just before that address. No table means the text
// is copied unchanged.
struct CpTable;

// cpFindTable options.
inline constexpr int kCpForDatabase = 1;  // the table must be usable for database text
inline constexpr int kCpQuiet = 2;        // no messages

// Finds (and loads once) the table converting `source` into `target`.
// 0 with the table (null when no conversion is needed), 1 after a failure,
// 2 when a single-byte table is not usable for database text.
int cpFindTable(const char* source, const char* target, int options, const CpTable** table);

// cpConvert results.
inline constexpr int kCpDone = 0;
inline constexpr int kCpReplaced = -2;      // done, some characters replaced
inline constexpr int kCpExhausted = 1;      // resources exhausted
inline constexpr int kCpIncomplete = 3;     // a lead byte at the end, a bad sequence
inline constexpr int kCpTargetTooSmall = 4;
inline constexpr int kCpValueTooLong = 5;   // values only

// Converts `sourceLength` bytes into at most `room` bytes of `target`;
// `written` receives the bytes written.
int cpConvert(char* target, size_t room, const char* source, size_t sourceLength,
              const CpTable* table, size_t* written);
