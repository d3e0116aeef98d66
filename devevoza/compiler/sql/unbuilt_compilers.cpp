// The SQL statement compilers that are not built yet: a statement that
// reaches one stops its compile with a message naming it.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/sql_compilers.h"

namespace {
int notBuilt(const char* what) {
  cmpStopNotBuilt(what);
  return -1;
}

constexpr int16_t kStubNodeSubSelect = 20057;
constexpr int16_t kStubNodeJoinedGroup = 20552;
constexpr int kStubSlotSelectList = 4, kStubSlotInto = 6;

bool holdsSubSelect(const ParseNode* node) {
  if (!node || !isInteriorNode(node)) return false;
  if (node->code == kStubNodeSubSelect) return true;
  for (int16_t i = 0; i < node->count; ++i)
    if (holdsSubSelect(node->children[i])) return true;
  return false;
}

// A statement over one plain table whose WHERE and HAVING hold no
// sub-select: there is no join order to choose and nothing correlated.
bool singlePlainTable(const ParseNode* statement) {
  const ParseNode* query = cmpChild(statement, 0);
  const ParseNode* from = cmpChild(query, 0);
  if (!from || !isInteriorNode(from) || from->count != 1) return false;
  const ParseNode* name = cmpChild(from->children[0], 0);
  if (name && name->code == kStubNodeJoinedGroup) return false;
  for (int16_t i = 0; i < query->count; ++i)
    if (i != kStubSlotSelectList && i != kStubSlotInto && holdsSubSelect(query->children[i])) return false;
  return true;
}
}  // namespace

int sqlsmUnion(ParseNode*, SqlCursorDecl*, UnionIter*) { return notBuilt("The UNION compiler"); }
ParseNode* sqlsmNextQuerySpec(ParseNode*, UnionIter*) {
  notBuilt("The UNION walk");
  return nullptr;
}
int sqlsmInsert(ParseNode*, ParseNode*) { return notBuilt("The INSERT statement compiler"); }
int sqlsmCursorStmt(ParseNode*) { return notBuilt("The cursor statement compiler"); }
ParseNode* sqlsmExpandView(ParseNode* root, UnionIter*, int) { return root; }
int sqlsmcrt(ParseNode*) { return notBuilt("The CREATE TABLE and CREATE INDEX statement compiler"); }
int sqlsmAlterTable(ParseNode*) { return notBuilt("The ALTER TABLE statement compiler"); }
int sqlsmCreateView(ParseNode*) { return notBuilt("The CREATE VIEW statement compiler"); }
int sqlsmDrop(ParseNode*) { return notBuilt("The DROP statement compiler"); }
int sqlsmGrant(ParseNode*) { return notBuilt("The GRANT and REVOKE statement compiler"); }
int sqlsmPlaceConditions(ParseNode* statement) {
  return singlePlainTable(statement) ? 0 : notBuilt("The join order and condition placement");
}
int sqlsmDetachCorrelated(ParseNode* statement, CorrelatedSubquery** whereList, CorrelatedSubquery** havingList,
                          ParseNode**, ParseNode**) {
  *whereList = nullptr;
  *havingList = nullptr;
  return singlePlainTable(statement) ? 0 : notBuilt("The correlated sub-query compiler");
}
