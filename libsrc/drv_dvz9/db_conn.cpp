#include "drv_dvz9/db_conn.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "drv_dvz9/cursor_id.h"
#include "drv_dvz9/db_private.h"
#include "drv_dvz9/qv_desc.h"
#include "odbc/error_table.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

constexpr char kModule[] = "db-conn";
constexpr int kGeneral = DRVERR_GENERAL;
constexpr int kMemory = DRVERR_MEMORY;
constexpr int kRejected = DRVERR_CONNECTION_REJECTED;
constexpr int kSyntax = 68;
constexpr int kWrongParamCount = 48;

// A misbehaving status area must not hold a loop for ever.
constexpr int kMaxMessagesTaken = 1000;

DvzDiagList* connection_list(DbSession* session) {
  return session && session->connection ? &session->connection->diag : nullptr;
}

DvzDiagList* statement_list(DbCursor* cursor) {
  return cursor->statement ? &cursor->statement->diag : connection_list(cursor->session);
}

int queue(DvzDiagList* list, tpe_sqlca* sqlca) {
  DB_TakeMessages(list, sqlca);
  return kGeneral;
}

bool failed(const tpe_sqlca& sqlca) { return sqlca.sqlcode < 0; }

// A call that succeeded with the server's warnings: they go to the list and
// the answer says so (unless it already reports something else).
int with_warnings(DvzDiagList* list, tpe_sqlca* sqlca, int rc) {
  if (sqlca->sqlcode != TPE_WARNING) return rc;
  DB_TakeMessages(list, sqlca);
  return rc != 0 ? rc : DB_WARNING;
}

// Makes the session's connection current; a failure queues its messages.
bool make_current(DbSession* session, DvzDiagList* list) {
  tpe_sql_setconnection(session->connectionName.c_str(), &session->sqlca);
  if (!failed(session->sqlca)) return true;
  queue(list, &session->sqlca);
  return false;
}

// Empties the status area without keeping its messages.
void drain(tpe_sqlca* sqlca) {
  for (int i = 0; i < kMaxMessagesTaken && sqlca->sqlcode != 0; ++i) tpe_sqlc_clear(sqlca);
}

// The connection names of the process: "KVAConn-%08X" from one counter.
std::string next_connection_name() {
  static std::atomic<uint32_t> counter{0};
  char name[24];
  std::snprintf(name, sizeof name, "KVAConn-%08X", counter.fetch_add(1));
  return name;
}

// Posts a message of our own (native code 0) on a list.
void post_text(DvzDiagList* list, const char* sqlstate, const std::string& text) {
  if (!list) return;
  auto* record = static_cast<DbErrorRecord*>(std::calloc(1, sizeof(DbErrorRecord)));
  if (!record) return;
  std::snprintf(record->text, sizeof record->text, "%s", text.c_str());
  record->sqlstate = DB_InternState(sqlstate);
  if (list->keep == 0) DVZ_ClearErrors(list);
  DVZ_AppendError(list, record);
}

DvzDiagList* server_list(DbSession* session) {
  if (session->env && session->env->server) return &session->env->server->diag;
  return connection_list(session);
}

// The connect string separates its fields with ':'. The database is its last
// field, which the client reads up to the end, so it may hold one; the host
// and the port may not.
bool connect_fields_usable(DbSession* session) {
  const std::pair<const char*, const std::string*> fields[] = {{"host name", &session->host},
                                                               {"port", &session->port}};
  for (const auto& [what, value] : fields) {
    if (value->find(':') == std::string::npos) continue;
    post_text(server_list(session), "08001",
              std::string("The ") + what + " \"" + *value +
                  "\" holds ':', which the connect string cannot carry; give a host name "
                  "(not an IPv6 address) and a port number or service name");
    return false;
  }
  return true;
}

// Blank-separated words, quotes grouping: -H host, -S port, -N ignored.
void parse_options(DbSession* session, const char* options) {
  if (!options || !*options) return;
  int count = 0;
  char** list = nullptr;
  if (str_to_argv(options, &count, &list) != 0) return;
  std::unique_ptr<char*[], void (*)(char**)> words(list, argv_free);
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (word[0] != '-' || word[1] == '\0') continue;  // not an option
    char letter = word[1];
    if (letter != 'H' && letter != 'S' && letter != 'N') {
      util_log(4, kModule, __LINE__, "invalid connect option specified");
      continue;
    }
    // The value is the rest of the word, else the next word.
    const char* value = word[2] ? word + 2 : (i + 1 < count ? words[++i] : nullptr);
    if (!value) {
      util_log(4, kModule, __LINE__, "invalid connect option specified");
      continue;
    }
    if (letter == 'H') session->host = value;
    if (letter == 'S') session->port = value;
  }
}

bool is_query_or_call(const DbCursor* cursor) {
  return cursor->kind == DB_STMT_SELECT || (cursor->statement && cursor->statement->isCall);
}

bool binds_plain_inputs(const DbCursor* cursor) {
  const DbStatement* st = cursor->statement;
  return st && st->hasMarkers && !st->isCall;
}

int32_t declared_esql_type(int32_t sqlType);

// A statement run once is prepared with the types its parameters are bound
// as, which the execute then declares again: the server is asked once.
void declare_bindings_before_prepare(DbCursor* cursor) {
  const DbStatement* st = cursor->statement;
  if (!st || st->runsOnce != 2 || !st->hasMarkers || st->isCall || st->bindingCount <= 0 || !st->bindings) return;
  std::vector<int32_t> types(static_cast<size_t>(st->bindingCount));
  for (size_t i = 0; i < types.size(); ++i) types[i] = declared_esql_type(st->bindings[i].sqlType);
  tpe_declare_params(cursor->ref, types.data(), static_cast<uint32_t>(types.size()), &cursor->session->sqlca);
  drain(&cursor->session->sqlca);  // a refusal leaves the server to infer the types
}

// Gives the cursor its text and name and prepares it; 68 when the server
// refuses the statement.
int set_and_prepare(DbCursor* cursor, DvzDiagList* list) {
  DbSession* s = cursor->session;
  int rc = 0;
  const char* text = cursor->statement && cursor->statement->sqlText ? cursor->statement->sqlText : "";
  cursor->declaredTypes.clear();  // not known to match what esql92 prepares with
  const int dynamic = cursor->statement && cursor->statement->runsOnce ? 2 : 1;
  tpe_set_cursor(s->tm, s->db, &cursor->ref, cursor->id.data(), dynamic, text, &s->sqlca);
  if (failed(s->sqlca)) rc = queue(list, &s->sqlca);
  else declare_bindings_before_prepare(cursor);
  const char* name = cursor->statement ? cursor->statement->cursorName : nullptr;
  if (name) {
    tpe_set_cursorname(cursor->ref, name, &s->sqlca);
    if (failed(s->sqlca)) rc = queue(list, &s->sqlca);
  }
  tpe_sqlprepare(s->tm, s->db, cursor->ref, &s->sqlca);
  if (failed(s->sqlca)) {
    queue(list, &s->sqlca);
    return kSyntax;
  }
  return rc;
}

// Prepares a statement again under its identifier after its transaction ended.
int reprepare_if_marked(DbCursor* cursor) {
  DbStatement* st = cursor->statement;
  if (!st || !st->needsReprepare) return 0;
  int rc = set_and_prepare(cursor, statement_list(cursor));
  if (rc == 0) st->needsReprepare = 0;
  return rc;
}

// Describes into a one-entry area, and again into one of the reported size
// when that was too small.
int describe(DbCursor* cursor, int kind, esql92::SqldaPtr* out) {
  DbSession* s = cursor->session;
  DvzDiagList* list = statement_list(cursor);
  auto run = [&](uint32_t entries, esql92::SqldaPtr* area) {
    area->reset(DVZ_SQLDA_Allocate(entries, kind));
    if (!*area) return kMemory;
    if (kind == DVZ_SQLDA_RESULT)
      tpe_sqldescribe(s->tm, s->db, cursor->ref, area->get(), &s->sqlca, entries, kind);
    else
      tpe_sqldescribe_input(s->tm, s->db, cursor->ref, area->get(), &s->sqlca, entries, kind);
    return failed(s->sqlca) ? queue(list, &s->sqlca) : 0;
  };
  if (int rc = run(1, out); rc != 0) return rc;
  if ((*out)->count < 0) {
    uint32_t needed = static_cast<uint32_t>(-static_cast<int64_t>((*out)->count));
    if (int rc = run(needed, out); rc != 0) return rc;
    if ((*out)->count < 0) {
      util_log(3, kModule, __LINE__, "describe asked for %u entries twice", needed);
      return kGeneral;
    }
  }
  return 0;
}

DbDescStyle style_of(const DbCursor* cursor) {
  DbDescStyle style;
  if (cursor->session && cursor->session->connection) {
    style.wide = cursor->session->connection->wide != 0;
    style.odbcVersion = cursor->session->connection->odbcVersion;
  }
  return style;
}

// Builds the descriptors of `count` entries of an area.
int fill_descs(DbCursor* cursor, const DVZ_SQLDA* area, uint32_t count, bool params,
               ColumnDesc** descs, int32_t* descCount, std::vector<DbColumnInfo>* infos) {
  ColDescArrayFree(*descs, *descCount);
  *descs = nullptr;
  *descCount = 0;
  ColumnDesc* made = ColDescArrayAlloc(static_cast<int>(count));
  if (!made) return kMemory;
  std::vector<DbColumnInfo> facts(count);
  DbDescStyle style = style_of(cursor);
  for (uint32_t i = 0; i < count; ++i) {
    if (params) DB_InitParamDesc(&made[i]);
    if (int rc = DB_FillColDesc(area, i, style, &made[i], &facts[i]); rc != 0) {
      ColDescArrayFree(made, static_cast<int>(count));
      return rc;
    }
  }
  *descs = made;
  *descCount = static_cast<int32_t>(count);
  if (infos) *infos = std::move(facts);
  return 0;
}

}  // namespace

// ---- Messages ------------------------------------------------------------------

const char* DB_InternState(const char* sqlstate) {
  static std::mutex lock;
  static auto* states = new std::unordered_set<std::string>;  // never freed: records point into it
  std::string state(sqlstate ? sqlstate : "", 0, 5);
  std::lock_guard guard(lock);
  return states->insert(std::move(state)).first->c_str();
}

DbErrorRecord* DB_NextMessage(tpe_sqlca* sqlca) {
  if (!sqlca || sqlca->sqlcode == 0) return nullptr;
  auto* record = static_cast<DbErrorRecord*>(std::calloc(1, sizeof(DbErrorRecord)));
  if (record) {
    record->native = sqlca->sqlcode;
    const std::string text = tpe_sqlc_text(sqlca);
    if (text.empty())
      std::snprintf(record->text, sizeof record->text, "unknown devevoza error %ld",
                    static_cast<long>(sqlca->sqlcode));
    else
      DVZ_SetRecordText(record, text.data(), text.size());
    char state[6] = {};
    std::memcpy(state, sqlca->sqlstate, 5);
    record->sqlstate = DB_InternState(state);
  }
  tpe_sqlc_clear(sqlca);
  return record;
}

void DB_TakeMessages(DvzDiagList* list, tpe_sqlca* sqlca) {
  if (list && list->keep == 0) DVZ_ClearErrors(list);
  for (int i = 0; i < kMaxMessagesTaken && sqlca->sqlcode != 0; ++i) {
    DbErrorRecord* record = DB_NextMessage(sqlca);
    if (list) DVZ_AppendError(list, record);
    else DVZ_FreeRecord(record);
  }
}

// ---- Sessions ----------------------------------------------------------------

int DB_Create(DbEnv* env, DbConnection* connection, DbSession** session, const char* user,
              const char* password, const char* database, const char* options) {
  if (!session) return DRVERR_INVALID_ARGUMENT;
  *session = nullptr;
  try {
    auto made = std::make_unique<DbSession>();
    made->env = env;
    made->connection = connection;
    parse_options(made.get(), options);
    made->user = user ? user : "";
    made->password = password ? password : "";
    made->database = database ? database : "";
    *session = made.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
}

void DB_Free(DbSession* session) {
  if (!session) return;
  for (DbCursor* cursor : session->cursors) cursor->session = nullptr;
  // The password does not outlive the session in freed memory.
  std::fill(session->password.begin(), session->password.end(), '\0');
  delete session;
}

int DB_Connect(DbSession* session) {
  if (!connect_fields_usable(session)) {
    util_log(3, kModule, __LINE__, "Devevoza server rejected connection");
    return kRejected;
  }
  std::string target = "devevoza:T:" + session->host + ":" + session->port + ":" + session->database;
  for (int attempt = 1;; ++attempt) {
    std::string name = next_connection_name();
    tpe_sqlconnect(target.c_str(), name.c_str(), session->user.c_str(), session->password.c_str(),
                   nullptr, &session->sqlca);
    if (session->sqlca.sqlcode == TPE_NAME_IN_USE && attempt < DB_CONNECT_NAME_TRIES) {
      drain(&session->sqlca);
      continue;
    }
    if (failed(session->sqlca)) {
      queue(server_list(session), &session->sqlca);
      util_log(3, kModule, __LINE__, "Devevoza server rejected connection");
      return kRejected;
    }
    session->connectionName = name;
    session->db = tpe_get_curdbhdl();
    session->tm = tpe_get_curtmhdl();
    session->connected = 1;
    return 0;
  }
}

int DB_Disconnect(DbSession* session) {
  tpe_sql_disconnect(0, session->connectionName.c_str(), &session->sqlca);
  bool bad = failed(session->sqlca);
  drain(&session->sqlca);
  return bad ? kGeneral : 0;
}

int DB_SetOption(DbSession*, int type, int item, long) {
  if (type == 1) return item == 1 || item == 109 ? 0 : kGeneral;
  return type == 2 ? 0 : kGeneral;
}

int DB_QueryFormat(DbSession*, int type, int kind, DbFormat* out) {
  if (type == 1) return kGeneral;
  if (type != 2) return 0;
  switch (kind) {
    case 1:
    case 5: out->number = 1; return 0;
    // Times and timestamps carry microseconds, all the server keeps; it
    // reads a point before them.
    case 2: out->text = "'%02u:%02u:%02u.%06u'"; return 0;
    case 3: out->text = "'%04u/%02u/%02u'"; return 0;
    case 4: out->text = "'%04u/%02u/%02u %02u:%02u:%02u.%06u'"; return 0;
    default: return kGeneral;
  }
}

int DB_EndTran(DbSession* session, int action) {
  DvzDiagList* list = connection_list(session);
  int rc = make_current(session, list) ? 0 : kGeneral;
  if (action == 1 || (action != 2 && action != 3)) return rc;
  if (action == 3) {
    tpe_tm_mark_abort(session->tm, &session->sqlca);
    if (failed(session->sqlca)) rc = queue(list, &session->sqlca);
  }
  tpe_tm_end_trans(session->tm, &session->sqlca);
  if (failed(session->sqlca)) rc = queue(list, &session->sqlca);
  DB_InvalidateCursors(session);
  session->connected = 0;
  return rc;
}

int DB_SetAutocommit(DbSession* session, bool on) {
  tpe_tm_set_autocommit(session->tm, on ? 1 : 0, &session->sqlca);
  return failed(session->sqlca) ? queue(connection_list(session), &session->sqlca) : 0;
}

bool DB_ConnectionDead(DbSession* session) { return !session || !session->db || tpe_connection_dead(session->db) != 0; }

int DB_SetIsolation(DbSession* session, int bit) {
  int level;
  switch (bit) {
    case 1: level = 0; break;
    case 2: level = 1; break;
    case 4: level = 2; break;
    case 8: level = 3; break;
    default: return DRVERR_INVALID_ARGUMENT;
  }
  DvzDiagList* list = connection_list(session);
  int rc = make_current(session, list) ? 0 : kGeneral;
  tpe_tm_set_level(level, &session->sqlca);
  if (failed(session->sqlca)) rc = queue(list, &session->sqlca);
  return rc;
}

int DB_GetIsolation(DbSession* session) {
  int fallback = session->connection ? session->connection->defaultIsolation : 0;
  if (!make_current(session, connection_list(session))) return fallback;
  int level = tpe_tm_get_level();
  return level >= 0 && level <= 3 ? 1 << level : fallback;
}

void DB_InvalidateCursors(DbSession* session) {
  for (DbCursor* cursor : session->cursors)
    if (cursor->statement) cursor->statement->needsReprepare = 1;
}

// ---- Cursors -------------------------------------------------------------------

int DB_CursorNew(DbSession* session, DbStatement* statement, DbCursor** cursor) {
  if (!cursor) return DRVERR_INVALID_ARGUMENT;
  *cursor = nullptr;
  try {
    auto made = std::make_unique<DbCursor>();
    made->session = session;
    made->statement = statement;
    if (session) session->cursors.push_back(made.get());
    if (statement) statement->dbCursor = made.get();
    *cursor = made.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
}

void DB_CursorFree(DbCursor* cursor) {
  if (!cursor) return;
  if (DbSession* s = cursor->session) {
    // The server statement goes with the cursor: a long-running
    // application would otherwise grow the server's memory.
    if (cursor->ref) {
      tpe_release_cursor(cursor->ref, &s->sqlca);
      drain(&s->sqlca);
    }
    std::erase(s->cursors, cursor);
  }
  if (cursor->statement && cursor->statement->dbCursor == cursor) cursor->statement->dbCursor = nullptr;
  delete cursor;
}

int DB_Prepare(DbCursor* cursor) {
  if (!cursor->session) return kGeneral;
  DvzDiagList* list = statement_list(cursor);
  int rc = make_current(cursor->session, list) ? 0 : kGeneral;
  // A statement run once keeps its esql92 cursor (found by the id) from one
  // prepare to the next; any other gets a new server statement, prepared
  // and described afresh.
  const bool runsOnce = cursor->statement && cursor->statement->runsOnce;
  if (!runsOnce || cursor->id == DbCursor{}.id) {
    Uuid id;
    UuidCreate(&id);
    std::memcpy(cursor->id.data(), &id, sizeof id);
  }
  cursor->kind = cursor->statement ? cursor->statement->kind : DB_STMT_OTHER;
  int prepared = set_and_prepare(cursor, list);
  if (prepared == kSyntax) return kSyntax;
  if (cursor->statement) cursor->statement->needsReprepare = 0;
  return rc != 0 ? rc : prepared;
}

int DB_PrepareCall(DbCursor* cursor) { return DB_Prepare(cursor); }

int DB_DescribeOutput(DbCursor* cursor) {
  if (!cursor->session) return kGeneral;
  int rc = make_current(cursor->session, statement_list(cursor)) ? 0 : kGeneral;
  esql92::SqldaPtr area;
  if (int described = describe(cursor, DVZ_SQLDA_RESULT, &area); described != 0) return described;
  uint32_t count = 0;
  if (DVZ_SQLDA_Get_DA_Attribute_dh_u32_t(area.get(), DVZ_DA_COUNT, &count, &cursor->session->sqlca) < 0)
    return queue(statement_list(cursor), &cursor->session->sqlca);
  DbStatement* st = cursor->statement;
  ColumnDesc* ignoredDescs = nullptr;
  int32_t ignoredCount = 0;
  int filled = fill_descs(cursor, area.get(), count, false, st ? &st->columns : &ignoredDescs,
                          st ? &st->columnCount : &ignoredCount, &cursor->columns);
  ColDescArrayFree(ignoredDescs, ignoredCount);
  if (filled != 0) return filled;
  cursor->output = std::move(area);
  cursor->columnCount = count;
  cursor->describedWith = cursor->declaredTypes;
  return rc;
}

int DB_DescribeInput(DbCursor* cursor) {
  if (!cursor->session) return kGeneral;
  int rc = make_current(cursor->session, statement_list(cursor)) ? 0 : kGeneral;
  esql92::SqldaPtr area;
  if (int described = describe(cursor, DVZ_SQLDA_PARAMS, &area); described != 0) return described;
  uint32_t count = static_cast<uint32_t>(area->count) & 0xFFFF;
  DbStatement* st = cursor->statement;
  ColumnDesc* ignoredDescs = nullptr;
  int32_t ignoredCount = 0;
  int filled = fill_descs(cursor, area.get(), count, true, st ? &st->paramDescs : &ignoredDescs,
                          st ? &st->paramCount : &ignoredCount, nullptr);
  ColDescArrayFree(ignoredDescs, ignoredCount);
  if (filled != 0) return filled;
  cursor->input = std::move(area);
  cursor->paramCount = count;
  cursor->params.assign(count, DbParamInfo{});
  return rc;
}

namespace {

// A parameter's direction as bound: a procedure call's from its binding
// record; every parameter of any other statement is an input (the ODBC
// layer sends a value for each of them).
int16_t bound_kind(const DbStatement* st, uint32_t i) {
  if (!st->isCall || i >= static_cast<uint32_t>(st->bindingCount)) return DB_PARAM_INPUT;
  return st->bindings[i].kind;
}

bool takes_value(int16_t kind) { return kind != DB_PARAM_OUTPUT; }
bool gives_value(int16_t kind) { return kind == DB_PARAM_OUTPUT || kind == DB_PARAM_INOUT; }

int wrong_count(DbStatement* st) {
  DVZ_PostError(&st->diag, kWrongParamCount);
  return kWrongParamCount;
}

// The esql92 type a parameter bound as an ODBC SQL type is declared as, so
// that the server reads the value as that type; 0 for text and the types
// the server has no counterpart of, which the statement decides.
int32_t declared_esql_type(int32_t sqlType) {
  static constexpr std::pair<int32_t, int32_t> kDeclared[] = {
      {SQL_BIT, ESQL92_BIT},           {SQL_TINYINT, ESQL92_SMALLINT},  {SQL_SMALLINT, ESQL92_SMALLINT},
      {SQL_INTEGER, ESQL92_INTEGER},   {SQL_BIGINT, ESQL92_BIGINT},     {SQL_NUMERIC, ESQL92_NUMERIC},
      {SQL_DECIMAL, ESQL92_NUMERIC},   {SQL_REAL, ESQL92_REAL},         {SQL_FLOAT, ESQL92_DOUBLE},
      {SQL_DOUBLE, ESQL92_DOUBLE},     {SQL_DATE, ESQL92_DATE},         {SQL_TYPE_DATE, ESQL92_DATE},
      {SQL_TIME, ESQL92_TIME},         {SQL_TYPE_TIME, ESQL92_TIME},    {SQL_TIMESTAMP, ESQL92_TIMESTAMP},
      {SQL_TYPE_TIMESTAMP, ESQL92_TIMESTAMP}, {SQL_BINARY, ESQL92_VARBINARY}, {SQL_VARBINARY, ESQL92_VARBINARY},
      {SQL_LONGVARBINARY, ESQL92_VARBINARY},
  };
  for (const auto& [sql, esql] : kDeclared)
    if (sql == sqlType) return esql;
  return 0;
}

// Tells esql92 the types the statement's parameters are bound as.
int declare_bound_types(DbCursor* cursor) {
  const DbStatement* st = cursor->statement;
  std::vector<int32_t> types(cursor->paramCount, 0);
  for (uint32_t i = 0; i < cursor->paramCount && i < static_cast<uint32_t>(st->bindingCount); ++i)
    types[i] = declared_esql_type(st->bindings[i].sqlType);
  cursor->declaredTypes = types;
  tpe_declare_params(cursor->ref, types.data(), cursor->paramCount, &cursor->session->sqlca);
  return failed(cursor->session->sqlca) ? queue(statement_list(cursor), &cursor->session->sqlca) : 0;
}

}  // namespace

// The parameter dataset holds one column per input and input-output
// parameter, the output dataset one per output and input-output parameter,
// each in parameter order.
int DB_BindInputs(DbCursor* cursor) {
  DbStatement* st = cursor->statement;
  if (!st || cursor->paramCount == 0 || !cursor->input) return 0;
  uint32_t inputs = 0, outputs = 0;
  for (uint32_t i = 0; i < cursor->paramCount; ++i) {
    inputs += takes_value(bound_kind(st, i)) ? 1 : 0;
    outputs += gives_value(bound_kind(st, i)) ? 1 : 0;
  }
  Dataset* values = st->params;
  Dataset* out = st->outParams;
  if ((inputs > 0 && (!values || values->colCount < inputs)) || (outputs > 0 && (!out || out->colCount < outputs)))
    return wrong_count(st);
  int32_t available = !values ? 1 : values->rowCount > 0 ? values->rowCount : values->rowCapacity;
  int32_t first = st->kind == DB_STMT_SELECT ? st->currentParamSet : 0;
  int32_t rows = st->kind == DB_STMT_SELECT ? 1 : available;
  if (rows < 1 || first + rows > available || (out && out->rowCapacity < rows)) return wrong_count(st);
  if (DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(cursor->input.get(), DVZ_DA_ROWS, static_cast<uint32_t>(rows),
                                          &cursor->session->sqlca) < 0)
    return queue(&st->diag, &cursor->session->sqlca);
  uint32_t inColumn = 0, outColumn = 0;
  for (uint32_t i = 0; i < cursor->paramCount; ++i) {
    const int16_t kind = bound_kind(st, i);
    const int16_t digits = i < static_cast<uint32_t>(st->bindingCount) ? st->bindings[i].decimalDigits : 0;
    int rc;
    if (kind == DB_PARAM_OUTPUT)
      rc = DB_PutOutputBuffer(cursor, i, &out->columns[outColumn++], rows, digits);
    else if (kind == DB_PARAM_INOUT)
      rc = DB_PutInOutValue(cursor, i, &values->columns[inColumn++], &out->columns[outColumn++], first, rows,
                            digits);
    else
      rc = DB_PutInputValue(cursor, i, &values->columns[inColumn++], first, rows, digits);
    if (rc != 0) return rc;
  }
  return st->isCall ? 0 : declare_bound_types(cursor);
}

// What a call that sends the cursor's inputs does first: makes the session
// current, binds plain inputs and, when asked, prepares the statement again
// if it was marked. Answers 0 to go on, else the code to return; *rc gets
// the answer for when the call itself succeeds (the general error when the
// session could not be made current: the esql92 call still runs and
// reports what went wrong).
static int start_input_call(DbCursor* cursor, bool reprepare, int* rc) {
  *rc = make_current(cursor->session, statement_list(cursor)) ? 0 : kGeneral;
  if (binds_plain_inputs(cursor))
    if (int bound = DB_BindInputs(cursor); bound != 0) return bound;
  if (reprepare)
    if (int prepared = reprepare_if_marked(cursor); prepared != 0) return prepared;
  return 0;
}

int DB_CursorDeclare(DbCursor* cursor) {
  DbSession* s = cursor->session;
  if (!s) return kGeneral;
  int rc;
  if (int stop = start_input_call(cursor, true, &rc)) return stop;
  DvzDiagList* list = statement_list(cursor);
  tpe_sqldeclare(s->tm, s->db, cursor->ref, cursor->input.get(), &s->sqlca);
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  return rc;
}

int DB_CursorOpen(DbCursor* cursor) {
  DbSession* s = cursor->session;
  if (!s) return kGeneral;
  int rc;
  if (int stop = start_input_call(cursor, false, &rc)) return stop;
  DvzDiagList* list = statement_list(cursor);
  tpe_sqlopen(s->tm, s->db, cursor->ref, cursor->input.get(), &s->sqlca);
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  if (cursor->statement) cursor->statement->rowCount = s->sqlca.rows_processed;
  rc = with_warnings(list, &s->sqlca, rc);
  // The ODBC layer describes the result again after each execute.
  if (cursor->declaredTypes != cursor->describedWith && cursor->columnCount > 0)
    if (int described = DB_DescribeOutput(cursor); described != 0) return described;
  return rc;
}

int DB_Execute(DbCursor* cursor) {
  DbSession* s = cursor->session;
  if (!s) return kGeneral;
  int rc;
  if (int stop = start_input_call(cursor, true, &rc)) return stop;
  DvzDiagList* list = statement_list(cursor);
  tpe_sqlexecute(s->tm, s->db, cursor->ref, cursor->input.get(), &s->sqlca);
  // After a failure the count says which parameter set failed.
  if (cursor->statement) cursor->statement->rowCount = s->sqlca.rows_processed;
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  return with_warnings(list, &s->sqlca, rc);
}

int DB_Fetch(DbCursor* cursor, Dataset* dataset, int* atEnd) {
  DbSession* s = cursor->session;
  if (!s || !cursor->output) return kGeneral;
  DvzDiagList* list = statement_list(cursor);
  int rc = make_current(s, list) ? 0 : kGeneral;
  if (atEnd) *atEnd = 0;
  uint32_t rows = dataset->rowCapacity > 0 ? static_cast<uint32_t>(dataset->rowCapacity) : 0;
  if (rows == 0) return kGeneral;
  if (int set = DB_SetFetchBuffers(cursor, dataset, rows); set != 0) return set;
  s->sqlca.rows_fetched = 0;
  tpe_sqlfetch(s->tm, s->db, cursor->ref, cursor->output.get(), &s->sqlca);
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  dataset->rowCount = std::clamp<int32_t>(s->sqlca.rows_fetched, 0, static_cast<int32_t>(rows));
  if (atEnd) *atEnd = s->sqlca.sqlcode == TPE_NO_MORE_ROWS;
  if (s->sqlca.sqlcode == TPE_NO_MORE_ROWS) tpe_sqlc_clear(&s->sqlca);
  // The server's notices met while the rows were produced.
  return with_warnings(list, &s->sqlca, rc);
}

int DB_CursorClose(DbCursor* cursor) {
  DbSession* s = cursor->session;
  if (!s) return kGeneral;
  DvzDiagList* list = statement_list(cursor);
  int rc = make_current(s, list) ? 0 : kGeneral;
  bool marked = cursor->statement && cursor->statement->needsReprepare;
  if (marked || !is_query_or_call(cursor) || !cursor->ref) return rc;
  tpe_sqlclose(s->tm, s->db, cursor->ref, &s->sqlca);
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  return rc;
}

void DB_CursorFreeBuffers(DbCursor* cursor) {
  cursor->output.reset();
  cursor->input.reset();
  cursor->columnCount = 0;
  cursor->paramCount = 0;
  cursor->fetchIndicators.clear();
  cursor->columns.clear();
  cursor->params.clear();
}

int DB_ExecImmediate(DbSession* session, DbCursor* cursor) {
  DvzDiagList* list = connection_list(session);
  int rc = make_current(session, list) ? 0 : kGeneral;
  tpe_sqlexecute(session->tm, session->db, cursor->ref, cursor->input.get(), &session->sqlca);
  if (failed(session->sqlca)) return queue(list, &session->sqlca);
  return rc;
}

int DB_ExecuteCall(DbCursor* cursor) {
  DbStatement* st = cursor->statement;
  if (int bound = DB_BindInputs(cursor); bound != 0) return bound;
  int warned = 0;  // the server's notices do not stop the call
  // A function's rows are the call's result set: the open runs it. A
  // procedure (or a return value) runs at the execute.
  const bool rows = cursor->columnCount >= 1;
  for (int (*step)(DbCursor*) : {DB_Execute, DB_CursorDeclare, DB_CursorOpen}) {
    if (rows && step == DB_Execute) continue;
    int rc = step(cursor);
    if (rc == DB_WARNING) warned = rc;
    else if (rc != 0) return rc;
  }
  if (st && st->outParams && cursor->input) {
    Dataset* out = st->outParams;
    out->rowCount = std::min(static_cast<int32_t>(cursor->input->rows), out->rowCapacity);
    uint32_t column = 0;
    for (uint32_t i = 0; i < cursor->paramCount && column < out->colCount; ++i) {
      if (!gives_value(bound_kind(st, i))) continue;
      if (int rc = DB_CopyOutParam(cursor, i, &out->columns[column++], out->rowCount); rc != 0) return rc;
    }
  }
  if (st && cursor->columnCount >= 1) st->rowsAvailable = 1;
  return warned;
}

int DB_MoreResultsFirst(DbCursor*) { return 0; }
int DB_MoreResultsNext(DbCursor* cursor) {
  DbSession* s = cursor ? cursor->session : nullptr;
  if (!s || !cursor->ref) return DRVERR_NO_MORE_RESULTS;
  DvzDiagList* list = statement_list(cursor);
  int rc = make_current(s, list) ? 0 : kGeneral;
  int next = tpe_sqlmore_results(s->tm, s->db, cursor->ref, &s->sqlca);
  if (failed(s->sqlca)) return queue(list, &s->sqlca);
  if (next == TPE_NO_MORE_ROWS) return DRVERR_NO_MORE_RESULTS;
  if (cursor->statement) cursor->statement->rowCount = s->sqlca.rows_processed;
  return rc != 0 ? rc : DB_DescribeOutput(cursor);
}
int DB_GetDataPiecewise(DbCursor*) { return DRVERR_NOT_CAPABLE; }
int DB_NeedsPiecewise(int32_t) { return 0; }
