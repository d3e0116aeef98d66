// Record locks of the finds on a local database: the lock request with the
// check of the lock granted, the wait on a record's creating transaction
// (noted by the storage manager), the release and the check of a held lock.
#pragma once

#include <cstdint>

inline constexpr int kLockModeMask = 0x1F;
inline constexpr int kLockNoWait = 0x20;

inline constexpr int kFindRetry = -1211;
inline constexpr int kFindLockWait = -1216;
inline constexpr int kFindLockNoWait = -1217;

inline constexpr int kMsgUnexpectedLockFlags = 2687;
inline constexpr int kMsgWeakerLock = 2688;

// 0 when the record is locked as asked (or needs no lock); -1211 when a
// record being created is to be tried again; -1216/-1217 on a conflict
// (a record being created: the storage manager's tmCheckTransactionWait
// notes the wait on its creating transaction); the lock manager's status
// otherwise.
int dbRecordLock(int table, int64_t recordId, int lockFlags);
void dbRecordUnlock(int table, int64_t recordId, int lockFlags);
void dbRecordLockCheck(int table, int64_t recordId, int lockFlags);
