/*
 * Shares one scrolling-entry table between threads by atomic pointer, uncopied, so it must outlive
 * its callers.
 */
#include "odbc/scroll_entries.h"

#include <atomic>

namespace {

std::atomic<const ScrollEntries*> installed{nullptr};

}  // namespace

void ScrollEntries_Install(const ScrollEntries* entries) { installed.store(entries); }

const ScrollEntries* ScrollEntries_Get() { return installed.load(); }
