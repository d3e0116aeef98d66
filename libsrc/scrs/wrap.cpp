/*
 * Places a cursor library between the driver's core and its back end by exchanging the table of
 * entry points. SCR_WrapDriverOps saves the back end's table and hands out a copy with the
 * overrides of this code, which must not run before it, since they call on through the saved
 * table. The overrides look up the back end's own record for a handle and keep the library's state
 * there: a connection entry and key cache per connection, a cursor context per statement. Prepare,
 * parameters, execute and fetch pass their state along in that context, and closing the cursor
 * resets it for the next result.
 */
#include "scrs/wrap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dvz_messages.h"
#include "odbc/error_table.h"
#include "odbc/scroll_entries.h"
#include "scrs/bulk.h"
#include "scrs/cursor_context.h"
#include "scrs/cursor_prepare.h"
#include "scrs/dataset_rows.h"
#include "scrs/dynamic_cursor.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/positioned.h"
#include "scrs/rowset_fetch.h"
#include "scrs/static_cursor.h"
#include "util/hash.h"

namespace {

using kv::platform::LockRank;
using kv::platform::RankedMutex;

constexpr OptionId kCapabilityText = 0x21010010;
constexpr OptionId kCapabilityWord = 0x22010011;
constexpr OptionId kRowsAffected = 0x32010000;
constexpr OptionId kCursorCommitBehavior = 0x22040017;
constexpr int kNoMoreResults = DRVERR_NO_MORE_RESULTS;

// The saved back-end record and the cursor library's table. The saved
// record points at a copy of the back end's table in which every empty slot
// answers 43, so the cursor library never calls through a null pointer.
BackendRecord saved_backend{0, nullptr};
DriverOps backend_table{};
DriverOps cursor_table{};
std::once_flag wrap_once;

// Usable only after SCR_WrapDriverOps has run; until then the ops pointer is null.
const DriverOps& backend() { return *saved_backend.ops; }

// The level is the top four bits of the id: 0x32010000 gives 3 and 0x22010011 gives 2.
uint32_t option_level(OptionId id) { return id >> 28; }

// ---- connection and capability string ------------------------------------

// One place of the capability string: from the capability word when the
// back end answered it, else asked for with its own id.
struct CapabilityPlace {
  uint32_t bit;   // 0: not in the word
  OptionId id;    // 0: not asked separately
};
// Places 7 and 8 have an id but no bit, so they are asked for even when the word is there. The
// last three have a bit but no id and read 0 without the word.
constexpr CapabilityPlace kPlaces[12] = {
    {0x0008, 0x22010006}, {0x0080, 0x2201000E}, {0x0004, 0x22010004}, {0x0010, 0x22010008},
    {0x0040, 0x22010005}, {0, 0} /* always 1 */, {0, 0} /* commit behaviour */,
    {0, 0x22010014},      {0, 0x22010015},      {0x0400, 0},
    {0x2000, 0},          {0x4000, 0},
};

// Only a plain DRV_OK counts as an answer; otherwise the result is 0, whatever the call may have
// written to value.
int32_t ask_number(BackendHandle handle, OptionId id, bool* ok) {
  int32_t value = 0;
  int16_t length = 0;
  *ok = backend().DRV_GetInfo(handle, id, &value, sizeof value, &length) == DRV_OK;
  return *ok ? value : 0;
}

int flag_asked(BackendHandle connection, OptionId id) {
  bool ok = false;
  int32_t value = ask_number(connection, id, &ok);
  return ok && value != 0 ? 1 : 0;
}

// Builds "001.005:" and then one number for each of the twelve places. A capability word of 0x0088
// sets places 0 and 1 and leaves places 2 to 4 at 0, so with the fixed 1 of place 5 the text
// begins "001.005:110001".
int capability_string(BackendHandle connection, void* value, int32_t bufferLength,
                      int16_t* outLength) {
  const int32_t three = 3;
  backend().DRV_SetOption(connection, 0x2201000C, &three);  // the answer is not looked at
  bool haveWord = false;
  const uint32_t word = static_cast<uint32_t>(ask_number(connection, kCapabilityWord, &haveWord));
  int digits[12];
  for (int place = 0; place < 12; ++place) {
    const CapabilityPlace& p = kPlaces[place];
    if (place == 5) {
      digits[place] = 1;
    } else if (place == 6) {
      bool ok = false;
      // This place holds the number itself, not a 0 or 1 flag, and 0 when the back end does not
      // answer.
      digits[place] = ask_number(connection, kCursorCommitBehavior, &ok);
    } else if (place == 7 || place == 8) {
      digits[place] = flag_asked(connection, p.id);
    } else if (haveWord) {
      digits[place] = (word & p.bit) != 0;
    } else {
      digits[place] = p.id ? flag_asked(connection, p.id) : 0;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3d.%.3d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, digits[0],
                digits[1], digits[2], digits[3], digits[4], digits[5], digits[6], digits[7],
                digits[8], digits[9], digits[10], digits[11]);
  int32_t full = 0;
  StrCopyOutFull(text, static_cast<char*>(value), bufferLength, &full);
  if (outLength) *outLength = static_cast<int16_t>(full);
  return DRV_OK;
}

int scs_DrvGetInfo(BackendHandle handle, OptionId id, void* value, int32_t bufferLength,
                   int16_t* outLength) {
  if (option_level(id) == OPT_LEVEL_CONNECTION) {
    if (!Backend_Connection(handle)) return DRVERR_INVALID_ARGUMENT;
    if (id == kCapabilityText) return capability_string(handle, value, bufferLength, outLength);
  } else if (option_level(id) == OPT_LEVEL_STATEMENT) {
    BackendStatement* statement = Backend_Statement(handle);
    if (!statement) return DRVERR_INVALID_ARGUMENT;
    CursorContext* context = statement->cursor;
    // A SELECT under a scrolling cursor is answered from the context and not by the back end.
    // Prepare sets rowsAffected to -1, and as long as it stays so the cursor state's row count is
    // reported.
    if (id == kRowsAffected && context && context->state.cursorType != SCS_FORWARD_ONLY &&
        context->analysisType == SCA_SELECT) {
      int32_t rows = static_cast<int32_t>(
          context->rowsAffected == -1 ? context->state.rowCount : context->rowsAffected);
      if (value) std::memcpy(value, &rows, sizeof rows);
      if (outLength) *outLength = 4;
      return DRV_OK;
    }
  }
  return backend().DRV_GetInfo(handle, id, value, bufferLength, outLength);
}

char* dup_or_null(const char* text) { return text ? strdup(text) : nullptr; }

// The copy holds the login's password: every text is wiped before it goes.
void free_entry(ScrConnEntry* entry) {
  ConnectParams& p = entry->params;
  for (const char* text : {p.host, p.serverOptions, p.tableViewFile, p.database, p.dsn,
                           p.databaseOptions, p.user, p.password, p.protocol}) {
    if (!text) continue;
    char* bytes = const_cast<char*>(text);
    // A plain memset just before free may be dropped by the compiler as a dead store;
    // explicit_bzero may not. The length must be taken while the text is still intact.
    explicit_bzero(bytes, std::strlen(bytes));
    std::free(bytes);
  }
  explicit_bzero(entry, sizeof *entry);
  std::free(entry);
}

// The entry owns copies of all the texts, so it does not depend on what the caller does with
// params later, and free_entry may overwrite and free them. Without params only the connection
// handle is set.
ScrConnEntry* new_entry(const ConnectParams* params, BackendHandle connection) {
  auto* entry = static_cast<ScrConnEntry*>(std::calloc(1, sizeof(ScrConnEntry)));
  if (!entry) return nullptr;
  entry->connection = connection;
  if (!params) return entry;
  ConnectParams& p = entry->params;
  p.host = dup_or_null(params->host);
  p.serverOptions = dup_or_null(params->serverOptions);
  p.tableViewFile = dup_or_null(params->tableViewFile);
  p.database = dup_or_null(params->database);
  p.dsn = dup_or_null(params->dsn);
  p.databaseOptions = dup_or_null(params->databaseOptions);
  p.readOnly = params->readOnly;
  p.user = dup_or_null(params->user);
  p.password = dup_or_null(params->password);
  p.loginTimeoutMark = params->loginTimeoutMark;
  p.protocol = dup_or_null(params->protocol);
  return entry;
}

int scs_DrvConnect(BackendHandle serverHandle, const ConnectParams* params, BackendHandle* out) {
  BackendServer* server = Backend_Server(serverHandle);
  if (!server) return DRVERR_INVALID_ARGUMENT;
  // The back end connects first because the entry is filed under the handle it returns, and the
  // connection record looked up next belongs to that handle.
  if (int rc = backend().DRV_Connect(serverHandle, params, out); rc != DRV_OK) return rc;
  BackendConnection* connection = Backend_Connection(*out);
  if (!connection) return DRVERR_INVALID_ARGUMENT;
  ScrConnEntry* entry = new_entry(params, *out);
  if (!entry) return DRVERR_MEMORY;
  // Entry and cache both exist before the list is touched, so running out of memory never leaves a
  // half-made entry linked.
  hash_Table* cache = hash_New(101, 0);  // keys: the FROM tables' names
  if (!cache) {
    free_entry(entry);
    return DRVERR_MEMORY;
  }
  {
    std::lock_guard guard(SCR_ConnListLock());
    // tail points at the link to be written, the list head or some entry's next field, so an empty
    // list needs no case of its own.
    ScrConnEntry** tail = &server->scrConnections;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
  }
  // scs_DrvDisconnect finds the server, and through it the list, by this handle.
  connection->scrServer = serverHandle;
  connection->scrKeyColumns = cache;
  return DRV_OK;
}

// Takes down what scs_DrvConnect set up, while the connection record can still be read; the back
// end's disconnect comes last. A connection whose server is no longer found skips the list but
// still frees its key cache.
int scs_DrvDisconnect(BackendHandle handle) {
  BackendConnection* connection = Backend_Connection(handle);
  if (!connection) return DRVERR_INVALID_ARGUMENT;
  if (BackendServer* server = Backend_Server(connection->scrServer)) {
    std::lock_guard guard(SCR_ConnListLock());
    for (ScrConnEntry** link = &server->scrConnections; *link; link = &(*link)->next)
      if ((*link)->connection == handle) {
        // The entry is held in a local because the next line overwrites the link to it. The break
        // is needed too: *link is then the following entry, or null at the end of the list, and
        // the loop step would go through it.
        ScrConnEntry* entry = *link;
        *link = entry->next;
        free_entry(entry);
        break;
      }
  }
  if (hash_Table* cache = connection->scrKeyColumns) {
    KS_CacheFree(cache);
    connection->scrKeyColumns = nullptr;
  }
  return backend().DRV_Disconnect(handle);
}

// ---- statement lifecycle ---------------------------------------------------

// The statement and its context, or null for an unknown handle.
BackendStatement* statement_of(BackendHandle handle) { return Backend_Statement(handle); }

// Passes rc on unchanged, so success may go through it as well. Every code except DRV_OK and
// DRVERR_TRUNCATED collects the diagnostics, a completion with warning included.
int failed(BackendStatement* statement, int rc) {
  if (rc != DRV_OK && rc != DRVERR_TRUNCATED) scs_CollectAuxDiagnostics(statement);
  return rc;
}

int scs_DrvAllocStmt(BackendHandle connection, BackendHandle* out) {
  if (!Backend_Connection(connection)) return DRVERR_INVALID_ARGUMENT;
  if (int rc = backend().DRV_AllocStmt(connection, out); rc != DRV_OK) return rc;
  BackendStatement* statement = statement_of(*out);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // The context hangs at the back end's statement record, so it can be made only after the back
  // end has allocated the statement.
  return failed(statement, scs_ContextCreate(statement, *out, connection, &statement->cursor));
}

int scs_DrvFreeStmt(BackendHandle handle) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // The context goes first, since the record that points to it belongs to the handle the back end
  // is about to free.
  scs_ContextFree(statement->cursor);
  statement->cursor = nullptr;
  return backend().DRV_FreeStmt(handle);
}

int scs_DrvPrepare(BackendHandle handle, const char* text) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  CursorContext* context = statement->cursor;
  // Reset before the back end is called, so the count of an earlier statement is not reported for
  // this one, even when the prepare fails.
  if (context) context->rowsAffected = -1;
  int rc = backend().DRV_Prepare(handle, text);
  if (rc != DRV_OK || !context) return failed(statement, rc);
  context->flags &= ~SCX_REFETCH_ON_OWN;  // the statement holds the new text
  // The cursor is prepared only for a text the back end has accepted, and SCX_THROUGH_LIBRARY is
  // set only when both steps succeeded.
  if ((rc = scs_p_PrepareCursor(statement, text)) != DRV_OK) return failed(statement, rc);
  context->flags |= SCX_THROUGH_LIBRARY;
  return DRV_OK;
}

int scs_DrvSetParams(BackendHandle handle, Dataset* params) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  CursorContext* context = statement->cursor;
  if (context && context->state.cursorType != SCS_FORWARD_ONLY) {
    // Two steps are needed: DatasetFree releases what the dataset holds, and std::free then
    // releases the struct itself.
    if (context->keptParams) DatasetFree(context->keptParams);
    std::free(context->keptParams);
    context->keptParams = nullptr;
    // The old copy is already gone here, so when memory runs out no parameters are kept and the
    // back end is not called.
    if (params && DatasetCopy(&context->keptParams, params) != DRV_OK) return DRVERR_MEMORY;
    context->flags |= SCX_HAS_PARAMS;
  }
  return backend().DRV_SetParams(handle, params);
}

int scs_DrvExecute(BackendHandle handle) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  if (!statement->cursor) return backend().DRV_Execute(handle);
  // A new result: the cursor's rows of the row-version table go at its
  // next fetch.
  statement->cursor->flags |= SCX_ROWVERSION_PENDING;
  return failed(statement, scs_p_Execute(statement));
}

// Keeps a copy of binding records (the low 16 bits of count are the number).
template <typename Record>
int keep_bindings(CursorContext* context, int32_t count, const Record* records) {
  if (!context) return DRV_OK;
  // The old records go before the new count is looked at, so a call with no records also clears
  // what was kept.
  std::free(context->keptBindings);
  context->keptBindings = nullptr;
  context->keptBindingCount = 0;
  // A count of 0x00020003 keeps 3 records; the callers still pass the whole value, upper bits
  // included, to the back end.
  const int32_t n = count & 0xFFFF;
  if (n == 0 || !records) return DRV_OK;
  // Both record types are stored as ParamBindInfo, so whoever reads the kept bindings meets one
  // layout, whichever call supplied them.
  auto* copy = static_cast<ParamBindInfo*>(std::calloc(n, sizeof(ParamBindInfo)));
  if (!copy) return DRVERR_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<Record, ParamBindNamed>)
      copy[i] = records[i].info;  // the name is not kept
    else
      copy[i] = records[i];
  }
  context->keptBindings = copy;
  context->keptBindingCount = n;
  return DRV_OK;
}

int scs_DrvBindParams(BackendHandle handle, int32_t count, const ParamBindInfo* info) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  if (int rc = keep_bindings(statement->cursor, count, info); rc != DRV_OK) return rc;
  return backend().DRV_BindParams(handle, count, info);
}

int scs_DrvBindCols(BackendHandle handle, void* arguments) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // Without arguments nothing is kept or cleared here, and the back end is called all the same.
  if (const auto* args = static_cast<const ScrBindColsArgs*>(arguments))
    if (int rc = keep_bindings(statement->cursor, args->count, args->records); rc != DRV_OK)
      return rc;
  return backend().DRV_BindCols(handle, arguments);
}

int scs_DrvFetch(BackendHandle handle, int32_t rows, Dataset* block) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // A static read-only cursor's rows come from its cache, read whole at
  // execute (or here, when the statement ran another way).
  CursorContext* context = statement->cursor;
  // The rows come from one of three places: the static cache, the keyset's keys or the back end
  // itself. The paths join below, so diagnostics, truncation and the final result code are handled
  // once for all of them.
  int rc = DRV_OK;
  bool warned = false;  // the rows came with the server's notices
  if (context && rows > 0 && block && scs_ServedFromCache(*context)) {
    rc = scs_CompleteStaticCache(context, backend(), handle);
    warned = rc == DRVERR_COMPLETED_WITH_WARNING;
    // A warning still means that rows are there. It becomes DRV_OK so that the copy and the
    // truncation go on, and the last line gives it back to the caller.
    if (warned) rc = DRV_OK;
    // The -1 asks for the next row, so the position of a forward read is kept in the cache data
    // and not here.
    if (rc == DRV_OK) rc = SS_RowsetGet(context->staticCache, -1, rows, block);
  } else if (context && rows > 0 && block && KS_Serves(*context) && context->keyset->keyRows) {
    // A keyset-driven cursor read forwards re-selects its keys in order.
    rc = KS_ForwardFetch(context, backend(), rows, block);
  } else {
    rc = backend().DRV_Fetch(handle, rows, block);
    warned = rc == DRVERR_COMPLETED_WITH_WARNING;
    if (warned) rc = DRV_OK;
  }
  if (rc != DRV_OK) return failed(statement, rc);
  // The cut is made on the caller's block and not on the cached rows; a maxLength of 0 means no
  // limit.
  if (statement->maxLength > 0 && block)
    if (int cut = DatasetTruncate(block, statement->maxLength); cut != DRV_OK) return cut;
  return warned ? DRVERR_COMPLETED_WITH_WARNING : DRV_OK;
}

int scs_DrvCloseCursor(BackendHandle handle) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  if (CursorContext* context = statement->cursor) {
    context->flags &= ~(SCX_THROUGH_LIBRARY | SCX_CLOSED | SCX_CACHE_COMPLETE);
    context->flags |= SCX_CLOSED;
    // The library's own state is dropped before the back end closes its cursor, so it is gone even
    // when that close fails.
    SS_DataReset(context->staticCache);  // its files go now
    KS_KeysReset(context->keyset);
    DYN_Reset(context);
  }
  return failed(statement, backend().DRV_CloseCursor(handle));
}

// Further results only for a read-only forward-only or static cursor, and
// not for a static cursor whose cache holds the whole result (unless the
// statement stood in an escape brace).
bool more_results_allowed(const CursorContext& context) {
  // The checks depend on their order: concurrency rules out updatable cursors of every type first,
  // and the cache flag is looked at only for a static cursor.
  const CursorState& state = context.state;
  if (state.concurrency != SCS_READ_ONLY) return false;
  if (state.cursorType == SCS_FORWARD_ONLY) return true;
  if (state.cursorType != SCS_STATIC) return false;
  return !(context.flags & SCX_CACHE_COMPLETE) || context.analysisType == SCA_ESCAPE;
}

int scs_DrvMoreResults(BackendHandle handle) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  if (CursorContext* context = statement->cursor) {
    // This must be decided before the lines below, because more_results_allowed reads
    // SCX_CACHE_COMPLETE, which is cleared there. The current rowset and the cache are reset even
    // when the answer is that no further result follows.
    const bool allowed = more_results_allowed(*context);
    scs_CurRowReset(&context->state);
    SS_DataReset(context->staticCache);
    context->flags &= ~SCX_CACHE_COMPLETE;
    if (!allowed) return kNoMoreResults;
  }
  return backend().DRV_MoreResults(handle);
}

// The rowset fetches of the scrolling road (the core's scs_FetchScroll).
int scs_DrvScrollFetch(BackendHandle handle, Rowset** rowset, int64_t offset, int64_t* rowsFetched,
                       int64_t* rowCount, int32_t orientation) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  return scs_p_RowsetFetch(statement, backend(), rowset, offset, rowsFetched, rowCount,
                           orientation);
}

int scs_DrvBlockFetch(BackendHandle handle, Rowset** rowset, int64_t offset, int64_t* rowsFetched,
                      int64_t* rowCount) {
  // A block fetch is a scroll fetch with orientation 0.
  return scs_DrvScrollFetch(handle, rowset, offset, rowsFetched, rowCount, 0);
}

// Runs prepare, parameters, binding and execute in this order and stops at the first result other
// than DRV_OK. It calls the overrides and not the back end, so the cursor context follows just as
// it does with separate calls. A null text executes the statement as it was prepared before.
int exec_direct(BackendHandle handle, const char* text, Dataset* params, int32_t count,
                const ParamBindInfo* info, const ParamBindNamed* named, int64_t* rowCount) {
  BackendStatement* statement = statement_of(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  int rc = DRV_OK;
  if (text) rc = scs_DrvPrepare(handle, text);
  if (rc == DRV_OK && params) rc = scs_DrvSetParams(handle, params);
  if (rc == DRV_OK && (count & 0xFFFF) != 0) {
    // Named records win over info; the two public forms each pass null for the other.
    if (named) {
      ScrBindColsArgs args{count, named};
      rc = scs_DrvBindCols(handle, &args);
    } else {
      rc = scs_DrvBindParams(handle, count, info);
    }
  }
  if (rc == DRV_OK) rc = scs_DrvExecute(handle);
  if (rc == DRV_OK && rowCount) {
    // The option is a 32-bit number, read into a local of that size and then widened; -1 tells the
    // caller that no count could be had.
    int32_t rows = -1;
    int16_t length = 0;
    *rowCount = scs_DrvGetInfo(handle, kRowsAffected, &rows, sizeof rows, &length) == DRV_OK
                    ? rows
                    : -1;
  }
  return rc;
}

int scs_DrvExecDirect(BackendHandle handle, const char* text, Dataset* params, int32_t count,
                      const ParamBindInfo* info, int64_t* rowCount) {
  return exec_direct(handle, text, params, count, info, nullptr, rowCount);
}

int scs_DrvExecDirectBound(BackendHandle handle, const char* text, Dataset* params, int32_t count,
                           const void* namedRecords, int64_t* rowCount) {
  return exec_direct(handle, text, params, count, nullptr,
                     static_cast<const ParamBindNamed*>(namedRecords), rowCount);
}

// ---- generic overrides ------------------------------------------------------

// Catalog calls: a keyset-driven or dynamic cursor becomes static and
// read-only first, so catalog results are never keyset-driven or dynamic.
template <int Slot, typename Op>
struct CatalogForward;
// The specialisation takes the slot's function type apart, so one body serves every entry point
// that begins with a statement handle, whatever arguments follow.
template <int Slot, typename... Args>
struct CatalogForward<Slot, int (*)(BackendHandle, Args...)> {
  static int call(BackendHandle handle, Args... args) {
    BackendStatement* statement = statement_of(handle);
    if (!statement) return DRVERR_INVALID_ARGUMENT;
    if (CursorContext* context = statement->cursor) {
      // The change is made before the back end is called and is not undone afterwards: the
      // statement stays static and read-only even when the catalog call fails.
      CursorState& state = context->state;
      if (state.cursorType == SCS_KEYSET_DRIVEN || state.cursorType == SCS_DYNAMIC) {
        state.cursorType = SCS_STATIC;
        state.concurrency = SCS_READ_ONLY;
      }
    }
    // Slots are held under one general function type, and calling through a type other than the
    // function's own is undefined behaviour, so the pointer is cast back to its exact signature
    // first.
    auto op = reinterpret_cast<int (*)(BackendHandle, Args...)>(DriverOps_Slot(backend(), Slot));
    return op ? op(handle, args...) : DRVERR_NOT_CAPABLE;
  }
};

// The scrollable-cursor slots, which the cursor library does not serve
// itself: they check the statement and pass on to the back end's slot (43
// when the back end leaves it empty).
template <int Slot, typename Op>
struct ThinForward;
template <int Slot, typename... Args>
struct ThinForward<Slot, int (*)(BackendHandle, Args...)> {
  static int call(BackendHandle handle, Args... args) {
    // Unlike the catalog calls, these leave the cursor's type and concurrency as they are.
    if (!statement_of(handle)) return DRVERR_INVALID_ARGUMENT;
    auto op = reinterpret_cast<int (*)(BackendHandle, Args...)>(DriverOps_Slot(backend(), Slot));
    return op ? op(handle, args...) : DRVERR_NOT_CAPABLE;
  }
};

// DRV_AllocPrepare starts from a connection.
template <int Slot, typename Op>
struct ThinForwardConnection;
template <int Slot, typename... Args>
struct ThinForwardConnection<Slot, int (*)(BackendHandle, Args...)> {
  static int call(BackendHandle handle, Args... args) {
    // The handle is looked up as a connection here; the statement lookup of ThinForward would be
    // the wrong one for this slot.
    if (!Backend_Connection(handle)) return DRVERR_INVALID_ARGUMENT;
    auto op = reinterpret_cast<int (*)(BackendHandle, Args...)>(DriverOps_Slot(backend(), Slot));
    return op ? op(handle, args...) : DRVERR_NOT_CAPABLE;
  }
};

template <typename Op>
void set(DriverOps& ops, int slot, Op op) {
  DriverOps_SetSlot(ops, slot, reinterpret_cast<DriverOpAny>(op));
}

// The table comes in as a copy of the back end's, so an entry point not set here goes straight to
// the back end without passing through the library.
void install_overrides(DriverOps& t) {
  t.DRV_GetInfo = &scs_DrvGetInfo;
  t.DRV_Connect = &scs_DrvConnect;
  t.DRV_Disconnect = &scs_DrvDisconnect;
  t.DRV_AllocStmt = &scs_DrvAllocStmt;
  t.DRV_FreeStmt = &scs_DrvFreeStmt;
  t.DRV_Prepare = &scs_DrvPrepare;
  t.DRV_SetParams = &scs_DrvSetParams;
  t.DRV_Execute = &scs_DrvExecute;
  t.DRV_BindParams = &scs_DrvBindParams;
  t.DRV_Fetch = &scs_DrvFetch;
  t.DRV_CloseCursor = &scs_DrvCloseCursor;
  t.DRV_MoreResults = &scs_DrvMoreResults;
  t.DRV_BlockFetch = &scs_DrvBlockFetch;
  t.DRV_ScrollFetch = &scs_DrvScrollFetch;
// The member name supplies only the signature and the number picks the slot. Nothing checks that
// the two belong together, so a wrong number still compiles and puts the wrapper in another
// entry's place.
#define KV_SCR_WITH(Wrapper, slot, name) \
  set(t, slot, &Wrapper<slot, decltype(DriverOps::name)>::call)
  KV_SCR_WITH(CatalogForward, 25, DRV_DDColumnPrivileges);
  KV_SCR_WITH(CatalogForward, 26, DRV_DDColumns);
  KV_SCR_WITH(CatalogForward, 27, DRV_DDForeignKeys);
  KV_SCR_WITH(CatalogForward, 28, DRV_DDPrimaryKeys);
  KV_SCR_WITH(CatalogForward, 29, DRV_DDProcedureColumns);
  KV_SCR_WITH(CatalogForward, 30, DRV_DDProcedures);
  KV_SCR_WITH(CatalogForward, 31, DRV_DDSpecialColumns);
  KV_SCR_WITH(CatalogForward, 32, DRV_DDStatistics);
  KV_SCR_WITH(CatalogForward, 33, DRV_DDTablePrivileges);
  KV_SCR_WITH(CatalogForward, 34, DRV_DDTables);
  KV_SCR_WITH(CatalogForward, 35, DRV_DDTypeInfo);
  KV_SCR_WITH(ThinForward, 44, DRV_ExecDescribe);
  KV_SCR_WITH(ThinForwardConnection, 45, DRV_AllocPrepare);
  KV_SCR_WITH(ThinForward, 46, DRV_DescribeLayout);
  KV_SCR_WITH(ThinForward, 47, DRV_ScrollFetchLong);
  KV_SCR_WITH(ThinForward, 48, DRV_GetLongPiece);
  KV_SCR_WITH(ThinForward, 49, DRV_ExecBatch);
  KV_SCR_WITH(ThinForward, 52, DRV_ExecDescribeAll);
#undef KV_SCR_WITH
  t.DRV_ExecDirect = &scs_DrvExecDirect;
  t.DRV_ExecDirectBound = &scs_DrvExecDirectBound;
  t.DRV_BindCols = &scs_DrvBindCols;
  t.DRV_SetPos = &scs_DrvSetPos;
  t.DRV_BulkOperations = &scs_DrvBulkOperations;
}

// What the core calls to scroll (it is linked below this library).
constexpr ScrollEntries kScrollEntries{&scs_FetchScroll, &scs_CurRowSet, &scs_BookmarkGet,
                                       &scs_RowNumberGet};

}  // namespace

void SCR_WrapDriverOps(BackendRecord* record) {
  // The first record decides the back end for the whole process. The guard also keeps a repeated
  // call from taking cursor_table for the back end's table, which would make the overrides call
  // themselves.
  std::call_once(wrap_once, [record] {
    backend_table = *record->ops;
    DriverOps_FillEmpty(backend_table);
    saved_backend = *record;
    saved_backend.ops = &backend_table;
    // Copied from the record's table and not from the filled one, so a slot the back end leaves
    // empty stays empty for the core unless an override takes it.
    cursor_table = *record->ops;
    install_overrides(cursor_table);
    // Called for its effect alone: the lock is made now and not at the first connect.
    SCR_ConnListLock();
    ScrollEntries_Install(&kScrollEntries);
  });
  // Outside the guard, so every record passed in gets the library's table, not just the first.
  record->ops = &cursor_table;
}

// Before the first wrap this record has a null table.
const BackendRecord* SCR_BackendOps() { return &saved_backend; }

// The locks live until the process ends (never destroyed: a call racing
// with exit never meets a destroyed lock).
RankedMutex& SCR_ConnListLock() {
  // A local static is initialised once even when several threads arrive together, so no further
  // guard is needed.
  static auto* lock = new RankedMutex(LockRank::Leaf, "connection list");
  return *lock;
}
