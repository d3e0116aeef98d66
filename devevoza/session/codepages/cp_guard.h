// The code-page library's guard against memory exhaustion: every entry
// point runs its work through it, so that no exception leaves the library.
#pragma once

#include <new>

// Messages 6058 and 1450.
void cpReportNoMemory();

// Runs a step of the library; when memory runs out it reports 6058 and
// 1450 and gives `failure`.
template <typename Step>
int cpGuarded(int failure, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    cpReportNoMemory();
    return failure;
  }
}
