// The SQL statement compilers that are not built yet: a statement that
// reaches one stops its compile with a message naming it.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/sql/sql_compilers.h"

namespace {
int notBuilt(const char* what) {
  cmpStopNotBuilt(what);
  return -1;
}
}  // namespace

ParseNode* sqlsmExpandView(ParseNode* root, UnionIter*, int) { return root; }
int sqlsmCreateView(ParseNode*) { return notBuilt("The CREATE VIEW statement compiler"); }
