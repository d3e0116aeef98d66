// The statement dispatcher: one 4GL statement tree, as the SQL statement
// compilers build them, to the compiler of its node code. Statements of the
// user interface, which this system does not have, are accepted with
// nothing compiled or refused by fixed answers.
#include <algorithm>
#include <iterator>
#include <string>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/record/message_statement.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kStatementFailed = -1;
constexpr int kStatementRefused = -20;
constexpr int kMisplacedEnd = -30;
constexpr int16_t kKindFunction = 128;
constexpr int16_t kNodeExpressionStatement = 20573;
constexpr int16_t kNodeInterfaceInFunction = 20510;
constexpr int16_t kTokCompares = 1258;
constexpr int16_t kTokCase = 6768;
constexpr int16_t kTokProcedure = 3454;
constexpr int16_t kTokFunction = 4064;

// User-interface statements: accepted, nothing compiled.
constexpr int16_t kInterfaceAccepted[] = {20033, 20034, 20035, 20041, 20086, 20156, 20159, 20219,
                                          20510, 20577, 20578, 20579, 20580, 20582};
// Accepted once their names resolve.
constexpr int16_t kAcceptedAfterNames[] = {20194, 20522, 20527, 20533, 20534, 20535, 20536, 20537, 20512};
// Refused without a message.
constexpr int16_t kRefusedSilently[] = {20220, 20221, 20567, 20568};
constexpr int16_t kRefusedStatement = 20129;
// Ordinary statements a function may not contain.
constexpr int16_t kNotInFunction[] = {20015, 20026, 20037, 20053, 20105};

template <size_t N>
bool oneOf(const int16_t (&codes)[N], int16_t code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}


int notBuilt(const char* what, int16_t code) {
  const std::string text = std::string(what) + " (statement node " + std::to_string(code) + ")";
  cmpStopNotBuilt(text.c_str());
  return kStatementFailed;
}

// END: closes the open block; END PROCEDURE and END FUNCTION belong to
// units, which the main procedure is not.
int endStatement(ParseNode* statement) {
  BlockContext* routine = cmpBlockContext();
  const ParseNode* keyword = cmpChild(statement, 0);
  const int16_t kind = routine->routineKind;
  auto misplaced = [statement](int message) {
    if (const ParseNode* second = cmpChild(statement, 1); second && !isInteriorNode(second)) {
      const SourceToken* token = leafToken(second);
      cmpsrcSetLineInfo(token->line, token->column, token->offset);
    }
    msgn(message);
    return kMisplacedEnd;
  };
  if (keyword && keyword->code == kTokCompares) return misplaced(kMsgEndCompares);
  if (keyword && keyword->code == kTokCase) return misplaced(kMsgEndCase);
  const bool unitEnd = keyword && (keyword->code == kTokProcedure || keyword->code == kTokFunction);
  const bool outermost = routine->currentScope == routine->procedureScope;
  if (unitEnd) {
    if (kind != 1 && kind != 64 && kind != kKindFunction)
      return misplaced(kind == 0 ? kMsgEndRoutineInMain : kMsgEndRoutineInUnit);
    if (!outermost) return misplaced(kMsgEndRoutineNested);
    if (kind == kKindFunction && keyword->code == kTokProcedure) msgn(kMsgEndProcedureInFunction);
    if (kind != kKindFunction && keyword->code == kTokFunction) msgn(kMsgEndFunctionInProcedure);
  }
  if (outermost && kind != 0) return 0;  // the unit's end: its block closes with the unit
  if (outermost) {
    cmpErrorAtToken(kMsgEndWithoutBlock);
    return kMisplacedEnd;
  }
  cmpEndBlock();
  return 0;
}

// Ordinary statements: each needs its frame, its names resolved and the
// whole-record offer, which come with the statement compilers.
int ordinaryStatement(ParseNode* wrapper) {
  const ParseNode* statement = cmpChild(wrapper, 0);
  const int16_t code = statement ? statement->code : 0;
  if (cmpBlockContext()->routineKind == kKindFunction && oneOf(kNotInFunction, code)) {
    msgn(kMsgNotInFunction);
    return kStatementFailed;
  }
  if (code == kNodeAssign) {
    ParseNode* assign = cmpChild(wrapper, 0);
    return smidnm(assign, nullptr, 1) == 0 && cmpIoStatement(assign, false) == 0 ? 0 : kStatementFailed;
  }
  if (code == kNodeMessage) return cqMessageStmt(cmpChild(wrapper, 0)) == 0 ? 0 : kStatementFailed;
  return notBuilt("An ordinary statement", code);
}

int recordStatement(const ParseNode* statement) {
  const ParseNode* kind = cmpChild(statement, 0);
  const int16_t code = kind ? kind->code : 0;
  switch (code) {
    case kNodeFindUnique:
    case kNodeFindTyped:
      // A FIND that cannot be compiled stops the whole compile.
      if (cqFind(cmpChild(statement, 0), nullptr, nullptr, 0) == 0) return 0;
      cmpErrorState().errorCount = 20;
      return kStatementFailed;
    case 20019:
    case 20078:
    case 20092: return cqDelete(cmpChild(statement, 0), 0) == 0 ? 0 : kStatementFailed;
    case 20029: return notBuilt("A table statement", code);
    default: msgn(kMsgStatementUnknown); return kStatementFailed;
  }
}

}  // namespace

int smstmt(ParseNode* wrapper, FrameEntry* frame, int callType) {
  (void)frame;
  (void)callType;
  if (wrapper && wrapper->code == kNodeDefineFrame) return notBuilt("DEFINE FRAME", wrapper->code);
  ParseNode* statement = cmpChild(wrapper, 0);
  const int16_t code = statement ? statement->code : 0;
  if (code == kNodeBranch) return cqUndoPhrase(cmpBlockContext()->currentChain, statement, 0) == 0 ? 0 : kStatementFailed;
  if (code == kNodeRecordStatement) return recordStatement(statement);
  if (code == kNodeOrdinary) return ordinaryStatement(statement);
  if (code == kNodeDefine) return cmpDefineStmt(cmpChild(statement, 0)) == 0 ? 0 : kStatementRefused;
  if (code == kNodeEnd) return endStatement(statement);
  if (code == kNodeQueryStatement) return cmpCompileQueryStmt(statement) == 0 ? 0 : kStatementFailed;
  if (code == kNodeExpressionStatement) return notBuilt("Name resolution of an expression statement", code);
  if (code == kNodeInterfaceInFunction && cmpBlockContext()->routineKind == kKindFunction) {
    msgn(kMsgNotInFunction);
    return kStatementFailed;
  }
  if (oneOf(kInterfaceAccepted, code)) return 0;
  if (oneOf(kAcceptedAfterNames, code)) return notBuilt("Name resolution", code);
  if (code == kRefusedStatement) return kStatementRefused;
  if (oneOf(kRefusedSilently, code)) return kStatementFailed;
  msgn(kMsgStatementUnknown);
  return kStatementFailed;
}
