// Finding a file along a directory list: the installation directory (DLC),
// DVZPATH (directories and procedure libraries) or the database directory
// (DLCDB), with default suffixes and procedure-library members written as
// "library<<member>>"; and the opening of the installation files.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/runtime/procedures.h"
#include "devevoza/support/os_file.h"
#include "devevoza/support/path.h"

// List selectors.
inline constexpr int kListDlc = 1;
inline constexpr int kListDvzpath = 2;
inline constexpr int kListDlcdb = 3;

// Search flags.
inline constexpr int kSearchMembers = 0x10;    // library members and library entries allowed
inline constexpr int kSearchFirstAnswer = 0x20; // stop at the first answer other than not found

struct PathSearchResult {
  LibSearchResult member;  // filled by the library lookup; member.library -1 for a plain file
  int64_t modified;        // modification time of a plain file found
  uint32_t flags;          // 0x01: fetched from the web (never, here)
};

// Searches `name` along the selected list. `suffixes` is a run of `count`
// NUL-terminated suffixes. 0 with the full path in `found` (kPathMax bytes)
// or a result code (293, 294, 295, 296, 463, 464); *suffixIndex receives
// the suffix used, counted from 1 (0 none).
int pathSearch(const char* name, int flags, int list, char* found, const char* suffixes, int count,
               int* suffixIndex, PathSearchResult* result);
// The same; with web mode 1 a web name or entry goes to the web-fetch hook.
int pathSearchEx(const char* name, int flags, int list, char* found, const char* suffixes, int count,
                 int* suffixIndex, PathSearchResult* result, int webMode);

// Opens an installation file read-only: the explicit name (when given, not
// empty and not beginning "?"), else the [Startup] setting `setting`, else
// the environment variable `setting`, searched along DVZPATH; without any
// the default name in the DLC directory. The name used goes to *nameUsed
// when given; the message file's directory is recorded in the context.
// A descriptor or -1.
int instFileOpen(const char* setting, const char* defaultName, const char* explicitName, std::string* nameUsed);
