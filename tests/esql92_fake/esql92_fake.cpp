/*
 * Stands in for the tpe_ call interface in tests, with no server behind it. A test scripts replies
 * under function names and sets the columns, parameters, level and fetch hook; the code under test
 * then makes its calls. Nearly every call takes the lock and goes through answer(), which records
 * it, takes the next reply scripted for that name and writes it into the status area. The test
 * reads the record back afterwards. All of this lives in one global state, so reset() has to run
 * between tests that must not see each other's calls.
 */
#include "tests/esql92_fake/esql92_fake.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/esql92/sqlda_internal.h"
#include "platform/esql92/status_area.h"

// The database and transaction handles are empty because only their addresses are used: callers
// get a pointer and hand it back.
struct tpe_database {};
struct tpe_transaction {};
// Keeps the text given to tpe_set_cursor, because tpe_sqlprepare receives only the cursor and
// records the text from here.
struct tpe_cursor {
  std::array<unsigned char, 16> id{};
  std::string text;
};

namespace esql92_fake {
namespace {

struct State {
  std::map<std::string, std::deque<Reply>> replies;
  std::vector<Call> calls;
  std::vector<Column> columns, params;
  int level = 1;
  std::function<void(DVZ_SQLDA*, tpe_sqlca*)> fetch_hook;
  // Held by pointer so that a cursor keeps its address when the vector grows; callers hold the raw
  // pointers.
  std::vector<std::unique_ptr<tpe_cursor>> cursors;
  bool connected = false;
};

// Recursive because the fetch hook runs while tpe_sqlfetch holds the lock, and a hook that calls
// script() or another tpe_ function would otherwise block itself. answer() and describe() take no
// lock and rely on their caller to hold it.
std::recursive_mutex g_lock;
State g_state;
tpe_database g_db;
tpe_transaction g_tm;

using Guard = std::lock_guard<std::recursive_mutex>;

// Records the call and answers its scripted reply into the status area.
int answer(const char* function, tpe_sqlca* sqlca, std::string text = {}, const tpe_cursor* cursor = nullptr,
           int number = 0) {
  Call call{function, std::move(text), {}, number};
  if (cursor) call.id = cursor->id;
  g_state.calls.push_back(call);
  Reply reply;
  auto& queue = g_state.replies[function];
  // With nothing scripted under this name the default Reply is used, so a test scripts only the
  // calls whose outcome matters to it.
  if (!queue.empty()) {
    reply = std::move(queue.front());
    queue.pop_front();
  }
  // Without a status area the result itself carries the reply: the code of the first message, or
  // the status if there is none.
  if (!sqlca) return reply.messages.empty() ? reply.status : reply.messages[0].code;
  // The reset comes first because it drops whatever an earlier call left in the area, queued
  // messages included.
  esql92::sqlca_reset(sqlca);
  sqlca->sqlcode = reply.status;
  for (const Message& m : reply.messages) esql92::sqlca_add_message(sqlca, m.code, m.sqlstate, m.text);
  sqlca->rows_processed = reply.rows_processed;
  sqlca->rows_fetched = reply.rows_fetched;
  return sqlca->sqlcode;
}

int describe(const std::vector<Column>& columns, DVZ_SQLDA* sqlda, uint32_t entries, tpe_sqlca* sqlca) {
  if (!sqlda) return sqlca->sqlcode;
  // When the columns do not fit, nothing is written but the count, as the negative of the number
  // needed: 3 columns for 2 entries give -3. The status code stays as it was, so the caller has to
  // look at the count.
  if (columns.size() > std::min(entries, sqlda->capacity)) {
    sqlda->count = -static_cast<int32_t>(columns.size());
    return sqlca->sqlcode;
  }
  for (uint32_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    sqlda->types[i] = c.type;
    sqlda->lengths[i] = c.length;
    sqlda->precisions[i] = c.precision;
    sqlda->scales[i] = c.scale;
    sqlda->nullable[i] = c.nullable;
    sqlda->updatable[i] = c.updatable;
    esql92::sqlda_set_name(sqlda, i, c.name.empty() ? nullptr : c.name.c_str());
  }
  sqlda->count = static_cast<int32_t>(columns.size());
  return sqlca->sqlcode;
}

}  // namespace

Reply failure(int32_t code, const std::string& sqlstate, const std::string& text) {
  Reply r;
  // Only the message carries the code; answer() passes it on when it adds the message to the
  // status area.
  r.messages.push_back({code, sqlstate, text});
  return r;
}

void reset() {
  Guard guard(g_lock);
  // Destroys the cursors too, so pointers obtained from tpe_set_cursor must not be used after
  // this.
  g_state = State{};
}

void script(const std::string& function, Reply reply) {
  Guard guard(g_lock);
  // Replies queue up per function and are used once each, in the order scripted. The name must
  // equal the one that the function passes to answer(), such as "tpe_sqlfetch".
  g_state.replies[function].push_back(std::move(reply));
}

void set_columns(std::vector<Column> columns) {
  Guard guard(g_lock);
  g_state.columns = std::move(columns);
}

void set_params(std::vector<Column> params) {
  Guard guard(g_lock);
  g_state.params = std::move(params);
}

void set_level(int level) {
  Guard guard(g_lock);
  g_state.level = level;
}

void on_fetch(std::function<void(DVZ_SQLDA*, tpe_sqlca*)> hook) {
  Guard guard(g_lock);
  g_state.fetch_hook = std::move(hook);
}

std::vector<Call> calls() {
  Guard guard(g_lock);
  // Returns a copy, which later calls and reset() leave unchanged.
  return g_state.calls;
}

std::vector<std::string> call_names() {
  Guard guard(g_lock);
  std::vector<std::string> names;
  for (const Call& c : g_state.calls) names.push_back(c.function);
  return names;
}

}  // namespace esql92_fake

using esql92_fake::answer;
using esql92_fake::g_lock;
using esql92_fake::g_state;
using esql92_fake::Guard;

int tpe_sqlconnect(const char* /*connect_string*/, const char* connection_name, const char* /*user*/,
                   const char* /*password*/, const char* /*reserved*/, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  int rc = answer("tpe_sqlconnect", sqlca, connection_name ? connection_name : "");
  // A positive code still connects; only a negative one leaves the handles null.
  if (rc >= 0) g_state.connected = true;
  return rc;
}

int tpe_sql_setconnection(const char* connection_name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sql_setconnection", sqlca, connection_name ? connection_name : "");
}

int tpe_sql_disconnect(int /*flags*/, const char* connection_name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  int rc = answer("tpe_sql_disconnect", sqlca, connection_name ? connection_name : "");
  // The connection is gone whatever the reply says, even a scripted failure.
  g_state.connected = false;
  return rc;
}

int tpe_sqlcancel(tpe_dbhdl) { return 0; }

tpe_dbhdl tpe_get_curdbhdl() {
  Guard guard(g_lock);
  return g_state.connected ? &esql92_fake::g_db : nullptr;
}

tpe_tmhdl tpe_get_curtmhdl() {
  Guard guard(g_lock);
  return g_state.connected ? &esql92_fake::g_tm : nullptr;
}

int tpe_set_cursor(tpe_tmhdl, tpe_dbhdl, tpe_cursor** cursor, const unsigned char id[16], int /*dynamic*/,
                   const char* text, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  tpe_cursor* found = nullptr;
  // A cursor is known by its 16-byte id: setting the same id again gives the same pointer with the
  // new text.
  for (auto& c : g_state.cursors)
    if (std::memcmp(c->id.data(), id, 16) == 0) found = c.get();
  if (!found) {
    g_state.cursors.push_back(std::make_unique<tpe_cursor>());
    found = g_state.cursors.back().get();
    std::memcpy(found->id.data(), id, 16);
  }
  found->text = text ? text : "";
  *cursor = found;
  // The cursor and its text are already in place here, so a scripted failure changes only the code
  // and the messages.
  return answer("tpe_set_cursor", sqlca, found->text, found);
}

int tpe_set_cursorname(tpe_cursor* cursor, const char* name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_set_cursorname", sqlca, name ? name : "", cursor);
}

int tpe_sqlprepare(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqlprepare", sqlca, cursor ? cursor->text : "", cursor);
}

int tpe_sqldescribe(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA* sqlda, tpe_sqlca* sqlca,
                    uint32_t entries, int /*kind*/) {
  Guard guard(g_lock);
  // Columns are filled in only after a reply that is not negative. The number recorded is how many
  // entries the caller offered.
  if (answer("tpe_sqldescribe", sqlca, {}, cursor, static_cast<int>(entries)) < 0) return sqlca->sqlcode;
  return esql92_fake::describe(g_state.columns, sqlda, entries, sqlca);
}

int tpe_sqldescribe_input(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA* sqlda, tpe_sqlca* sqlca,
                          uint32_t entries, int /*kind*/) {
  Guard guard(g_lock);
  if (answer("tpe_sqldescribe_input", sqlca, {}, cursor, static_cast<int>(entries)) < 0) return sqlca->sqlcode;
  return esql92_fake::describe(g_state.params, sqlda, entries, sqlca);
}

int tpe_sqldeclare(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA*, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqldeclare", sqlca, {}, cursor);
}

int tpe_sqlopen(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA*, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqlopen", sqlca, {}, cursor);
}

int tpe_sqlfetch(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA* output, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  int rc = answer("tpe_sqlfetch", sqlca, {}, cursor, output ? static_cast<int>(output->rows) : 0);
  // Lets a test write rows into the output area. It runs only after a reply of exactly 0, so a
  // scripted warning or end of data skips it.
  if (rc == 0 && g_state.fetch_hook) g_state.fetch_hook(output, sqlca);
  // Read again instead of returning rc, since the hook may have changed the code: if it sets 100,
  // the fetch returns 100.
  return sqlca->sqlcode;
}

int tpe_sqlclose(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqlclose", sqlca, {}, cursor);
}

int tpe_sqlexecute(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, DVZ_SQLDA* input, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqlexecute", sqlca, {}, cursor, input ? static_cast<int>(input->rows) : 0);
}

int tpe_sqlmore_results(tpe_tmhdl, tpe_dbhdl, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_sqlmore_results", sqlca, {}, cursor);
}

int tpe_backslash_escapes(tpe_dbhdl) { return 0; }

int tpe_release_cursor(tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  // The cursor stays in the list until reset(), so its pointer remains valid and its id can be set
  // again.
  return answer("tpe_release_cursor", sqlca, {}, cursor);
}

int tpe_connection_dead(tpe_dbhdl) {
  Guard guard(g_lock);
  // No status area is passed, so the scripted status comes straight back as the answer.
  return answer("tpe_connection_dead", nullptr);
}

// Declared types change nothing the fake answers; the call is not recorded.
int tpe_declare_params(tpe_cursor*, const int32_t*, uint32_t, tpe_sqlca* sqlca) {
  esql92::sqlca_reset(sqlca);
  return 0;
}

int tpe_tm_end_trans(tpe_tmhdl, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_tm_end_trans", sqlca);
}

int tpe_tm_mark_abort(tpe_tmhdl, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_tm_mark_abort", sqlca);
}

int tpe_tm_set_autocommit(tpe_tmhdl, int on, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_tm_set_autocommit", sqlca, {}, nullptr, on);
}

int tpe_tm_set_level(int level, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  // The level is only recorded; tpe_tm_get_level keeps answering what the test gave to
  // set_level().
  return answer("tpe_tm_set_level", sqlca, {}, nullptr, level);
}

int tpe_tm_get_level() {
  Guard guard(g_lock);
  // Called for the record alone: a reply scripted for this name is used up, but its status is
  // dropped.
  answer("tpe_tm_get_level", nullptr);
  return g_state.level;
}

// The branch calls: scripted like the others.
int tpe_xa_max_prepared(tpe_tmhdl, int32_t* count, tpe_sqlca* sqlca) {
  // The count is 0 whatever is scripted; a reply decides only the code, the messages and the row
  // counts.
  Guard guard(g_lock);
  *count = 0;
  return answer("tpe_xa_max_prepared", sqlca);
}

int tpe_xa_begin(tpe_tmhdl, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_xa_begin", sqlca);
}

int tpe_xa_prepare(tpe_tmhdl, const char* gid, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_xa_prepare", sqlca, gid ? gid : "");
}

int tpe_xa_end(tpe_tmhdl, int commit, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_xa_end", sqlca, {}, nullptr, commit);
}

int tpe_xa_resolve(tpe_tmhdl, const char* gid, int commit, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  return answer("tpe_xa_resolve", sqlca, gid ? gid : "", nullptr, commit);
}

int tpe_xa_recover(tpe_tmhdl, const char*, void (*)(const char*, void*), void*, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  // The callback is never called, so no branch is reported even when the reply succeeds.
  return answer("tpe_xa_recover", sqlca);
}
