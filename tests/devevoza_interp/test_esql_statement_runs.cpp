// Statement procedures of the embedded-SQL layer run through the real
// procedure runtime: the compile is a stand-in that writes a procedure with
// the r-code builder (one probe whose tag names the statement), the rest
// (segments, databases, frames, the cursor's activation) is the runtime's.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "devevoza/esql/requests.h"
#include "devevoza/esql/runtime_steps.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/runtime_context.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

// The probe tag each statement text's procedure runs, and the compiles.
std::map<std::string, int>* esqlRunTagOfText = nullptr;
// Lets a test tell a reused procedure from one compiled again; SetUp sets it back to zero.
int esqlRunCompiles = 0;

// Stands in for the compile step. It finds the probe tag by the current item's text, and at()
// throws for a text the test has not entered in the map. The procedure is left in the segment
// lists for the bind step that follows.
int esqlCompileWithBuilder(EsqlRequest* request, ProcDesc*) {
  ++esqlRunCompiles;
  // Every compile starts with empty segment lists, as the compiler's does.
  rcSegPoolsRelease();
  rcSegPoolsInit();
  rcCompiling = true;
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, static_cast<int16_t>(esqlRunTagOfText->at(request->current->text)))}));
  return 0;
}
// Runs the runtime's own bind step, then ends the compiling state that esqlCompileWithBuilder
// switched on. The flag is cleared after the bind and whatever its result, so the procedure
// doesn't run with it still set.
int esqlBindSegmentsThenRun(ProcDesc* proc) {
  const int result = esqlRuntimeSteps().bindSegments(proc);
  rcCompiling = false;
  return result;
}

// Swaps a changed step table into the runtime for each test. The table and the tag map are members
// because globals point at them until TearDown.
class EsqlStatementRuns : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    session = dvzfake::esql_session(true);
    std::snprintf(session->applicationName, sizeof session->applicationName, "kv");
    // A copy of the runtime's steps in which only the compile and the bind are replaced.
    steps = esqlRuntimeSteps();
    steps.compileItem = esqlCompileWithBuilder;
    steps.bindSegments = esqlBindSegmentsThenRun;
    saved = esqlProcSteps;
    esqlProcSteps = &steps;
    esqlRunTagOfText = &tags;
    esqlRunCompiles = 0;
    savedContext = rtContext;
    // An existing context is kept; the fixture's own serves only when there is none.
    if (!rtContext) rtContext = &context;
  }
  void TearDown() override {
    while (session->requests) esqlReleaseItems(session->requests, true, true);
    // The requests go first, while the session and the replaced steps are still in place. The loop
    // ends because each release takes the head request off the session's list.
    esqlReleaseSessionRecords(session);
    dvzfake::esql_session(false);
    esqlProcSteps = saved;
    esqlRunTagOfText = nullptr;
    rtContext = savedContext;
    InterpTest::TearDown();
  }
  // Makes a request with one item, set as its current one. The CRC is passed in rather than
  // computed, which lets a test force two texts to collide. The item points at the caller's text,
  // so the text must outlive the request.
  EsqlRequest* request(int kind, const char* text, uint16_t crc) {
    EsqlRequest* made = esqlNewRequest("");
    made->kind = static_cast<uint32_t>(kind);
    EsqlStmtItem* item = esqlNewItem(made, kind);
    item->text = const_cast<char*>(text);
    item->crc = crc;
    made->current = item;
    return made;
  }

  EsqlSession* session = nullptr;
  EsqlProcSteps steps{};
  const EsqlProcSteps* saved = nullptr;
  std::map<std::string, int> tags;
  RuntimeContext context{};
  RuntimeContext* savedContext = nullptr;
};

TEST_F(EsqlStatementRuns, CollidingTextsEachRunTheirOwnProcedure) {
  // Same CRC and same length: without keys kept apart the second compile
  // would take the first one's key and both would run it.
  tags = {{"DELETE FROM a . ", 1}, {"DELETE FROM b . ", 2}};
  esqlModeWord.store(kEsqlModeStarted);
  EsqlRequest* first = request(kEsqlKindSearched, "DELETE FROM a . ", 0x1234);
  EsqlRequest* second = request(kEsqlKindSearched, "DELETE FROM b . ", 0x1234);
  ASSERT_EQ(esqlPrepareCompile(first), 0);
  ASSERT_EQ(esqlPrepareCompile(second), 0);
  // Both texts are 16 characters long and carry CRC 0x1234, so neither value can tell the names
  // apart.
  EXPECT_STRNE(first->current->procName, second->current->procName);
  ASSERT_EQ(esqlOpenRun(first), 0);
  ASSERT_EQ(esqlOpenRun(second), 0);
  // Going back to the first request must run tag 1 again without a third compile.
  ASSERT_EQ(esqlOpenRun(first), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(esqlRunCompiles, 2);
}

TEST_F(EsqlStatementRuns, ADeclareKeepsItsActivationUntilTheCursorCloses) {
  tags = {{"DECLARE SQL_CUR0x01 CURSOR FOR SELECT x FROM t . ", 7}};
  esqlModeWord.store(kEsqlModeStarted);
  EsqlRequest* query = request(kEsqlKindDeclare, "DECLARE SQL_CUR0x01 CURSOR FOR SELECT x FROM t . ", 0x0042);
  // Only the request's kind changes; its item was made as a DECLARE and stays one.
  query->kind = kEsqlKindSearched;
  query->cursor = static_cast<EsqlCursor*>(poolAllocZ(&query->itemPool, sizeof(EsqlCursor)));
  poolInit(&query->cursor->pool, kPoolZeroed);
  query->cursor->fullName = const_cast<char*>("SQL_CUR0x01");
  ASSERT_EQ(esqlPrepareCompile(query), 0);
  // Taken before the open, to check that closing the cursor unwinds both chains to this point.
  const ScopeNode* scopeBefore = rnScopeChain;
  const Activation* activationBefore = rnActivationCurrent;

  ASSERT_EQ(esqlOpenRun(query), 0);
  EXPECT_EQ(trace, std::vector<int>{7});
  EXPECT_EQ(session->openCursors, 1);
  ASSERT_NE(query->cursor->view.activation, nullptr) << "the DECLARE's activation stays with the cursor";
  EXPECT_EQ(esqlModeWord.load() & kEsqlModeDeclaring, 0u);
  char key[kEsqlProcNameSize];
  esqlProcCacheKey(query->current->procName, key);
  ProcDesc* proc = rcProcLookup(key);
  ASSERT_NE(proc, nullptr);
  // The activation kept by the cursor still counts as a use of the procedure.
  EXPECT_EQ(proc->cr_use_count, 1);

  // A FETCH item runs in the cursor's activation, compiled on first use.
  Activation* kept = query->cursor->view.activation;
  // Kept so that the DECLARE can be made current again before the close.
  EsqlStmtItem* declare = query->current;
  EsqlStmtItem* fetch = esqlNewItem(query, kEsqlKindFetch);
  fetch->text = const_cast<char*>("FETCH SQL_CUR0x01 . ");
  tags[fetch->text] = 8;
  esqlProcVariant(declare->procName, 'r', fetch->procName);
  query->current = fetch;
  Activation* seen = nullptr;
  // Inside the probe the current activation is the FETCH procedure's own, so its caller is the one
  // to compare with the cursor's.
  on(8, [&] {
    seen = rnActivationCurrent ? rnActivationCurrent->caller : nullptr;
    return 0;
  });
  // With no current activation beforehand, the caller seen by the probe can only come from the
  // cursor.
  rnActivationCurrent = nullptr;
  ASSERT_EQ(esqlRunStmt(query), 0);
  EXPECT_EQ(seen, kept) << "the FETCH procedure is called from the cursor's activation";
  EXPECT_EQ(rnActivationCurrent, nullptr) << "and the caller's comes back";
  EXPECT_EQ(trace, (std::vector<int>{7, 8}));
  query->current = declare;
  // The close starts with the cursor's activation current again.
  rnActivationCurrent = kept;

  // Set by hand, since the test runs no OPEN statement.
  query->cursor->flags |= kEsqlCursorOpen;
  EXPECT_EQ(esqlCloseCursorState(query), 0);
  EXPECT_EQ(query->cursor->view.activation, nullptr);
  EXPECT_EQ(rnScopeChain, scopeBefore);
  EXPECT_EQ(rnActivationCurrent, activationBefore);
  // Closing leaves a CLOSE item on the request.
  EXPECT_NE(esqlFindItem(query, kEsqlKindClose), nullptr);

  // Released here rather than in TearDown so the lookup can be checked afterwards; key is a local
  // copy and remains valid.
  esqlReleaseItems(query, true, true);
  EXPECT_EQ(rcProcLookup(key), nullptr) << "released with the request";
}

}  // namespace
}  // namespace dvztest
