// Word-break rules: which bytes form the words of word indexes and of
// CONTAINS texts. A database's word-break table becomes, per connection, a
// rules block with a class for each byte value; words are cut out of
// character values by those classes, CONTAINS texts are read token by
// token, and hashed word lists compare the words of a record's old and new
// values.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte classes.
enum : uint8_t {
  kWbIgnored = 0,
  kWbSeparator = 1,
  kWbLetter = 2,
  kWbDigit = 3,
  kWbWordChar = 4,
  kWbJoinLetters = 5,
  kWbJoinDigits = 6,
  kWbJoinEither = 7,
  kWbIgnoredToo = 8,
  kWbLead2Single = 9,  // 2-byte character: a word alone in single-character mode
  kWbLead3 = 10,       // 3-byte character: always a word alone
  kWbLead2 = 11,       // 2-byte character that is part of the word
};

// Rules flags.
inline constexpr uint8_t kWbEncodeKeys = 1;
inline constexpr uint8_t kWbMultiByte = 2;
inline constexpr uint8_t kWbConnUtf8 = 4;
inline constexpr uint8_t kWbSessionUtf8 = 8;
inline constexpr uint8_t kWbEucConversion = 0x10;

inline constexpr int kWbMaxWord = 184;
inline constexpr int kWbBareTable = 256;
inline constexpr int kWbVersionAt = 48;
inline constexpr int kWbClassesAt = 60;
inline constexpr int kWbTrailerAt = 316;
inline constexpr int kWbBlockExtra = 62;

// Token codes of the CONTAINS reader.
inline constexpr int kWbTokenEnd = 2;
inline constexpr int kWbTokenOpen = 3;
inline constexpr int kWbTokenClose = 4;
inline constexpr int kWbTokenOr = 5;
inline constexpr int kWbTokenAnd = 6;
inline constexpr int kWbTokenPrefix = 126;  // "*" that is no prefix mark; a prefix word before text
inline constexpr int kWbTokenWord = 127;

#pragma pack(push, 1)
// The head of a rules block; the table body follows at the table's own
// offsets (version at 48, classes at 60, trailer at 316).
struct WordBreakRules {
  uint8_t kind;       // 9: a table that may hold multi-byte rules
  uint8_t separator;  // written between two words of an encoded key component
  uint16_t length;    // of the table as received
  uint16_t classOffset;
  uint8_t flags;
  uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(WordBreakRules) == 8);

inline const uint8_t* wbClasses(const WordBreakRules* rules) {
  return reinterpret_cast<const uint8_t*>(rules) + rules->classOffset;
}
inline uint8_t* wbClasses(WordBreakRules* rules) { return reinterpret_cast<uint8_t*>(rules) + rules->classOffset; }
uint16_t wbVersion(const WordBreakRules* rules);
// The trailer's count, converted to host order with its values.
uint16_t wbTrailerCount(const WordBreakRules* rules);
const uint16_t* wbTrailer(const WordBreakRules* rules);

// A rules block (length + 62 bytes, heap) from a received table: a bare
// 256-byte class table, or a whole table whose version, classes and
// trailer are read by offset. Null for a table too short for what it
// claims to hold (the connection then keeps the default classes).
WordBreakRules* wbRulesFromTable(const uint8_t* table, int kind, int separator, int length, int flags);
void wbRulesFree(WordBreakRules* rules);
// The default classes: letters (a nonzero entry of the collation's letter
// table) 2, the digits 3, everything else 1; then every nonzero class of
// the received table replaces the computed one.
void wbBuildClasses(WordBreakRules* rules, const uint8_t letters[256]);

bool wbIsSeparator(const WordBreakRules* rules, uint8_t byte);

// The next word at or after position: the position after it, or null when
// no word is left. out gets a length byte and at most 184 bytes. A
// multi-byte character cut off by the end of the text is never read past.
const uint8_t* wbScanWord(const WordBreakRules* rules, bool singleCharacter, const uint8_t* position,
                          const uint8_t* end, uint8_t* out);

// Reads a CONTAINS text (mode 0) or an encoded key value (mode 1, whose
// operators are a 0 byte and the operator character).
struct WbTokenReader {
  const uint8_t* start;
  const uint8_t* position;
  const uint8_t* wordEnd;
  const uint8_t* end;
  const uint8_t* pendingOperator;  // the operator character; null at the end of the text
  uint8_t prefix;                  // the last word was followed by "*"
  uint8_t pendingToken;
  uint8_t mode;
};
void wbReaderStart(WbTokenReader* reader, const uint8_t* text, size_t length, int mode);
void wbFindOperator(WbTokenReader* reader, const WordBreakRules* rules);
// A token code; out gets the word (length byte and bytes) or the operator
// character (length 1).
int wbNextToken(WbTokenReader* reader, const WordBreakRules* rules, uint8_t* out);

// Word lists: 256-bucket hash tables over entries in the caller's buffer;
// an entry at a nonzero offset is {u16 next entry, u8 flags, u8 length,
// bytes}.
uint8_t wbWordHash(const uint8_t* word, int length);
// The number of a cleared list node (nodes are reused from the first after
// a reset).
int wbWordPoolAlloc();
void wbWordPoolReset();
void wbWordPoolFree();
// 1 when the entry's word is in the list already (its flags are or-ed into
// the first), 0 when the entry was added.
int wbWordListAdd(int node, uint8_t* buffer, uint16_t offset, uint8_t flags);
