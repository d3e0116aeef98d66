// The runtime's keyword services over the generated keyword table: the
// full text of an abbreviated keyword, the text of a token, and the KEYWORD
// and KEYWORD-ALL functions.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/attribute_table.h"
#include "devevoza/support/keyword_table.h"

namespace {

// Looks up keyword words and tokens in the generated keyword table, and links tokens with
// attribute codes through a second table. opKeyword hands its argument to kwFullName, which
// refuses unreserved keywords unless all of them are asked for, and a word with no answer becomes
// the unknown value. The two attribute lookups run in opposite directions, and both use
// kwNameOfToken for the text they show or return.
bool isReservedToken(int token) { return token <= kFirstUnreservedToken - 1 || token >= kFirstReservedToken; }

// KEYWORD (96) and KEYWORD-ALL (156): the full keyword text of the
// argument, or the unknown value.
ValueCell* opKeyword(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  if (value->type != kTypeCharacter) {
    msgn(kMsgOperatorType, {op});
    return nullptr;
  }
  char word[kKeywordWordMax + 1];
  size_t n = static_cast<size_t>(value->length > 0 ? value->length : 0);
  const char* text = nullptr;
  // A longer word would not fit the buffer; text stays null and the result is unknown.
  if (n <= kKeywordWordMax) {
    std::memcpy(word, value->value, n);
    word[n] = 0;
    text = kwFullName(word, op == 156);
  }
  if (!text || !*text) {
    value->flags = kCellUnknown;
    return value;
  }
  size_t length = std::strlen(text);
  ValueCell* out = value;
  // The full text may outgrow the abbreviation's item. The new item takes over the old header but
  // keeps its own capacity.
  if (length + 1 > value->capacity + 8u) {
    out = tstkNewItem(length + 1);
    uint16_t capacity = out->capacity;
    std::memcpy(out, value, sizeof(ValueCell));
    out->capacity = capacity;
  }
  std::memcpy(out->value, text, length + 1);
  out->length = static_cast<int16_t>(length);
  out->flags = 0;
  return out;
}

}  // namespace

const char* kwFullName(const char* word, bool all) {
  const KeywordRow* row = kwTableFind(word, kKeywordTable.rows, kKeywordTable.count, 0);
  if (!row || row->code == 0) return nullptr;
  if (!all && !isReservedToken(row->code)) return nullptr;
  return kwTableFindOp(row->code, word, kKeywordTable.rows, kKeywordTable.count);
}

const char* kwNameOfToken(int token) { return kwTableName(token, kKeywordTable.rows, kKeywordTable.count); }

const AttributeEntry* attrTableFind(int token) {
  const AttributeEntry* end = kAttributeTable + kAttributeRowCount;
  // The binary search requires kAttributeTable to be in ascending token order.
  const AttributeEntry* row = std::lower_bound(
      kAttributeTable, end, token, [](const AttributeEntry& entry, int wanted) { return entry.token < wanted; });
  if (row == end || row->token != token) return nullptr;
  if (row->code == kAttrCodeNotKnown) {
    msgt("%BFatal: attrTableFind: the attribute code of %s (token %i) is not built yet.",
         {kwNameOfToken(token), token});
    return nullptr;
  }
  return row;
}

const char* kwNameOfCode(int code) {
  // Answered before the scan, which would otherwise return the first row whose code is not built
  // yet.
  if (code == kAttrCodeNotKnown) return "?";
  for (const AttributeEntry& row : kAttributeTable) {
    if (row.code == code) return kwNameOfToken(row.token);
  }
  return "?";
}

const OperatorRow kKeywordRows[] = {
    {96, opKeyword, 0x0926},
    {156, opKeyword, 0x0926},
};
const size_t kKeywordOperatorRowCount = std::size(kKeywordRows);
