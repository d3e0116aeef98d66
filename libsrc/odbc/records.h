// The ODBC objects behind the four kinds of handle, as far as the
// dispatcher and the environment functions use them. Each record begins with
// its signature, which the dispatcher checks after the handle lookup; a
// freed record has the signature -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqltypes.h>

#include "odbc/attr_values.h"
#include "odbc/dataset.h"
#include "odbc/diag_state.h"
#include "odbc/driver_ops.h"
#include "platform/gate.h"
#include "platform/lock.h"
#include "scrs/cursor_state.h"

inline constexpr int32_t SIGNATURE_ENVIRONMENT = 0x3144;
inline constexpr int32_t SIGNATURE_CONNECTION = 0x3244;
inline constexpr int32_t SIGNATURE_STATEMENT = 0x3344;
inline constexpr int32_t SIGNATURE_DESCRIPTOR = 0x3444;
inline constexpr int32_t SIGNATURE_FREED = -1;

struct Connection;
struct Statement;

struct Environment {
  int32_t signature = SIGNATURE_ENVIRONMENT;
  uint32_t handle = 0;
  DiagState diag;
  int state = 0;                      // 1 allocated, 2 open, 0 freed
  Environment* next = nullptr;        // process list
  Connection* connections = nullptr;  // newest first
  uint32_t sequence = 0;              // the process counter when created
  uint32_t connectionCounter = 0;
  int32_t connectionPooling = 0;  // SQL_ATTR_CONNECTION_POOLING
  int32_t cpMatch = 0;            // SQL_ATTR_CP_MATCH
  int32_t odbcVersion = 2;        // SQL_ATTR_ODBC_VERSION: 2, 3 or 380
  int32_t outputNts = 1;          // SQL_ATTR_OUTPUT_NTS
};

// ODBC version 3 means "3 or more" (SQL_OV_ODBC3_80 included).
inline bool Env_IsOdbc3(const Environment& env) { return env.odbcVersion >= 3; }

// The type table a back end hands over through GetOpTable (type 1 at open):
// rows of three 32-bit values {SQL type code, mask, conversion mask}, owned
// by the back end and kept for the life of the connection.
struct TypeTable {
  int16_t type = 0;               // in: the kind asked for
  int32_t count = 0;              // out: rows
  const int32_t* rows = nullptr;  // out: 3 x count values
};

// What the back end declared when the connection opened (its capability
// word, or the single items asked one by one).
struct ConnCapabilities {
  bool needBind = false;         // 0x1
  bool hasMoreRes = false;       // 0x2
  bool hasParamOp = false;       // 0x4
  bool hasScrlCurs = false;      // 0x8
  bool hasDynMixCurs = false;    // 0x10
  bool hasV2DAE = false;         // 0x20
  bool spOutDeferFetch = false;  // 0x40
  bool hasExecute2 = false;      // 0x80
  bool cap200 = false;           // 0x200
  bool describeAll = false;      // 0x400: attribute lists with DRV_DescribeAll
  bool cap800 = false;           // 0x800
  bool cap1000 = false;          // 0x1000
  bool xa = false;               // 0x2000
  bool failover = false;         // 0x4000
};

// Connection flag bits.
enum : uint32_t {
  CONN_NO_LOGIN_BOX = 1u << 0,
  CONN_READ_ONLY = 1u << 1,
  CONN_AUTOCOMMIT = 1u << 2,
  CONN_ASYNC_ENABLE = 1u << 3,
  CONN_INCLUDE_VIEWS = 1u << 8,
  CONN_INCLUDE_ALL = 1u << 9,
};

// Called by the dispatcher's failover check with 16 (completed) or 17
// (aborted), the context, and 0.
using FailoverCallback = void (*)(int event, void* context, void* reserved);

struct Connection {
  Connection()
      : lock(kv::platform::LockRank::Connection, "connection"),
        xaLock(kv::platform::LockRank::ConnectionXa, "connection XA") {}

  int32_t signature = SIGNATURE_CONNECTION;
  uint32_t handle = 0;
  DiagState diag;
  int state = 1;               // 1 allocated, 2 connected, 0 freed
  Connection* next = nullptr;  // in the environment's list
  Environment* environment = nullptr;
  uint32_t number = 0;  // within its environment
  // What the data-source setup gathered (empty when absent). The password
  // never goes into a trace line, a log line or a diagnostic.
  std::string dsn;  // data-source section name
  std::string user;
  std::string password;
  std::string database;
  std::string databaseOptions;
  std::string host;
  std::string port;
  std::string tableViewFile;
  std::string serverOptions;
  std::string protocol;
  std::string applicationName;
  uint32_t flags = CONN_AUTOCOMMIT;
  int32_t loginTimeout = 120;  // seconds
  std::string translateLibrary;
  uint32_t translateOption = 0;
  int32_t isolation = 0;  // 0 until set or read from the back end
  // The back end's registration at open: its flags and the connection's own
  // copy of its operations table (every empty slot answers "not capable").
  BackendRecord backend{0, nullptr};
  DriverOps ops{};
  BackendHandle server = 0;
  BackendHandle backendConnection = 0;
  TypeTable typeTable;
  SQLULEN asyncEnable = 0;  // SQL_ATTR_ASYNC_ENABLE, copied into new statements
  ConnCapabilities caps;
  // Wide values sent to the back end are narrowed to UTF-8 first.
  bool wideToAnsi = false;
  // The record whose call is running on the connection (the connection, one
  // of its statements or descriptors), or null. Set under the global handle
  // lock, cleared by the thread that set it; read by other threads.
  std::atomic<void*> busyHandle{nullptr};
  FailoverCallback failoverCallback = nullptr;
  void* failoverContext = nullptr;
  // --- Connection information and attributes ---
  // ODBC 2 statement options given on the connection: {option, value} in the
  // order set, copied into every statement allocated later.
  std::vector<std::pair<int, SQLULEN>> stmtOptionDefaults;
  // Back-end attributes set before the connect, in the order set: the
  // back end exists only once connected, and then takes them all.
  struct PendingAttribute {
    int attribute;
    SQLULEN number;
    std::optional<std::string> text;
  };
  std::vector<PendingAttribute> pendingAttributes;
  // SQLGetInfo answers kept until disconnect, by the slot of their
  // information type (info.cpp): numbers and texts apart; empty: not asked.
  std::vector<std::optional<uint32_t>> infoNumbers;
  std::vector<std::optional<std::string>> infoTexts;
  // --- Statements and descriptors ---
  Statement* statements = nullptr;  // newest first
  uint32_t statementCounter = 0;
  // Rows per back-end fetch are capped by this (the fetch buffer size).
  uint16_t fetchBufferSize = 100;
  kv::platform::RankedMutex lock;    // one call at a time
  kv::platform::RankedMutex xaLock;  // around back-end XA calls
  // The enlistment in a coordinator's transaction (libsrc/xa), or null.
  struct ResourceDispenser* enlistment = nullptr;
  // Closed while the connection's branch is prepared: every call and XA
  // verb on the connection passes it before taking the locks above.
  kv::platform::Gate gate;
};

// --- Statements and descriptors ---

// Descriptor kinds and allocation types.
inline constexpr int16_t DESC_IRD = 1;
inline constexpr int16_t DESC_ARD = 2;
inline constexpr int16_t DESC_IPD = 3;
inline constexpr int16_t DESC_APD = 4;
inline constexpr int16_t DESC_ALLOC_AUTO = 1;
inline constexpr int16_t DESC_ALLOC_USER = 2;

// One descriptor record (record 0 is the bookmark record).
struct DescRecord {
  int16_t conciseType = 0;
  void* dataPtr = nullptr;
  int16_t datetimeIntervalCode = 0;
  int32_t datetimeIntervalPrecision = 0;
  SQLLEN* indicatorPtr = nullptr;
  SQLULEN length = 0;
  std::string name;
  int32_t numPrecRadix = 0;
  SQLLEN octetLength = 0;
  SQLLEN* octetLengthPtr = nullptr;
  int16_t parameterType = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t type = 0;
  int16_t unnamed = 0;
};

struct Descriptor {
  int32_t signature = SIGNATURE_DESCRIPTOR;
  uint32_t handle = 0;
  DiagState diag;
  // An application-allocated descriptor has its connection; a statement's
  // own descriptor has its statement.
  Connection* connection = nullptr;
  Statement* statement = nullptr;
  int16_t kind = 0;       // DESC_IRD ... DESC_APD
  int16_t allocType = 0;  // DESC_ALLOC_AUTO or DESC_ALLOC_USER
  // Header fields.
  SQLULEN arraySize = 1;
  SQLUSMALLINT* arrayStatusPtr = nullptr;
  SQLLEN* bindOffsetPtr = nullptr;
  SQLINTEGER bindType = 0;  // SQL_BIND_BY_COLUMN, else the row size
  SQLULEN* rowsProcessedPtr = nullptr;
  // records[0] is the bookmark record; records.size() - 1 is SQL_DESC_COUNT.
  std::vector<DescRecord> records = std::vector<DescRecord>(1);
};

// Statement flag bits.
enum : uint16_t {
  STMT_PREPARED = 1u << 0,
  STMT_EXECUTED = 1u << 1,  // the back end holds an open result
  STMT_NEED_BIND = 1u << 2,
  STMT_PARAMS_SENT = 1u << 3,
};

// A piecewise SQLGetData: the column and row of the last call (row + 1,
// 64-bit), the C type it asked for and how much of the value it consumed.
struct GetDataState {
  int32_t column = 0;  // 0: none
  int64_t row = 0;
  int16_t cType = 0;
  SQLLEN offset = 0;     // source units already returned
  bool finished = false;  // the last piece went out
  // A long value left at the server: what came from the back end and is
  // not returned yet, and what the back end still holds (-1 unknown).
  std::string held;
  int64_t serverRemaining = -1;
};

// What a statement keeps per parameter besides its binding (which lives in
// the APD and IPD records).
struct ParamState {
  // The description last sent to the back end; a change clears
  // STMT_PARAMS_SENT so that the next execute sends them again.
  ParamBindInfo sent{};
  bool described = false;  // `sent` holds a description
  // Values collected by data-at-execution, one per parameter-set row;
  // nullopt: SQL_NULL_DATA was put.
  std::vector<std::optional<std::string>> daeValues;
};

struct Statement {
  Statement() : cursor{} {}

  int32_t signature = SIGNATURE_STATEMENT;
  uint32_t handle = 0;
  DiagState diag;
  int state = 1;  // 0 freed, 1 allocated, 2 prepared or executed
  Statement* next = nullptr;  // in the connection's list, newest first
  Connection* connection = nullptr;
  uint32_t number = 0;  // within its connection, from 1
  BackendHandle backendStatement = 0;
  int64_t rowCount = 0;   // rows the last statement affected or produced
  bool isSelect = false;  // the prepared text is a SELECT
  uint16_t flags = 0;     // STMT_* bits
  // Statement options (ODBC 2 numbering in the comments).
  SQLULEN queryTimeout = 0;  // 0
  SQLULEN maxRows = 0;       // 1
  SQLULEN noScan = 0;        // 2
  SQLULEN maxLength = 0;     // 3
  SQLULEN asyncEnable = 0;   // 4
  SQLULEN bindType = 0;      // 5, mirrored in the ARD
  SQLULEN paramsetSize = 1;
  SQLULEN* paramsProcessedPtr = nullptr;
  SQLPOINTER fetchBookmarkPtr = nullptr;
  SQLULEN* rowsFetchedPtr = nullptr;
  SQLULEN rowsFetched = 0;  // counted by single-row fetches
  // Rowset size before the last change, and whether it changed since the
  // last fetch (SQL_ROWSET_SIZE).
  int64_t previousRowsetSize = 1;
  bool rowsetSizeChanged = false;
  // Cursor type or concurrency asked since the last prepare.
  bool cursorSettingsChanged = false;
  // Result metadata, described on demand.
  bool columnsDescribed = false;
  int16_t columnCount = 0;
  ColumnDesc* columns = nullptr;
  // Column-attribute values the back end gave with the columns.
  AttrOverrides attrOverrides;
  // The columns of the last description a new prepare or execute set
  // aside: when the next description has the same columns, the attribute
  // values above still describe them and are not asked for again.
  ColumnDesc* retiredColumns = nullptr;
  int16_t retiredCount = 0;
  bool paramsDescribed = false;
  int16_t paramCount = 0;
  ColumnDesc* params = nullptr;
  // Column 0 when bookmarks are on: owned here, filled on each request.
  ColumnDesc bookmarkColumn{};
  uint16_t rowsPerFetch = 1;
  // The application set or read the cursor's name, so a positioned
  // statement may name it (WHERE CURRENT OF): the back end then reads no
  // more rows ahead than the application's rowset, which keeps the server's
  // cursor on the application's current row.
  bool cursorNamed = false;
  uint16_t rowIndex = 0;
  Dataset fetched{};
  // The row of the fetched block that SQLGetData reads (-1: none), and
  // where a piecewise SQLGetData stands.
  int32_t getDataRow = -1;
  GetDataState getData;
  // Scrollable-cursor settings and position (rowset size, keyset size,
  // cursor type, concurrency, simulate cursor, use bookmarks, retrieve
  // data, options 1050/1052/1054).
  CursorState cursor;
  // The row-status array the last scrolling fetch wrote (SQLSetPos
  // updates it), or null.
  SQLUSMALLINT* rowsetStatusPtr = nullptr;
  // Descriptors: the ones in use and the statement's own four.
  Descriptor* ard = nullptr;
  Descriptor* apd = nullptr;
  Descriptor* implicitArd = nullptr;
  Descriptor* implicitApd = nullptr;
  Descriptor* ird = nullptr;
  Descriptor* ipd = nullptr;
  int16_t dataAtExecState = 0;
  // --- Parameters (params.cpp, execute.cpp) ---
  std::vector<ParamState> paramStates;  // index = parameter number - 1
  // Directions counted from the parameter descriptions at prepare; with a
  // parameter of unknown direction they are counted again at execute.
  int16_t paramInputs = 0;
  int16_t paramOutputs = 0;
  int16_t paramInOuts = 0;
  bool paramUnknownDirection = false;
  // Data-at-execution: where the scan for the next marked value stands
  // (parameter index from 0, row), the value being supplied and the
  // pieces it got so far.
  int daeScanParam = 0;
  SQLULEN daeScanRow = 0;
  int daeParam = -1;
  SQLULEN daeRow = 0;
  int daePieces = 0;
  // Column values at execution of SQLSetPos and SQLBulkOperations
  // (setpos.cpp), while data-at-execution states 2, 3, 8 or 9 last.
  std::shared_ptr<struct SetPosColumnDae> columnDae;
  // A high surrogate that ended the last SQLPutData piece of wide text sent
  // narrowed to the back end: it waits for the low half in the next piece.
  std::string daeWideCarry;
  // The parameter dataset of an execute (malloc'ed, as is the record):
  // it passes to the back end with the call unless the back end's flags
  // say the layer frees it, which it then does when the execute ends.
  Dataset* paramData = nullptr;
  // Application row of each dataset row (rows marked SQL_PARAM_IGNORE are
  // not sent).
  std::vector<SQLULEN> paramRows;
  // Set by SQLCancel from another thread while a call of this statement
  // runs; the running call consumes it. Nothing else of the record is
  // written by a thread that does not own the call.
  std::atomic<bool> cancelRequested{false};
};

// True while the statement holds an open result (executed, a catalog call or
// SQLGetTypeInfo, not yet closed).
inline bool Stmt_HasOpenResult(const Statement& stmt) {
  return stmt.state == 2 && (stmt.flags & STMT_EXECUTED) != 0;
}

inline Connection* Desc_Connection(const Descriptor& desc) {
  return desc.connection ? desc.connection : desc.statement ? desc.statement->connection : nullptr;
}
