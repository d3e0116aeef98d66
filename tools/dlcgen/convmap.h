// Writes the code-page table file convmap.cp: a 16-byte header of ASCII
// fields, an index of 64-byte entries (two names, the record's offset, the
// database-use digit, an attribute byte and the entry type), then the table
// records the entries point to. Numbers inside records are little-endian,
// except the kind word of a conversion record, which is big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dlcgen {

inline constexpr size_t kCpHeaderSize = 16;
inline constexpr size_t kCpEntrySize = 64;
inline constexpr size_t kCpNameSize = 20;

// Entry types.
inline constexpr int kCpConversion = 1;
inline constexpr int kCpCharTables = 2;
inline constexpr int kCpCaseTable = 3;
inline constexpr int kCpCollation = 4;

// Record sizes the reader takes.
inline constexpr size_t kCpConversionRecord = 528;
inline constexpr size_t kCpCharRecord = 1552;
inline constexpr size_t kCpCaseRecord = 1040;
inline constexpr size_t kCpUtf8CaseRecord = 5968;
inline constexpr size_t kCpCollationRecord = 1040;
inline constexpr size_t kCpUtf8CaseWords = 1488;  // words of one UTF-8 case list
inline constexpr size_t kCpUtf8CasePairs = kCpUtf8CaseWords / 2 - 1;  // 743 and the zero "from"

// Character-table flags (the attribute byte of a type-2 entry).
inline constexpr uint8_t kCpFlagMultiByte = 0x02;
inline constexpr uint8_t kCpFlagShiftJis = 0x04;
inline constexpr uint8_t kCpFlagUtf8 = 0x08;
inline constexpr uint8_t kCpCaseUtf8 = 2;  // the attribute byte of a UTF-8 case table

struct CpEntry {
  std::string first;   // source code page, or the code page of the table
  std::string second;  // target, case-table or collation name; empty for character tables
  int type = kCpConversion;
  uint8_t attribute = 0;  // kind, flags, or kCpCaseUtf8
  char databaseUse = '0';
  std::string record;  // the bytes at the entry's offset
  // Positions of 32-bit fields in `record` holding offsets relative to the
  // record's start; the writer turns them into file offsets.
  std::vector<size_t> relocations;
  // Written as the entry's offset instead of the record's (tests write
  // damaged files with it); -1: the record's offset.
  long offsetOverride = -1;
};

struct CpFileHeader {
  std::string magic = "4242";
  std::string version = "03";
  std::string count;  // empty: the number of entries, three digits
};

// The file image: header, index, then each record in entry order.
std::string buildConvmap(const std::vector<CpEntry>& entries, const CpFileHeader& header = {});

// ---- Records ------------------------------------------------------------

inline std::string bytesOf(const std::array<uint8_t, 256>& map) { return std::string(map.begin(), map.end()); }

// A conversion record: data length, data, big-endian kind at 516.
std::string conversionRecord(uint16_t kind, const std::string& data);
// The record of a single-byte code page to UTF-8: its 256 Unicode values.
std::string sbUtf8Record(uint16_t kind, const std::array<uint16_t, 256>& values);
std::string charTablesRecord(const std::array<uint8_t, 256>& letters, const std::array<uint8_t, 256>& byteClass,
                             const std::array<uint8_t, 256>& trail);
std::string caseRecord(const std::array<uint8_t, 256>& upper, const std::array<uint8_t, 256>& lower);
using CasePairs = std::vector<std::pair<uint16_t, uint16_t>>;  // (from, to)
// Two lists of (from, to) pairs, each ended by a zero "from" when it has room.
std::string utf8CaseRecord(const CasePairs& upper, const CasePairs& lower);
// A collation record of a version-3 file: weights and the two kind bytes.
std::string collationRecord(const std::array<uint8_t, 256>& caseSensitive,
                            const std::array<uint8_t, 256>& caseInsensitive, uint8_t kind, uint8_t secondKind);

// One plane of a double-byte code page as the file stores it: the fields of
// its 128-byte descriptor and its three arrays.
struct CpPlane {
  std::vector<uint16_t> indexToUcs, blockOffsets, entries;
  uint16_t firstCode = 0, indexBase = 0, lastBeforeHole = 0, holeSize = 0;
  uint16_t lowUcs = 0, highUcs = 0, blockShift = 0, valueShift = 0, replacement = 0;
  std::vector<std::array<uint16_t, 3>> ranges;  // (high, low, delta), at most 5
  uint8_t firstLead = 0, lastLead1 = 0, firstLead2 = 0, lastLead2 = 0;
  uint8_t firstTrail = 0, lastTrail1 = 0, firstTrail2 = 0, lastTrail2 = 0, firstTrail3 = 0, lastTrail3 = 0;
  uint16_t positionMask = 0, runMask = 0;
  uint8_t leadGap = 0, trailGap1 = 0, positionsPerLead = 0, trailGap3 = 0;
};
// The record of a double-byte code page to UTF-8: three plane descriptors
// at 8 of a conversion record, the arrays after it (each 6 bytes past its
// recorded offset), with the relocations of their offsets.
CpEntry dbcsUtf8Entry(const std::string& codePage, uint16_t kind, const std::array<CpPlane, 3>& planes);

// ---- The default file -----------------------------------------------------

// A single-byte code page's Unicode value of each byte.
struct SbCodePage {
  std::string name;
  std::array<uint16_t, 256> values{};
};

// Reads "byte value" lines (hexadecimal; "#" comments). False with a
// message in `error` unless all 256 bytes are given once, in order.
bool parseCodePage(const std::string& name, const std::string& text, SbCodePage* page, std::string* error);

// Reads ISO8859-1, IBM850 and 1252 from "<name>.txt" files of a
// directory. False with a message in `error`.
bool readCodePages(const std::string& directory, std::vector<SbCodePage>* pages, std::string* error);

// The entries of the default file from ISO8859-1, IBM850 and 1252 (in any
// order): conversions, character tables, case tables and collations of
// each and of UTF-8.
std::vector<CpEntry> defaultConvmap(const std::vector<SbCodePage>& pages);

}  // namespace dlcgen

namespace dlcgen {

// ---- The double-byte test fixture -------------------------------------------

// A reverse map from UCS-2 values to indexes, compressed: each block of 16
// values starts with an entry; an entry is index << 4 | run, the run
// reaching the next mapped value or the block's end; a run of 16 takes a
// word of its own after an entry whose run bits are 0.
struct CompressedMap {
  std::vector<uint16_t> blockOffsets;
  std::vector<uint16_t> entries;
};
CompressedMap compressReverseMap(const std::vector<uint16_t>& direct);

// A SHIFT-JIS-like code page of a few hundred codes for tests: lead bytes
// 81-82 and E0, trail bytes 40-7E, 80-9E and A0-FC, a hole of 50 indexes
// after index 300; index i is U+4E00 + 3i except every seventh, which has
// no character; one plane with a compressed reverse map.
CpPlane shiftJisPlane();
// Its entries: SHIFT-JIS to and from UTF-8 and its character tables.
std::vector<CpEntry> shiftJisFixture();

}  // namespace dlcgen

namespace dlcgen {

// ---- The collation file of old databases -------------------------------------

// dvzcoll.dat: a header (its 16-bit big-endian length, the version, whether
// 0xFE stands for 0, whether the collation uses the user routines), and at
// header length + 512 the case-insensitive then the case-sensitive weights.
struct DvzcollFile {
  uint16_t headerLength = 6;
  uint8_t version = 7;
  bool feIsZero = false;
  bool userRoutines = false;
  std::array<uint8_t, 256> caseInsensitive{};
  std::array<uint8_t, 256> caseSensitive{};
};
std::string buildDvzcoll(const DvzcollFile& file);

}  // namespace dlcgen
