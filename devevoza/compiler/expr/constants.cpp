// Constant cells (in the text segment, or inline as a value cell), the
// retyping of a compiled expression's first cell, and the folding of a
// constant subtree into one constant cell.
#include <cstring>
#include <vector>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr int16_t kTokUnknownValue = 63;  // "?"
constexpr int16_t kTokAccumulateLow = 978;
constexpr int16_t kTokAccumulateHigh = 979;
constexpr int16_t kTokNullValue = 6382;
constexpr int16_t kTokYes = 981;
constexpr int16_t kTokNo = 982;
constexpr int16_t kUnknownValueFlag = 0x0002;
constexpr int16_t kBelowEveryValue = 0x0008;
constexpr int16_t kAboveEveryValue = 0x0010;
constexpr int16_t kNullFlag = 0x0020;
constexpr int kCellUnknownType = kCellUnknownCode;

// textSegmentConstant copies the scanner's flag bits through a mask without translating them,
// which works only while both sets of constants agree.
static_assert(kAttrTranslatable == kTextTranslatable && kAttrJustifyMask == kTextJustifyMask &&
              kAttrExplicitLength == kTextWidthFixed);

bool stringToken(int code) { return code == kTokString || code == kTokUntranslatable; }

// Decides two things in cgConstCell that must agree: whether a string goes inline instead of into
// the text segment, and whether its cell is typed as dynamic character.
bool inlineStrings() {
  const ExprCompileSwitches& switches = cgExprSwitches();
  return switches.preprocessorExpression || switches.inlineConstants || (cgContextFlags() & kCtxInlineConstants);
}

// The unknown-value forms: the flag a token's value carries, 0 for none.
int16_t unknownFlagOf(int code) {
  switch (code) {
    case kTokUnknownValue: return kUnknownValueFlag;
    case kTokAccumulateLow: return kBelowEveryValue;
    case kTokAccumulateHigh: return kAboveEveryValue;
    case kTokNullValue: return kNullFlag;
    default: return 0;
  }
}

// Texts of equal length compare digit by digit as numbers do.
bool digitsAbove(const char* digits, size_t n, const char* limit) {
  // Both limits passed in have ten digits, so a longer text is above them and a shorter one is
  // not, and only ten digits need comparing. Length counts leading zeros too.
  return n > 10 || (n == 10 && std::strncmp(digits, limit, 10) > 0);
}

// The whole text is taken as digits, with no sign expected: 2147483647 stays an integer and
// 2147483648 becomes a decimal.
int integerTokenType(const char* text) {
  return digitsAbove(text, std::strlen(text), "2147483647") ? kTypeDecimal : kTypeInteger;
}

// A first character that is not a digit counts as the sign and is left out of the digit count. The
// negative range reaches one further, so -2147483648 is an integer while +2147483648 is a decimal.
int numberTokenType(const char* text) {
  if (std::strchr(text, '.')) return kTypeDecimal;
  bool signed_ = *text && (*text < '0' || *text > '9');
  const char* digits = signed_ ? text + 1 : text;
  const char* limit = signed_ && *text == '-' ? "2147483648" : "2147483647";
  return digitsAbove(digits, std::strlen(digits), limit) ? kTypeDecimal : kTypeInteger;
}

// Token codes with no case of their own end up as character.
int valueTypeOf(int code, const char* text) {
  if (unknownFlagOf(code)) return kCellUnknownType;
  if (stringToken(code)) return kTypeCharacter;
  if (code == kTokYes || code == kTokNo) return kTypeLogical;
  if (code == kTokDate) return kTypeDate;
  if (code == kTokInteger) return integerTokenType(text);
  if (code == kTokDecimal) return numberTokenType(text);
  return kTypeCharacter;
}

int textSegmentConstant(const SourceToken* token) {
  const char* text = token->text ? token->text : "";
  // A positive stored length from the scanner wins over strlen. This is the length written into
  // the cell, behind the text handle.
  size_t length = token->attr && token->attr->storedLength > 0 ? token->attr->storedLength : std::strlen(text);
  // The string's justification, translatable flag and explicit length go
  // with it into the text segment (the scanner's bits are the segment's).
  TextAttr attributes{};
  if (token->attr) {
    attributes.flags = token->attr->flags & (kAttrTranslatable | kAttrJustifyMask | kAttrExplicitLength);
    if (token->attr->flags & kAttrExplicitLength) attributes.width = attributes.length = token->attr->length;
  }
  char* stored = rcTextAdd(token->attr ? &attributes : nullptr, text);
  // The cell is a 4-byte header whose slot at byte 2 holds the data length, 4, followed by the
  // text handle and the string length in two bytes each.
  size_t cell = cgTakeCell(4, kTypeCharacter, kCellOpText);
  cgPutU16(cell + 2, 4);
  size_t data = cgCodeTake(4);
  cgPutU16(data, stored ? rcTextHandle(stored) : 0);
  cgPutU16(data + 2, static_cast<int>(length));
  return 0;
}

}  // namespace

// Strings normally go to the text segment. Everything else is built as a value on the temporary
// stack and then copied behind a constant cell. The cell is taken only once the value is complete,
// so a bad constant fails without adding anything to the code buffer.
int cgConstCell(const ParseNode* leaf, int) {
  const SourceToken* token = leafToken(leaf);
  const char* text = token->text ? token->text : "";
  if (stringToken(token->code) && !inlineStrings()) return textSegmentConstant(token);

  void* stackMark = tstkAlloc(0);
  ValueCell* item = tstkOpenItem();
  // Every byte the cell will carry starts zeroed, so equal constants give
  // equal bytes.
  size_t clear = std::strlen(text) + 64;
  // The clearing is capped at what the stack item can hold: a 5-character text asks for 69 bytes,
  // or fewer if the room is smaller.
  size_t room = item->capacity + sizeof item->value;
  std::memset(item->value, 0, clear < room ? clear : room);
  int type = valueTypeOf(token->code, text);
  // The type must be set before valFromString runs, because that call is given no type argument.
  item->type = static_cast<uint8_t>(type);
  if (type == kCellUnknownType) {
    item->flags = unknownFlagOf(token->code);
  } else if (type == kTypeCharacter) {
    if (valSetString(item, text) != 0) {
      tstkRelease(stackMark);
      return -1;
    }
  } else if (valFromString(item, text, nullptr, 0) != 0) {
    msgn(kMsgExprBadConstant, {text});
    tstkRelease(stackMark);
    return -1;
  }
  size_t size = itemDataSize(item);
  // Rounds up to a multiple of 4, so 13 bytes of data occupy 16.
  size_t stored = (size + 3) & ~size_t{3};
  // Only the cell header says dynamic character; the value behind it keeps the character type.
  // That header type lets cgCoerceCell accept whatever type is wanted later.
  int resultType = type == kTypeCharacter && inlineStrings() ? kCellDynamicCharacter : type;
  size_t cell = cgTakeCell(4, resultType, kCellOpConstant);
  cgPutU16(cell + 2, static_cast<int>(stored));
  size_t data = cgCodeTake(stored);
  std::memcpy(cgCodeAt(data), item, size);
  // The copied capacity described the stack item, so it is replaced by the room this copy really
  // has after its header.
  reinterpret_cast<ValueCell*>(cgCodeAt(data))->capacity = static_cast<uint16_t>(stored - sizeof(ValueCell));
  tstkRelease(stackMark);
  return 0;
}

namespace {

// The retypings between non-character types that keep the value usable.
struct Retyping {
  int from, to;
};
// Each direction needs its own row. Integer and decimal convert both ways, but a handle may become
// an integer while an integer may not become a handle.
constexpr Retyping kRetypings[] = {
    {kTypeInteger, kTypeDecimal}, {kTypeDecimal, kTypeInteger}, {kTypeRecid, kTypeInteger},
    {kTypeHandle, kTypeInteger},  {kTypeComHandle, kTypeInteger}, {kTypeMemptr, kTypeInteger},
    {kTypeMemptr, kTypeRaw},      {kTypeRaw, kTypeMemptr},       {kTypeInteger, kTypeRecid},
};

bool retypable(int from, int to) {
  for (const Retyping& r : kRetypings)
    if (r.from == from && r.to == to) return true;
  return false;
}

int refuseCoercion() {
  msgn(kMsgExprTypeMismatch);
  sqlSetState(kSqlStateTypeMismatch, 0);
  return -1;
}

}  // namespace

// Works on the header of the first cell, the one that gives the expression its type. The order of
// the cases matters: unknown and dynamic character accept any wanted type, so they are settled
// before the checks that can refuse.
int cgCoerceCell(uint8_t* cell, int wanted) {
  int current = cell[0];
  if (wanted == 0 || wanted == current) return 0;
  if (current == kCellUnknownType) {
    cell[0] = static_cast<uint8_t>(wanted);
    // A constant's value cell starts after the 4-byte header and has its type at byte 3, hence
    // byte 7. Other opcodes have no value cell there, so only the header changes for them.
    if (cell[1] == kCellOpConstant) cell[7] = static_cast<uint8_t>(wanted);
    return 0;
  }
  if (current == kCellDynamicCharacter) {
    cell[0] = static_cast<uint8_t>(wanted);
    return 0;
  }
  if (current != kTypeCharacter && wanted != kTypeCharacter && retypable(current, wanted)) {
    cell[0] = static_cast<uint8_t>(wanted);
    return 0;
  }
  // A COM handle paired with anything but a plain handle passes with its type byte unchanged. COM
  // handle to integer never gets here, as the table has already retyped it.
  if ((current == kTypeComHandle || wanted == kTypeComHandle) && current != kTypeHandle && wanted != kTypeHandle)
    return 0;
  if (wanted == kTypeCharacter && cgCellAsCharacter(cell) == 0) return 0;
  return refuseCoercion();
}

// An interior constant node is compiled, evaluated and replaced by one constant cell at the same
// place in the buffer. A leaf is simply compiled, since its cell is already a constant or a
// built-in.
int cgFoldConstant(ParseNode* tree) {
  size_t mark = cgCodeTop();
  if (tree && isInteriorNode(tree)) {
    // Success with no cells means the node was not foldable, so a caller has to test evalClass
    // first, as cgCodeLength does, or look at the length.
    if (tree->code <= kFirstInteriorCode || (tree->evalClass != 1 && tree->evalClass != 64)) return 0;
    if (cgExpr(tree, 1) != 0) {
      cgCodeRelease(mark);
      return -1;
    }
    size_t length = cgCodeTop() - mark;
    if (length == 0) return 0;
    // The evaluator reads the cells out of a copy: folding writes over them.
    std::vector<uint8_t> cells(cgCodeAt(mark), cgCodeAt(mark) + length);
    ExprContext context;
    context.segment = cells.data();
    context.segmentSize = cells.size();
    void* stackMark = tstkAlloc(0);
    ValueCell* value = exprEval(cells.data(), context);
    // The unfolded cells go before the new one is taken, so the result starts at mark. The
    // evaluator is finished with them by now, having read the copy.
    cgCodeRelease(mark);
    if (!value) {
      tstkRelease(stackMark);
      return -1;
    }
    size_t stored = (itemDataSize(value) + 3) & ~size_t{3};
    size_t cell = cgTakeCell(4, value->type, kCellOpConstant);
    cgPutU16(cell + 2, static_cast<int>(stored));
    size_t data = cgCodeTake(stored);
    std::memcpy(cgCodeAt(data), value, itemDataSize(value));
    auto* copy = reinterpret_cast<ValueCell*>(cgCodeAt(data));
    copy->capacity = static_cast<uint16_t>(stored - sizeof(ValueCell));
    // Released only after the value has been copied out and no longer has to survive on the
    // temporary stack.
    tstkRelease(stackMark);
    return 0;
  }
  if (cgExpr(tree, 0) != 0) {
    cgCodeRelease(mark);
    return -1;
  }
  return 0;
}

