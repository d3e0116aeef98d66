// The dynamic-SQL operations over scripted statement procedures: the road a
// back end takes for one query (prepare, describe, parameters, open, fetch
// to the end, close and open again, free), every refusal with its message,
// status and SQLSTATE, positioned statements on a shared cursor, DDL
// transaction ends, and generated cursor names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/temp_stack.h"
#include "esql_fixture.h"

namespace dvztest {
namespace {

// What the scripted compiler and runtime do: a DECLARE compiles into
// `columns` integer columns, every item gets one input per marker type, a
// query yields `rows` rows (the row number into the first output entry),
// and other statements run as `execute` says.
struct DynScript {
  // The number of columns also sizes the area that describedArea allocates, whose entries point
  // into an array of eight, so a script used with that helper keeps it at 8 or below.
  int columns = 3;
  int16_t columnType = 4;
  // One kType value per marker, in marker order. A test sets this before it prepares, because the
  // compile step reads it then; an empty list means the statement takes no inputs.
  std::vector<int> markers;
  int rows = 2;
  // Rows the open query still has to give. The run of a DECLARE refills it from rows, so closing
  // and opening again starts at row 1.
  int rowsLeft = 0;
  int compiles = 0;
  int runs = 0;
  // What the close step returns. A nonzero value lets a test make the closing of a bound cursor
  // fail.
  int closeResult = 0;
  int compileResult = 0;
  // Run for every statement that is neither a DECLARE nor a FETCH. It may set esqlErrorWord as
  // well as return a result, which is how the DDL test tells success from failure.
  std::function<int()> execute = [] { return 0; };
  // Steps in the order they were called, as exact texts such as "compile 256" or "enter cursor".
  // Tests clear it before a call to see that call's steps alone.
  std::vector<std::string> log;
};
// The step functions are plain function pointers with no argument for test data, so they reach the
// running test's script through this pointer. SetUp sets it and TearDown clears it; no step may
// run outside that span.
DynScript* dyn = nullptr;

// Stands in for the column description a real compile would leave on the item. The area comes from
// the request's item pool, so it lives as long as that pool and is not freed on its own.
void dynDescribeColumns(EsqlRequest* request, EsqlStmtItem* item) {
  auto* area = static_cast<Sqlda*>(poolAllocZ(&request->itemPool, sqldaBytes(dyn->columns)));
  esqlSqldaInit(area, dyn->columns);
  area->used = static_cast<int16_t>(dyn->columns);
  for (int i = 0; i < dyn->columns; ++i) {
    SqldaEntry* entry = sqldaEntry(area, i);
    entry->type = entry->describedType = dyn->columnType;
    entry->length = 4;
    entry->nullable = 1;
    std::snprintf(entry->name, sizeof entry->name, "c%d", i);
  }
  item->described = area;
}

// Builds the input list in marker order by keeping the address of the last link. The first store
// overwrites item->inputs, so the item must come in with no inputs. Numbers count from 1 and names
// from 0: the first marker is number 1 and "esqli0".
void dynBindMarkers(EsqlStmtItem* item) {
  EsqlHostVar** tail = &item->inputs;
  for (size_t k = 0; k < dyn->markers.size(); ++k) {
    EsqlHostVar* var = esqlTakeHostVar();
    var->direction = kEsqlHostInput;
    var->dataType = static_cast<uint8_t>(dyn->markers[k]);
    var->number = static_cast<int16_t>(k + 1);
    // The remainder keeps the suffix to two digits, so marker 101 would be named "esqli0" again
    // while its number stays 101.
    std::snprintf(var->name, sizeof var->name, "esqli%d", static_cast<int>(k % 100));
    *tail = var;
    tail = &var->next;
    ++item->inputCount;
  }
}

// A FETCH item gets no inputs, because the markers belong to the query that was opened. The
// scripted result is returned after the columns and inputs are attached, so a failing compile
// leaves a partly filled item for the caller to release.
int dynCompileStep(EsqlRequest* request, ProcDesc*) {
  EsqlStmtItem* item = request->current;
  ++dyn->compiles;
  dyn->log.push_back("compile " + std::to_string(item->kind));
  if (item->kind == kEsqlKindDeclare) dynDescribeColumns(request, item);
  if (item->kind != kEsqlKindFetch) dynBindMarkers(item);
  return dyn->compileResult;
}
int dynSegmentsStep(ProcDesc*) { return 0; }
int dynBindStep(ProcDesc*) { return 0; }
// Results travel two ways here: the return value says whether the run failed, while the end of the
// rows is reported in esqlErrorWord with a return of 0.
int dynRunStep(ProcDesc*, EsqlCursor*) {
  EsqlStmtItem* item = esqlCurrentRequest->current;
  ++dyn->runs;
  dyn->log.push_back("run " + std::to_string(item->kind));
  switch (item->kind) {
    case kEsqlKindDeclare: dyn->rowsLeft = dyn->rows; return 0;
    case kEsqlKindFetch:
      if (dyn->rowsLeft == 0) {
        esqlErrorWord = kEsqlErrorEndOfRows;
        return 0;
      }
      *static_cast<int32_t*>(sqldaEntry(item->hostSqlda, 0)->data) = dyn->rows - --dyn->rowsLeft;
      return 0;
    default: return dyn->execute();
  }
}
void dynUnbindStep(ProcDesc*) {}
void dynSwitchStep(EsqlCursor*, bool enter) { dyn->log.push_back(enter ? "enter cursor" : "leave cursor"); }
int dynCloseStep(EsqlBoundCursor*, const char*) { return dyn->closeResult; }
void dynReleaseStep(EsqlCursor*) {}
// Used in place of the run step when the statement itself bound the cursor. It gives the end of
// the rows as its return value, not through esqlErrorWord, and the log line proves which road the
// fetch took.
int dynFetchRowStep(EsqlBoundCursor*, EsqlCursor*, ValueCell**, int, int) {
  dyn->log.push_back("fetch bound row");
  return kEsqlErrorEndOfRows;
}

// The steps are matched by position, so their order must follow the members of EsqlProcSteps.
constexpr EsqlProcSteps kDynSteps{dynCompileStep, dynSegmentsStep, dynBindStep,    dynRunStep,     dynUnbindStep,
                                  dynSwitchStep,  dynCloseStep,    dynReleaseStep, dynFetchRowStep};

// One host value per entry: an integer or a short text.
struct Inputs {
  // The values and texts have room for eight entries, so count and every index given to set must
  // stay within that.
  explicit Inputs(int count) : area(sqldynalloc(count)) {}
  ~Inputs() { sqldynfree(area); }
  // Points the entry at storage inside this object, so the object must live until the open that
  // reads it has returned. Type 1 takes the text slot of the same index and every other type the
  // integer slot, even a type the operations will refuse.
  void set(int i, int16_t type, int32_t* indicator = nullptr) {
    SqldaEntry* entry = sqldaEntry(area, i);
    entry->type = type;
    entry->length = 8;
    entry->data = type == 1 ? static_cast<void*>(texts[i]) : static_cast<void*>(&numbers[i]);
    entry->indicator = indicator;
    // The used count only grows: after set(0) and set(1) it is 2, and setting entry 0 again leaves
    // it at 2.
    area->used = static_cast<int16_t>(std::max<int>(area->used, i + 1));
  }
  Sqlda* area;
  int32_t numbers[8] = {};
  char texts[8][16] = {};
};

class DynamicSql : public EsqlTest {
 protected:
  // The base SetUp comes first, because it makes the session and sets the mode word to 0; the
  // started mode and the scripted steps are then laid over that.
  void SetUp() override {
    EsqlTest::SetUp();
    if (!tstkBounds().bottom) tstkCreate();
    dyn = &script;
    esqlProcSteps = &kDynSteps;
    esqlModeWord.store(kEsqlModeStarted);
    esqlErrorWord = 0;
    std::snprintf(session->applicationName, sizeof session->applicationName, "kv");
    // Starts from an empty stack with one fresh level and ties the session to it. The DDL test
    // relies on this when it expects the current level to be 1.
    tmStackDiscard();
    session->transactionLevel = tmPushLevel(true);
  }
  void TearDown() override {
    // Takes the head of the list anew on each pass instead of following next, since the release
    // removes the request it is given. This runs while dyn and the scripted steps are still set,
    // because a release may call those steps.
    for (EsqlRequest* request = session->requests; request; request = session->requests)
      esqlReleaseItems(request, true, true);
    esqlReleaseSessionRecords(session);
    esqlFreeMsgQueue();
    // Drops the registered pointers to the fixture's own status and sqlState before the fixture is
    // destroyed.
    esqlSetStatusArea(nullptr, nullptr);
    esqlProcSteps = saved;
    dyn = nullptr;
    tmStackDiscard();
    tstkDestroy();
    EsqlTest::TearDown();
  }

  // Registers the status word and SQLSTATE area for the next call.
  void arm() {
    // No check expects 12345, so a call that fails to write its status is noticed. Arming also
    // clears the recorded messages and calls, so it must come directly before the call under test;
    // whatever the preparation issued is then not counted.
    status = 12345;
    std::memcpy(sqlState, "00000", 6);
    dvzfake::reset();
    esqlSetStatusArea(&status, sqlState);
  }
  // For statements that must prepare without error. The handle starts null, so no earlier request
  // is freed, and the returned request stays in the session until a test frees it or TearDown
  // does.
  EsqlRequest* prepare(const char* text, const char* name = "") {
    EsqlRequest* request = nullptr;
    arm();
    EXPECT_EQ(sqldynprep(&request, text, name), 0) << text << " " << lastMessage();
    return request;
  }
  // Opens with no input area, so script.markers must be empty; with a marker the open would be
  // refused for the missing area.
  EsqlRequest* openQuery(const char* text, const char* name = "") {
    EsqlRequest* request = prepare(text, name);
    arm();
    EXPECT_EQ(sqldynopen(request, nullptr), 0) << text;
    return request;
  }
  // Gives an area ready to fetch into, each used entry pointing at its element of row. The caller
  // releases it with sqldynfree; the row storage belongs to the fixture.
  Sqlda* describedArea(EsqlRequest* request) {
    Sqlda* out = sqldynalloc(script.columns);
    arm();
    EXPECT_EQ(sqldyndesc(request, out), 0);
    for (int i = 0; i < out->used; ++i) sqldaEntry(out, i)->data = &row[i];
    return out;
  }
  // Compares addresses and never reads through the argument, so it can be asked about a request
  // that has already been freed.
  static bool listed(const EsqlRequest* request) {
    for (EsqlRequest* r = esqlSession()->requests; r; r = r->next)
      if (r == request) return true;
    return false;
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(script.log.begin(), script.log.end(), line));
  }

  DynScript script;
  // Read when the fixture is constructed, before SetUp installs the scripted steps, so it holds
  // the table that TearDown must put back.
  const EsqlProcSteps* saved = esqlProcSteps;
  int status = 0;
  int32_t row[8] = {};
};

TEST_F(DynamicSql, QueryRoadFromPrepareToFree) {
  script.markers = {kTypeInteger, kTypeCharacter};
  EsqlRequest* request = prepare("select c0, c1, c2 from t where c0 > ? and c1 = ?", "q1");
  ASSERT_NE(request, nullptr);
  // The name "q1" given to prepare does not become the cursor's name: the cursor carries a
  // generated one. rfind with position 0 tests for a prefix.
  EXPECT_EQ(std::string(request->cursor->fullName).rfind("SQL_CUR0x", 0), 0u);
  EXPECT_EQ(request->kind, static_cast<uint32_t>(kEsqlKindSearched));

  int columns = 0;
  arm();
  ASSERT_EQ(sqldyncols(request, &columns), 0);
  EXPECT_EQ(columns, 3);
  Sqlda* out = describedArea(request);
  EXPECT_EQ(out->used, 3);
  EXPECT_STREQ(sqldaEntry(out, 2)->name, "c2");
  EXPECT_EQ(sqldaEntry(out, 2)->type, 4);

  int params = 0;
  arm();
  ASSERT_EQ(sqldynparams(request, &params), 0);
  EXPECT_EQ(params, 2);
  Inputs in(params);
  arm();
  ASSERT_EQ(sqldynpdesc(request, in.area), 0);
  EXPECT_EQ(in.area->used, 2);
  EXPECT_EQ(sqldaEntry(in.area, 0)->type, 4);
  EXPECT_EQ(sqldaEntry(in.area, 1)->type, 1);
  in.set(0, 4);
  in.set(1, 1);
  in.numbers[0] = 7;
  std::strcpy(in.texts[1], "abc");

  // Taken after the prepare, so only compiles caused by opening and fetching count from here.
  const int compiled = script.compiles;
  for (int pass = 0; pass < 2; ++pass) {
    arm();
    ASSERT_EQ(sqldynopen(request, in.area), 0) << pass;
    EXPECT_TRUE(request->cursor->flags & kEsqlCursorOpen);
    // The input refers to the caller's own value rather than a copy, so the input area and its
    // values must stay alive and in place.
    EXPECT_EQ(request->current->inputs->data, &in.numbers[0]);
    for (int expected = 1; expected <= script.rows; ++expected) {
      arm();
      ASSERT_EQ(sqldynfetch(request, out), 0) << pass;
      EXPECT_EQ(row[0], expected) << pass;
      EXPECT_EQ(status, 0);
    }
    // A fetch after the end must keep answering 100 and 02000, not start over or turn into an
    // error.
    for (int again = 0; again < 2; ++again) {
      arm();
      EXPECT_EQ(sqldynfetch(request, out), 100) << pass;
      EXPECT_EQ(status, 100);
      EXPECT_EQ(lastState(), "02000");
    }
    // Closing keeps the prepared statement under the same handle.
    arm();
    ASSERT_EQ(esqlCloseRequest(request, kEsqlCloseKeep), 0) << pass;
    EXPECT_TRUE(listed(request));
    EXPECT_FALSE(request->cursor->flags & kEsqlCursorOpen);
    EXPECT_TRUE(request->state & kEsqlRequestPrepared);
    arm();
    ASSERT_EQ(sqldyncols(request, &columns), 0);
    EXPECT_EQ(columns, 3);
  }
  // The second open ran the procedures compiled the first time (the
  // FETCH procedure compiled once).
  EXPECT_EQ(script.compiles, compiled + 1);
  // One run for each of the two opens, although the statement was compiled once.
  EXPECT_EQ(count("run 4"), 2);

  arm();
  ASSERT_EQ(esqlCloseRequest(request, kEsqlCloseFree), 0);
  EXPECT_FALSE(listed(request));
  EXPECT_EQ(sqldynfree(out), 0);
}

TEST_F(DynamicSql, UnknownInputNeedsNoDataPointer) {
  script.markers = {kTypeInteger};
  EsqlRequest* request = prepare("select a from t where a = ?");
  Inputs in(1);
  // The entry holds a pointer to this indicator, so the later change to 0 reaches the same entry
  // without calling set again. Negative means unknown, and then the null data pointer is allowed.
  int32_t unknown = -1;
  in.set(0, 4, &unknown);
  sqldaEntry(in.area, 0)->data = nullptr;
  arm();
  ASSERT_EQ(sqldynopen(request, in.area), 0) << lastMessage();
  EXPECT_EQ(request->current->inputs->unknown, 1);
  // The same entry with a known value and no data is refused.
  unknown = 0;
  arm();
  // The cursor must be closed first, or the next open would be refused for being open already and
  // never reach the check of the data pointer.
  ASSERT_EQ(esqlCloseRequest(request, kEsqlCloseKeep), 0);
  arm();
  EXPECT_EQ(sqldynopen(request, in.area), -1);
  EXPECT_EQ(messages(), only(kMsgDynInputNoData));
}

TEST_F(DynamicSql, CursorBoundByTheStatementIsReadFromItsQuery) {
  EsqlRequest* request = openQuery("select a, b, c from t");
  Sqlda* out = describedArea(request);
  EsqlBoundCursor bound{nullptr, nullptr, kEsqlBoundByStatement, true, nullptr};
  // An active bound cursor on the DECLARE item sends the fetch to the row step. The log must
  // therefore hold that one line, with no FETCH procedure compiled or run.
  esqlFindItem(request, kEsqlKindDeclare)->boundCursor = &bound;
  script.log.clear();
  arm();
  EXPECT_EQ(sqldynfetch(request, out), 100);
  EXPECT_EQ(lastState(), "02000");
  EXPECT_EQ(script.log, std::vector<std::string>{"fetch bound row"});
  bound.active = false;
  sqldynfree(out);
}

TEST_F(DynamicSql, FailedPrepareLeavesNothingBehind) {
  for (const char* text : {"select a from t where a = ?", "insert into t (a) values (?)"}) {
    script.markers = {kTypeInteger};
    script.compileResult = -202;
    // Prepare frees a request the handle already names, but only one found in the session's list.
    // This address is in no list, so it must be ignored without being read, and the failure must
    // still set the handle to null.
    EsqlRequest* handle = reinterpret_cast<EsqlRequest*>(uintptr_t{0x20});  // not the session's
    arm();
    EXPECT_EQ(sqldynprep(&handle, text, ""), -1) << text;
    EXPECT_EQ(handle, nullptr) << text;
    EXPECT_EQ(esqlSession()->requests, nullptr) << text;
    // The compile's own code, -202, does not come through: the result and the status are both -1.
    EXPECT_EQ(status, -1) << text;
    EXPECT_EQ(lastState(), "50000") << text;
    EXPECT_EQ(esqlCurrentRequest, nullptr) << text;
  }
}

TEST_F(DynamicSql, PrepareIntoAHeldHandleFreesTheRequestFirst) {
  EsqlRequest* held = openQuery("select a from t");
  EsqlRequest* handle = held;
  arm();
  ASSERT_EQ(sqldynprep(&handle, "insert into t (a) values (1)", ""), 0);
  // The new request may be given the same address as the freed one. Finding held in the list is
  // then right only if it is the new handle.
  EXPECT_FALSE(listed(held) && handle != held);
  EXPECT_EQ(esqlSession()->requests, handle);
  EXPECT_EQ(esqlSession()->requests->next, nullptr);
  // Starts at -1 so that the expected 0 must have been written by the call.
  int columns = -1;
  arm();
  EXPECT_EQ(sqldyncols(handle, &columns), 0);  // an INSERT has no columns
  EXPECT_EQ(columns, 0);
}

TEST_F(DynamicSql, DescribeIntoTooFewEntriesSetsOnlyTheUsedCount) {
  script.columns = 5;
  EsqlRequest* request = prepare("select a, b, c, d, e from t");
  Sqlda* small = sqldynalloc(2);
  arm();
  ASSERT_EQ(sqldyndesc(request, small), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastState(), "01005");
  // The count reports the columns needed, here 5 with room for 2, while the entries stay zero. A
  // caller allocates again from this count, as the second describe does, and must not walk the
  // entries by it before then.
  EXPECT_EQ(small->used, 5);
  const SqldaEntry zero{};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(sqldaEntry(small, i), &zero, sizeof zero), 0);
  Sqlda* room = sqldynalloc(small->used);
  arm();
  ASSERT_EQ(sqldyndesc(request, room), 0);
  EXPECT_EQ(lastState(), "");
  EXPECT_STREQ(sqldaEntry(room, 4)->name, "c4");
  sqldynfree(small);
  sqldynfree(room);
}

TEST_F(DynamicSql, PositionedStatementsWorkOnTheSharedCursor) {
  EsqlRequest* query = openQuery("select a from t", "c1");
  Sqlda* out = describedArea(query);
  arm();
  ASSERT_EQ(sqldynfetch(query, out), 0);
  // The caller's cursor name is replaced by the generated one.
  EsqlRequest* update = prepare("update t set a = 5 where current of c1");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->kind, static_cast<uint32_t>(kEsqlKindPosUpdate));
  // Both requests hold the same cursor object, so a flag set through the update shows on the
  // query, and freeing the update must not close the cursor.
  EXPECT_EQ(update->cursor, query->cursor);
  // Drops the lines of the two prepares and the fetch. What remains must show the run enclosed by
  // entering and leaving the cursor, with no new compile.
  script.log.clear();
  arm();
  ASSERT_EQ(sqldynopen(update, nullptr), 0);
  EXPECT_EQ(script.log, (std::vector<std::string>{"enter cursor", "run 256", "leave cursor"}));
  EXPECT_TRUE(query->cursor->flags & kEsqlCursorPositioned);
  // Freeing the positioned statement leaves the query's cursor open.
  arm();
  ASSERT_EQ(esqlCloseRequest(update, kEsqlCloseFree), 0);
  EXPECT_TRUE(query->cursor->flags & kEsqlCursorOpen);
  sqldynfree(out);
}

TEST_F(DynamicSql, DdlCommitsOnSuccessAndUndoesOnFailure) {
  // Success is signalled by the end-of-rows error word together with a return of 0, and the caller
  // still sees status 0. In the failing case the word is -1 and the caller gets kEsqlErrorUndone,
  // not that word.
  const struct Case {
    const char* name;
    int error;  // the error word the run leaves
    int result, status;
    const char* state;
    const char* transactionEnd;  // what the databases were told
  } cases[] = {
      {"RanToItsEnd", kEsqlErrorEndOfRows, 0, 0, "", "dbTransactionEndAll"},
      {"Failed", -1, -1, kEsqlErrorUndone, "50000", "dbdTransactionEnd"},
  };
  for (const Case& c : cases) {
    script.execute = [&c] {
      esqlErrorWord = c.error;
      return c.error == kEsqlErrorEndOfRows ? 0 : -1;
    };
    EsqlRequest* request = prepare("create table x (a integer)");
    ASSERT_NE(request, nullptr) << c.name;
    EXPECT_EQ(request->kind, static_cast<uint32_t>(kEsqlKindDdl));
    arm();
    EXPECT_EQ(sqldynopen(request, nullptr), c.result) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(lastState(), c.state) << c.name;
    // The transaction ended at once: committed, or undone as a whole.
    EXPECT_FALSE(dvzfake::calls_of(c.transactionEnd).empty()) << c.name;
    // The other way of ending must not have been used: a statement that commits may not also undo,
    // nor the reverse.
    EXPECT_TRUE(dvzfake::calls_of(c.error == kEsqlErrorEndOfRows ? "dbdTransactionEnd" : "dbTransactionEndAll").empty())
        << c.name;
    // The ended transaction leaves the stack at level 1, as SetUp left it, so the next statement
    // has a level to work in.
    EXPECT_EQ(tmStack.current, 1) << c.name;
    EXPECT_FALSE(session->flags & kEsqlInCall) << c.name;
    arm();
    esqlCloseRequest(request, kEsqlCloseFree);
  }
}

TEST_F(DynamicSql, EndingTheTransactionClosesOpenCursorsInModesOneAndThree) {
  for (int mode : {1, 2, 3, 4}) {
    // Each mode gets a new open query, since modes 1 and 3 close the cursor of the one before. The
    // free at the end of the pass works for an open or a closed cursor.
    EsqlRequest* request = openQuery("select a from t");
    arm();
    ASSERT_EQ(esqlEndTrans(mode), 0) << mode;
    EXPECT_EQ((request->cursor->flags & kEsqlCursorOpen) != 0, mode == 2 || mode == 4) << mode;
    arm();
    esqlCloseRequest(request, kEsqlCloseFree);
  }
}

TEST_F(DynamicSql, GeneratedCursorNameIsTheFirstFreeNumber) {
  EsqlRequest* first = prepare("select a from t");
  const uint16_t taken = first->cursorNumber;
  char name[24];
  // A seed one below a number in use collides and moves on.
  EXPECT_EQ(esqlFreeCursorNumber(static_cast<uint16_t>(taken - 1), name), static_cast<uint16_t>(taken + 1));
  char expected[24] = "SQL_CUR";
  // The prefix is seven characters long, so the hexadecimal text starts at offset 7 and overwrites
  // the terminator.
  utItoaHex(static_cast<uint16_t>(taken + 1), expected + 7);
  EXPECT_STREQ(name, expected);
  // A lower-case name with trailing blanks is the same name.
  for (char* p = first->cursor->fullName; *p; ++p) *p = static_cast<char>(std::tolower(*p));
  EXPECT_EQ(esqlFreeCursorNumber(static_cast<uint16_t>(taken - 1), name), static_cast<uint16_t>(taken + 1));
}

// Every refusal of the operations: each row a short scenario ending in the
// refused call, whose result, message, status and SQLSTATE are checked.
class DynamicSqlRefusals;
struct Refusal {
  const char* name;
  // Must arm directly before the refused call and return that call's result. The test reads the
  // messages, status and SQLSTATE left by the last arm and what followed it.
  std::function<int(DynamicSqlRefusals&)> scenario;
  int result;
  int message;  // 0: none
  int status;
  // Compared with lastState, so the empty text stands for an area that still holds 00000.
  const char* state;
  int repeats = 1;  // times the message comes: once for each entry it names
};

// The scenarios are free functions and lambdas, outside the fixture's protected section, so the
// using-declarations make the members they need public.
class DynamicSqlRefusals : public DynamicSql, public ::testing::WithParamInterface<Refusal> {
 public:
  using DynamicSql::arm;
  using DynamicSql::openQuery;
  using DynamicSql::prepare;
  using DynamicSql::script;
  using DynamicSql::describedArea;
};

// An address that no request of the session has. Each operation must look a handle up in the
// session's list before reading through it; reading this one would crash the test.
EsqlRequest* const kForeign = reinterpret_cast<EsqlRequest*>(uintptr_t{0x10});

int prepOnly(DynamicSqlRefusals& t, const char* text) {
  EsqlRequest* request = nullptr;
  t.arm();
  const int result = sqldynprep(&request, text, "");
  EXPECT_EQ(request, nullptr);
  return result;
}

// A query request whose cursor is open but which lost its DECLARE item.
EsqlRequest* cursorWithoutDeclare(DynamicSqlRefusals& t) {
  // The query is opened while its DECLARE item is intact, and the kind is changed afterwards. The
  // cursor therefore counts as open, and the missing DECLARE is what gets refused.
  EsqlRequest* query = t.openQuery("select a from t");
  for (EsqlStmtItem* item = query->items; item; item = item->next)
    if (item->kind == kEsqlKindDeclare) item->kind = kEsqlKindSearched;
  return query;
}

// Begins with two inputs that would be accepted and lets shape spoil one thing, so the refusal can
// come from that change alone.
int openWithInputs(DynamicSqlRefusals& t, const std::function<void(Inputs&)>& shape) {
  t.script.markers = {kTypeInteger, kTypeInteger};
  EsqlRequest* request = t.prepare("select a from t where a = ? or a = ?");
  Inputs in(2);
  in.set(0, 4);
  in.set(1, 4);
  shape(in);
  t.arm();
  return sqldynopen(request, in.area);
}

// The change is made after the open and the describe have succeeded. shape may alter the output
// area or, through the session, the query, which is the only request listed.
int fetchInto(DynamicSqlRefusals& t, const std::function<void(Sqlda*)>& shape) {
  EsqlRequest* request = t.openQuery("select a, b, c from t");
  Sqlda* out = t.describedArea(request);
  shape(out);
  t.arm();
  const int result = sqldynfetch(request, out);
  sqldynfree(out);
  return result;
}

// Takes over the area and frees it, also when the call was refused, so callers can pass a fresh
// sqldynalloc. A prepare written in the argument list has finished before arm runs here.
int describeInto(DynamicSqlRefusals& t, EsqlRequest* request, Sqlda* out) {
  t.arm();
  const int result = sqldyndesc(request, out);
  sqldynfree(out);
  return result;
}

// kMsgDynNotOfSession comes with different SQLSTATEs by operation: 26000 from describe and open,
// 24000 from close, and 50000 from the columns, parameters, parameter describe and fetch. The last
// column is given only where a message comes more than once. OutputAreaTooSmall and EndOfRows
// issue no message and return 0 and 100.
const Refusal kRefusals[] = {
    {"PreviousCannotBeFreed",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* held = t.openQuery("select a from t");
       EsqlStmtItem* declare = esqlFindItem(held, kEsqlKindDeclare);
       // Static, because the DECLARE item still points to it after the scenario has returned, when
       // TearDown releases the request. It is filled anew on each run.
       static EsqlBoundCursor bound;
       bound = EsqlBoundCursor{nullptr, nullptr, kEsqlBoundByStatement, true, nullptr};
       declare->boundCursor = &bound;
       // Preparing into a held handle closes the old request first; with this the close fails and
       // the new statement must not be prepared.
       t.script.closeResult = -1;
       t.arm();
       const int result = sqldynprep(&held, "select b from t", "");
       bound.active = false;
       return result;
     },
     -1, kMsgDynCannotFreePrevious, -1, "50000"},
    {"NullText", [](DynamicSqlRefusals& t) { return prepOnly(t, nullptr); }, -1, kMsgDynNoText, -1, "50000"},
    {"DeclareCannotBePrepared", [](DynamicSqlRefusals& t) { return prepOnly(t, "declare c cursor for select a from t"); },
     -1, 0, -1, "37000"},
    {"PositionedOnNoOpenCursor",
     [](DynamicSqlRefusals& t) {
       t.prepare("select a from t", "c1");  // prepared, never opened
       return prepOnly(t, "delete from t where current of c1");
     },
     -1, kMsgDynNoOpenCursor, -1, "34000"},
    {"PositionedDeleteWithoutDeclare",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* query = cursorWithoutDeclare(t);
       // The temporary string lives until the whole call has returned, so the text pointer stays
       // valid for the prepare.
       return prepOnly(t, (std::string("delete from t where current of ") + query->cursor->fullName).c_str());
     },
     -1, kMsgDynPosDeleteNoDeclare, kEsqlErrorWrongState, "50000"},
    {"PositionedUpdateWithoutDeclare",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* query = cursorWithoutDeclare(t);
       return prepOnly(t, (std::string("update t set a = 1 where current of ") + query->cursor->fullName).c_str());
     },
     -1, kMsgDynPosUpdateNoDeclare, kEsqlErrorWrongState, "50000"},
    {"DescribeForeignRequest", [](DynamicSqlRefusals& t) { return describeInto(t, kForeign, sqldynalloc(1)); }, -1,
     kMsgDynNotOfSession, -1, "26000"},
    {"OpenForeignRequest",
     [](DynamicSqlRefusals& t) {
       t.arm();
       return sqldynopen(kForeign, nullptr);
     },
     -1, kMsgDynNotOfSession, -1, "26000"},
    {"ColumnsOfForeignRequest",
     [](DynamicSqlRefusals& t) {
       int n = 0;
       t.arm();
       return sqldyncols(kForeign, &n);
     },
     -1, kMsgDynNotOfSession, -1, "50000"},
    {"ParametersOfFreedRequest",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       t.arm();
       // From here the pointer is just an address to look up; the list no longer has it, so it is
       // refused like a foreign one.
       esqlCloseRequest(request, kEsqlCloseFree);
       int n = 0;
       t.arm();
       return sqldynparams(request, &n);
     },
     -1, kMsgDynNotOfSession, -1, "50000"},
    {"ParameterDescribeOfForeignRequest",
     [](DynamicSqlRefusals& t) {
       Inputs in(1);
       t.arm();
       return sqldynpdesc(kForeign, in.area);
     },
     -1, kMsgDynNotOfSession, -1, "50000"},
    {"FetchOfForeignRequest",
     [](DynamicSqlRefusals& t) {
       Inputs out(1);
       t.arm();
       return sqldynfetch(kForeign, out.area);
     },
     -1, kMsgDynNotOfSession, -1, "50000"},
    {"CloseForeignRequest",
     [](DynamicSqlRefusals& t) {
       t.arm();
       return esqlCloseRequest(kForeign, kEsqlCloseFree);
     },
     -1, kMsgDynNotOfSession, -1, "24000"},
    {"CloseCursorNotOpen",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       t.arm();
       return esqlCloseRequest(request, kEsqlCloseKeep);
     },
     -1, kMsgDynNotOfSession, -1, "24000"},
    {"DescribeWithoutArea", [](DynamicSqlRefusals& t) { return describeInto(t, t.prepare("select a from t"), nullptr); },
     -1, kMsgDynNoSqlda, -1, "33000"},
    {"DescribeAreaWithoutFirstPointer",
     [](DynamicSqlRefusals& t) {
       Sqlda* area = sqldynalloc(3);
       // Refused just like a missing area, with the same message and SQLSTATE.
       area->entries[0] = nullptr;
       return describeInto(t, t.prepare("select a from t"), area);
     },
     -1, kMsgDynNoSqlda, -1, "33000"},
    {"ColumnsOfUnpreparedQuery",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       // Clearing the bit by hand leaves the request in the session's list, so the refusal comes
       // from its state and not from the look-up.
       request->state &= ~kEsqlRequestPrepared;
       int n = 0;
       t.arm();
       return sqldyncols(request, &n);
     },
     -1, kMsgDynNotAPreparedQuery, -1, "50000"},
    {"DescribeUnpreparedQuery",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       request->state &= ~kEsqlRequestPrepared;
       return describeInto(t, request, sqldynalloc(3));
     },
     -1, kMsgDynNotAPreparedQuery, kEsqlErrorWrongState, "50000"},
    {"DescribeStatementWithoutCursor",
     [](DynamicSqlRefusals& t) { return describeInto(t, t.prepare("insert into t (a) values (1)"), sqldynalloc(1)); },
     -1, kMsgDynNotAPreparedQuery, kEsqlErrorWrongState, "50000"},
    {"ParametersOfUnpreparedRequest",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       request->state &= ~kEsqlRequestPrepared;
       int n = 0;
       t.arm();
       return sqldynparams(request, &n);
     },
     -1, kMsgDynParamsUnprepared, -1, "50000"},
    {"OpenUnpreparedRequest",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.prepare("select a from t");
       request->state &= ~kEsqlRequestPrepared;
       t.arm();
       return sqldynopen(request, nullptr);
     },
     -1, kMsgDynOpenUnprepared, -1, "50000"},
    {"OpenCursorThatIsOpen",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.openQuery("select a from t");
       t.arm();
       return sqldynopen(request, nullptr);
     },
     -1, kMsgDynCursorOpen, -1, "24000"},
    {"InputAreaMissing",
     [](DynamicSqlRefusals& t) {
       t.script.markers = {kTypeInteger};
       EsqlRequest* request = t.prepare("select a from t where a = ?");
       t.arm();
       return sqldynopen(request, nullptr);
     },
     -1, kMsgDynNoInputSqlda, -1, "07004"},
    {"FewerInputsInUseThanMarkers", [](DynamicSqlRefusals& t) { return openWithInputs(t, [](Inputs& in) { in.area->used = 1; }); },
     -1, kMsgDynFewerInputs, -1, "07001"},
    {"InputUsedAboveEntryCount",
     [](DynamicSqlRefusals& t) { return openWithInputs(t, [](Inputs& in) { in.area->count = 1; }); }, -1,
     kMsgDynUsedAboveCount, -1, "07008"},
    {"InputWithoutData",
     [](DynamicSqlRefusals& t) { return openWithInputs(t, [](Inputs& in) { sqldaEntry(in.area, 1)->data = nullptr; }); },
     -1, kMsgDynInputNoData, -1, "07001"},
    {"InputOfUnlistedType",
     [](DynamicSqlRefusals& t) { return openWithInputs(t, [](Inputs& in) { sqldaEntry(in.area, 0)->type = 9; }); }, -1,
     kMsgDynInputHostType, -1, "07001"},
    {"FetchOfRequestNotMadeByPrepare",
     [](DynamicSqlRefusals& t) {
       return fetchInto(t, [](Sqlda*) { esqlSession()->requests->mode = 0; });
     },
     -1, kMsgDynNotPrepared, -1, "50000"},
    {"FetchOnCursorNotOpen",
     [](DynamicSqlRefusals& t) {
       // The request is still listed and prepared. Only the open flag is gone, which gives the
       // wrong-state status with 24000.
       return fetchInto(t, [](Sqlda*) { esqlSession()->requests->cursor->flags &= ~kEsqlCursorOpen; });
     },
     -1, kMsgDynNotOfSession, kEsqlErrorWrongState, "24000"},
    {"FetchColumnCountsDiffer", [](DynamicSqlRefusals& t) { return fetchInto(t, [](Sqlda* out) { out->used = 2; }); },
     -1, kMsgDynFetchMismatch, -1, "07002"},
    {"FetchEntryWithoutData",
     [](DynamicSqlRefusals& t) { return fetchInto(t, [](Sqlda* out) { sqldaEntry(out, 2)->data = nullptr; }); }, -1,
     kMsgDynFetchNoData, -1, "07002"},
    {"FetchEntryOfUnlistedType",
     [](DynamicSqlRefusals& t) { return fetchInto(t, [](Sqlda* out) { sqldaEntry(out, 0)->type = 0; }); }, -1,
     kMsgEsqlHostDataType, -1, "07002"},
    {"DescribedEntryOfUnlistedType",
     [](DynamicSqlRefusals& t) {
       // All three scripted columns get this type, and the message comes once for each, hence the
       // repeat count of 3 in this row.
       t.script.columnType = 9;
       return describeInto(t, t.prepare("select a from t"), sqldynalloc(3));
     },
     -1, kMsgDynDescribedHostType, -1, "50000", 3},
    {"OutputAreaTooSmall", [](DynamicSqlRefusals& t) { return describeInto(t, t.prepare("select a from t"), sqldynalloc(1)); },
     0, 0, 0, "01005"},
    {"CloseSeveralItemsWithoutDeclare",
     [](DynamicSqlRefusals& t) {
       EsqlRequest* request = t.openQuery("select a, b, c from t");
       Sqlda* out = t.describedArea(request);
       t.arm();
       // After this the request has two items. Once the DECLARE is given another kind, the close
       // finds several items and no DECLARE among them.
       sqldynfetch(request, out);  // makes the FETCH item
       sqldynfree(out);
       for (EsqlStmtItem* item = request->items; item; item = item->next)
         if (item->kind == kEsqlKindDeclare) item->kind = kEsqlKindSearched;
       t.arm();
       return esqlCloseRequest(request, kEsqlCloseKeep);
     },
     -1, kMsgDynCloseSeveralItems, -1, "50000"},
    {"EndOfRows", [](DynamicSqlRefusals& t) {
       t.script.rows = 0;
       return fetchInto(t, [](Sqlda*) {});
     },
     100, 0, 100, "02000"},
};

TEST_P(DynamicSqlRefusals, GivesItsMessageStatusAndState) {
  const Refusal& c = GetParam();
  EXPECT_EQ(c.scenario(*this), c.result);
  // Builds the expected list by count and value: 3 repeats give three equal numbers, and message 0
  // gives an empty list, so an unexpected extra message also fails.
  EXPECT_EQ(messages(), std::vector<int64_t>(c.message ? c.repeats : 0, c.message));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(lastState(), c.state);
}

// The row names become parts of the test names, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, DynamicSqlRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dvztest
