// INDEX, R-INDEX, MATCHES and LIKE.
#include <cstring>

#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace {

// An upper-cased copy of a text in a session-pool block of twice its length
// plus one byte (a character may grow from one byte to two), at most
// kIndexCopyMax; freed with the copy.
class UpperCopy {
 public:
  UpperCopy() = default;
  UpperCopy(const UpperCopy&) = delete;
  UpperCopy& operator=(const UpperCopy&) = delete;
  ~UpperCopy() {
    if (block_) poolFree(&sessionPool, block_);
  }

  // False after message 1450 when no block can be had.
  bool make(const char* src) {
    size_t length = std::strlen(src);
    size_t size = length * 2 + 1;
    bool capped = size >= kIndexCopyMax;
    if (capped) size = kIndexCopyMax;
    block_ = static_cast<char*>(poolAllocBlkNoFail(&sessionPool, size));
    if (!block_) {
      msgn(kMsgOutOfMemory);
      return false;
    }
    // Uncapped, the copy cannot pass twice the length; capped, the last
    // character may pass the limit by two bytes, so the limit leaves room.
    size_t limit = capped ? size - 3 : size - 1;
    if (utStrNUpperCp(block_, src, limit) >= limit && capped) msgn(kMsgTextTooLong);
    return true;
  }
  char* text() const { return block_; }

 private:
  char* block_ = nullptr;
};

int scanForward(const char* text, const char* search) {
  const CpCharTable* table = mbTable();
  const size_t textLength = std::strlen(text);
  const size_t searchLength = std::strlen(search);
  int characters = 0;
  for (size_t offset = 0; offset + searchLength <= textLength; ++characters) {
    if (std::memcmp(text + offset, search, searchLength) == 0) return characters + 1;
    offset += charLength(table, bytes(text) + offset);
  }
  return 0;
}

int scanBackward(const char* text, const char* search) {
  const CpCharTable* table = mbTable();
  const size_t textLength = std::strlen(text);
  const size_t searchLength = std::strlen(search);
  if (searchLength > textLength) return 0;
  for (size_t offset = textLength - searchLength + 1; offset-- > 0;) {
    if (table && !isCharStart(table, bytes(text) + offset, bytes(text))) continue;
    if (std::memcmp(text + offset, search, searchLength) == 0)
      return static_cast<int>(utBytesToChars(text, offset)) + 1;
  }
  return 0;
}

using Scan = int (*)(const char*, const char*);

// The preparation both INDEX forms share: case-sensitive texts are searched
// as they are; otherwise UTF-8 texts through upper-cased copies and other
// texts upper-cased in place.
int indexSearch(char* text, char* search, int caseSensitive, Scan scan) {
  if (!*search) return 0;
  if (caseSensitive) return scan(text, search);
  if (isUtf8(mbTable())) {
    UpperCopy upperText;
    UpperCopy upperSearch;
    if (!upperText.make(text) || !upperSearch.make(search)) return 0;
    return scan(upperText.text(), upperSearch.text());
  }
  utStrUpperMb(text);
  utStrUpperMb(search);
  return scan(text, search);
}

// How a pattern compares characters: single-byte ones folded or exact,
// multi-byte ones folded or exact; the fold map (null: the session's) and
// whether the texts are read as single bytes whatever the code page.
struct CharRule {
  bool foldSingle;
  bool foldMulti;
  const uint8_t* upper;
  bool singleBytes;
};

bool sameChar(const CpCharTable* table, const uint8_t* a, size_t la, const uint8_t* b, size_t lb,
              CharRule rule) {
  auto code = [&](const uint8_t* p, size_t length) {
    if (length == 1) return rule.foldSingle ? uint32_t{(rule.upper ? rule.upper : cpUpperMap)[*p]} : uint32_t{*p};
    return rule.foldMulti ? foldedCode(table, p, length) : charCode(p, length);
  };
  return code(a, la) == code(b, lb);
}

// The pattern's wildcards.
struct Wildcards {
  uint8_t any;     // a run of characters
  uint8_t one;     // exactly one character
  uint8_t quote;   // makes the next character ordinary (0: none)
  bool strictQuote;  // only the wildcards and the quote may follow it
};

// Matches a whole text against a pattern. Only the last run wildcard is
// ever returned to, which tries the rest of the pattern at every later
// character exactly as trying each position in turn would, without the
// exponential cost. -1 after message 5109 for a misused escape.
int matchPattern(const uint8_t* t, const uint8_t* p, Wildcards w, CharRule rule) {
  const CpCharTable* table = rule.singleBytes ? nullptr : mbTable();
  const uint8_t* retryPattern = nullptr;
  const uint8_t* retryText = nullptr;
  for (;;) {
    if (*p == w.any && !(w.quote && w.any == w.quote)) {
      while (*p == w.any) ++p;
      if (!*p) return 1;
      retryPattern = p;
      retryText = t;
      continue;
    }
    if (!*t && !*p) return 1;
    bool matched = false;
    size_t patternStep = 0;
    size_t textStep = 0;
    if (w.quote && *p == w.quote && w.strictQuote &&
        p[1] != w.any && p[1] != w.one && p[1] != w.quote) {
      msgn(kMsgLikeEscape);
      return -1;
    }
    if (*t && *p) {
      textStep = charLength(table, t);
      if (*p == w.one) {
        matched = true;
        patternStep = 1;
      } else {
        const uint8_t* literal = (w.quote && *p == w.quote && p[1]) ? p + 1 : p;
        size_t literalLength = charLength(table, literal);
        patternStep = static_cast<size_t>(literal - p) + literalLength;
        matched = sameChar(table, t, textStep, literal, literalLength, rule);
      }
    }
    if (matched) {
      t += textStep;
      p += patternStep;
      continue;
    }
    if (!retryPattern || !*retryText) return 0;
    retryText += charLength(table, retryText);
    t = retryText;
    p = retryPattern;
  }
}

}  // namespace

int utStrIndex(char* text, char* search, int caseSensitive) {
  return indexSearch(text, search, caseSensitive, scanForward);
}

int utStrRIndex(char* text, char* search, int caseSensitive) {
  return indexSearch(text, search, caseSensitive, scanBackward);
}

int utStrMatches(const char* text, const char* pattern, int caseSensitive) {
  return matchPattern(bytes(text), bytes(pattern), {'*', '.', '~', false},
                      {!caseSensitive, true, nullptr, false});
}

int utStrMatchesNoCase(const char* text, const char* pattern, int leadingMark) {
  if (leadingMark && *pattern == '#') ++pattern;
  return utStrMatches(text, pattern, 0);
}

int utStrLike(const char* text, const char* pattern, char escape, int caseSensitive) {
  const bool fold = !caseSensitive;
  return matchPattern(bytes(text), bytes(pattern), {'%', '_', static_cast<uint8_t>(escape), true},
                      {fold, fold, nullptr, false});
}

int utStrMatchesBytes(const char* text, const char* pattern, const uint8_t* upper) {
  return matchPattern(bytes(text), bytes(pattern), {'*', '.', '~', false}, {upper != nullptr, false, upper, true});
}
