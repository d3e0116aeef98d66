// Index cursors: the process-wide cursor table and the finds and steps the
// storage manager's callers make through it. A cursor is a position in one
// index (the key and record id of the entry it stands on, the index's area
// and root); every call resolves its number again, so a number never handed
// out, freed or of another user is refused instead of read.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/ix/virtual_steps.h"

struct DsmContext;
struct DbEnvironment;

// Statuses.
inline constexpr int kCxSkipEntry = -1211;
inline constexpr int kCxNoRange = -1214;
inline constexpr int kCxNotFound = -1215;
inline constexpr int kCxLocked = -1216;
inline constexpr int kCxBeforeBracket = -1220;
inline constexpr int kCxStopped = -1218;
inline constexpr int kCxPassed = -1224;

// Find modes and kinds.
inline constexpr int kCxModeFirst = 1;
inline constexpr int kCxModeLast = 2;
inline constexpr int kCxModeNext = 3;
inline constexpr int kCxModePrevious = 4;
inline constexpr int kCxKindExact = 3;
inline constexpr int kCxKindAfterId = 4;
inline constexpr int kCxKindPlainStep = 6;

// Cursor flags.
inline constexpr uint16_t kCursorInUse = 0x01;
inline constexpr uint16_t kCursorLowered = 0x02;
inline constexpr uint16_t kCursorRaised = 0x04;
inline constexpr uint16_t kCursorCopy = 0x08;
inline constexpr uint16_t kCursorUnusable = 0x20;

inline constexpr int kCursorsPerBlock = 32;
// A fresh key buffer: 400 bytes, recorded as 255.
inline constexpr int kCursorKeyBufferBytes = 400;

// One cursor slot. The key buffer holds the current entry: a 3-byte entry
// header (entry length, key length, 1), the stored key from its fourth
// byte on (the index manager's form), and the 4-byte big-endian record id.
struct CxCursor {
  uint32_t position[4];
  uint8_t* keyBuffer;
  DbEnvironment* environment;
  int32_t area;
  int16_t table;
  int32_t tableArea;
  int32_t root;
  int32_t currentBuffer;
  int16_t user;
  int16_t index;
  uint16_t flags;
  uint8_t keyBufferSize;
  uint8_t indexFlags[3];
  // Process-local: the key buffer's real capacity, the virtual-table row,
  // and the leaf the current entry was found in (while it stands there).
  int keyCapacity;
  VstCursor vst;
  PositionCache cache;
};

// The slot of a cursor number of this context's user, or null.
CxCursor* cxCursorResolve(DsmContext* context, int cursorId);
// The slot of `*cursorId`, or a new one (in use, with the index, user and
// environment) when it is -1; the new number goes to `*cursorId`.
CxCursor* cxCursorGet(DsmContext* context, int* cursorId, int index);
void cxCursorFree(DsmContext* context, int cursorId);
// A new cursor standing where `cursorId` stands (flag 8): its number, or -1.
int cxCursorCopy(DsmContext* context, int cursorId);
// Frees every cursor of the context's user in its environment.
void cxCursorsFreeUser(DsmContext* context);
// Frees the whole table (the session's exit).
void cxFreeKeyCache(DsmContext* context);
// Grows the key buffer to at least n + 16 bytes, keeping its contents.
void cxKeyBufferGrow(CxCursor* cursor, int n);
// The highest cursor number the table holds today (31 per block).
int cxCursorHighest();

// Collects the sortable integers of the entries beginning with the find
// record's key (the component after its key's, or the first when the key
// has none) into `out` (room for 100), those equal to `filter` only unless
// it is -1. An entry whose first component only extends the find key's
// passes over a value already met with an equal first component. The
// count, or -1218/-1224 from the walk; the cursor is freed.
inline constexpr int kCxCollectMax = 100;
int cxBracketCollect(DsmContext* context, const DsmKey* find, int32_t* out, int32_t filter);

// The database access layer's find flags as a find kind and mode (the result).
int cxFindFlagsToMode(int findFlags, int* findKind);
// The index's area, root and flags (bit 0 unique, bit 1 word index, bit 2
// no table): 0, or the object lookup's status.
int omIndexInfoGet(DsmContext* context, int index, int32_t* area, int32_t* root, int32_t* flags);

int dsmCursorCreate(DsmContext* context, int table, int index, int* cursorId, int ignored);
// Signatures as the storage manager's interface header gives them.
int dsmCursorDelete(DsmContext* context, int cursorId, int all);
int dsmCursorFind(DsmContext* context, int cursorId, const DsmKey* low, const DsmKey* high, int findKind,
                  int findMode, int lockMode, int* table, int64_t* recordId, DsmKey* keyOut);
int dsmCursorGet(DsmContext* context, int cursorId, void** slot);
int dsmCursorStepBack(DsmContext* context, int findMode, int cursorId);
