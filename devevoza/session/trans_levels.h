// The session's transaction-level stack: every block that can be undone
// opens a level; the outermost level opened with the transaction flag is the
// transaction, the levels above it are sub-transactions. Ending a level hands
// its positions to the enclosing one or, for the transaction, commits it;
// undoing a level rolls it back.
#pragma once

#include <cstdint>

// One entry of the stack.
struct TransLevel {
  int32_t level;        // the level number
  int32_t lbiPosition;  // the local before-image file's position of the level
  int32_t schemaSize;   // the schema-change log's size at the level
};

inline constexpr int kNoLevel = -1;  // a sentinel's level number; no outermost entry
inline constexpr int kLevelStackDefault = 90;  // -nb
inline constexpr int kLevelStackMin = 20;
inline constexpr int kLevelStackMax = 255;
inline constexpr int kLevelStackGrowth = 32;
inline constexpr int kLevelStackLimit = 5427;  // message 1 beyond it
inline constexpr int32_t kLevelNumberWarning = 2147400000;
inline constexpr int32_t kLevelNumberLimit = 2147480000;

// Message numbers.
inline constexpr int kMsgLevelStackLimit = 1;
inline constexpr int kMsgNoLevelToEnd = 2;
inline constexpr int kMsgNoLevelToUndo = 3;
inline constexpr int kMsgLevelStackGrown = 5407;   // old and new capacity
inline constexpr int kMsgLevelHardLimit = 5411;
inline constexpr int kMsgLevelMismatch = 6028;     // the level given, the current one
inline constexpr int kMsgLevelNumberNear = 9455;
inline constexpr int kMsgLevelNumberPast = 9456;

// tmBlockEnd results besides 0, -1218 and the errors of record writes.
inline constexpr int kEndSchemaReplayFailed = 1;
inline constexpr int kEndRecordInUse = 3;

// The stack: entries 0 and capacity + 1 are sentinels; the positions are
// indices, so the stack's growth moves no saved position. The transaction
// contexts save and restore current, outermost and counter.
struct TransLevelStack {
  TransLevel* entries;  // capacity + 2, from the heap
  int capacity;
  int current;    // the top; 0 when the stack is empty
  int outermost;  // the transaction's entry, kNoLevel when none is active
  int32_t counter;  // the number given to the last level opened
};
extern TransLevelStack tmStack;

// Allocates the stack on first use with -nb usable entries.
void tmStackInit();
// Forgets the stack (tests; a session never frees it).
void tmStackDiscard();

// The new level's number.
int tmPushLevel(bool transaction);
// Ends the current level (or the level given, -1 the current): 0,
// kEndSchemaReplayFailed, kEndRecordInUse, -1218 or a record write's error;
// after an error the stack is not popped.
int tmBlockEnd(int level);
// Undoes the current level; with the restore flag a sub-level's records are
// written back where their database asks for it.
void bfrej(int restore, int level);

// tmState results.
inline constexpr int kNoTransaction = 0;
inline constexpr int kInSubTransaction = 1;
inline constexpr int kAtTransaction = 2;
int tmState();

struct RecordBuffer;
// At the transaction's own level: the buffers holding changed images not
// yet written, a null-ended array on the temporary stack; null when there is
// none or the current level is a sub-transaction.
RecordBuffer** tmCollectDirtyBuffers();
