// LOOKUP and ENTRY over delimited lists, and "!"-separated texts.
#include <cstring>

#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace {

// A delimiter character: its bytes (none when the delimiter text is empty).
struct Delimiter {
  const uint8_t* bytes;
  size_t length;

  // An empty delimiter matches nowhere, which makes the whole list one entry.
  bool at(const uint8_t* p) const { return length && std::memcmp(p, bytes, length) == 0; }
};

Delimiter delimiterOf(const CpCharTable* table, const char* text) {
  const uint8_t* d = dvztext::bytes(text);
  return {d, *d ? charLength(table, d) : 0};
}

// The end of the entry that starts at p: the next delimiter or the end.
const uint8_t* entryEnd(const CpCharTable* table, const uint8_t* p, const Delimiter& delimiter) {
  while (*p && !delimiter.at(p)) p += charLength(table, p);
  return p;
}

// Two runs of n bytes, character by character, folded.
bool equalFolded(const CpCharTable* table, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t offset = 0; offset < n;) {
    size_t la = charLength(table, a + offset, n - offset);
    size_t lb = charLength(table, b + offset, n - offset);
    // Characters must agree in byte length as well as folded code, which keeps one offset valid
    // for both runs.
    if (la != lb || foldedCode(table, a + offset, la) != foldedCode(table, b + offset, lb)) return false;
    offset += la;
  }
  return true;
}

// Copies the entry [p, end) into out, whole characters within size - 1
// bytes; returns the length.
int copyEntry(const CpCharTable* table, char* out, size_t size, const uint8_t* p, const uint8_t* end) {
  if (size == 0) return 0;
  size_t written = 0;
  while (p < end) {
    size_t length = charLength(table, p, static_cast<size_t>(end - p));
    // A character that does not fit whole ends the copy, so the result may be shorter than the
    // entry; the returned length does not show this.
    if (written + length > size - 1) break;
    std::memcpy(out + written, p, length);
    written += length;
    p += length;
  }
  out[written] = 0;
  return static_cast<int>(written);
}

// Skips n - 1 delimiters: the start of entry n, or null when the list ends
// first.
const uint8_t* findEntry(const CpCharTable* table, const uint8_t* p, int n, const Delimiter& delimiter) {
  for (int skipped = 1; skipped < n; ++skipped) {
    p = entryEnd(table, p, delimiter);
    // A list that ends in a delimiter still has an empty last entry: in "a,b," entry 3 is found
    // and empty, while entry 4 gives null.
    if (!*p) return nullptr;
    p += delimiter.length;
  }
  return p;
}

int getEntry(const CpCharTable* table, char* out, size_t size, int n, const char* list,
             const Delimiter& delimiter) {
  // Entry numbers start at 1. For a number outside the list the result is -1 and out is not
  // touched, while an empty entry gives 0.
  if (n < 1) return -1;
  const uint8_t* start = findEntry(table, bytes(list), n, delimiter);
  if (!start) return -1;
  return copyEntry(table, out, size, start, entryEnd(table, start, delimiter));
}

// A "!" that separates entries ("!!" is a "!" inside one).
bool isSeparator(const char* p) { return p[0] == '!' && p[1] != '!'; }

}  // namespace

// Returns the number of the first equal entry, counted from 1, or 0. An empty item matches an
// empty entry, so it is found at 3 in "a,b,,c" and at 1 in an empty list.
int utListLookupV(const char* item, size_t n, const char* list, int caseSensitive, const char* delimiter) {
  const CpCharTable* table = mbTable();
  const Delimiter d = delimiterOf(table, delimiter);
  const uint8_t* entry = bytes(list);
  for (int number = 1;; ++number) {
    const uint8_t* end = entryEnd(table, entry, d);
    // The byte lengths must agree before any compare, so memcmp stays within the entry, and an
    // entry that merely starts with the item does not match.
    if (static_cast<size_t>(end - entry) == n) {
      bool equal = caseSensitive ? std::memcmp(entry, item, n) == 0
                                 : equalFolded(table, entry, bytes(item), n);
      if (equal) return number;
    }
    if (!*end) return 0;
    entry = end + d.length;
  }
}

int utListLookupText(const char* item, const char* list, int caseSensitive, char delimiter) {
  const char d[2] = {delimiter, 0};
  return utListLookupV(item, std::strlen(item), list, caseSensitive, d);
}

int utEntryGetMb(char* out, size_t size, int n, const char* list, const char* delimiter) {
  const CpCharTable* table = mbTable();
  const Delimiter d = delimiterOf(table, delimiter);
  return getEntry(table, out, size, n, list, d);
}

// Takes a single-byte delimiter; a zero byte becomes the empty delimiter, so entry 1 is then the
// whole list.
int utEntryGet(char* out, size_t size, int n, const char* list, char delimiter) {
  const uint8_t d = static_cast<uint8_t>(delimiter);
  return getEntry(mbTable(), out, size, n, list, {&d, d ? size_t{1} : 0});
}

// "a!b!!c!d" counts 3, since "!!" is stepped over as a pair. Pairs form from the left, so "a!!!b"
// is "a!" and "b". An empty text counts as one entry.
int txtEntryCount(const char* text) {
  int count = 1;
  while (*text) {
    if (isSeparator(text)) {
      ++count;
      ++text;
    } else {
      text += text[0] == '!' ? 2 : 1;
    }
  }
  return count;
}

// Returns a pointer into the text, where the entry runs on to its separator rather than to a NUL.
// Null means there are fewer than n entries.
const char* txtEntryFind(const char* text, int n) {
  for (int skipped = 1; skipped < n; ++skipped) {
    while (*text && !isSeparator(text)) text += text[0] == '!' ? 2 : 1;
    if (!*text) return nullptr;
    ++text;
  }
  return text;
}

// With separated set, "!!" counts once, which is the number of bytes txtEntryCopy writes for the
// same entry. Otherwise it is the plain length of the text.
size_t txtEntryLength(const char* text, int separated) {
  if (!separated) return std::strlen(text);
  size_t length = 0;
  for (; *text && !isSeparator(text); ++length) text += text[0] == '!' ? 2 : 1;
  return length;
}

// Writes no NUL and checks no room: the caller sizes out and ends the text with the returned
// length. "b!!c!d" with separated set gives "b!c" and 3.
size_t txtEntryCopy(char* out, const char* text, int separated) {
  size_t written = 0;
  while (*text && !(separated && isSeparator(text))) {
    out[written++] = *text;
    text += text[0] == '!' && text[1] == '!' ? 2 : 1;
  }
  return written;
}
