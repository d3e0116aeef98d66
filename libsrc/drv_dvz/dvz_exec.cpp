/*
 * Runs SQL texts for the back end: prepares and describes them, executes them with rows of
 * parameters and fetches the results into Datasets. DVZ_Prepare leaves the request, the
 * descriptions and the prepared flag on the statement; DVZ_Execute needs that flag and sets the
 * open flag that DVZ_Fetch asks for. Decimals, doubles and dates travel as text, so values are
 * converted both ways. Under autocommit the commit or rollback after a changing statement closes
 * the requests of the whole connection; they are flagged lost and prepared again before their next
 * use. Catalog queries enter through DVZ_OpenCatalogQuery and share the describe and fetch path.
 */
#include "drv_dvz/dvz_exec.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/session/startup_params.h"
#include "drv_dvz/dvz_catalog.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_rewrite.h"
#include "drv_dvz/dvz_server.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz/dvz_tableview.h"
#include "drv_dvz/dvz_typeinfo.h"
#include "odbc/error_table.h"
#include "util/log.h"

namespace {

constexpr char kExecLog[] = "dvz-exec";
// The widest result describe_result takes; 513 columns are refused with kErrSyntax.
constexpr int kMaxColumns = 512;

// The error-table codes the statement work answers besides the shared ones.
constexpr int kErrParamCount = 48;       // 07001
constexpr int kErrRestrictedType = 49;   // 07006
constexpr int kErrSyntax = 68;           // 37000: the session refused the statement
constexpr int kErrSerialization = 70;    // 40001: a lock wait timed out
// Answered for a text other than a SELECT on a read-only connection.
constexpr int kErrReadOnly = 95;
// The native number reported for a lock wait that was given up, in place of the session's own
// status.
constexpr int kNativeLockTimeout = 1205;         // only SELECT on a read-only connection


DvzConnection* connection_of(DvzStatement* st) { return static_cast<DvzConnection*>(st->connection); }

// Sends the translated text and not the source, so a retry only has to edit text.translated and
// call this again. A negative status is a failure.
int make_request(DvzStatement* st) {
  return DVZ_SessionCall([&] { return sqldynprep(&st->request, st->text.translated.c_str(), st->cursorName ? st->cursorName : ""); });
}

// The messages the session queued during the call that just ended, in the
// order issued. A later session call empties the queue, so a failure's
// reasons are taken before the text is tried again.
std::vector<std::string> take_queued_messages() {
  std::vector<std::string> texts;
  while (const char* text = esqlNextMessage()) texts.emplace_back(text);
  return texts;
}

void append_reasons(std::vector<std::string>& to, std::vector<std::string> from) {
  for (std::string& text : from)
    if (std::find(to.begin(), to.end(), text) == to.end()) to.push_back(std::move(text));
}

bool starts_with_no_case(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Case-insensitive search from `from`; npos when absent.
size_t find_no_case(const std::string& text, const std::string& what, size_t from = 0) {
  // A start past the end is moved to the end, which gives "not found" instead of an iterator
  // outside the text.
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                        what.begin(), what.end(), [](char a, char b) {
                          // toupper is undefined for negative values, hence the casts for
                          // characters above 127.
                          return std::toupper(static_cast<unsigned char>(a)) ==
                                 std::toupper(static_cast<unsigned char>(b));
                        });
  return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

// ---- describing -----------------------------------------------------------------

// A column's SQL type, size, scale, display size, internal type, width and
// the host type it is fetched as. Numbers other than integers travel as text.
struct ColumnShape {
  // ODBC type codes: 12 VARCHAR, 3 DECIMAL, 8 DOUBLE, 4 INTEGER, 5 SMALLINT, -7 BIT, 9 DATE.
  int16_t sqlType;
  int32_t size, scale, display, internal, width;
  int16_t fetchHost;
};

ColumnShape shape_of(const DvzConnSettings& s, SqldaEntry* e, bool expression) {
  // Writes the connection's defaults into the entry itself, so the described precision and scale
  // are lost for an expression or a precision of 0. The shapes below then read them from the
  // entry.
  auto numeric_defaults = [&] {
    if (expression || e->precision == 0) {
      e->precision = static_cast<int16_t>(s.exprPrec);
      e->scale = static_cast<int16_t>(s.exprScale);
    }
  };
  switch (e->type) {
    case DVZ_HOST_CHAR:
    case DVZ_HOST_VARCHAR: {
      // An expression takes the connection's maximum length whatever the session described. The
      // minimum applies to both: a column of length 8 with minFieldLen 30 becomes 30.
      int32_t m = expression ? s.maxFieldLen : static_cast<int32_t>(e->length);
      m = std::max(m, s.minFieldLen);
      return {12, m, 0, m, DST_CSTRING, m, DVZ_HOST_CHAR};
    }
    case DVZ_HOST_DECIMAL:
    case DVZ_HOST_NUMERIC:
      if (!s.decAsDouble) {
        numeric_defaults();
        // Precision 10 and scale 2 with exprPrec 15 give size 15 and display size 15 + 2 + 3 = 20.
        // The width of the text cell is fixed at 53 and does not follow from them.
        const int32_t size = std::max<int32_t>(e->precision, s.exprPrec);
        return {3, size, e->scale, size + e->scale + 3, DST_CSTRING, 53, DVZ_HOST_CHAR};
      }
      // With decAsDouble set, decimals take the shape of a double.
      [[fallthrough]];
    case DVZ_HOST_FLOAT:
    case DVZ_HOST_REAL:
    case DVZ_HOST_DOUBLE: {
      numeric_defaults();
      // Precision 15 and scale 4 give 22, used both as display size and as width of the text cell.
      const int32_t width = e->precision + e->scale + 3;
      return {8, e->precision, e->scale, width, DST_CSTRING, width, DVZ_HOST_CHAR};
    }
    case DVZ_HOST_INTEGER: return {4, 10, 0, 11, DST_INT32, 4, DVZ_HOST_INTEGER};
    case DVZ_HOST_SMALLINT: return {5, 5, 0, 6, DST_INT16, 2, DVZ_HOST_SMALLINT};
    case DVZ_HOST_LOGICAL: return {-7, 1, 0, 1, DST_UINT8, 1, DVZ_HOST_LOGICAL};
    // Fetched as up to 10 characters of text but stored in 6 bytes, two each for year, month and
    // day, as DVZ_ParseDate writes them.
    case DVZ_HOST_DATE: return {9, 10, 0, 10, DST_DATE, 6, DVZ_HOST_CHAR};
    // An unknown type is not refused while describing; whether it can be fetched is settled by the
    // storage check in bind_fetch_buffers.
    default: return {0, 0, 0, 0, -1, 0, 0};
  }
}

// "name[3]" becomes "name@3", ending after the digits.
void bracket_to_at(char* name) {
  char* open = std::strchr(name, '[');
  if (!open) return;
  *open = '@';
  char* p = open + 1;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  *p = '\0';
}

int describe_result(DvzStatement* st) {
  int count = 0;
  if (int status = DVZ_SessionCall([&] { return sqldyncols(st->request, &count); }); status < 0) {
    DVZ_PostRuntimeError(&st->diag, status);
    return kErrSyntax;
  }
  // A statement without result columns keeps a null output area, and DVZ_Fetch answers
  // DRVERR_SEQUENCE for it.
  if (count == 0) return 0;
  if (count > kMaxColumns) {
    DVZ_PostError(&st->diag, kErrSyntax);
    return kErrSyntax;
  }
  // The area stays with the statement because each fetch fills it again. DVZ_ReleaseRequest frees
  // it, also after a failure further down.
  st->output = sqldynalloc(count);
  if (!st->output) return DRVERR_MEMORY;
  if (int status = DVZ_SessionCall([&] { return sqldyndesc(st->request, st->output); }); status < 0) {
    util_log(4, kExecLog, __LINE__, "sqldyndesc failed");
    DVZ_PostRuntimeError(&st->diag, status);
    return kErrSyntax;
  }
  ColumnDesc* descs = nullptr;
  if (int rc = DVZ_SqldaToColDescs(connection_of(st)->settings, st->output, &descs, &st->resultHostTypes); rc != 0)
    return rc;
  // The old descriptions are freed only once the new ones exist, so a failure above leaves columns
  // and columnCount matching each other.
  ColDescArrayFree(st->columns, st->columnCount);
  st->columns = descs;
  st->columnCount = st->output->used;
  // The naming compares the columns with a select list, which only a SELECT has.
  if (st->text.kind == DVZ_SQL_SELECT) DVZ_NameResultColumns(st->text.source, st->columns, st->columnCount);
  return 0;
}

int describe_input(DvzStatement* st) {
  int count = 0;
  // A failed count is treated as no parameters, and the prepare goes on without a diagnostic.
  if (DVZ_SessionCall([&] { return sqldynparams(st->request, &count); }) < 0) count = 0;
  if (count == 0) return 0;
  Sqlda* area = sqldynalloc(count);
  if (!area) return DRVERR_MEMORY;
  area->used = static_cast<int16_t>(count);
  if (int status = DVZ_SessionCall([&] { return sqldynpdesc(st->request, area); }); status < 0) {
    DVZ_PostRuntimeError(&st->diag, status);
    sqldynfree(area);
    return kErrSyntax;
  }
  // Host types matter for fetching only; fill_inputs takes the type of a parameter from its
  // dataset column.
  std::vector<int16_t> unused;
  ColumnDesc* descs = nullptr;
  const int rc = DVZ_SqldaToColDescs(connection_of(st)->settings, area, &descs, &unused);
  if (rc == 0) {
    ColDescArrayFree(st->paramDescs, st->paramCount);
    st->paramDescs = descs;
    st->paramCount = area->used;
  }
  // The area was needed only for describing: the parameters now live in paramDescs, and each
  // execution allocates an input area of its own.
  sqldynfree(area);
  return rc;
}

// ---- executing ------------------------------------------------------------------

// The values of one parameter row as the session's input area wants them:
// texts made here live in `texts` until the open is done.
struct InputRow {
  Sqlda* area = nullptr;
  // The area's entries point into texts and indicators. Both get their full size before the first
  // pointer is taken; growing one later would leave pointers to freed memory.
  std::vector<std::string> texts;
  std::vector<int32_t> indicators;
  std::vector<int32_t> numbers;
  ~InputRow() { sqldynfree(area); }
};

// Keeps a pointer to the characters, not a copy, so the string must not be changed or moved until
// the open is done. The length does not include a terminator.
void entry_set_text(SqldaEntry* e, std::string& text) {
  e->type = DVZ_HOST_CHAR;
  e->data = text.data();
  e->length = static_cast<uint32_t>(text.size());
}

int fill_inputs(DvzStatement* st, int32_t row, InputRow& in) {
  const Dataset* ds = st->params;
  // Dataset columns beyond the described parameters are ignored, and with fewer columns only those
  // present are sent.
  const int count = std::min<int>(st->paramCount, ds->colCount);
  in.area = sqldynalloc(count);
  if (!in.area) return DRVERR_MEMORY;
  in.area->used = static_cast<int16_t>(count);
  in.texts.resize(static_cast<size_t>(count));
  in.indicators.assign(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    const DatasetColumn& col = ds->columns[i];
    SqldaEntry* e = sqldaEntry(in.area, i);
    e->indicator = &in.indicators[static_cast<size_t>(i)];
    uint8_t* cell = Dataset_Cell(col, row);
    // A negative indicator means null. The cell is not read: the entry gets ten blanks as text,
    // whatever the column's type, and the indicator -1 tells the session to disregard them.
    if (col.indicators && col.indicators[row] < 0) {
      in.indicators[static_cast<size_t>(i)] = -1;
      in.texts[static_cast<size_t>(i)].assign(10, ' ');
      entry_set_text(e, in.texts[static_cast<size_t>(i)]);
      continue;
    }
    // Types without a case below, such as the integers, are passed straight from the dataset cell.
    // The cases below replace type, pointer and length with those of a text.
    e->type = static_cast<int16_t>(DVZ_InternalToHostType(col.type));
    e->data = cell;
    e->length = static_cast<uint32_t>(col.width);
    std::string& text = in.texts[static_cast<size_t>(i)];
    switch (col.type) {
      case DST_DOUBLE: {
        double value;
        std::memcpy(&value, cell, sizeof value);
        text = DVZ_DoubleText(value);
        entry_set_text(e, text);
        break;
      }
      // Both cells begin with year, month and day of 2 bytes each. Only these are sent, so the
      // time of a timestamp is dropped. memcpy reads them without asking for an aligned cell.
      case DST_DATE:
      case DST_TIMESTAMP: {
        int16_t year;
        uint16_t month, day;
        std::memcpy(&year, cell, 2);
        std::memcpy(&month, cell + 2, 2);
        std::memcpy(&day, cell + 4, 2);
        text = DVZ_DateText(year, month, day);
        entry_set_text(e, text);
        break;
      }
      case DST_LONG_CHAR:
      case DST_LONG_BINARY: {
        DatasetLongValue value = Dataset_GetLong(col, row);
        // A negative length gives an empty text.
        text.assign(static_cast<const char*>(value.data), static_cast<size_t>(std::max(value.length, 0)));
        entry_set_text(e, text);
        break;
      }
      case DST_CHAR_LEN1:
        text.assign(reinterpret_cast<const char*>(cell + 1), cell[0]);
        entry_set_text(e, text);
        break;
      case DST_CHAR_LEN2: {
        uint16_t length;
        std::memcpy(&length, cell, 2);
        text.assign(reinterpret_cast<const char*>(cell + 2), length);
        entry_set_text(e, text);
        break;
      }
      case DST_CHAR_LEN4: {
        uint32_t length;
        std::memcpy(&length, cell, 4);
        // Never past the cell, whatever the prefix says.
        const uint32_t room = col.width > 4 ? static_cast<uint32_t>(col.width) - 4 : 0;
        text.assign(reinterpret_cast<const char*>(cell + 4), std::min(length, room));
        entry_set_text(e, text);
        break;
      }
      // The search for the terminator stops at the cell's width, so a cell filled to its last byte
      // is read no further.
      case DST_CSTRING:
        text.assign(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), col.width));
        entry_set_text(e, text);
        break;
      default: break;
    }
  }
  return 0;
}

// Marks every statement of the connection: the commit closed their requests.
void mark_requests_lost(DvzConnection* c) {
  // The map holds the statements of other connections too, hence the test of the owner. The
  // executing statement is marked with the rest; after a commit open_with_params takes its mark
  // off again.
  for (BackendHandle handle : HM_Handles(&backend_maps().statements)) {
    DvzStatement* other = DVZ_Statement(handle);
    if (other && other->connection == c && other->request) other->flags |= DVZ_ST_LOST;
  }
}

// Opens the request with one parameter row: 0, 100 (no row affected), or
// an error code with its diagnostic posted.
int open_with_params(DvzStatement* st, int32_t row) {
  // Lives until this function returns, so the texts and indicators outlast the open. Without
  // parameters its area stays null.
  InputRow in;
  if (st->paramCount > 0 && st->params)
    if (int rc = fill_inputs(st, row, in); rc != 0) return rc;
  DvzSessionState& session = DVZ_Session();
  // Reset before the open and copied right after it, before another session call can change it.
  // Then 0 means no wait, a positive number the seconds waited and -1 a wait that was given up.
  session.lockWaitSeconds = 0;
  const int status = DVZ_SessionCall([&] { return sqldynopen(st->request, in.area); });
  const int waited = session.lockWaitSeconds;
  DvzConnection* c = connection_of(st);
  // A SELECT is left out because the commit would close the cursor it has just opened.
  const bool autocommitted = st->text.kind != DVZ_SQL_SELECT && c->autocommit;
  if (status < 0 && autocommitted) {
    // Nothing of a failed statement stays behind under autocommit; the
    // undo closes the connection's requests as a commit does. The
    // statement's message is read before the undo replaces the queue.
    const char* next = esqlNextMessage();
    const std::string message = next ? next : "";
    DVZ_SessionCall([] { return esqlRollbackWork(); });
    esqlFreeMsgQueue();
    mark_requests_lost(c);
    // A wait that was given up goes through the same undo but is reported below as a serialization
    // failure.
    if (waited != -1) {
      DVZ_PostRuntimeErrorText(&st->diag, status, message.c_str());
      return kErrSyntax;
    }
  }
  if (status < 0) {
    if (waited == -1) {
      // The wait was given up by the lock-wait callback: a serialization
      // failure under the lock time-out's native number.
      if (st->diag.keep == 0) DVZ_ClearErrors(&st->diag);
      DvzDiagRecord* record = DVZ_NewError(kErrSerialization);
      if (record) record->native = kNativeLockTimeout;
      DVZ_AppendError(&st->diag, record);
      return kErrSerialization;
    }
    DVZ_PostRuntimeError(&st->diag, status);
    return kErrSyntax;
  }
  if (waited > 0) util_log(7, kExecLog, __LINE__, "Executing waited %d seconds to get a lock", waited);
  if (autocommitted) {
    DVZ_SessionCall([] { return esqlCommitWork(); });
    esqlFreeMsgQueue();
    mark_requests_lost(c);
    // execute_rows opens this same request again for its next parameter row, so the executing
    // statement does not keep the mark set for the others.
    st->flags &= static_cast<uint16_t>(~DVZ_ST_LOST);
  }
  return status == 100 ? 100 : 0;
}

// Prepares a request again after a commit or rollback closed it. The text is unchanged, so the
// columns and parameters described by DVZ_Prepare stay in use and are not read again.
int remake_if_lost(DvzStatement* st) {
  if (!(st->flags & DVZ_ST_LOST)) return 0;
  // The prepare frees the request it finds in the handle before making the new one.
  if (int status = make_request(st); status < 0) {
    DVZ_PostRuntimeError(&st->diag, status);
    return kErrSyntax;
  }
  st->flags &= static_cast<uint16_t>(~DVZ_ST_LOST);
  return 0;
}

int execute_rows(DvzStatement* st) {
  if (st->paramCount > 0 && !st->params) {
    util_log(4, kExecLog, __LINE__, "execute without prior parameters set");
    return kErrParamCount;
  }
  const int32_t rows = st->paramCount > 0 ? std::max<int32_t>(st->params->rowCount, 1) : 1;
  st->rowCount = 0;
  // A SELECT opens with the first parameter row only. executedRows = 1 then tells DVZ_MoreResults
  // which row is next.
  if (st->text.kind == DVZ_SQL_SELECT) {
    const int rc = open_with_params(st, 0);
    if (rc != 0 && rc != 100) return rc;
    st->executedRows = 1;
  } else {
    int last = 0;
    // Stops at the first failing row; under autocommit the rows before it are already committed.
    // rowCount counts parameter rows that had an effect, not table rows: of three rows with the
    // second ending in 100, executedRows is 3 and rowCount 2.
    for (int32_t row = 0; row < rows; ++row) {
      last = open_with_params(st, row);
      if (last != 0 && last != 100) return last;
      ++st->executedRows;
      if (last != 100) ++st->rowCount;
    }
  }
  st->flags |= DVZ_ST_OPEN;
  return 0;
}

// ---- fetching -------------------------------------------------------------------

int bind_fetch_buffers(DvzStatement* st) {
  const int n = st->columnCount;
  std::vector<size_t> offsets(static_cast<size_t>(n));
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    // The session's own storage rule for the host type a column is fetched as.
    const int32_t bytes = esqlHostStorage(st->resultHostTypes[static_cast<size_t>(i)], st->columns[i].declaredSize, 0);
    if (bytes < 0) return kErrRestrictedType;
    offsets[static_cast<size_t>(i)] = total;
    // Rounds up to a multiple of 8, so each column starts aligned for the integers: 53 bytes take
    // 56 and 4 bytes take 8.
    total += (static_cast<size_t>(bytes) + 7) & ~size_t{7};
  }
  // The buffer gets its full size before the second loop takes addresses in it; a vector that grew
  // in between would move its contents.
  st->fetchBuffer.assign(total, 0);
  st->fetchIndicators.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    SqldaEntry* e = sqldaEntry(st->output, i);
    e->type = st->resultHostTypes[static_cast<size_t>(i)];
    e->data = st->fetchBuffer.data() + offsets[static_cast<size_t>(i)];
    e->indicator = &st->fetchIndicators[static_cast<size_t>(i)];
    if (e->type == DVZ_HOST_CHAR) e->length = static_cast<uint32_t>(st->columns[i].declaredSize);
  }
  st->flags |= DVZ_ST_BUFFERS;
  return 0;
}

// Writes a whole number into a cell of the column's type (catalog results
// retype columns the session fetches as integers).
void store_number(const DatasetColumn& col, uint8_t* cell, int64_t value) {
  switch (col.type) {
    case DST_INT16: { const auto v = static_cast<int16_t>(value); std::memcpy(cell, &v, 2); break; }
    case DST_INT32: { const auto v = static_cast<int32_t>(value); std::memcpy(cell, &v, 4); break; }
    case DST_UINT8: case DST_CHAR: cell[0] = static_cast<uint8_t>(value); break;
    case DST_CSTRING: std::snprintf(reinterpret_cast<char*>(cell), static_cast<size_t>(col.width), "%lld",
                                    static_cast<long long>(value)); break;
    // Cells of other types keep the zeros store_row put there.
    default: break;
  }
}

int64_t fetched_number(const SqldaEntry* e) {
  switch (e->type) {
    case DVZ_HOST_INTEGER: { int32_t v; std::memcpy(&v, e->data, 4); return v; }
    case DVZ_HOST_SMALLINT: { int16_t v; std::memcpy(&v, e->data, 2); return v; }
    // Logicals arrive here, as a single byte.
    default: return *static_cast<const uint8_t*>(e->data);
  }
}

void store_row(DvzStatement* st, Dataset* block, int32_t row) {
  for (int i = 0; i < block->colCount; ++i) {
    const DatasetColumn& col = block->columns[i];
    SqldaEntry* e = sqldaEntry(st->output, i);
    // -1 is the session's mark for an unknown value. The cell is cleared before the row moves on,
    // so a null cell holds zeros and nothing left from earlier use.
    const bool unknown = st->fetchIndicators[static_cast<size_t>(i)] == -1;
    col.indicators[row] = unknown ? DATASET_NULL : 0;
    uint8_t* cell = Dataset_Cell(col, row);
    std::memset(cell, 0, static_cast<size_t>(col.width));
    if (unknown) continue;
    if (e->type != DVZ_HOST_CHAR) {
      store_number(col, cell, fetched_number(e));
      continue;
    }
    auto* text = static_cast<char*>(e->data);
    // Trailing blanks are dropped: "abc   " becomes "abc" and a text of blanks only becomes empty.
    size_t length = strnlen(text, e->length);
    while (length > 0 && text[length - 1] == ' ') --length;
    text[length] = '\0';
    switch (col.type) {
      case DST_DATE:
      case DST_TIMESTAMP: DVZ_ParseDate(text, cell); break;
      // Catalog results can have text columns retyped to numbers. A text without leading digits
      // gives 0.
      case DST_INT16:
      case DST_INT32:
      case DST_UINT8: store_number(col, cell, std::strtoll(text, nullptr, 10)); break;
      case DST_CHAR: cell[0] = length > 0 ? static_cast<uint8_t>(text[0]) : ' '; break;
      // Leaves the last byte of the cell at the zero set above, so the text stays terminated:
      // "abcdef" in a cell of width 5 is stored as "abcd".
      default: std::memcpy(cell, text, std::min(length, static_cast<size_t>(col.width > 0 ? col.width - 1 : 0)));
    }
  }
}

}  // namespace

// ---- text retries ---------------------------------------------------------------

bool DVZ_UnquoteLogicalsWanted() {
  // The environment is read on the first call only; a change made later in the process has no
  // effect.
  static const bool wanted = [] {
    // The first name that is set decides, even against the others: INSERT_LOGICAL=N answers false
    // although UPDATE_LOGICAL=Y is set.
    for (const char* name : {"INSERT_LOGICAL", "PB_UPDATE_LOGICAL", "UPDATE_LOGICAL", "PB_INSERT_LOGICAL"})
      if (const char* value = std::getenv(name)) return *value == 'Y' || *value == 'y';
    return false;
  }();
  return wanted;
}

// Answers 0 only when the text was changed and is worth another prepare; kErrSyntax means there is
// nothing to retry.
int DVZ_UnquoteLogicals(DvzSqlText* text, bool wanted) {
  const bool changes = starts_with_no_case(text->source.c_str(), "INSERT") ||
                       starts_with_no_case(text->source.c_str(), "UPDATE");
  if (!wanted || !changes) return kErrSyntax;
  bool changed = false;
  for (const char* word : {"\"TRUE\"", "\"FALSE\""}) {
    for (size_t at = find_no_case(text->translated, word); at != std::string::npos;
         at = find_no_case(text->translated, word, at + 1)) {
      // Blanks take the place of the two quotes, so the text keeps its length and later positions
      // stay valid. For "TRUE" with its quotes found at 10, positions 10 and 15 are overwritten.
      text->translated[at] = ' ';
      text->translated[at + std::strlen(word) - 1] = ' ';
      changed = true;
    }
  }
  return changed ? 0 : kErrSyntax;
}

int DVZ_CutReadOnly(DvzSqlText* text) {
  if (text->kind != DVZ_SQL_SELECT) return kErrSyntax;
  const size_t at = find_no_case(text->translated, "FOR READ ONLY");
  if (at == std::string::npos) return kErrSyntax;
  // Everything from the phrase to the end goes: "SELECT a FROM t FOR READ ONLY" becomes "SELECT a
  // FROM t ". The phrase is the suffix DVZ_SetConcurrency sets for level 1.
  text->translated.resize(at);
  return 0;
}

// to_chars writes the shortest text that reads back as the same double, with a point whatever the
// locale is. Should the conversion fail, the answer is "0".
std::string DVZ_DoubleText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("0");
}

// The session writes and reads dates in the order of its -d option; the
// back end follows it, so a date keeps its meaning whatever order was set.
namespace {
std::string date_order() {
  const std::string& order = drargs().dateOrder;
  // Falls back to month, day, year unless the option has exactly three letters; DVZ_ParseDate
  // relies on that length when it indexes the order.
  return order.size() == 3 ? order : std::string("mdy");
}
}  // namespace

// Writes the parts in the session's order: 7 March 2024 gives "03/07/2024" under mdy and
// "07/03/2024" under dmy. The remainders hold the year to four digits and the other parts to two.
std::string DVZ_DateText(int year, unsigned month, unsigned day) {
  std::string text;
  for (char part : date_order()) {
    char field[16];
    if (part == 'y') std::snprintf(field, sizeof field, "%04u", static_cast<unsigned>(year) % 10000u);
    else std::snprintf(field, sizeof field, "%02u", (part == 'm' ? month : day) % 100u);
    if (!text.empty()) text += '/';
    text += field;
  }
  return text;
}

// Reads up to three numbers parted by '/', '-' or '.', then assigns them by the session's order:
// "12/31/2024" under mdy gives month 12, day 31, year 2024. A part that is absent stays 0, and a
// two-digit year gets no century added.
void DVZ_ParseDate(const char* text, uint8_t* cell) {
  int fields[3] = {0, 0, 0};
  int at = 0;
  for (const char* p = text; *p && at < 3; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p))) fields[at] = fields[at] * 10 + (*p - '0');
    else if (*p == '/' || *p == '-' || *p == '.') ++at;
  }
  int16_t year = 0;
  uint16_t month = 0, day = 0;
  const std::string order = date_order();
  for (size_t i = 0; i < 3; ++i) {
    if (order[i] == 'y') year = static_cast<int16_t>(fields[i]);
    else if (order[i] == 'm') month = static_cast<uint16_t>(fields[i]);
    else day = static_cast<uint16_t>(fields[i]);
  }
  // The same layout of 6 bytes that fill_inputs reads back from a date parameter.
  std::memcpy(cell, &year, 2);
  std::memcpy(cell + 2, &month, 2);
  std::memcpy(cell + 4, &day, 2);
}

// ---- descriptors ----------------------------------------------------------------

int DVZ_SqldaToColDescs(const DvzConnSettings& settings, Sqlda* area, ColumnDesc** out,
                        std::vector<int16_t>* hostTypes) {
  // Serves result columns and parameters alike. On success the caller owns the array in `out` and
  // frees it with ColDescArrayFree; on failure `out` is not written.
  const int n = area->used;
  ColumnDesc* descs = ColDescArrayAlloc(n);
  if (!descs) return DRVERR_MEMORY;
  hostTypes->assign(static_cast<size_t>(n), 0);
  unsigned expressions = 0;
  for (int i = 0; i < n; ++i) {
    SqldaEntry* e = sqldaEntry(area, i);
    ColumnDesc& d = descs[i];
    // The session gives an expression no name. Expressions are numbered among themselves, so
    // unnamed columns 2 and 5 become EXPR_1 and EXPR_2.
    const bool expression = e->name[0] == '\0';
    if (expression) std::snprintf(d.name, sizeof d.name, "EXPR_%u", ++expressions);
    else std::snprintf(d.name, sizeof d.name, "%s", e->name);
    bracket_to_at(d.name);
    const ColumnShape shape = shape_of(settings, e, expression);
    d.flags = 0x30 | (e->nullable ? 1 : 0);
    d.sqlType = shape.sqlType;
    d.precision = shape.size;
    d.scale = shape.scale;
    d.displaySize = shape.display;
    d.internalType = shape.internal;
    d.declaredSize = shape.width;
    (*hostTypes)[static_cast<size_t>(i)] = shape.fetchHost;
  }
  *out = descs;
  return 0;
}

// Tells array elements apart by adding "@" and the element number, walking the select list along
// with the columns. An element written as "amt[2]" takes its number from the text. An array
// selected by its bare name returns several columns of that name: "select qty from t" with three
// columns gives qty@1, qty@2 and qty@3.
void DVZ_NameResultColumns(const std::string& selectText, ColumnDesc* columns, int count) {
  size_t position = 0;
  int repeat = 0;
  for (int i = 0; i < count; ++i) {
    ColumnDesc& d = columns[i];
    if (starts_with_no_case(d.name, "EXPR_")) {
      repeat = 0;
    } else {
      // A copy, because the new name is printed into d.name itself.
      const std::string name = d.name;
      const size_t at = find_no_case(selectText, name, position);
      const size_t after = at == std::string::npos ? at : at + name.size();
      if (after != std::string::npos && after < selectText.size() &&
          (selectText[after] == '[' || selectText[after] == '@') &&
          std::isdigit(static_cast<unsigned char>(selectText[after + 1]))) {
        size_t end = after + 1;
        while (end < selectText.size() && std::isdigit(static_cast<unsigned char>(selectText[end]))) ++end;
        std::snprintf(d.name, sizeof d.name, "%s@%s", name.c_str(), selectText.substr(after + 1, end - after - 1).c_str());
        repeat = 0;
      } else if (at == std::string::npos && i > 0 && strcasecmp(name.c_str(), columns[i - 1].name) == 0) {
        // Only the second column of the same name shows that an array is being listed, so the
        // first gets its "@1" afterwards.
        if (repeat == 0) {
          std::snprintf(columns[i - 1].name, sizeof columns[i - 1].name, "%s@1", name.c_str());
          repeat = 1;
        }
        std::snprintf(d.name, sizeof d.name, "%s@%d", name.c_str(), ++repeat);
      } else if (i > 0 && repeat > 0 && std::strncmp(columns[i - 1].name, name.c_str(), name.size()) == 0 &&
                 columns[i - 1].name[name.size()] == '@') {
        std::snprintf(d.name, sizeof d.name, "%s@%d", name.c_str(), ++repeat);
      } else {
        repeat = 0;
      }
    }
    // Moves on to the next item, so a name that occurs twice is looked up in its own place. After
    // the last comma the position is the end of the text, where no name is found; the numbering of
    // bare arrays builds on that.
    const size_t comma = selectText.find(',', position);
    position = comma == std::string::npos ? selectText.size() : comma + 1;
  }
}

// ---- operations -----------------------------------------------------------------

int DVZ_Prepare(BackendHandle handle, const char* text) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // The earlier request and its results go first, so they are gone even when the new text is
  // refused.
  DVZ_ReleaseRequest(st);
  DvzConnection* c = connection_of(st);
  if (int rc = DVZ_TranslateSql(&st->text, text, c); rc != 0) {
    DVZ_TraceSqlText("Request prepare failed", text);
    return rc;
  }
  // Checked before the text is sent, so a changing statement does not reach the session on a
  // read-only connection.
  if (st->text.kind != DVZ_SQL_SELECT && c->readOnly) {
    util_log(7, kExecLog, __LINE__, "Non SELECT in r/o connection");
    DVZ_PostError(&st->diag, kErrReadOnly);
    return kErrReadOnly;
  }
  // Owners come from the connection's TableView file; without one there is
  // nothing to qualify with.
  if (!c->tableViewPath.empty()) DVZ_QualifyTables(st);
  // A refused text may be tried again in another form; the reasons of every
  // failed attempt are kept, each once, for the diagnostics.
  std::vector<std::string> reasons;
  int status = make_request(st);
  if (status < 0) append_reasons(reasons, take_queued_messages());
  // One retry applies to INSERT and UPDATE, the other to SELECT. Both edit text.translated in
  // place, so a later remake_if_lost sends the form that was accepted.
  if (status < 0 && DVZ_UnquoteLogicals(&st->text, DVZ_UnquoteLogicalsWanted()) == 0) {
    status = make_request(st);
    if (status < 0) append_reasons(reasons, take_queued_messages());
  }
  if (status < 0 && DVZ_CutReadOnly(&st->text) == 0) {
    status = make_request(st);
    if (status < 0) append_reasons(reasons, take_queued_messages());
  }
  if (status < 0) {
    // With no message queued by any attempt, the status of the last one is posted alone.
    if (reasons.empty()) DVZ_PostRuntimeError(&st->diag, status);
    else DVZ_PostRuntimeErrorText(&st->diag, status, reasons[0].c_str());
    for (size_t i = 1; i < reasons.size(); ++i)
      DVZ_AppendError(&st->diag, DVZ_NewRuntimeErrorFromText(status, reasons[i].c_str()));
    DVZ_DropRequest(st);
    return kErrSyntax;
  }
  if (int rc = describe_result(st); rc != 0) return rc;
  if (int rc = describe_input(st); rc != 0) return rc;
  // Set last: after a failure further up the flag stays clear and DVZ_Execute answers
  // DRVERR_SEQUENCE.
  st->flags |= DVZ_ST_PREPARED;
  return 0;
}

int DVZ_Execute(BackendHandle handle) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (!(st->flags & DVZ_ST_PREPARED)) {
    util_log(4, kExecLog, __LINE__, "execute without prior prepare");
    return DRVERR_SEQUENCE;
  }
  if (int rc = remake_if_lost(st); rc != 0) return rc;
  // A changing statement has no rows to fetch, so it counts as exhausted from the start.
  if (st->text.kind == DVZ_SQL_SELECT) st->flags &= static_cast<uint16_t>(~DVZ_ST_NO_MORE_ROWS);
  else st->flags |= DVZ_ST_NO_MORE_ROWS;
  if (st->flags & DVZ_ST_OPEN) {
    // DVZ_ResetCursor clears the no-more-rows flag just set, so it is saved and put back.
    const uint16_t keep = st->flags & DVZ_ST_NO_MORE_ROWS;
    DVZ_ResetCursor(st);
    st->flags |= keep;
  }
  st->executedRows = 0;
  st->rowTotal = 0;
  return execute_rows(st);
}

int DVZ_ExecDirect(BackendHandle handle, const char* text, Dataset* params, int32_t, const ParamBindInfo*,
                   int64_t* rowCount) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // Without a text the statement prepared earlier is executed.
  if (text)
    if (int rc = DVZ_Prepare(handle, text); rc != 0) return rc;
  // Set after the prepare, which resets the statement.
  if (params) DVZ_SetParams(handle, params);
  const int rc = DVZ_Execute(handle);
  if (rowCount) *rowCount = st->rowCount;
  return rc;
}

// Opens the SELECT again with its next parameter row. With three rows, DVZ_Execute opens the
// first, two calls here open the others, and a further call answers DRVERR_NO_MORE_RESULTS.
int DVZ_MoreResults(BackendHandle handle) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  const int32_t rows = st->params ? st->params->rowCount : 0;
  if (st->fetchSource != DVZ_FETCH_REQUEST || !(st->flags & DVZ_ST_OPEN) || st->text.kind != DVZ_SQL_SELECT ||
      st->paramCount == 0 || st->executedRows == 0 || st->executedRows >= rows)
    return DRVERR_NO_MORE_RESULTS;
  if (int rc = remake_if_lost(st); rc != 0) return rc;
  const int32_t next = st->executedRows;
  DVZ_ResetCursor(st);
  if (int rc = open_with_params(st, next); rc != 0 && rc != 100) return rc;
  st->executedRows = next + 1;
  // The count starts again, so maxRows limits each result by itself.
  st->rowTotal = 0;
  st->flags |= DVZ_ST_OPEN;
  return 0;
}

int DVZ_Fetch(BackendHandle handle, int32_t rows, Dataset* block) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st || !block) return DRVERR_INVALID_ARGUMENT;
  st->rowCount = -1;
  // These results do not come from a request, so they skip the open and buffer checks below.
  switch (st->fetchSource) {
    case DVZ_FETCH_TYPE_INFO: return DVZ_FetchTypeInfo(st, rows, block);
    case DVZ_FETCH_TV_TABLES: return TV_FetchTables(st, rows, block);
    case DVZ_FETCH_TV_COLUMNS: return TV_FetchColumns(st, rows, block);
    default: break;
  }
  if (!(st->flags & DVZ_ST_OPEN) || !st->output) return DRVERR_SEQUENCE;
  // Bound at the first fetch after an open, since DVZ_ResetCursor clears the flag.
  if (!(st->flags & DVZ_ST_BUFFERS))
    if (int rc = bind_fetch_buffers(st); rc != 0) return rc;
  // The limit spans all blocks of a result: with maxRows 100 and 90 rows delivered, a call for 25
  // gets 10. A maxRows of 0 sets no limit.
  if (st->maxRows > 0) rows = static_cast<int32_t>(std::min<int64_t>(rows, std::max<int64_t>(st->maxRows - st->rowTotal, 0)));
  if (rows <= 0 || (st->flags & DVZ_ST_NO_MORE_ROWS)) rows = 0;
  // Laid out for at least one row, so the caller gets the columns even when the block comes back
  // empty.
  if (int rc = DatasetInitFromColDescs(st->columns, st->columnCount, std::max(rows, 1), block); rc != 0) return rc;
  block->rowCount = 0;
  if (rows == 0) return 0;
  // store_row uses the block's column index for the output area as well, so the counts have to
  // agree.
  if (st->output->used != block->colCount) return DRVERR_GENERAL;
  int32_t fetched = 0;
  for (; fetched < rows; ++fetched) {
    const int status = DVZ_SessionCall([&] { return sqldynfetch(st->request, st->output); });
    if (status == 100) {
      st->flags |= DVZ_ST_NO_MORE_ROWS;
      break;
    }
    if (status < 0) {
      DVZ_PostRuntimeError(&st->diag, status);
      st->flags |= DVZ_ST_NO_MORE_ROWS;
      // The rows read before the failure stay counted in the block.
      block->rowCount = fetched;
      return DRVERR_GENERAL;
    }
    store_row(st, block, fetched);
    // A catalog query's row callback fixes what its query cannot compute;
    // false ends the rows before this one.
    if (st->rowCallback && !st->rowCallback(st, block, fetched)) {
      st->flags |= DVZ_ST_NO_MORE_ROWS;
      break;
    }
  }
  block->rowCount = fetched;
  st->rowCount = fetched;
  st->rowTotal += fetched;
  return 0;
}

// Does prepare and open in one step for a query without parameters. The read-only check, the text
// retries and the autocommit handling of the ordinary path do not take part.
int DVZ_OpenCatalogQuery(DvzStatement* st, const std::string& query, DvzRowCallback callback) {
  DVZ_ReleaseRequest(st);
  if (int rc = DVZ_TranslateSql(&st->text, query.c_str(), connection_of(st)); rc != 0) return rc;
  // Set after DVZ_ReleaseRequest, which clears the callback.
  st->rowCallback = callback;
  if (int status = make_request(st); status < 0) {
    DVZ_PostRuntimeError(&st->diag, status);
    DVZ_DropRequest(st);
    return kErrSyntax;
  }
  if (int rc = describe_result(st); rc != 0) return rc;
  if (int status = DVZ_SessionCall([&] { return sqldynopen(st->request, nullptr); }); status < 0) {
    DVZ_PostRuntimeError(&st->diag, status);
    return kErrSyntax;
  }
  // Both flags are set here, so DVZ_Fetch can follow at once without DVZ_Execute.
  st->flags |= DVZ_ST_PREPARED | DVZ_ST_OPEN;
  st->flags &= static_cast<uint16_t>(~DVZ_ST_NO_MORE_ROWS);
  return 0;
}
