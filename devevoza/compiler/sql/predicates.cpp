// The predicate rewrites: each works on one node of the parser's SQL
// condition tree and leaves a tree the expression compiler can take.
#include "devevoza/compiler/sql/predicates.h"

#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"

namespace {

bool isLeafOf(const ParseNode* node, int16_t token) { return node && !isInteriorNode(node) && node->code == token; }
bool isPredicate(const ParseNode* node) { return node && node->code == kNodeOperand; }
bool isSubSelect(const ParseNode* node) { return node && node->code == kNodeSubSelectQuery; }

// Follows single-child interior nodes down to what they wrap.
ParseNode* throughSingles(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1 && node->code != kNodeFieldReference &&
         !isSubSelect(node) && node->children[0])
    node = node->children[0];
  return node;
}

ParseNode* newLeaf(int16_t token, const char* text) { return cmpNewLeaf(token, text, nullptr); }

// x op ALL/ANY/SOME (sub-select) is compiled as an IN form that keeps its
// operator in child 4 and its quantifier in child 3.
bool quantifiedToIn(ParseNode* node) {
  if (!isPredicate(node) || node->count <= 3 || !isSubSelect(node->children[2])) return false;
  if (!isLeafOf(node->children[3], kTokAll) && !isLeafOf(node->children[3], kTokAnySome)) return false;
  node->children[1] = newLeaf(kTokIn, nullptr);
  return true;
}

ParseNode* comparison(ParseNode* left, int16_t op, const char* opText, ParseNode* right) {
  ParseNode* predicate = cmpNewNode(3, kNodeOperand);
  predicate->children[0] = left;
  predicate->children[1] = newLeaf(op, opText);
  predicate->children[2] = right;
  ParseNode* factor = cmpNewNode(1, kNodeExprLevel3);
  factor->children[0] = predicate;
  return factor;
}

// x [NOT] BETWEEN a AND b: ((x GE a) AND (x LE b)), x compiled from two
// copies so that each comparison owns its operand; NOT over the pair.
bool betweenToRange(ParseNode* node) {
  if (!isPredicate(node) || node->count < 2 || !isLeafOf(node->children[1], kTokBetween)) return false;
  ParseNode* x = node->children[0];
  ParseNode* list = cmpNewNode(3, kNodeExprLevel2);
  list->children[0] = comparison(x, kTokGreaterEqual, "GE", cmpChild(node, 2));
  list->children[1] = newLeaf(kTokAnd, "AND");
  list->children[2] = comparison(cmpCopyTree(x, cmpTreePool(), kCopyKeepResolved), kTokLessEqual, "LE",
                                 cmpChild(node, 3));
  ParseNode* group = cmpNewNode(1, kNodeConditionGroup);
  group->children[0] = list;
  ParseNode* inner = cmpNewNode(1, kNodeOperand);
  inner->children[0] = group;
  const bool negated = cmpChild(node, 4) != nullptr;
  ParseNode* factor = cmpNewNode(negated ? 2 : 1, kNodeExprLevel3);
  factor->children[0] = inner;
  if (negated) factor->children[1] = newLeaf(kTokNot, "NOT");
  node->children[0] = factor;
  cmpResizeNode(1, node);
  return true;
}

// A pattern that is only a prefix: a non-empty string whose single "%" ends
// it and that holds no "_".
bool isPrefixPattern(const ParseNode* pattern) {
  if (!isLeafOf(pattern, kTokString)) return false;
  const char* text = cmpLeafText(pattern);
  const size_t length = std::strlen(text);
  const char* percent = std::strchr(text, '%');
  return length > 0 && percent == text + length - 1 && !std::strchr(text, '_');
}

// The node is the factor over a LIKE predicate: a prefix pattern without
// ESCAPE or NOT becomes BEGINS; anything else a call of the LIKE function.
bool likeRewrite(ParseNode* node) {
  ParseNode* predicate = cmpChild(node, 0);
  if (!isPredicate(predicate) || predicate->count <= 2 || !isLeafOf(predicate->children[0], kTokLike)) return false;
  ParseNode* pattern = throughSingles(predicate->children[2]);
  if (predicate->count == 3 && isPrefixPattern(pattern)) {
    SourceToken* token = leafToken(pattern);
    token->text[std::strlen(token->text) - 1] = '\0';
    if (token->attr && token->attr->storedLength > 0) --token->attr->storedLength;
    node->children[0] = cmpNewNode(3, kNodeOperand);
    node->children[0]->children[0] = predicate->children[1];
    node->children[0]->children[1] = newLeaf(kTokBegins, "begins");
    node->children[0]->children[2] = predicate->children[2];
    return true;
  }
  const bool negated = predicate->count > 4 && predicate->children[4];
  const int16_t callChildren = predicate->count > 3 && predicate->children[3] ? 4 : 3;
  if (!negated) {
    predicate->code = kNodeFunctionCall;
    cmpResizeNode(callChildren, predicate);
    return true;
  }
  // NOT LIKE: the call moves into a child of its own beside a NOT leaf.
  ParseNode* call = cmpNewNode(callChildren, kNodeFunctionCall);
  for (int16_t i = 0; i < callChildren; ++i) call->children[i] = predicate->children[i];
  cmpResizeNode(2, predicate);
  predicate->children[0] = call;
  predicate->children[1] = newLeaf(kTokNot, nullptr);
  return true;
}

// x IS [NOT] NULL: x EQ ? or x NE ?, the NULL leaf compiling as unknown.
bool nullTest(ParseNode* node) {
  if (!isPredicate(node) || node->count <= 2 || !isLeafOf(node->children[2], kTokNull)) return false;
  const bool negated = node->count > 3 && node->children[3];
  if (ParseNode* is = node->children[1]) is->code = negated ? kTokNotEqual : kTokEq;
  if (negated) cmpResizeNode(3, node);
  return true;
}

// 1 and 0 compared with a logical field read as yes and no.
bool logicalConstants(ParseNode* node) {
  if (!isPredicate(node) || node->count <= 2) return false;
  const ParseNode* left = throughSingles(node->children[0]);
  ParseNode* right = throughSingles(node->children[2]);
  if (!left || left->code != kNodeFieldReference || !isLeafOf(right, kTokInteger)) return false;
  const auto* field = reinterpret_cast<const FieldRefRecord*>(cmpChild(left, 0));
  if (!field || field->dataType != kTypeLogical) return false;
  const bool one = std::strcmp(cmpLeafText(right), "1") == 0;
  if (!one && std::strcmp(cmpLeafText(right), "0") != 0) return true;
  // The new text lives in the compile arena: later passes may fold it in place.
  char* copy = sessCopyCompile(one ? "yes" : "no");
  SourceToken* token = leafToken(right);
  token->code = one ? kTokLogicalYes : kTokLogicalNo;
  token->text = copy;
  return true;
}

}  // namespace

int sqlsmRewritePredicate(ParseNode* node, void* /*queryAction*/) {
  if (!node || !isInteriorNode(node)) return 0;
  if (quantifiedToIn(node)) return 0;
  if (isPredicate(node) && node->count >= 3 && isLeafOf(node->children[1], kTokIn) && !isSubSelect(node->children[2])) {
    // The value list is compiled into the in-list action with its items'
    // expression code; that needs the generated variables of the sub-query
    // walk, so the compile ends here until they exist.
    cmpStopNotBuilt("The IN value list of a SQL condition");
    return -1;
  }
  if (betweenToRange(node) || likeRewrite(node) || nullTest(node) || logicalConstants(node)) return 0;
  if (node->code == kNodeIndicatorPair) {
    cmpStopNotBuilt("The indicator variable of a host variable in a SQL condition");
    return -1;
  }
  return 0;
}

int sqlsmRewriteIndicators(ParseNode* node, void* queryAction) {
  if (!node || !isInteriorNode(node) || node->code == kNodeFieldReference) return 0;
  if (node->code == kNodeIndicatorPair) {
    // The replacement defines a work variable assigned before the
    // statement; generated work variables come with the query compiler.
    cmpStopNotBuilt("The indicator variable of a host variable inside an expression");
    return -1;
  }
  for (int16_t i = 0; i < node->count; ++i)
    if (sqlsmRewriteIndicators(node->children[i], queryAction) != 0) return -1;
  return 0;
}

int sqlsmRewriteNoSubquery(ParseNode* condition, void* queryAction) {
  ParseNode* node = condition;
  while (node && isInteriorNode(node)) {
    if (sqlsmRewritePredicate(node, queryAction) != 0) return -1;
    if (node->count != 1) break;
    node = node->children[0];
  }
  if (!node || !isInteriorNode(node)) return 0;
  for (int16_t i = 0; i < node->count; ++i) {
    ParseNode* child = node->children[i];
    if (isSubSelect(child) || isLeafOf(child, kTokExists)) {
      msgn(kMsgSubqueryInJoinOn);
      return -1;
    }
    if (sqlsmRewriteNoSubquery(child, queryAction) != 0) return -1;
  }
  return 0;
}
