#include "devevoza/support/keyword.h"

#include <cstring>

#include "devevoza/support/char_steps.h"

const KeywordTable* startupParamTable = nullptr;

namespace {

constexpr size_t kLongestOptionPrefix = 16;
constexpr size_t kShortestOptionPrefix = 2;

uint8_t fold(char c, int mode) {
  uint8_t byte = static_cast<uint8_t>(c);
  return mode == kKwExactBytes ? byte : dvzchar::isoUpper(byte);
}

// Compares the first n characters of the word with the name (a shorter
// name compares its NUL), as unsigned bytes.
int compareLeading(const char* word, size_t n, const char* name, int mode) {
  for (size_t i = 0; i < n; ++i) {
    int a = fold(word[i], mode);
    int b = fold(name[i], mode);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

size_t wordLength(const char* word) {
  size_t n = 0;
  while (word[n] != '\0' && word[n] != ' ' && word[n] != '\t') ++n;
  return n;
}

bool beginsWithNoCase(const char* name, const char* word) {
  size_t n = std::strlen(word);
  return std::strlen(name) >= n && compareLeading(word, n, name, 0) == 0;
}

// Copies at most `limit` bytes of the word without splitting a character;
// the number copied.
size_t copyWholeChars(char* buffer, const char* word, size_t limit) {
  size_t n = 0;
  while (word[n] != '\0') {
    size_t step = dvzchar::charBytes(word + n);
    if (n + step > limit) break;
    n += step;
  }
  std::memcpy(buffer, word, n);
  buffer[n] = '\0';
  return n;
}

// A word that is a row's whole name is that row, never the abbreviation of
// a longer name beside it (-W is not -Wb whatever row the halving meets
// first): the whole name sorts just below the names it begins.
const KeywordRow* wholeNameAtOrBelow(const char* word, size_t n, const KeywordRow* rows, int at, int mode) {
  for (int i = at; i >= 0 && compareLeading(word, n, rows[i].name, mode) == 0; --i)
    if (std::strlen(rows[i].name) == n) return &rows[i];
  return nullptr;
}

}  // namespace

const KeywordRow* kwTableFind(const char* word, const KeywordRow* rows, int count, int mode) {
  if (!word || !rows) return nullptr;
  size_t n = wordLength(word);
  if (n == 0) return nullptr;
  int low = 0;
  int high = count - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    const KeywordRow& row = rows[middle];
    int order = compareLeading(word, n, row.name, mode);
    if (order == 0) {
      if (n >= row.minLength) {
        const KeywordRow* whole = wholeNameAtOrBelow(word, n, rows, middle, mode);
        return whole ? whole : &row;
      }
      order = -1;  // too short an abbreviation sorts below its row
    }
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

int kwTableCode(const char* word, const KeywordRow* rows, int count) {
  const KeywordRow* row = kwTableFind(word, rows, count, 0);
  return row ? row->code : 0;
}

const char* kwTableName(int code, const KeywordRow* rows, int count) {
  for (int i = 0; i < count; ++i)
    if (rows[i].code == code) return rows[i].name;
  return "";
}

const char* kwTableFindOp(int code, const char* word, const KeywordRow* rows, int count) {
  const char* found = "";
  for (int i = 0; i < count; ++i)
    if (rows[i].code == code && beginsWithNoCase(rows[i].name, word)) found = rows[i].name;
  return found;
}

const KeywordRow* optPrefixLookup(char* word, char* buffer, const KeywordTable* table, bool keep) {
  if (!word || !table) return nullptr;
  size_t wordBytes = std::strlen(word);
  size_t longest = wordBytes < kLongestOptionPrefix ? wordBytes : kLongestOptionPrefix;
  for (size_t length = longest; length >= kShortestOptionPrefix; --length) {
    size_t copied = copyWholeChars(buffer, word, length);
    if (copied != length) continue;  // the cut would split a character
    const KeywordRow* row = kwTableFind(buffer, table->rows, table->count, kKwExactBytes);
    if (!row) continue;
    if (!keep) {
      std::memmove(word + 1, word + length, wordBytes - length + 1);
      if (word[1] == '\0') word[0] = '\0';
    }
    return row;
  }
  return nullptr;
}

const KeywordRow* utAbbrevLookup(char* option, char* buffer) {
  return optPrefixLookup(option, buffer, startupParamTable, false);
}
