// Writing a procedure descriptor as an r-code file and reading one (a .r
// file or a library member) back into a descriptor. The reader checks every
// size and offset against the bytes it has before it uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ProcDesc;

inline constexpr int kMsgRcCannotCreate = 477;
inline constexpr int kMsgRcCannotOpen = 98;
inline constexpr int kMsgRcNotRcode = 479;
inline constexpr int kMsgRcBadVersion = 2888;
inline constexpr int kMsgRcCodePageNotSession = 9073;
inline constexpr int kMsgRcNoConversion = 4706;
inline constexpr int kMsgRcManyActionSegments = 9430;
inline constexpr int kMsgRcTableFull = 2880;

// Widened text segments stay addressable by 16-bit handles.
inline constexpr uint32_t kRcTextWidenedMax = 65535;

// Writes the descriptor's procedure to a temporary name in the target's
// folder and renames it on success; failures are reported by message.
void rcWriteFile(const char* path, ProcDesc* proc);

// Where a library member lies: its bytes from the member's first byte to the
// end of the file or mapping, and whether they are a mapping used in place.
struct RcMemberBytes {
  std::span<const uint8_t> bytes;
  bool mapped;
  int16_t library;      // the library number, cr_lib_name
  int64_t memberOffset;  // of the member in its library
};

// Loads a .r file (member none) or a library member into the descriptor,
// names (when nameless) and registers it and makes it current. 0 on
// success; -1 after a reported failure (the caller unloads the descriptor).
int rcReadFile(const char* path, ProcDesc* proc, const char* name, const RcMemberBytes* member);
