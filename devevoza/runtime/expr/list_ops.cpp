// The list functions: a character value read as entries separated by a
// delimiter character. LOOKUP, ENTRY, NUM-ENTRIES and the ENTRY assignment
// share one delimiter rule; CAN-DO tests a user id against a permission
// list. Entry walking and matching are the support library's.
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/runtime/can_do.h"
#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace exprtext;

namespace {

constexpr int kMsgNoSuchEntry = 560;

// The delimiter operand settled: absent ",", empty a blank, otherwise its
// first character. 1 settled, 0 unknown, -1 failed.
int settleDelimiter(const uint8_t* operand, const ExprContext& context, std::string* delimiter) {
  *delimiter = ",";
  if (!operand) return 1;
  ValueCell* cell = exprEval(operand, context);
  if (!cell) return -1;
  if (hasNoValue(cell)) return 0;
  std::string text = copyOf(cell);
  if (text.empty()) {
    *delimiter = " ";
  } else {
    *delimiter = text.substr(0, dvztext::charLength(dvztext::mbTable(), dvztext::bytes(text.c_str())));
  }
  return 1;
}

// LOOKUP (83): the number of the first entry equal to the value.
ValueCell* opLookup(int op, ValueCell* value, ValueCell* list, const uint8_t*, const uint8_t*,
                    const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  if (!isText(op, value) || !isText(op, list)) return nullptr;
  std::string delimiter;
  int settled = settleDelimiter(operand3, context, &delimiter);
  if (settled < 0) return nullptr;
  if (settled == 0) return makeUnknown(value);
  std::string item = copyOf(value), entries = copyOf(list);
  int sensitive = caseSensitive(value) || caseSensitive(list);
  return integerResult(value,
                       utListLookupV(item.c_str(), item.size(), entries.c_str(), sensitive, delimiter.c_str()));
}

void reportNoEntry(int32_t number, const std::string& list) { msgn(kMsgNoSuchEntry, {number, list.c_str()}); }

// ENTRY (84): entry n of the list.
ValueCell* opEntry(int op, ValueCell* number, ValueCell* list, const uint8_t*, const uint8_t*,
                   const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  int32_t n = 0;
  if (!integerOf(op, number, &n) || !isText(op, list)) return nullptr;
  std::string delimiter;
  int settled = settleDelimiter(operand3, context, &delimiter);
  if (settled < 0) return nullptr;
  if (settled == 0) return makeUnknown(number);
  std::string entries = copyOf(list);
  std::string out(entries.size() + 1, '\0');
  int length = utEntryGetMb(out.data(), out.size(), n, entries.c_str(), delimiter.c_str());
  if (length < 0) {
    reportNoEntry(n, entries);
    return nullptr;
  }
  out.resize(static_cast<size_t>(length));
  number->attributes = list->attributes;
  return storeText(number, out);
}

// NUM-ENTRIES (138): 0 for the empty list, else the delimiters plus one.
ValueCell* opNumEntries(int op, ValueCell* list, ValueCell*, const uint8_t*, const uint8_t* operand2,
                        const uint8_t*, const uint8_t*, const ExprContext& context) {
  if (!isText(op, list)) return nullptr;
  std::string delimiter;
  int settled = settleDelimiter(operand2, context, &delimiter);
  if (settled < 0) return nullptr;
  if (settled == 0) return makeUnknown(list);
  std::string entries = copyOf(list);
  if (entries.empty()) return integerResult(list, 0);
  return integerResult(list, utStrCountChar(delimiter.c_str(), entries.c_str()) + 1);
}

// Byte offset of the end of the entry that starts at `at`: the next
// delimiter or the list's end. Walks whole characters so a trail byte never
// passes for a delimiter.
size_t entryEnd(const std::string& list, size_t at, const std::string& delimiter) {
  const CpCharTable* table = dvztext::mbTable();
  while (at < list.size() && list.compare(at, delimiter.size(), delimiter) != 0)
    at += dvztext::charLength(table, dvztext::bytes(list.c_str()) + at);
  return std::min(at, list.size());
}

// Byte offset of the start of entry n (1-based), or npos when the list ends
// first.
size_t entryStart(const std::string& list, int32_t n, const std::string& delimiter) {
  size_t at = 0;
  for (int32_t passed = 1; passed < n; ++passed) {
    at = entryEnd(list, at, delimiter);
    if (at >= list.size()) return std::string::npos;
    at += delimiter.size();
  }
  return at;
}

// The ENTRY assignment (158): the list with entry n replaced by the value.
ValueCell* opEntryAssign(int op, ValueCell* list, ValueCell* number, const uint8_t*, const uint8_t*,
                         const uint8_t* operand3, const uint8_t* cell, const ExprContext& context) {
  int32_t n = 0;
  if (!isText(op, list) || !integerOf(op, number, &n)) return nullptr;
  std::string delimiter;
  int settled = settleDelimiter(exprOperandAt(cell, 3, context), context, &delimiter);
  if (settled < 0) return nullptr;
  if (settled == 0) return makeUnknown(list);
  ValueCell* valueCell = exprEval(operand3, context);
  if (!valueCell) return nullptr;
  if (hasNoValue(valueCell)) return makeUnknown(list, valueCell);
  if (!isText(op, valueCell)) return nullptr;
  std::string entries = copyOf(list);
  size_t start = n < 1 ? std::string::npos : entryStart(entries, n, delimiter);
  if (start == std::string::npos) {
    reportNoEntry(n, entries);
    return nullptr;
  }
  size_t end = entryEnd(entries, start, delimiter);
  std::string result = entries.substr(0, start) + copyOf(valueCell) + entries.substr(end);
  if (result.size() > kConcatLimit) {
    msgt("REPLACE/CONCAT may not result in data > 32000 bytes");
    return nullptr;
  }
  return storeText(list, result);
}

// CAN-DO (65): without a user id, the first connected database's; with no
// database connected nobody is allowed.
ValueCell* opCanDo(int op, ValueCell* list, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                   const uint8_t*, const ExprContext& context) {
  if (!isText(op, list)) return nullptr;
  std::string permissions = copyOf(list);
  bool allowed;
  if (operand2) {
    ValueCell* user = exprEval(operand2, context);
    if (!user) return nullptr;
    if (hasNoValue(user)) return makeUnknown(list, user);
    if (!isText(op, user)) return nullptr;
    std::string id = copyOf(user);
    allowed = canDoMatch(permissions.c_str(), id.c_str(), nullptr) != 0;
  } else {
    allowed = dbConnectedFirst() != nullptr && canDoMatch(permissions.c_str(), nullptr, nullptr) != 0;
  }
  cellSetScalar(list, kTypeLogical, allowed ? 1 : 0);
  return list;
}

}  // namespace

const OperatorRow kListRows[] = {
    {83, opLookup, 0x003e},  {84, opEntry, 0x003e},       {138, opNumEntries, 0x0026},
    {158, opEntryAssign, 0x001e}, {65, opCanDo, 0x0906},
};
const size_t kListRowCount = std::size(kListRows);
