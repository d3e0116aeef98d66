// Statements through the driver on a database made by kvdb with a table of
// its own: a statement the session refuses or cannot run reports the
// session's own reason, and the connection goes on working after it.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sql89_fixture.h"

namespace sql89 {
namespace {

class Sql89Statements : public Sql89Test {
 protected:
  // A database of its own with one table, made once for the suite.
  static void SetUpTestSuite() {
    Sql89Test::SetUpTestSuite();
    const std::string stock = (folder() / "stock").string();
    const std::string schema = (folder() / "stock.schema").string();
    std::ofstream(schema) << "TABLE item\n"
                             "FIELD itemnum integer\n"
                             "FIELD name character FORMAT \"x(30)\"\n"
                             "INDEX itemnum UNIQUE ON itemnum\n";
    auto made = kv::test::run_command({KV_KVDB, "create", stock, "--schema", schema});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    addDataSource("KV_STOCK", stock);
  }
};

// Each failed statement has its diagnostics from the session, never only
// the driver's generic "Syntax error or access"; the same statement handle
// takes the next text, and the transaction ends and the connection closes
// cleanly after them.
TEST_F(Sql89Statements, AFailedStatementReportsTheSessionsReasonAndTheConnectionGoesOn) {
  auto run = client("KV_STOCK", {"connect", "exec=SELEC name FROM item", "exec=SELECT name FROM item",
                                 "exec=SELECT name FROM item", "commit", "disconnect"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The statement lines in order, each failed statement followed by its own
  // diagnostics.
  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(run.output); std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 9u) << run.output;
  EXPECT_EQ(lines[0], "connect 0");
  // A text without a statement keyword: the scanner's message 1691.
  EXPECT_EQ(lines[1], "exec -1");
  EXPECT_EQ(lines[2].rfind("diag ", 0), 0u) << run.output;
  EXPECT_NE(lines[2].find(" 1691 "), std::string::npos) << run.output;
  EXPECT_NE(lines[2].find("The text holds no SQL statement. (1691)"), std::string::npos) << run.output;
  // A statement the session cannot run yet, twice: its procedure stops at
  // entry with the reason each time, and the connection still commits and
  // disconnects.
  for (size_t at : {3u, 5u}) {
    EXPECT_EQ(lines[at], "exec -1");
    EXPECT_NE(lines[at + 1].find("[Devevoza Server]Fatal: the cursor over a statement procedure's queries is not "
                                 "built yet."),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(lines[7], "commit 0");
  EXPECT_EQ(lines[8], "disconnect 0");
}

// A text the session finds no statement in is a syntax error to the
// application, in the SQLSTATE of the version it asked for.
TEST_F(Sql89Statements, ATextWithoutAStatementIsASyntaxError) {
  struct Case {
    std::vector<std::string> version;  // the client's leading step, if any
    const char* state;
  };
  const Case cases[] = {{{}, "42000"}, {{"odbc2"}, "37000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<std::string> steps = c.version;
    steps.insert(steps.end(), {"connect", "exec=SELEC name FROM item", "disconnect"});
    auto run = client("KV_STOCK", steps);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<Diagnostic> diagnostics = diagnosticsOf(run.output);
    ASSERT_FALSE(diagnostics.empty()) << run.output;
    EXPECT_EQ(diagnostics[0].state, c.state) << run.output;
    EXPECT_EQ(diagnostics[0].native, 1691) << run.output;
  }
}

}  // namespace
}  // namespace sql89

namespace sql89 {
namespace {

// One application's statements and what it prints for them, line by line:
// a line beginning with "~" only has to hold the rest of it.
struct StatementCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> expected;
};

void expectPrinted(const std::string& output, const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(output); std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), expected.size()) << output;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i].rfind('~', 0) == 0)
      EXPECT_NE(lines[i].find(expected[i].substr(1)), std::string::npos) << "line " << i << "\n" << output;
    else
      EXPECT_EQ(lines[i], expected[i]) << "line " << i << "\n" << output;
  }
}

// The statements of the scenario as far as the session runs them: each is
// compiled (parameter markers declared as the procedure's variables) and
// its procedure entered; what the runtime does not have yet ends the
// statement with its reason, and the transaction and the connection go
// on after it.
TEST_F(Sql89Statements, EachStatementOfTheScenarioRunsAsFarAsTheRuntimeGoes) {
  const std::string stop = "~[Devevoza Server]Fatal: ";
  // A query's statement stops at its procedure's entry: nothing yet gives
  // the query to a cursor of the request.
  const std::string noCursor = stop + "the cursor over a statement procedure's queries is not built yet.";
  const std::vector<StatementCase> cases = {
      {"INSERT with parameter markers",
       {"connect", "prepare=INSERT INTO item (itemnum, name) VALUES (?, ?)", "int=1", "char=Ann", "execute", "count",
        "rollback", "disconnect"},
       {"connect 0", "prepare 0", "int 0", "char 0", "execute 0", "count 1", "count 0", "rollback 0",
        "disconnect 0"}},
      {"INSERT of values",
       {"connect", "exec=INSERT INTO item (itemnum, name) VALUES (2, 'Bo')", "rollback", "disconnect"},
       {"connect 0", "exec -1", stop + "recRecordCheck is not built yet.", "rollback 0", "disconnect 0"}},
      {"SELECT with a marker and a bound fetch",
       {"connect", "prepare=SELECT itemnum, name FROM item WHERE itemnum = ?", "int=1", "execute", "commit",
        "disconnect"},
       {"connect 0", "prepare 0", "int 0", "execute -1", noCursor, "commit 0", "disconnect 0"}},
      {"UPDATE of assignments with markers",
       {"connect", "prepare=UPDATE item SET name = ?", "char=Cy", "execute", "rollback", "disconnect"},
       {"connect 0", "prepare 0", "char 0", "execute 0", "rollback 0", "disconnect 0"}},
      {"searched UPDATE with markers",
       {"connect", "prepare=UPDATE item SET name = ? WHERE itemnum = ?", "char=Ed", "int=1", "execute", "rollback",
        "disconnect"},
       {"connect 0", "prepare 0", "char 0", "int 0", "execute 0", "rollback 0", "disconnect 0"}},
      {"searched DELETE with markers",
       {"connect", "prepare=DELETE FROM item WHERE itemnum = ?", "int=1", "execute", "rollback", "disconnect"},
       {"connect 0", "prepare 0", "int 0", "execute 0", "rollback 0", "disconnect 0"}},
      {"searched UPDATE",
       {"connect", "exec=UPDATE item SET name = 'Di' WHERE itemnum = 1", "commit", "disconnect"},
       {"connect 0", "exec 0", "commit 0", "disconnect 0"}},
      {"searched DELETE",
       {"connect", "exec=DELETE FROM item WHERE itemnum = 1", "commit", "disconnect"},
       {"connect 0", "exec 0", "commit 0", "disconnect 0"}},
      {"CREATE TABLE with a unique column",
       {"connect", "exec=CREATE TABLE bin (binnum INTEGER NOT NULL UNIQUE, loc CHARACTER(10))", "rollback",
        "disconnect"},
       {"connect 0", "exec -1", stop + "DEVEVOZA: the metaSchemaCreateCheck entry is not built yet.", "rollback 0",
        "disconnect 0"}},
      {"CREATE INDEX and DROP TABLE of a table not made by SQL",
       {"connect", "exec=CREATE INDEX itemname ON item (name)", "exec=DROP TABLE item", "rollback", "disconnect"},
       {"connect 0", "exec -1", "~ 970 ", "exec -1", "~ 970 ", "rollback 0", "disconnect 0"}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = client("KV_STOCK", c.steps);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expectPrinted(run.output, c.expected);
  }
}

}  // namespace
}  // namespace sql89
