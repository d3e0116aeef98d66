// Cursor state: the scroll-fetch plan (start and classification), the fetch
// state machine over a scripted back end, positions, row numbers and
// bookmarks, and rowset statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/cursor_state.h"
#include "scrs/dataset_rows.h"

namespace KV_TEST_FILE_ID {

// Tests scrolling in layers. scs_ScrollPlan works out from the state alone where a fetch starts or
// why it can't, and scs_FetchScroll acts on such a plan through a scripted back end and then moves
// the cursor. The fake fetches log their calls and answer from file-level variables, and the
// fixture restores those that its tests change. Position setting, row numbers, bookmarks and
// rowset statuses are tested directly on hand-built states and rowsets.
constexpr int32_t FWD = SCS_FORWARD_ONLY, KEYSET = SCS_KEYSET_DRIVEN, DYN = SCS_DYNAMIC,
                  STATIC = SCS_STATIC;
constexpr int32_t NEXT = SCS_FETCH_NEXT, FIRST = SCS_FETCH_FIRST, LAST = SCS_FETCH_LAST,
                  PRIOR = SCS_FETCH_PRIOR, ABS = SCS_FETCH_ABSOLUTE, REL = SCS_FETCH_RELATIVE,
                  BOOKMARK = SCS_FETCH_BOOKMARK;
// STAY in noDataAt means that the cursor is not to be moved to either edge.
constexpr int64_t BEFORE = SCS_BEFORE_START, AFTER = SCS_AFTER_END, STAY = 1;

// Builds a state without back end or owner, which is enough for the calculations. Tests that fetch
// must set operations themselves.
CursorState make_state(int32_t type, int64_t keyset, int64_t count, int64_t rowset,
                       int64_t position, int64_t first) {
  CursorState state{};
  // Must come first, since it writes the defaults that the following assignments replace.
  scs_CursStateInit(&state, 1, 2, nullptr, nullptr);
  state.cursorType = type;
  state.keysetSize = keyset;
  state.rowCount = count;
  state.rowsetSize = state.effectiveRowsetSize = rowset;
  state.position = position;
  state.firstRow = first;
  return state;
}

// One request and its expected plan. The expected start and orientation count only for result 0,
// and noDataAt only for result 82.
struct PlanCase {
  const char* name;
  int32_t type;
  // A count of -1 means the number of rows is unknown, and a first of -1 that the row number of
  // the current rowset is unknown. Rows are numbered from 1.
  int64_t keyset, count, rowset, position, first;
  int32_t orientation;
  int64_t offset;
  int result;
  // Can differ from the request: LAST over 2 rows with a rowset of 3 becomes FIRST.
  int32_t fetchOrientation;
  // A negative start counts from the end of the result and is left for the back end to resolve.
  int64_t start;
  int64_t noDataAt;
};

// With 10 rows and a rowset of 3, NEXT from row 4 starts at 4 + 3 = 7 and LAST at 10 - 3 + 1 = 8.
// PRIOR from row 2 would start at -1 and is moved up to row 1, but PRIOR from row 1 has no rows
// before it and gives 82.
TEST(ScrollPlan, StartAndClassification) {
  // Negative offsets count from the end: -1 of 10 rows is row 10. An offset reaching before row 1
  // still gives the first rowset if it is no larger than the rowset: from row 4 with a rowset of
  // 5, -5 lands on row 1 but -6 gives 82.
  const PlanCase cases[] = {
      // name                          type  ks  c   r  pos  first orient off  res  orient start at
      {"next before start is first", STATIC, 0, 10, 3, 0, 0, NEXT, 0, 0, FIRST, 1, STAY},
      {"next inside", STATIC, 0, 10, 3, 1, 4, NEXT, 0, 0, NEXT, 7, STAY},
      {"next into partial last rowset", STATIC, 0, 10, 3, 1, 7, NEXT, 0, 0, NEXT, 10, STAY},
      {"next beyond the end", STATIC, 0, 10, 3, 1, 10, NEXT, 0, 82, 0, 0, AFTER},
      {"prior after the end is last", STATIC, 0, 10, 3, AFTER, AFTER, PRIOR, 0, 0, LAST, 8, STAY},
      {"prior reaching into the result", STATIC, 0, 10, 3, 1, 2, PRIOR, 0, 0, FIRST, 1, STAY},
      {"prior wholly before the start", STATIC, 0, 10, 3, 1, 1, PRIOR, 0, 82, 0, 0, BEFORE},
      {"last", STATIC, 0, 10, 3, 1, 1, LAST, 0, 0, LAST, 8, STAY},
      {"last of a short result", STATIC, 0, 2, 3, 1, 1, LAST, 0, 0, FIRST, 1, STAY},
      {"last, count unknown", STATIC, 0, -1, 3, 1, 1, LAST, 0, 0, LAST, 0, STAY},
      {"absolute 0", STATIC, 0, 10, 3, 1, 4, ABS, 0, 82, 0, 0, BEFORE},
      {"absolute -1 partial", STATIC, 0, 10, 3, 1, 4, ABS, -1, 0, ABS, 10, STAY},
      {"absolute -12 before start", STATIC, 0, 10, 3, 1, 4, ABS, -12, 82, 0, 0, BEFORE},
      {"absolute -3 of 2 rows", STATIC, 0, 2, 3, 1, 1, ABS, -3, 0, FIRST, 1, STAY},
      {"absolute beyond the end", STATIC, 0, 10, 3, 1, 1, ABS, 11, 82, 0, 0, AFTER},
      {"absolute -2, count unknown", STATIC, 0, -1, 3, 1, 4, ABS, -2, 0, ABS, -2, STAY},
      {"absolute forwards, count unknown", STATIC, 0, -1, 3, 0, 0, ABS, 50, 0, ABS, 50, STAY},
      {"relative -2 after the end", STATIC, 0, 10, 3, AFTER, AFTER, REL, -2, 0, ABS, 9, STAY},
      {"relative 2 after the end", STATIC, 0, 10, 3, AFTER, AFTER, REL, 2, 82, 0, 0, STAY},
      {"relative -1 before the start", STATIC, 0, 10, 3, 0, 0, REL, -1, 82, 0, 0, STAY},
      {"relative 2 before the start", STATIC, 0, 10, 3, 0, 0, REL, 2, 0, ABS, 2, STAY},
      {"relative back more than a rowset past the start", STATIC, 0, 10, 5, 1, 4, REL, -6, 82, 0, 0, BEFORE},
      {"relative back a rowset onto the first", STATIC, 0, 10, 5, 1, 4, REL, -5, 0, FIRST, 1, STAY},
      {"backwards, count unknown", KEYSET, 0, -1, 3, 1, 4, PRIOR, 0, 0, PRIOR, 1, STAY},
      {"backwards before start, count unknown", KEYSET, 0, -1, 3, 1, 1, PRIOR, 0, 82, 0, 0, BEFORE},
      {"bookmark 0", STATIC, 0, 10, 3, 1, 1, BOOKMARK, 0, 82, 0, 0, STAY},
      {"bookmark is absolute", STATIC, 0, 10, 3, 1, 1, BOOKMARK, 4, 0, ABS, 4, STAY},
      {"first row unknown refuses next", STATIC, 0, 10, 3, 1, -1, NEXT, 0, 38, 0, 0, STAY},
      {"first row unknown takes first", STATIC, 0, 10, 3, 1, -1, FIRST, 0, 0, FIRST, 1, STAY},
      {"dynamic relative -2 after end", DYN, 0, -1, 3, AFTER, AFTER, REL, -2, 0, ABS, -2, STAY},
      {"dynamic relative 2 before start", DYN, 0, -1, 3, 0, 0, REL, 2, 0, ABS, 2, STAY},
      {"dynamic next after end", DYN, 0, -1, 3, AFTER, AFTER, NEXT, 0, 82, 0, 0, AFTER},
      {"dynamic prior before start", DYN, 0, -1, 3, 0, 0, PRIOR, 0, 82, 0, 0, BEFORE},
      {"dynamic relative 2 after end", DYN, 0, -1, 3, AFTER, AFTER, REL, 2, 82, 0, 0, STAY},
      {"dynamic absolute", DYN, 0, -1, 3, 1, -1, ABS, 4, 38, 0, 0, STAY},
      {"dynamic bookmark", DYN, 0, -1, 3, 1, -1, BOOKMARK, 4, 38, 0, 0, STAY},
      {"dynamic next passes the offset", DYN, 0, -1, 3, 1, -1, NEXT, 0, 0, NEXT, 0, STAY},
      {"mixed absolute", KEYSET, 5, -1, 3, 1, -1, ABS, 4, 38, 0, 0, STAY},
      {"forward-only first rowset", FWD, 0, -1, 3, 0, 0, NEXT, 0, 0, NEXT, 1, STAY},
      {"forward-only next", FWD, 0, -1, 3, 1, 1, NEXT, 0, 0, NEXT, 4, STAY},
      {"forward-only prior", FWD, 0, -1, 3, 1, 1, PRIOR, 0, 38, 0, 0, STAY},
  };
  // With an unknown count the plan can't turn end-based requests into row numbers, so LAST goes on
  // with start 0 and ABSOLUTE -2 keeps -2.
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    CursorState state = make_state(c.type, c.keyset, c.count, c.rowset, c.position, c.first);
    // Dynamic cursors accept NEXT without a known first row and pass the offset on, while a static
    // cursor in that condition gets 38. A keyset cursor with a keyset size of 5 refuses ABSOLUTE
    // just as a dynamic one does.
    ScrollPlan plan = scs_ScrollPlan(state, c.orientation, c.offset);
    EXPECT_EQ(plan.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(plan.orientation, c.fetchOrientation);
      EXPECT_EQ(plan.start, c.start);
    }
    if (c.result == 82) {
      EXPECT_EQ(plan.noDataAt, c.noDataAt);
    }
  }
}

// A move back that lands on the first rowset says so (01S06); FIRST and a
// short LAST do not.
TEST(ScrollPlan, MovesBackOntoTheFirstRowsetWarn) {
  struct Case {
    const char* name;
    int64_t count, first;
    int32_t orientation;
    int64_t offset;
    int warning;
  };
  const Case cases[] = {
      {"prior from row 2", 10, 2, PRIOR, 0, 111},
      {"relative -3 from row 3", 10, 3, REL, -3, 111},
      {"first", 10, 4, FIRST, 0, 0},
      {"last of a short result", 2, 1, LAST, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PRIOR from row 2 computes 2 - 3 = -1 and RELATIVE -3 from row 3 computes 0, so both are
    // moved up to row 1 and warn. LAST over 2 rows computes 2 - 3 + 1 = 0 and ends on row 1 too,
    // without a warning.
    ScrollPlan plan = scs_ScrollPlan(make_state(STATIC, 0, c.count, 3, 1, c.first), c.orientation, c.offset);
    // The adjusted move is still a success, so a caller has to look at the warning separately.
    EXPECT_EQ(plan.result, 0);
    EXPECT_EQ(plan.warning, c.warning);
  }
}

// A scripted back end for the rowset fetches.
struct FetchLog {
  // 36 for the block fetch and 41 for the scrolling fetch.
  int slot;
  int64_t offset;
  // Logged as 0 for the block fetch, which is given no orientation.
  int32_t orientation;
};
std::vector<FetchLog> fetches;
// When nonzero, both fetches fail with it.
int fetch_result = 0;
int64_t fetch_rows = 3;
int64_t fetch_count = 10;
int info_calls = 0;
uint32_t direction_mask = 0xFF;

// Counts every question, including those it refuses with 43, so info_calls shows whether the
// direction mask was asked for again.
int get_info(BackendHandle, OptionId id, void* value, int32_t, int16_t*) {
  ++info_calls;
  if (id != 0x22040008) return 43;
  std::memcpy(value, &direction_mask, 4);
  return 0;
}
// Logs before it checks for failure, so failed calls are in the log too. On failure it leaves the
// rowset and both counts untouched.
int block_fetch(BackendHandle, Rowset** rowset, int64_t offset, int64_t* rows, int64_t* count) {
  fetches.push_back({36, offset, 0});
  if (fetch_result) return fetch_result;
  // Allocated through the caller's pointer, so the rowset ends up in the cursor state and is
  // released with it.
  RowsetAlloc(rowset, 3);
  *rows = fetch_rows;
  *count = fetch_count;
  return 0;
}
int scroll_fetch(BackendHandle, Rowset** rowset, int64_t offset, int64_t* rows, int64_t* count,
                 int32_t orientation) {
  fetches.push_back({41, offset, orientation});
  if (fetch_result) return fetch_result;
  RowsetAlloc(rowset, 3);
  *rows = fetch_rows;
  *count = fetch_count;
  return 0;
}

int pulled = 0;
void pull(void*) { ++pulled; }

// Each test starts before the first row of a static cursor over 10 rows with a rowset of 3. The
// state points to record and record to ops, so both are declared ahead of it and outlive it.
class FetchScroll : public ::testing::Test {
 protected:
  void SetUp() override {
    fetches.clear();
    fetch_result = 0;
    info_calls = 0;
    pulled = 0;
    direction_mask = 0xFF;
    ops.DRV_GetInfo = &get_info;
    ops.DRV_BlockFetch = &block_fetch;
    ops.DRV_ScrollFetch = &scroll_fetch;
    state = make_state(STATIC, 0, 10, 3, 0, 0);
    // make_state leaves this null, and a fetch needs it to reach the fake slots.
    state.operations = &record;
    state.pullMessages = &pull;
  }
  void TearDown() override { scs_CursStateFree(&state); }

  DriverOps ops{};
  BackendRecord record{0, &ops};
  CursorState state{};
};

// The first fetch starts at row 1 through the block slot. Declaring the scrolling capability on
// the same state then switches the next fetch to slot 41, so the choice is made at each fetch.
TEST_F(FetchScroll, FetchesTheRowsetAndMovesTheCursor) {
  int64_t rows = -1;
  ASSERT_EQ(scs_FetchScroll(&state, NEXT, 0, &rows), 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(state.position, 1);
  EXPECT_EQ(state.firstRow, 1);
  EXPECT_EQ(state.rowCount, 10);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].slot, 36);  // no scrolling fetch declared
  EXPECT_EQ(fetches[0].offset, 1);
  ASSERT_NE(state.rowset, nullptr);

  // Scrolling fetch declared: slot 41 with the orientation.
  state.capabilities = SCS_CAP_SCROLL_FETCH;
  ASSERT_EQ(scs_FetchScroll(&state, ABS, -1, &rows), 0);
  EXPECT_EQ(fetches.back().slot, 41);
  EXPECT_EQ(fetches.back().orientation, ABS);
  // ABSOLUTE -1 over 10 known rows reaches the back end as row 10, already resolved, although the
  // orientation stays ABSOLUTE.
  EXPECT_EQ(fetches.back().offset, 10);
  EXPECT_EQ(state.firstRow, 10);
  EXPECT_EQ(info_calls, 1);  // the direction mask is asked once
}

TEST_F(FetchScroll, DynamicCursorsForgetTheirFirstRow) {
  state.cursorType = DYN;
  int64_t rows = 0;
  ASSERT_EQ(scs_FetchScroll(&state, NEXT, 0, &rows), 0);
  EXPECT_EQ(state.position, 1);
  // Rows can appear or vanish under a dynamic cursor, so the rowset's row number isn't kept, while
  // the position inside the rowset is.
  EXPECT_EQ(state.firstRow, SCS_FIRST_ROW_UNKNOWN);
}

TEST_F(FetchScroll, RefusalsAndNoData) {
  int64_t rows = 7;
  direction_mask = 0x01 | 0x02;  // NEXT and FIRST only
  // LAST isn't in the mask, so the request ends with 38 before a fetch is made.
  EXPECT_EQ(scs_FetchScroll(&state, LAST, 0, &rows), 38);
  state.cursorType = FWD;
  // Refused although the mask allows FIRST, because a forward-only cursor takes only NEXT.
  EXPECT_EQ(scs_FetchScroll(&state, FIRST, 0, &rows), 38);
  state.cursorType = STATIC;
  direction_mask = 0xFF;
  // The mask from the first call is kept in the state. Clearing it makes the next fetch ask again
  // and see 0xFF; with the old mask ABSOLUTE would be refused with 38 and never reach the no-data
  // result.
  state.fetchDirections = 0;
  // Starts inside the result so that the move to before the start can be seen.
  state.position = state.firstRow = 4;
  EXPECT_EQ(scs_FetchScroll(&state, ABS, 0, &rows), 82);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(state.position, BEFORE);
  EXPECT_EQ(state.firstRow, BEFORE);
  EXPECT_EQ(state.rowset, nullptr);
  // The two refusals and the no-data case were all decided without calling a fetch slot.
  EXPECT_TRUE(fetches.empty());
}

// Back-end results 85 and 86 turn into 82 with the cursor before the start or after the end.
// Another failure such as 15 is passed on and the cursor stays at row 4.
TEST_F(FetchScroll, BackEndEdgesBecomeNoData) {
  struct Case {
    int backEnd;
    int result;
    int64_t at;
  };
  for (Case c : {Case{85, 82, BEFORE}, Case{86, 82, AFTER}, Case{15, 15, 4}}) {
    // Set again in each round because the previous case may have moved the cursor to an edge.
    state.position = state.firstRow = 4;
    fetch_result = c.backEnd;
    int64_t rows = 9;
    EXPECT_EQ(scs_FetchScroll(&state, NEXT, 0, &rows), c.result);
    EXPECT_EQ(state.position, c.at);
    EXPECT_EQ(state.firstRow, c.at);
    EXPECT_EQ(rows, 0);
  }
  // Counts the plain failure and also the two that were turned into no data.
  EXPECT_EQ(pulled, 3);  // the back end's messages are pulled after each failure
}

TEST(CursorState, InitialValues) {
  CursorState state{};
  // Has no operation table, so the initialisation can store the record but not call the back end.
  BackendRecord record{0, nullptr};
  int owner = 0;
  scs_CursStateInit(&state, 7, 8, &record, &owner);
  EXPECT_EQ(state.rowsetSize, 1);
  EXPECT_EQ(state.keysetSize, 0);
  EXPECT_EQ(state.rowCount, -1);
  EXPECT_EQ(state.cursorType, FWD);
  EXPECT_EQ(state.concurrency, SCS_READ_ONLY);
  EXPECT_EQ(state.retrieveData, 1);
  EXPECT_EQ(state.concurrencyScope, 1);
  EXPECT_EQ(state.position, 0);
  EXPECT_EQ(state.firstRow, 0);
  EXPECT_EQ(state.statement, 7u);
  EXPECT_EQ(state.connection, 8u);
  EXPECT_EQ(state.operations, &record);
  EXPECT_EQ(state.owner, &owner);

  // Uses values unlike the defaults checked above, such as a keyset size of 20 for 0 and
  // retrieveData 0 for 1, so a setting that isn't copied is noticed.
  CursorAttributes attributes{SCS_VALUES, STATIC, 20, 0, 5, 1, 1};
  scs_CursStateInitFromStmt(&state, 7, 8, &record, &owner, &attributes);
  EXPECT_EQ(state.concurrency, SCS_VALUES);
  EXPECT_EQ(state.cursorType, STATIC);
  EXPECT_EQ(state.keysetSize, 20);
  EXPECT_EQ(state.retrieveData, 0);
  EXPECT_EQ(state.rowsetSize, 5);
  EXPECT_EQ(state.useBookmarks, 1);
}

// Moving to either edge sets the first row as well, while other accepted positions leave it at 5.
// Refused values give 39 and change nothing: 11 is past the 10 rows, but 500 is accepted when the
// count is unknown.
TEST(CursorState, CurRowSet) {
  struct Case {
    int64_t count;
    int64_t n;
    int result;
    int64_t position;
    int64_t first;
  };
  const Case cases[] = {
      {10, 0, 0, 0, 0},   {10, AFTER, 0, AFTER, AFTER}, {10, -2, 0, -2, 5},
      {10, -1, 39, 4, 5}, {10, -4, 39, 4, 5},           {10, 11, 39, 4, 5},
      {10, 10, 0, 10, 5}, {-1, 500, 0, 500, 5},
  };
  for (const Case& c : cases) {
    CursorState state = make_state(STATIC, 0, c.count, 3, 4, 5);
    EXPECT_EQ(scs_CurRowSet(&state, c.n), c.result) << c.n;
    EXPECT_EQ(state.position, c.position) << c.n;
    EXPECT_EQ(state.firstRow, c.first) << c.n;
  }
}

// The row is firstRow + position - 1 + i, so 11 + 1 - 1 + 2 = 13. The same offset picks the
// status: i = 3 is rowset row 4, marked in error, and i = 5 is row 6 of 5.
TEST(CursorState, RowNumbersAndBookmarks) {
  Rowset* rowset = nullptr;
  ASSERT_EQ(RowsetAlloc(&rowset, 5), 0);
  for (int n = 1; n <= 5; ++n) RowsetStatusSet(rowset, n, ROW_SUCCESS);
  RowsetStatusSet(rowset, 4, ROW_ERROR);

  struct Case {
    int32_t type;
    int64_t keyset;
    int64_t position;
    // An offset from the current position, so 0 asks for the current row.
    int64_t i;
    int rowNumberResult;
    int64_t rowNumber;
    int bookmarkResult;
    int64_t bookmark;
  };
  const Case cases[] = {
      {STATIC, 0, 1, 2, 0, 13, 0, 13},
      {KEYSET, 0, 1, 0, 0, 11, 0, 11},
      {STATIC, 0, 1, 3, 41, 0, 41, 0},    // row in error
      {STATIC, 0, 1, 5, 21, 0, 21, 0},    // beyond the rowset
      {STATIC, 0, 0, 1, 64, 0, 64, 0},    // before the start
      {STATIC, 0, AFTER, 1, 64, 0, 64, 0},
      {DYN, 0, 1, 2, 0, 0, 43, 0},
      {KEYSET, 5, 1, 2, 0, 0, 43, 0},     // mixed
      {FWD, 0, 1, 2, 0, 0, 43, 0},
  };
  for (const Case& c : cases) {
    CursorState state = make_state(c.type, c.keyset, 100, 5, c.position, 11);
    // The states share this one rowset and don't own it. It is freed once, after the last use.
    state.rowset = rowset;
    int64_t number = -1, bookmark = -1;
    // Cursors without fixed row numbers succeed here with 0, whereas the bookmark call refuses
    // them with 43.
    EXPECT_EQ(scs_RowNumberGet(&state, c.i, &number), c.rowNumberResult);
    EXPECT_EQ(number, c.rowNumber);
    EXPECT_EQ(scs_BookmarkGet(&state, c.i, &bookmark), c.bookmarkResult);
    // The output is compared on success and for 43, which must write 0. For the other failures
    // only the result is checked.
    if (c.bookmarkResult == 0 || c.bookmarkResult == 43) {
      EXPECT_EQ(bookmark, c.bookmark);
    }
  }
  CursorState state = make_state(STATIC, 0, 100, 5, 1, 11);
  // This state has no rowset either, so getting 21 and not 41 shows that the null output is
  // checked first.
  EXPECT_EQ(scs_RowNumberGet(&state, 0, nullptr), 21);
  int64_t number = 0;
  EXPECT_EQ(scs_RowNumberGet(&state, 0, &number), 41);  // no rowset
  RowsetFree(&rowset);
}

// Rows are numbered from 1 and begin as ROW_NOROW. Setting row 0 is ignored, and reading row 0 or
// a null rowset answers ROW_ERROR, so a bad row number never looks like a good row.
TEST(Rowset, StatusWords) {
  Rowset* rowset = nullptr;
  EXPECT_EQ(RowsetAlloc(&rowset, 0), 15);
  EXPECT_EQ(RowsetAlloc(nullptr, 3), 15);
  ASSERT_EQ(RowsetAlloc(&rowset, 3), 0);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(RowsetStatusGet(rowset, n), ROW_NOROW);
  RowsetStatusSet(rowset, 2, ROW_UPDATED);
  RowsetStatusSet(rowset, 0, ROW_DELETED);  // ignored
  EXPECT_EQ(RowsetStatusGet(rowset, 2), ROW_UPDATED);
  EXPECT_EQ(RowsetStatusGet(rowset, 0), ROW_ERROR);
  EXPECT_EQ(RowsetStatusGet(nullptr, 1), ROW_ERROR);
  RowsetFree(&rowset);
  // The free also clears the caller's pointer.
  EXPECT_EQ(rowset, nullptr);
}

// Bookmarks are in the caller's order and statuses in fetch order. 30 is the highest bookmark and
// was fetched third, so "thirty" and ROW_DELETED move to row 1, followed by 10 with ROW_SUCCESS
// and 20 with ROW_UPDATED.
TEST(Rowset, ReorderPutsRowsBackInTheCallersBookmarkOrder) {
  Rowset* rowset = nullptr;
  ASSERT_EQ(RowsetAlloc(&rowset, 3), 0);
  Dataset& data = rowset->data;
  ASSERT_EQ(DatasetInit(&data, 1), 0);
  data.colCount = 1;
  // The type and width are set before the rows are allocated, since the null buffers are filled in
  // by DatasetRowsAlloc from the column's description.
  data.columns[0] = DatasetColumn{DST_LONG_CHAR, DatasetTypeWidth(DST_LONG_CHAR, 0), nullptr,
                                  nullptr};
  ASSERT_EQ(DatasetRowsAlloc(&data, 3), 0);
  // Fetched in ascending bookmark order: 10, 20, 30.
  const char* texts[] = {"ten", "twenty", "thirty"};
  for (int r = 0; r < 3; ++r) {
    // Each text is a heap copy because the dataset frees its long values. The length leaves out
    // the terminator.
    Dataset_SetLong(data.columns[0], r, DatasetLongValue{static_cast<int32_t>(strlen(texts[r])),
                                                          strdup(texts[r])});
    data.columns[0].indicators[r] = 0;
  }
  data.rowCount = 3;
  const int64_t bookmarks[] = {30, 10, 20};
  const uint16_t statuses[] = {ROW_SUCCESS, ROW_UPDATED, ROW_DELETED};
  ASSERT_EQ(RowsetReorder(bookmarks, &rowset, statuses), 0);
  const char* expected[] = {"thirty", "ten", "twenty"};
  const uint16_t expectedStatus[] = {ROW_DELETED, ROW_SUCCESS, ROW_UPDATED};
  for (int r = 0; r < 3; ++r) {
    // Read through rowset again and not through the earlier reference, because the reorder gets
    // the pointer's address and may put another rowset there.
    DatasetLongValue v = Dataset_GetLong(rowset->data.columns[0], r);
    EXPECT_EQ(std::string(static_cast<char*>(v.data), v.length), expected[r]);
    // Cells count from 0 and statuses from 1, hence r + 1.
    EXPECT_EQ(RowsetStatusGet(rowset, r + 1), expectedStatus[r]);
  }
  EXPECT_EQ(rowset->data.rowCount, 3);
  RowsetFree(&rowset);
}

}  // namespace
