// The double of the collation layer's set-up of a database at connect:
// records the call and answers what the test scripted (0 by default). A
// file of the code-page double, which a test program links or the real
// code-page library.
#include "devevoza/session/collation.h"

#include <strings.h>

#include <cstring>

#include "fake_calls.h"

int dblangSetDbCodepage(int kind, const uint8_t* dbRecord, int collationIndex, DbConnectRecord* record) {
  return static_cast<int>(dvzfake::answer(
      "dblangSetDbCodepage", 0,
      {kind, static_cast<const void*>(dbRecord), collationIndex, static_cast<const void*>(record)}));
}

// No collation is loaded: comparisons and sort forms are the plain ones.
const CollationTable* dblangSessionCollation = nullptr;

namespace {

// The double's one loadable collation: weights only.
const CollationTable* doubleCollation() {
  static const CollationTable table = [] {
    CollationTable t{};
    t.length = 256;
    t.kind = kCollWeights;
    return t;
  }();
  return &table;
}

uint8_t folded(char c, int caseSensitive) {
  uint8_t b = static_cast<uint8_t>(c);
  return caseSensitive ? b : cpUpperMap[b];
}

}  // namespace

// Records the look-up; answers the scripted status (by default 0 for
// "BASIC", the collation every code page has, and 1, not found, for any
// other) and the double's collation on 0.
int dblangLoadCollation(const char* codePage, const char* name, const CollationTable** collation) {
  const int known = strcasecmp(name, "BASIC") == 0 ? 0 : 1;
  int status = static_cast<int>(dvzfake::answer("dblangLoadCollation", known, {codePage, name}));
  *collation = status == 0 ? doubleCollation() : nullptr;
  return status;
}

// Byte order, folded through the session's upper-case map unless
// case-sensitive; trailing blanks do not count.
int dblangCompare(const char* a, const char* b, int caseSensitive, const CollationTable*) {
  size_t na = std::strlen(a), nb = std::strlen(b);
  while (na && a[na - 1] == ' ') --na;
  while (nb && b[nb - 1] == ' ') --nb;
  for (size_t i = 0; i < na && i < nb; ++i) {
    uint8_t x = folded(a[i], caseSensitive), y = folded(b[i], caseSensitive);
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : na < nb ? -1 : 1;
}

// The sort form: the text folded like dblangCompare, cut to size - 1.
void dblangSortCopy(char* target, const char* text, size_t size, const CollationTable*, const CpCharTable*,
                    uint32_t flags) {
  if (size == 0) return;
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) target[n] = static_cast<char>(folded(text[n], (flags & ~kCollTextIsUtf8) != 0));
  target[n] = '\0';
}
