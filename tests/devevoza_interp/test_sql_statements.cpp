// The small SQL statements in builder-made procedures: the open-cursor
// list, sorted value lists, the SQL mode word and the SQL control
// statement; and the privilege-list editor of GRANT and REVOKE.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/esql/esql.h"
#include "devevoza/schema/privileges.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/session/dbconn/conn_state.h"
#include "interp_fake_db.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {

// In test_sql_lists.cpp, which reads the value cells.
std::string interpSortedListShown(int16_t number);
uint16_t& interpSqlMode();

namespace {

SegHandle acodeText(const char* value) {
  const size_t size = std::strlen(value) + 1;
  void* p = rcAcodeAlloc(size);
  std::memcpy(p, value, size);
  return rcAcodeHandle(p);
}

class SqlStatements : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    proc_ = std::make_unique<Proc>();
    rnCursorStatesReset();
    sortedListsReset();
    interpSqlMode() = 0;
  }
  void TearDown() override {
    rnCursorStatesReset();
    sortedListsReset();
    interpSqlMode() = 0;
    proc_.reset();
    InterpTest::TearDown();
  }

  static SegHandle cursor(int16_t operation, const char* name) {
    SegHandle handle = 0;
    const SegHandle nameHandle = acodeText(name);
    auto* action = rcb::detail::newAction<CursorAction>(kActCursor, 1, &handle);
    action->name = nameHandle;
    action->operation = operation;
    return handle;
  }
  // Value list (40): the Acode array of the expressions' handles, the
  // list's number, the count.
  static SegHandle valueList(int16_t number, const std::vector<Cell>& values, uint8_t flags = 0) {
    std::vector<uint16_t> handles;
    for (const Cell& value : values) handles.push_back(place(value));
    void* array = rcAcodeAlloc(std::max<size_t>(2 * handles.size(), 2));
    if (!handles.empty()) std::memcpy(array, handles.data(), 2 * handles.size());
    auto* action = rcb::detail::place<uint8_t>(12, rcAcodeAlloc);
    const SegHandle handle = rcAcodeHandle(action);
    auto* head = reinterpret_cast<StatementHead*>(action);
    head->code = kActInListValues;
    head->flags = flags;
    const uint16_t operands[3] = {rcAcodeHandle(array), static_cast<uint16_t>(number),
                                  static_cast<uint16_t>(values.size())};
    std::memcpy(action + 6, operands, sizeof operands);
    return handle;
  }
  static SegHandle marker(int16_t value) {
    SegHandle handle = 0;
    rcb::detail::newAction<MarkerAction>(kActMarker, 1, &handle)->value = value;
    return handle;
  }
  static SegHandle control(int16_t value, int16_t id = 0) {
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<SqlRuntimeAction>(kActSqlRuntime, 1, &handle);
    action->value = value;
    action->id = id;
    return handle;
  }
  // Binds a procedure around the statements already built so that they
  // run inside its segments.
  void bind(const char* name) {
    proc_->main(Block({.body = Stmt::Expression(kProbe, 9)}));
    proc_->bind(name);
    rcCompiling = false;
  }
  // Runs one statement as a plain chain: its status.
  static int32_t runOne(SegHandle statement) { return rnExecStatements(statement, true); }

  static std::string listShown(int16_t number) { return interpSortedListShown(number); }

  std::unique_ptr<Proc> proc_;
};

// ---- Open cursors ---------------------------------------------------------------------

struct CursorStep {
  int16_t operation;
  const char* name;
  int32_t result;
  std::vector<int64_t> messages;
};

TEST_F(SqlStatements, OpenCursorListRefusesWhatTheCursorsStateForbids) {
  const CursorStep steps[] = {
      {kCursorOpen, "c1", 0, {}},
      {kCursorOpen, "C1  ", kStatusError, {kMsgCursorAlreadyOpen}},
      {kCursorUse, "c1", 0, {}},
      {kCursorClose, "c1", 0, {}},
      {kCursorClose, "c1", kStatusError, {kMsgCursorNotOpen}},
      {kCursorUse, "c1", kStatusError, {kMsgCursorNotOpen}},
      {kCursorImplicitClose, "never", 0, {}},
      {kCursorOpen, "c2", 0, {}},
      {kCursorImplicitClose, "c2", 0, {}},
      {kCursorUse, "c2", kStatusError, {kMsgCursorNotOpen}},
      {kCursorOpen, "c2", 0, {}},
  };
  std::vector<SegHandle> statements;
  for (const CursorStep& step : steps) statements.push_back(cursor(step.operation, step.name));
  const SegHandle tooLong = cursor(kCursorOpen, std::string(36, 'x').c_str());
  bind("cursors.p");
  for (size_t i = 0; i < std::size(steps); ++i) {
    dvzfake::reset();
    EXPECT_EQ(runOne(statements[i]), steps[i].result) << "step " << i;
    EXPECT_EQ(messages(), steps[i].messages) << "step " << i;
  }
  dvzfake::reset();
  EXPECT_EQ(runOne(tooLong), kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgBadStatement});
}

TEST_F(SqlStatements, ClosingRoutineRemovesACursorsEntry) {
  EXPECT_EQ(rnCursorState("k", kCursorOpen), 0);
  rnCursorStateRemove("K");
  EXPECT_EQ(rnCursorState("k", kCursorUse), kStatusError);
}

// ---- Sorted value lists -----------------------------------------------------------------

TEST_F(SqlStatements, ValueListsHoldAscendingValuesOnceAndMarkTheUnknown) {
  const SegHandle duplicates = valueList(3, {Expr::Const(3), Expr::Const(1), Expr::Const(2), Expr::Const(3)});
  const SegHandle withUnknown = valueList(4, {Expr::Unknown(), Expr::Const(5)});
  const SegHandle rebuilt = valueList(3, {Expr::Const(7)});
  const SegHandle empty = valueList(5, {});
  bind("lists.p");
  EXPECT_EQ(runOne(duplicates), 0);
  EXPECT_EQ(listShown(3), "1,2,3");
  EXPECT_EQ(runOne(withUnknown), 0);
  EXPECT_EQ(listShown(4), "?5");
  EXPECT_EQ(runOne(rebuilt), 0);
  EXPECT_EQ(listShown(3), "7");
  EXPECT_EQ(runOne(empty), 0);
  EXPECT_EQ(listShown(5), "");
}

// ---- SQL mode word and SQL control ------------------------------------------------------

struct ModeCase {
  uint16_t before;
  int16_t value;
  int32_t errorBefore;
  uint16_t after;
  int32_t errorAfter;
};

TEST_F(SqlStatements, SqlModeSetsClearsAndResets) {
  const ModeCase cases[] = {
      {0x0f, -4, 0, 0x0b, 0},  {0x00, 4, 100, 0x04, 0},  {0x05, 0, 100, 0x00, 100},
      {0x01, 8, 100, 0x09, 100}, {0x07, -2, 100, 0x05, 0}, {0x0c, -8, 100, 0x04, 0},
  };
  std::vector<SegHandle> statements;
  for (const ModeCase& c : cases) statements.push_back(marker(c.value));
  bind("mode.p");
  for (size_t i = 0; i < std::size(cases); ++i) {
    interpSqlMode() = cases[i].before;
    rtSession->sessionError = cases[i].errorBefore;
    EXPECT_EQ(runOne(statements[i]), 0) << "case " << i;
    EXPECT_EQ(interpSqlMode(), cases[i].after) << "case " << i;
    EXPECT_EQ(rtSession->sessionError, cases[i].errorAfter) << "case " << i;
  }
}

struct ControlCase {
  int16_t operation;
  int32_t result;
  int32_t sessionError;
  std::vector<int64_t> messages;
};

TEST_F(SqlStatements, SqlControlOperations) {
  const ControlCase cases[] = {
      {1, 0, kSessionErrorEndOfData, {}},
      {16, 0, -4, {kMsgSqlControlError}},
      {1024, kStatusError, kSessionErrorFailed, {kMsgSqlControlFailed}},
      {128, 0, 0, {}},
      {64, 0, 0, {}},
      {3, kStatusError, 0, {}},
  };
  std::vector<SegHandle> statements;
  for (const ControlCase& c : cases) statements.push_back(control(c.operation));
  const SegHandle fill = valueList(6, {Expr::Const(2), Expr::Const(1)});
  const SegHandle empty = control(8, 6);
  bind("control.p");
  for (size_t i = 0; i < std::size(cases); ++i) {
    dvzfake::reset();
    rtSession->sessionError = 0;
    EXPECT_EQ(runOne(statements[i]), cases[i].result) << "operation " << cases[i].operation;
    EXPECT_EQ(rtSession->sessionError, cases[i].sessionError) << "operation " << cases[i].operation;
    EXPECT_EQ(messages(), cases[i].messages) << "operation " << cases[i].operation;
  }
  EXPECT_EQ(runOne(fill), 0);
  EXPECT_EQ(listShown(6), "1,2");
  EXPECT_EQ(runOne(empty), 0);
  EXPECT_EQ(listShown(6), "");
}

// ---- Aliases ------------------------------------------------------------------------------

SegHandle aliasStatement(uint8_t code, const char* alias, const char* database) {
  SegHandle handle = 0;
  const SegHandle aliasText = acodeText(alias);
  const SegHandle databaseText = acodeText(database);
  auto* action = rcb::detail::newAction<AliasAction>(code, 1, &handle);
  action->name = aliasText;
  action->database = databaseText;
  return handle;
}

struct AliasStep {
  uint8_t code;
  const char* alias;
  const char* database;
  int32_t result;
  std::vector<int64_t> messages;
  const char* mapsTo;  // what the alias names afterwards
};

TEST_F(SqlStatements, AliasesOfAConnectedDatabase) {
  DbConnEntry sports{};
  std::strcpy(sports.logicalName, "sports");
  dbconn::state().first = &sports;
  const AliasStep steps[] = {
      {kActCreateAlias, "s1", "sports", 0, {}, "sports"},
      {kActCreateAlias, "s2", "SPORTS", 0, {}, "sports"},
      {kActCreateAlias, "x", "nothere", kStatusError, {305}, "x"},
      {kActDeleteAlias, "never", "sports", 0, {}, "never"},
      {kActDeleteAlias, "S1 ", "sports", 0, {}, "S1 "},
      {kActDeleteAlias, "s2", "nothere", kStatusError, {322}, "sports"},
  };
  std::vector<SegHandle> statements;
  for (const AliasStep& step : steps) statements.push_back(aliasStatement(step.code, step.alias, step.database));
  bind("alias.p");
  for (size_t i = 0; i < std::size(steps); ++i) {
    dvzfake::reset();
    EXPECT_EQ(runOne(statements[i]), steps[i].result) << "step " << i;
    EXPECT_EQ(messages(), steps[i].messages) << "step " << i;
    EXPECT_STREQ(dbMapAlias(steps[i].alias), steps[i].mapsTo) << "step " << i;
  }
  dbconn::state().first = nullptr;
  while (AliasEntry* alias = dbconn::state().aliases) {
    dbconn::state().aliases = alias->next;
    delete alias;
  }
}

// ---- GRANT and REVOKE -----------------------------------------------------------------------

SegHandle privilegeStatement(uint16_t privileges, const char* object, const char* users, const char* columns) {
  SegHandle handle = 0;
  const SegHandle objectText = acodeText(object);
  const SegHandle userText = acodeText(users);
  const SegHandle columnText = columns ? acodeText(columns) : 0;
  auto* action = rcb::detail::newAction<PrivilegeAction>(kActGrant, 1, &handle);
  action->privileges = privileges;
  action->table = objectText;
  action->grantee = userText;
  action->columns = columnText;
  return handle;
}

// The statement names the table's database after a period, or means the
// session's first one; the schema's answer decides the status and, for a
// missing table or column, the SQLSTATE.
TEST_F(SqlStatements, PrivilegeStatementHandsTheTableOfItsDatabaseToTheSchema) {
  DbConnEntry first{};
  DbConnEntry sports{};
  std::strcpy(first.logicalName, "first");
  std::strcpy(sports.logicalName, "sports");
  first.slot = 4;
  sports.slot = 7;
  first.next = &sports;
  dbconn::state().first = &first;
  const SegHandle named = privilegeStatement(0x18, "customer.sports", " b c", "city zip");
  const SegHandle plain = privilegeStatement(0x08, "item", " *", nullptr);
  const SegHandle elsewhere = privilegeStatement(0x08, "item.nothere", " b", nullptr);
  bind("grant.p");
  EXPECT_EQ(runOne(named), 0);
  EXPECT_EQ(runOne(plain), 0);
  const std::vector<dvzfake::Call> calls = dvzfake::calls_of("scGrantRevoke");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (Args{int64_t{7}, std::string("customer"), int64_t{0x18}, std::string(" b c"),
                                 std::string("city zip")}));
  EXPECT_EQ(calls[1].args,
            (Args{int64_t{4}, std::string("item"), int64_t{0x08}, std::string(" *"), std::string("")}));
  dvzfake::reset();
  EXPECT_EQ(runOne(elsewhere), kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgGrantObjectMissing});
  EXPECT_TRUE(dvzfake::calls_of("scGrantRevoke").empty());
  dvzfake::script("scGrantRevoke", kGrantColumnMissing);
  EXPECT_EQ(runOne(named), kStatusError);
  dbconn::state().first = nullptr;
}

// ---- Name check ------------------------------------------------------------------------------

SegHandle nameCheck(const char* name, int16_t table, int16_t index) {
  SegHandle handle = 0;
  const SegHandle nameText = acodeText(name);
  auto* action = rcb::detail::newAction<NameCheckAction>(kActNameCheck, 1, &handle);
  action->name = nameText;
  action->table = table;
  action->index = index;
  return handle;
}

struct NameCheckCase {
  const char* name;
  int answer;          // the schema's: 1 taken, 0 free
  uint32_t esqlMode;
  int32_t result;
  std::vector<int64_t> messages;
  std::vector<int64_t> states;
};

TEST_F(SqlStatements, NameCheckRefusesATakenName) {
  DbConnEntry sports{};
  std::strcpy(sports.logicalName, "sports");
  sports.slot = 7;
  dbconn::state().first = &sports;
  const NameCheckCase cases[] = {
      {"free", 0, 0, 0, {}, {}},
      {"taken", 1, 0, kStatusError, {1217}, {6811776}},
      {"taken, states of existing objects", 1, kEsqlModeExistsStates, kStatusError, {1217}, {47029249}},
  };
  const SegHandle statement = nameCheck("sports.customer", -1, 1);
  const SegHandle elsewhere = nameCheck("nothere.customer", -1, 1);
  bind("names.p");
  for (const NameCheckCase& c : cases) {
    dvzfake::reset();
    dvzfake::script("scSchemaNameTaken", c.answer);
    esqlModeWord.store(c.esqlMode);
    EXPECT_EQ(runOne(statement), c.result) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    std::vector<int64_t> states;
    for (const dvzfake::Call& call : dvzfake::calls_of("sqlSetState")) states.push_back(std::get<int64_t>(call.args.at(0)));
    EXPECT_EQ(states, c.states) << c.name;
    ASSERT_EQ(dvzfake::calls_of("scSchemaNameTaken").size(), 1u) << c.name;
    EXPECT_EQ(dvzfake::calls_of("scSchemaNameTaken")[0].args,
              (Args{int64_t{7}, int64_t{-1}, int64_t{1}, std::string("customer")}));
  }
  esqlModeWord.store(0);
  dvzfake::reset();
  EXPECT_EQ(runOne(elsewhere), 0);
  EXPECT_TRUE(dvzfake::calls_of("scSchemaNameTaken").empty());
  dbconn::state().first = nullptr;
}

// ---- Connection user check -----------------------------------------------------------------

SegHandle userCheck(const char* user, const char* database) {
  SegHandle handle = 0;
  const SegHandle userText = acodeText(user);
  const SegHandle databaseText = acodeText(database);
  auto* action = rcb::detail::newAction<UserCheckAction>(kActUserCheck, 1, &handle);
  action->userText = userText;
  action->databaseText = databaseText;
  return handle;
}

TEST_F(SqlStatements, UserCheckComparesTheConnectionsUser) {
  DbConnEntry sports{};
  std::strcpy(sports.logicalName, "sports");
  sports.slot = static_cast<int16_t>(interpFakeDbConnect());
  interpFakeUserName("Alice ");
  dbconn::state().first = &sports;
  struct Case {
    const char* user;
    const char* database;
    int32_t result;
  };
  const Case cases[] = {
      {"alice", "sports", 0}, {"ALICE  ", "sports", 0}, {"bob", "sports", kStatusError}, {"alice", "nothere", kStatusError},
  };
  std::vector<SegHandle> statements;
  for (const Case& c : cases) statements.push_back(userCheck(c.user, c.database));
  bind("user.p");
  for (size_t i = 0; i < std::size(cases); ++i) {
    dvzfake::reset();
    EXPECT_EQ(runOne(statements[i]), cases[i].result) << cases[i].user << "@" << cases[i].database;
    EXPECT_EQ(messages(), cases[i].result ? std::vector<int64_t>{1139} : std::vector<int64_t>{})
        << cases[i].user << "@" << cases[i].database;
  }
  dbconn::state().first = nullptr;
  interpFakeDbDisconnect();
}

// ---- Message texts -------------------------------------------------------------------------------

// A character constant of up to 8 bytes.
Cell shortText(const char* value) {
  Cell cell = Expr::Const(0, kTypeCharacter);
  const uint32_t head = rcCellHeadSize(1);
  const auto length = static_cast<int16_t>(std::strlen(value));
  std::memcpy(cell.bytes.data() + head, &length, sizeof length);
  std::memcpy(cell.bytes.data() + head + 8, value, std::strlen(value));
  return cell;
}

// The items in order, each {kind, value}; the first's handle.
SegHandle messageItems(const std::vector<std::pair<uint8_t, Cell>>& items) {
  SegHandle next = 0;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const SegHandle expression = place(it->second);
    auto* item = static_cast<uint8_t*>(rcAcodeAlloc(8));
    std::memset(item, 0, 8);
    std::memcpy(item, &next, 2);
    item[2] = it->first;
    std::memcpy(item + 6, &expression, 2);
    next = rcAcodeHandle(item);
  }
  return next;
}

TEST_F(SqlStatements, MessageTextJoinsItsItems) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, Cell>> items;
    std::string text;  // the bytes used, NULs included
  };
  const Case cases[] = {
      {"each text ends with a NUL", {{'3', Expr::Const(1)}, {'3', shortText("ab")}}, std::string("1\0ab\0", 5)},
      {"a newline runs on", {{'3', shortText("a\n")}, {'3', Expr::Const(5)}}, std::string("a\n5\0", 4)},
      {"unknown and other kinds add empty texts",
       {{'3', Expr::Unknown()}, {'x', Expr::Const(9)}, {'3', Expr::Const(7)}},
       std::string("\0\0" "7\0", 4)},
      {"no items", {}, ""},
  };
  std::vector<SegHandle> chains;
  for (const Case& c : cases) chains.push_back(messageItems(c.items));
  bind("message.p");
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto text = std::make_unique<MessageText>();
    ASSERT_EQ(rnMessageTextBuild(chains[i], text.get()), 0) << cases[i].name;
    EXPECT_EQ(std::string(text->text, text->end), cases[i].text) << cases[i].name;
    EXPECT_EQ(text->text[text->end], '\0') << cases[i].name;
  }
}

}  // namespace
}  // namespace dvztest
