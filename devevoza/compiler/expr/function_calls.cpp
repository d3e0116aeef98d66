// Calls of built-in functions: the special cells that carry compile-time
// data, the generic path (opcode from the operator table, typed opcodes for
// type words and argument counts, ordinary or extended cells), the argument
// count rules, and the implicit database-name operand.
#include <strings.h>

#include <cstring>
#include <utility>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"

namespace {

// Compiles a call node, whose first child is the name leaf, into cells at the top of the code
// buffer. cgFunctionCall compares the name with the special forms first, and what remains goes to
// genericCall, which finds the opcode, checks counts and words, reserves the header and then
// compiles the operands behind it. Cells taken with result type 0 get their type from
// cgCheckOperands, so that call must follow the last operand. A failure returns -1 and leaves the
// pieces already appended for the caller to release.
constexpr int kMsgCheckDbeSubstring = 3623;
constexpr int kMsgCheckDbeLength = 3619;
constexpr int kWarnCheckDbe = 2411;
constexpr int kOpSubstring = 22, kOpSubstringTyped = 214;
constexpr int kOpLength = 23, kOpLengthTyped = 215;
constexpr int kOpChr = 71, kOpChrTyped = 216, kOpAsc = 72, kOpAscTyped = 217;
constexpr int kOpGetString = 192, kOpGetStringLong = 250, kOpPutString = 193, kOpPutStringLong = 249;
constexpr int kOpReplace = 166;
constexpr int kOpCanDo = 65, kOpSetuserid = 94, kOpUser = 53;
constexpr int kOpLike = 116;
constexpr int kSubstituteMaxArguments = 11;

// Argument k is child k + 1, because child 0 is the name leaf; the count below leaves the name out
// for the same reason.
ParseNode* argument(ParseNode* call, int k) { return cmpChild(call, k + 1); }
int argumentCount(const ParseNode* call) { return call->count > 1 ? call->count - 1 : 0; }

// Functions whose cells are compiled by parts of the compiler that do not
// exist yet: reaching them ends the compile naming the construct.
constexpr const char* kNotBuiltFunctions[] = {
    "COUNT-OF", "CAN-FIND",
    "FRAME-COL", "FRAME-DOWN", "FRAME-LINE", "FRAME-ROW",
};

// Functions of a buffer: the cell carries the buffer's number.
struct BufferFunction {
  const char* name;
  uint8_t type;
  uint8_t opcode;
};
constexpr BufferFunction kBufferFunctions[] = {
    {"ROWID", kTypeRowid, 218}, {"LOCKED", kTypeLogical, 63},          {"AVAILABLE", kTypeLogical, 42},
    {"AMBIGUOUS", kTypeLogical, 50}, {"RECID", kTypeRecid, 41},         {"NEW", kTypeLogical, 49},
    {"CURRENT-CHANGED", kTypeLogical, 224}, {"RECORD-LENGTH", kTypeInteger, 225},
};

// A function with one argument whose cell carries a stream number.
struct StreamFunction {
  const char* name;
  uint8_t opcode;
};
constexpr StreamFunction kStreamFunctions[] = {{"PAGE-SIZE", 62}, {"LINE-COUNTER", 61}, {"PAGE-NUMBER", 66},
                                               {"SEEK", 121}};

// Argument counts of the generic path; a rule without a message takes the
// operator table's count exactly (message 573).
enum class CountMessage : uint8_t { Plain, GivenAndExpected, WithTwo };
// Both limits are inclusive. Unfilled name entries are null, and the search skips them.
struct CountRule {
  const char* names[7];
  int least, most;
  int message;
  CountMessage form;
};
constexpr CountRule kCountRules[] = {
    {{"STRING", "TRIM", "LEFT-TRIM", "RIGHT-TRIM", "CAN-DO", "NUM-ENTRIES", "DBRESTRICTIONS"}, 1, 2,
     kMsgExprArgumentCount408, CountMessage::Plain},
    {{"LOG"}, 1, 2, kMsgExprArgumentCount, CountMessage::WithTwo},
    {{"RAW"}, 1, 3, kMsgExprRawCount, CountMessage::Plain},
    {{"QUOTER"}, 1, 3, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"LOGICAL"}, 1, 2, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"COMPARES"}, 4, 5, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"COLLATE"}, 2, 3, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"LIST-EVENTS", "LIST-WIDGETS"}, 1, 2, kMsgExprArgumentCountOf, CountMessage::GivenAndExpected},
    {{"VALID-EVENT"}, 2, 3, kMsgExprArgumentCountOf, CountMessage::GivenAndExpected},
    {{"CODEPAGE-CONVERT"}, 0, 3, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"OVERLAY"}, 3, 5, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"R-INDEX", "INDEX", "ENTRY", "LOOKUP"}, 2, 3, kMsgExprIndexCount, CountMessage::Plain},
    {{"SETUSERID"}, 2, 3, kMsgExprSetuseridCount, CountMessage::Plain},
    {{"SUBSTRING"}, 2, 4, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"LENGTH"}, 1, 2, kMsgExprArgumentCount408, CountMessage::Plain},
    {{"CHR", "ASC"}, 1, 3, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"GET-STRING"}, 2, 3, kMsgExprArgumentCount429, CountMessage::Plain},
    {{"PUT-STRING"}, 3, 4, kMsgExprArgumentCount429, CountMessage::Plain},
};

const CountRule* countRuleOf(const ParseNode* name) {
  for (const CountRule& rule : kCountRules)
    for (const char* candidate : rule.names)
      if (candidate && cgIsKeyword(name, candidate)) return &rule;
  return nullptr;
}

// 0 when the count passes; -1 after the rule's message.
int checkCount(const ParseNode* name, int opcode, int given) {
  // DATE takes one or three arguments but not two, which a least-to-most range cannot express.
  if (cgIsKeyword(name, "DATE")) {
    if (given == 1 || given == 3) return 0;
    msgn(kMsgExprDateCount);
    return -1;
  }
  const CountRule* rule = countRuleOf(name);
  // This is the operand count of the opcode the name gives, before any typed variant is chosen. It
  // is the limit for functions without a rule, and for the others it only fills in the message.
  int expected = opcode >= 0 ? rcOperandCount(opcode) : 0;
  if (!rule) {
    if (given == expected) return 0;
    msgn(kMsgExprArgumentCountOf, {given, expected});
    return -1;
  }
  if (given >= rule->least && given <= rule->most) return 0;
  switch (rule->form) {
    case CountMessage::Plain: msgn(rule->message); break;
    case CountMessage::GivenAndExpected: msgn(rule->message, {given, expected}); break;
    case CountMessage::WithTwo: msgn(rule->message, {2}); break;
  }
  return -1;
}

// The type word that ends SUBSTRING and LENGTH: 1 for character, 0 for
// a word (or an expression) that asks for the typed opcode, -1 after 4705.
int typeWord(ParseNode* arg, bool substring) {
  ParseNode* word = cgSkipWrappers(arg);
  // An expression in this place has no word to check at compile time, so it selects the typed
  // opcode and is compiled as an operand.
  if (!word || isInteriorNode(word)) return 0;
  const char* text = cmpLeafText(word);
  if (strcasecmp(text, "character") == 0 || strcasecmp(text, "char") == 0) return 1;
  if (strcasecmp(text, "raw") == 0 || strcasecmp(text, "column") == 0 || strcasecmp(text, "col") == 0) return 0;
  // FIXED is accepted for SUBSTRING only; for LENGTH it falls through to message 4705.
  if (substring && strcasecmp(text, "fixed") == 0) return 0;
  msgn(kMsgExprTypeWord, {text});
  return -1;
}

// A word argument of COMPARES or COLLATE: 0, or -1 (after the message when
// the word is not in the list).
int checkWord(ParseNode* arg, const char* const* words, int message) {
  // A missing argument fails without a message, and an expression passes unchecked because its
  // value is not known here.
  ParseNode* word = cgSkipWrappers(arg);
  if (!word) return -1;
  if (isInteriorNode(word)) return 0;
  const char* text = cmpLeafText(word);
  for (const char* const* w = words; *w; ++w)
    if (strcasecmp(text, *w) == 0) return 0;
  msgn(message, {text});
  return -1;
}
constexpr const char* kComparesWords[] = {"LT", "<", "LE", "<=", "EQ", "=", "GT", ">", "GE", ">=", "NE", "<>", nullptr};
constexpr const char* kStrengthWords[] = {"raw", "case-sensitive", "case-insensitive", "caps", nullptr};

void warnCheckDbe(int message, const char* name) {
  if (!cgExprSwitches().checkDbe) return;
  msgn(message, {name});
  cmpWarnAtToken(kWarnCheckDbe);
}

int streamFunctionCell(ParseNode* call, const StreamFunction& function) {
  if (argumentCount(call) != 1) {
    msgn(kMsgExprArgumentCount, {1});
    return -1;
  }
  int stream = 0;  // streams do not exist: every stream is number 0
  // Opcode 121 is SEEK, whose argument may be the word INPUT or OUTPUT instead of a stream; these
  // become the numbers 50 and 51.
  if (function.opcode == 121) {
    ParseNode* name = cgSkipWrappers(argument(call, 0));
    stream = cgIsKeyword(name, "INPUT") ? 50 : cgIsKeyword(name, "OUTPUT") ? 51 : 0;
  }
  size_t cell = cgTakeCell(4, kTypeInteger, function.opcode);
  // The slot holds the length of the data that follows, here the two bytes of the stream number,
  // so it can be written before the data is taken.
  cgPutU16(cell + 2, 2);
  cgPutU16(cgCodeTake(2), stream);
  return 0;
}

// The number a buffer function's cell carries: 0 while the compile keeps
// buffer numbers out of the code, else the buffer's table id.
int bufferFunctionCell(ParseNode* call, const BufferFunction& function) {
  if (argumentCount(call) != 1) {
    msgn(kMsgExprArgumentCount, {1});
    return -1;
  }
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, argument(call, 0), kFindFree);
  if (!buffer) return -1;
  int number = (cgContextFlags() & kCtxInlineConstants) ? 0 : buffer->tableId;
  size_t cell = cgTakeCell(4, function.type, function.opcode);
  cgPutU16(cell + 2, 2);
  cgPutU16(cgCodeTake(2), number);
  return 0;
}

// EXTENT of a field: its extent as an integer constant (the element count
// the name resolution gave the reference to the whole array; 0 for a field
// that is no array).
int extentCell(ParseNode* call) {
  if (argumentCount(call) != 1) {
    msgn(kMsgExprArgumentCount, {1});
    return -1;
  }
  const FieldRefRecord* field = cmpFieldRefRecord(cgSkipWrappers(argument(call, 0)));
  if (!field) {
    cmpStopNotBuilt("EXTENT of something other than a field");
    return -1;
  }
  // The count is used only when the subscript record has no compiled code. A reference with
  // subscript code gives 0, as does one with no subscript record.
  cgIntegerConstant(field->subscript && !field->subscript->code ? field->subscript->count : 0);
  return 0;
}

// An item of the in-list's value list counts as character when it is a
// string constant, USER, or a character field.
bool characterItem(ParseNode* item) {
  // The descent stops at a field reference even if that node has a single child, because the field
  // record is looked up from the reference node itself.
  while (item && isInteriorNode(item) && item->code != kNodeFieldReference && item->count == 1)
    item = item->children[0];
  if (!item) return false;
  if (!isInteriorNode(item)) return item->code == kTokString || cgIsKeyword(item, "USER");
  const FieldRefRecord* field = cmpFieldRefRecord(item);
  return field && field->dataType == kTypeCharacter;
}

// The in-list test of a sub-query's results or a value list: children
// name, left operand, the leaf of the sub-query (its generated number),
// quantifier, value list, comparison operator.
int inListCell(ParseNode* call, int stable) {
  ParseNode* left = argument(call, 0);
  const ParseNode* subquery = argument(call, 1);
  const ParseNode* quantifier = argument(call, 2);
  ParseNode* values = argument(call, 3);
  const ParseNode* comparison = argument(call, 4);
  // This first compile serves only to read the type byte of the left operand's first cell. It goes
  // to the expression segment and releases the code buffer, so the operand is compiled again
  // below, behind the in-list header.
  const auto* kept = static_cast<const uint8_t*>(cgCompileToEcode(left));
  if (!kept) return -1;
  bool leftCharacter = kept[0] == kTypeCharacter || kept[0] == kCellDynamicCharacter;
  if (values) {
    int n = isInteriorNode(values) ? values->count : 1;
    for (int k = 0; k < n; ++k) {
      ParseNode* item = isInteriorNode(values) ? values->children[k] : values;
      // The list's children include the separating commas, which are no items. Each real item must
      // agree with the left side on being character or not: an integer on the left with a string
      // constant in the list ends in message 1359.
      if (!item || (!isInteriorNode(item) && item->code == ',')) continue;
      if (characterItem(item) != leftCharacter) {
        msgn(kMsgExprInListTypes);
        return -1;
      }
    }
  }
  bool negated = cgIsKeyword(quantifier, "NOT");
  // The enclosing NOT cell has to be taken before the in-list cell, since a header precedes its
  // operands. Its length slot is filled at the end, when the whole inner cell is there to measure.
  size_t notCell = negated ? cgTakeCell(4, kTypeLogical, 19) : 0;
  size_t cell = cgTakeCell(6, kTypeLogical, kOpInList);
  cgPutU16(cell + 2, 8);
  size_t data = cgCodeTake(8);
  // NOT is compiled as the negation of "equal to any": the flag is 1 and the operator below is
  // forced to '='. A missing quantifier gives the same inner cell without the negation, ANY and
  // SOME set the flag but keep the written operator, and other quantifiers clear it.
  bool any = !quantifier || negated || cgIsKeyword(quantifier, "ANY") || cgIsKeyword(quantifier, "SOME");
  cgCodeAt(data)[0] = any ? 1 : 0;
  cgPutU16(data + 2, subquery ? cmpGeneratedNumber(subquery) : 0);
  cgPutU16(data + 4, quantifier && !negated && comparison ? comparison->code : '=');
  if (cgOperand(left, cell + 4, stable) != 0) return -1;
  return negated && !cgStoreLength(notCell + 2, cell) ? -1 : 0;
}

// The list cell has no fixed operand count, so 0xFFFF closes its slots. With three arguments the
// header is 2 + 6 + 2 = 10 bytes: slots at offsets 2, 4 and 6, and the end mark at 8. No arguments
// gives message 227, more than eleven gives 429.
int substituteCell(ParseNode* call, int stable) {
  int n = argumentCount(call);
  if (n > kSubstituteMaxArguments || n < 1) {
    msgn(n < 1 ? kMsgExprArgumentCount : kMsgExprArgumentCount429, {1});
    return -1;
  }
  size_t cell = cgTakeCell(2 + 2 * static_cast<size_t>(n) + 2, 0, kCellOpList);
  cgPutU16(cell + 2 + 2 * static_cast<size_t>(n), 0xFFFF);
  for (int k = 0; k < n; ++k)
    if (cgOperand(argument(call, k), cell + 2 + 2 * static_cast<size_t>(k), stable) != 0) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

// RAW's first argument names what it works on: a token of a name, never an
// expression.
int rawFirstArgument(ParseNode* call) {
  ParseNode* first = argument(call, 0);
  while (first && isInteriorNode(first) && first->count == 1) first = first->children[0];
  if (!first) {
    msgn(kMsgExprRawArgument);
    return -1;
  }
  // Codes below 6000 are refused as the wrong kind of argument. The field test that follows turns
  // away only positive field numbers, so a variable passes.
  if (first->code < 6000) {
    msgn(kMsgExprRawArgumentKind);
    return -1;
  }
  const FieldRefRecord* field = cmpFieldRefRecord(first);
  if (field && field->fieldNumber > 0) {
    msgn(kMsgExprRawDatabaseField);
    return -1;
  }
  return 0;
}

// The opcode of the generic path after the argument-dependent forms, with
// the argument that a CHARACTER type word drops; -1 after a message.
int genericOpcode(ParseNode* call, const ParseNode* name, int* used) {
  int opcode = cmpRelOpOfNode(name);
  if (opcode < 0) return -1;
  int n = argumentCount(call);
  *used = n;
  if (checkCount(name, opcode, n) != 0) return -1;
  switch (opcode) {
    case kOpSubstring:
      if (n == 4) {
        int word = typeWord(argument(call, 3), true);
        if (word < 0) return -1;
        // The plain opcode already works in characters, so the word is dropped: SUBSTRING with
        // "character" as its fourth argument becomes opcode 22 with three operands. With "raw" it
        // becomes 214 and keeps all four.
        if (word == 1) *used = 3;
        return word == 1 ? kOpSubstring : kOpSubstringTyped;
      }
      warnCheckDbe(kMsgCheckDbeSubstring, "SUBSTRING");
      return opcode;
    case kOpLength:
      if (n == 2) {
        int word = typeWord(argument(call, 1), false);
        if (word < 0) return -1;
        if (word == 1) *used = 1;
        return word == 1 ? kOpLength : kOpLengthTyped;
      }
      warnCheckDbe(kMsgCheckDbeLength, "LENGTH");
      return opcode;
    // The forms from here on depend only on how many arguments were given; the additional ones
    // need an opcode of their own.
    case kOpChr: return n >= 2 ? kOpChrTyped : opcode;
    case kOpAsc: return n >= 2 ? kOpAscTyped : opcode;
    case kOpGetString: return n == 3 ? kOpGetStringLong : opcode;
    case kOpPutString: return n == 4 ? kOpPutStringLong : opcode;
    default: return opcode;
  }
}

// Relies on genericOpcode having checked the count, so that the argument positions read here
// exist: COMPARES has its operator at 1 and its strength at 3, COLLATE has its strength at 1.
int wordChecks(ParseNode* call, const ParseNode* name) {
  if (cgIsKeyword(name, "COMPARES")) {
    if (checkWord(argument(call, 1), kComparesWords, kMsgExprComparesWord) != 0) return -1;
    return checkWord(argument(call, 3), kStrengthWords, kMsgExprStrengthWord);
  }
  if (cgIsKeyword(name, "COLLATE")) {
    if (!(cgContextFlags() & kCtxCollateAllowed)) {
      msgn(kMsgExprCollateNotAllowed);
      return -1;
    }
    return checkWord(argument(call, 1), kStrengthWords, kMsgExprStrengthWord);
  }
  if (cgIsKeyword(name, "RAW")) return rawFirstArgument(call);
  return 0;
}

// The header holds the argument count at byte 3, the opcode at 4, the length of the whole cell at
// 6 and one slot per argument from 8. These slots hold offsets from the cell's start, where an
// ordinary cell's slots hold lengths. With two arguments the header is 12 bytes, so the first slot
// holds 12.
int extendedCell(ParseNode* call, int opcode, int n, int stable) {
  size_t head = 8 + 2 * static_cast<size_t>(n);
  size_t cell = cgTakeCell(head, 0, kCellOpExtended);
  cgCodeAt(cell)[3] = static_cast<uint8_t>(n);
  cgPutU16(cell + 4, opcode);
  for (int k = 0; k < n; ++k) {
    // The operand will start at the current top, so the offset has to be taken before compiling
    // it. It is also tested first for fitting the two-byte slot.
    size_t offset = cgCodeTop() - cell;
    if (!cgSlotFits(offset) || cgExpr(argument(call, k), stable) != 0) return -1;
    cgPutU16(cell + 8 + 2 * static_cast<size_t>(k), static_cast<int>(offset));
  }
  if (!cgStoreLength(cell + 6, cell)) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

int genericCall(ParseNode* call, const ParseNode* name, int stable) {
  int used = 0;
  int opcode = genericOpcode(call, name, &used);
  if (opcode < 0 || wordChecks(call, name) != 0) return -1;
  // An ordinary cell keeps its opcode in one byte, so codes from 256 up need the extended form.
  if (opcode >= 256) return extendedCell(call, opcode, used, stable);
  // The header gets every slot the opcode has, not just those the call fills. Pieces are taken
  // zero-filled, so the slot of an omitted argument stays 0.
  int slots = rcOperandCount(opcode);
  ParseNode* args[16] = {};
  for (int k = 0; k < used && k < 16; ++k) args[k] = argument(call, k);
  if (opcode == kOpReplace) {
    if (used != 3) {
      msgn(kMsgExprArgumentCountOf, {used, 3});
      return -1;
    }
    // The evaluator's operand order is the reverse of the written one: REPLACE(a, b, c) is
    // compiled as c, b, a. The exact count is checked first because the swap needs the third
    // argument.
    std::swap(args[0], args[2]);
  }
  size_t cell = cgTakeCell(2 + 2 * static_cast<size_t>(slots), 0, opcode);
  for (int k = 0; k < used && k < slots; ++k)
    if (cgOperand(args[k], cell + 2 + 2 * static_cast<size_t>(k), stable) != 0) return -1;
  // CAN-DO with one argument and SETUSERID with two leave out the database, which is the next free
  // slot in both. It is appended only after the written operands, so the cells lie in slot order.
  if (opcode == kOpCanDo && used == 1) {
    if (cgImplicitDatabase(cell, 1, stable) != 0) return -1;
  } else if (opcode == kOpSetuserid && used == 2) {
    if (cgImplicitDatabase(cell, 2, stable) != 0) return -1;
  }
  return cgCheckOperands(cgCodeAt(cell));
}

// The header has three slots, 2 + 3 * 2 = 8 bytes, whatever the count; with two arguments the
// third slot stays 0.
int likeCell(ParseNode* call, int stable) {
  int n = argumentCount(call);
  if (n < 2 || n > 3) {
    msgn(kMsgExprArgumentCount429);
    return -1;
  }
  size_t cell = cgTakeCell(8, 0, kOpLike);
  for (int k = 0; k < n; ++k)
    if (cgOperand(argument(call, k), cell + 2 + 2 * static_cast<size_t>(k), stable) != 0) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

}  // namespace

// The special names must be tried before genericCall, which would look them up as ordinary
// operators and demand the table's argument count. Each branch returns at once except LDBNAME,
// which is only screened here and then goes on to the generic path.
int cgFunctionCall(ParseNode* call, int stable) {
  const ParseNode* name = cmpChild(call, 0);
  if (cgIsKeyword(name, "SUBSTITUTE")) return substituteCell(call, stable);
  for (const StreamFunction& function : kStreamFunctions)
    if (cgIsKeyword(name, function.name)) return streamFunctionCell(call, function);
  if (cgIsKeyword(name, "LIKE")) return likeCell(call, stable);
  if (cgIsKeyword(name, "EXTENT")) return extentCell(call);
  if (cgIsKeyword(name, "HAVING")) return inListCell(call, stable);
  for (const BufferFunction& function : kBufferFunctions)
    if (cgIsKeyword(name, function.name)) return bufferFunctionCell(call, function);
  if (cgIsKeyword(name, "LDBNAME")) {
    const ParseNode* arg = argument(call, 0);
    // Codes below 20000 are plain leaves. An argument that is an interior node passes and is
    // compiled as an ordinary operand.
    if (!arg || arg->code < 20000) {
      cmpStopNotBuilt("LDBNAME of a buffer");
      return -1;
    }
  }
  // The four break-group functions share one routine, which receives the name's token code to tell
  // them apart.
  for (const char* function : {"FIRST-OF", "LAST-OF", "FIRST", "LAST"})
    if (cgIsKeyword(name, function)) return cgBreakGroupRef(argument(call, 0), name->code);
  for (const char* function : kNotBuiltFunctions)
    if (cgIsKeyword(name, function)) {
      cmpStopNotBuilt(function);
      return -1;
    }
  return genericCall(call, name, stable);
}

// Fills an omitted database operand with the current database's logical name. `cellOffset` is an
// offset and not a pointer because pieces are taken here, and the cell must already carry its
// opcode, which decides both the message and the shape of the operand.
int cgImplicitDatabase(size_t cellOffset, int slot, int stable) {
  const DbCacheEntry* head = cmpSessionSettings().currentDb;
  int opcode = cgCodeAt(cellOffset)[1];
  bool several = head && head->next;
  // One connected database is an unambiguous default. With several, the head of the list is taken
  // in SQL mode only; otherwise the call must name its database.
  if (!head || (several && !cgContextSqlMode())) {
    if (opcode == kOpCanDo) {
      msgn(kMsgExprCanDoNeedsDb);
    } else if (opcode == kOpUser || opcode == kOpSetuserid) {
      msgn(kMsgExprUserNeedsDb);
    } else {
      msgt("DBCODEPAGE/DBCOLLATION functions require one connected database or database argument");
    }
    return -1;
  }
  size_t owner = cellOffset;
  int ownerSlot = slot;
  // CAN-DO's second operand is a user and not a database, so the name goes one level down, into
  // slot 0 of a USER cell. For other opcodes the name fills the requested slot directly.
  if (opcode == kOpCanDo) {
    owner = cgTakeCell(4, kTypeCharacter, kOpUser);
    ownerSlot = 0;
  }
  // A word token made up on the stack lets the name pass through the same constant compiler as a
  // leaf of the tree.
  SourceToken word{};
  word.code = kTokWord;
  word.text = const_cast<char*>(head->logicalName);
  size_t mark = cgCodeTop();
  if (cgConstCell(asNode(&word), stable) != 0 || !cgStoreLength(owner + 2 + 2 * static_cast<size_t>(ownerSlot), mark))
    return -1;
  cmpGetDbRefEntry(head, head->logicalName);
  // The USER cell's length can be stored only now, after the name constant behind it is complete,
  // since the slot has to cover both.
  if (opcode == kOpCanDo && !cgStoreLength(cellOffset + 2 + 2 * static_cast<size_t>(slot), owner)) return -1;
  return 0;
}
