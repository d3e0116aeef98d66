// User-defined function calls in builder-made procedures: the calls that
// find no function, name none or go through an IN handle report their
// message and give the unknown value of the result type, never a failed
// expression.
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/function_calls.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

// A call cell: the 8-byte head, then the name and IN-handle expressions.
Cell FunctionCall(int op, int16_t index, const std::optional<Cell>& name = std::nullopt,
                  const std::optional<Cell>& inHandle = std::nullopt) {
  Cell cell;
  cell.bytes.assign(8, 0);
  cell.bytes[0] = kTypeInteger;
  cell.bytes[1] = static_cast<uint8_t>(op);
  int16_t word = index;
  if (name) {
    word = static_cast<int16_t>(cell.bytes.size());
    cell.bytes.insert(cell.bytes.end(), name->bytes.begin(), name->bytes.end());
  }
  detail::putU16(cell.bytes, 2, static_cast<uint16_t>(word));
  if (inHandle) {
    detail::putU16(cell.bytes, 6, static_cast<uint16_t>(cell.bytes.size()));
    cell.bytes.insert(cell.bytes.end(), inHandle->bytes.begin(), inHandle->bytes.end());
  }
  return cell;
}

class FunctionCalls : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The session's start-up step.
    rnInstallFunctionCallHook();
    ASSERT_EQ(exprUserFunctionCall, &rnFuncCall);
  }
  void TearDown() override {
    exprUserFunctionCall = nullptr;
    InterpTest::TearDown();
  }
};

struct CallCase {
  const char* label;
  Cell cell;
  int64_t message;
};

TEST_F(FunctionCalls, CallsThatFindNoFunctionGiveTheUnknownValueWithTheirMessage) {
  static RoutineEntry declaredOnly[] = {{"later", nullptr, 0, false}};
  const CallCase cases[] = {
      {"DYNAMIC-FUNCTION of an undefined name", FunctionCall(238, 0, Expr::Text("nosuch")), kMsgFunctionNotFound},
      {"a declaration without a body", FunctionCall(237, 0), kMsgFunctionNoBody},
      {"SUPER", FunctionCall(237, kFunctionSuper), kMsgFunctionSuperNotFound},
      {"an IN handle", FunctionCall(238, 0, Expr::Text("later"), Expr::Const(5)), kMsgFunctionNotProcedureObject},
      {"an unknown IN handle", FunctionCall(238, 0, Expr::Text("later"), Expr::Unknown()), kMsgFunctionInHandle},
      {"an unknown name", FunctionCall(238, 0, Expr::Unknown(kTypeCharacter)), kMsgFunctionName},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    Proc proc;
    const SegHandle call = place(c.cell);
    int kind = -2;
    on(1, [&] {
      rnRoutineTableBuild(&rnActivationCurrent->functions, declaredOnly, 1, kFunctionIndexAbove, nullptr);
      int64_t value = 0;
      kind = rnEvalRecid(call, &value);
      return 0;
    });
    proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
    EXPECT_EQ(runByName(proc, "calls.p"), 0);
    EXPECT_EQ(kind, kRecidUnknown) << "the unknown value, not a failed expression";
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message});
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}


struct RunCase {
  const char* label;
  uint8_t resultType;
  std::function<SegHandle()> body;  // the function block's statements
  std::string value;
  std::vector<int> trace;
  std::vector<int64_t> messages;
};

// The function's block runs in a nested run when the expression calls it:
// RETURN hands its value (converted to the result type) to the caller, a
// block that ends without RETURN gives the unknown value, a failing block
// a failed call; the caller's activation and temporaries are as before.
TEST_F(FunctionCalls, TheCallRunsTheFunctionsBlockAndGivesItsReturnValue) {
  const RunCase cases[] = {
      {"RETURN of a value", kTypeInteger,
       [] { return chain({Stmt::Return(kCondLeave, -1, 5, Expr::Const(42)), Stmt::Expression(kProbe, 8)}); },
       "42 type 4", {1, 2}, {}},
      {"RETURN converts to the result type", kTypeCharacter,
       [] { return Stmt::Return(kCondLeave, -1, 5, Expr::Const(7)); }, "\"7\"", {1, 2}, {}},
      {"no RETURN", kTypeInteger, [] { return Stmt::Expression(kProbe, 8); }, "? type 4", {1, 8, 2}, {}},
      {"a failing block", kTypeInteger, [] { return Stmt::Expression(kProbe, 9); }, "? type 4", {1, 9, 2}, {}},
      {"a STOP in the block", kTypeInteger, [] { return Stmt::Expression(kProbe, 10); }, "? type 4", {1, 10, 2}, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    answer(9, kStatusError);
    answer(10, kStatusStop);
    Proc proc;
    const SegHandle function = Block({.id = 5, .body = c.body()});
    static RoutineEntry entries[1];
    entries[0] = {"twice", nullptr, function, false};
    Cell cell = FunctionCall(237, 0);
    cell.bytes[0] = c.resultType;
    const SegHandle call = place(cell);
    std::string value;
    Activation* before = nullptr;
    Activation* after = nullptr;
    const void* topBefore = nullptr;
    const void* topAfter = nullptr;
    on(1, [&] {
      rnRoutineTableBuild(&rnActivationCurrent->functions, entries, 1, kFunctionIndexAbove, nullptr);
      before = rnActivationCurrent;
      topBefore = interpTempTop();
      ValueCell* result = rnEvalSelector(call);
      value = result ? interpCellShown(result) : "failed";
      after = rnActivationCurrent;
      if (result) rnTempRelease(result);
      topAfter = interpTempTop();
      return 0;
    });
    proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Expression(kProbe, 2)})}));
    EXPECT_EQ(runByName(proc, "functions.p"), 0);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(after, before);
    EXPECT_EQ(topAfter, topBefore);
    actions().clear();
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

}  // namespace
}  // namespace dvztest
