// The small SQL statements in builder-made procedures: the open-cursor
// list, sorted value lists, the SQL mode word and the SQL control
// statement; and the privilege-list editor of GRANT and REVOKE.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/sql_statements.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {

// In test_sql_lists.cpp, which reads the value cells.
std::string interpSortedListShown(int16_t number);
// Hands out a reference to the runtime's own mode word, so the tests can preset it and read back
// what a statement left there.
uint16_t& interpSqlMode();

namespace {

// Each test goes through the same order: build the statements as Acode actions with the helpers,
// call bind() once, then run the handles through runOne(). Cursor states, value lists and the mode
// word live outside the fixture, so they are reset on both sides of a test.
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
    // Released before the base fixture is torn down, the reverse of the order in SetUp().
    proc_.reset();
    InterpTest::TearDown();
  }

  // The copy includes the terminating zero, so "c1" takes three bytes.
  static SegHandle text(const char* value) {
    const size_t size = std::strlen(value) + 1;
    void* p = rcAcodeAlloc(size);
    std::memcpy(p, value, size);
    return rcAcodeHandle(p);
  }
  static SegHandle cursor(int16_t operation, const char* name) {
    SegHandle handle = 0;
    const SegHandle nameHandle = text(name);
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
    // An empty list still allocates two bytes, so the action carries the handle of a real array
    // next to its count of 0.
    void* array = rcAcodeAlloc(std::max<size_t>(2 * handles.size(), 2));
    if (!handles.empty()) std::memcpy(array, handles.data(), 2 * handles.size());
    // Twelve bytes: the three 16-bit operands fill the last six, starting at offset 6 behind the
    // statement head. They are array handle, list number and count, in that order.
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
  // The value selects the operation; the id is an operand of it, such as the number of the list
  // that operation 8 empties.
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
    // Compiling ends here, so a statement has to be built before this call and run after it.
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
  // The exact message numbers the step issues, in order; empty means it must stay silent.
  std::vector<int64_t> messages;
};

// The steps share one cursor list and depend on their order. "C1  " collides with the open "c1",
// so case and trailing blanks don't distinguish names. An explicit close of a closed cursor is an
// error, while an implicit close succeeds silently even for a name that was never opened.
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
  // A name of 36 characters is refused as a bad statement, not with one of the cursor messages.
  const SegHandle tooLong = cursor(kCursorOpen, std::string(36, 'x').c_str());
  bind("cursors.p");
  for (size_t i = 0; i < std::size(steps); ++i) {
    // Clears the messages of the step before, so the comparison sees this step's alone.
    dvzfake::reset();
    EXPECT_EQ(runOne(statements[i]), steps[i].result) << "step " << i;
    EXPECT_EQ(messages(), steps[i].messages) << "step " << i;
  }
  dvzfake::reset();
  EXPECT_EQ(runOne(tooLong), kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgBadStatement});
}

// Removal matches names without regard to case: "K" takes out the entry opened as "k", and a later
// use fails as for a closed cursor.
TEST_F(SqlStatements, ClosingRoutineRemovesACursorsEntry) {
  EXPECT_EQ(rnCursorState("k", kCursorOpen), 0);
  rnCursorStateRemove("K");
  EXPECT_EQ(rnCursorState("k", kCursorUse), kStatusError);
}

// ---- Sorted value lists -----------------------------------------------------------------

TEST_F(SqlStatements, ValueListsHoldAscendingValuesOnceAndMarkTheUnknown) {
  const SegHandle duplicates = valueList(3, {Expr::Const(3), Expr::Const(1), Expr::Const(2), Expr::Const(3)});
  const SegHandle withUnknown = valueList(4, {Expr::Unknown(), Expr::Const(5)});
  // Uses number 3 again: running it replaces the earlier values, giving "7" and not "1,2,3,7".
  const SegHandle rebuilt = valueList(3, {Expr::Const(7)});
  // An empty list must still exist after the run; it shows as "", where a number without a list
  // would show as "none".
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

// A positive value sets its bits (0x01 with 8 gives 0x09), a negative one clears those of its
// magnitude (0x0f with -4 gives 0x0b), and 0 clears the whole word. The session error of 100
// survives 0 and 8 but is cleared by 4, -2 and -8.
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

// Status and session error are separate outcomes: operation 16 returns 0 yet leaves -4 and a
// message, while operation 3 fails with neither.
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
  // Operation 8 on list 6, run after the fill: the values go but the list stays, so it shows ""
  // and not "none".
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

// ---- Privilege lists ----------------------------------------------------------------------

struct PrivilegeCase {
  const char* list;
  std::vector<const char*> users;
  bool grant;
  bool grantOption;
  int result;
  const char* after;
};

// In the lists "!b" shuts a user out of "*" and "#c" marks a grant without grant option. Revoking
// b drops the entry from "a,b" but writes "!b" when "*" would still admit him. Revoking "*" takes
// the exclusions along, so "a,!b,*" becomes "a". A newly granted user goes in front of "*", and
// the first user can't be revoked.
TEST(PrivilegeLists, GrantAndRevokeRewriteTheList) {
  const PrivilegeCase cases[] = {
      {"a,b", {"*"}, true, false, 0, "a,b,*"},
      {"a,b", {"b"}, false, false, 0, "a"},
      {"a,b,*", {"b"}, false, false, 0, "a,!b,*"},
      {"a,b", {"a"}, false, false, -1, "a,b"},
      {"a,!b,*", {"B"}, true, false, 0, "a,b,*"},
      {"a", {"c"}, true, false, 0, "a,#c"},
      {"a", {"c"}, true, true, 0, "a,c"},
      {"a,#c", {"c"}, true, true, 0, "a,c"},
      {"a,#c", {"c"}, true, false, 0, "a,#c"},
      {"a,!b,*", {"*"}, false, false, 0, "a"},
      {"a, b ,\bc", {"b"}, false, false, 0, "a,c"},
      {"a", {"*", "c"}, true, false, 0, "a,c,*"},
      {"a,*", {"x"}, false, false, 0, "a,!x,*"},
      {"", {"a"}, true, true, 0, "a"},
  };
  for (const PrivilegeCase& c : cases) {
    dvzfake::reset();
    // The editor rewrites the string in place, so it works on a copy; a refused revoke must leave
    // that copy unchanged.
    std::string list = c.list;
    EXPECT_EQ(rnPrivilegeEdit(list, c.users.data(), c.users.size(), c.grant, c.grantOption), c.result) << c.list;
    EXPECT_EQ(list, c.after) << c.list << (c.grant ? " GRANT " : " REVOKE ") << c.users[0];
    EXPECT_EQ(dvzfake::message_numbers(), c.result ? std::vector<int64_t>{kMsgRevokeFirstUser} : std::vector<int64_t>{})
        << c.list;
  }
}

// The scan stops at the first match: "#b,b" refuses b although a plain entry follows, and "!b,*"
// refuses him before "*" is reached. "A " matches a, and an empty list admits nobody.
TEST(PrivilegeLists, TheFirstEntryNamingTheUserDecidesWhetherHeMayGrant) {
  struct Case {
    const char* list;
    const char* user;
    int admitted;
  };
  const Case cases[] = {
      {"a,b", "b", 1}, {"a,#b", "b", 0}, {"!b,*", "b", 0}, {"*", "z", 1},
      {"a", "z", 0},   {"A ", "a", 1},   {"", "a", 0},     {"#b,b", "b", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rnPrivilegeMayGrant(c.list, c.user), c.admitted) << c.list << " / " << c.user;
}

}  // namespace
}  // namespace dvztest
