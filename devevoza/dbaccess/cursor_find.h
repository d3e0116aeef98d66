// Finding records of a local database through storage-manager index
// cursors: the bracket walk with locks, lock waits, retries and the WHERE
// check.
#pragma once

#include <cstdint>

struct CompiledExpr;
struct DsmKey;

// The find request in its run-time (pointer) form.
struct DbCursorRequest {
  int32_t table = 0;
  int32_t index = 0;
  const DsmKey* low = nullptr;
  const DsmKey* high = nullptr;  // none: the low key alone brackets
  uint8_t flags = 0;             // 0x10: a cursor is positioned
  CompiledExpr* where = nullptr;
  void* fieldMap = nullptr;
  int cursorId = -1;
};

// Find flags.
inline constexpr int kFindMarkedNegated = 0x200;
inline constexpr int kFindBackwardBits = 0x28;

// Find statuses.
inline constexpr int kFindNotFound = -1215;
inline constexpr int kFindStop = -1218;
inline constexpr int kFindRecomputeMode = -1220;
inline constexpr int kFindLockConflict = -1221;
inline constexpr int kFindPassed = -1224;
inline constexpr int kFindWhereFailed = -1231;
inline constexpr int kFindKeyFailed = -1214;

inline constexpr int kMsgMarkedByKeyFind = 2686;

// One find through the request's bracket into the scratch buffer: the
// record length (the record id in *recordId, negated for a record the
// WHERE evaluation marked), or a status. Without a cursor reference a
// private cursor is used and deleted; a cursor id of -1 is created.
int dbCursorFindLoop(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
                     DbCursorRequest* request, int findFlags, const char* waitText);

// Reads record `recordId` of the table into the scratch buffer with its
// lock (none on a virtual system table), waiting on conflicts as the find
// loop does; with a field list the record is compacted to it and
// *compacted says so. The record length, -1 for an id below 1 or a record
// that is gone, or a status.
int dbFindByRecid(int64_t recordId, int lockFlags, int maxSize, const char* waitText, int table,
                  const uint16_t* fieldList, bool* compacted);

inline constexpr int kFindUniqueCheck = 0x400;
inline constexpr uint8_t kRequestPositioned = 0x10;
inline constexpr int kFindAmbiguous = -1213;
inline constexpr int kFindPositionLost = -1239;

// The find of a FIND statement: a find through the bracket and, with the
// unique check (0x400), a second find on a copy of the cursor; a second
// record makes the find ambiguous (-1213) and the first record's lock is
// released. The first record stays in the scratch buffer when it stands.
int dbFindUnique(int* cursorRef, int64_t* recordId, int lockFlags, int maxSize,
                 DbCursorRequest* request, int findFlags, const char* waitText);

// A find by one key value on one index: as dbCursorFindLoop, but a cursor
// that cannot be made, a record being created or a false condition end
// the find with -1214; a record marked by the condition gives message 2686
// under 0x200, whose lock is kept and verified. The request's cursor is
// reused when the request is positioned.
int dbIndexFindByKey(DbCursorRequest* request, int64_t* recordId, int findFlags, int lockFlags,
                     int maxSize, const char* waitText);
