// Each measurement runs in a fresh child process of the benchmark, so that
// its peak resident memory is its own and a crashing or hanging driver costs
// only that run. The child ends with its parent.
#pragma once

#include <string>
#include <vector>

#include "bench/scenario.h"

namespace bench {

struct ChildOutcome {
  bool ok = false;
  Measurement measurement;
  std::string error;  // why it failed, when it did
};

// Runs this program again with `arguments` and waits at most `timeoutSeconds`.
ChildOutcome run_child(const std::vector<std::string>& arguments, int timeoutSeconds);

// The child's side: tie its life to the parent's, and the one line it
// prints on standard output.
void end_with_parent();
std::string report_success(const Measurement& m);
std::string report_failure(const std::string& error);

}  // namespace bench
