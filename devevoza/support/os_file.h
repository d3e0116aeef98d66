// The one routine that opens files by name, and the existence check. A name
// holding ?, *, >, <, |, tab or line feed is refused before the system is
// asked; failures set errno to 2 (no such file), 24 (too many open files),
// 17 (exists) or 13 (anything else).
#pragma once

#include <cstdint>

// Open flags.
inline constexpr int kOpenWriteOnly = 0x0001;
inline constexpr int kOpenReadWrite = 0x0002;  // neither: read-only
inline constexpr int kOpenAppend = 0x0008;
inline constexpr int kOpenCreate = 0x0100;     // alone: the file must not exist
inline constexpr int kOpenTruncate = 0x0200;
inline constexpr int kOpenText = 0x4000;       // text and binary open alike
inline constexpr int kOpenBinary = 0x8000;

// Open options.
inline constexpr int kOpenReport = 0x01;        // report a failure (43, or 609 for osOpenRW)
inline constexpr int kOpenWriteThrough = 0x40;

// Permission: none, or the owner/group/other bits of a created file.
inline constexpr int kNoPermission = -1;

inline constexpr int kMsgOpenFailed = 43;       // name, error number
inline constexpr int kMsgCreateFailed = 609;    // name, error number

// Search and check results.
inline constexpr int kFound = 0;
inline constexpr int kNotFound = 293;
inline constexpr int kNoAccess = 294;
inline constexpr int kOtherFailure = 295;
inline constexpr int kNameTooLong = 296;
inline constexpr int kIsDirectory = 463;
inline constexpr int kLibraryProblem = 464;

// A descriptor (close-on-exec), or -1 with errno set. errno survives the
// message of kOpenReport.
int osOpen(const char* name, int flags, int permission, int options);
// Creates the file empty and opens it read-write with permission 0600;
// kOpenReport reports a failure as 609.
int osOpenRW(const char* name, int permission, int options);

// 0 for a file, 293 when nothing is there, 463 for a directory, a bare
// drive "X:" or ".".
int osFileCheck(const char* path);
// The same, storing the modification time of a file found.
int osFileCheckTime(const char* path, int64_t* modified);
