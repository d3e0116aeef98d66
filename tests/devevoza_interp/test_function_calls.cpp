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
  static RoutineEntry declaredOnly[] = {{"later", nullptr, nullptr, false}};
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

}  // namespace
}  // namespace dvztest
