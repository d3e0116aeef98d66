/*
 * Turns a scroll request (an orientation and an offset) into a rowset start, has the back end
 * fetch from there, and keeps the cursor's position up to date. scs_FetchScroll drives this: it
 * checks the request against the fetch-direction mask, takes a plan from scs_ScrollPlan, runs it
 * through scs_RowsetFetch and then records where the rowset begins. Rows count from 1, a rowCount
 * of -1 means the size is not known yet, and position and firstRow can hold end markers instead of
 * rows. Row numbers and bookmarks are derived from this state, so they hold only after a
 * successful fetch.
 */
#include "scrs/cursor_state.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <vector>

#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"

namespace {

constexpr int kNoData = 82;        // IM907
constexpr int kFetchType = 38;     // S1106
constexpr int kRowRange = 39;      // S1107
constexpr int kRowValue = 41;      // S1109
constexpr int kBeforeStart = 85;   // IM910
constexpr int kBeyondEnd = 86;     // IM911
constexpr int kFirstRowset = 111;  // 01S06: moved back onto the first rowset
constexpr int kInfoFetchDirection = 8;

// A keyset-driven cursor counts as static when its keyset size is 0; with another size it is mixed
// and has no absolute row numbers.
bool is_static_like(const CursorState& state) {
  return state.cursorType == SCS_STATIC ||
         (state.cursorType == SCS_KEYSET_DRIVEN && state.keysetSize == 0);
}

bool position_off_rowset(int64_t position) {
  return position == SCS_BEFORE_START || position == SCS_AFTER_END ||
         position == SCS_POSITION_UNKNOWN;
}

// Orientations 1 to 8 map to bits 0 to 7, so 3 gives 4. Other values give 0, which matches no mask
// and makes scs_FetchScroll refuse them.
uint32_t direction_bit(int32_t orientation) {
  return orientation >= 1 && orientation <= 8 ? 1u << (orientation - 1) : 0;
}

ScrollPlan fetch(int32_t orientation, int64_t start) { return {0, orientation, start, 1, 0}; }
// A value of 1 names neither end, so take_no_data then leaves the position as it was.
ScrollPlan no_data(int64_t at) { return {kNoData, 0, 0, at, 0}; }
ScrollPlan refused() { return {kFetchType, 0, 0, 1, 0}; }

// Static and keyset-driven cursors: the rowset's start and whether it lies
// inside the result.
ScrollPlan plan_static(const CursorState& state, int32_t orientation, int64_t offset) {
  const int64_t c = state.rowCount;
  const int64_t r = state.rowsetSize;
  const int64_t e = state.effectiveRowsetSize;
  const bool known = c >= 0;
  // Past the end the cursor counts as standing on row c + 1, so NEXT from there again lands beyond
  // c.
  const int64_t f = state.firstRow == SCS_AFTER_END ? c + 1 : state.firstRow;
  int64_t s = 0;
  switch (orientation) {
    case SCS_FETCH_NEXT: s = f + e; break;
    case SCS_FETCH_FIRST: s = 1; break;
    // With 10 rows and a rowset of 4 the last rowset starts at 7. With the size unknown the start
    // is 0, which scs_p_RowsetStart resolves to the last rowset once the fetch has reported the
    // count.
    case SCS_FETCH_LAST: s = known ? c - r + 1 : 0; break;
    case SCS_FETCH_PRIOR: s = f - r; break;
    case SCS_FETCH_RELATIVE: s = f + offset; break;
    case SCS_FETCH_ABSOLUTE:
      if (offset > 0) {
        s = offset;
      } else if (!known) {
        return fetch(orientation, offset);  // counted from an end not known yet
      } else {
        // Counts back from the end: with 10 rows, -1 is row 10 and -10 is row 1. With a rowset of
        // 4, -12 gives -1 and reaches back more than a rowset, so the cursor ends up before the
        // start.
        s = offset + c + 1;
        if (s < 1 && -offset > r) return no_data(SCS_BEFORE_START);
      }
      break;
    default: return refused();
  }
  if (orientation == SCS_FETCH_LAST && !known) return fetch(orientation, s);
  // An empty result ends here for FIRST, since 1 > 0.
  if (known && s > c) return no_data(SCS_AFTER_END);
  if (known && s > c - r + 1) return fetch(orientation, s);  // partial last rowset
  // With an unknown size a start below 1 is judged only when the move does not go forwards from f.
  if ((known || f >= s) && s < 1) {
    // Back past the start: before it from the first rowset (PRIOR) or by
    // more than a rowset (RELATIVE); otherwise the first rowset, with 01S06.
    const bool before = orientation == SCS_FETCH_RELATIVE ? -offset > r : s <= 1 - r;
    // With many rows and a rowset of 4, PRIOR from row 3 gives -1, which is above -3, so the first
    // rowset is read; from row 1 it gives -3 and the cursor goes before the start. RELATIVE from
    // row 3 reads the first rowset for -4 and goes before the start for -5.
    if (before) return no_data(SCS_BEFORE_START);
    ScrollPlan first = fetch(SCS_FETCH_FIRST, 1);
    // LAST on a result shorter than the rowset also arrives here (3 rows, rowset of 5, start -1)
    // and gets the first rowset without a warning.
    if (orientation == SCS_FETCH_PRIOR || orientation == SCS_FETCH_RELATIVE) first.warning = kFirstRowset;
    return first;
  }
  return fetch(orientation, s);  // forwards into a result of unknown size
}

void take_no_data(CursorState* state, int64_t at, int64_t* rows) {
  if (at == SCS_BEFORE_START || at == SCS_AFTER_END) {
    state->position = at;
    state->firstRow = at;
  }
  if (rows) *rows = 0;
}

// Asks for the fetch-direction mask once, under the setup lock (the back
// end's information calls share process-wide state with data-source setup).
int fetch_directions(CursorState* state) {
  // A mask of 0 stands for not asked yet, so a failed request is repeated at the next fetch.
  if (state->fetchDirections != 0) return DRV_OK;
  std::lock_guard guard(odbc_layer().setupLock);
  uint32_t mask = 0;
  int16_t length = 0;
  int rc = scs_GetInfo(state->operations, state->connection, kInfoFetchDirection, &mask,
                       sizeof mask, &length);
  if (rc != DRV_OK) return rc;
  state->fetchDirections = mask;
  return DRV_OK;
}

}  // namespace

bool scs_IsDynamicOrMixed(const CursorState& state) {
  return state.cursorType == SCS_DYNAMIC ||
         (state.cursorType == SCS_KEYSET_DRIVEN && state.keysetSize != 0);
}

void scs_CursStateInit(CursorState* state, BackendHandle statement, BackendHandle connection,
                       const BackendRecord* operations, void* owner) {
  Rowset* rowset = state->rowset;  // the rowset survives a re-initialisation
  // Keeping the mask saves asking the back end for it again.
  uint32_t directions = state->fetchDirections;
  *state = CursorState{};
  state->rowset = rowset;
  state->fetchDirections = directions;
  state->rowsetSize = 1;
  state->rowCount = -1;
  state->concurrency = SCS_READ_ONLY;
  state->retrieveData = 1;
  state->concurrencyScope = 1;
  state->position = SCS_BEFORE_START;
  state->firstRow = SCS_BEFORE_START;
  state->statement = statement;
  state->connection = connection;
  state->operations = operations;
  state->owner = owner;
  state->effectiveRowsetSize = 1;
}

void scs_CursStateInitFromStmt(CursorState* state, BackendHandle statement,
                               BackendHandle connection, const BackendRecord* operations,
                               void* owner, const CursorAttributes* attributes) {
  // scs_CursStateInit carries these two fields over, so they must hold defined values before the
  // call; otherwise a stray rowset pointer would survive into the new state.
  state->rowset = nullptr;
  state->fetchDirections = 0;
  scs_CursStateInit(state, statement, connection, operations, owner);
  if (!attributes) return;
  state->concurrency = attributes->concurrency;
  state->cursorType = attributes->cursorType;
  state->keysetSize = attributes->keysetSize;
  state->retrieveData = attributes->retrieveData;
  // effectiveRowsetSize stays 1 until scs_FetchScroll copies this size into it.
  state->rowsetSize = attributes->rowsetSize;
  state->simulateCursor = attributes->simulateCursor;
  state->useBookmarks = attributes->useBookmarks;
}

void scs_CursStateFree(CursorState* state) { RowsetFree(&state->rowset); }

// The markers are handled before the range check, which is not meant for them. The end markers
// move firstRow too, while an unknown position leaves the rowset's start intact. The upper limit
// applies only once rowCount is known.
int scs_CurRowSet(CursorState* state, int64_t n) {
  if (n == SCS_BEFORE_START || n == SCS_AFTER_END) {
    state->firstRow = n;
    state->position = n;
    return DRV_OK;
  }
  if (n == SCS_POSITION_UNKNOWN) {
    state->position = n;
    return DRV_OK;
  }
  if (n < 0 || (state->rowCount >= 0 && n > state->rowCount)) return kRowRange;
  state->position = n;
  return DRV_OK;
}

void scs_CurRowReset(CursorState* state) {
  state->rowCount = -1;
  state->firstRow = SCS_BEFORE_START;
  state->position = SCS_BEFORE_START;
}

// i counts from 0 within the rowset: with firstRow 21, i = 2 gives row 23. Forward-only, dynamic
// and mixed cursors answer 0 with success, even when off the rowset.
int scs_RowNumberGet(const CursorState* state, int64_t i, int64_t* number) {
  if (!number) return DRVERR_INVALID_ARGUMENT;
  *number = 0;
  if (state->cursorType == SCS_FORWARD_ONLY || scs_IsDynamicOrMixed(*state)) return DRV_OK;
  if (i >= state->effectiveRowsetSize) return DRVERR_INVALID_ARGUMENT;
  if (position_off_rowset(state->position)) return DRVERR_INVALID_CURSOR_STATE;
  // Statuses count from 1, hence i + 1. RowsetStatusGet also answers ROW_ERROR outside the rowset,
  // so a negative i or a row missing from a short rowset is refused here.
  if (!state->rowset || RowsetStatusGet(state->rowset, i + 1) == ROW_ERROR) return kRowValue;
  *number = i + state->firstRow;
  return DRV_OK;
}

// For static-like cursors the bookmark is the row number itself, which is why scs_ScrollPlan can
// treat a bookmark fetch as an absolute one.
int scs_BookmarkGet(const CursorState* state, int64_t i, int64_t* bookmark) {
  if (!bookmark || i >= state->effectiveRowsetSize) return DRVERR_INVALID_ARGUMENT;
  if (position_off_rowset(state->position)) return DRVERR_INVALID_CURSOR_STATE;
  if (is_static_like(*state)) return scs_RowNumberGet(state, i, bookmark);
  *bookmark = 0;
  return DRVERR_NOT_CAPABLE;
}

int scs_RowsetFetch(CursorState* state, int32_t orientation, int64_t offset, int64_t* rows) {
  const DriverOps* ops = state->operations->ops;
  int64_t fetched = 0;
  int64_t count = state->rowCount;
  // A block fetch receives no orientation, so the start alone must say which rows are wanted.
  int rc = (state->capabilities & SCS_CAP_SCROLL_FETCH)
               ? ops->DRV_ScrollFetch(state->statement, &state->rowset, offset, &fetched, &count,
                                      orientation)
               : ops->DRV_BlockFetch(state->statement, &state->rowset, offset, &fetched, &count);
  // The move back onto the first rowset is a warning that comes with rows, so the results are
  // still taken. Other codes leave rowCount and the caller's rows untouched.
  if (rc != DRV_OK && rc != kFirstRowset) {
    if (state->pullMessages) state->pullMessages(state->owner);
    return rc;
  }
  state->rowCount = count;
  if (rows) *rows = fetched;
  return rc;
}

// Changes nothing in the state; the caller applies the plan.
ScrollPlan scs_ScrollPlan(const CursorState& state, int32_t orientation, int64_t offset) {
  const bool dynamic = scs_IsDynamicOrMixed(state);
  const bool before = state.position == SCS_BEFORE_START;
  const bool after = state.position == SCS_AFTER_END;
  if (state.cursorType == SCS_FORWARD_ONLY) {
    if (orientation != SCS_FETCH_NEXT) return refused();
    // The row after the current rowset; before the start that is row 1.
    return fetch(orientation, before ? 1 : state.firstRow + state.effectiveRowsetSize);
  }
  // NEXT, PRIOR and RELATIVE are computed from firstRow and cannot be planned without it; the four
  // orientations let through do not depend on it.
  if (state.firstRow == SCS_FIRST_ROW_UNKNOWN && is_static_like(state) &&
      orientation != SCS_FETCH_FIRST && orientation != SCS_FETCH_LAST &&
      orientation != SCS_FETCH_ABSOLUTE && orientation != SCS_FETCH_BOOKMARK)
    return refused();

  switch (orientation) {
    case SCS_FETCH_NEXT:
      if (before) orientation = SCS_FETCH_FIRST;
      if (after && dynamic) return no_data(SCS_AFTER_END);
      break;
    case SCS_FETCH_PRIOR:
      if (after) orientation = SCS_FETCH_LAST;
      if (before && dynamic) return no_data(SCS_BEFORE_START);
      break;
    case SCS_FETCH_RELATIVE:
      // Before the start, +3 means row 3; after the end of 10 rows, -2 means row 9. Both are what
      // ABSOLUTE yields for the same offset.
      if ((offset < 0 && after) || (offset > 0 && before)) {
        // Dynamic and mixed cursors read an absolute start from that end.
        orientation = SCS_FETCH_ABSOLUTE;
      } else if ((offset > 0 && after) || (offset < 0 && before)) {
        return no_data(1);
      }
      break;
    case SCS_FETCH_BOOKMARK:
      if (dynamic) return refused();
      if (offset <= 0) return no_data(1);
      orientation = SCS_FETCH_ABSOLUTE;
      break;
    case SCS_FETCH_ABSOLUTE:
      // Refuses a direct ABSOLUTE request only. A RELATIVE turned into ABSOLUTE above does not
      // pass through this case, so dynamic and mixed cursors can still use it.
      if (dynamic) return refused();
      if (offset == 0) return no_data(SCS_BEFORE_START);
      break;
    case SCS_FETCH_FIRST:
    case SCS_FETCH_LAST:
      break;
    default:
      return refused();
  }
  if (dynamic) return fetch(orientation, offset);
  return plan_static(state, orientation, offset);
}

int scs_FetchScroll(CursorState* state, int32_t orientation, int64_t offset, int64_t* rows) {
  // Happens before any check, so even a refused fetch discards the previous rows.
  RowsetFree(&state->rowset);
  state->effectiveRowsetSize = state->rowsetSize;
  if (rows) *rows = 0;
  if (state->cursorType == SCS_FORWARD_ONLY && orientation != SCS_FETCH_NEXT) return kFetchType;
  if (int rc = fetch_directions(state); rc != DRV_OK) return rc;
  // Tests the orientation asked for, not the one the plan may put in its place, such as FIRST for
  // NEXT before the start.
  if ((state->fetchDirections & direction_bit(orientation)) == 0) return kFetchType;

  ScrollPlan plan = scs_ScrollPlan(*state, orientation, offset);
  if (plan.result == kNoData) take_no_data(state, plan.noDataAt, rows);
  if (plan.result != DRV_OK) return plan.result;

  int rc = scs_RowsetFetch(state, plan.orientation, plan.start, rows);
  // The back end can find an end that the plan could not foresee, for example while the size is
  // unknown.
  if (rc == kBeforeStart || rc == kBeyondEnd) {
    take_no_data(state, rc == kBeforeStart ? SCS_BEFORE_START : SCS_AFTER_END, rows);
    return kNoData;
  }
  if (rc != DRV_OK && rc != kFirstRowset) return rc;
  const int warning = rc != DRV_OK ? rc : plan.warning;
  // The cursor now stands on the first row of the new rowset.
  state->position = 1;
  int64_t first = plan.start;
  // A start counted from an end not known before the fetch is known now.
  if (!scs_IsDynamicOrMixed(*state) && first <= 0 &&
      scs_p_RowsetStart(first, state->rowCount, state->rowsetSize, &first) != DRV_OK)
    first = 1;
  // A LAST planned with start 0 that reports 50 rows for a rowset of 20 gets firstRow 31.
  state->firstRow = scs_IsDynamicOrMixed(*state) ? SCS_FIRST_ROW_UNKNOWN : first;
  return warning;
}

// A positive offset is the row itself, a negative one counts from the end and 0 asks for the last
// rowset: with 10 rows, -3 gives 8. On failure start is not written.
int scs_p_RowsetStart(int64_t offset, int64_t rowCount, int64_t rowsetSize, int64_t* start) {
  int64_t s = offset > 0 ? offset : offset < 0 ? rowCount + offset + 1 : rowCount - rowsetSize + 1;
  // The last rowset of a short result, and a start counted back past row 1
  // by no more than a rowset, begin at row 1.
  if (offset == 0 || (offset < 0 && -offset <= rowsetSize)) s = std::max<int64_t>(s, 1);
  // With 3 rows and a rowset of 5, offset -4 was raised from 0 to 1 above, while -6 stays at -2
  // and fails here.
  if (s < 1) return kBeforeStart;
  // An empty result ends here for offset 0, whose start was raised to 1.
  if (s > rowCount) return kBeyondEnd;
  *start = s;
  return DRV_OK;
}

uint16_t RowsetStatusGet(const Rowset* rowset, int64_t n) {
  if (!rowset || n < 1 || n > rowset->rowCount || !rowset->statuses) return ROW_ERROR;
  return rowset->statuses[n - 1];
}

void RowsetStatusSet(Rowset* rowset, int64_t n, uint16_t value) {
  if (!rowset || n < 1 || n > rowset->rowCount || !rowset->statuses) return;
  rowset->statuses[n - 1] = value;
}

// Puts rows held in ascending bookmark order into the order of the caller's bookmarks, which must
// have an entry for each row of the rowset. For bookmarks 30, 10, 20 place becomes 1, 2, 0: the
// first row moves to index 1, the second to 2 and the third to 0.
int RowsetReorder(const int64_t* bookmarks, Rowset** rowset, const uint16_t* statuses) {
  if (!bookmarks || !rowset || !*rowset) return DRVERR_GENERAL;
  Rowset* old = *rowset;
  const int32_t n = old->rowCount;
  // place[k]: where the k-th smallest bookmark stood in the caller's array
  // (an exchange selection sort with strict less-than).
  std::vector<int64_t> sorted(bookmarks, bookmarks + n);
  std::vector<int32_t> place(n);
  std::iota(place.begin(), place.end(), 0);
  // Equal bookmarks need not keep their order: 2, 2, 1 gives place 2, 1, 0, where a stable sort
  // would give 2, 0, 1.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (sorted[j] < sorted[i]) {
        std::swap(sorted[i], sorted[j]);
        std::swap(place[i], place[j]);
      }
  Rowset* reordered = nullptr;
  // The caller's rowset is replaced only at the end, so a failed allocation here or below leaves
  // it as it was.
  if (int rc = RowsetAlloc(&reordered, n); rc != DRV_OK) return rc;
  Dataset* data = &reordered->data;
  if (DatasetCloneLayout(&data, &old->data, old->data.rowCount) != DRV_OK) {
    RowsetFree(&reordered);
    return DRVERR_MEMORY;
  }
  // Must be set before the loop, which checks target rows against it.
  data->rowCount = old->data.rowCount;
  for (int32_t k = 0; k < n; ++k) {
    if (k < old->data.rowCount && place[k] < data->rowCount)
      DatasetCopyRow(data, &old->data, place[k], k, true);
    // Given statuses are in bookmark order like the rows, so they move by the same mapping. They
    // are set even for rows the dataset does not hold.
    reordered->statuses[place[k]] = statuses ? statuses[k] : old->statuses[k];
  }
  // Pointers into the old rowset, its data or its statuses are invalid from here on.
  RowsetFree(rowset);
  *rowset = reordered;
  return DRV_OK;
}
