// Include references: the text between braces that names a file and its
// positional or named (&name=value) arguments.
#pragma once

#include <string>
#include <vector>

inline constexpr size_t kMaxIncludeNameLength = 300;

struct IncludeReference {
  std::vector<std::string> values;  // value 0 is the file name as written
  std::vector<std::string> names;   // empty for positional arguments
};

// Splits a reference into the file name and its arguments.
IncludeReference cmpParseIncludeRef(const char* reference);
// Pushes the file named by the reference (searched along DVZPATH) as a
// pop-at-end frame: 0; 1 for a snippet reference "!n" while a snippet file
// is named; 2 on failure, with
// its message reported and the frame stack unchanged.
int cmpIncludeFile(const char* reference);
