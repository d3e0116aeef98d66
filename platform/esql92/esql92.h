// esql92: the embedded-SQL client interface the SQL-92 back end is written
// against, implemented by us as a client of PostgreSQL through libpq.
//
// Every call takes a status area (tpe_sqlca) as its last argument and judges
// success only by its status code: negative is an error, 100 is "no (more)
// rows". A failed call leaves one or more messages in the area: the first in
// the public fields, the others queued behind it; tpe_sqlc_clear consumes the
// current one and loads the next. Every tpe_ function also returns the status.
//
// The descriptor area (DVZ_SQLDA) describes result columns or parameters and
// points at the caller's value buffers, one element per row, in the value
// forms below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// ---- Status area ---------------------------------------------------------

constexpr int32_t TPE_NO_MORE_ROWS = 100;
// An execute, open or next result that succeeded while the server sent
// notices or warnings (RAISE NOTICE, DROP ... IF EXISTS): each is a message
// with SQLSTATE 01000.
constexpr int32_t TPE_WARNING = 1;
constexpr int32_t TPE_NAME_IN_USE = -20220;  // connection name already in use

struct tpe_sqlca {
  char sqlcaid[8];           // "SQLCA   "
  int32_t sqlcabc;           // size of the area
  int32_t sqlcode;           // status: < 0 error, 100 no (more) rows
  int32_t sqlerrml;          // length of sqlerrmc
  char sqlerrmc[528];        // message text, NUL-terminated
  int32_t rows_processed;    // rows affected by the last execute or open (-1: not known)
  int32_t rows_fetched;      // rows delivered by the last fetch
  char reserved[352];
  char sqlstate[6];          // SQLSTATE of the current message
  // Messages waiting behind the current one, packed; see status_area.cpp.
  uint16_t queued_count;
  uint16_t queued_bytes;
  char queued[634];
};

static_assert(sizeof(tpe_sqlca) == 1552);
static_assert(offsetof(tpe_sqlca, sqlcode) == 12);
static_assert(offsetof(tpe_sqlca, sqlerrml) == 16);
static_assert(offsetof(tpe_sqlca, sqlerrmc) == 20);
static_assert(offsetof(tpe_sqlca, rows_processed) == 548);
static_assert(offsetof(tpe_sqlca, rows_fetched) == 552);
static_assert(offsetof(tpe_sqlca, sqlstate) == 908);

// Consumes the current message: loads the next queued one, or clears the
// status when none is left. Row counts are kept.
void tpe_sqlc_clear(tpe_sqlca* sqlca);
// The whole text of the current message: sqlerrmc holds as much of it as
// fits, the layer keeps the rest until the message is consumed or the area
// is reset by the next call.
std::string tpe_sqlc_text(const tpe_sqlca* sqlca);

// ---- Value types and their element forms ---------------------------------

enum esql92_type : int32_t {
  ESQL92_CHAR = 1,
  ESQL92_NUMERIC = 2,
  ESQL92_DECIMAL = 3,
  ESQL92_INTEGER = 4,
  ESQL92_SMALLINT = 5,
  ESQL92_REAL = 7,
  ESQL92_DOUBLE = 8,
  ESQL92_VARCHAR = 12,
  ESQL92_DATE = 91,
  ESQL92_TIME = 92,
  ESQL92_TIMESTAMP = 93,
  ESQL92_LONGVARCHAR = -1,
  ESQL92_BINARY = -2,
  ESQL92_VARBINARY = -3,
  ESQL92_LONGVARBINARY = -4,
  ESQL92_BIGINT = -5,
  ESQL92_TINYINT = -6,
  ESQL92_BIT = -7,
  ESQL92_GUID = -11,
};

// CHAR, VARCHAR: UTF-8 text, NUL-terminated within the element. GUID: its
// 36-character text form, NUL-terminated.
// INTEGER int32_t, SMALLINT int16_t, BIGINT int64_t, TINYINT int8_t,
// BIT uint8_t (0 or 1), REAL float, DOUBLE double.

// NUMERIC: 30 bytes of packed decimal, up to 54 significant digits.
struct esql92_numeric {
  uint8_t negative;   // 1 for a value below zero
  uint8_t scale;      // digits after the decimal point
  uint8_t ndigits;    // digits held, most significant first
  uint8_t bcd[27];    // two digits a byte, high nibble first
};
static_assert(sizeof(esql92_numeric) == 30);
constexpr int ESQL92_NUMERIC_MAX_DIGITS = 54;

struct esql92_date {
  int16_t year;
  uint8_t month;
  uint8_t day;
};
static_assert(sizeof(esql92_date) == 4);

struct esql92_time {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  // Microseconds (below 2^24), least significant byte first: the element
  // keeps its six bytes.
  uint8_t microsecond[3];
};
static_assert(sizeof(esql92_time) == 6);

inline uint32_t esql92_time_microsecond(const esql92_time& t) {
  return t.microsecond[0] | uint32_t{t.microsecond[1]} << 8 | uint32_t{t.microsecond[2]} << 16;
}
inline esql92_time esql92_make_time(uint8_t hour, uint8_t minute, uint8_t second, uint32_t microsecond) {
  return {hour, minute, second,
          {static_cast<uint8_t>(microsecond), static_cast<uint8_t>(microsecond >> 8),
           static_cast<uint8_t>(microsecond >> 16)}};
}

struct esql92_timestamp {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t unused;
  uint32_t microsecond;  // the server keeps fractions to the microsecond
};
static_assert(sizeof(esql92_timestamp) == 12);

// BINARY, VARBINARY: a 32-bit length followed by the bytes.
constexpr int32_t ESQL92_BINARY_ELEMENT = 32000;

// LONGVARCHAR (UTF-8 text), LONGVARBINARY: values of unbounded size arrive
// whole, as a length and a pointer to bytes the cursor holds until its next
// fetch or close. Text is NUL-terminated after `length` bytes. Only fetched
// columns take this form; parameters of these types go as VARCHAR/VARBINARY.
struct esql92_long {
  int32_t length;
  const char* data;
};
static_assert(sizeof(esql92_long) == 16);
// DECIMAL: a decimal number of more digits than NUMERIC holds (one declared
// without a precision, or with more than 54 digits), fetched as its text in
// a long element, so that no digit is lost. Parameters go as NUMERIC.
// Described precision of an unbounded value: the server's largest value.
constexpr int32_t ESQL92_LONG_PRECISION = 1073741823;

// Value conversion entry: converts one value of src_type into dst_type.
// The back end uses it for NUMERIC to text: (ESQL92_NUMERIC, 30, source, "",
// ESQL92_CHAR, width, destination). Answers 0, or -1 when the conversion is
// not supported or the text does not fit (the destination then holds as
// much as fits, NUL-terminated).
int DVZ_ConvertValue(int32_t src_type, int32_t src_length, const void* src, const char* format,
                     int32_t dst_type, int32_t dst_length, void* dst);

// ---- Descriptor area -------------------------------------------------------

constexpr int DVZ_SQLDA_RESULT = 41;   // second argument of DVZ_SQLDA_Allocate
constexpr int DVZ_SQLDA_PARAMS = 0;

// Area attributes.
constexpr int DVZ_DA_COUNT = 2;        // entries described
constexpr int DVZ_DA_ROWS = 6;         // rows per fetch or execute
// Entry attributes.
constexpr int DVZ_COL_DATA = 1;        // void*: rows x element length bytes
constexpr int DVZ_COL_LENGTH = 2;      // element length
constexpr int DVZ_COL_TYPE = 3;        // esql92_type
constexpr int DVZ_COL_SCALE = 5;
constexpr int DVZ_COL_INDICATORS = 7;  // int32_t*: one per row
constexpr int DVZ_COL_DIRECTION = 19;  // 1 input, 2 input-output, 4 output

// Indicators: -1 NULL; 0 the whole value; > 0 the value was cut short and
// this is its full length.

struct DVZ_SQLDA {
  uint32_t capacity;    // entries allocated
  int32_t count;        // entries described; -n when n entries are needed
  uint32_t rows;        // DVZ_DA_ROWS
  int32_t kind;         // DVZ_SQLDA_RESULT or DVZ_SQLDA_PARAMS
  // One element per entry (capacity of each).
  int32_t* lengths;
  int32_t* types;
  int32_t* precisions;
  int16_t* scales;
  int32_t* nullable;    // 1 nullable
  char** names;         // null when the entry has no name
  int16_t* updatable;   // 0 read-only, 1 writable, 2 unknown
  void** data;
  int32_t** indicators;
  int16_t* directions;
};

// Null when entries is 0 or memory runs out.
DVZ_SQLDA* DVZ_SQLDA_Allocate(uint32_t entries, int kind);
void DVZ_SQLDA_Deallocate(DVZ_SQLDA* sqlda);

namespace esql92 {
struct SqldaDeleter {
  void operator()(DVZ_SQLDA* sqlda) const { DVZ_SQLDA_Deallocate(sqlda); }
};
// An area freed with DVZ_SQLDA_Deallocate when it goes out of scope.
using SqldaPtr = std::unique_ptr<DVZ_SQLDA, SqldaDeleter>;
}  // namespace esql92

// Accessors: entries are numbered from 1. Answer 0, or a negative status
// with a message in the status area (which may be null).
int DVZ_SQLDA_Get_DA_Attribute_dh_u32_t(const DVZ_SQLDA* sqlda, int attribute, uint32_t* value,
                                        tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(DVZ_SQLDA* sqlda, int attribute, uint32_t value,
                                        tpe_sqlca* sqlca);
int DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int32_t* value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Get_Col_Attribute_dh_u32_t(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         uint32_t* value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Get_Col_Attribute_void_p(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                       void** value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Get_Col_Attribute_dh_i32_t_p(const DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                           int32_t** value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int16_t value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         int32_t value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_Col_Attribute_dh_u32_t(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                         uint32_t value, tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_Col_Attribute_void_p(DVZ_SQLDA* sqlda, uint32_t entry, int attribute, void* value,
                                       tpe_sqlca* sqlca);
int DVZ_SQLDA_Set_Col_Attribute_dh_i32_t_p(DVZ_SQLDA* sqlda, uint32_t entry, int attribute,
                                           int32_t* value, tpe_sqlca* sqlca);

// ---- Connections, cursors, transactions -----------------------------------

struct tpe_database;     // one open connection
struct tpe_transaction;  // its transaction
struct tpe_cursor;       // one prepared statement of a connection
using tpe_dbhdl = tpe_database*;
using tpe_tmhdl = tpe_transaction*;

// connect_string is "devevoza:T:host:port:database" (empty host: the local
// socket; a port that is not a number is a TCP service name). The new
// connection becomes current. A name already in use answers -20220.
int tpe_sqlconnect(const char* connect_string, const char* connection_name, const char* user,
                   const char* password, const char* reserved, tpe_sqlca* sqlca);
int tpe_sql_setconnection(const char* connection_name, tpe_sqlca* sqlca);
// Rolls back an open transaction and closes the connection.
int tpe_sql_disconnect(int flags, const char* connection_name, tpe_sqlca* sqlca);
// 1 when the connection is gone (the server ended the session, the network
// failed), as far as libpq can tell without a round trip; else 0. An
// unknown handle is gone.
int tpe_connection_dead(tpe_dbhdl db);
// 1 when the connection's plain string literals take backslash escapes
// (the server's standard_conforming_strings is off), else 0.
int tpe_backslash_escapes(tpe_dbhdl db);
// Handles of the current connection (null when there is none).
tpe_dbhdl tpe_get_curdbhdl();
tpe_tmhdl tpe_get_curtmhdl();
// Asks the server to stop what the connection runs now; the running call
// then fails with HY008. Callable from any thread while another thread is
// inside a call on the connection (it takes no lock). 0 when the request
// was sent.
int tpe_sqlcancel(tpe_dbhdl db);

// Finds or creates the cursor with this 16-byte identifier and gives it the
// statement text. `dynamic` 1: a statement prepared to be executed again,
// which the server keeps; 2: one run once (executed directly), described
// through the server's unnamed statement and sent as its text at each
// execute, so that the server keeps nothing of it.
int tpe_set_cursor(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor** cursor, const unsigned char id[16],
                   int dynamic, const char* text, tpe_sqlca* sqlca);
// The name under which a query's rows are a server cursor (WHERE CURRENT OF).
int tpe_set_cursorname(tpe_cursor* cursor, const char* name, tpe_sqlca* sqlca);
int tpe_sqlprepare(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca);
// Closes the cursor, deallocates its server statement and forgets it (its
// address is no longer valid). A cursor the layer does not know is ignored.
int tpe_release_cursor(tpe_cursor* cursor, tpe_sqlca* sqlca);
// Describes the result columns (kind 41) or the parameters (kind 0) into
// sqlda; when it has too few entries, sqlda->count is minus the number needed.
int tpe_sqldescribe(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* sqlda,
                    tpe_sqlca* sqlca, uint32_t entries, int kind);
int tpe_sqldescribe_input(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* sqlda,
                          tpe_sqlca* sqlca, uint32_t entries, int kind);
int tpe_sqldeclare(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* input,
                   tpe_sqlca* sqlca);
int tpe_sqlopen(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* input,
                tpe_sqlca* sqlca);
// Fetches up to output->rows rows; 100 when fewer arrived (the end).
int tpe_sqlfetch(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* output,
                 tpe_sqlca* sqlca);
// Closes the cursor and drops the results of a text of several statements
// not handed out yet.
int tpe_sqlclose(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca);
// A text of several statements runs as one and keeps every statement's
// result: this makes the next one current (described anew; open when it
// has rows; rows_processed its row count). 100 when none is left.
int tpe_sqlmore_results(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca);
// The esql92 types the statement's parameters are declared as, in marker
// order (0, or a type without a server counterpart such as text: the
// server infers it from the statement). The next open or execute prepares
// the statement again when they differ from those it was prepared with.
int tpe_declare_params(tpe_cursor* cursor, const int32_t* types, uint32_t count, tpe_sqlca* sqlca);
// Runs the statement once per parameter set (input->rows); output and
// input-output entries of `input` receive a procedure's OUT values. When it
// fails, rows_processed is the number of the set that failed (from 0): the
// sets before it ran (and were rolled back with it).
int tpe_sqlexecute(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* input,
                   tpe_sqlca* sqlca);

// Ends the transaction: commits, or rolls back after tpe_tm_mark_abort.
int tpe_tm_end_trans(tpe_tmhdl tm, tpe_sqlca* sqlca);
int tpe_tm_mark_abort(tpe_tmhdl tm, tpe_sqlca* sqlca);
// Autocommit (off when connected): a statement outside a transaction then
// runs as the server runs it on its own, without a BEGIN; a query still
// begins one for its server cursor, which tpe_tm_end_trans ends. A
// transaction the application began with BEGIN as text is ended only by
// its own COMMIT or ROLLBACK (or at disconnect, by a rollback).
int tpe_tm_set_autocommit(tpe_tmhdl tm, int on, tpe_sqlca* sqlca);
// Isolation of the current connection's next transactions: 0 read
// uncommitted, 1 read committed, 2 repeatable read, 3 serializable.
int tpe_tm_set_level(int level, tpe_sqlca* sqlca);
// -1 when there is no current connection.
int tpe_tm_get_level();

// ---- Distributed transaction branches ----------------------------------------
// A branch is the connection's transaction under a global identifier (gid:
// 1 to 199 bytes of letters, digits, '-', '_' and '.'), made durable by the
// server's prepared transactions. These calls run their commands outside
// the implicit BEGIN and the statement savepoints.

// The server's max_prepared_transactions (0: it prepares none).
int tpe_xa_max_prepared(tpe_tmhdl tm, int32_t* count, tpe_sqlca* sqlca);
// Begins the branch: no transaction may be open (25000). Until it is
// prepared or ended, tpe_tm_end_trans refuses to end it (25000).
int tpe_xa_begin(tpe_tmhdl tm, tpe_sqlca* sqlca);
// Prepares the open branch under gid; the connection is then outside any
// transaction, whether the prepare succeeded or the server rolled it back.
int tpe_xa_prepare(tpe_tmhdl tm, const char* gid, tpe_sqlca* sqlca);
// Ends the open branch at once: commits it (one phase) or rolls it back.
// A commit the server turned into a rollback fails with 40000.
int tpe_xa_end(tpe_tmhdl tm, int commit, tpe_sqlca* sqlca);
// Commits or rolls back the prepared transaction gid, which any connection
// of the database may have prepared; none may be open on this one (25000).
int tpe_xa_resolve(tpe_tmhdl tm, const char* gid, int commit, tpe_sqlca* sqlca);
// Calls `each` with every prepared transaction of the connection's database
// whose gid begins with prefix, oldest first.
int tpe_xa_recover(tpe_tmhdl tm, const char* prefix, void (*each)(const char* gid, void* context),
                   void* context, tpe_sqlca* sqlca);
