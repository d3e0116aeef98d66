// The lock file beside a database (its path with ".lk"): it exists while
// the database is open, says how and by which process on which host, and
// is held under an operating-system file lock, so that a second opener is
// refused and a lock file left by an ended process is known as stale and
// removed.
#pragma once

#include <cstdint>
#include <string>

struct DsmContext;

// Open modes stored at offset 0.
inline constexpr int kLockSingleUser = 1;
inline constexpr int kLockMultiUser = 2;
inline constexpr int kLockOtherTool = 3;
inline constexpr int kLockTooShort = 4;  // dbLockFileCheck's answer, not stored
inline constexpr int kLockBrokerOpening = 5;

inline constexpr int kMsgLockNotCreated = 43;
inline constexpr int kMsgLockNotLockable = 6265;
inline constexpr int kMsgInUseSingleUser = 263;
inline constexpr int kMsgInUseMultiUser = 276;
inline constexpr int kMsgLockOtherMode = 528;  // then 529 to 532
inline constexpr int kMsgLockTruncated = 1383;
inline constexpr int kMsgLockUnreadable = 316;
inline constexpr int kMsgLockBadMode = 331;

// The lock file's layout (machine byte order).
inline constexpr int kLkMode = 0;
inline constexpr int kLkProcess = 4;
inline constexpr int kLkHost = 8;
inline constexpr int kLkHostBytes = 30;
inline constexpr int kLkBytes = kLkHost + kLkHostBytes;

// "<db>.lk" for a database path with or without ".db".
std::string dbLockFilePath(const std::string& db);

// Creates and locks the lock file for an open in `mode` (1 single user, 2
// multi-user): 0 when created (it stays open and locked until
// dbLockFileDelete); otherwise the mode found in the lock file of another
// opener (after messages 263, 276 or 528-532 when `report` is set, and a
// line naming the holder), 4 for a lock file too short to read, or -1 when
// it cannot be created or locked (message 43 or 6265).
int dbLockFileCreate(DsmContext* context, int mode, const std::string& db, bool report);
// 0 when there is no lock file or a stale one (removed: nobody holds its
// lock); 4 when it is too short (message 1383); else its mode.
int dbLockFileCheck(DsmContext* context, const std::string& db);
// When this process holds the lock file: deletes it and releases the lock.
// A lock file of another opener is left alone.
void dbLockFileDelete(DsmContext* context, const std::string& db);
