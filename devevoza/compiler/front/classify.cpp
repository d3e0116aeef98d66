#include "devevoza/compiler/front/classify.h"

#include "devevoza/support/keyword_table.h"

namespace {

enum class DateShape { NotADate, Date };

// Digit groups separated by "-", "/" or "."; a group of exactly 3 digits,
// or of more than 4, before a "." is no date part. The number of periods
// goes to `periods`.
DateShape dateShape(const char* text, int& periods) {
  periods = 0;
  int digits = 0;
  for (const char* p = text; *p != 0; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '-' || c == '/') {
      digits = 0;
    } else if (c == '.') {
      if (digits == 3 || digits > 4) return DateShape::NotADate;
      ++periods;
      digits = 0;
    } else {
      return DateShape::NotADate;
    }
  }
  return DateShape::Date;
}

}  // namespace

int cmpKeywordCode(const char* word) {
  const KeywordRow* row = kwTableFind(word, kKeywordTable.rows, kKeywordTable.count, 0);
  return row != nullptr ? row->code : 0;
}

void cmpClassifyTokens(TokenRecord* record) {
  for (int i = 0; i < record->count; ++i) {
    SourceToken& token = record->tokens[i];
    if (token.code != kTokWord && token.code != kTokDecimal) continue;
    if (int code = cmpKeywordCode(token.text); code > 0) {
      token.code = static_cast<int16_t>(code);
      continue;
    }
    if (token.text[0] == '/') continue;
    int periods = 0;
    if (dateShape(token.text, periods) != DateShape::Date) continue;
    if (token.code == kTokWord || periods == 2) token.code = kTokDate;
  }
}
