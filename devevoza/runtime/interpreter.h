// The statement interpreter's entries the lower layers call: expression
// evaluation, field and variable access, the statement table rows, the
// condition check at the end of a statement, RETURN-VALUE, dates, number
// separators, keywords, schema release and the stand-ins of the absent
// user interface.
#pragma once

#include <cstdint>

#include "devevoza/runtime/calendar.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/handle_table.h"
#include "devevoza/session/startup.h"

struct ValueCell;
struct CompiledExpr;
struct RecordBuffer;

// A ValueCell on the temporary stack, or null.
ValueCell* exprEval(CompiledExpr* expression);
ValueCell* exprEvalArgs(CompiledExpr* expression, ValueCell* const* args, int count);
using ExprWalkFn = int (*)(CompiledExpr* node, void* data);
int exprWalk(CompiledExpr* expression, ExprWalkFn callback, void* data);
// The operator table's flag byte of a node (0x01: used by the join test).
uint8_t exprOperatorFlags(const CompiledExpr* node);

int fldGetValue(ValueCell* cell, RecordBuffer* buffer, int position);
int fldSetValueArgs(RecordBuffer* buffer, int position, const ValueCell* value, int element);
int varGetValue(ValueCell* cell, RecordBuffer* buffer, int position);
int varSetElement(RecordBuffer* buffer, int position, int element, const ValueCell* value);
// The length of a block from its stored prefix (255 introduces two bytes).
int rnFieldStoredLength(const uint8_t* block);

// The statement status after the pending STOP, QUIT and ERROR bits became
// the current condition (the session services define it).
int rnCheckConditions();
int rnBadStatement(CompiledStatement* statement);         // message 3170
int rnUnsupportedStatement(CompiledStatement* statement); // message 1987
// The built-in statement handler rows copied into the statement table.
inline constexpr int kBuiltinStatementRows = 71;
extern const StatementHandlerRow rnBuiltinStatements[kBuiltinStatementRows];
int rnOsCommand(CompiledStatement* statement);

struct ConditionRecord;
ConditionRecord* rnConditionSwitch(ConditionRecord* replacement);
void rnSetReturnValue(const char* text, int length, bool unknown);

// The keyword code of a word or abbreviation; reserved 6001 to 7000.
int kwLookup(const char* word);
void kwListGenerate();
void kwLoadKeywordFile(const char* name);
void scDatabaseFree();
void scFreeAll();

// The interpreter's session record, its first two words cleared at start.
struct InterpreterSession {
  intptr_t words[2];
};
extern InterpreterSession* rnInterpreterSession;

// The web-fetch hook of the search path: -1 for every call.
int nulPathHook(const char* url, const char* tempName, int kind, int report);

// The absent user-interface layer: start checks, shutdown hook, default
// callback and connection-object release all answer 0.
int uiStartCheck1();
int uiStartCheck2();
int uiShutdownHook();
int uiDefaultCallback();
int uiConnectionRelease(void* object);
