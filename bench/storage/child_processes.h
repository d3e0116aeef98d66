// Work run in several child processes started together, for the storage
// benchmarks that set one database's processes against SQLite's.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/storage/engine_setup.h"

namespace bench {

// Runs `work(p)` in `processes` children that wait on one pipe, so that they
// start together: the seconds until the last ended, or a negative value
// when one failed (a status other than 0). `program` names the messages.
template <typename Work>
double inProcesses(const char* program, int processes, Work work) {
  int go[2];
  if (::pipe(go) != 0) return -1;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(4);
      ::_exit(work(p));
    }
    children.push_back(child);
  }
  ::close(go[0]);
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < processes; ++p) {
    if (::write(go[1], "g", 1) != 1) return -1;
  }
  ::close(go[1]);
  bool failed = false;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: a process ended with %d\n", program, status);
      failed = true;
    }
  }
  const double seconds = secondsSince(start);
  return failed ? -1 : seconds;
}

}  // namespace bench
