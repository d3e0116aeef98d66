// The cursor statements over a small connected database: the cursor record
// a DECLARE leaves in the session's list, the re-declare rules, the action
// each later statement writes, and the statements that are refused with
// their message and no procedure. A later statement finds its cursor as a
// DECLARE compiled for that statement alone leaves it (set up by hand
// where the query compile would have filled in more).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/cursor_statements.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/esql/esql.h"
#include "devevoza/schema/data_types.h"
#include "fake_calls.h"
#include "fake_databases.h"

namespace dvztest::cursor_statement_tests {
namespace {

constexpr int kSqlCompileMarkers = 0x1;

class CursorStatementTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}},
               kPermRead | kPermWrite | kPermDelete);
    dbs_.table(sports, "orders", 2, {{"num", kTypeInteger}, {"total", kTypeDecimal}}, kPermRead | kPermWrite);
    cmpSessionSettings().currentDb = sports;
    session_ = dvzfake::esql_session(true);
    dvzfake::reset();
  }
  void TearDown() override {
    dvzfake::esql_session(false);
    CompileTest::TearDown();
  }

  // Parses the text under the root and compiles it with the SQL-compile
  // flags given: the dispatcher's result, or 1 when the text did not parse.
  static int compileText(const char* text, int sqlFlags, int16_t rootCode = kRootStatement) {
    cmpScanSettings().sqlCompileFlags = sqlFlags;
    TokenRecord record{};
    char* input = nullptr;
    ParseNode* root = cmpParseText(text, rootCode, false, &input, &record, false);
    const int result = root ? cmpCompileSqlStatement(root) : 1;
    utHeapFree(input);
    utHeapFree(record.tokens);
    utHeapFree(record.attrs);
    return result;
  }
  // A DECLARE compiled for a later statement only (its query not compiled).
  CompiledProcedure declareOnly(const char* text, int extraFlags = 0) {
    int result = 99;
    CompiledProcedure p = compile([&] {
      result = compileText(text, kSqlCompileDeclareOnly | extraFlags);
      return result;
    }, true);
    EXPECT_NE(result, 1) << text << ": the text parses";
    return p;
  }

  // A cursor record as a compiled DECLARE over the tables leaves it.
  SqlCursorDecl* handCursor(const char* name, uint16_t flags, std::vector<const char*> tables) {
    auto* cursor = static_cast<SqlCursorDecl*>(poolAllocZ(&session_->cursorPool, sizeof(SqlCursorDecl)));
    std::snprintf(cursor->name, sizeof cursor->name, "%s", name);
    cursor->flags = flags;
    for (const char* table : tables) {
      auto* entry = static_cast<SqlCursorTable*>(poolAllocZ(&session_->cursorPool, sizeof(SqlCursorTable)));
      entry->name = const_cast<char*>(table);
      SqlCursorTable** at = &cursor->tables;
      while (*at) at = &(*at)->next;
      *at = entry;
    }
    SqlCursorDecl** at = &session_->cursors;
    while (*at) at = &(*at)->next;
    *at = cursor;
    return cursor;
  }
  int cursorCount() const {
    int count = 0;
    for (const SqlCursorDecl* c = session_->cursors; c; c = c->next) ++count;
    return count;
  }

  FakeDatabases dbs_;
  EsqlSession* session_ = nullptr;
};

std::string tableText(const SqlCursorDecl* cursor) {
  std::string out;
  for (const SqlCursorTable* t = cursor->tables; t; t = t->next) {
    out += out.empty() ? "" : " ";
    out += std::string(t->qualifier ? t->qualifier : "") + "." + t->name + (t->correlation ? std::string(":") + t->correlation : "");
  }
  return out;
}

// What a DECLARE remembers: the flags from the query's shape, the FOR
// clause, -NL and the statement options; the tables as written; a copy of
// the select list. Compiled for a later statement, it makes no procedure
// code of its own.
TEST_F(CursorStatementTest, ADeclareRemembersItsQuery) {
  struct Case {
    const char* text;
    bool noLock;
    int32_t options;
    uint16_t flags;
    const char* tables;
  };
  constexpr uint16_t D = kSqlFlagDeclared, U = kSqlFlagUpdatable, R = kSqlFlagReadOnly, F = kSqlFlagForUpdate,
                     M = kSqlFlagMaterialised;
  const Case cases[] = {
      {"DECLARE c CURSOR FOR SELECT num, name FROM customer", false, 0, D | U, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer FOR UPDATE", false, 0, D | U | F, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer FOR READ ONLY", false, 0, D | U | R, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer", true, 0, D | U | R, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer FOR UPDATE", true, 0, D | U | R, ".customer"},
      {"DECLARE c CURSOR FOR SELECT customer.num FROM customer, orders FOR UPDATE", false, 0, D | R,
       ".customer .orders"},
      {"DECLARE c CURSOR FOR SELECT num + 1 FROM customer", false, 0, D, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer GROUP BY num", false, 0, D, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer GROUP BY num HAVING num > 1", false, 0, D, ".customer"},
      {"DECLARE c CURSOR FOR SELECT DISTINCT num FROM customer", false, 0, D, ".customer"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer ORDER BY num", false, 0, D | U, ".customer"},
      {"DECLARE c CURSOR FOR SELECT x.num FROM sports.customer x", false, 0, D | U, "sports.customer:x"},
      {"DECLARE c CURSOR FOR SELECT num FROM customer", false, kEsqlOptionMaterialise, D | U | M, ".customer"},
  };
  for (const Case& c : cases) {
    session_->cursors = nullptr;
    session_->statementOptions = c.options;
    cmpSessionSettings().defaultLockCode = c.noLock ? 0 : 4;
    const CompiledProcedure p = declareOnly(c.text);
    EXPECT_TRUE(p.produced()) << c.text;
    ASSERT_EQ(cursorCount(), 1) << c.text;
    const SqlCursorDecl* cursor = session_->cursors;
    EXPECT_STREQ(cursor->name, "c") << c.text;
    EXPECT_EQ(cursor->flags, c.flags) << c.text;
    EXPECT_EQ(tableText(cursor), c.tables) << c.text;
    EXPECT_NE(cursor->selectList, nullptr) << c.text;
    EXPECT_EQ(cursor->declaredTable, nullptr) << c.text << ": no view was named";
    EXPECT_EQ(cursor->statementAction, nullptr) << c.text << ": the query was not compiled";
    EXPECT_TRUE(dvzfake::message_numbers().empty()) << c.text;
  }
}

// A DECLARE compiled with its query: over one table with WHERE and ORDER
// BY, the query read sorted (the table has no index on the column), kept
// by the cursor for its OPEN.
TEST_F(CursorStatementTest, ADeclaresQueryCompilesIntoItsProcedure) {
  session_->cursors = nullptr;
  int result = 99;
  const CompiledProcedure p = compile([&] {
    cmpGeneratedCounter() = 0;
    result = compileText("DECLARE c CURSOR FOR SELECT num, name FROM customer WHERE num > 10 ORDER BY name DESC", 0);
    return result;
  }, true);
  ASSERT_TRUE(p.produced()) << result << ::testing::PrintToString(dvzfake::message_numbers());
  ASSERT_EQ(cursorCount(), 1);
  EXPECT_NE(session_->cursors->statementAction, nullptr) << "the query was compiled";
  expectGolden("cursor_declare_where_order", p.listing());
}

// The same name declared again reuses its record, reset, only while the
// SQL-compile flags allow parameter markers; otherwise it is refused and
// the first declaration stays as it was.
TEST_F(CursorStatementTest, ARedeclareReusesTheRecordOnlyWhenAllowed) {
  struct Case {
    int secondFlags;
    bool produced;
    std::vector<int64_t> messages;
    uint16_t flags;
  };
  const Case cases[] = {
      {kSqlCompileMarkers, true, {}, kSqlFlagDeclared},
      {0, false, {kMsgCursorDeclaredTwice}, kSqlFlagDeclared | kSqlFlagUpdatable},
  };
  for (const Case& c : cases) {
    session_->cursors = nullptr;
    declareOnly("DECLARE c CURSOR FOR SELECT num FROM customer");
    const SqlCursorDecl* first = session_->cursors;
    dvzfake::reset();
    const CompiledProcedure p = declareOnly("DECLARE C CURSOR FOR SELECT num, total FROM customer, orders", c.secondFlags);
    EXPECT_EQ(p.produced(), c.produced) << c.secondFlags;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.secondFlags;
    ASSERT_EQ(cursorCount(), 1) << c.secondFlags;
    EXPECT_EQ(session_->cursors, first) << c.secondFlags << ": the record is the same";
    EXPECT_EQ(session_->cursors->flags, c.flags) << c.secondFlags;
  }
}

TEST_F(CursorStatementTest, NewCursorsJoinTheEndOfTheList) {
  declareOnly("DECLARE a CURSOR FOR SELECT num FROM customer");
  declareOnly("DECLARE b CURSOR FOR SELECT num FROM orders");
  ASSERT_EQ(cursorCount(), 2);
  EXPECT_STREQ(session_->cursors->name, "a");
  EXPECT_STREQ(session_->cursors->next->name, "b");
  EXPECT_EQ(sqlsmFindCursor("B  ", kCursorOpLook), session_->cursors->next) << "case and trailing blanks ignored";
}

TEST_F(CursorStatementTest, ASuffixedNameEndsInTheLetterOfItsNumber) {
  EXPECT_STREQ(sqlsmSuffixName(0, "cur"), "cur");
  EXPECT_STREQ(sqlsmSuffixName(1, "cur"), "cur-A");
  EXPECT_STREQ(sqlsmSuffixName(2, "cur"), "cur-B");
}

// Every refusal gives its message and no procedure.
TEST_F(CursorStatementTest, RefusedCursorStatementsGiveTheirMessage) {
  constexpr uint16_t D = kSqlFlagDeclared, U = kSqlFlagUpdatable, R = kSqlFlagReadOnly;
  struct Case {
    const char* what;
    const char* text;
    int16_t root;
    bool cursor;  // a cursor "c" over customer exists
    uint16_t flags;
    int16_t blockId;
    std::vector<int64_t> messages;
  };
  const std::string longName(33, 'n');
  const std::string longDeclare = "DECLARE " + longName + " CURSOR FOR SELECT num FROM customer";
  const std::string longOpen = "OPEN " + longName;
  const Case cases[] = {
      {"a name over 32 characters", longDeclare.c_str(), kRootStatement, false, 0, 0, {kMsgCursorNameTooLong}},
      {"an OPEN of a name over 32 characters", longOpen.c_str(), kRootStatement, false, 0, 0, {kMsgCursorNameTooLong}},
      {"a FOR clause of another word", "DECLARE c CURSOR FOR SELECT num FROM customer FOR XYZ ONLY", kRootStatement,
       false, 0, 0, {kMsgCursorForClause}},
      {"a DECLARE of a declared name", "DECLARE c CURSOR FOR SELECT num FROM customer", kRootStatement, true, D | U, 0,
       {kMsgCursorDeclaredTwice}},
      {"OPEN of an undeclared cursor", "OPEN d", kRootStatement, true, D | U, 0, {kMsgCursorUndeclared}},
      {"FETCH of an undeclared cursor", "FETCH d INTO h1", kRootStatement, true, D | U, 0, {kMsgCursorUndeclared}},
      {"CLOSE of an undeclared cursor", "CLOSE d", kRootStatement, true, D | U, 0, {kMsgCursorUndeclared}},
      {"DELETE WHERE CURRENT OF an undeclared cursor", "DELETE FROM customer WHERE CURRENT OF d",
       kRootDataManipulation, true, D | U, 0, {kMsgCursorUndeclared}},
      {"FETCH in another block", "FETCH c INTO h1", kRootStatement, true, D | U, 99, {kMsgCursorOtherBlock}},
      {"CLOSE in another block", "CLOSE c", kRootStatement, true, D | U, 99, {kMsgCursorOtherBlock}},
      {"FETCH from a cursor whose DECLARE failed", "FETCH c INTO h1", kRootStatement, true, U, 0,
       {kMsgCursorNotCompiled}},
      {"FETCH from a cursor whose query is not in the procedure", "FETCH c INTO h1", kRootStatement, true, D | U, 0,
       {kMsgCursorNotCompiled}},
      {"OPEN of a cursor declared for a later statement only", "OPEN c", kRootStatement, true, D | U, 0,
       {kMsgCursorNotCompiled}},
      {"CLOSE of a cursor whose query was never compiled", "CLOSE c", kRootStatement, true, D | U, 0,
       {kMsgCursorNotCompiled}},
      {"UPDATE through a cursor that is not updatable", "UPDATE customer SET num = 1 WHERE CURRENT OF c",
       kRootDataManipulation, true, D, 0, {kMsgCursorNotUpdatable}},
      {"DELETE through a read-only cursor", "DELETE FROM customer WHERE CURRENT OF c", kRootDataManipulation, true,
       D | U | R, 0, {kMsgCursorReadOnly}},
      {"DELETE from another table than the cursor's", "DELETE FROM orders WHERE CURRENT OF c",
       kRootDataManipulation, true, D | U, 0, {kMsgCursorOtherTable}},
  };
  for (const Case& c : cases) {
    session_->cursors = nullptr;
    if (c.cursor) handCursor("c", c.flags, {"customer"})->blockId = c.blockId;
    dvzfake::reset();
    int result = 99;
    const CompiledProcedure p = compile([&] {
      if (declareHostVars({{"h1", HostType::Integer, Direction::Output}}) != 0) return -1;
      result = compileText(c.text, kSqlCompileDeclareOnly, c.root);
      return result;
    }, true);
    EXPECT_EQ(result, -2) << c.what;
    EXPECT_FALSE(p.produced()) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
  }
}

// A positioned statement on a cursor as its DECLARE left it: read-only
// under -NL even when declared FOR UPDATE, not updatable over a join.
TEST_F(CursorStatementTest, APositionedStatementFollowsItsDeclare) {
  struct Case {
    const char* declare;
    bool noLock;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"DECLARE c CURSOR FOR SELECT num FROM customer FOR UPDATE", false, {}},
      {"DECLARE c CURSOR FOR SELECT num FROM customer FOR UPDATE", true, {kMsgCursorReadOnly}},
      {"DECLARE c CURSOR FOR SELECT customer.num FROM customer, orders", false, {kMsgCursorNotUpdatable}},
  };
  for (const Case& c : cases) {
    session_->cursors = nullptr;
    cmpSessionSettings().defaultLockCode = c.noLock ? 0 : 4;
    declareOnly(c.declare);
    dvzfake::reset();
    const CompiledProcedure p = compile([&] {
      return compileText("UPDATE customer SET num = 2 WHERE CURRENT OF c", kSqlCompileDeclareOnly, kRootDataManipulation);
    }, true);
    EXPECT_EQ(p.produced(), c.messages.empty()) << c.declare << " " << c.noLock;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.declare << " " << c.noLock;
  }
}

// A DECLARE tree without a query (the driver builds some trees by hand)
// is refused with a message, not failed in silence.
TEST_F(CursorStatementTest, ADeclareWithoutAQueryIsRefused) {
  int result = 99;
  const CompiledProcedure p = compile([&] {
    ParseNode* declare = cmpNewNode(2, kNodeDeclareCursor);
    declare->children[0] = cmpNewLeaf(kTokWord, "c", nullptr);
    ParseNode* statement = cmpNewNode(1, kNodeCursorStatement);
    statement->children[0] = declare;
    ParseNode* root = cmpNewNode(1, kRootStatement);
    root->children[0] = statement;
    result = cmpCompileSqlStatement(root);
    return result;
  }, true);
  EXPECT_EQ(result, -2);
  EXPECT_FALSE(p.produced());
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgStatementUnknown});
}

// The two names of a positioned statement's table message: the table
// written and the cursor.
TEST_F(CursorStatementTest, AnotherTableIsNamedWithTheCursor) {
  handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable, {"customer"});
  compile([&] { return compileText("DELETE FROM orders WHERE CURRENT OF c", kSqlCompileDeclareOnly, kRootDataManipulation); },
          true);
  const std::vector<dvzfake::Call> calls = dvzfake::calls_of("msgn");
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<dvzfake::Value> want = {int64_t{kMsgCursorOtherTable}, std::string("orders"), std::string("c")};
  EXPECT_EQ(calls[0].args, want);
}

// ---- FETCH INTO ------------------------------------------------------------------------

// The target list of FETCH as the parser gives it: each host variable in
// a wrapper, followed by its indicator when it has one.
ParseNode* fetchTargets(std::vector<ParseNode*> references) {
  ParseNode* list = cmpNewNode(static_cast<int16_t>(references.size()), 10522);
  for (size_t i = 0; i < references.size(); ++i) {
    ParseNode* wrapper = cmpNewNode(1, 10270);
    wrapper->children[0] = references[i];
    list->children[i] = wrapper;
  }
  return list;
}
ParseNode* fieldRef(const char* field, const char* table = nullptr) {
  ParseNode* reference = cmpNewNode(7, kNodeFieldReference);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, field, nullptr);
  if (table) reference->children[kRefTable] = cmpNewLeaf(kTokWord, table, nullptr);
  return reference;
}
ParseNode* variableList(std::vector<const char*> names) {
  ParseNode* list = cmpNewNode(static_cast<int16_t>(names.size()), kDefaultNodeCode);
  for (size_t i = 0; i < names.size(); ++i) list->children[i] = fieldRef(names[i]);
  return list;
}

// Each fetched value goes into the host variable of its position.
TEST_F(CursorStatementTest, FetchIntoAssignsEachPositionsVariable) {
  const CompiledProcedure p = compileTwice([] {
    if (declareHostVars({{"v1", HostType::Integer, Direction::Input},
                         {"v2", HostType::Character, Direction::Input},
                         {"h1", HostType::Integer, Direction::Output},
                         {"h2", HostType::Character, Direction::Output}}) != 0)
      return -1;
    return sqlsmFetchInto(fetchTargets({fieldRef("h1"), fieldRef("h2")}), variableList({"v1", "v2"}));
  }, true);
  ASSERT_TRUE(p.produced()) << p.body << p.finish;
  expectGolden("cursor_fetch_into", p.listing());
}

TEST_F(CursorStatementTest, FetchIntoRefusesWhatIsNoVariable) {
  struct Case {
    const char* what;
    std::vector<const char*> targets;  // "" a constant in place of a field reference
    const char* table;                 // the targets' table, or null
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"fewer targets than values", {"h1"}, nullptr, {kMsgIntoCountDiffers}},
      {"a constant target", {"h1", ""}, nullptr, {kMsgFetchTargetNotField}},
      {"an unknown name", {"h1", "nosuch"}, nullptr, {kMsgFetchTargetNotVariable}},
      {"a database field", {"num", "name"}, "customer", {kMsgFetchTargetNotVariable}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int result = 99;
    const CompiledProcedure p = compile([&] {
      if (declareHostVars({{"v1", HostType::Integer, Direction::Input},
                           {"v2", HostType::Character, Direction::Input},
                           {"h1", HostType::Integer, Direction::Output}}) != 0)
        return -1;
      std::vector<ParseNode*> targets;
      for (const char* name : c.targets)
        targets.push_back(*name ? fieldRef(name, c.table) : cmpWrapExpression(cmpNewLeaf(kTokInteger, "1", nullptr)));
      result = sqlsmFetchInto(fetchTargets(targets), variableList({"v1", "v2"}));
      return result;
    }, true);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_FALSE(p.produced()) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
  }
}

// ---- OPEN, CLOSE and positioned statements ------------------------------------------------

// OPEN copies the statement action its DECLARE compiled in front of the
// OPEN's end marker, after the cursor action.
TEST_F(CursorStatementTest, OpenRepeatsTheDeclaredStatementAction) {
  SqlCursorDecl* cursor = handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable, {"customer"});
  const CompiledProcedure p = compileTwice([&] {
    cursor->statementAction = sqlsmNewStatementAction();
    cursor->statementAction->firstQuery = 3;
    cursor->statementAction->rowQuery = 3;
    return compileText("OPEN c", kSqlCompileDeclareOnly);
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("cursor_open", p.listing());
}

// The DECLARE's procedure is gone when a later statement's procedure is
// compiled: what its query compile left in the cursor must still be there.
TEST_F(CursorStatementTest, ACursorKeepsItsQueryBeyondItsDeclaresProcedure) {
  SqlCursorDecl* cursor = handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable, {"customer"});
  compile([&] {
    cursor->statementAction = sqlsmNewStatementAction();
    cursor->statementAction->firstQuery = 3;
    cursor->queryName = sessCopyCompile("_SQL-qry3");
    cursor->workTable = sessCopyCompile("sql-tt4");
    cursor->updateTable = sessCopyCompile("customer");
    sqlsmKeepCursorQuery(cursor);
    return 0;
  }, true);
  int16_t firstQuery = -1;
  const CompiledProcedure p = compile([&] {
    if (compileText("OPEN c", kSqlCompileDeclareOnly) != 0) return -1;
    for (SegHandle at = current()->bodyChain; at;) {
      const auto* action = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
      if (action->code == kActSqlStatement) firstQuery = reinterpret_cast<const SqlStatementAction*>(action)->firstQuery;
      at = action->next;
    }
    return 0;
  }, true);
  EXPECT_TRUE(p.produced());
  EXPECT_EQ(firstQuery, 3);
  EXPECT_STREQ(cursor->queryName, "_SQL-qry3");
  EXPECT_STREQ(cursor->workTable, "sql-tt4");
  EXPECT_STREQ(cursor->updateTable, "customer");
}

// CLOSE closes the cursor's query and releases its work table; a work
// table whose buffer is not found is released as buffer -1.
TEST_F(CursorStatementTest, CloseClosesTheQueryAndReleasesTheWorkTable) {
  SqlCursorDecl* cursor = handCursor("c", kSqlFlagDeclared, {"customer"});
  cursor->workTable = const_cast<char*>("sql-tt9");
  std::vector<ParseNode*> hooked;
  static std::vector<ParseNode*>* seen = nullptr;
  seen = &hooked;
  session_->statementTreeHook = [](ParseNode* tree) { seen->push_back(tree); };
  const CompiledProcedure p = compileTwice([&] {
    cmpGeneratedCounter() = 0;
    QueryEntry* query = nullptr;
    sqlsmNewQuery(0, 0, &query, -1);
    cursor->queryName = const_cast<char*>(query->name);
    return compileText("CLOSE c", kSqlCompileDeclareOnly);
  }, true);
  session_->statementTreeHook = nullptr;
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("cursor_close", p.listing());
  EXPECT_EQ(hooked.size(), 2u) << "the hook sees each CLOSE's root";
}

TEST_F(CursorStatementTest, PositionedDeleteDeletesTheCursorsRecord) {
  handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable, {"customer"});
  const CompiledProcedure p = compileTwice([] {
    cmpGeneratedCounter() = 0;
    return compileText("DELETE FROM customer WHERE CURRENT OF c", kSqlCompileDeclareOnly, kRootDataManipulation);
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("cursor_positioned_delete", p.listing());
}

// SET values are assigned to the cursor's record (NULL as the unknown
// value), which is then validated.
TEST_F(CursorStatementTest, PositionedUpdateAssignsAndValidatesTheCursorsRecord) {
  handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable | kSqlFlagForUpdate, {"customer"});
  const CompiledProcedure p = compileTwice([] {
    cmpGeneratedCounter() = 0;
    return compileText("UPDATE customer SET name = 'x', num = NULL WHERE CURRENT OF c", kSqlCompileDeclareOnly,
                       kRootDataManipulation);
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("cursor_positioned_update", p.listing());
}

// A cursor declared over a view is used by the view's name.
TEST_F(CursorStatementTest, APositionedStatementNamesTheDeclaredView) {
  SqlCursorDecl* cursor = handCursor("c", kSqlFlagDeclared | kSqlFlagUpdatable, {"customer"});
  cursor->declaredTable = const_cast<char*>("custview");
  const char* const texts[] = {"DELETE FROM custview WHERE CURRENT OF c", "DELETE FROM customer WHERE CURRENT OF c"};
  const bool accepted[] = {true, false};
  for (int i = 0; i < 2; ++i) {
    dvzfake::reset();
    const CompiledProcedure p = compile([&] { return compileText(texts[i], kSqlCompileDeclareOnly, kRootDataManipulation); },
                                        true);
    EXPECT_EQ(p.produced(), accepted[i]) << texts[i];
  }
}

// ---- Mutated cursor statements ---------------------------------------------------------

const char* const kCursorStatements[] = {
    "DECLARE c CURSOR FOR SELECT num, name FROM customer WHERE num > 1 FOR UPDATE",
    "DECLARE d CURSOR FOR SELECT x.num FROM customer x, orders FOR READ ONLY",
    "OPEN c",
    "FETCH c INTO h1, h2",
    "CLOSE d",
    "UPDATE customer SET name = 'x', num = NULL WHERE CURRENT OF c",
    "DELETE FROM customer WHERE CURRENT OF c",
};
const char* const kCursorWords[] = {"DECLARE", "CURSOR", "FOR", "SELECT", "FROM", "WHERE", "CURRENT", "OF", "OPEN",
                                    "FETCH", "INTO", "CLOSE", "UPDATE", "DELETE", "SET", "NULL", "READ", "ONLY",
                                    "c", "d", "customer", "orders", "num", "name", "h1", "h2", ",", "=", "1", "'x'"};

// Statements made from the valid ones by one to three edits, compiled one
// after the other against the same cursor list: each ends in a checked
// procedure or in its message, never in a crash or a silent failure.
TEST_F(CursorStatementTest, MutatedCursorStatementsEndCheckedOrInOneMessage) {
  std::mt19937 rng(20261218u);
  std::uniform_int_distribution<size_t> which(0, std::size(kCursorStatements) - 1);
  int failures = 0;
  for (int run = 0; run < 2000 && failures < 5; ++run) {
    const std::string text = mutatedText(rng, kCursorStatements[which(rng)], kCursorWords, 0);
    const bool positioned = text.rfind("UPDATE", 0) == 0 || text.rfind("DELETE", 0) == 0;
    dvzfake::reset();
    int result = 99;
    const CompiledProcedure p = compile([&] {
      cmpGeneratedCounter() = 0;
      if (declareHostVars({{"h1", HostType::Integer, Direction::Output}, {"h2", HostType::Character, Direction::Output}}) != 0)
        return -1;
      result = compileText(text.c_str(), kSqlCompileDeclareOnly | (run % 3 == 0 ? kSqlCompileMarkers : 0),
                           positioned ? kRootDataManipulation : kRootStatement);
      return result;
    }, true);
    if (p.produced()) continue;  // the fixture checked its r-code
    const size_t numbered = dvzfake::message_numbers().size();
    const size_t stops = dvzfake::calls_of("msgt").size();
    const bool syntax = numbered == 2 && dvzfake::message_numbers()[0] == kMsgSyntaxError;
    if (numbered + stops == 0 || (numbered > 1 && !syntax)) {
      ++failures;
      ADD_FAILURE() << "run " << run << ": " << text << ": " << numbered << " messages, " << stops << " stops";
    }
  }
}

}  // namespace
}  // namespace dvztest::cursor_statement_tests
