// The large-client statement work through the session's dynamic-SQL
// operations over scripted statement procedures: a query from prepare to
// its last row, autocommit making other requests again, a parameter array
// failing in its middle, a lock time-out and what double parameters send.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../devevoza_esql/esql_fixture.h"
#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/temp_stack.h"
#include "drv_dvz/dvz_catalog.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_exec.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_server.h"
#include "drv_dvz/dvz_shared.h"
#include "large_records.h"
#include "odbc/drv_messages.h"

namespace {

// What the scripted compiler and runtime do: a query compiles into
// `columns` integer columns and yields `rows` rows (the row number in the
// first column); every item gets one input per marker; other statements
// run as `execute` says.
struct SessionScript {
  int columns = 2;
  int rows = 2;
  // Loaded from `rows` when the query is opened and counted down by the fetches; a test sets
  // `rows`, not this.
  int rowsLeft = 0;
  // Counts compile attempts, including those that then fail, so a test can tell whether a request
  // was really compiled again.
  int compiles = 0;
  // One host type per parameter marker; the length of the list is the number of inputs the
  // compiler reports.
  std::vector<int> markers;
  std::function<int()> execute = [] { return 0; };
  // When set, the compile reports this text and ends the session's call
  // as a fatal error does.
  const char* compileFailure = nullptr;
};
// The steps are plain functions without a context argument, so they reach the script of the
// running test through this pointer. The fixture sets it before a statement runs and clears it
// after the last release.
SessionScript* g_script = nullptr;

// Plays the compiler's description of a query: `columns` nullable four-byte integers named c0, c1
// and so on. The area comes from the request's item pool, so nothing here frees it and it must not
// be used once that pool is gone.
void describe_columns(EsqlRequest* request, EsqlStmtItem* item) {
  auto* area = static_cast<Sqlda*>(poolAllocZ(&request->itemPool, sqldaBytes(g_script->columns)));
  esqlSqldaInit(area, g_script->columns);
  area->used = static_cast<int16_t>(g_script->columns);
  for (int i = 0; i < g_script->columns; ++i) {
    SqldaEntry* entry = sqldaEntry(area, i);
    entry->type = entry->describedType = 4;
    entry->length = 4;
    entry->nullable = 1;
    std::snprintf(entry->name, sizeof entry->name, "c%d", i);
  }
  item->described = area;
}

// Builds the input list in marker order. It writes from the head of the list on, so it expects an
// item that has no inputs yet; with no markers the item stays untouched. Numbers start at 1 but
// names at 0: the first marker is number 1 with the name esqli0.
void bind_markers(EsqlStmtItem* item) {
  EsqlHostVar** tail = &item->inputs;
  for (size_t k = 0; k < g_script->markers.size(); ++k) {
    EsqlHostVar* var = esqlTakeHostVar();
    var->direction = kEsqlHostInput;
    var->dataType = static_cast<uint8_t>(g_script->markers[k]);
    var->number = static_cast<int16_t>(k + 1);
    std::snprintf(var->name, sizeof var->name, "esqli%d", static_cast<int>(k));
    *tail = var;
    // Pointing at the link rather than at the node lets the first and the later inputs be appended
    // in the same way.
    tail = &var->next;
    ++item->inputCount;
  }
}

// Stands in for the compiler. A declared cursor gets a column description, and all kinds of item
// except a fetch get the marker inputs.
int compile_step(EsqlRequest* request, ProcDesc*) {
  EsqlStmtItem* item = request->current;
  ++g_script->compiles;
  if (g_script->compileFailure) {
    // The message has to be queued before the unwinding, which leaves this function and would skip
    // anything placed after it.
    esqlQueueMsg(g_script->compileFailure, std::strlen(g_script->compileFailure));
    rtUnwind(2);
  }
  if (item->kind == kEsqlKindDeclare) describe_columns(request, item);
  if (item->kind != kEsqlKindFetch) bind_markers(item);
  return 0;
}
int no_step(ProcDesc*) { return 0; }
// Plays the runtime. Opening the cursor reloads the row counter, so a query executed again begins
// at row 1. A fetch past the end reports through the error word and still returns 0; statements of
// other kinds do what the test's function says.
int run_step(ProcDesc*, EsqlCursor*) {
  EsqlStmtItem* item = esqlCurrentRequest->current;
  switch (item->kind) {
    case kEsqlKindDeclare: g_script->rowsLeft = g_script->rows; return 0;
    case kEsqlKindFetch:
      // With three rows the counter goes 3, 2, 1, 0 and the value stored below is 3 - 2 = 1, then
      // 2, then 3. The next fetch finds 0 and ends the rows. Column 0 alone is written; the others
      // are left as they were.
      if (g_script->rowsLeft == 0) {
        esqlErrorWord = kEsqlErrorEndOfRows;
        return 0;
      }
      *static_cast<int32_t*>(sqldaEntry(item->hostSqlda, 0)->data) = g_script->rows - --g_script->rowsLeft;
      return 0;
    default: return g_script->execute();
  }
}
void unbind_step(ProcDesc*) {}
void switch_step(EsqlCursor*, bool) {}
int close_step(EsqlBoundCursor*, const char*) { return 0; }
void release_step(EsqlCursor*) {}
int fetch_row_step(EsqlBoundCursor*, EsqlCursor*, ValueCell**, int, int) { return kEsqlErrorEndOfRows; }

// The initialisers are matched by position, so their order must follow the members of
// EsqlProcSteps.
constexpr EsqlProcSteps kSteps{compile_step, no_step,     no_step,      run_step,      unbind_step,
                               switch_step,  close_step,  release_step, fetch_row_step};

class DvzSessionExec : public dvztest::EsqlTest {
 protected:
  // The base class comes first because the lines below already use its session. Script and steps
  // are in place before a test can prepare anything, and the old transaction levels are dropped
  // before the one level the session starts with is pushed.
  void SetUp() override {
    EsqlTest::SetUp();
    if (!tstkBounds().bottom) tstkCreate();
    g_script = &script;
    esqlProcSteps = &kSteps;
    esqlModeWord.store(kEsqlModeStarted);
    esqlErrorWord = 0;
    std::snprintf(session->applicationName, sizeof session->applicationName, "kv");
    tmStackDiscard();
    session->transactionLevel = tmPushLevel(true);
    // Autocommit is on for all tests of this fixture, and several results below depend on it, such
    // as requests being lost after a change.
    records.connection.autocommit = 1;
  }
  // Releases run while the script and the scripted steps are still installed, so a step called
  // during a release finds both. They are taken away afterwards, and the base class cleans up
  // last.
  void TearDown() override {
    DVZ_ReleaseRequest(&records.statement);
    // The head of the list is read again on each pass instead of following a link, as the released
    // request can no longer be asked for its successor. The loop relies on each release taking the
    // head off the list.
    for (EsqlRequest* request = session->requests; request; request = session->requests)
      esqlReleaseItems(request, true, true);
    esqlReleaseSessionRecords(session);
    esqlFreeMsgQueue();
    esqlSetStatusArea(nullptr, nullptr);
    esqlProcSteps = saved;
    g_script = nullptr;
    tmStackDiscard();
    tstkDestroy();
    EsqlTest::TearDown();
  }
  // Column 0 of the fetched rows, "-" for a NULL.
  std::string fetch_all(BackendHandle statement, int32_t rows = 10) {
    Dataset block{};
    std::string text;
    EXPECT_EQ(DVZ_Fetch(statement, rows, &block), 0);
    for (int32_t r = 0; r < block.rowCount; ++r) {
      int32_t value;
      std::memcpy(&value, Dataset_Cell(block.columns[0], r), 4);
      text += (block.columns[0].indicators[r] < 0 ? "-" : std::to_string(value)) + " ";
    }
    DatasetFree(&block);
    return text;
  }
  // Reading the diagnostics also empties them, so a second call on the same handle would show no
  // texts. A message entry may be null and then adds just a blank.
  std::string diagnostics(BackendHandle handle) {
    DrvMessages messages{};
    DVZ_GetErrors(handle, &messages);
    std::string text = "native " + std::to_string(messages.nativeError);
    for (int i = 0; i < messages.count; ++i) text += std::string(" ") + (messages.texts[i] ? messages.texts[i] : "");
    DrvMessages_Free(&messages);
    return text;
  }
  // A parameter dataset of integer rows in one column.
  static Dataset* integer_rows(const std::vector<int32_t>& values) {
    auto* ds = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
    DatasetInit(ds, 1);
    ds->colCount = 1;
    ds->columns[0].type = DST_INT32;
    ds->columns[0].width = 4;
    DatasetRowsAlloc(ds, static_cast<int32_t>(values.size()));
    for (size_t r = 0; r < values.size(); ++r)
      std::memcpy(Dataset_Cell(ds->columns[0], static_cast<int32_t>(r)), &values[r], 4);
    ds->rowCount = static_cast<int32_t>(values.size());
    return ds;
  }

  SessionScript script;
  // Initialised when the fixture object is built, before SetUp installs the scripted steps, so it
  // holds the steps to go back to.
  const EsqlProcSteps* saved = esqlProcSteps;
  kv::test::LargeRecords records;
};

TEST_F(DvzSessionExec, QueryFromPrepareToItsLastRow) {
  script.rows = 3;
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "select c0, c1 from t"), 0) << diagnostics(records.statementHandle);
  EXPECT_EQ(records.statement.columnCount, 2);
  EXPECT_STREQ(records.statement.columns[1].name, "c1");
  EXPECT_EQ(records.statement.columns[0].sqlType, 4);
  ASSERT_EQ(DVZ_Execute(records.statementHandle), 0) << diagnostics(records.statementHandle);
  // Three rows in blocks of two come as 1 2, then 3, then an empty block that is still a success.
  EXPECT_EQ(fetch_all(records.statementHandle, 2), "1 2 ");
  EXPECT_EQ(fetch_all(records.statementHandle, 2), "3 ");
  EXPECT_EQ(fetch_all(records.statementHandle, 2), "");
  // Executed again, the query starts from its first row.
  ASSERT_EQ(DVZ_Execute(records.statementHandle), 0);
  EXPECT_EQ(fetch_all(records.statementHandle), "1 2 3 ");
}

TEST_F(DvzSessionExec, MaximumRowsCountsTheRowsFetchedSoFar) {
  script.rows = 12;
  records.statement.maxRows = 10;
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "select c0 from t"), 0);
  ASSERT_EQ(DVZ_Execute(records.statementHandle), 0);
  EXPECT_EQ(fetch_all(records.statementHandle, 8), "1 2 3 4 5 6 7 8 ");
  // The limit spans blocks: after 8 of 10 permitted rows, the next request for 8 yields 2, and the
  // one after it none, although the script still has rows 11 and 12.
  EXPECT_EQ(fetch_all(records.statementHandle, 8), "9 10 ");
  EXPECT_EQ(fetch_all(records.statementHandle, 8), "");
}

TEST_F(DvzSessionExec, ExecuteWithoutPrepareIsASequenceError) {
  // A known statement that was not prepared gives 22, while a handle that belongs to no statement
  // gives 21.
  EXPECT_EQ(DVZ_Execute(records.statementHandle), 22);
  EXPECT_EQ(DVZ_Execute(12345), 21);
}

TEST_F(DvzSessionExec, ReadOnlyConnectionRefusesChanges) {
  records.connection.readOnly = 1;
  // The refusal already comes from the prepare, so no execute is needed to see it.
  EXPECT_EQ(DVZ_Prepare(records.statementHandle, "update t set a = 1"), 95);
  EXPECT_EQ(diagnostics(records.statementHandle),
            "native 0 [Devevoza Server]Only SELECT statements are allowed during a read-only "
            "connection.[SQLSTATE:IM916]");
}

// A statement the session refuses keeps the session's reason in its
// diagnostics, also when the driver tried the text once more in another
// form (a read-only connection's query is tried again without its suffix):
// the retry is a new session call, which empties the queue, and a session
// a fatal error ended refuses it without a word.
TEST_F(DvzSessionExec, RefusedStatementKeepsTheSessionsReasonAfterTheTextRetry) {
  script.compileFailure = "The table t is not in the database.";
  // The suffix is what makes the retry possible: the first text carries it, and the second form is
  // the same query with it cut off.
  records.connection.concurrencySuffix = " FOR READ ONLY";
  EXPECT_EQ(DVZ_Prepare(records.statementHandle, "select c0 from t"), 68);
  // One compile, although the text is tried twice: the second attempt is turned away before it
  // reaches compile_step.
  EXPECT_EQ(script.compiles, 1);
  const std::string text = diagnostics(records.statementHandle);
  EXPECT_NE(text.find("The table t is not in the database."), std::string::npos) << text;
  // The retry compiled again and failed the same way: one reason, once.
  EXPECT_EQ(text.find("The table t"), text.rfind("The table t")) << text;
}

// Two statements share a connection. Executing the update commits, which costs the other statement
// its request and marks it lost; its own next execute compiles it again and clears the mark
// without a new prepare.
TEST_F(DvzSessionExec, AutocommitMakesTheConnectionsOtherRequestsAgain) {
  DvzStatement other;
  other.connection = &records.connection;
  BackendHandle otherHandle = 0;
  ASSERT_EQ(Backend_AddStatement(&other, &otherHandle), 0);
  ASSERT_EQ(DVZ_Prepare(otherHandle, "select c0 from t"), 0);
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "update t set c0 = 1"), 0);
  ASSERT_EQ(DVZ_Execute(records.statementHandle), 0) << diagnostics(records.statementHandle);
  EXPECT_EQ(records.statement.rowCount, 1);
  EXPECT_TRUE(other.flags & DVZ_ST_LOST);
  EXPECT_FALSE(records.statement.flags & DVZ_ST_LOST);
  // Taken after the update, so the comparison below counts compiles caused by the second execute
  // of the other statement alone.
  const int compiles = script.compiles;
  ASSERT_EQ(DVZ_Execute(otherHandle), 0) << diagnostics(otherHandle);
  EXPECT_GT(script.compiles, compiles);
  EXPECT_FALSE(other.flags & DVZ_ST_LOST);
  EXPECT_EQ(fetch_all(otherHandle), "1 2 ");
  // This statement is not part of the fixture, so it is taken down by hand: its request first,
  // then its handle, then the storage it holds, all before the local object goes out of scope.
  DVZ_ReleaseRequest(&other);
  Backend_Remove(otherHandle);
  BackendStatement_FreeShared(&other);
}

TEST_F(DvzSessionExec, ParameterArrayStopsAtTheFailingRow) {
  script.markers = {kTypeInteger};
  int runs = 0;
  // Called once per parameter row: the first row succeeds and the second fails. The counter is a
  // local captured by reference, so the function must not be called after the test body ends.
  script.execute = [&runs] {
    if (++runs < 2) return 0;
    // 31 is the exact length of the text. The number in brackets is what later shows up as native
    // error 132 with state 23000.
    esqlQueueMsg("** Unique index violated. (132)", 31);
    esqlErrorWord = -1;
    return -1;
  };
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "insert into t values (?)"), 0);
  EXPECT_EQ(records.statement.paramCount, 1);
  DVZ_SetParams(records.statementHandle, integer_rows({10, 20, 30}));
  EXPECT_EQ(DVZ_Execute(records.statementHandle), 68);
  // Two runs for three rows: the array stops at the failure, the third row is never tried, and
  // executedRows counts the one success.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(records.statement.executedRows, 1);
  EXPECT_EQ(diagnostics(records.statementHandle),
            "native 132 [Devevoza Server]** Unique index violated. (132)[SQLSTATE:23000]");
  // Under autocommit the failed row is undone, which closes the requests.
  EXPECT_TRUE(records.statement.flags & DVZ_ST_LOST);
  // The statement stays usable.
  runs = -10;
  // Starting from -10, the three rows bring the counter to -9, -8 and -7, all below 2, so none
  // fails. The parameters set earlier are used again, and the lost request is made anew.
  EXPECT_EQ(DVZ_Execute(records.statementHandle), 0);
  EXPECT_EQ(records.statement.executedRows, 3);
}

TEST_F(DvzSessionExec, QueryWithParameterRowsGivesOneResultPerRow) {
  script.markers = {kTypeInteger};
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "select c0, c1 from t where c0 > ?"), 0);
  DVZ_SetParams(records.statementHandle, integer_rows({1, 2, 3}));
  ASSERT_EQ(DVZ_Execute(records.statementHandle), 0);
  // The first execute runs just the first parameter row. Each successful DVZ_MoreResults runs the
  // query for the next one, and 73 says that no row is left.
  EXPECT_EQ(records.statement.executedRows, 1);
  EXPECT_EQ(fetch_all(records.statementHandle), "1 2 ");
  EXPECT_EQ(DVZ_MoreResults(records.statementHandle), 0);
  EXPECT_EQ(fetch_all(records.statementHandle), "1 2 ");
  EXPECT_EQ(DVZ_MoreResults(records.statementHandle), 0);
  EXPECT_EQ(records.statement.executedRows, 3);
  EXPECT_EQ(DVZ_MoreResults(records.statementHandle), 73);
}

TEST_F(DvzSessionExec, LockTimeOutIsASerializationFailure) {
  script.execute = [] {
    // No message is queued here; the negative wait time is the sign of a time-out, and the text
    // checked below comes from the driver's own error 70.
    DVZ_Session().lockWaitSeconds = -1;
    esqlErrorWord = -1;
    return -1;
  };
  ASSERT_EQ(DVZ_Prepare(records.statementHandle, "delete from t"), 0);
  EXPECT_EQ(DVZ_Execute(records.statementHandle), 70);
  EXPECT_EQ(diagnostics(records.statementHandle), "native 1205 [Devevoza Server]Serialization failure[SQLSTATE:40001]");
}

TEST_F(DvzSessionExec, CatalogResultIsRenamedRetypedAndFixedPerRow) {
  // The script describes all 14 columns as four-byte integers, so any other name or type seen
  // below was put there by the catalog function.
  script.columns = 14;
  records.connection.logicalName = "dvz1";
  CatalogArgs args{};
  args.textCount = 3;
  args.texts[CAT_QUALIFIER] = "";
  args.texts[CAT_OWNER] = "";
  args.texts[CAT_NAME] = "customer";
  ASSERT_EQ(DVZ_DDStatistics(records.statementHandle, &args), 0) << diagnostics(records.statementHandle);
  const DvzStatement& st = records.statement;
  ASSERT_EQ(st.columnCount, 14);
  EXPECT_STREQ(st.columns[3].name, "NON_UNIQUE");
  EXPECT_STREQ(st.columns[9].name, "ASC_OR_DESC");
  EXPECT_STREQ(st.columns[13].name, "c13");  // the primary-index flag keeps its own name
  EXPECT_EQ(st.columns[3].sqlType, 5);
  EXPECT_EQ(st.columns[9].internalType, DST_CHAR);
  Dataset block{};
  ASSERT_EQ(DVZ_Fetch(records.statementHandle, 10, &block), 0);
  ASSERT_EQ(block.rowCount, 2);
  for (int32_t r = 0; r < block.rowCount; ++r) {
    // The column was compiled as a four-byte integer but is now a small integer, so two bytes are
    // read from its cell.
    int16_t nonUnique;
    std::memcpy(&nonUnique, Dataset_Cell(block.columns[3], r), 2);
    EXPECT_EQ(block.columns[0].indicators[r], DATASET_NULL) << r;   // TABLE_CAT
    EXPECT_EQ(block.columns[11].indicators[r], DATASET_NULL) << r;  // PAGES
    EXPECT_EQ(nonUnique, 1) << r;                                   // _Unique was false
    EXPECT_EQ(static_cast<char>(*Dataset_Cell(block.columns[9], r)), 'D') << r;
  }
  DatasetFree(&block);
}

}  // namespace
