// Test double of the statement interpreter entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/runtime/interpreter.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

namespace {
// A built-in statement handler of the double: records "statement" with the
// code of the first row that names it, so that rows sharing one handler
// record the same code.
template <int kFirstCode>
int statementHandler(CompiledStatement* statement) {
  // Code 65 runs statementHandler<55>, so its call is logged as "statement" with 55 first and the
  // statement's address second. Every instantiation shares that one name, so a scripted result or
  // action applies to whichever handler runs next.
  return static_cast<int>(answer("statement", 0, {arg(kFirstCode), arg(statement)}));
}
}  // namespace

// The interpreter's rows: five codes are unsupported statements, the groups
// {51, 52, 53}, {55, 64, 65, 66}, {57, 69}, {60, 70}, {73, 76, 77, 78},
// {85, 86}, {132, 141}, {133, 142}, {63, 143}, {67, 144}, {47, 145} and
// {146, 147, 148} share a handler, every other code has its own.
const StatementHandlerRow rnBuiltinStatements[kBuiltinStatementRows] = {
    {rnUnsupportedStatement, 0}, {statementHandler<1>, 1}, {statementHandler<2>, 2},
    {statementHandler<9>, 9}, {statementHandler<28>, 28}, {statementHandler<30>, 30},
    {statementHandler<31>, 31}, {statementHandler<32>, 32}, {statementHandler<35>, 35},
    {statementHandler<36>, 36}, {statementHandler<37>, 37}, {rnUnsupportedStatement, 38},
    {rnUnsupportedStatement, 39}, {statementHandler<40>, 40}, {statementHandler<42>, 42},
    {statementHandler<44>, 44}, {statementHandler<45>, 45}, {statementHandler<47>, 47},
    {statementHandler<50>, 50}, {statementHandler<51>, 51}, {statementHandler<51>, 52},
    {statementHandler<51>, 53}, {statementHandler<55>, 55}, {statementHandler<56>, 56},
    {statementHandler<57>, 57}, {statementHandler<58>, 58}, {statementHandler<59>, 59},
    {statementHandler<60>, 60}, {statementHandler<61>, 61}, {statementHandler<62>, 62},
    {statementHandler<63>, 63}, {statementHandler<55>, 64}, {statementHandler<55>, 65},
    {statementHandler<55>, 66}, {statementHandler<67>, 67}, {statementHandler<68>, 68},
    {statementHandler<57>, 69}, {statementHandler<60>, 70}, {statementHandler<71>, 71},
    {rnUnsupportedStatement, 72}, {statementHandler<73>, 73}, {statementHandler<74>, 74},
    {rnUnsupportedStatement, 75}, {statementHandler<73>, 76}, {statementHandler<73>, 77},
    {statementHandler<73>, 78}, {statementHandler<79>, 79}, {statementHandler<85>, 85},
    {statementHandler<85>, 86}, {statementHandler<109>, 109}, {statementHandler<112>, 112},
    {statementHandler<115>, 115}, {statementHandler<116>, 116}, {statementHandler<117>, 117},
    {statementHandler<118>, 118}, {statementHandler<125>, 125}, {statementHandler<126>, 126},
    {statementHandler<129>, 129}, {statementHandler<130>, 130}, {statementHandler<131>, 131},
    {statementHandler<132>, 132}, {statementHandler<133>, 133}, {statementHandler<135>, 135},
    {statementHandler<132>, 141}, {statementHandler<133>, 142}, {statementHandler<63>, 143},
    {statementHandler<67>, 144}, {statementHandler<47>, 145}, {statementHandler<146>, 146},
    {statementHandler<146>, 147}, {statementHandler<146>, 148},
};
// Null until a test points it at a session of its own. It is not part of the recorder's state, so
// dvzfake::reset leaves it as it is.
InterpreterSession* rnInterpreterSession = nullptr;

// The scripted answer is the address of the result cell (none: null).
ValueCell* exprEval(CompiledExpr* expression) {
  // The script holds only the address, so the cell must outlive each call that may receive it.
  // With an endless script, successive evaluations get the same cell, including changes a caller
  // made to it.
  return reinterpret_cast<ValueCell*>(static_cast<intptr_t>(answer("exprEval", 0, {arg(expression)})));
}

// Unlike exprEval, this ignores the scripted result and returns null. The argument array is logged
// by its address, so its cells must be inspected from a scripted action while the call is still
// running.
ValueCell* exprEvalArgs(CompiledExpr* expression, ValueCell* const* args, int count) {
  answer("exprEvalArgs", 0, {arg(expression), arg(args), arg(count)});
  return nullptr;
}

// The callback is logged by address and not called, so no node is visited. A test that depends on
// the visits has to make them from a scripted action.
int exprWalk(CompiledExpr* expression, ExprWalkFn callback, void* data) {
  return static_cast<int>(answer("exprWalk", 0, {arg(expression), arg(callback), arg(data)}));
}

// The cast keeps the low eight bits of the scripted number, so 257 comes back as 1.
uint8_t exprOperatorFlags(const CompiledExpr* node) {
  return static_cast<uint8_t>(answer("exprOperatorFlags", 0, {arg(node)}));
}

// The answer is only the status; the cell keeps its former content unless a scripted action writes
// to it.
int varGetValue(ValueCell* cell, RecordBuffer* buffer, int position) {
  return static_cast<int>(answer("varGetValue", 0, {arg(cell), arg(buffer), arg(position)}));
}

// The element is logged before the value, at index 2, while fldSetValueArgs logs it last, at index
// 3. Checks on the recorded arguments must follow the order of each routine.
int varSetElement(RecordBuffer* buffer, int position, int element, const ValueCell* value) {
  return static_cast<int>(answer("varSetElement", 0, {arg(buffer), arg(position), arg(element), arg(value)}));
}

int rnFieldStoredLength(const uint8_t* block) {
  return static_cast<int>(answer("rnFieldStoredLength", 0, {arg(block)}));
}

int rnBadStatement(CompiledStatement* statement) {
  return static_cast<int>(answer("rnBadStatement", 0, {arg(statement)}));
}

// The built-in rows for codes 0, 38, 39, 72 and 75 point here. Such a call is logged under this
// name and not as "statement", and without its code, so tests look for it separately.
int rnUnsupportedStatement(CompiledStatement* statement) {
  return static_cast<int>(answer("rnUnsupportedStatement", 0, {arg(statement)}));
}

int rnOsCommand(CompiledStatement* statement) {
  return static_cast<int>(answer("rnOsCommand", 0, {arg(statement)}));
}

// Keeps no current record: the replacement is only logged, and a later switch returns null instead
// of handing it back.
ConditionRecord* rnConditionSwitch(ConditionRecord* replacement) {
  answer("rnConditionSwitch", 0, {arg(replacement)});
  return nullptr;
}

// Nothing is stored for a later read; the log is the only trace. A null text is logged as
// "(null)", and other text is copied up to its terminator whatever length says.
void rnSetReturnValue(const char* text, int length, bool unknown) {
  answer("rnSetReturnValue", 0, {arg(text), arg(length), arg(unknown)});
}

// Answers 0 for any word until scripted. Scripts go by routine name and not by argument, so
// different words take their results from one queue in call order.
int kwLookup(const char* word) {
  return static_cast<int>(answer("kwLookup", 0, {arg(word)}));
}

void kwListGenerate() {
  answer("kwListGenerate", 0, {});
}

void kwLoadKeywordFile(const char* name) {
  answer("kwLoadKeywordFile", 0, {arg(name)});
}

void scDatabaseFree() {
  answer("scDatabaseFree", 0, {});
}

void scFreeAll() {
  answer("scFreeAll", 0, {});
}

int nulPathHook(const char* url, const char* tempName, int kind, int report) {
  return static_cast<int>(answer("nulPathHook", 0, {arg(url), arg(tempName), arg(kind), arg(report)}));
}

int uiStartCheck1() {
  return static_cast<int>(answer("uiStartCheck1", 0, {}));
}

int uiStartCheck2() {
  return static_cast<int>(answer("uiStartCheck2", 0, {}));
}

int uiShutdownHook() {
  return static_cast<int>(answer("uiShutdownHook", 0, {}));
}

int uiDefaultCallback() {
  return static_cast<int>(answer("uiDefaultCallback", 0, {}));
}

// The object is logged by address and not released, so its owner in the test still has to free it.
int uiConnectionRelease(void* object) {
  return static_cast<int>(answer("uiConnectionRelease", 0, {arg(object)}));
}
