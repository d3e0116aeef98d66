// The DEFINE statement: each kind of definition to its own compiler.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/session/messages.h"

namespace {
constexpr int kDefineStatementFailed = -1;
}  // namespace

// Results of the individual compilers pass through unchanged, so a caller can see more than 0 and
// -1: cmpDefineBuffer returns -20 when it refuses a shared buffer inside a routine.
int cmpDefineStmt(ParseNode* statement) {
  // A null statement is switched on as code 0 rather than dereferenced.
  switch (statement ? statement->code : 0) {
    case kNodeDefineVariable: return cmpDefineVariable(statement);
    case kNodeDefineParameter: return cmpDefineParameter(statement);
    case kNodeDefineBuffer: return cmpDefineBuffer(statement);
    case kNodeDefineParameterTable: cmpStopNotBuilt("TABLE parameters"); return kDefineStatementFailed;
    case kNodeDefineStream: return cmpDefineStream(statement);
    case kNodeDefineTempTable: return cmpDefineTempTable(statement);
    case kNodeDefineFrame: cmpStopNotBuilt("DEFINE FRAME"); return kDefineStatementFailed;
    case 20165:
    case 20168:
    case 20171: cmpStopNotBuilt("A widget definition"); return kDefineStatementFailed;
    // An unlisted code is reported and fails, so no definition is silently skipped.
    default: msgn(kMsgDefineNodeUnknown); return kDefineStatementFailed;
  }
}
