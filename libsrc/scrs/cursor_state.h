// The scrollable-cursor state of one statement: its cursor attributes, the
// result's row count, where the cursor stands and which rowset it holds,
// and the scroll-fetch state machine that turns an ODBC fetch orientation
// into a rowset request.
//
// The same record sits in the ODBC layer's statement and at the head of the
// cursor library's context inside each back-end statement.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

// Cursor types (SQL_CURSOR_*) and concurrencies (SQL_CONCUR_*).
inline constexpr int32_t SCS_FORWARD_ONLY = 0;
inline constexpr int32_t SCS_KEYSET_DRIVEN = 1;
inline constexpr int32_t SCS_DYNAMIC = 2;
inline constexpr int32_t SCS_STATIC = 3;
inline constexpr int32_t SCS_READ_ONLY = 1;
inline constexpr int32_t SCS_LOCK = 2;
inline constexpr int32_t SCS_ROWVER = 3;
inline constexpr int32_t SCS_VALUES = 4;

// Positions and first rows.
inline constexpr int64_t SCS_BEFORE_START = 0;
inline constexpr int64_t SCS_AFTER_END = -3;
inline constexpr int64_t SCS_POSITION_UNKNOWN = -2;  // position only
inline constexpr int64_t SCS_FIRST_ROW_UNKNOWN = -1;  // dynamic and mixed cursors
inline constexpr int64_t SCS_SHORT_AT_END = -4;       // a dynamic cursor's short last rowset

// Fetch orientations (SQL_FETCH_*).
inline constexpr int32_t SCS_FETCH_NEXT = 1;
inline constexpr int32_t SCS_FETCH_FIRST = 2;
inline constexpr int32_t SCS_FETCH_LAST = 3;
inline constexpr int32_t SCS_FETCH_PRIOR = 4;
inline constexpr int32_t SCS_FETCH_ABSOLUTE = 5;
inline constexpr int32_t SCS_FETCH_RELATIVE = 6;
inline constexpr int32_t SCS_FETCH_BOOKMARK = 8;

// Bit of the back-end capability word: the back end fetches rowsets with an
// orientation (DRV_ScrollFetch) rather than only forwards (DRV_BlockFetch).
inline constexpr uint32_t SCS_CAP_SCROLL_FETCH = 0x10;

// Called with the state's owner when a rowset fetch failed, to pull the back
// end's messages into the owning statement.
using ScsPullMessages = void (*)(void* owner);

struct CursorState {
  int64_t rowsetSize;
  int64_t keysetSize;  // non-zero on a keyset-driven cursor: a mixed cursor
  int64_t rowCount;    // -1 while unknown
  int32_t cursorType;
  int32_t requestedCursorType;
  int32_t concurrency;
  int32_t requestedConcurrency;
  int32_t simulateCursor;
  int32_t useBookmarks;
  int32_t retrieveData;
  BackendHandle connection;
  BackendHandle statement;
  int64_t position;  // 1-based row in the rowset, or one of the marks above
  int64_t firstRow;  // absolute number of the rowset's first row, or a mark
  const BackendRecord* operations;
  void* owner;  // the statement record holding this state
  int32_t concurrencyScope;  // 1 all columns of the table, 2 the selected ones
  uint16_t flags;            // the cursor context's flags
  Rowset* rowset;
  uint32_t fetchDirections;  // SQL_FETCH_DIRECTION mask, 0 until first asked
  int64_t effectiveRowsetSize;
  int64_t setPosRow;
  int32_t setPosOperation;
  // The connection's back-end capability word, as the owner learnt it at
  // connect; bit 0x10 picks DRV_ScrollFetch over DRV_BlockFetch.
  uint32_t capabilities;
  ScsPullMessages pullMessages;  // may be null
  // The cursor context's words that the initialiser clears as well.
  int32_t rowVersions;
  int32_t option41C;
  int32_t option41E;
};

// What an ODBC statement's attribute block gives a new state.
struct CursorAttributes {
  int32_t concurrency;
  int32_t cursorType;
  int64_t keysetSize;
  int32_t retrieveData;
  int64_t rowsetSize;
  int32_t simulateCursor;
  int32_t useBookmarks;
};

void scs_CursStateInit(CursorState* state, BackendHandle statement, BackendHandle connection,
                       const BackendRecord* operations, void* owner);
// scs_CursStateInit, then the attributes when given.
void scs_CursStateInitFromStmt(CursorState* state, BackendHandle statement,
                               BackendHandle connection, const BackendRecord* operations,
                               void* owner, const CursorAttributes* attributes);
void scs_CursStateFree(CursorState* state);
// Sets the position (see the marks above); 39 for a row out of range.
int scs_CurRowSet(CursorState* state, int64_t n);
void scs_CurRowReset(CursorState* state);
int scs_RowNumberGet(const CursorState* state, int64_t i, int64_t* number);
int scs_BookmarkGet(const CursorState* state, int64_t i, int64_t* bookmark);
// One rowset into the state's rowset through the operations table.
int scs_RowsetFetch(CursorState* state, int32_t orientation, int64_t offset, int64_t* rows);
// The scroll-fetch state machine (SQLExtendedFetch, SQLFetchScroll): 0, or
// 111 (01S06) with the first rowset fetched after a move back past the start.
int scs_FetchScroll(CursorState* state, int32_t orientation, int64_t offset, int64_t* rows);

// True for dynamic cursors and keyset-driven cursors with a keyset size.
bool scs_IsDynamicOrMixed(const CursorState& state);
// The first row (1-based) a static or keyset rowset starts at: 85 before
// the start, 86 after the end.
int scs_p_RowsetStart(int64_t offset, int64_t rowCount, int64_t rowsetSize, int64_t* start);

// How a scroll fetch goes on, worked out from the state before any back-end
// call: steps 2, 4, 5 and 6 of the state machine (the fetch-direction mask
// is checked by the caller).
struct ScrollPlan {
  int result;           // 0 fetch; 82 no data; 38 refused
  int32_t orientation;  // what the rowset fetch is asked for
  int64_t start;        // the rowset's first row (or the offset, dynamic and mixed)
  int64_t noDataAt;     // with 82: SCS_BEFORE_START or SCS_AFTER_END, or 1 to leave the cursor
  int warning;          // 111 (01S06) when a move back lands on the first rowset
};
ScrollPlan scs_ScrollPlan(const CursorState& state, int32_t orientation, int64_t offset);

// Status word of row n (1-based): 5 without a rowset or for n < 1.
uint16_t RowsetStatusGet(const Rowset* rowset, int64_t n);
void RowsetStatusSet(Rowset* rowset, int64_t n, uint16_t value);
// Puts rows fetched in ascending bookmark order back into the order of the
// caller's bookmarks (the k-th smallest bookmark's place gets row k).
int RowsetReorder(const int64_t* bookmarks, Rowset** rowset, const uint16_t* statuses);
