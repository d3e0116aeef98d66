// The cursor context: what the cursor library keeps for every back-end
// statement (in the statement's shared head), its creation and destruction
// with the statement, the overrides that only manage it, the cursor
// library's own SQLGetInfo access and its diagnostic hand-over.
//
// The keyset data (key columns) and the static cursor's result cache are
// made with the context; the row-version state comes with the scrollable
// cursors (its place stays null until then).
#pragma once

#include <cstdint>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "scrs/cursor_state.h"

struct ScrKeysetData;    // key rows and their statuses (keyset cursors)
struct ScrStaticData;    // the static cursor's result cache
struct ScrCacheFile;     // spill files of the caches
struct SqlAnalysis;      // the analysis of a statement text
struct VArray;
struct ScrRowVersions;   // the row-version table state
struct ScrKeyWindow;     // the key window of a dynamic or mixed cursor

// Flags word bits.
enum : uint16_t {
  SCX_REFETCH_REPREPARE = 0x0001,
  SCX_REANALYSED = 0x0002,
  SCX_REFETCH_ON_OWN = 0x0004,
  SCX_HAS_PARAMS = 0x0008,
  SCX_ROWVERSION_PENDING = 0x0040,
  SCX_CACHE_COMPLETE = 0x0080,
  SCX_MIXED_REBUILD = 0x0100,
  SCX_ANALYSIS_HELD = 0x0200,
  SCX_CLOSED = 0x0400,
  SCX_DOWNGRADED = 0x0800,
  SCX_KEYS_ADDED = 0x1000,
  SCX_THROUGH_LIBRARY = 0x8000,
};

// Statement kind bits (from the analysis).
enum : uint16_t {
  SCK_ORDER_BY = 0x0004,
  SCK_GROUP_BY = 0x0008,
  SCK_UNION = 0x0010,
  SCK_JOIN = 0x0020,
  SCK_ORDER_BY_POSITIONS = 0x0040,
  SCK_SCALAR_AGGREGATE = 0x0080,
  SCK_OUTER_JOIN = 0x0100,
  SCK_NOT_SELECT = 512,
};

// Analysis types the context's overrides look at.
inline constexpr int32_t SCA_SELECT = 74;
inline constexpr int32_t SCA_ESCAPE = 61;

struct CursorContext {
  CursorState state{};
  int32_t paramTerminatorRoom = 0;  // capability 0x22010004
  int32_t mixedWindow = -6;         // no window
  ScrKeyWindow* keyWindow = nullptr;  // made at the first scrolling fetch
  ScrKeysetData* keyset = nullptr;
  uint16_t flags = 0;
  Dataset* keptParams = nullptr;
  Dataset* comparedValues = nullptr;
  uint16_t statementKind = 0;
  char* statementText = nullptr;
  int32_t analysisType = 0;  // 0 until the statement is analysed
  SqlAnalysis* analysis = nullptr;  // made at the first analysis
  SqlAnalysis* refetchAnalysis = nullptr;
  SqlAnalysis* comparedAnalysis = nullptr;
  // What the analysis found (VArrays): SqlTableRef, ScrColumnEntry of every
  // table column, SqlOrderItem, ScrColumnEntry of every select-list column.
  VArray* tables = nullptr;
  VArray* tableColumns = nullptr;
  VArray* orderBy = nullptr;
  VArray* selectColumns = nullptr;
  int32_t requestedType = 0;         // remembered by a downgrade
  int32_t requestedConcurrency = 1;
  BackendHandle auxA = 0;  // catalog calls and positioned statements
  BackendHandle auxB = 0;  // compared values and row versions
  ColumnDesc* describedColumns = nullptr;
  int32_t describedCount = 0;
  uint16_t comparedFlags = 0;
  int32_t bindingRequired = 0;  // capability 0x22010002
  ParamBindInfo* extraBindings = nullptr;
  int32_t extraBindingCount = 0;
  ParamBindInfo* keptBindings = nullptr;
  int32_t keptBindingCount = 0;
  int32_t nativeRowLocks = 0;  // capability 0x22010007
  char quoteChar = 0;          // 0: identifiers are not quoted
  int32_t quotedIdentifierCase = 4;
  int32_t identifierCase = 1;
  int32_t parameterLimit = 255;  // capability 0x22010009
  char* userName = nullptr;
  char* dbmsName = nullptr;
  int16_t nullCollation = 0;
  ScrRowVersions* rowVersionTable = nullptr;
  int32_t orderingColumns = 0;
  ScrStaticData* staticCache = nullptr;
  ScrCacheFile* cacheFile = nullptr;
  int64_t cacheBlockOffset = 0;
  Dataset* setPosValues = nullptr;
  int16_t* setPosColumns = nullptr;
  int64_t rowsAffected = -1;
  int32_t rowVersionsCapable = 0;  // capability 0x2201000B
  int32_t noCatalogs = 0;          // SQL_CATALOG_USAGE answered 0
  Dataset scratch{};
  int32_t utf8Identifiers = 0;  // capability 0x22010013
  int16_t orderByLimit = 0;
};

// The cursor library's own SQLGetInfo access through a back-end table.
int scs_GetInfo(const BackendRecord* operations, BackendHandle connection, int code, void* buffer,
                int32_t bufferLength, int16_t* outLength);

// Creates the context of a statement the back end has just allocated.
int scs_ContextCreate(BackendStatement* statement, BackendHandle handle, BackendHandle connection,
                      CursorContext** context);
// Frees the context and everything it holds (auxiliary statements through
// the back end).
void scs_ContextFree(CursorContext* context);
// Forgets the analysis of the statement before it is prepared again.
void scs_AnalysisReset(CursorContext* context);

// Fetches up to `rows` rows of a statement the cursor library runs for
// itself: rows that came with the server's notices are rows all the same
// (the notices are that statement's, not the application's), and the end
// of the rows is an empty block. DRV_OK or the back end's failure.
int scs_FetchOwnRows(const DriverOps& ops, BackendHandle handle, int32_t rows, Dataset* out);

// Moves the diagnostics of the auxiliary statements, A then B, to the end
// of the statement's list.
void scs_CollectAuxDiagnostics(BackendStatement* statement);
// After a generated statement ran over several rows on auxiliary statement A
// with its keep flag set: clears the flag and replaces the statement's list
// by A's.
void scs_TakeAuxDiagnostics(BackendStatement* statement);

// Refusal checks on the statement kind: for a keyset-driven cursor (90, 88,
// 89 or 0) and for positioned operations and optimistic concurrency (87, 88,
// 89, 103 or 0).
int scs_KeysetRefusal(uint16_t statementKind);
int scs_PositionedRefusal(uint16_t statementKind);
