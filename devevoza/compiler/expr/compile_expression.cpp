// Classification and typing of expression trees: every node of a record's
// condition is known as depending on the record (evaluated by the client
// or by the database type) or not (compiled once, ahead of the query, as
// an expression parameter), and every node gets its result type from the
// evaluator's result-type rules. The type-only mode only types, for the
// select lists.
#include <cstring>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

// Walks an expression tree and works out for each operator where it can be evaluated and what type
// it yields. cmpCompileExpression sets up one Walk; classify dispatches on the node code, and the
// handlers call it again for their operands and merge the class bits with combine. A negative
// class ends the walk and is handed up. Results are written into the nodes, which is why
// cmpParkFreeTerms, reading evalClass, has to run after classification. Parking, join order and
// SQL table lookups go through the replaceable functions of cmpExprClassifyServices.
constexpr int kClient = kExprClassClient, kFree = kExprClassParameter, kServer = kExprClassServer,
              kEarlier = kExprClassEarlier, kFailed = kExprClassFailed;
// Values evalClass may already hold before the walk; premarked parks such nodes instead of
// classifying them.
constexpr uint8_t kMarkParked = 64, kMarkFolded = 1;
constexpr int kCapabilityField = 34;
constexpr int16_t kFieldsRecordKinds = 0x1800;

int notBuiltPark(ParseNode*, ExprParams*, JoinList*) {
  cmpStopNotBuilt("Expression parameters");
  return -1;
}
// The join order's answer after a failure it reported itself.
constexpr int kJoinOrderFailed = -2;

int notBuiltJoinOrder(JoinList*, int, const BufferEntry*) {
  cmpStopNotBuilt("Join lists of multi-table queries");
  return kJoinOrderFailed;
}
// Neutral initial services: no client evaluation is recorded or reported, and no SQL table is
// known.
void noClientFlag(ExprParams*) {}
bool noClientEvaluation(const ExprParams*) { return false; }
BufferEntry* noSqlBuffer() { return nullptr; }
bool noSqlTable(int) { return false; }

// A class and the result type that goes with it.
struct Typed {
  // Class bits that callers OR together; a negative value means the walk has stopped.
  int cls;
  // Zero when no type is known.
  int type;
};

// One classification walk.
struct Walk {
  BufferEntry* buffer;
  ExprParams* params;
  JoinList* joins;
  int mode;
  const DbTypeRecord* dbType;
  bool typeOnly() const { return mode == kExprTypeOnly; }
  // Without a database type nothing is capable, so record-dependent nodes fall to the client.
  bool capable(int index) const { return dbType && dbtypeCapability(dbType, index) != 0; }
  const char* dbTypeName() const {
    const DbCacheEntry* db = buffer && buffer->table ? buffer->table->schema : nullptr;
    return db ? db->typeName : "";
  }
};

Typed classify(ParseNode* node, Walk& walk);

// Leaves and failed nodes are left as they are. A type that is not positive is stored as 0,
// because the field is one unsigned byte.
void mark(ParseNode* node, const Typed& typed) {
  if (!node || !isInteriorNode(node) || typed.cls < 0) return;
  cmpSetExprClass(node, typed.cls);
  node->dataType = static_cast<uint8_t>(typed.type > 0 ? typed.type : 0);
}

// The class of a node from its operands' classes.
int combine(int classes, int capabilityIndex, const Walk& walk, bool singleNonLogical = true) {
  // One client operand is enough to pull the whole node to the client.
  if (classes & kClient) return kClient;
  // An operand on the server keeps the node there only if the database type can evaluate this
  // operation; otherwise the node moves to the client, even when its other operands are
  // parameters.
  if (classes & kServer) {
    bool capable = walk.capable(capabilityIndex);
    // For type names beginning with ORACLE, index 31 needs one more condition: a single argument
    // that is not logical. Only functionClass passes that condition; other callers leave it true.
    if (capable && std::strncmp(walk.dbTypeName(), "ORACLE", 6) == 0 && capabilityIndex == 31)
      capable = singleNonLogical;
    return capable ? kServer : kClient;
  }
  // Nothing here depends on the current record. Bits of an earlier table are kept as they are; all
  // else, including operands without a class, becomes a parameter.
  if (classes & kEarlier) return classes;
  return classes | kFree;
}

Typed failed() { return {kFailed, 0}; }

// ---- Leaves --------------------------------------------------------------------------

struct LeafType {
  const char* name;
  int type;
};
// Keywords whose value does not come from the queried record: leafClass gives them the parameter
// class and the type listed here without compiling them.
constexpr LeafType kLeafTypes[] = {
    {"PAGE-SIZE", 4}, {"EXTENT", 4}, {"LINE-COUNTER", 4}, {"MESSAGE-LINES", 4}, {"LASTKEY", 4}, {"TIME", 4},
    {"NUM-DBS", 4}, {"NUM-ALIASES", 4}, {"SEEK", 4}, {"PAGE-NUMBER", 4}, {"FRAME-DOWN", 4}, {"FRAME-LINE", 4},
    {"ETIME", 4}, {"FRAME-INDEX", 4}, {"_CONTROL", 4}, {"_PCONTROL", 4}, {"OS-ERROR", 4},
    {"DVZVERSION", 1}, {"USER", 1}, {"DBNAME", 1}, {"DEVEVOZA", 1}, {"TERMINAL", 1}, {"DVZPATH", 1},
    {"OPSYS", 1}, {"FRAME-FIELD", 1}, {"FRAME-FILE", 1}, {"FRAME-VALUE", 1}, {"DAVEREDOZOS", 1},
    {"CURRENT-LANGUAGE", 1}, {"FRAME-DB", 1}, {"FRAME-NAME", 1}, {"ZORUZEZ", 1}, {"MACHINE-CLASS", 1},
    {"RETURN-VALUE", 1},
    {"DISPLAY", 10}, {"SELF", 10}, {"FOCUS", 10}, {"CURRENT-WINDOW", 10}, {"DEFAULT-WINDOW", 10}, {"MOUSE", 10},
    {"LAST-EVENT", 10}, {"TEXT-CURSOR", 10}, {"DEBUGGER", 10}, {"COMPILER", 10}, {"CLIPBOARD", 10},
    {"ERROR-STATUS", 10}, {"SESSION", 10}, {"ACTIVE-WINDOW", 10}, {"PROFILER", 10},
    {"RETRY", 3}, {"GO-PENDING", 3}, {"IS-ATTR-SPACE", 3}, {"TRANSACTION", 3},
    {"SCREEN-LINES", 5}, {"FRAME-COL", 5}, {"FRAME-ROW", 5},
    {"COM-SELF", 14}, {"TODAY", 2},
};
// Tokens of SQL predicates and select lists, typed by their forms.
constexpr const char* kPredicateWords[] = {"*", "=", "NOT", "BEGINS", "ANY", "SOME", "BETWEEN", "DISTINCT",
                                           "EXISTS", "IN", "IS", "NULL", "ALL", "DESCENDING", "LIKE"};
constexpr const char* kCountingAggregates[] = {"SUM", "TOTAL", "COUNT", "MAXIMUM", "MINIMUM"};

// The result type of a node's cells, compiled at the top of the code
// buffer and released; -1 when it does not compile.
int compiledType(ParseNode* node) {
  size_t top = cgCodeTop();
  int status = cgExpr(node, 1);
  // The first byte of a cell is its result type. A node that compiled without writing cells gets
  // 0, which differs from the -1 of a failed compile.
  int type = status == 0 && cgCodeTop() > top ? cgCodeAt(top)[0] : 0;
  cgCodeRelease(top);
  return status == 0 ? type : -1;
}

// A leaf the tables do not know (a constant): parked, typed by its cells.
// Without a parameter list (a select list being typed) it is only typed.
Typed parkedLeaf(ParseNode* leaf, Walk& walk) {
  // Typed first, so a leaf that does not compile fails before anything is parked.
  int type = compiledType(leaf);
  if (type < 0) return failed();
  if ((walk.params || walk.joins) && cmpParkLeaf(leaf, walk.params, walk.joins) != kFree) return failed();
  return {kFree, type};
}

Typed leafClass(ParseNode* leaf, Walk& walk) {
  if (walk.typeOnly()) {
    // One-character words also match by token code, so a leaf whose code is '*' counts even when
    // it is not a keyword.
    for (const char* word : kPredicateWords)
      if (cgIsKeyword(leaf, word) || (word[1] == 0 && leaf->code == word[0])) return {kServer, 0};
    for (const char* word : kCountingAggregates)
      if (cgIsKeyword(leaf, word)) return {kServer, kTypeInteger};
    if (cgIsKeyword(leaf, "AVERAGE")) return {kServer, kTypeDecimal};
  }
  if (cgIsKeyword(leaf, "CURSOR") || cgIsKeyword(leaf, "PROC-HANDLE")) {
    const TableCacheEntry* table = walk.buffer ? walk.buffer->table : nullptr;
    // Both bits of the mask, 0x1000 and 0x0800, must be set; a table with only one of them is
    // refused, as is a walk without a table.
    if (!table || (table->flags & kFieldsRecordKinds) != kFieldsRecordKinds) {
      msgn(kMsgExprNoRecordKind);
      return failed();
    }
    return {kServer, kTypeInteger};
  }
  for (const LeafType& known : kLeafTypes)
    if (cgIsKeyword(leaf, known.name)) return {kFree, known.type};
  return parkedLeaf(leaf, walk);
}

// ---- Field references ------------------------------------------------------------------

bool inCurrentBuffer(const FieldRefRecord* field, const Walk& walk) {
  // The field number has to be positive, so a reference that is not a database field never counts
  // as the current buffer's, even if the buffer numbers agree.
  return walk.buffer && field->fieldNumber > 0 && field->bufferNumber == walk.buffer->tableId;
}

// The subscript's class: 4 for a constant one (parked when it is not yet a
// constant cell), the expression's otherwise; -10 after a message.
int subscriptClass(ParseNode* reference, FieldRefRecord* field, Walk& walk) {
  if (!field->subscript || !field->subscript->code) return 0;
  const auto* code = static_cast<const uint8_t*>(field->subscript->code);
  if (code[1] == kCellOpConstant) return kFree;
  ParseNode* expression = cmpChild(reference, kRefSubscript);
  if (!expression) return kFree;
  Typed sub = classify(expression, walk);
  if (sub.cls < 0) return kFailed;
  // The subscript can be parked only when no part of it depends on the record; one client or
  // server bit rules that out.
  if ((sub.cls & (kFree | kEarlier)) && !(sub.cls & (kClient | kServer))) {
    if (cmpExprClassifyServices().park(expression, walk.params, walk.joins) != 0) return kFailed;
  }
  if (!walk.typeOnly()) {
    // The code is generated again after the subscript has been classified and parked, and the
    // field record then points to the new copy. Type-only walks leave the record alone.
    size_t length = 0;
    void* stored = cmpGenExprCode(expression, 0, nullptr, kExprToArena, &length);
    if (!stored) return kFailed;
    field->subscript->code = stored;
    field->subscript->length = static_cast<int16_t>(length);
  }
  return sub.cls;
}

Typed fieldClass(ParseNode* reference, Walk& walk, bool containsOperand) {
  FieldRefRecord* field = cmpFieldRefRecord(reference);
  if (!field) {
    cmpStopNotBuilt("Unresolved field references");
    return failed();
  }
  int type = field->dataType;
  if (field->deferred && field->columnNumber > 0) return {kClient, type};
  // A reference to a whole array is accepted only as an operand of CONTAINS, for which
  // comparisonClass passes containsOperand.
  if (field->subscript && field->subscript->count > 0 && !containsOperand) {
    msgn(kMsgExprWholeArray);
    return failed();
  }
  int sub = subscriptClass(reference, field, walk);
  if (sub < 0) return failed();
  bool database = field->fieldNumber > 0;
  // In a select list a variable is a plain parameter, unless its subscript needs a column's value.
  if (walk.typeOnly() && !database) return (sub & kServer) ? failed() : Typed{kFree, type};
  if (field->dataType == kTypeFrameField) {
    cmpStopNotBuilt("Frame field references");
    return failed();
  }
  const ExprClassifyServices& services = cmpExprClassifyServices();
  bool current = inCurrentBuffer(field, walk);
  // The field belongs elsewhere but its subscript depends on the record, so the value cannot be
  // fetched ahead of the query. The client has to evaluate it, provided the join order accepts the
  // buffer.
  if ((sub & (kClient | kServer)) && !current) {
    // Stops a type-only walk without a message, but still hands the type up.
    if (walk.typeOnly()) return {-1, type};
    int order = walk.joins ? services.joinOrder(walk.joins, field->bufferNumber, walk.buffer) : 0;
    // The service has already reported this failure; other negative answers still need the message
    // below.
    if (order == kJoinOrderFailed) return failed();
    if (order < 0) {
      msgn(kMsgExprBufferNotJoined);
      return failed();
    }
    services.needClientEvaluation(walk.params);
    return {kClient, type};
  }
  if (field->deferred) return {kServer, type};
  if (current) {
    // The server may evaluate a field of the current buffer only with the capability and a
    // subscript that is absent, constant or purely a parameter. A subscript that varies with the
    // record sends the field to the client.
    bool constantSubscript = !field->subscript || !field->subscript->code || sub == kFree;
    return {walk.capable(kCapabilityField) && constantSubscript ? kServer : kClient, type};
  }
  // A field of another buffer has its value before the query starts, so it is normally a
  // parameter. It goes to the client if the parameter list already asks for client evaluation.
  int cls = services.clientEvaluation(walk.params) ? kClient : kFree;
  // An answer of 1 from the join order overrides that choice, because the value then comes from an
  // earlier table of the join. A type-only walk calls this case server.
  if (walk.joins && services.joinOrder(walk.joins, field->bufferNumber, walk.buffer) == 1)
    cls = walk.typeOnly() ? kServer : kEarlier;
  // Columns of the statement's other tables belong to the server too, though they are not in the
  // walk's own buffer.
  if (walk.typeOnly() && cls == kFree && services.sqlTable(field->bufferNumber)) cls = kServer;
  return {cls, type};
}

// ---- Operators --------------------------------------------------------------------------

int typeOf(int opcode, std::initializer_list<int> operandTypes) {
  // Unused entries stay 0, and at most seven types are passed on.
  int types[7] = {};
  int n = 0;
  for (int t : operandTypes)
    if (n < 7) types[n++] = t;
  return cgResultType(opcode, types, n);
}

Typed unaryClass(ParseNode* node, Walk& walk) {
  const ParseNode* sign = cmpChild(node, 1);
  // The operand is child 0 and the sign child 1. Anything other than '+' or '-', including no sign
  // at all, gives opcode 19; the opcode also serves as the capability index.
  int opcode = sign && sign->code == '+' ? 4 : sign && sign->code == '-' ? 5 : 19;
  Typed operand = classify(cmpChild(node, 0), walk);
  if (operand.cls < 0) return operand;
  int type = typeOf(opcode, {operand.type});
  if (type < 0) return failed();
  return {combine(operand.cls, opcode, walk), type};
}

bool keywordConstantBelow(ParseNode* node) {
  // Peels single-child nodes with codes above 20000, but stops at a keyword constant even if that
  // has only one child.
  while (node && isInteriorNode(node) && node->code > 20000 && node->code != kNodeKeywordConstant && node->count == 1)
    node = node->children[0];
  return node && node->code == kNodeKeywordConstant;
}

// A character constant kept inline and parked as a parameter is compared
// as the left operand's type: its code takes that type.
void retypeInlineConstant(ParseNode* parked, int type) {
  bool inlineStrings = (cgContextFlags() & kCtxInlineConstants) || cgExprSwitches().inlineConstants;
  if (!inlineStrings || !parked || cgMarker(parked) >= 0 || !parked->start) return;
  auto* code = reinterpret_cast<uint8_t*>(parked->start);
  // Byte 0 is the cell's type and byte 1 its opcode. Only a constant still typed as dynamic
  // character is changed, so other parked code keeps its type.
  if (code[0] == kCellDynamicCharacter && code[1] == kCellOpConstant) code[0] = static_cast<uint8_t>(type);
}

Typed comparisonClass(ParseNode* node, Walk& walk) {
  ParseNode* operatorLeaf = cgSkipWrappers(cmpChild(node, 1));
  bool contains = cgIsKeyword(operatorLeaf, "CONTAINS");
  ParseNode* left = cmpChild(node, 0);
  ParseNode* right = cmpChild(node, 2);
  // A direct field reference skips classify, which would pass false for containsOperand and so
  // refuse a whole array under CONTAINS.
  Typed l = left && left->code == kNodeFieldReference ? fieldClass(left, walk, contains) : classify(left, walk);
  if (l.cls < 0) return l;
  Typed r = right && right->code == kNodeFieldReference ? fieldClass(right, walk, contains) : classify(right, walk);
  if (r.cls < 0) return r;
  int opcode = contains ? 150 : cmpRelOpOfNode(operatorLeaf);
  if (opcode < 0) return failed();
  if (keywordConstantBelow(right)) {
    msgn(kMsgExprKeywordCompared, {cmpLeafText(cmpChild(cgSkipWrappers(right), 1))});
    return failed();
  }
  int type = typeOf(opcode, {l.type, r.type});
  if (type < 0) return failed();
  // Has to follow the classification of the right operand, since parking is what gives that
  // operand its code.
  retypeInlineConstant(cgSkipWrappers(right), l.type);
  return {combine(l.cls | r.cls, opcode, walk), type};
}

// The capability index of an operator chain's node: the opcode, or the
// index of its date and concatenation forms.
int chainCapability(int opcode, int leftType, int rightType, int resultType) {
  // The character test comes first, so opcode 0 with a date on the left and a character on the
  // right gives 100, not 101. Opcode 1 with a date gives 103 when the result is an integer and 102
  // otherwise.
  if (opcode == 0 && rightType == kTypeCharacter) return 100;
  if (opcode == 0 && (leftType == kTypeDate || rightType == kTypeDate)) return 101;
  if (opcode == 1 && (leftType == kTypeDate || rightType == kTypeDate)) return resultType == kTypeInteger ? 103 : 102;
  return opcode;
}

Typed chainClass(ParseNode* node, Walk& walk) {
  // A chain of one is only a wrapper around its operand; a chain of two yields no class and no
  // type.
  if (node->count < 3) return classify(node->count == 1 ? node->children[0] : nullptr, walk);
  ParseNode* operatorLeaf = cgSkipWrappers(node->children[node->count - 2]);
  if (cgIsKeyword(operatorLeaf, "WHEN")) {
    msgn(kMsgExprWhen);
    return failed();
  }
  Typed left;
  if (node->count == 3) {
    left = classify(node->children[0], walk);
  } else {
    // Chains group from the left, so the node is shortened by its last operator and operand and
    // classified as the prefix. In a + b - c the count drops from 5 to 3 for a + b, and "-" and c
    // are then applied to that result.
    node->count = static_cast<int16_t>(node->count - 2);
    left = classify(node, walk);
    // Restored before the failure check, so the tree is whole again even when the prefix fails.
    // The prefix's mark on this node is replaced when classify marks the complete chain.
    node->count = static_cast<int16_t>(node->count + 2);
  }
  if (left.cls < 0) return left;
  int opcode = cmpRelOpOfNode(operatorLeaf);
  if (opcode < 0) return failed();
  ParseNode* last = node->children[node->count - 1];
  Typed right = classify(last, walk);
  if (right.cls < 0) return right;
  int type = typeOf(opcode, {left.type, right.type});
  if (type < 0) return failed();
  if (last && isInteriorNode(last)) last->dataType = static_cast<uint8_t>(type);
  return {combine(left.cls | right.cls, chainCapability(opcode, left.type, right.type, type), walk), type};
}

// ---- Function calls --------------------------------------------------------------------

constexpr const char* kBreakFunctions[] = {"FIRST-OF", "LAST-OF", "FIRST", "LAST", "COUNT-OF"};
struct RecordFunction {
  const char* name;
  int type;
  bool server;  // on the current buffer the database type evaluates it
};
constexpr RecordFunction kRecordFunctions[] = {
    {"LOCKED", 3, false}, {"AVAILABLE", 3, false}, {"AMBIGUOUS", 3, false}, {"RECID", 7, true},
    {"NEW", 3, false},    {"CURRENT-CHANGED", 3, false}, {"RECORD-LENGTH", 4, false}, {"ROWID", 13, true},
};
constexpr const char* kOneArgumentFunctions[] = {"PAGE-SIZE", "EXTENT", "LINE-COUNTER", "SEEK", "PAGE-NUMBER",
                                            "FRAME-COL", "FRAME-DOWN", "FRAME-LINE", "FRAME-ROW"};
// At least two arguments, with no upper limit.
constexpr const char* kTwoOrMore[] = {"MINIMUM", "MAXIMUM", "SUBSTRING", "INDEX", "LOOKUP", "ENTRY", "SETUSERID",
                                      "OVERLAY", "LIKE", "R-INDEX", "REPLACE", "VALID-EVENT"};
// At least one argument, with no upper limit.
constexpr const char* kOneOrMore[] = {"STRING", "CAN-DO", "TRIM", "NUM-ENTRIES", "SUBSTITUTE", "LEFT-TRIM",
                                      "RIGHT-TRIM", "LIST-EVENTS", "LIST-WIDGETS"};
// Accepted with whatever number of arguments, including none.
constexpr const char* kAnyCount[] = {"LENGTH", "LOG", "CHR", "ASC", "CODEPAGE-CONVERT", "RAW"};

template <size_t N>
bool named(const ParseNode* name, const char* const (&names)[N]) {
  for (const char* candidate : names)
    if (cgIsKeyword(name, candidate)) return true;
  return false;
}

bool oneArgument(const ParseNode* call) {
  // The function name is child 0, so two children mean one argument.
  if (call->count == 2) return true;
  msgn(kMsgExprArgumentCount, {1});
  return false;
}

Typed recordFunctionClass(ParseNode* call, const RecordFunction& function, Walk& walk) {
  if (!oneArgument(call)) return failed();
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(call, 1), kFindFree);
  if (!buffer) return failed();
  // For the record being queried, RECID and ROWID can go to the server, while the others, such as
  // LOCKED, need the record at the client.
  if (buffer == walk.buffer) return {function.server ? kServer : kClient, function.type};
  // The state of another buffer is known before the query and becomes a parameter, unless the join
  // order places that buffer earlier in the same join.
  int cls = kFree;
  if (walk.joins && cmpExprClassifyServices().joinOrder(walk.joins, buffer->tableId, walk.buffer) == 1)
    cls = kEarlier;
  return {cls, function.type};
}

// -1 after a message (Typed -10), -2 for DATE's count (Typed -1), else 0.
int argumentCountRule(const ParseNode* name, int opcode, int given) {
  // Names that take a varying number of arguments are settled by the tables first; only the
  // remaining ones are held to the exact operand count of their opcode.
  if (named(name, kTwoOrMore)) {
    if (given >= 2) return 0;
    msgn(kMsgExprArgumentCount429);
    return -1;
  }
  if (named(name, kOneOrMore)) {
    if (given >= 1) return 0;
    msgn(kMsgExprArgumentCount, {1});
    return -1;
  }
  if (named(name, kAnyCount)) return 0;
  if (cgIsKeyword(name, "DATE")) {
    if (given == 1 || given == 3) return 0;
    msgn(kMsgExprDateCount);
    return -2;
  }
  struct Range {
    const char* name;
    int least, most;
  };
  // Both bounds are inclusive: COMPARES passes with 4 or 5 arguments and fails with 3 or 6.
  constexpr Range kRanges[] = {{"COMPARES", 4, 5}, {"COLLATE", 2, 3}, {"LOGICAL", 0, 2}};
  for (const Range& range : kRanges)
    if (cgIsKeyword(name, range.name)) {
      if (given >= range.least && given <= range.most) return 0;
      msgn(kMsgExprArgumentCount429);
      return -1;
    }
  int expected = rcOperandCount(opcode);
  if (given == expected) return 0;
  msgn(kMsgExprArgumentCountOf, {given, expected});
  return -1;
}

Typed functionClass(ParseNode* call, Walk& walk) {
  ParseNode* name = cmpChild(call, 0);
  int given = call->count - 1;
  if (named(name, kBreakFunctions)) return {kFree, kTypeLogical};
  // An argument that is a plain token is not classified, so it is never compiled as an expression
  // of its own.
  if (cgIsKeyword(name, "LDBNAME") && given >= 1 && call->children[1] && call->children[1]->code < 20000)
    return {kFree, kTypeCharacter};
  if (cgIsKeyword(name, "HAVING") || cgIsKeyword(name, "CAN-FIND")) {
    // A join list rules out CAN-FIND but not HAVING; without one, both are left to the client.
    if (walk.joins && cgIsKeyword(name, "CAN-FIND")) {
      msgn(kMsgExprCanFindInJoin);
      return failed();
    }
    return {kClient, kTypeLogical};
  }
  if (cgIsKeyword(name, "DBRESTRICTIONS")) return {kClient, kTypeCharacter};
  for (const RecordFunction& function : kRecordFunctions)
    if (cgIsKeyword(name, function.name)) return recordFunctionClass(call, function, walk);
  if (named(name, kOneArgumentFunctions)) return oneArgument(call) ? Typed{kFree, kTypeInteger} : failed();
  int opcode = cmpRelOpOfNode(name);
  if (opcode < 0) return failed();
  int rule = argumentCountRule(name, opcode, given);
  // The message is already out in both cases; only the class differs, -1 for DATE and the usual
  // failure class for the rest.
  if (rule < 0) return {rule == -2 ? -1 : kFailed, 0};
  int classes = 0;
  int types[7] = {};
  bool logicalArgument = false;
  for (int k = 1; k < call->count; ++k) {
    Typed arg = classify(call->children[k], walk);
    if (arg.cls < 0) return arg;
    classes |= arg.cls;
    // The seven slots take arguments 1 to 7. Later ones still add their class, but not their type.
    if (k <= 7) types[k - 1] = arg.type;
    logicalArgument = logicalArgument || arg.type == kTypeLogical;
  }
  int type = cgResultType(opcode, types, given < 7 ? given : 7);
  if (type < 0) return failed();
  int capability = opcode;
  // Some functions have separate capabilities by argument count: opcode 22 is looked up as 105
  // with two arguments, as 214 with three, and as 22 otherwise.
  if (opcode == 22) capability = given == 2 ? 105 : given == 3 ? 214 : opcode;
  if (opcode == 23 && given == 2) capability = 215;
  return {combine(classes, capability, walk, given == 1 && !logicalArgument), type};
}

// ---- Nodes --------------------------------------------------------------------------------

// A pre-marked node: parked (1 with the class) or not marked (0).
int premarked(ParseNode* node, Walk& walk, Typed* out) {
  if (!isInteriorNode(node)) return 0;
  // A sub-select adds neither class nor type to its parent, and the walk does not enter it.
  if (node->code == kNodeSubSelect) {
    *out = {0, 0};
    return 1;
  }
  if (node->evalClass != kMarkParked && node->evalClass != kMarkFolded) return 0;
  // Parking writes the type of the parked code into the node.
  bool parked = node->evalClass == kMarkParked ? cmpExprClassifyServices().park(node, walk.params, walk.joins) == 0
                                               : cmpParkLeaf(node, walk.params, walk.joins) == kFree;
  *out = parked ? Typed{kFree, node->dataType} : failed();
  return 1;
  return 0;
}

Typed nodeClass(ParseNode* node, Walk& walk) {
  switch (node->code) {
    case 20020:
    case 20066:
      return {kFree, kTypeLogical};
    case kNodeFieldReference:
      return fieldClass(node, walk, false);
    case kNodeAggregate: {
      if (walk.typeOnly()) {
    cmpStopNotBuilt("Aggregates in select lists");
    return failed();
  }
      msgn(kMsgExprNodeUnknown, {static_cast<int>(node->code)});
      int classes = 0;
      for (int k = 0; k < node->count; ++k) {
        Typed child = classify(node->children[k], walk);
        if (child.cls < 0) return child;
        classes |= child.cls;
      }
      return {combine(classes, 0, walk), 0};
    }
    case kNodeUnaryLevel:
    case kNodeUnaryTerm:
      return unaryClass(node, walk);
    case kNodeComparison:
      return comparisonClass(node, walk);
    case kNodeFunctionCall:
      return functionClass(node, walk);
    case kNodeSumChain:
    case kNodeOrChain:
    case kNodeAndChain:
    case kNodeProductChain:
    case kNodeProductChain2:
      return chainClass(node, walk);
    case kNodeCommaChain: {
      ParseNode* first = node->count > 1 ? node->children[1] : nullptr;
      // Commas between later operands repeat the first operator. With five children, the ',' at
      // index 3 takes the code of the operator at index 1. This has to happen before chainClass
      // looks up the last operator's opcode, and the change stays in the tree.
      for (int k = node->count - 2; k > 1; k -= 2) {
        ParseNode* slot = node->children[k];
        if (slot && first && !isInteriorNode(slot) && slot->code == ',') slot->code = first->code;
      }
      return chainClass(node, walk);
    }
    case kNodeHandleAttribute:
      {
    cmpStopNotBuilt("Handle attribute and method references");
    return failed();
  }
    case kNodeSequenceFunction:
      msgn(kMsgExprSequenceInCondition);
      return failed();
    case kNodeKeywordConstant:
      return {kFree, kTypeInteger};
    default: {
      // The operands are still classified after the message, so their own marks are set; the node
      // itself ends up without a type.
      if (node->code != 20542) msgn(kMsgExprNodeUnknown, {static_cast<int>(node->code)});
      int classes = 0;
      for (int k = 0; k < node->count; ++k) {
        Typed child = classify(node->children[k], walk);
        if (child.cls < 0) return child;
        classes |= child.cls;
      }
      return {combine(classes, 0, walk), 0};
    }
  }
}

bool grammarLevel(const ParseNode* node) {
  // Codes 10001 to 19999, both ends included.
  return node && isInteriorNode(node) && node->code >= 10001 && node->code <= 19999;
}

Typed classify(ParseNode* node, Walk& walk) {
  // Absent nodes and nodes with a negative marker contribute no class bits, so they never
  // influence the parent.
  if (!node || node->code <= 0 || cgMarker(node) < 0) return {0, 0};
  Typed typed{};
  // Steps down through single-child wrappers and tests for a mark at each level, since the mark
  // may sit on a wrapper and not on the node inside it.
  while (true) {
    if (premarked(node, walk, &typed)) return typed;
    if (!(isInteriorNode(node) && node->count == 1 && cgMarker(node) >= 0 && node->children[0])) break;
    node = node->children[0];
    if (cgMarker(node) < 0) return {0, 0};
  }
  if (!isInteriorNode(node)) return leafClass(node, walk);
  // The arguments are not visited; the call as a whole is a parameter of dynamic character type.
  if (node->code == kNodeFunctionCall && cgIsKeyword(cmpChild(node, 0), "DYNAMIC-FUNCTION"))
    return {kFree, kCellDynamicCharacter};
  // A grammar level with several children only merges its operands' bits. Children that are
  // grammar levels themselves are skipped, and the node is neither typed nor marked.
  if (grammarLevel(node) && node->count > 1) {
    int classes = 0;
    for (int k = 0; k < node->count; ++k) {
      if (grammarLevel(node->children[k])) continue;
      Typed child = classify(node->children[k], walk);
      if (child.cls < 0) return child;
      classes |= child.cls;
    }
    return {classes, 0};
  }
  typed = nodeClass(node, walk);
  // Comes last, so it replaces the marks a chain received while it was classified prefix by
  // prefix.
  mark(node, typed);
  return typed;
}

}  // namespace

ExprClassifyServices& cmpExprClassifyServices() {
  // One shared instance, returned by reference: a function assigned here serves all later walks.
  static ExprClassifyServices services{notBuiltPark, notBuiltJoinOrder, noClientFlag, noClientEvaluation,
                                       noSqlBuffer, noSqlTable};
  return services;
}

void cmpSetExprClass(ParseNode* node, int exprClass) {
  // Marks each single-child wrapper on the way down and the first node that branches, so the class
  // reads the same from whichever of these levels a caller holds.
  while (node && isInteriorNode(node)) {
    node->evalClass = static_cast<uint8_t>(exprClass);
    if (node->count != 1 || cgMarker(node) < 0) break;
    node = node->children[0];
  }
}

int cmpParkLeaf(ParseNode* leaf, ExprParams* params, JoinList* joins) {
  // Success is reported as the parameter class, not as 0, so callers have to compare the result
  // with kExprClassParameter.
  if (cmpExprClassifyServices().park(leaf, params, joins) != 0) return kFailed;
  if (isInteriorNode(leaf)) leaf->evalClass = kFree;
  return kFree;
}

int cmpCompileExpression(ParseNode* node, BufferEntry* buffer, ExprParams* params, JoinList* joins, int mode) {
  // An empty condition has class 0, which is neither a failure nor one of the evaluation classes.
  if (!node || node->code <= 0 || cgMarker(node) < 0) return 0;
  if (mode == kExprTypeOnly && !buffer) {
    // A select list has no single record, so the statement's first SQL table stands in as the
    // current buffer.
    buffer = cmpExprClassifyServices().firstSqlBuffer();
    if (!buffer) {
      msgn(kMsgExprNoSqlTable);
      return kFailed;
    }
  }
  const DbCacheEntry* db = buffer && buffer->table ? buffer->table->schema : nullptr;
  // Without a table schema the database type is null, and fields of the current buffer are then
  // left to the client.
  Walk walk{buffer, params, joins, mode, db ? db->type : nullptr};
  return classify(node, walk).cls;
}

namespace {

// Brings the terms of nested levels of the same AND or OR up into the level.
void flattenLevel(ParseNode* level) {
  for (int k = 0; k < level->count; ++k) {
    // Wrappers around a nested level disappear when its terms are lifted, which is harmless
    // between equal operators.
    ParseNode* child = cgSkipWrappers(level->children[k]);
    while (child && isInteriorNode(child) && child->code == level->code && child->count > 0) {
      // The nested level's slot is replaced by all its children. For a AND (b AND c), 3 + 3 - 1 =
      // 5 slots hold a, AND, b, AND, c.
      int grown = level->count + child->count - 1;
      ParseNode** slots = static_cast<ParseNode**>(sessAllocCompile(sizeof(ParseNode*) * static_cast<size_t>(grown)));
      std::memcpy(slots, level->children, sizeof(ParseNode*) * static_cast<size_t>(k));
      std::memcpy(slots + k, child->children, sizeof(ParseNode*) * static_cast<size_t>(child->count));
      std::memcpy(slots + k + child->count, level->children + k + 1,
                  sizeof(ParseNode*) * static_cast<size_t>(level->count - k - 1));
      level->children = slots;
      level->count = static_cast<int16_t>(grown);
      // The same slot is examined again, since the first term just lifted may itself be a nested
      // level of the same operator.
      child = cgSkipWrappers(level->children[k]);
    }
  }
}

}  // namespace

int cmpParkFreeTerms(ParseNode* condition, ExprParams* params, JoinList* joins) {
  if (!condition || !isInteriorNode(condition) || condition->code <= 0 || cgMarker(condition) < 0) return 0;
  // The subtree is parked whole and not entered, so it becomes one parameter. A class with both
  // the parameter and the earlier bit equals neither value, and its children are then tried one by
  // one.
  if (condition->evalClass == kFree || condition->evalClass == kEarlier)
    return cmpExprClassifyServices().park(condition, params, joins) == 0 ? 0 : -1;
  // A field that depends on the record stays where it is, and its subscript was already dealt with
  // by subscriptClass.
  if (condition->code == kNodeFieldReference) return 0;
  // Flattened before the loop, so the terms of nested levels are visited as direct children; the
  // loop reads the enlarged count.
  if ((condition->code == kNodeAndChain || condition->code == kNodeOrChain) && condition->count > 1)
    flattenLevel(condition);
  // The first failure ends the walk, and terms parked before it stay parked.
  for (int k = 0; k < condition->count; ++k)
    if (cmpParkFreeTerms(condition->children[k], params, joins) != 0) return -1;
  return 0;
}
