// The descriptor area (SQLDA) the large-client back end and the dynamic-SQL
// operations share: a header, one pointer per entry and the entries
// themselves, contiguous, in column or parameter order. Walks follow the
// first pointer and step by the entry size, so the entries must stay
// contiguous whatever the caller does with the pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/compiler/sql/select_list.h"

// Bounds of an area made by sqldynalloc.
inline constexpr int kSqldaMinEntries = 1;
inline constexpr int kSqldaMaxEntries = 512;

inline constexpr int kMsgSqldaEntryCount = 2630;

struct SQLDA {
  int16_t entryCount;  // entries allocated
  int16_t usedCount;   // entries in use: set by the describes, required by fetch
  int32_t reserved;
  // Followed by entryCount entry pointers, then the entries.
};
static_assert(sizeof(SQLDA) % alignof(SqldaEntry*) == 0);

// The bytes of an area of `count` entries.
constexpr size_t esqlSqldaSize(int count) {
  return sizeof(SQLDA) + static_cast<size_t>(count) * (sizeof(SqldaEntry*) + sizeof(SqldaEntry));
}
inline SqldaEntry** esqlSqldaPointers(SQLDA* sqlda) { return reinterpret_cast<SqldaEntry**>(sqlda + 1); }
// The first entry, through which every walk goes; null when the caller
// cleared the first pointer.
inline SqldaEntry* esqlSqldaFirst(SQLDA* sqlda) { return esqlSqldaPointers(sqlda)[0]; }

// Lays out a zeroed block of esqlSqldaSize(count) bytes: entry and used
// counts, pointer i at the i-th entry placed after the pointers, every
// entry field zero (the used count starts at 0).
void esqlSqldaInit(SQLDA* sqlda, int count);

// Copies what a describe fills (length to described type), leaving the
// target's data and indicator pointers alone.
void esqlCopyDescription(SqldaEntry* to, const SqldaEntry* from);

// Whether the host type is one an entry may carry (-2, -1, 1 to 8).
bool esqlHostTypeListed(int type);
// The host storage in bytes an entry of that type takes (character:
// length + 1, numeric text: precision + 3); -1 for an unlisted type.
int esqlHostStorage(int type, int length, int precision);

// A new area of `count` entries from the process heap (used count 0), or
// null: message 2630 (status -1, 07009) outside 1 to 512; without a session
// status -1 and 50000; an exhausted heap gives null without a message.
SQLDA* sqldynalloc(int count);
// Releases an area from sqldynalloc (null is allowed): 0; -2 without a
// session (status -1, 50000).
int sqldynfree(SQLDA* sqlda);
