// Temporary work files (sort, schema-change log, record-change log, local
// before-image): an 8-character name, the caller's 3-letter prefix and five
// digits, in the session's temporary directory. Names are created
// exclusively, so an existing file (another process's, or one this process
// still has open) is never reused; unless -t keeps them, the name is removed
// at once and the file vanishes with its descriptor.
#pragma once

#include <cstddef>
#include <string>

struct Stream;

// The temporary directory and a name share one buffer of this size.
inline constexpr size_t kTempNameBuffer = 256;
// The room a -T value leaves: "/", the 8-character name and the NUL.
inline constexpr size_t kTempDirMaxLength = kTempNameBuffer - 10;

inline constexpr int kMsgTempFileFailed = 354;  // full name, error number
inline constexpr int kMsgTempDirTooLong = 296;  // the -T value

// The session's temporary directory: -T, else $TMPDIR, else /tmp; never
// the application's current directory. No trailing slash unless it is "/".
std::string utTempDirectory();
// The check of a -T value when the parameter is applied: 0, or 1 after
// message 296 when it leaves no room for a name in the name buffer.
int utTempDirAccept(const char* value);

// Pattern: a 3-letter prefix followed by "X" characters ("srtXXXXXX"); it
// receives the 8-character name used. A read-write descriptor, or -1 after
// message 354 with the full name and the error number.
int utTempOpen(char* pattern);
// Closes; when temporary files are kept, deletes the name too.
int utTempClose(int fd, const char* name);
// The same with a stream opened in `mode`; null after message 354.
Stream* utTempOpenStream(char* pattern, const char* mode);
int utTempCloseStream(Stream* stream, const char* name);
