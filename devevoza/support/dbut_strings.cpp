/*
 * Copies, folds, searches and compares NUL-terminated texts and counted buffers for C callers.
 * Most comparisons run through one template that takes a character mapping, either exact bytes or
 * the upper-case table, while the blank-insensitive and prefix-aware ones have loops of their own.
 * Counts arrive as signed integers, so those of 0 or less are caught before they turn into
 * unsigned sizes. Copying functions trust the caller for the room in the destination.
 */
#include "devevoza/support/dbut_strings.h"

#include <algorithm>
#include <cstring>

#include "devevoza/session/codepage.h"
#include "devevoza/support/arg_split.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/text_4gl.h"

namespace {

// The cast comes before indexing because a plain char above 127 may be negative.
uint8_t upper(char c) { return kLatin1Upper[static_cast<unsigned char>(c)]; }
uint8_t lower(char c) { return kLatin1Lower[static_cast<unsigned char>(c)]; }
// Gives compareMapped unsigned byte order when no folding is wanted.
uint8_t exact(char c) { return static_cast<unsigned char>(c); }

int sign(int difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// Compares at most `count` characters through `map`, stopping after a NUL.
template <typename Map>
int compareMapped(const char* a, const char* b, size_t count, Map map) {
  for (size_t i = 0; i < count; ++i) {
    // Both bytes widen to int, so the difference can be negative without wrapping.
    const int difference = map(a[i]) - map(b[i]);
    // The difference is tested before the NUL, so "ab" against "abc" is settled at the third
    // position, 0 against 'c', and gives -1.
    if (difference || !a[i]) return sign(difference);
  }
  return 0;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

void dbut_stnclr(void* buffer, int count) {
  if (count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
}

int dbut_stncop(char* dst, const char* src, int count) {
  int n = 0;
  // The count is tested before src is read, so a source without a NUL is fine if it holds count
  // characters.
  for (; n < count && src[n]; ++n) dst[n] = src[n];
  dst[n] = '\0';
  return n;
}

void dbut_stnmov(char* dst, const char* src, int count) {
  // The rest of dst keeps its old content, which allows overwriting part of a longer text.
  for (int n = 0; n < count && src[n]; ++n) dst[n] = src[n];
}

char* dbut_p_stcopy(char* dst, const char* src) {
  char* end = dbut_stmove(dst, src);
  *end = '\0';
  return end;
}

char* dbut_stmove(char* dst, const char* src) {
  // The length is taken before anything moves, so overlapping areas still copy the whole source
  // text.
  const size_t length = std::strlen(src);
  std::memmove(dst, src, length);
  return dst + length;
}

int dbut_stlen(const char* text) { return static_cast<int>(std::strlen(text)); }
char* dbut_term(char* text) { return text + std::strlen(text); }

int dbut_caps(char* text) {
  char* p = text;
  for (; *p; ++p) *p = static_cast<char>(upper(*p));
  return static_cast<int>(p - text);
}

int dbut_capscop(char* dst, const char* src) {
  int n = 0;
  for (; src[n]; ++n) dst[n] = static_cast<char>(upper(src[n]));
  dst[n] = '\0';
  return n;
}

char* dbut_chrcop(char* buffer, int byte, int count) {
  if (count <= 0) return buffer;
  std::memset(buffer, byte, static_cast<size_t>(count));
  // Returning the position after the fill lets calls be chained to build a buffer piece by piece.
  return buffer + count;
}

int dbut_dblank(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
  return static_cast<int>(length);
}

char* dbut_dlblank(char* text) {
  const size_t skip = std::strspn(text, " ");
  // The extra 1 moves the NUL along with the text; memmove is needed because the two areas
  // overlap.
  if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* dbut_scan(const char* text, int ch) {
  // The loop ends before the NUL, so searching for character 0 gives null.
  for (; *text; ++text)
    if (*text == static_cast<char>(ch)) return const_cast<char*>(text);
  return nullptr;
}

void* dbut_scann(const void* buffer, int ch, int count) {
  return count > 0 ? const_cast<void*>(std::memchr(buffer, ch, static_cast<size_t>(count))) : nullptr;
}

int dbut_chsidx(const char* set, const char* text) {
  // Stopping at the NUL matters here, as strchr would find it at the end of any set. Set ",;" and
  // text "ab;c" give 3.
  for (const char* p = text; *p; ++p)
    if (std::strchr(set, *p)) return static_cast<int>(p - text) + 1;
  return 0;
}

int dbut_stidx(char* text, char* part, int mode) {
  const size_t partLength = std::strlen(part);
  const size_t textLength = std::strlen(text);
  // This return comes before the folding, so an empty or too long part leaves both texts
  // unchanged.
  if (partLength == 0 || partLength > textLength) return 0;
  // Folding replaces single bytes, so the lengths measured above still hold. "Hello" and "LO" give
  // 4 and leave "HELLO" in the caller's buffer.
  if (mode == 0) {
    dbut_caps(text);
    dbut_caps(part);
  }
  for (size_t at = 0; at + partLength <= textLength; ++at)
    if (std::memcmp(text + at, part, partLength) == 0) return static_cast<int>(at) + 1;
  return 0;
}

int dbut_ststar(const char* text, const char* pattern, int exact) {
  // The parameter hides the mapping function of the same name; a null table asks for an exact
  // match.
  return utStrMatchesBytes(text, pattern, exact ? nullptr : kLatin1Upper.data());
}

int dbut_stmatch(const char* text, const char* word) {
  while (isWhite(*text)) ++text;
  size_t length = std::strlen(text);
  while (length > 0 && isWhite(text[length - 1])) --length;
  // Equal lengths are required first, so a mere prefix does not match and the loop stays inside
  // word.
  if (std::strlen(word) != length) return 0;
  for (size_t i = 0; i < length; ++i)
    if (lower(text[i]) != static_cast<unsigned char>(word[i])) return 0;
  return 1;
}

// The cast keeps the index within 0 to 255 when a negative char was passed.
int dbut_IS_ALPHA(int ch, const CpCharTable* table) { return table->letters[static_cast<uint8_t>(ch)]; }

int dbut_stpcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // The ends are tested before the characters, which sets a prefix apart from an ordinary
    // difference: "ab" with "abc" gives 1, "abc" with "ab" gives 3, "b" with "a" gives 2.
    if (!*a) return *b ? 1 : 0;
    if (!*b) return 3;
    if (upper(*a) != upper(*b)) return upper(*a) < upper(*b) ? 1 : 2;
  }
}

// SIZE_MAX stands for no limit, leaving the NUL to end the comparison.
int dbut_sticmp(const char* a, const char* b) { return compareMapped(a, b, SIZE_MAX, upper) ? 1 : 0; }

int dbut_stbcmp(const char* a, const char* b) {
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  while (la && a[la - 1] == ' ') --la;
  while (lb && b[lb - 1] == ' ') --lb;
  for (size_t i = 0; i < std::min(la, lb); ++i)
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  // With the common part equal, the shorter text sorts first, whatever character follows in the
  // longer one.
  return la == lb ? 0 : la < lb ? -1 : 1;
}

int dbut_stcomp(const char* a, const char* b) { return compareMapped(a, b, SIZE_MAX, exact); }

int dbut_stncmp(const char* a, const char* b, int count) {
  return count > 0 ? compareMapped(a, b, static_cast<size_t>(count), exact) : 0;
}

int dbut_stncmpc(const char* a, const char* b, int count) {
  return count > 0 ? compareMapped(a, b, static_cast<size_t>(count), upper) : 0;
}

int dbut_rawbcmp(const void* a, int lengthA, const void* b, int lengthB) {
  // A negative length counts as no common bytes; the lengths then decide the order.
  const int common = std::max(0, std::min(lengthA, lengthB));
  if (const int order = std::memcmp(a, b, static_cast<size_t>(common))) return sign(order);
  return lengthA == lengthB ? 0 : lengthA < lengthB ? -1 : 1;
}

int dbut_bufcmp(const void* a, const void* b, int count) {
  return count > 0 ? sign(std::memcmp(a, b, static_cast<size_t>(count))) : 0;
}

void dbut_bufcopl(void* dst, const void* src, size_t count) { std::memmove(dst, src, count); }
// A word is four bytes here, so 3 words move 12 bytes.
void dbut_utblkcp(void* dst, const void* src, size_t words) { std::memmove(dst, src, 4 * words); }
void dbut_bufmov(uint8_t* start, uint8_t* end, ptrdiff_t shift) { utMemShift(start, end, shift); }

int dbut_utstparse(char* buffer, int length, char** words, int maximum, int flags) {
  // A negative length is passed on as an empty buffer.
  return utSplitArgsEx(buffer, static_cast<size_t>(std::max(length, 0)), words, maximum, flags);
}

int dbut_utstrparse(char* buffer, int length, char** words, int maximum) {
  return dbut_utstparse(buffer, length, words, maximum, 0);
}

}  // extern "C"
