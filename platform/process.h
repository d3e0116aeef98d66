// Facts about the process the driver is loaded into.
#pragma once

#include <string>

namespace kv::platform {

// Kernel thread id of the calling thread.
long thread_id();
// Process id.
long process_id();
// Login name of the effective user, or "" when it cannot be found.
std::string user_name();
// Home directory of the effective user ($HOME first), or "" when unknown.
std::string home_dir();
// The program's command line as one text: argv joined by blanks, read once
// from /proc/self/cmdline (the program's path when that cannot be read).
const std::string& command_line();
// The program as it was started (argv[0]), read once; the path of the
// executable when the command line cannot be read.
const std::string& program_path();

}  // namespace kv::platform
