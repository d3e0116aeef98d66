// The code-page table file and the tables loaded from it: conversion tables
// between two code pages (direct, or chained through UTF-8 or UCS2), the
// character tables of a code page, and its case tables. The file stays open
// once opened; every table is read by absolute offset on first use and kept
// for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devevoza/session/codepage.h"

struct CpSbUtf8Pair;
struct CpDbcsUtf8Table;

// Entry types of the file's index.
inline constexpr int kCpEntryConversion = 1;
inline constexpr int kCpEntryCharTables = 2;
inline constexpr int kCpEntryCaseTable = 3;
inline constexpr int kCpEntryCollation = 4;

// Conversion kinds. A kind word above kCpKindLast counts as a byte map.
inline constexpr int kCpKindByteMap = 1;
inline constexpr int kCpKindNone = 2;  // cpTableKind of no table
inline constexpr int kCpKindSjisToEuc = 3;
inline constexpr int kCpKindEucToSjis = 4;
inline constexpr int kCpKindChain = 7;
inline constexpr int kCpKindDbcsToUtf8 = 17;
inline constexpr int kCpKindUtf8ToDbcs = 18;
inline constexpr int kCpKindSbToUtf8 = 19;
inline constexpr int kCpKindUtf8ToSb = 20;
inline constexpr int kCpKindUcs2ToUtf8 = 21;
inline constexpr int kCpKindUtf8ToUcs2 = 22;
inline constexpr int kCpKindUtf8ToDbcsShort = 50;  // output never longer than input
inline constexpr int kCpKindSbToUtf8Short = 51;    // at most 2 output bytes a character
inline constexpr int kCpKindLast = 51;

// The attribute byte of a UTF-8 case table's entry.
inline constexpr uint8_t kCpCaseTableUtf8 = 2;

// Messages.
inline constexpr int kMsgCpFileNotOpened = 98;
inline constexpr int kMsgCpNoCharTables = 912;
inline constexpr int kMsgCpShortCharTables = 913;
inline constexpr int kMsgCpNoCaseTable = 1038;
inline constexpr int kMsgCpShortCaseTable = 1039;
inline constexpr int kMsgCpNoIndexMemory = 1773;
inline constexpr int kMsgCpZeroOffset = 4021;
inline constexpr int kMsgCpNotForDatabase = 6050;
inline constexpr int kMsgCpNoTableMemory = 6058;
inline constexpr int kMsgCpBadHeader = 6061;
inline constexpr int kMsgCpShortIndex = 6062;
inline constexpr int kMsgCpNoConversion = 6063;
inline constexpr int kMsgCpShortRecord = 6102;
inline constexpr int kMsgCpBadVersion = 6107;

// A loaded conversion table. Kind 1 (and kinds without data of their own)
// carry the record's data bytes; the UTF-8 kinds point to the pair or the
// planes they share with their reverse table; a chain names its two tables.
struct CpTable {
  int32_t kind;
  const uint8_t* data;  // `length` bytes of the record's data
  size_t length;
  const CpSbUtf8Pair* sbUtf8;     // kinds 19, 51, 20
  const CpDbcsUtf8Table* dbcs;    // kinds 17, 18, 50
  const CpTable* first;           // kind 7: source to intermediate
  const CpTable* second;          // kind 7: intermediate to target
};

// A case table: two 256-byte maps, or for UTF-8 the paged table.
struct CpCaseTable {
  int32_t mapLength;
  uint8_t upper[256];
  uint8_t lower[256];
  const CpUtf8CaseTable* utf8;  // non-null for a UTF-8 case table
};

// Opens the code-page table file and reads its index. 0, or 1 after its
// messages (98, 6061, 6107, 6062, 4021, 1773). A file opened before is
// closed first; tables loaded from it stay loaded.
int cpOpenTableFile(const char* path);
// Closes the code-page table file; the loaded tables stay.
void cpCloseTableFile();
// The name the file was opened under ("" when none is open).
const char* cpTableFileName();

// The names the table file's index holds, comma-separated in index order:
// the code pages with character tables (codePage null), or the collations
// of one code page (compared without case). "" when there are none.
std::string cpIndexNameList(const char* codePage);

// The kind of a table: kCpKindNone without one, kCpKindByteMap for a kind
// word above kCpKindLast.
int cpTableKind(const CpTable* table);

// The character tables of a code page. 0 with the table, or 1 after message
// 912 (no entry) or 913 (short or damaged record).
int cpFindCharTable(const char* name, const CpCharTable** table);

// The case table `caseName` of a code page. 0 with the table, or 1 after
// message 1038 (no entry) or 1039 (short or damaged record).
int cpLoadCaseTable(const char* codePage, const char* caseName, const CpCaseTable** table);

// The 16-bit lookup key of an index entry: the CRC-16 of the first name,
// the entry type as one byte, and the second name.
uint16_t cpTableKey(const char* first, int type, const char* second);

// ---- Conversion (cpConvert is in codepage.h) --------------------------------

struct ValueCell;

inline constexpr int kMsgCpValueTooLong = 9282;
inline constexpr size_t kCpMaxEstimate = 31999;  // the largest cpMaxLength answer
inline constexpr size_t kCpValueLimit = 32768;   // a converted value must stay below it

// Stands for a table not yet known: cpMaxLength assumes the worst (3n).
inline const CpTable* cpUnknownTable() { return reinterpret_cast<const CpTable*>(~uintptr_t{0}); }

// Converts a NUL-terminated text and its NUL in place, within its own
// length; on kCpTargetTooSmall the last byte written becomes NUL. No table:
// 0 and nothing done.
int cpConvertInPlace(char* text, const CpTable* table);
// Converts one character code of 1 to 3 bytes (high first: codes above
// 0xFFFF have three bytes, above 0xFF two) into *result, formed likewise.
// An output of another length gives kCpIncomplete.
int cpConvertChar(uint32_t* result, uint32_t code, const CpTable* table);
// The worst-case converted length of n bytes, at most kCpMaxEstimate.
size_t cpMaxLength(size_t n, const CpTable* table);

// valBufGrow and cpConvertValue growth modes.
inline constexpr int kCpGrowCell = 0;      // the cell's capacity is fixed
inline constexpr int kCpGrowOpenItem = 1;  // the cell is the open item of the temporary stack

// Converts a value's text in place, growing or shrinking the cell; the
// length change goes to *change. kCpValueTooLong (after message 9282, the
// value unknown) when the result would reach kCpValueLimit bytes.
int cpConvertValue(ValueCell* cell, const CpTable* table, int mode, int* change);
// Changes a value's length by `change`. 0; or, when the cell cannot take
// the growth, 2 for the open item and 1 for another cell.
int valBufGrow(ValueCell* cell, int change, int mode);

// ---- The session's code pages ----------------------------------------------

inline constexpr int kMsgCp7BitStream = 2825;
inline constexpr int kMsgCp7BitReplaced = 2830;
inline constexpr int kMsgCpNoStreamTable = 1535;
inline constexpr int kMsgCpNoInternalToStream = 1546;
inline constexpr int kMsgCpNoStreamToInternal = 1547;
inline constexpr int kMsgCpNoTerminalTable = 1548;
inline constexpr int kMsgCpNoTerminalTableFile = 1556;
inline constexpr int kMsgCpNoPrintTable = 2821;
inline constexpr int kMsgCpNoPrintTableFile = 2840;
inline constexpr int kMsgCpMultiByteInternal = 5319;

struct CpSessionPages {
  std::string internal, stream, log, terminal, print, caseName, collation;
  std::string os;  // the operating system's code page (a UTF-8 internal code page only)
  const CpTable* internalToStream = nullptr;
  const CpTable* streamToInternal = nullptr;
  const CpTable* terminalToInternal = nullptr;
  const CpTable* internalToTerminal = nullptr;
  const CpTable* internalToOs = nullptr;
  const CpTable* osToInternal = nullptr;
};
// The session's code pages as cpSessionInit set them up.
const CpSessionPages& cpSession();

// Opens the code-page table file (-convmap, else the DVZCONV setting, else
// convmap.cp of the installation) and sets up the session's code pages,
// tables, character tables, case maps and collation. 0, or 1 after its
// messages.
int cpSessionInit();
// The operating system's code page for the process's locale, as a name
// (at most 20 characters) into `buffer` (21 bytes). 0; 1 without a buffer;
// 2 when the locale's character set has no known name.
int cpOsAnsiCodePage(char* buffer);
// The code-page name (21 bytes) of an operating-system code page: through
// the table of numbers, else the known name itself. 0; 3 unknown; 1
// without arguments.
int cpOsCodePageName(const char* number, char* name);

// Puts the session's code pages and tables back to none (tests).
void cpSessionReset();

// Forgets the file and every loaded table (test programs start afresh
// with it; the runtime never unloads a table).
void cpTablesReset();
