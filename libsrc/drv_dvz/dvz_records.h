// The large-client back end's server, connection and statement records,
// derived from the shared heads every back end lays out the same way.
//
// Only what the data-source setup, the SQL rewriting, the type information
// and the TableView catalog use is here so far; the session-facing parts
// (embedded-SQL request, descriptor area, fetch buffers) join them with the
// connect and prepare operations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "util/mpl.h"

// The per-connection settings the connection keys give (see
// DVZ_TakeConnectSettings); a new connection copies them.
struct DvzConnSettings {
  int32_t sensitivity = 0;  // dynamic-cursor sensitivity: 0 low, 1 high, 2 disabled
  int32_t jet = 0;
  int32_t noAutoCommit = 0;
  int32_t noRowsetSizeLimit = 0;
  int32_t maxRows = 0;
  std::string initialSql;
  int32_t minFieldLen = 0;
  int32_t maxFieldLen = 2048;
  int32_t exprPrec = 15;
  int32_t exprScale = 2;
  int32_t spaceQuoteChar = 1;
  std::string sqlDbmsName;
  int32_t decAsDouble = 0;
};

// One table of a TableView file; the texts point into the loaded file.
struct TableViewTable {
  const char* owner;
  const char* name;
  const char* type;
  const char* remarks;
};

// One column of a TableView file; names and remarks point into the loaded
// file, the type name at a constant.
struct TableViewColumn {
  const char* owner;
  const char* table;
  const char* name;
  int16_t dataType;
  const char* typeName;
  int32_t columnSize;
  int32_t bufferLength;
  int16_t decimalDigits;
  int16_t numPrecRadix;
  int16_t nullable;
  const char* remarks;
  const char* columnDefault;
  int16_t sqlDataType;
  int16_t datetimeSub;
  int32_t charOctetLength;
  int32_t ordinalPosition;
  const char* isNullable;
};

struct DvzServer : BackendServer {
  bool q2 = false;  // started with -Q2: SQL-92 isolation, no concurrency suffix
  std::set<int32_t> liveNumbers;  // the numbers of the connected "dvzN" names
  std::string options;  // the server options text as given
};

// The TableView rows of a connection: three arenas (file text, table rows,
// column rows) and the finished arrays.
struct TableViewStore {
  TableViewStore() {
    mpl_init(&text);
    mpl_init(&tables);
    mpl_init(&columns);
  }
  ~TableViewStore() { clear(); }
  TableViewStore(const TableViewStore&) = delete;
  TableViewStore& operator=(const TableViewStore&) = delete;
  void clear() {
    mpl_free(&text);
    mpl_free(&tables);
    mpl_free(&columns);
    tableRows = nullptr;
    columnRows = nullptr;
    tableCount = columnCount = 0;
  }
  bool loaded() const { return tableRows != nullptr || columnRows != nullptr; }

  MplArena text;
  MplArena tables;
  MplArena columns;
  TableViewTable* tableRows = nullptr;
  TableViewColumn* columnRows = nullptr;
  // Counts of full width: a large file must not wrap them and lose rows.
  int32_t tableCount = 0;
  int32_t columnCount = 0;
};

struct DvzConnection : BackendConnection {
  DvzServer* server = nullptr;
  int32_t readOnly = 0;
  int32_t autocommit = 1;
  std::string user;
  std::string logicalName;    // "dvzN", or "DICTDB" with a TableView file
  int32_t number = 0;         // N of "dvzN"; 0 for a TableView connection
  std::string tableViewPath;  // empty: no TableView file
  TableViewStore tableView;
  int32_t isolation = 0;
  std::string concurrencySuffix;  // " FOR READ ONLY", " FOR UPDATE" or empty
  DvzConnSettings settings;
  // Set once the ODBC layer asked whether mixed cursors are offered: only
  // then may a statement keep a dynamic cursor or a keyset size.
  bool mixedCursorsAsked = false;
};

// The statement options the ODBC layer sets and reads back, by item.
struct DvzStatementOptions {
  int32_t noScan = 0;          // 2
  int32_t cursorType = 0;      // 6
  int32_t concurrency = 1;     // 7
  int32_t keysetSize = 0;      // 8
  int32_t rowsetSize = 1;      // 9
  int32_t simulateCursor = 0;  // 10
  int32_t retrieveData = 1;    // 11
  int32_t useBookmarks = 0;    // 12
  int32_t option41a = 1;       // 0x41a: 1 or 2
  int32_t option41c = 0;
  int32_t option41e = 0;
};

// A statement text as received and as rewritten for the session.
enum : int16_t {
  DVZ_SQL_SELECT = 1,
  DVZ_SQL_DML = 2,  // INSERT, UPDATE or DELETE
  DVZ_SQL_OTHER = 3,
};
struct DvzSqlText {
  std::string source;      // leading white space removed
  std::string translated;  // what the session compiles
  int16_t kind = DVZ_SQL_OTHER;
};

// Where a statement's rows come from.
enum : int32_t {
  DVZ_FETCH_REQUEST = 0,
  DVZ_FETCH_TYPE_INFO = 2,
  DVZ_FETCH_TV_TABLES = 3,
  DVZ_FETCH_TV_COLUMNS = 4,
};

// DvzStatement flags.
enum : uint16_t {
  DVZ_ST_PREPARED = 0x01,     // the request is prepared
  DVZ_ST_OPEN = 0x04,         // its cursor is open
  DVZ_ST_NO_MORE_ROWS = 0x08,
  DVZ_ST_BUFFERS = 0x20,      // fetch buffers bound
  DVZ_ST_LOST = 0x40,         // a commit closed the request: make it again
};

struct EsqlRequest;
struct Sqlda;
struct Dataset;
struct DvzStatement;
// Fixes one fetched row of a catalog query; false ends the rows before it.
using DvzRowCallback = bool (*)(DvzStatement* statement, Dataset* block, int32_t row);

struct DvzStatement : BackendStatement {
  DvzStatement() { mpl_init(&selection); }
  ~DvzStatement() { mpl_free(&selection); }
  DvzStatement(const DvzStatement&) = delete;
  DvzStatement& operator=(const DvzStatement&) = delete;

  uint16_t flags = 0;
  DvzSqlText text;
  int32_t fetchSource = DVZ_FETCH_REQUEST;
  int32_t fetchArgument = 0;  // the SQL type asked of the type information
  int32_t position = 0;       // rows of the fetch source handed out
  int32_t maxRows = 0;
  DvzStatementOptions options;
  int64_t rowCount = -1;  // rows an INSERT, UPDATE or DELETE touched
  // The embedded-SQL request, its output area and the row buffers the
  // area's entries point into (one indicator per column).
  EsqlRequest* request = nullptr;
  Sqlda* output = nullptr;
  std::vector<int16_t> resultHostTypes;  // what each result column is fetched as
  std::vector<unsigned char> fetchBuffer;
  std::vector<int32_t> fetchIndicators;
  int32_t executedRows = 0;  // parameter rows opened so far
  DvzRowCallback rowCallback = nullptr;  // set for a catalog query
  int32_t callbackRows = 0;              // rows the callback saw
  int64_t rowTotal = 0;      // rows fetched since the open
  // TableView rows selected by the last catalog call: an array of row
  // pointers in the arena.
  MplArena selection;
  const void** selected = nullptr;
  int32_t selectedCount = 0;
};

// One column of a result the back end makes itself (type information,
// TableView catalog): SQL type, column size, display size, internal type
// and element width.
struct DvzResultColumn {
  const char* name;
  int16_t sqlType;
  int32_t size, displaySize, internalType, width;
};
constexpr DvzResultColumn DVZ_TextColumn(const char* name, int32_t size) {
  return {name, 12, size, size, DST_CSTRING, size};
}
constexpr DvzResultColumn DVZ_SmallIntColumn(const char* name) { return {name, 5, 5, 6, DST_INT16, 2}; }
constexpr DvzResultColumn DVZ_IntegerColumn(const char* name) { return {name, 4, 10, 11, DST_INT32, 4}; }
// The statement's result descriptors made from such columns; 0 or 16.
int DVZ_SetResultColumns(DvzStatement* statement, const DvzResultColumn* columns, int count);

DvzConnection* DVZ_Connection(BackendHandle handle);
DvzStatement* DVZ_Statement(BackendHandle handle);

// Empties what a statement produced: result descriptors, the fetch source
// and its position, the TableView selection and the translated text.
void DVZ_ResetStatement(DvzStatement* statement);
