// The cursor library's scrolling entries as the core calls them. The core
// is linked below the cursor library, so the library hands these in when a
// back end registers; without them only forward fetches are served.
#pragma once

#include <cstdint>

#include "scrs/cursor_state.h"

struct ScrollEntries {
  // Positions the cursor and fills state->rowset (0, 82 no data, or a code).
  int (*fetchScroll)(CursorState* state, int32_t orientation, int64_t offset, int64_t* rows);
  int (*curRowSet)(CursorState* state, int64_t n);
  // Bookmark and row number of row i (0-based) of the current rowset.
  int (*bookmarkGet)(const CursorState* state, int64_t i, int64_t* bookmark);
  int (*rowNumberGet)(const CursorState* state, int64_t i, int64_t* number);
};

// Installs the entries once per process; null until then.
void ScrollEntries_Install(const ScrollEntries* entries);
const ScrollEntries* ScrollEntries_Get();
