// The scanner: the characters of one statement (from the innermost source
// frame) become classified tokens whose NUL-terminated texts go to an input
// buffer. Words leave the scanner as 1000; keywords are told apart later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Token codes the scanner gives; one-character punctuation keeps its
// character code.
inline constexpr int16_t kTokWord = 1000;
inline constexpr int16_t kTokInteger = 990;
inline constexpr int16_t kTokDecimal = 991;
inline constexpr int16_t kTokString = 980;
inline constexpr int16_t kTokUntranslatable = 983;
inline constexpr int16_t kTokDate = 984;
inline constexpr int16_t kTokGreaterEqual = 1031;
inline constexpr int16_t kTokLessEqual = 1033;
inline constexpr int16_t kTokNotEqual = 1035;

// TokenAttr flags.
inline constexpr uint16_t kAttrTranslatable = 0x01;
inline constexpr uint16_t kAttrJustifyMask = 0x0E;  // 1 left, 2 right, 3 centred, 4 trimmed, << 1
inline constexpr uint16_t kAttrFormatString = 0x10;
inline constexpr uint16_t kAttrExplicitLength = 0x20;
inline constexpr int kMaxStringLength = 5120;

// Scanner results besides a token count.
inline constexpr int kScanStop = -1;             // a report said the compile must stop
inline constexpr int kScanEndInReference = -2;   // 374
inline constexpr int kScanBufferFull = -4;       // 135
inline constexpr int kScanTextEnded = -5;
inline constexpr int kScanTokenLimit = -6;       // 136
inline constexpr int kScanEndInString = -7;      // 133
inline constexpr int kScanEndInComment = -8;     // 134
inline constexpr int kScanPreprocessor = -10;
inline constexpr int kScanBadAttribute = -11;    // 2937, 2938, 4700

inline constexpr int kMaxOpenReferences = 128;
inline constexpr int kMaxExpansionDepth = 255;

struct TokenAttr {
  uint16_t flags;
  uint16_t storedLength;  // room in the text segment
  uint16_t length;        // byte length, or the explicit maximum length
  uint16_t spare;
  void* extra;
};

// One token; the same head serves as a leaf of a parse tree.
struct SourceToken {
  int16_t code;
  int16_t line;
  char* text;
  uint8_t zero;
  uint8_t includeId;
  int16_t column;
  TokenAttr* attr;
  int16_t sourceNumber;
  int16_t offset;
};

// The caller's token array and the attribute block of each token.
struct TokenRecord {
  SourceToken* tokens;
  TokenAttr* attrs;
  int count;
};

// Session-wide scanner settings.
struct ScanSettings {
  int sqlCompileFlags = 0;           // non-zero: "~", "&" and "{" are ordinary characters
  bool untranslatableDefault = false;
  int referenceCapacity = 4096;      // the reference buffer (-inp)
  int sequence = 0;                  // the preprocessor's SEQUENCE counter
};
ScanSettings& cmpScanSettings();
// Forgets characters held back between scans.
void cmpScanReset();

// Scans one statement: the token count when a terminator followed by white
// space ended it, kScanTextEnded at the end of the text, or a negative
// result. record->count holds the tokens produced in every case.
int cmpScanSource(char* buffer, TokenRecord* record, int tokenLimit, int capacity);
// The expansion of the text between a brace pair; pushes a frame for an
// include file or a non-empty expansion. 0, or a scanner result.
int cmpExpandBraceRef(const std::string& reference);
// Appends the text (its double quotes doubled when asked) unless the result
// would pass `capacity` bytes; false then.
bool cmpAppendArgText(std::string& out, const char* text, bool doubleQuotes, size_t capacity);
// Joins the texts of first..last into the first token's text, a word.
void cmpJoinTokenTexts(SourceToken* first, SourceToken* last);
