// Reads, writes and seeks on file descriptors that report their failures as
// numbered messages. Reads and seeks return the system's result so that the
// caller decides what a failure means; writes report once per context.
#pragma once

#include <cstddef>
#include <cstdint>

// Message numbers.
inline constexpr int kMsgSeekFailed = 163;    // error number, descriptor, offset
inline constexpr int kMsgIoFailed = 290;      // error number, operation, bytes done, descriptor, offset
inline constexpr int kMsgDiskFull = 291;
inline constexpr int kMsgFileTooLarge = 303;
inline constexpr int kWarnFileTooLarge = 4162;
inline constexpr int kWarnDiskFull = 4163;
inline constexpr int kWarnWriteFailed = 1676;

// Seeks to an absolute offset; -1 on failure, reported as 163 with `report`.
int64_t osSeekChecked(int fd, int64_t offset, bool report);
// Seeks to an absolute offset, always reporting a failure.
int64_t osWriteAt(int fd, int64_t offset);
// Seeks to the end plus `offset`.
int64_t osSeekEnd(int fd, int64_t offset, bool report);

// Reads up to n bytes (until the end of the file); the count read, -1 when
// the first read fails. With `report` a short read gives 290 "readit".
int64_t osReadChecked(int fd, void* data, size_t n, bool report);
int64_t osReadFull(int fd, void* data, size_t n);
// Seeks, then reads; -1 when the seek fails. A short read with `report`
// gives 290 "readfrmb" with the offset.
int64_t osReadAtChecked(int fd, int64_t offset, void* data, size_t n, bool report);
int64_t osReadAt(int fd, int64_t offset, void* data, size_t n);
int64_t osReadAtOpt(int fd, int64_t offset, void* data, size_t n, bool report);

// Writes until n bytes are written or the system refuses; the count
// written, errno telling why it stopped short. Reports nothing.
int64_t osWriteAll(int fd, const void* data, size_t n);
// Writes n bytes; the count written. Standard output is written plainly and
// never reported. Otherwise the first short write of the context is
// reported, as errors (303/291/290) with `asErrors`, else as a warning
// (4162/4163/1676); later failures of any descriptor are silent.
int64_t osWriteOpt(int fd, const void* data, size_t n, bool asErrors);
int64_t osWrite(int fd, const void* data, size_t n);
// Seeks (reporting), then writes; every short write is reported as errors
// under the name "writeto". -1 when the seek fails.
int64_t osWriteAtOpt(int fd, int64_t offset, const void* data, size_t n);
