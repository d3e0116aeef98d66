// Runs a step of a test in a forked child process, for what may happen
// only once per process (the runtime's session start) or ends the process.
// The child's report text and its exit status come back to the parent,
// which makes the assertions: a failed assertion inside the child would be
// lost with it.
#pragma once

#include <functional>
#include <string>

namespace kv::test {

struct ChildOutcome {
  bool exited = false;  // ended through exit (else killed by a signal)
  int status = -1;      // exit status, or the signal number
  std::string report;   // what the body wrote into its report
};

// Forks; the child runs `body` with an empty report and exits with its
// result (an escaping exception exits 125 with its text in the report). The
// parent waits at most `timeoutSeconds`, then kills the child.
ChildOutcome run_in_child(const std::function<int(std::string& report)>& body,
                          int timeoutSeconds = 30);

}  // namespace kv::test
