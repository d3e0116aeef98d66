// The SQL statement compilers that are not built yet: a statement that
// reaches one stops its compile with a message naming it.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/sql/sql_compilers.h"

namespace {
// Takes the wording of the message in `what` and gives back a failure code, so a stub can report
// and fail in a single return statement.
int notBuilt(const char* what) {
  cmpStopNotBuilt(what);
  // Nonzero, so a caller testing for != 0, as the UNION pair does after sqlsmSelect, gives up.
  return -1;
}
}  // namespace

// The QueryEntry** is never written, so a caller's pointer keeps the value it had before the call.
int sqlsmSelect(ParseNode*, ParseNode*, int, SqlCursorDecl*, ParseNode*, QueryEntry**, SqlStatementAction*) {
  return notBuilt("The SELECT statement compiler");
}
int sqlsmUnion(ParseNode*, SqlCursorDecl*, UnionIter*) { return notBuilt("The UNION compiler"); }
ParseNode* sqlsmNextQuerySpec(ParseNode*, UnionIter*) {
  notBuilt("The UNION walk");
  // Null is also what ends a walk over specifications, so a loop on it stops at once.
  return nullptr;
}
int sqlsmInsert(ParseNode*, ParseNode*) { return notBuilt("The INSERT statement compiler"); }
int sqlsmCursorStmt(ParseNode*) { return notBuilt("The cursor statement compiler"); }
int sqlsmcrt(ParseNode*) { return notBuilt("The CREATE TABLE and CREATE INDEX statement compiler"); }
int sqlsmAlterTable(ParseNode*) { return notBuilt("The ALTER TABLE statement compiler"); }
int sqlsmDrop(ParseNode*) { return notBuilt("The DROP statement compiler"); }
int sqlsmGrant(ParseNode*) { return notBuilt("The GRANT and REVOKE statement compiler"); }
int sqlsmPlaceConditions(ParseNode*) { return notBuilt("The join order and condition placement"); }
int sqlsmDetachCorrelated(ParseNode*, CorrelatedSubquery**, CorrelatedSubquery**, ParseNode**, ParseNode**) {
  return notBuilt("The correlated sub-query compiler");
}
