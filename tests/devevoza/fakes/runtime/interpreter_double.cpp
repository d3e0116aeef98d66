// Test double of the statement interpreter entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/runtime/interpreter.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

const StatementHandlerRow rnBuiltinStatements[kBuiltinStatementRows] = {};
InterpreterSession* rnInterpreterSession = nullptr;

ValueCell* exprEval(CompiledExpr* expression) {
  answer("exprEval", 0, {arg(expression)});
  return nullptr;
}

ValueCell* exprEvalArgs(CompiledExpr* expression, ValueCell* const* args, int count) {
  answer("exprEvalArgs", 0, {arg(expression), arg(args), arg(count)});
  return nullptr;
}

int exprWalk(CompiledExpr* expression, ExprWalkFn callback, void* data) {
  return static_cast<int>(answer("exprWalk", 0, {arg(expression), arg(callback), arg(data)}));
}

uint8_t exprOperatorFlags(const CompiledExpr* node) {
  return static_cast<uint8_t>(answer("exprOperatorFlags", 0, {arg(node)}));
}

int fldGetValue(ValueCell* cell, RecordBuffer* buffer, int position) {
  return static_cast<int>(answer("fldGetValue", 0, {arg(cell), arg(buffer), arg(position)}));
}

int fldSetValueArgs(RecordBuffer* buffer, int position, const ValueCell* value, int element) {
  return static_cast<int>(answer("fldSetValueArgs", 0, {arg(buffer), arg(position), arg(value), arg(element)}));
}

int varGetValue(ValueCell* cell, RecordBuffer* buffer, int position) {
  return static_cast<int>(answer("varGetValue", 0, {arg(cell), arg(buffer), arg(position)}));
}

int varSetElement(RecordBuffer* buffer, int position, int element, const ValueCell* value) {
  return static_cast<int>(answer("varSetElement", 0, {arg(buffer), arg(position), arg(element), arg(value)}));
}

int rnFieldStoredLength(const uint8_t* block) {
  return static_cast<int>(answer("rnFieldStoredLength", 0, {arg(block)}));
}

int rnCheckConditions() {
  return static_cast<int>(answer("rnCheckConditions", 0, {}));
}

int rnBadStatement(CompiledStatement* statement) {
  return static_cast<int>(answer("rnBadStatement", 0, {arg(statement)}));
}

int rnUnsupportedStatement(CompiledStatement* statement) {
  return static_cast<int>(answer("rnUnsupportedStatement", 0, {arg(statement)}));
}

int rnOsCommand(CompiledStatement* statement) {
  return static_cast<int>(answer("rnOsCommand", 0, {arg(statement)}));
}

ConditionRecord* rnConditionSwitch(ConditionRecord* replacement) {
  answer("rnConditionSwitch", 0, {arg(replacement)});
  return nullptr;
}

void rnSetReturnValue(const char* text, int length, bool unknown) {
  answer("rnSetReturnValue", 0, {arg(text), arg(length), arg(unknown)});
}

int dateToJulian(int32_t* day, const CalendarDate* date) {
  return static_cast<int>(answer("dateToJulian", 0, {arg(day), arg(date)}));
}

int numFormatSet(const char* thousands, const char* decimal) {
  return static_cast<int>(answer("numFormatSet", 0, {arg(thousands), arg(decimal)}));
}

void hdlTableInit() {
  answer("hdlTableInit", 0, {});
}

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

int uiConnectionRelease(void* object) {
  return static_cast<int>(answer("uiConnectionRelease", 0, {arg(object)}));
}
