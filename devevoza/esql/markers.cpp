// Parameter markers of a dynamic statement: each ? is typed from the
// context it stands in (the column it is compared with, assigned to or
// inserted into, the other bound of a BETWEEN, the pattern of a LIKE) and
// bound as an input host variable of the current item, so that the OPEN
// pairs the caller's input entries with the markers in text order.
#include "devevoza/esql/markers.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sql/select_list.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

// Statement and expression nodes the typing walks besides the compiler's
// statement codes (the two loop statements' codes are named again: their
// header brings the r-code layout, whose type names clash with the value
// headers the typing needs).
constexpr int16_t kNodeFor = 20007;
constexpr int16_t kNodeSelectLoop = 20038;
constexpr int16_t kNodeStatementWrapper = 20012;
constexpr int16_t kNodeStatementList = 20016;
constexpr int16_t kNodeSetAssignment = 20022;
constexpr int16_t kNodeAndChain = 20043;
constexpr int16_t kNodeNegation = 20044;
constexpr int16_t kNodePredicate = 20045;
constexpr int16_t kNodeSum = 20046;
constexpr int16_t kNodeProduct = 20047;
constexpr int16_t kNodeUnary = 20048;
constexpr int16_t kNodeCall = 20049;

// Slots of the statements.
constexpr int kInsertValues = 1, kInsertColumns = 2;
constexpr int kUpdateWhere = 1, kUpdateSet = 4;
constexpr int kQueryClauses = 1, kClausesHaving = 7, kQuerySelectList = 4;

// Token codes of the predicate words and the marker.
constexpr int16_t kTokMarker = '?';
constexpr int16_t kTokStar = '*';
constexpr int16_t kTokAnd = 6002, kTokOr = 6068;
constexpr int16_t kTokBetween = 6374, kTokLike = 6398, kTokIn = 6379, kTokExists = 6377;
constexpr int16_t kTokIs = 6381, kTokNull = 6382, kTokBegins = 6098;
constexpr int16_t kTokEquals = '=';

// Constants by token class.
struct LeafType {
  int16_t token;
  int dataType;
};
constexpr LeafType kLeafTypes[] = {
    {kTokString, kTypeCharacter}, {kTokUntranslatable, kTypeCharacter}, {kLeafTrue, kTypeLogical},
    {kLeafFalse, kTypeLogical},   {kTokDate, kTypeDate},                 {kTokInteger, kTypeInteger},
    {kTokDecimal, kTypeDecimal},  {kTokNull, kTypeUnknownConstant},
};

// Built-in functions whose type needs no argument typing, and those whose
// arguments are typed but whose result is integer all the same.
constexpr const char* kIntegerFunctions[] = {"RECID",      "PAGE-SIZE", "EXTENT", "LINE-COUNTER",
                                             "COUNT-OF",   "FRAME-LINE", "FRAME-DOWN", "PAGE-NUMBER",
                                             "EXTRACT"};
constexpr const char* kCharacterFunctions[] = {"TRIM"};
constexpr const char* kTypedIntegerFunctions[] = {"POSITION", "OCTET_LENGTH"};

// The opcode range of the relational operators, and the opcode whose
// result-type rule joins two logical operands.
constexpr int kFirstRelOp = 13, kLastRelOp = 18;
constexpr int kOpLogicalJoin = 20;

// A typed expression: a data type and decimals, or kMarkerBare with the
// bare marker's node (null when the bare result is no single marker).
struct Typed {
  int type = 0;
  int decimals = 0;
  ParseNode* bare = nullptr;
  bool isBare() const { return type == kMarkerBare; }
};

bool isLeafNode(const ParseNode* node) { return node && !isInteriorNode(node); }
int16_t leafCode(const ParseNode* node) { return isLeafNode(node) ? node->code : 0; }
const char* leafText(const ParseNode* node) {
  const SourceToken* token = isLeafNode(node) ? leafToken(node) : nullptr;
  return token && token->text ? token->text : "";
}
bool leafIs(const ParseNode* node, const char* word) {
  return isLeafNode(node) && strcasecmp(leafText(node), word) == 0;
}
template <size_t N>
bool leafIsOneOf(const ParseNode* node, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return leafIs(node, w); });
}
ParseNode* child(const ParseNode* node, int slot) {
  return node && isInteriorNode(node) && slot < node->count ? node->children[slot] : nullptr;
}

// Inner nodes of one child stand for that child.
ParseNode* lookThrough(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1 && node->children[0]) node = node->children[0];
  return node;
}

// A ? leaf the scanner numbered and no binding has named yet.
bool isOpenMarkerLeaf(const ParseNode* node) {
  return isLeafNode(node) && node->code == kTokMarker && leafToken(node)->sourceNumber > 0 &&
         std::strcmp(leafText(node), "?") == 0;
}

// While a dynamic prepare runs, a node of two children whose second is a
// numbered ? leaf is a bare marker.
bool isBareMarker(const ParseNode* node) {
  return (esqlModeWord.load() & kEsqlModePreparing) && node && isInteriorNode(node) && node->count == 2 &&
         isOpenMarkerLeaf(node->children[1]);
}

int failWith(int message, std::initializer_list<MsgArg> args = {}) {
  msgn(message, args);
  return kMarkerTypingFailed;
}
int untyped() { return failWith(kMsgMarkerUntyped); }

int typeExpression(ParseNode* node, Typed& out);
int bindQueryMarkers(ParseNode* query);

// Binds a bare side with the type of the other; 246 when that fails.
int bindWith(const Typed& bare, const Typed& typed) {
  if (!bare.bare || typed.isBare()) return untyped();
  return esqlBindMarker(bare.bare, typed.type, typed.decimals) == 0 ? 0 : kMarkerTypingFailed;
}

// Types an expression that must not stay a bare marker.
int typeNotBare(ParseNode* node, Typed& out) {
  if (int rc = typeExpression(node, out)) return rc;
  return out.isBare() ? untyped() : 0;
}

int typeLeaf(ParseNode* leaf, Typed& out) {
  for (const LeafType& row : kLeafTypes) {
    if (row.token != leaf->code) continue;
    out.type = row.dataType;
    if (row.dataType == kTypeDecimal) {
      const char* point = std::strchr(leafText(leaf), '.');
      out.decimals = point ? static_cast<int>(std::strlen(point + 1)) : 0;
    }
    return 0;
  }
  return failWith(kMsgMarkerNoTypingRule, {static_cast<int32_t>(leaf->code)});
}

int typeFieldReference(ParseNode* reference, Typed& out) {
  out = Typed{};
  return esqlMarkerFieldType(reference, &out.type, &out.decimals) == 0 ? 0 : kMarkerTypingFailed;
}

// Combines two typed operands through the operator: a bare side takes the
// other's type first; both bare leave a bare result without a marker.
int combine(int opcode, Typed left, Typed right, Typed& out) {
  if (left.isBare() && right.isBare()) {
    out = Typed{kMarkerBare, 0, nullptr};
    return 0;
  }
  if (left.isBare()) {
    if (int rc = bindWith(left, right)) return rc;
    left = Typed{right.type, right.decimals};
  } else if (right.isBare()) {
    if (int rc = bindWith(right, left)) return rc;
    right = Typed{left.type, left.decimals};
  }
  int operands[2] = {left.type, right.type};
  int result = 0;
  if (exprResultType(opcode, result, operands, 2) != 0) return kMarkerTypingFailed;
  out = Typed{result, result == kTypeDecimal ? std::max(left.decimals, right.decimals) : 0};
  return 0;
}

int opcodeOf(const ParseNode* op) {
  // AND and OR share the result-type rule of logical operands.
  if (leafCode(op) == kTokAnd || leafCode(op) == kTokOr) return kOpLogicalJoin;
  int opcode = isLeafNode(op) ? cmpOpcodeOfToken(op->code) : -1;
  if (opcode < 0) return failWith(kMsgMarkerNoTypingRule, {static_cast<int32_t>(op ? op->code : 0)}), -1;
  return opcode;
}

// Operands alternating with operators, combined from the left.
int typeChain(ParseNode* chain, Typed& out) {
  const int count = chain->count;
  if (count >= 2 && leafIs(chain->children[count - 2], "WHEN")) return failWith(kMsgMarkerWhenOperator);
  if (int rc = typeExpression(chain->children[0], out)) return rc;
  for (int i = 1; i + 1 < count; i += 2) {
    Typed right;
    if (int rc = typeExpression(chain->children[i + 1], right)) return rc;
    const int opcode = opcodeOf(chain->children[i]);
    if (opcode < 0) return kMarkerTypingFailed;
    if (int rc = combine(opcode, out, right, out)) return rc;
  }
  return 0;
}

int typeUnary(ParseNode* node, Typed& out) {
  if (int rc = typeNotBare(node->children[0], out)) return rc;
  const int opcode = opcodeOf(node->children[1]);
  if (opcode < 0) return kMarkerTypingFailed;
  // Signs keep the operand's type; NOT gives its own result.
  if (leafCode(node->children[1]) == '-' || leafCode(node->children[1]) == '+') return 0;
  int operands[1] = {out.type};
  int result = 0;
  if (exprResultType(opcode, result, operands, 1) != 0) return kMarkerTypingFailed;
  out = Typed{result, 0};
  return 0;
}

// The expression of a query's first select item.
ParseNode* firstSelectExpression(ParseNode* query) {
  ParseNode* node = child(query, kQuerySelectList);
  while (node && isInteriorNode(node) && node->code != kNodeSelectItem) node = child(node, 0);
  return child(node, 0);
}

// A subquery used as a value: its own markers, then its select item's type.
int typeSubqueryValue(ParseNode* query, Typed& out) {
  if (bindQueryMarkers(query) != 0) return kMarkerTypingFailed;
  ParseNode* item = firstSelectExpression(query);
  if (!item) return failWith(kMsgMarkerNoTypingRule, {static_cast<int32_t>(query->code)});
  return typeNotBare(item, out);
}

int typeAggregate(ParseNode* aggregate, Typed& out) {
  ParseNode* argument = aggregate->children[0];
  const bool count = leafCode(aggregate->children[aggregate->count - 1]) == kTokCount;
  if (count && leafCode(argument) == kTokStar) return out = Typed{kTypeInteger}, 0;
  if (int rc = typeNotBare(argument, out)) return rc;
  if (count) out = Typed{kTypeInteger};
  return 0;
}

// The argument count a function takes is its operator's operand count.
int checkArgumentCount(const ParseNode* name, int opcode, int given) {
  if (leafIs(name, "DATE")) return given == 1 || given == 3 ? 0 : failWith(kMsgMarkerFunctionOneOrThree);
  const int expected = exprOperandCount(opcode);
  if (given == 0 && expected > 0) return failWith(kMsgMarkerFunctionNoArgument, {1});
  if (given > expected) return failWith(kMsgMarkerFunctionCount, {given, expected});
  return 0;
}

int typeFunction(ParseNode* call, Typed& out) {
  ParseNode* name = call->children[0];
  if (leafIsOneOf(name, kIntegerFunctions)) return out = Typed{kTypeInteger}, 0;
  if (leafIsOneOf(name, kCharacterFunctions)) return out = Typed{kTypeCharacter}, 0;
  const int given = call->count - 1;
  int types[7] = {};
  for (int k = 0; k < given; ++k) {
    Typed argument;
    if (int rc = typeNotBare(call->children[k + 1], argument)) return rc;
    if (k < 7) types[k] = argument.type;
  }
  if (leafIsOneOf(name, kTypedIntegerFunctions)) return out = Typed{kTypeInteger}, 0;
  const int opcode = opcodeOf(name);
  if (opcode < 0) return kMarkerTypingFailed;
  if (int rc = checkArgumentCount(name, opcode, given)) return rc;
  int result = 0;
  if (exprResultType(opcode, result, types, std::min(given, 7)) != 0) return kMarkerTypingFailed;
  out = Typed{result, 0};
  return 0;
}

// A character operand of LIKE: a bare marker is bound as character.
int likeOperand(ParseNode* node) {
  if (!node) return 0;
  Typed typed;
  if (int rc = typeExpression(node, typed)) return rc;
  if (typed.isBare()) return bindWith(typed, Typed{kTypeCharacter});
  if (typed.type == kTypeCharacter) return 0;
  msgn(kMsgTypesDoNotFit);
  sqlSetState(kSqlState22005, kSqlStateForce);
  return kMarkerTypingFailed;
}

int typeBetween(ParseNode* predicate, Typed& out) {
  Typed tested, low, high;
  if (int rc = typeExpression(predicate->children[0], tested)) return rc;
  if (int rc = typeExpression(predicate->children[2], low)) return rc;
  if (int rc = typeExpression(predicate->children[3], high)) return rc;
  if (tested.isBare()) {
    if (low.isBare()) return failWith(kMsgMarkerBetweenBoth);
    if (int rc = bindWith(tested, low)) return rc;
    tested = Typed{low.type, low.decimals};
  }
  const int equals = cmpOpcodeOfToken(kTokEquals);
  Typed ignored;
  if (int rc = combine(equals, tested, low, ignored)) return rc;
  if (int rc = combine(equals, tested, high, ignored)) return rc;
  out = Typed{kTypeLogical};
  return 0;
}

int typeIn(ParseNode* predicate, Typed& out) {
  Typed tested;
  if (int rc = typeExpression(predicate->children[0], tested)) return rc;
  ParseNode* list = lookThrough(predicate->children[2]);
  out = Typed{kTypeLogical};
  if (list && list->code == kNodeSelectLoop) {
    Typed item;
    if (int rc = typeSubqueryValue(list, item)) return rc;
    return tested.isBare() ? bindWith(tested, item) : 0;
  }
  const int count = list && isInteriorNode(list) ? list->count : 0;
  std::vector<Typed> elements(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    if (int rc = typeExpression(list->children[k], elements[static_cast<size_t>(k)])) return rc;
  if (tested.isBare()) {
    auto typed = std::find_if(elements.begin(), elements.end(), [](const Typed& t) { return !t.isBare(); });
    if (typed == elements.end()) return untyped();
    if (int rc = bindWith(tested, *typed)) return rc;
    tested = Typed{typed->type, typed->decimals};
  }
  const int equals = cmpOpcodeOfToken(kTokEquals);
  Typed ignored;
  for (const Typed& element : elements)
    if (int rc = combine(equals, tested, element, ignored)) return rc;
  return 0;
}

int typePredicate(ParseNode* predicate, Typed& out) {
  const int count = predicate->count;
  ParseNode* first = predicate->children[0];
  ParseNode* second = count > 1 ? predicate->children[1] : nullptr;
  const int16_t word = leafCode(second);
  if (leafCode(first) == kTokLike) {
    for (int k = 1; k < count; ++k)
      if (int rc = likeOperand(predicate->children[k])) return rc;
    return out = Typed{kTypeLogical}, 0;
  }
  if (leafCode(first) == kTokExists) {
    if (bindQueryMarkers(lookThrough(second)) != 0) return kMarkerTypingFailed;
    return out = Typed{kTypeLogical}, 0;
  }
  if (word == kTokBetween && count >= 4) return typeBetween(predicate, out);
  if (word == kTokIn && count >= 3) return typeIn(predicate, out);
  if (word == kTokIs) {
    if (int rc = typeNotBare(first, out)) return rc;
    return out = Typed{kTypeLogical}, 0;
  }
  if (word == kTokBegins && count >= 3) {
    Typed left, right;
    if (int rc = typeNotBare(first, left)) return rc;
    if (int rc = typeExpression(predicate->children[2], right)) return rc;
    if (right.isBare() && bindWith(right, left) != 0) return kMarkerTypingFailed;
    return out = Typed{kTypeLogical}, 0;
  }
  // A quantified comparison: the tested side and the subquery.
  if (count >= 5 && !second && predicate->children[2]) {
    Typed tested, item;
    if (int rc = typeExpression(first, tested)) return rc;
    if (int rc = typeSubqueryValue(lookThrough(predicate->children[2]), item)) return rc;
    if (tested.isBare() && bindWith(tested, item) != 0) return kMarkerTypingFailed;
    return out = Typed{kTypeLogical}, 0;
  }
  if (count == 3 && isLeafNode(second)) {
    const int opcode = cmpOpcodeOfToken(second->code);
    if (opcode >= kFirstRelOp && opcode <= kLastRelOp) {
      Typed left, right;
      if (int rc = typeExpression(first, left)) return rc;
      if (int rc = typeExpression(predicate->children[2], right)) return rc;
      return combine(opcode, left, right, out);
    }
  }
  return failWith(kMsgMarkerNoTypingRule, {static_cast<int32_t>(predicate->code)});
}

int typeExpression(ParseNode* node, Typed& out) {
  node = lookThrough(node);
  out = Typed{};
  if (!node) return failWith(kMsgMarkerNoTypingRule, {0});
  if (isBareMarker(node)) return out = Typed{kMarkerBare, 0, node}, 0;
  if (!isInteriorNode(node)) return typeLeaf(node, out);
  switch (node->code) {
    case kNodeFieldReference: return typeFieldReference(node, out);
    case kNodeAggregate: return typeAggregate(node, out);
    case kNodeCall: return typeFunction(node, out);
    case kNodeSelectLoop: return typeSubqueryValue(node, out);
    case kNodeExpression:
    case kNodeAndChain:
    case kNodeSum:
    case kNodeProduct: return typeChain(node, out);
    case kNodePredicate: return typePredicate(node, out);
    case kNodeNegation:
    case kNodeUnary:
      if (node->count == 2) return typeUnary(node, out);
      break;
    default: break;
  }
  return failWith(kMsgMarkerNoTypingRule, {static_cast<int32_t>(node->code)});
}

// Every predicate (20039) under the node is typed; one that fails or stays
// a bare marker fails the binding.
int typeConditions(ParseNode* node) {
  if (!node || !isInteriorNode(node)) return 0;
  if (node->code == kNodeExpression) {
    Typed typed;
    if (typeExpression(node, typed) != 0) return -1;
    if (typed.isBare()) return untyped(), -1;
    return 0;
  }
  for (int k = node->code == kNodeFieldReference ? 1 : 0; k < node->count; ++k)
    if (typeConditions(node->children[k]) != 0) return -1;
  return 0;
}

// A query's FROM list with its conditions and its HAVING clause.
int bindQueryMarkers(ParseNode* query) {
  if (!query || !isInteriorNode(query)) return 0;
  if (typeConditions(child(query, 0)) != 0) return -1;
  return typeConditions(child(child(query, kQueryClauses), kClausesHaving));
}

// A bare value takes the column's type; the column reference is resolved
// against the statement's table.
int bindToColumn(ParseNode* value, ParseNode* column) {
  Typed typed;
  if (typeExpression(value, typed) != 0) return -1;
  if (!typed.isBare()) return 0;
  Typed target;
  if (typeFieldReference(column, target) != 0) return -1;
  return esqlBindMarker(typed.bare, target.type, target.decimals) == 0 ? 0 : -1;
}

ParseNode* insertColumn(ParseNode* columns, int position) {
  ParseNode* reference = child(columns, position);
  return reference && reference->code == kNodeFieldReference ? reference : nullptr;
}

int bindInsertMarkers(ParseNode* insert) {
  ParseNode* values = child(insert, kInsertValues);
  ParseNode* columns = child(insert, kInsertColumns);
  for (int k = 0; values && k < values->count; ++k) {
    ParseNode* value = values->children[k];
    if (!value || leafCode(value) == kTokNull) continue;
    ParseNode* column = insertColumn(columns, k);
    if (column) {
      if (bindToColumn(value, column) != 0) return -1;
      continue;
    }
    Typed typed;
    if (typeNotBare(value, typed) != 0) return -1;
  }
  return 0;
}

// The condition of a searched UPDATE or DELETE node (20060, 20061): the
// WHERE its target table's entry holds.
constexpr int kTargetEntryWhere = 2;
ParseNode* targetWhere(ParseNode* node) { return child(child(node, 0), kTargetEntryWhere); }

int bindUpdateMarkers(ParseNode* statement, bool update) {
  if (typeConditions(child(statement, kUpdateWhere)) != 0) return -1;
  if (typeConditions(targetWhere(child(statement, 0))) != 0) return -1;
  if (!update) return 0;
  ParseNode* set = lookThrough(child(statement, kUpdateSet));
  while (set && isInteriorNode(set) && set->code != kNodeSetAssignment && set->count == 1) set = set->children[0];
  for (int k = 0; set && isInteriorNode(set) && k < set->count; ++k) {
    ParseNode* assignment = set->code == kNodeSetAssignment ? set : set->children[k];
    if (assignment && assignment->code == kNodeSetAssignment && assignment->count >= 3) {
      ParseNode* value = assignment->children[2];
      if (leafCode(value) != kTokNull && bindToColumn(value, assignment->children[0]) != 0) return -1;
    }
    if (set->code == kNodeSetAssignment) break;
  }
  return 0;
}

// The statement node under the parser's wrappers.
ParseNode* statementOf(ParseNode* root) {
  while (root && isInteriorNode(root) && (root->code == kNodeStatementWrapper || root->code == kNodeStatementList ||
                                          (root->count == 1 && root->code < kNodeExpression)))
    root = root->children[0];
  return root;
}

}  // namespace

int esqlTypeMarkers(ParseNode* root) {
  ParseNode* statement = statementOf(root);
  if (!statement) return 0;
  int rc = 0;
  switch (statement->code) {
    case kNodeInsertValues: rc = bindInsertMarkers(statement); break;
    // A DELETE alone under its statement node.
    case kNodeDelete: rc = typeConditions(targetWhere(statement)); break;
    case kNodeFor:
    case kNodeSelectLoop: {
      // Searched UPDATE and DELETE and INSERT ... SELECT come as the
      // statement node's first child.
      ParseNode* first = child(statement, 0);
      const int16_t kind = first ? first->code : 0;
      if (kind == kNodeUpdate || kind == kNodeDelete)
        rc = bindUpdateMarkers(statement, kind == kNodeUpdate);
      else if (kind == kNodeInsertQuery)
        rc = bindQueryMarkers(lookThrough(child(first, 1)));
      else
        rc = bindQueryMarkers(statement);
      break;
    }
    default: break;
  }
  if (rc != 0) return -1;
  if (esqlHasMarker(root)) {
    msgn(kMsgMarkerUntyped);
    return -1;
  }
  return 0;
}

ParseNode* esqlMarkerLeaf(ParseNode* node) {
  node = lookThrough(node);
  ParseNode* leaf = isBareMarker(node) ? node->children[1] : node;
  return isOpenMarkerLeaf(leaf) ? leaf : nullptr;
}

int esqlHasMarker(const ParseNode* node) {
  if (!node) return 0;
  if (!isInteriorNode(node)) return isOpenMarkerLeaf(node) ? 1 : 0;
  for (int k = node->code == kNodeFieldReference ? 1 : 0; k < node->count; ++k)
    if (esqlHasMarker(node->children[k])) return 1;
  return 0;
}

