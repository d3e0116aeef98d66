// Collations: how two texts compare and what sort form a text takes in an
// index key. A collation is a pair of weight tables (case-sensitive and
// case-insensitive) loaded from the code-page table file, derived for
// another code page, or built from a database's own weights; UTF-8
// collations compare characters through the UTF-8 case table instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/session/codepage.h"

struct CpTable;

// Collation kinds.
inline constexpr int kCollWeights = 1;
inline constexpr int kCollUser = 2;  // the site's routines, absent here
inline constexpr int kCollUtf8 = 3;
inline constexpr int kCollThai = 4;
inline constexpr int kCollInvalidUtf8 = -2;

// Messages.
inline constexpr int kMsgCollNone = 1043;
inline constexpr int kMsgCollShort = 1044;
inline constexpr int kMsgCollNoDeriveTable = 1559;
inline constexpr int kMsgCollUserRoutine = 2365;
inline constexpr const char* kCollInvalidUtf8Text = "Invalid UTF-8 collation table";

// dblangSortCopy flags: a nonzero word without this bit asks for the
// case-sensitive weights; with it, a UTF-8 sort form takes the text as it is.
inline constexpr uint32_t kCollTextIsUtf8 = 0x20000000;

struct CollationTable {
  int32_t length;  // of each weight table (256)
  int32_t kind;
  int32_t secondKind;
  char codePage[kCpNameSize];
  char name[kCpNameSize];
  uint8_t caseSensitive[256];
  uint8_t caseInsensitive[256];
  uint16_t key;
  const CpTable* conversion;  // from the comparing code page, or none
};

// The session's collation; null until one is loaded.
extern const CollationTable* dblangSessionCollation;
// While set, the first database's collation may become the session's
// (cleared by -cpcoll and after the first database).
extern bool dblangFirstDatabase;

// The collation `name` of a code page, loaded once (or derived from the
// same collation of another code page through a byte map). 0, or 1 after
// messages 1043 or 1044, or for a collation marked invalid.
int dblangLoadCollation(const char* codePage, const char* name, const CollationTable** collation);
// Finds or builds the collation with exactly these weights and kind bytes
// (null kinds: 1 and 1). When the name is taken by other weights, "-1" is
// appended until it is free. 0, or 1 after messages.
int dblangLoadCollationFrom(const uint8_t caseInsensitive[256], const uint8_t caseSensitive[256],
                            const uint8_t* kinds, const char* codePage, const char* name,
                            const CollationTable** collation);

// Compares two NUL-terminated texts: -1, 0 or 1. Trailing blanks do not
// count. A null collation means the session's.
int dblangCompare(const char* a, const char* b, int caseSensitive, const CollationTable* collation);
// Writes the sort form of a text, NUL-terminated, at most size - 1 bytes.
void dblangSortCopy(char* target, const char* text, size_t size, const CollationTable* collation,
                    const CpCharTable* chars, uint32_t flags);
// The storage manager's key callback: the sort form of `text` into
// `target`, whose room *length gives; *length becomes the key's length.
void dblangKeyCallback(char* target, char* text, int* length, int caseSensitive);
// Ascending order of two signed 16-bit values (a qsort comparison).
int dblangCompareShort(const void* a, const void* b);

// ---- Databases -------------------------------------------------------------------

struct DbConnectRecord;

inline constexpr int kMsgCollBadIndex = 1031;
inline constexpr int kMsgCollFileNotOpened = 1846;
inline constexpr int kMsgCollFileShort = 1847;
inline constexpr int kMsgCollFileVersion = 1857;
inline constexpr int kMsgCollFileVersionName = 1858;
inline constexpr int kMsgDbNoCodePageTables = 4677;
inline constexpr int kMsgDbNoCodePageTablesFile = 1564;
inline constexpr int kMsgCollNoUserRoutines = 4712;

// The collation names of old databases by collation index.
inline constexpr const char* kOldCollationNames[] = {"V6-Basic", "V6-Danish", "V6-Swedish", "V6-User-Defined"};

inline constexpr int kMsgDbCodePageGiven = 1675;
inline constexpr const char* kDbCollateUnexpectedText =
    "Unexpected data in _Db-collate record.This version of the software does not recognize this data.";
// Database kinds whose _Db record names their code page and collation.
inline constexpr int kDbKindNamed512 = 512;
inline constexpr int kDbKindNamed4000 = 0x4000;
inline constexpr int kDbKindNamed8000 = 0x8000;

// Sets a database's code-page and collation names: a newer database's from
// its _Db record image (with its own weights when _Db-collate has them; a
// -cpdb code page is dropped with message 1675), an older one's from -cpdb
// (else IBM850) and its collation index. 0 or -1.
int dblangSetDbCodepage(int kind, const uint8_t* dbRecord, int index, DbConnectRecord* record);
// Sets up the tables and collation of an old database from its collation
// index (3: the weights of dvzcoll.dat). 0 or -1.
int dblangLoadDvzcoll(int index, DbConnectRecord* record);
// Sets up the conversion, character and collation tables of a database
// from its code page, collation name and own weights (defaults "BASIC",
// "ISO8859-1"). 0 or -1.
int dblangDbInit(DbConnectRecord* record);
// The temp-table database: no conversion tables, the session's collation.
int dblangTempDbInit(DbConnectRecord* record);

// Forgets every loaded collation and the UTF-8 set-up (tests).
void dblangReset();
