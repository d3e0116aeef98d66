// Procedure libraries (.pl): many r-code members in one file with a
// directory of names. A format-8 library is mapped read-only and its
// members' segments are used in place; a format-7 library is read through
// its file. Every size and offset is checked against the file or mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct ProcDesc;

inline constexpr int kMsgLibOutOfMemory = 1928;
inline constexpr int kMsgLibNoFile = 1929;
inline constexpr int kMsgLibCannotOpen = 1930;
inline constexpr int kMsgLibNotLibrary = 1931;
inline constexpr int kMsgLibHeaderCrc = 1932;
inline constexpr int kMsgLibBadEntry = 1935;
inline constexpr int kMsgLibFormat = 1945;
inline constexpr int kMsgLibInUse = 2311;
inline constexpr int kMsgLibMapFailed = 9245;
inline constexpr int kMsgLibUnmapFailed = 9246;
inline constexpr int kMsgLibNoConversion = 4307;

struct LibMember {
  uint32_t offset;
  uint8_t kind;
  uint32_t size;
  uint32_t time;
};

struct ProcLibrary {
  int16_t number;  // in the library-name registry
  int fd;          // -1 for a mapped library (its file is closed after mapping)
  std::string path;
  uint8_t format;
  std::string codePage;
  uint16_t entryCount;
  uint32_t directoryOffset;
  std::map<std::string, LibMember> index;  // members by name, sorted
  const uint8_t* mapping;
  size_t length;  // of the file or mapping
  ProcLibrary* next;
};

// The open library of that path, opened first when needed; none after a
// failure (reported when asked).
ProcLibrary* crLibOpen(const char* path, bool report);
// 1 on success, 0 when the close failed.
int crLibClose(ProcLibrary* library);
// 1 with the member's size, offset and time; 0 when absent.
int crLibLookupMember(ProcLibrary* library, const char* name, uint32_t* size, uint32_t* offset, uint32_t* time);
// Loads a member as a procedure: 1 a new descriptor was loaded, 0 a cached
// one was reused, -1 failure.
int crLoadRcode(const char* libraryPath, const char* member, ProcDesc** out);
ProcLibrary* crLibByIndex(int16_t number);
int crLibInUse(int16_t number);
void crLibUnloadProcs(int16_t number);
// crDvzpathSync, crCloseMappedLibs, crIsLibPath and crLibMemberSplit are
// declared in devevoza/runtime/procedures.h.
