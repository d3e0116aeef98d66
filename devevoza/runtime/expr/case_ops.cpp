// Letter case, trimming, ENCODE, SUBSTITUTE, QUOTER and character codes.
// Case maps, trims and the encoding are the support library's; the
// routines here settle operands, UTF-8 growth and the result cell.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace exprtext;

namespace {

constexpr int kMsgSubstituteBadMark = 2920;
constexpr int kMsgSubstituteMarkAtEnd = 2921;
constexpr int kMsgSubstituteTooLong = 2922;
constexpr int kMsgQuoterNoRoom = 10083;
constexpr int kMsgConvertNoTable = 1581;
constexpr int kMsgChrNoTable = 1586;
constexpr int kMsgAscNoTable = 1587;
constexpr const char* kDefaultTrimSet = " \t\n\r";

// CAPS (45) and LC (46): in place outside UTF-8; a UTF-8 character may
// change its length, so the text is mapped into a copy of twice the room.
ValueCell* opCase(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                  const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  std::string value = copyOf(text);
  if (!dvztext::isUtf8(cpSessionCharTable)) {
    if (op == 45) {
      utStrUpperMb(value.data());
    } else {
      utStrMapInPlace(value.data());
    }
    return storeText(text, value);
  }
  size_t room = 2 * value.size();
  std::string mapped(room + 4, '\0');
  size_t length = op == 45 ? utStrNUpperCp(mapped.data(), value.c_str(), room)
                           : cpConvertStr(mapped.data(), value.c_str(), room, nullptr, nullptr);
  mapped.resize(length);
  if (mapped.size() > kConcatLimit) return nullptr;
  return storeText(text, mapped);
}

// TRIM (122), LEFT-TRIM (164), RIGHT-TRIM (165): the set folded to upper
// case for a text without the case-sensitive mark.
ValueCell* opTrim(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                  const uint8_t*, const ExprContext& context) {
  if (!isText(op, text)) return nullptr;
  std::string set = kDefaultTrimSet;
  if (operand2) {
    ValueCell* setCell = exprEval(operand2, context);
    if (!setCell) return nullptr;
    if (hasNoValue(setCell)) return makeUnknown(text, setCell);
    if (!isText(op, setCell)) return nullptr;
    if (setCell->length > 0) set = copyOf(setCell);
  }
  int fold = caseSensitive(text) ? 0 : 1;
  if (fold) {
    std::string upper(2 * set.size() + 4, '\0');
    upper.resize(utStrNUpperCp(upper.data(), set.c_str(), 2 * set.size()));
    set = upper;
  }
  std::string value = copyOf(text);
  const char* start = value.c_str();
  if (op != 165) {
    start = utStrTrimLeftSet(value.c_str(), set.c_str(), fold);
    if (!start) return nullptr;
  }
  std::string rest(start);
  if (op != 164 && !rest.empty()) {
    char* end = utStrTrimRightSet(rest.data(), rest.size(), set.c_str(), fold);
    if (!end) return nullptr;
    rest.resize(static_cast<size_t>(end - rest.data()));
  }
  return storeText(text, rest);
}

// ENCODE (93): the support library's one-way encoding.
ValueCell* opEncode(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  std::string value = copyOf(text);
  char out[kEncodeSize];
  utEncode(value.data(), value.size(), out);
  return storeText(text, out);
}

// The operands of a length-list cell (SUBSTITUTE): lengths up to a -1,
// then the operands one after another; null entries for empty slots. False
// for a list that runs past the segment.
bool listOperands(const uint8_t* cell, const ExprContext& context, std::vector<const uint8_t*>* operands) {
  const uint8_t* end = context.segment + context.segmentSize;
  std::vector<int16_t> lengths;
  for (const uint8_t* p = cell + 2;; p += 2) {
    if (p + 2 > end) return false;
    int16_t n;
    std::memcpy(&n, p, 2);
    if (n == -1) break;
    if (n < 0 || lengths.size() >= 10) return false;
    lengths.push_back(n);
  }
  size_t position = (2 * lengths.size() + 7) & ~size_t{3};
  for (int16_t n : lengths) {
    if (cell + position + static_cast<size_t>(n) > end) return false;
    operands->push_back(n ? cell + position : nullptr);
    position += static_cast<size_t>(n);
  }
  return true;
}

// An argument as SUBSTITUTE inserts it: the default text, "?" for the
// unknown value.
std::string argumentText(const ValueCell* value) {
  if (hasNoValue(value)) return "?";
  if (value->type == kTypeCharacter) return copyOf(value);
  std::vector<char> out(kItemMaxRoom);
  size_t used = 0;
  if (valToListText(value, out.data(), out.size(), &used, '\0') != 0) return "?";
  std::string text(out.data(), used);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// SUBSTITUTE (151): "&1" to "&9" replaced by the arguments, "&&" by "&".
ValueCell* opSubstitute(int op, ValueCell*, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t* cell, const ExprContext& context) {
  std::vector<const uint8_t*> operands;
  if (!listOperands(cell, context, &operands) || operands.empty() || !operands[0]) {
    msgn(kMsgOperatorUnsupported, {op});
    return nullptr;
  }
  void* mark = tstkAlloc(0);
  ValueCell* base = exprEval(operands[0], context);
  if (!base) return nullptr;
  bool unknown = hasNoValue(base);
  std::string pattern = unknown ? std::string() : copyOf(base);
  std::vector<std::string> arguments;
  for (size_t k = 1; k < operands.size(); ++k) {
    if (!operands[k]) {
      arguments.emplace_back();
      continue;
    }
    ValueCell* argument = exprEval(operands[k], context);
    if (!argument) return nullptr;
    arguments.push_back(argumentText(argument));
  }
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '&') {
      out += pattern[i];
      continue;
    }
    if (i + 1 == pattern.size()) {
      msgn(kMsgSubstituteMarkAtEnd);
      return nullptr;
    }
    char next = pattern[++i];
    if (next == '&') {
      out += '&';
    } else if (next >= '0' && next <= '9') {
      size_t n = static_cast<size_t>(next - '0');
      if (n >= 1 && n <= arguments.size()) out += arguments[n - 1];
    } else {
      msgn(kMsgSubstituteBadMark, {std::string(1, next).c_str()});
      return nullptr;
    }
  }
  tstkRelease(mark);
  ValueCell* result = tstkOpenItem();
  if (unknown) {
    result->type = kTypeCharacter;
    return makeUnknown(result);
  }
  if (out.size() + 1 > result->capacity + 8u) {
    msgn(kMsgSubstituteTooLong);
    return nullptr;
  }
  storeText(result, out);
  tstkTrimItem(result, 8);
  return result;
}

// QUOTER (257): the value as a quoted text; operand 2 the quote character,
// operand 3 the text for the unknown value.
ValueCell* opQuoter(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t* operand2,
                    const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  char quote = '"';
  if (operand2) {
    ValueCell* quoteCell = exprEval(operand2, context);
    if (!quoteCell) return nullptr;
    if (!hasNoValue(quoteCell) && quoteCell->length > 0) quote = static_cast<char>(quoteCell->value[0]);
  }
  if (hasNoValue(value) || value->type == kTypeMemptr || value->type == kTypeLvarbinary ||
      value->type == kTypeLvarchar) {
    std::string text = "?";
    if (operand3) {
      ValueCell* nullText = exprEval(operand3, context);
      if (!nullText) return nullptr;
      if (!hasNoValue(nullText)) text = copyOf(nullText);
    }
    value->attributes = 0;
    return storeText(value, text);
  }
  if (value->type == kTypeCharacter) {
    std::string_view text = textOf(value);
    if (text.size() >= 2 && text.front() == quote && text.back() == quote) return value;
  }
  size_t size = static_cast<size_t>(value->length > 0 ? value->length : 0) + 103;
  std::vector<char> out(size + kDecTextSize);
  size_t used = 0;
  DateTextFlags& flags = valDateFlags();
  bool fourDigits = flags.fourDigitYears;
  flags.fourDigitYears = true;
  int status = valToListText(value, out.data(), out.size(), &used, quote);
  flags.fourDigitYears = fourDigits;
  if (status != 0 || used == 0) {
    msgn(kMsgQuoterNoRoom);
    return makeUnknown(value);
  }
  std::string text(out.data(), used - 1);  // the formatter's trailing blank
  std::string quoted = quote + text + quote;
  if (quoted.size() > kConcatLimit) {
    msgn(kMsgQuoterNoRoom);
    return makeUnknown(value);
  }
  value->attributes = 0;
  return storeText(value, quoted);
}

// IS-LEAD-BYTE (208): whether the first byte starts a multi-byte character.
ValueCell* opIsLeadByte(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  const CpCharTable* table = dvztext::mbTable();
  bool lead = table && text->length > 0 && dvztext::follows(table, text->value[0]) > 0;
  cellSetScalar(text, kTypeLogical, lead ? 1 : 0);
  return text;
}

// The bytes of a character code, high byte first: 1-255 one byte,
// 256-65534 two, 0xE08080-0xEFBFBF three; empty for any other.
std::string codeBytes(int32_t code) {
  std::string out;
  if (code >= 1 && code <= 255) {
    out += static_cast<char>(code);
  } else if (code >= 256 && code <= 65534) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  } else if (code >= 0xE08080 && code <= 0xEFBFBF) {
    out += static_cast<char>(code >> 16);
    out += static_cast<char>((code >> 8) & 0xFF);
    out += static_cast<char>(code & 0xFF);
  }
  return out;
}

// True when the bytes are exactly one valid character of the session code
// page: in UTF-8 a single byte of 128 or above is none, and every byte after
// a lead must continue it.
bool oneCharacter(const std::string& bytes) {
  if (bytes.empty()) return false;
  const CpCharTable* table = dvztext::mbTable();
  uint8_t lead = static_cast<uint8_t>(bytes[0]);
  if (!table) return bytes.size() == 1;
  if (bytes.size() == 1) return dvztext::follows(table, lead) == 0 && !(dvztext::isUtf8(table) && lead >= 0x80);
  if (dvztext::follows(table, lead) + 1 != bytes.size()) return false;
  for (size_t i = 1; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (dvztext::isUtf8(table) ? !dvztext::isUtf8Continuation(b) : !table->trail[b]) return false;
  }
  return true;
}

// CHR (71): the character of a code, the empty text when the code is none.
ValueCell* opChr(int op, ValueCell* code, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                 const uint8_t*, const ExprContext&) {
  int32_t value = 0;
  if (!integerOf(op, code, &value)) return nullptr;
  std::string bytes = codeBytes(value);
  if (!oneCharacter(bytes)) bytes.clear();
  code->attributes = 0;
  return storeText(code, bytes);
}

// ASC (72): the code of a one-character text, -1 for anything else.
ValueCell* opAsc(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                 const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  std::string bytes = copyOf(text);
  int32_t code = -1;
  if (bytes.size() <= 4 && oneCharacter(bytes))
    code = static_cast<int32_t>(dvztext::charCode(dvztext::bytes(bytes.c_str()), bytes.size()));
  if (bytes.size() == 4 && code != -1) {
    code = 0;
    for (char c : bytes) code = (code << 8) | static_cast<uint8_t>(c);
  }
  cellSetScalar(text, kTypeInteger, code);
  return text;
}

// A code-page operand: its name, or the session's internal code page when
// it is absent or unknown. False when its evaluation fails.
bool codePageName(const uint8_t* operand, const ExprContext& context, std::string* name) {
  *name = cpSession().internal;
  if (!operand) return true;
  ValueCell* cell = exprEval(operand, context);
  if (!cell) return false;
  if (!hasNoValue(cell) && cell->length > 0) *name = copyOf(cell);
  return true;
}

// The table converting between the two code pages (null: none needed);
// false after `message` with the names.
bool conversionTable(const std::string& source, const std::string& target, int message, const CpTable** table) {
  if (cpFindTable(source.c_str(), target.c_str(), kCpQuiet, table) == 0) return true;
  msgn(message, {source.c_str(), target.c_str()});
  return false;
}

// The bytes converted through the table: false when the conversion fails.
bool convertBytes(const std::string& bytes, const CpTable* table, std::string* out) {
  out->assign(3 * bytes.size() + 4, '\0');
  size_t written = 0;
  int status = cpConvert(out->data(), out->size(), bytes.data(), bytes.size(), table, &written);
  if (status != kCpDone && status != kCpReplaced) return false;
  out->resize(written);
  return true;
}

bool sameName(const std::string& a, const std::string& b) { return utStrEqNoCase(a.c_str(), b.c_str()) == 0; }

// CHR (216) and ASC (217) with a target (operand 2) and a source (operand
// 3) code page. The converted character must be one character: in the
// internal code page by its character table, elsewhere at most three bytes.
ValueCell* opCodeWithPages(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t* operand2,
                           const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  std::string target, source;
  if (!codePageName(operand2, context, &target) || !codePageName(operand3, context, &source)) return nullptr;
  bool internalTarget = sameName(target, cpSession().internal);
  const CpTable* table = nullptr;
  if (op == 216) {
    int32_t code = 0;
    if (!integerOf(op, value, &code)) return nullptr;
    if (!conversionTable(source, target, kMsgChrNoTable, &table)) return nullptr;
    std::string converted;
    if (!convertBytes(codeBytes(code), table, &converted) ||
        (internalTarget ? !oneCharacter(converted) : converted.empty() || converted.size() > 3))
      converted.clear();
    value->attributes = 0;
    return storeText(value, converted);
  }
  if (!isText(op, value)) return nullptr;
  std::string bytes = copyOf(value);
  if (!conversionTable(source, target, kMsgAscNoTable, &table)) return nullptr;
  bool internalSource = sameName(source, cpSession().internal);
  std::string converted;
  int32_t code = -1;
  if ((internalSource ? oneCharacter(bytes) : !bytes.empty() && bytes.size() <= 3) &&
      convertBytes(bytes, table, &converted) && !converted.empty() && converted.size() <= 3) {
    code = static_cast<int32_t>(dvztext::charCode(dvztext::bytes(converted.c_str()), converted.size()));
    if (code >= 65535 && !sameName(target, "UTF-8")) code = -1;
  }
  return integerResult(value, code);
}

// CODEPAGE-CONVERT (211): the text from the source code page (operand 3)
// into the target (operand 2); unchanged without a target or between equal
// names.
ValueCell* opCodepageConvert(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t* operand2,
                             const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  if (!isText(op, text)) return nullptr;
  if (!operand2) return text;
  std::string target, source;
  if (!codePageName(operand2, context, &target) || !codePageName(operand3, context, &source)) return nullptr;
  if (sameName(target, source)) return text;
  const CpTable* table = nullptr;
  if (!conversionTable(source, target, kMsgConvertNoTable, &table)) return makeUnknown(text);
  std::string converted;
  if (!convertBytes(copyOf(text), table, &converted) || converted.size() > kConcatLimit) return makeUnknown(text);
  return storeText(text, converted);
}

}  // namespace

const OperatorRow kCaseRows[] = {
    {45, opCase, 0x0026},       {46, opCase, 0x0026},    {122, opTrim, 0x0026},      {164, opTrim, 0x0026},
    {165, opTrim, 0x0026},      {93, opEncode, 0x0026},  {151, opSubstitute, 0x0020}, {257, opQuoter, 0x00a2},
    {208, opIsLeadByte, 0x0006}, {71, opChr, 0x0106},    {72, opAsc, 0x0126},
    {216, opCodeWithPages, 0x0106}, {217, opCodeWithPages, 0x0126}, {211, opCodepageConvert, 0x0106},
};
const size_t kCaseRowCount = std::size(kCaseRows);
