// The runtime's buffered streams: a file descriptor with one 512-byte
// buffer, or a directory presented as a text file with one line per entry.
// Streams live in the context's stream list; its first three entries are
// standard input, output and error, which have no buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct RuntimeContext;
struct StreamListing;

inline constexpr size_t kStreamBufferSize = 512;

// Stream flags.
inline constexpr uint16_t kStrmRead = 0x0001;
inline constexpr uint16_t kStrmWrite = 0x0002;
inline constexpr uint16_t kStrmOwnsBuffer = 0x0004;  // 512 heap bytes on first use
inline constexpr uint16_t kStrmError = 0x0010;       // a read or an unbuffered write failed
inline constexpr uint16_t kStrmEof = 0x0020;
inline constexpr uint16_t kStrmBinary = 0x0040;
inline constexpr uint16_t kStrmAhead = 0x0080;       // the buffer holds read-ahead data
inline constexpr uint16_t kStrmDirty = 0x0100;       // the buffer holds unwritten data
inline constexpr uint16_t kStrmOpen = 0x0200;
inline constexpr uint16_t kStrmFlushFailed = 0x1000; // later flushes write nothing
inline constexpr uint16_t kStrmListing = 0x4000;
inline constexpr uint16_t kStrmNoAttributes = 0x8000;

struct Stream {
  uint16_t flags;
  int16_t count;   // bytes left to read from the buffer, or room left for writing
  int fd;          // 0 for a directory listing
  Stream* next;
  char* buffer;
  char* cur;       // next byte to read or write
  char* end;       // end of the valid data (writing: the highest position written)
  StreamListing* listing;
};

// Makes the context current, clears its directory texts and write-error
// state and builds the three standard streams. 0, or 1 without a context.
int rtCtxInitIo(RuntimeContext** place, int flags1, int flags2);

// Mode: "r", "w" or "a"; then "O" (directory listing), "N" (listing without
// attributes) or "+" (read and write); then "b" or "t". Printer names
// ("PRN", "LPT1" to "LPT9", "<<prn>>", "printer") open nothing. Null for a
// bad mode, a name refused or a failed open (errno set).
Stream* strmOpen(const char* name, const char* mode);
// Closes an open stream and opens the named file into the same record;
// null when the stream was not open or the new open fails.
Stream* strmOpenSource(const char* name, const char* mode, Stream* stream);
// 0; -1 when the stream is not open.
int strmClose(Stream* stream);
// 0; -1 when the buffered output cannot be (or could not be) written.
int strmFlush(Stream* stream);
// The next byte (0 to 255), or -1 at the end or after an error.
int strmGetc(Stream* stream);
// Reads at most n-1 bytes up to and including a line feed and stores a
// NUL; null when the end came before any byte.
char* strmGets(char* buffer, int n, Stream* stream);
// Whole items read; -1 when the error flag is set afterwards.
int64_t strmRead(void* data, size_t itemSize, size_t itemCount, Stream* stream);
// The byte, or -1.
int strmPutc(int byte, Stream* stream);
// Items written; -1 when the error flag is set afterwards.
int64_t strmWrite(const void* data, size_t itemSize, size_t itemCount, Stream* stream);
// Origin 0 start, 1 current, 2 end. 0, or -1 (always for a listing).
int strmSeek(Stream* stream, int64_t offset, int origin);
