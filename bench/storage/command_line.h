// The storage benchmarks' command lines: "--name value" pairs, each name one
// of the benchmark's settings.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <variant>

namespace bench {

// A setting and the name that sets it.
struct Flag {
  const char* name;
  std::variant<long*, int*, std::filesystem::path*> setting;
};

// Sets each named setting to the value after its name: false for a name not
// among `flags` or one without its value.
inline bool parseFlags(int argc, char** argv, std::initializer_list<Flag> flags) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const Flag* flag = flags.begin();
    while (flag != flags.end() && std::strcmp(flag->name, argv[i]) != 0) ++flag;
    if (flag == flags.end()) return false;
    const char* value = argv[i + 1];
    if (long* const* n = std::get_if<long*>(&flag->setting)) {
      **n = std::atol(value);
    } else if (int* const* n = std::get_if<int*>(&flag->setting)) {
      **n = std::atoi(value);
    } else {
      *std::get<std::filesystem::path*>(flag->setting) = value;
    }
  }
  return argc % 2 == 1;
}

}  // namespace bench
