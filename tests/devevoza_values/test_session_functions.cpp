// Session and database information through the evaluator, with no database
// connected: the names give the unknown value, the counts 0; the runtime's
// version, operating system and environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/query_facts.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/process_hooks.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;

class SessionFunctions : public ExprEval {};

TEST_F(SessionFunctions, DatabaseNamesWithoutDatabases) {
  // USERID gives an empty text here, not the unknown value. NUM-ENTRIES takes the list operator as
  // its operand, so the two are evaluated nested: one name in the list, 1.
  runInBothSessions({
      {"NUM-DBS", N(125, {}), "0"},
      {"DBNAME", N(54, {}), "?"},
      {"LDBNAME(1)", N(109, {I(1)}), "?"},
      {"PDBNAME of a name", N(110, {C("sports")}), "?"},
      {"DBTYPE(2)", N(111, {I(2)}), "?"},
      {"DBPARAM(1)", N(234, {I(1)}), "?"},
      {"USERID of a database not connected", N(53, {C("sports")}), "''"},
      {"NUM-ALIASES", N(127, {}), "0"},
      {"ALIAS(1)", N(139, {I(1)}), "?"},
      {"DAVEREDOZOS", N(128, {}), "'DEVEVOZA'"},
      {"NUM-ENTRIES(DAVEREDOZOS)", N(138, {N(128, {})}), "1"},
      {"TRANSACTION", N(203, {}), "no"},
  });
}

TEST_F(SessionFunctions, TheRuntimeAndItsSystem) {
  runInBothSessions({
      {"DVZVERSION", N(199, {}), "'9.1D'"},
      {"OPSYS", N(68, {}), "'UNIX'"},
      {"OS-DRIVES", N(197, {}), "''"},
      {"MACHINE-CLASS", N(204, {}), "''"},
  });
  // The flag adds to the version text. drargs() is shared with the other tests, so it is set back
  // afterwards.
  drargs().web = true;
  EXPECT_EQ(eval(N(199, {})), "'9.1D (VazIziru)'");
  drargs().web = false;
}

TEST_F(SessionFunctions, OsGetenvTriesTheExactNameFirst) {
  // The hook answers for Kv_Exact alone, in that spelling, so the first case passes only if the
  // name arrives unchanged. For path it gives null, yet the value of PATH is expected: another
  // spelling is looked up in the process's own environment.
  ProcessHooks hooks{};
  hooks.getEnv = [](const char* name) -> const char* { return std::strcmp(name, "Kv_Exact") == 0 ? "exact" : nullptr; };
  rtSetHooks(hooks);
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  // The string behind c_str() is a temporary that lives to the end of this call, long enough for
  // the cases to read it.
  runCases({
      {"the exact name", N(198, {C("Kv_Exact")}), "'exact'"},
      {"a name of another case", N(198, {C("path")}), ("'" + std::string(path) + "'").c_str()},
      {"no such variable", N(198, {C("KV_NO_SUCH_VARIABLE_108")}), "?"},
  });
  rtResetHooks();
}

TEST_F(SessionFunctions, ProgramNameWalksTheCallStack) {
  // Two entries: a procedure, and an internal routine it runs (shown with
  // its owner).
  alignas(CallStackEntry) char outer[sizeof(CallStackEntry) + 16] = {};
  // The 16 extra bytes leave room for text that runs past the entry: work main.p needs 12 with its
  // NUL. The zeros leave the caller's previous null, which ends the walk, so position 3 finds
  // nothing.
  alignas(CallStackEntry) char inner[sizeof(CallStackEntry) + 16] = {};
  auto* caller = reinterpret_cast<CallStackEntry*>(outer);
  auto* running = reinterpret_cast<CallStackEntry*>(inner);
  std::strcpy(caller->text, "main.p");
  std::strcpy(running->text, "work main.p");
  running->previous = caller;
  // rnCalls is global and is about to point at local buffers, so it is put back before they go.
  CallStackRegs saved = rnCalls;
  rnCalls.top = running;
  runCases({
      {"the running entry", N(135, {I(1)}), "'work main.p'"},
      {"its caller", N(135, {I(2)}), "'main.p'"},
      {"below the stack", N(135, {I(3)}), "?"},
      {"0", N(135, {I(0)}), "?"},
  });
  rnCalls = saved;
}

TEST_F(SessionFunctions, SearchFollowsTheSearchPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_search_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "found.p") << "x";
  std::string list = dir.string();
  RuntimeContext context{};
  // dvzpath points into list and rtContext at a local, so both must live through the evaluations,
  // and rtContext is restored before they end.
  context.dvzpath = list.data();
  RuntimeContext* saved = rtContext;
  rtContext = &context;
  runCases({
      {"a file on the path", N(60, {C("found.p")}), ("'" + (dir / "found.p").string() + "'").c_str()},
      {"a file nowhere", N(60, {C("lost.p")}), "?"},
  });
  rtContext = saved;
  fs::remove_all(dir);
}

// The query functions take what the query runtime tells of the named
// query: a name it does not know, a closed query and a query without a
// result list give the unknown value; QUERY-OFF-END needs an open query only.
struct QueryFactsCase {
  const char* name;
  int answer;  // -1: no query of that name
  // Read by position in the cases: open, has a result list, off end, number of results, current
  // row. So {1, 1, 0, 5, 3} is row 3 of 5; row 0, as in the empty list, shows as the unknown
  // value.
  QueryFacts facts;
  const char* numResults;
  const char* currentRow;
  const char* offEnd;
};

TEST_F(SessionFunctions, QueryFunctionsReadTheNamedQuery) {
  const QueryFactsCase cases[] = {
      {"no such query", -1, {}, "?", "?", "?"},
      {"a closed query", 0, {}, "?", "?", "?"},
      {"open without a result list", 0, {1, 0, 1, 0, 0}, "?", "?", "yes"},
      {"on row 3 of 5", 0, {1, 1, 0, 5, 3}, "5", "3", "no"},
      {"an empty list", 0, {1, 1, 1, 0, 0}, "0", "?", "yes"},
  };
  for (const QueryFactsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::pair<int, const char*>> ops = {{209, c.numResults}, {210, c.currentRow}, {212, c.offEnd}};
    for (const auto& [op, expected] : ops) {
      dvzfake::reset();
      dvzfake::script("rnQueryFacts", c.answer);
      const QueryFacts facts = c.facts;
      // The query runtime is a double here: its second argument is the caller's QueryFacts, which
      // the action fills. The double records pointers as const void*, hence the const_cast, and
      // the facts are captured by copy because the action runs later, inside eval.
      dvzfake::script_action("rnQueryFacts", [facts] {
        auto* out = static_cast<QueryFacts*>(const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args.at(1))));
        *out = facts;
      });
      EXPECT_EQ(eval(N(op, {C("custq  ")})), expected) << op;
      ASSERT_EQ(dvzfake::calls_of("rnQueryFacts").size(), 1u);
      EXPECT_EQ(std::get<std::string>(dvzfake::calls_of("rnQueryFacts")[0].args.at(0)), "custq  ");
    }
  }
}

// LDBNAME of a buffer hands the buffer's number to the runtime.
TEST_F(SessionFunctions, LdbnameOfABufferNamesItsDatabase) {
  // The operand is the buffer number in two bytes, low byte first: 3, 0 is 3.
  const Bytes buffer3 = {3, 0};
  dvzfake::script_text("rnBufferDatabaseName", "sports");
  EXPECT_EQ(eval(N(230, {buffer3})), "'sports'");
  ASSERT_EQ(dvzfake::calls_of("rnBufferDatabaseName").size(), 1u);
  EXPECT_EQ(std::get<int64_t>(dvzfake::calls_of("rnBufferDatabaseName")[0].args.at(0)), 3);
  // The reset drops the scripted name, so the same buffer now has none and gives the unknown
  // value.
  dvzfake::reset();
  EXPECT_EQ(eval(N(230, {buffer3})), "?");
}

TEST_F(SessionFunctions, TheSessionsLanguageMessageFileAndProcedureValues) {
  const auto saved = rcLanguageListSource;
  rcLanguageListSource = [] { return "Deutsch,English"; };
  EXPECT_EQ(eval(N(153, {})), "'Deutsch,English'");
  rcLanguageListSource = [] { return ""; };
  // The quotes matter: this is a character value holding a question mark, not the unknown value,
  // which shows as a bare ?.
  EXPECT_EQ(eval(N(153, {})), "'?'") << "no language set";
  rcLanguageListSource = saved;

  EXPECT_EQ(eval(N(160, {})), "'?'") << "no message file open";
  dvzfake::script_text("msgCtxText", "/dlc/zoruzez");
  EXPECT_EQ(eval(N(160, {})), "'/dlc/zoruzez'");

  dvzfake::script("rnProcHandleValue", 12);
  dvzfake::script("rnProcStatusValue", -3);
  EXPECT_EQ(eval(N(154, {})), "12");
  EXPECT_EQ(eval(N(155, {})), "-3");
}

TEST_F(SessionFunctions, RetryTellsARetriedBlockAndMarksItsConditionRecord) {
  ConditionRecord* saved = rnConditionCurrent;
  EXPECT_EQ(eval(N(58, {})), "no") << "outside any block";
  ConditionRecord record{};
  rnConditionCurrent = &record;
  EXPECT_EQ(eval(N(58, {})), "no") << "a first pass";
  EXPECT_TRUE(record.flags & kCondRecordMarked) << "asking marks the record";
  // Cleared so that the mark found below comes from the second evaluation, not the first.
  record = ConditionRecord{};
  record.restart = 1;
  EXPECT_EQ(eval(N(58, {})), "yes") << "the pass after an UNDO, RETRY";
  EXPECT_TRUE(record.flags & kCondRecordMarked);
  rnConditionCurrent = saved;
}

TEST_F(SessionFunctions, CodePagesAndCollationsOfTheTableFile) {
  dvzfake::script_text("cpIndexNameList", "ISO8859-1,UTF-8");
  // The text after the function's name selects the answer for that argument. ibm850 has no such
  // script, which stands for a code page without collations.
  dvzfake::script_text("cpIndexNameList utf-8", "BASIC,ICU-UCA");
  EXPECT_EQ(eval(N(222, {})), "'ISO8859-1,UTF-8'");
  EXPECT_EQ(eval(N(223, {C("utf-8")})), "'BASIC,ICU-UCA'");
  EXPECT_EQ(eval(N(223, {C("ibm850")})), "?") << "a code page without collations";
  EXPECT_EQ(eval(N(223, {U(kTypeCharacter)})), "?");

  // A list longer than a character value keeps the names that fit whole.
  std::string many;
  while (many.size() < kConcatLimit) many += "CP" + std::to_string(many.size()) + ",";
  many += "LAST";
  dvzfake::script_text("cpIndexNameList", many);
  const std::string listed = eval(N(222, {}));
  // The 2 is for the quotes around the text. The character before the closing quote must not be a
  // comma, and what is inside must be the beginning of many, unchanged.
  EXPECT_LE(listed.size(), kConcatLimit + 2);
  EXPECT_EQ(listed.back(), '\'');
  EXPECT_NE(listed[listed.size() - 2], ',') << "cut at a name's end";
  EXPECT_EQ(many.compare(0, listed.size() - 2, listed, 1, listed.size() - 2), 0);
}

// Two databases connected through the connection manager: the slot
// connect of the access layer's double gives each its main cache entry and
// the version text the type's connect sets.
class ConnectedDatabases : public SessionFunctions {
 protected:
  // The order fixes the numbers: sports is database 1 and orders 2. sports gets a code page, a
  // collation and a parameter text, orders only the read-only mark, so the tests have a database
  // with each setting and one without.
  void SetUp() override {
    SessionFunctions::SetUp();
    dbCreateSessionDb();
    DbConnectRecord* sports = connect("sports", "/db/sports");
    sports->codePage = "iso8859-1";
    sports->collationName = "Basic";
    sports->connText = "-db /db/sports -ld sports";
    DbConnectRecord* orders = connect("orders", "/db/orders");
    orders->readOnly = true;
  }
  void TearDown() override {
    dbConnReset();
    dbctxReset();
    dvzfake::reset();
    SessionFunctions::TearDown();
  }
  static DbConnectRecord* connect(const char* logical, const char* physical) {
    // Static, so slot numbers go on rising over the tests of a run, and the action below can use
    // it without a capture.
    static int nextSlot = 1;
    dvzfake::script_action("dbConnectSlot", [] {
      // The third argument is the connection entry being opened. The cache entry comes zeroed from
      // that entry's own pool and the two point at each other; lockText 9 is what DBVERSION later
      // shows.
      auto* entry = static_cast<DbConnEntry*>(
          const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args.at(2))));
      auto* cache = static_cast<DbCacheEntry*>(poolAllocZ(&entry->pool, sizeof(DbCacheEntry)));
      std::strcpy(cache->logicalName, entry->logicalName);
      cache->connection = entry;
      entry->cacheList = cache;
      std::strcpy(entry->lockText, "9");
      dvzfake::script("dbConnectSlot", nextSlot++, 1);
    });
    DbConnectRecord* record = dbctxNew();
    dbctxUnlink(record);
    record->logicalName = logical;
    record->dbName = physical;
    record->dbType = "DEVEVOZA";
    EXPECT_NE(dbConnectLogical(record, 0, -1, 0, logical, "DEVEVOZA", physical, nullptr), nullptr) << logical;
    return record;
  }
};

TEST_F(ConnectedDatabases, NamesAndSettingsByNumberAndName) {
  // dictdb is not a name connected here but an alias that leads to the first database. Code page
  // and collation were stored as iso8859-1 and Basic and come back in capitals.
  runInBothSessions({
      {"NUM-DBS", N(125, {}), "2"},
      {"DBNAME is the first one's physical name", N(54, {}), "'/db/sports'"},
      {"LDBNAME(2)", N(109, {I(2)}), "'orders'"},
      {"LDBNAME(3)", N(109, {I(3)}), "?"},
      {"PDBNAME by logical name", N(110, {C("orders")}), "'/db/orders'"},
      {"PDBNAME by the alias of the first", N(110, {C("dictdb")}), "'/db/sports'"},
      {"DBTYPE", N(111, {C("orders")}), "'DEVEVOZA'"},
      {"DBVERSION", N(134, {I(1)}), "'9'"},
      {"SDBNAME of a database connected on its own", N(136, {C("orders")}), "'orders'"},
      {"DBCODEPAGE upper-cased", N(220, {C("sports")}), "'ISO8859-1'"},
      {"DBCODEPAGE without one", N(220, {C("orders")}), "?"},
      {"DBCOLLATION upper-cased", N(221, {I(1)}), "'BASIC'"},
      {"DBPARAM", N(234, {C("sports")}), "'-db /db/sports -ld sports'"},
      {"DBVERSION of a name not connected", N(134, {C("nosuch")}), "?"},
      {"SDBNAME(3)", N(136, {I(3)}), "?"},
  });
}

TEST_F(ConnectedDatabases, ADatabaseWhoseConnectionIsGoneIsNeitherCountedNorNumbered) {
  DbConnEntry* sports = dbFindByLogicalName("sports");
  ASSERT_NE(sports, nullptr);
  // The entry stays in place and is only flagged, yet the numbers close up: orders moves from 2 to
  // 1.
  sports->flags |= kConnDead;
  runCases({
      {"NUM-DBS", N(125, {}), "1"},
      {"DBNAME is the usable one's", N(54, {}), "'/db/orders'"},
      {"LDBNAME(1)", N(109, {I(1)}), "'orders'"},
      {"LDBNAME(2)", N(109, {I(2)}), "?"},
      {"by its own name", N(110, {C("sports")}), "?"},
  });
  // Cleared so that TearDown finds the entry as it was connected.
  sports->flags &= static_cast<uint16_t>(~kConnDead);
}

TEST_F(ConnectedDatabases, RestrictionsShowAReadOnlyDatabase) {
  // The failing operand is given with sports, whose answer would be an empty text, so the error
  // shows that the second operand is evaluated even where it does not change the result.
  runInBothSessions({
      {"a read-only database of a type without restrictions", N(126, {C("orders")}), "'READ-ONLY'"},
      {"with the kind asked about", N(126, {I(2), C("ALL")}), "'READ-ONLY'"},
      {"an updatable one", N(126, {C("sports")}), "''"},
      {"a name not connected", N(126, {C("nosuch")}), "?"},
      {"a failing second operand fails the call", N(126, {C("sports"), N(22, {C("abc"), I(0), I(1)})}),
       "fail:82"},
  });
}

TEST_F(ConnectedDatabases, TaskIdAndConnectionCheckAskTheType) {
  struct Case {
    const char* name;
    int64_t number;   // the transaction id the type reports
    int64_t status;   // its answer
    const char* expected;
  };
  // In the last case the type still reports 417, so the unknown value comes from the failed status
  // and not from a missing number.
  const Case cases[] = {
      {"an open transaction", 417, 0, "417"},
      {"no transaction", 0, 0, "?"},
      {"the type fails", 417, -1218, "?"},
  };
  for (const Case& c : cases) {
    dvzfake::script("dbdTransactionInfoNumber", c.number);
    dvzfake::script("dbdTransactionInfo", c.status);
    EXPECT_EQ(eval(N(229, {C("orders")})), c.expected) << c.name;
    dvzfake::reset();
  }
  EXPECT_EQ(eval(N(229, {C("nosuch")})), "?");

  EXPECT_EQ(eval(N(108, {C("sports")})), "yes");
  EXPECT_EQ(eval(N(108, {C("nosuch")})), "no");
  // Without a script the state counted as usable; 1 turns the answer for the same database into
  // no.
  dvzfake::script("dbdDatabaseState", 1);
  EXPECT_EQ(eval(N(108, {C("sports")})), "no") << "a connection its type no longer finds usable";
}

}  // namespace
