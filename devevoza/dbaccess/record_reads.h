// Reading a record of the current database into the session's scratch
// buffer, with the schema upgrade of the record after the read.
#pragma once

#include <cstdint>

inline constexpr int kScratchInitialSize = 32000;
inline constexpr int kFindNoUpgrade = 0x8000;  // lock flag: read the record as stored

// The schema upgrade of a record image in a buffer of `capacity` bytes: the
// new length; -1 with *needed set when the upgraded record does not fit.
using RecordUpgrade = int (*)(uint8_t* image, int length, int capacity, const void* fieldMap,
                              int* needed);
// Replaces the upgrade (null: the built-in one, which the local-connection
// entries bring and which ends in "not built yet" until then).
void dbRecordUpgradeOverride(RecordUpgrade upgrade);

// Reads record *recordId of the table into the scratch buffer (a record of
// another table is not found), growing it as the storage manager or the upgrade asks;
// no upgrade with kFindNoUpgrade or without a field map. The record length
// or the storage manager's status.
int dbRecordGetScratch(int table, int64_t* recordId, int lockFlags, const void* fieldMap);
// The scratch buffer (null before its first use) and its size.
uint8_t* dbScratchBuffer();
int dbScratchBufferSize();
// Frees the scratch buffer (session exit).
void dbScratchBufferFree();
