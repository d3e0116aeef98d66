// Statement procedure runs over scripted runtime steps: the run modes and
// what they compile, the retry of a run that asks for a new compile, the
// undo of everything, end of rows, outputs after a clean run, and the close
// of a cursor's state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "esql_fixture.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/values.h"
#include "session/trans_levels_double.h"

namespace dvztest {
namespace {

// What the scripted steps did and are to do.
struct Script {
  std::vector<std::string> log;
  // Given by every compile step until a test changes it.
  int compileResult = 0;
  std::vector<int> bindResults;  // taken one per bind; 0 once empty
  // Each run takes the next action (the last one repeats); it may set the
  // error word or outputs and gives the run's result.
  std::vector<std::function<int()>> runs;
  // Index of the next run action, counted even when no actions are set. It may stay high when a
  // single action is replaced, since the last action repeats.
  size_t runCount = 0;
  int closeResult = 0;
  std::vector<ValueCell*> row;  // the values a row fetch hands over
  int fetchResult = 0;
};
// The steps are plain functions without a context argument, so they reach the fixture's script
// through this pointer. It is set only between SetUp and TearDown.
Script* script = nullptr;

std::string nameOf(ProcDesc* proc) { return proc && proc->name ? proc->name : "?"; }

// Logs the kind of the current item, so a test can tell a FETCH compile ("compile 128") from that
// of a DECLARE.
int compileStep(EsqlRequest* request, ProcDesc*) {
  script->log.push_back("compile " + std::to_string(request->current->kind));
  return script->compileResult;
}
int segmentsStep(ProcDesc*) { return 0; }
// Results are used up from the front: a list of one failure fails the first bind and lets the
// second succeed with 0.
int bindStep(ProcDesc* proc) {
  script->log.push_back("bind " + nameOf(proc));
  if (script->bindResults.empty()) return 0;
  const int result = script->bindResults.front();
  script->bindResults.erase(script->bindResults.begin());
  return result;
}
// With two actions, runs 0 and 1 take one each and run 2 takes action 1 again. The " declaring"
// suffix shows that the caller passed a cursor to declare.
int runStep(ProcDesc* proc, EsqlCursor* declaring) {
  script->log.push_back("run " + nameOf(proc) + (declaring ? " declaring" : ""));
  const size_t n = script->runCount++;
  if (script->runs.empty()) return 0;
  return script->runs[n < script->runs.size() ? n : script->runs.size() - 1]();
}
void unbindStep(ProcDesc*) {}
void switchStep(EsqlCursor*, bool enter) { script->log.push_back(enter ? "enter cursor" : "leave cursor"); }
int closeStep(EsqlBoundCursor*, const char* name) {
  script->log.push_back(std::string("close ") + name);
  return script->closeResult;
}
void releaseStep(EsqlCursor*) { script->log.push_back("release activation"); }
// Copies cell pointers for the smaller of count and the row's size and leaves further slots as the
// caller had them. The cells stay owned by the test, and they are handed over even when the result
// is an error.
int fetchStep(EsqlBoundCursor*, EsqlCursor*, ValueCell** values, int count, int direction) {
  script->log.push_back("fetch " + std::to_string(count) + " " + std::to_string(direction));
  for (int i = 0; i < count && i < static_cast<int>(script->row.size()); ++i) values[i] = script->row[i];
  return script->fetchResult;
}

// The initializers are positional, so their order has to follow the members of EsqlProcSteps.
constexpr EsqlProcSteps kScriptedSteps{compileStep, segmentsStep, bindStep,    runStep,  unbindStep,
                                        switchStep,  closeStep,    releaseStep, fetchStep};

class StatementRun : public EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    tstkCreate();
    script = &steps;
    // From here on compiles, binds, runs and fetches land in the script instead of a real runtime.
    esqlProcSteps = &kScriptedSteps;
    // Stores the whole word, so no mode bit of an earlier test carries over.
    esqlModeWord.store(kEsqlModeStarted);
    esqlErrorWord = 0;
    std::snprintf(session->applicationName, sizeof session->applicationName, "kv");
  }
  void TearDown() override {
    // Takes the list head anew each time, because releasing a request unlinks it. No next pointer
    // of a released request is read.
    for (EsqlRequest* request = session->requests; request; request = session->requests)
      esqlReleaseItems(request, true, true);
    esqlReleaseSessionRecords(session);
    // Put back only after the releases above, which still run with the scripted steps and a valid
    // script pointer.
    esqlProcSteps = saved;
    script = nullptr;
    tstkDestroy();
    EsqlTest::TearDown();
  }

  // A query request whose current item is its DECLARE.
  EsqlRequest* query(const char* text) {
    EsqlRequest* request = esqlNewRequest("");
    request->kind = kEsqlKindSearched;
    // Allocated in the request's item pool, so the cursor shares the lifetime of the request's
    // items.
    request->cursor = static_cast<EsqlCursor*>(poolAllocZ(&request->itemPool, sizeof(EsqlCursor)));
    request->cursor->fullName = const_cast<char*>("SQL_CUR0x01");
    EsqlStmtItem* declare = esqlNewItem(request, kEsqlKindDeclare);
    declare->text = const_cast<char*>(text);
    // Only the length enters: every text of 18 characters gets 18 * 7919 = 142542, modulo 65536
    // that is 11470. Different texts of one length therefore collide here, and the procedure
    // naming has to keep them apart by stepping to other CRC digits.
    declare->crc = static_cast<uint16_t>(std::strlen(text) * 7919u);
    request->current = declare;
    return request;
  }
  // The descriptor cached under the current item's key, or null.
  static ProcDesc* cachedOf(EsqlRequest* request) {
    // The cache is keyed by the ".r" form of the name, not by the ".p" name the item holds.
    char key[kEsqlProcNameSize];
    esqlProcCacheKey(request->current->procName, key);
    return rcProcLookup(key);
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // Matches only at the start of a line, so "run" also counts the declaring runs and "bind"
    // counts every bind whatever the procedure.
    for (const std::string& line : steps.log) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  Script steps;
  // Initialized when the fixture is constructed, before SetUp installs the scripted steps, so it
  // holds the steps that were in force until then.
  const EsqlProcSteps* saved = esqlProcSteps;
};

TEST_F(StatementRun, PrepareAlwaysCompilesAndOpenNeverDoes) {
  EsqlRequest* request = query("SELECT a FROM t . ");
  // Open before any compile finds nothing and compiles nothing.
  EXPECT_EQ(esqlOpenRun(request), -1);
  EXPECT_EQ(count("compile"), 0);

  ASSERT_EQ(esqlPrepareCompile(request), 0);
  ASSERT_EQ(esqlPrepareCompile(request), 0);  // cached, compiled again
  EXPECT_EQ(count("compile"), 2);
  EXPECT_EQ(count("run"), 0);
  ProcDesc* proc = cachedOf(request);
  ASSERT_NE(proc, nullptr);
  // One use remains after two compiles, so the second compile did not add a use on top of the
  // first.
  EXPECT_EQ(proc->cr_use_count, 1);

  ASSERT_EQ(esqlOpenRun(request), 0);
  EXPECT_EQ(count("compile"), 2);
  EXPECT_EQ(steps.log.back(), "run " + nameOf(proc) + " declaring");
  // A successful open raises the count of open cursors, which the close of the cursor state lowers
  // again.
  EXPECT_EQ(session->openCursors, 1);
  EXPECT_TRUE(request->current->runFlags & kEsqlItemHasRun);
  EXPECT_EQ(cachedOf(request)->cr_use_count, 1);  // kept loaded after the run
}

TEST_F(StatementRun, FetchCompilesOnceWhenMissing) {
  EsqlRequest* request = query("SELECT b FROM t . ");
  EsqlStmtItem* fetch = esqlNewItem(request, kEsqlKindFetch);
  // The name is set by hand and nothing is cached under its key, so the first run must compile and
  // the second finds the result.
  std::snprintf(fetch->procName, sizeof fetch->procName, "kv0001r3.p");
  request->current = fetch;
  ASSERT_EQ(esqlRunStmt(request), 0);
  ASSERT_EQ(esqlRunStmt(request), 0);
  EXPECT_EQ(count("compile 128"), 1);
  EXPECT_EQ(count("run"), 2);
  EXPECT_EQ(count("enter cursor"), 2);
  EXPECT_EQ(count("leave cursor"), 2);
  // Fetch runs enter and leave the cursor's activation but declare nothing, so the open count does
  // not move.
  EXPECT_EQ(session->openCursors, 0);
}

TEST_F(StatementRun, RecompileRequestRetriesOnce) {
  struct Case {
    std::vector<int> errors;  // error word each run leaves
    int result;
    int runs;
    int compiles;
  };
  // In the first case run 1 asks for a new compile and run 2 succeeds: two runs, and two compiles
  // counting the one for the missing procedure. In the second, run 2 asks again and the call gives
  // up with -1. End of rows is no reason to retry and comes back as 100.
  const Case cases[] = {
      {{kEsqlErrorRecompile, 0}, 0, 2, 2},
      {{kEsqlErrorRecompile, kEsqlErrorRecompile}, -1, 2, 2},
      {{kEsqlErrorEndOfRows}, 100, 1, 1},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the global script pointer stays valid while log, actions and run count
    // start afresh.
    steps = Script{};
    esqlErrorWord = 0;
    std::memcpy(sqlState, "00000", 6);
    EsqlRequest* request = query("SELECT c FROM t . ");
    for (int error : c.errors)
      steps.runs.push_back([error] {
        esqlErrorWord = error;
        return error == 0 ? 0 : -1;
      });
    EXPECT_EQ(esqlRunStmt(request), c.result);
    EXPECT_EQ(count("run"), c.runs);
    EXPECT_EQ(count("compile"), c.compiles);
    if (c.result == 100) {
      EXPECT_EQ(lastState(), "02000");
    }
    // Every case uses the same text. Unloading the procedure here makes the next case start
    // uncached, which its compile count relies on.
    esqlReleaseItems(request, true, true);
  }
}

TEST_F(StatementRun, UndoRequestFreesOpenCursorsAndUndoesTheLevel) {
  EsqlRequest* open = query("SELECT d FROM t . ");
  EsqlRequest* closed = query("SELECT e FROM t . ");
  ASSERT_EQ(esqlPrepareCompile(open), 0);
  // Set by hand, since the request is only compiled and not opened; this flag alone sets it apart
  // from the request made next.
  open->cursor->flags |= kEsqlCursorOpen;
  EsqlRequest* running = query("SELECT f FROM t . ");
  ASSERT_EQ(esqlPrepareCompile(running), 0);
  // A marker value: the undo must replace the level, so finding 5 afterwards would mean nothing
  // was undone.
  session->transactionLevel = 5;
  // The undo can be asked for in two ways, by the error word or by a bit of the mode word. In both
  // the run itself returns 0, so the result alone does not tell.
  for (uint32_t undo : {0u, 1u}) {
    steps.runs = {[undo] {
      if (undo) esqlModeWord |= 0x10000;
      else esqlErrorWord = kEsqlErrorMustUndo;
      return 0;
    }};
    esqlErrorWord = 0;
    std::memcpy(sqlState, "00000", 6);
    EXPECT_EQ(esqlOpenRun(running), -1) << undo;
    EXPECT_EQ(esqlErrorWord, kEsqlErrorUndone);
    EXPECT_EQ(lastState(), "40000");
    EXPECT_EQ(esqlModeWord.load() & 0x10000, 0u);
  }
  // The request with an open cursor left the session with its procedure;
  // the others stay.
  std::vector<EsqlRequest*> left;
  for (EsqlRequest* request = session->requests; request; request = request->next) left.push_back(request);
  EXPECT_EQ(left, (std::vector<EsqlRequest*>{closed, running}));
  // The released record can still be read here, because releasing the items and freeing the
  // request record are separate calls.
  EXPECT_EQ(open->items, nullptr);
  EXPECT_NE(session->transactionLevel, 5);
}

TEST_F(StatementRun, OutputsArriveAfterACleanRunOnly) {
  EsqlRequest* request = esqlNewRequest("");
  request->kind = kEsqlKindSearched;
  EsqlStmtItem* item = esqlNewItem(request, kEsqlKindSearched);
  item->text = const_cast<char*>("SELECT COUNT(*) INTO :x FROM t . ");
  request->current = item;
  request->mode = 0;  // not made by prepare: no descriptor indicators
  int32_t host = -1;
  EsqlHostVar* out = esqlTakeHostVar();
  out->direction = kEsqlHostOutput;
  out->hostType = 4;
  out->size = 4;
  out->data = &host;
  out->dataType = kTypeInteger;
  out->number = 1;
  item->outputs = out;
  ASSERT_EQ(esqlPrepareCompile(request), 0);
  TestCell value(kTypeInteger);
  cellSetScalar(value.get(), kTypeInteger, 12);
  // End of rows comes first, while host still holds -1. In the other order the 12 of the clean run
  // would hide a missing or a wrong write.
  for (int error : {kEsqlErrorEndOfRows, 0}) {
    steps.runs = {[&value, error] {
      // Stands in for the procedure storing its output: the value goes into the parameter list the
      // run has on top, from where it is copied to the host variable.
      rnParamListTop()->entries[0].value = value.get();
      esqlErrorWord = error;
      return 0;
    }};
    steps.runCount = 0;
    esqlErrorWord = 0;
    esqlOpenRun(request);
    EXPECT_EQ(host, error == 0 ? 12 : -1) << error;
  }
}

TEST_F(StatementRun, CompileRefusalsLeaveNothingCached) {
  EsqlRequest* request = query("SELECT g FROM t . ");
  // Clears the lowest mode bit only. The refusal comes before the compile step, which is why the
  // log stays without a compile.
  esqlModeWord.store(kEsqlModeStarted & ~0x1u);
  EXPECT_EQ(esqlPrepareCompile(request), -1);
  EXPECT_EQ(messages(), only(kMsgEsqlCompileNotAllowed));
  EXPECT_EQ(count("compile"), 0);

  esqlModeWord.store(kEsqlModeStarted);
  // The step's own code does not reach the caller, who gets -1, and the descriptor made for the
  // attempt must not stay in the cache.
  steps.compileResult = -202;
  EXPECT_EQ(esqlPrepareCompile(request), -1);
  EXPECT_EQ(cachedOf(request), nullptr);
}

TEST_F(StatementRun, SchemaChangeFindsTheProcedureAgainOnce) {
  EsqlRequest* request = query("SELECT h FROM t . ");
  ASSERT_EQ(esqlPrepareCompile(request), 0);
  // The first bind fails and empties the list, so the second gives 0: two binds and a successful
  // open.
  steps.bindResults = {kBindConnectFirst};
  EXPECT_EQ(esqlOpenRun(request), 0);
  EXPECT_EQ(count("bind"), 2);
  // Now the repeated bind fails as well, and there is no third attempt.
  steps.bindResults = {kBindConnectFirst, kBindConnectFirst};
  EXPECT_EQ(esqlOpenRun(request), -1);
}

TEST_F(StatementRun, CloseOfABoundCursorLowersTheOpenCount) {
  EsqlRequest* request = query("SELECT i FROM t . ");
  ASSERT_EQ(esqlPrepareCompile(request), 0);
  ASSERT_EQ(esqlOpenRun(request), 0);
  ASSERT_EQ(session->openCursors, 1);
  EsqlBoundCursor bound{};
  bound.flags = kEsqlBoundByStatement;
  bound.active = true;
  request->current->boundCursor = &bound;
  request->cursor->flags |= kEsqlCursorOpen;

  EXPECT_EQ(esqlCloseCursorState(request), 0);
  EXPECT_EQ(session->openCursors, 0);
  EXPECT_EQ(count("close SQL_CUR0x01"), 1);
  EXPECT_EQ(count("release activation"), 1);
  EsqlStmtItem* close = esqlFindItem(request, kEsqlKindClose);
  ASSERT_NE(close, nullptr);
  std::string expected = request->current->procName;
  // The third character from the end is the last length digit: "kv1a2b2c.p" would become
  // "kv1a2b2x.p", the variant name of the close.
  expected[expected.size() - 3] = 'x';
  EXPECT_EQ(close->procName, expected);

  // A second close adds no close item; a failed query close gives 50000.
  bound.active = true;
  // The cursor is marked active and open again, so that the second call has something to close and
  // reaches the failing close step.
  request->cursor->flags |= kEsqlCursorOpen;
  steps.closeResult = -1;
  EXPECT_EQ(esqlCloseCursorState(request), -1);
  EXPECT_EQ(lastState(), "50000");
  int closes = 0;
  for (EsqlStmtItem* item = request->items; item; item = item->next) closes += item->kind == kEsqlKindClose;
  EXPECT_EQ(closes, 1);
}

TEST_F(StatementRun, BoundRowsGoIntoTheOutputArea) {
  TestCell text, unknown(kTypeInteger), day(kTypeDate);
  ASSERT_TRUE(valPutText(text.get(), "42", 2));
  unknown.cell.flags = kCellUnknown;
  cellSetScalar(day.get(), kTypeDate, 2451545);
  // The area lives in the test's own buffer. The init call lays out its pointers and entries, so
  // it has to come before any entry is used.
  std::vector<uint8_t> bytes(sqldaBytes(2));
  auto* area = reinterpret_cast<Sqlda*>(bytes.data());
  esqlSqldaInit(area, 2);
  // The number of columns to fetch, which shows up as the first number in the logged fetch.
  area->used = 2;
  int32_t number = 0, second = 5, indicator = 0;
  sqldaEntry(area, 0)->data = &number;
  sqldaEntry(area, 0)->type = 4;
  sqldaEntry(area, 1)->data = &second;
  sqldaEntry(area, 1)->type = 4;
  EsqlBoundCursor bound{};
  EsqlCursor cursor{};
  struct Case {
    ValueCell* second;
    bool indicator;
    int fetched;
    int result;
    int error;
    const char* state;
  };
  // The first column is always the text "42"; the second column or the fetch result decides the
  // case. A NULL without an indicator and a date for an integer fail in the conversion, while end
  // of rows still returns 0 and is told by the error word and the state.
  const Case cases[] = {
      {unknown.get(), true, 0, 0, 0, ""},                          // NULL: indicator -1, data kept
      {unknown.get(), false, 0, -1, kEsqlErrorUnknownValue, "22002"},
      {day.get(), false, 0, -1, kEsqlErrorConversion, "07006"},     // a date into an integer host
      {text.get(), false, kEsqlErrorEndOfRows, 0, kEsqlErrorEndOfRows, "02000"},
      {text.get(), false, 3, -1, -1, "50000"},
  };
  for (const Case& c : cases) {
    esqlErrorWord = 0;
    std::memcpy(sqlState, "00000", 6);
    number = 0;
    second = 5;
    indicator = 0;
    sqldaEntry(area, 1)->indicator = c.indicator ? &indicator : nullptr;
    steps.row = {text.get(), c.second};
    steps.fetchResult = c.fetched;
    EXPECT_EQ(esqlFetchBoundRow(&bound, &cursor, area, kEsqlFetchNext), c.result) << c.state;
    EXPECT_EQ(esqlErrorWord, c.error) << c.state;
    EXPECT_EQ(lastState(), c.state);
    // Holds for the failing conversions too: column one is already stored when column two is
    // refused.
    if (c.fetched == 0) {
      EXPECT_EQ(number, 42) << "a character column into a 32-bit integer host";
    }
    if (c.indicator) {
      EXPECT_EQ(indicator, -1);
      EXPECT_EQ(second, 5);
    }
  }
  EXPECT_EQ(steps.log.back(), "fetch 2 1");

  // The runtime asked for the whole transaction to be undone.
  steps.fetchResult = 0;
  steps.row = {text.get(), text.get()};
  // The fetch itself succeeds with convertible values, so the failure below comes from this bit
  // alone.
  esqlModeWord |= 0x10000;
  EXPECT_EQ(esqlFetchBoundRow(&bound, &cursor, area, kEsqlFetchNext), -1);
  EXPECT_EQ(esqlErrorWord, kEsqlErrorUndone);
  EXPECT_EQ(lastState(), "40000");
}

TEST_F(StatementRun, AFatalEndOfTheRunLeavesTheRequestReleasable) {
  EsqlRequest* request = query("SELECT k FROM t . ");
  ASSERT_EQ(esqlPrepareCompile(request), 0);
  steps.runs = {[]() -> int { rtUnwind(2); }};
  // An allocation of zero bytes gives the current top of the temporary stack. Getting the same
  // address after the unwind shows that the run gave back all it took there.
  void* top = tstkAlloc(0);
  EXPECT_EQ(unwind_status([&] { esqlOpenRun(request); }), 2);
  EXPECT_EQ(esqlModeWord.load() & kEsqlModeDeclaring, 0u);
  EXPECT_EQ(tstkAlloc(0), top);
  ProcDesc* proc = cachedOf(request);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->cr_use_count, 1) << "the run's use is given back";
  char key[kEsqlProcNameSize];
  // The key is built before the release, since the name it comes from belongs to an item that is
  // released.
  esqlProcCacheKey(request->current->procName, key);
  // Clears the recorded calls, so the single unload counted below is the one made by the release.
  dvzfake::reset();
  esqlReleaseItems(request, true, true);
  EXPECT_EQ(rcProcLookup(key), nullptr);
  const auto unloads = dvzfake::calls_of("rcProcUnload");
  ASSERT_EQ(unloads.size(), 1u);
}

TEST_F(StatementRun, TheSessionsEndFreesRequestsAndParkedRecords) {
  // Left to the session's end: the leak check of the test program fails
  // when anything of them stays.
  drargs().others["-fixcurtable"] = "1";
  EsqlRequest* parked = query("SELECT l FROM t . ");
  // Items go first, then the record is handed over for parking.
  esqlReleaseItems(parked, false, true);
  esqlFreeRequestRecord(parked);
  EsqlRequest* kept = query("SELECT m FROM t . ");
  kept->cursor->fullName = nullptr;
  // The cursor's pool, the compile pool and the host variable below are separate holdings, each of
  // which the session's end has to free.
  poolAllocZ(&kept->cursor->pool, 64);
  poolAllocZ(&kept->compilePool, 64);
  EsqlStmtItem* item = kept->current;
  item->inputs = esqlTakeHostVar();
  dvzfake::esql_session(false);
  // A new session replaces the ended one, so that TearDown works on a live record.
  session = dvzfake::esql_session(true);
  EXPECT_EQ(session->requests, nullptr);
}

TEST_F(StatementRun, UnbuiltStepsEndTheCallFatally) {
  // Replaces the scripted steps with the ones that were in force before SetUp, and the compile
  // then unwinds with status 2 instead of returning an error.
  esqlProcSteps = saved;
  EsqlRequest* request = query("SELECT j FROM t . ");
  EXPECT_EQ(unwind_status([&] { esqlPrepareCompile(request); }), 2);
}

}  // namespace
}  // namespace dvztest
