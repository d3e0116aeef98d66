// The text operations behind the 4GL's string built-ins and the runtime's
// own text handling: INDEX and R-INDEX, MATCHES and LIKE, LOOKUP and ENTRY,
// the TRIM family, replacements, "!"-separated lists, string attributes and
// the small number formatters. A multi-byte character is one unit;
// positions returned to the 4GL count characters.
#pragma once

#include <cstddef>
#include <cstdint>

// Message numbers.
inline constexpr int kMsgNoScratch = 657;       // TRIM found no scratch memory
inline constexpr int kMsgTextTooLong = 893;     // an upper-cased copy filled its block
inline constexpr int kMsgLikeEscape = 5109;     // a LIKE escape before another character

// The largest upper-cased copy INDEX searches.
inline constexpr size_t kIndexCopyMax = 32767;

// INDEX: 1-based character position of the first occurrence; 0 when absent
// or the search text is empty. Unless case-sensitive, outside UTF-8 both
// texts are upper-cased in place (callers that need them keep a copy).
int utStrIndex(char* text, char* search, int caseSensitive);
// R-INDEX: the same for the last occurrence.
int utStrRIndex(char* text, char* search, int caseSensitive);
// MATCHES: "*" any run, "." one character, "~" quotes the next one.
int utStrMatches(const char* text, const char* pattern, int caseSensitive);
// MATCHES over single-byte texts whatever the session's code page, folding
// through `upper` (null: exact).
int utStrMatchesBytes(const char* text, const char* pattern, const uint8_t* upper);
// MATCHES folding case; with leadingMark a "#" that begins the pattern is
// ignored.
int utStrMatchesNoCase(const char* text, const char* pattern, int leadingMark);
// LIKE: "%" any run, "_" one character; escape (0: none) quotes "%", "_" or
// itself. 1, 0, or -1 after message 5109.
int utStrLike(const char* text, const char* pattern, char escape, int caseSensitive);

// LOOKUP: the 1-based number of the list entry equal to the item's n bytes;
// 0 when none. The delimiter is the first character of `delimiter`.
int utListLookupV(const char* item, size_t n, const char* list, int caseSensitive, const char* delimiter);
int utListLookupText(const char* item, const char* list, int caseSensitive, char delimiter);
// ENTRY: copies entry n (1-based) into out (size bytes with the terminator)
// and returns its length; an entry longer than the output is cut at a
// character boundary and the cut length returned. -1 when n < 1 or the list
// has fewer entries.
int utEntryGetMb(char* out, size_t size, int n, const char* list, const char* delimiter);
int utEntryGet(char* out, size_t size, int n, const char* list, char delimiter);

// LEFT-TRIM: the first character not in the set. With folding the text's
// characters are upper-cased before the look-up (the set is not). Null after
// message 657 when scratch memory is lacking.
const char* utStrTrimLeftSet(const char* text, const char* set, int fold);
// RIGHT-TRIM: ends the text after its last character not in the set and
// returns the terminator's address; null after message 657.
char* utStrTrimRightSet(char* text, size_t length, const char* set, int fold);
// Removes trailing blanks; returns the new length.
size_t utStrTrimRight(char* text);
// Replaces every single-byte character equal to `byte`; returns the count.
int utStrReplaceChar(char* text, char byte, char replacement);
// At each single-byte character before end, replaces the first of the
// search texts (a null-ended list) that matches there by its replacement.
// The text lives in `size` bytes: a replacement that would pass them is not
// made and the replacing stops. Returns the text's end.
char* utStrReplaceList(char* text, char* end, size_t size, const char* const* from,
                       const char* const* to);

// 0 equal, 1 when a's first differing byte is the greater, else -1.
int utStrCmp(const char* a, const char* b);
// 0 when equal, single-byte characters folded, else 1.
int utStrEqNoCase(const char* a, const char* b);
int utCountLeading(char byte, const char* text);
// The partner of a bracket-like character; 0 for any other.
int utBracketPair(int ch);

// "!"-separated texts: "!!" stands for one "!" inside an entry.
int txtEntryCount(const char* text);
const char* txtEntryFind(const char* text, int n);
// With the flag: the first entry's length ("!!" counting one); without:
// the whole text's.
size_t txtEntryLength(const char* text, int separated);
// Copies the first entry (the whole text without the flag), "!!" as "!",
// without a terminator: txtEntryLength bytes. Returns the bytes written.
size_t txtEntryCopy(char* out, const char* text, int separated);

// A string attribute such as "R20U": justification, upper case, length.
struct StringAttr {
  uint16_t flags;
  uint16_t length;
  uint16_t width;  // the length again
};
inline constexpr uint16_t kAttrNoUpper = 0x0001;
inline constexpr uint16_t kAttrHasLength = 0x0020;
inline constexpr uint16_t kAttrSet = 0x8000;
inline constexpr int kAttrJustifyShift = 1;  // bits 1-3: L 1, R 2, C 3, T 4
// 0 with the record filled, -1 for a malformed text.
int utParseStringAttr(StringAttr* attr, const char* text);

// Signed decimal texts; they return the length. Out holds 7 and 12 bytes.
int utItoaShort(int16_t value, char* out);
int utLtoa(int32_t value, char* out);
// Unsigned digits in at most n characters, no terminator: the digit count,
// 0 when they do not fit.
int utUtoaN(uint32_t value, char* out, size_t n);
void utStrReverse(char* text);
void utMemReverse(void* area, size_t length);
// Called at the end of the session start; nothing to do.
void utNopStartup();
