// The key form of a character value.
#include "devevoza/support/key_text.h"

#include <cstring>

#include "devevoza/session/collation.h"

namespace {

// 209 bytes: the largest capacity, the overrun and a NUL.
constexpr int kKeyTextRoom = 200 + kKeyTextOverrun + 1;

}  // namespace

int keyTextSortForm(uint8_t* out, int capacity, const char* text, int length, bool keepBlanks, bool caseSensitive,
                    const CollationTable* collation, const CpCharTable* chars) {
  if (capacity < 0 || capacity + kKeyTextOverrun + 1 > kKeyTextRoom || length < 0) return -1;
  // Trimmed before the length test, so trailing blanks don't count against the limit.
  if (!keepBlanks)
    while (length > 0 && text[length - 1] == ' ') --length;
  if (length > capacity + kKeyTextOverrun) return -1;
  char source[kKeyTextRoom];
  std::memcpy(source, text, static_cast<size_t>(length));
  source[length] = '\0';
  char sorted[kKeyTextRoom];
  dblangSortCopy(sorted, source, sizeof sorted, collation, chars, caseSensitive ? 1u : 0u);
  const int sortedLength = static_cast<int>(std::strlen(sorted));
  // The form must stay below the capacity: with 10, at most 9 bytes are written, and no NUL
  // follows them.
  if (sortedLength >= capacity) return -1;
  std::memcpy(out, sorted, static_cast<size_t>(sortedLength));
  return sortedLength;
}
