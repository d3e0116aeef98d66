// User-defined function calls from expressions: the function is found in
// the running activation's function table (by its index, or by name for
// DYNAMIC-FUNCTION) and run as a nested run of its block. Procedure
// objects and super procedures do not exist in this system, so calls
// through an IN handle and searches of super procedures find nothing.
#pragma once

#include <cstdint>

struct ValueCell;

// A call as the evaluator read it from its cell (237 by the function's
// index, 238 by a name computed at run time).
struct ExprFunctionCall {
  int16_t index;        // -1 for a call by name
  const char* name;     // none for a call by index
  bool inHandle;        // an IN handle was given
  uint16_t paramCount;
  const uint8_t* params;
  uint8_t resultType;
};
// The evaluator hands each call to this hook; its result, or none when the
// call failed (the expression's value is then the unknown value of the
// cell's type). The session installs rnFuncCall.
extern ValueCell* (*exprUserFunctionCall)(const ExprFunctionCall& call);

inline constexpr int kMsgFunctionInHandle = 5705;
inline constexpr int kMsgFunctionName = 5640;
inline constexpr int kMsgFunctionNotProcedureObject = 2777;
inline constexpr int kMsgFunctionNotFound = 5639;
inline constexpr int kMsgFunctionNoBody = 6445;
inline constexpr int kMsgFunctionSuperNotFound = 6454;
inline constexpr int kMsgFunctionStopped = 2780;

// The frame kind of an internal routine's call.
inline constexpr uint8_t kFrameKindRoutineCall = 18;

// Function index of a call of the running function in a super procedure.
inline constexpr int16_t kFunctionSuper = -2;

// The evaluator's hook (exprUserFunctionCall): the function's result, or
// none after its message.
ValueCell* rnFuncCall(const ExprFunctionCall& call);
// RETURN in a running function: the value, converted to the function's
// result type, becomes the call's result. False outside a function (the
// value is then the procedure's RETURN-VALUE).
bool rnFuncReturnValue(const ValueCell* value);
// Installs rnFuncCall as the evaluator's hook; a step of the session's
// start-up.
void rnInstallFunctionCallHook();
