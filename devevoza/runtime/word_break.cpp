/*
 * Turns a received word-break table into a rules block and uses its byte classes to cut words and
 * operators out of text. wbRulesFromTable copies the table to the heap, and wbBuildClasses then
 * fills the classes the table left at zero. wbScanWord does the cutting; wbNextToken calls it
 * after wbFindOperator has limited the scan to the text before the next operator. The hashed word
 * lists stand apart: their nodes sit in one global chain and refer to entries by offset in the
 * caller's buffer.
 */
#include "devevoza/runtime/word_break.h"

#include <cstring>

#include "devevoza/support/byte_order.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"

namespace {

constexpr int kWbTrailerValuesAt = 320;
constexpr char kWbOperators[] = "*)(&|^!";
// Matched to kWbOperators by position, so both must change together: "&" at position 3 gives
// kWbTokenAnd, and "|", "^" and "!" all give kWbTokenOr.
constexpr uint8_t kWbOperatorTokens[] = {kWbTokenPrefix, kWbTokenClose, kWbTokenOpen, kWbTokenAnd,
                                         kWbTokenOr,     kWbTokenOr,    kWbTokenOr};

uint16_t wbBigEndian16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
uint16_t wbLoad16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}
void wbStore16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

const uint8_t* wbBlockBytes(const WordBreakRules* rules) { return reinterpret_cast<const uint8_t*>(rules); }

// The token code of an operator character; 0 for any other byte.
int wbOperatorToken(uint8_t byte) {
  // strchr would match a 0 byte at the string's terminator, position 7, one past the last token.
  if (byte == 0) return 0;
  const char* at = std::strchr(kWbOperators, byte);
  return at ? kWbOperatorTokens[at - kWbOperators] : 0;
}

// The bytes a character starting with this class takes.
int wbCharacterBytes(uint8_t cls) {
  if (cls == kWbLead2Single || cls == kWbLead2) return 2;
  return cls == kWbLead3 ? 3 : 1;
}

// Collects a word behind a length byte kept free at out[0]. The callers' checks against kWbMaxWord
// hold the length to 184, so out needs 185 bytes.
struct WbWord {
  uint8_t* out;
  int length = 0;
  void add(const uint8_t* bytes, int n) {
    std::memcpy(out + 1 + length, bytes, static_cast<size_t>(n));
    length += n;
  }
  const uint8_t* finish(const uint8_t* at) {
    out[0] = static_cast<uint8_t>(length);
    return length > 0 ? at : nullptr;
  }
};

// A joiner stays in the word only if the class right after it fits; a word character or a
// multi-byte character keeps none.
bool wbJoinerKept(uint8_t joiner, uint8_t cls) {
  if (cls == kWbLetter) return joiner == kWbJoinLetters || joiner == kWbJoinEither;
  if (cls == kWbDigit) return joiner == kWbJoinDigits || joiner == kWbJoinEither;
  return false;
}

// heads holds the buffer offset of each bucket's first entry, with 0 for an empty bucket.
struct WbWordNode {
  WbWordNode* next;
  uint16_t number;
  uint16_t heads[256];
};
// Nodes after the cursor are free for reuse. A null cursor with a non-empty chain is the state
// after a reset.
struct WbWordPool {
  WbWordNode* first = nullptr;
  WbWordNode* cursor = nullptr;  // the node last handed out
};
WbWordPool g_wbWords;

WbWordNode* wbWordNode(int number) {
  for (WbWordNode* node = g_wbWords.first; node; node = node->next)
    if (node->number == number) return node;
  return nullptr;
}

}  // namespace

uint16_t wbVersion(const WordBreakRules* rules) { return wbLoad16(wbBlockBytes(rules) + kWbVersionAt); }
uint16_t wbTrailerCount(const WordBreakRules* rules) { return wbLoad16(wbBlockBytes(rules) + kWbTrailerAt); }
const uint16_t* wbTrailer(const WordBreakRules* rules) {
  return reinterpret_cast<const uint16_t*>(wbBlockBytes(rules) + kWbTrailerValuesAt);
}

WordBreakRules* wbRulesFromTable(const uint8_t* table, int kind, int separator, int length, int flags) {
  const bool bare = length == kWbBareTable;
  // The count at 316 may be read only once the table is known to reach 318 bytes.
  if (!bare && length < kWbTrailerAt + 2) return nullptr;
  int trailerValues = 0;
  if (!bare) {
    const int count = wbBigEndian16(table + kWbTrailerAt);
    // A count of 3 means 4 values, so the table needs 320 + 8 = 328 bytes; counts 0 and 1 mean
    // none but still need 320.
    trailerValues = count > 0 ? 2 * count - 2 : 0;
    if (kWbTrailerValuesAt + 2 * trailerValues > length) return nullptr;
  }
  // For a bare table this gives 318 bytes: classes at 60 to 315, then a zero trailer count at 316,
  // so wbTrailerCount reads 0.
  const size_t bytes = static_cast<size_t>(length) + kWbBlockExtra;
  auto* block = static_cast<uint8_t*>(utHeapAlloc(bytes));
  if (!block) poolOutOfMemory();
  std::memset(block, 0, bytes);
  auto* rules = reinterpret_cast<WordBreakRules*>(block);
  rules->kind = static_cast<uint8_t>(kind);
  rules->separator = static_cast<uint8_t>(separator);
  rules->length = static_cast<uint16_t>(length);
  rules->classOffset = kWbClassesAt;
  rules->flags = static_cast<uint8_t>(flags);
  if (bare) {
    std::memcpy(block + kWbClassesAt, table, kWbBareTable);
    return rules;
  }
  // The table's own first 8 bytes are left out because the head just filled in takes their place.
  std::memcpy(block + sizeof(WordBreakRules), table + sizeof(WordBreakRules), length - sizeof(WordBreakRules));
  wbStore16(block + kWbVersionAt, wbBigEndian16(table + kWbVersionAt));
  wbStore16(block + kWbTrailerAt, wbBigEndian16(table + kWbTrailerAt));
  for (int i = 0; i < trailerValues; ++i) {
    uint8_t* at = block + kWbTrailerValuesAt + 2 * i;
    wbStore16(at, wbBigEndian16(table + kWbTrailerValuesAt + 2 * i));
  }
  return rules;
}

void wbRulesFree(WordBreakRules* rules) { utHeapFree(rules); }

void wbBuildClasses(WordBreakRules* rules, const uint8_t letters[256]) {
  uint8_t* classes = wbClasses(rules);
  for (int byte = 0; byte < 256; ++byte) {
    uint8_t computed = kWbSeparator;
    if (letters[byte]) computed = kWbLetter;
    if (byte >= '0' && byte <= '9') computed = kWbDigit;
    // A digit overrides a letter, and the table's own class overrides both. Afterwards no class is
    // 0, so only kWbIgnoredToo still marks ignored bytes, and a second call changes nothing.
    if (classes[byte] == 0) classes[byte] = computed;
  }
}

bool wbIsSeparator(const WordBreakRules* rules, uint8_t byte) { return wbClasses(rules)[byte] == kWbSeparator; }

const uint8_t* wbScanWord(const WordBreakRules* rules, bool singleCharacter, const uint8_t* position,
                          const uint8_t* end, uint8_t* out) {
  const uint8_t* classes = wbClasses(rules);
  WbWord word{out};
  uint8_t joiner = 0;
  const uint8_t* joinerAt = nullptr;
  const uint8_t* at = position;
  while (at < end) {
    const uint8_t cls = classes[*at];
    if (joiner) {
      const bool kept = wbJoinerKept(joiner, cls);
      joiner = 0;
      if (kept) {
        // The joiner is held back until the next class is known. One that opens a word is kept
        // too: with "." as kWbJoinDigits, ".5" is the word ".5".
        if (word.length < kWbMaxWord) word.add(joinerAt, 1);
      } else if (word.length > 0) {
        // The dropped joiner ends the word, and the next scan starts at the byte after it.
        return word.finish(at);
      }
    }
    const int width = wbCharacterBytes(cls);
    if (width > end - at) return word.finish(end);  // a character cut off by the end
    switch (cls) {
      case kWbSeparator:
        if (word.length > 0) return word.finish(at);
        break;
      case kWbLetter:
      case kWbDigit:
      case kWbWordChar:
        // Bytes beyond the limit are consumed but not stored, so the rest of an overlong word does
        // not come back as a second word.
        if (word.length < kWbMaxWord) word.add(at, 1);
        break;
      case kWbJoinLetters:
      case kWbJoinDigits:
      case kWbJoinEither:
        joiner = cls;
        joinerAt = at;
        break;
      case kWbLead2Single:
      case kWbLead3:
        if (cls == kWbLead3 || singleCharacter) {
          // The word before this character goes out first; the next call starts on the character
          // and returns it alone.
          if (word.length > 0) return word.finish(at);
          word.add(at, width);
          return word.finish(at + width);
        }
        [[fallthrough]];
      case kWbLead2:
        // Two bytes must fit, so the last length that accepts them is 182.
        if (word.length < kWbMaxWord - 1) word.add(at, 2);
        break;
      default:
        break;
    }
    at += width;
  }
  return word.finish(end);
}

void wbReaderStart(WbTokenReader* reader, const uint8_t* text, size_t length, int mode) {
  std::memset(reader, 0, sizeof(WbTokenReader));
  reader->start = reader->position = text;
  reader->end = reader->wordEnd = text + length;
  reader->mode = static_cast<uint8_t>(mode);
}

// Looks ahead from position without moving it. With no operator left, wordEnd is the end of the
// text and pendingOperator stays null.
void wbFindOperator(WbTokenReader* reader, const WordBreakRules* rules) {
  const uint8_t* classes = wbClasses(rules);
  reader->pendingOperator = nullptr;
  reader->pendingToken = kWbTokenEnd;
  reader->wordEnd = reader->end;
  for (const uint8_t* at = reader->position; at < reader->end;) {
    if (reader->mode == 1) {
      if (*at == 0) {
        reader->wordEnd = at;
        if (at + 1 < reader->end) {
          reader->pendingOperator = at + 1;
          reader->pendingToken = static_cast<uint8_t>(wbOperatorToken(at[1]));
        }
        return;
      }
      ++at;
      continue;
    }
    const uint8_t cls = classes[*at];
    // An operator character counts only while its class is separator; a table that makes "*" a
    // word character turns it into text.
    if (cls == kWbSeparator) {
      if (const int token = wbOperatorToken(*at)) {
        reader->wordEnd = at;
        reader->pendingOperator = at;
        reader->pendingToken = static_cast<uint8_t>(token);
        return;
      }
    }
    // Stepping over whole characters keeps a trailing byte that equals "(" or "|" from being taken
    // for an operator.
    at += (rules->flags & kWbMultiByte) ? wbCharacterBytes(cls) : 1;
  }
}

int wbNextToken(WbTokenReader* reader, const WordBreakRules* rules, uint8_t* out) {
  wbFindOperator(reader, rules);
  reader->prefix = 0;
  const uint8_t* after = wbScanWord(rules, false, reader->position, reader->wordEnd, out);
  if (!after) {
    if (!reader->pendingOperator) {
      reader->position = reader->end;
      return kWbTokenEnd;
    }
    // No word lies before the operator, so the operator itself is the token and reading goes on
    // behind it.
    out[0] = 1;
    out[1] = *reader->pendingOperator;
    reader->position = reader->pendingOperator + 1;
    return reader->pendingToken;
  }
  reader->position = after;
  // Only a "*" right after the word marks a prefix.
  if (after < reader->wordEnd || !reader->pendingOperator || reader->pendingToken != kWbTokenPrefix)
    return kWbTokenWord;
  // The "*" is consumed with its word. In "comp* x" the result is kWbTokenWord with prefix set; in
  // "comp*x" it is kWbTokenPrefix.
  reader->prefix = 1;
  reader->position = reader->pendingOperator + 1;
  const bool wordCharFollows = reader->position < reader->end && !wbIsSeparator(rules, *reader->position);
  return wordCharFollows ? kWbTokenPrefix : kWbTokenWord;
}

uint8_t wbWordHash(const uint8_t* word, int length) {
  auto shl = [](unsigned value, int bits) { return static_cast<uint8_t>(value << bits); };
  if (length <= 0) return 0;
  if (length == 1) return static_cast<uint8_t>(word[0] ^ 1);
  // Only the first five bytes count.
  const int used = length < 5 ? length : 5;
  // Worked for "cat": 0x74 doubled and xored with 0x61 gives 0x89, doubled in 8 bits and xored
  // with 0x63 gives 0x71, doubled and xored with length 3 gives bucket 0xE1.
  uint8_t hash = word[used - 1];
  for (int i = used - 2; i >= 1; --i) hash = static_cast<uint8_t>(shl(hash, 1) ^ word[i]);
  if (length >= 5) return static_cast<uint8_t>(shl(hash, 2) ^ word[0]);
  return static_cast<uint8_t>(shl(shl(hash, 1) ^ word[0], 1) ^ length);
}

int wbWordPoolAlloc() {
  WbWordNode* node = g_wbWords.cursor ? g_wbWords.cursor->next : g_wbWords.first;
  if (!node) {
    node = static_cast<WbWordNode*>(utHeapAlloc(sizeof(WbWordNode)));
    if (!node) poolOutOfMemory();
    node->next = nullptr;
    node->number = static_cast<uint16_t>(g_wbWords.cursor ? g_wbWords.cursor->number + 1 : 1);
    if (g_wbWords.cursor)
      g_wbWords.cursor->next = node;
    else
      g_wbWords.first = node;
  }
  // A reused node still holds the offsets of its earlier list.
  std::memset(node->heads, 0, sizeof(node->heads));
  g_wbWords.cursor = node;
  return node->number;
}

// Keeps the nodes, so their numbers are handed out again and lists made before must no longer be
// used.
void wbWordPoolReset() { g_wbWords.cursor = nullptr; }

void wbWordPoolFree() {
  for (WbWordNode* node = g_wbWords.first; node;) {
    WbWordNode* next = node->next;
    utHeapFree(node);
    node = next;
  }
  g_wbWords = WbWordPool{};
}

// The caller writes the length and bytes of the entry first, and passes the same buffer content
// for every entry of a node, since the links are offsets into it.
int wbWordListAdd(int number, uint8_t* buffer, uint16_t offset, uint8_t flags) {
  WbWordNode* node = wbWordNode(number);
  if (!node) return 0;
  uint8_t* entry = buffer + offset;
  const uint8_t length = entry[3];
  uint16_t* link = &node->heads[wbWordHash(entry + 4, length)];
  while (*link) {
    uint8_t* other = buffer + *link;
    if (other[3] == length && utMemCmpNoCase(other + 4, entry + 4, length) == 0) {
      other[2] |= flags;
      return 1;
    }
    // An entry starts with its next offset, so a bucket head and an entry can be followed through
    // the same pointer type.
    link = reinterpret_cast<uint16_t*>(other);
  }
  *link = offset;
  wbStore16(entry, 0);
  entry[2] = flags;
  return 0;
}
