// Text conversion between code pages through a loaded table: one routine
// that dispatches on the table's kind, its in-place, one-character and
// value forms, and the worst-case length of a conversion.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devevoza/session/cp_tables.h"
#include "devevoza/session/dbcs_utf8.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/sb_utf8.h"
#include "devevoza/session/utf8_codec.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/temp_stack.h"
#include "cp_guard.h"

namespace {

// The output of a conversion; a unit of bytes that does not fit is not
// written, so no character is split.
struct Output {
  uint8_t* target;
  size_t room;
  // Callers hand this on as the written length even when a later unit did not fit, so it always
  // marks the end of the last whole unit.
  size_t at = 0;

  bool put(std::initializer_list<uint8_t> bytes) {
    if (at + bytes.size() > room) return false;
    for (uint8_t b : bytes) target[at++] = b;
    return true;
  }
};

bool isSjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
bool isHalfWidthKana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
bool isEucByte(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
constexpr uint8_t kEucKanaPrefix = 0x8E;

int sjisToEuc(Output& out, const uint8_t* in, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = in[i];
    bool fits;
    if (isSjisLead(b)) {
      // A lead byte with nothing after it is left out of the output; what was converted before it
      // stays there.
      if (i + 1 == length) return kCpIncomplete;
      const uint8_t t = in[++i];
      if (t >= 0x40 && t <= 0xFC) {
        // Each lead byte covers two rows of 94 characters, and a trail byte below 0x9F picks the
        // first of them. For 0x88 0x9F, j1 is 0x110 - 0xE0 = 0x30 and j2 is 0x9F - 0x7E = 0x21,
        // which gives 0xB0 0xA1. Leads from 0xE0 up subtract 0x160 because 0xA0 to 0xDF are no
        // lead bytes.
        const int j1 = 2 * b - (b < 0xA0 ? 0xE0 : 0x160) - (t < 0x9F ? 1 : 0);
        const int j2 = t - (t > 0x9E ? 0x7E : t >= 0x80 ? 0x20 : 0x1F);
        fits = out.put({static_cast<uint8_t>(j1 + 0x80), static_cast<uint8_t>(j2 + 0x80)});
      } else {
        // A trail byte outside the range passes through with its lead, so the pair stays together
        // and the scan resumes after both.
        fits = out.put({b, t});
      }
    } else if (isHalfWidthKana(b)) {
      // A katakana byte becomes two bytes, the one case where this conversion makes text longer.
      fits = out.put({kEucKanaPrefix, b});
    } else {
      fits = out.put({b});
    }
    if (!fits) return kCpTargetTooSmall;
  }
  return kCpDone;
}

int eucToSjis(Output& out, const uint8_t* in, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = in[i];
    bool fits;
    if (isEucByte(b) || b == kEucKanaPrefix) {
      if (i + 1 == length) return kCpIncomplete;
      const uint8_t t = in[++i];
      if (b == kEucKanaPrefix && isHalfWidthKana(t)) {
        fits = out.put({t});
      } else if (b != kEucKanaPrefix && isEucByte(t)) {
        const int j1 = b - 0x80, j2 = t - 0x80;
        // The inverse of the step in sjisToEuc: two rows share a lead byte, and rows from 0x5F up
        // jump over 0xA0 to 0xDF. For 0xB0 0xA1, j1 is 0x30 and j2 is 0x21, so s1 is 0x18 + 0x70 =
        // 0x88.
        const int s1 = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
        // Even rows take the upper trail bytes, so 0x21 becomes 0x9F. Odd rows start at 0x40 and
        // leave out 0x7F: j2 0x5F gives 0x7E and j2 0x60 gives 0x80.
        const int s2 = j2 + (j1 % 2 == 0 ? 0x7E : j2 < 0x60 ? 0x1F : 0x20);
        fits = out.put({static_cast<uint8_t>(s1), static_cast<uint8_t>(s2)});
      } else {
        fits = out.put({b, t});
      }
    } else {
      fits = out.put({b});
    }
    if (!fits) return kCpTargetTooSmall;
  }
  return kCpDone;
}

// A scratch buffer: from the session pool below 32768 bytes, else from the
// heap; freed when it goes out of scope. No memory throws std::bad_alloc,
// which the entry points report.
class Scratch {
 public:
  explicit Scratch(size_t size) : size_(size), pooled_(size < kCpValueLimit) {
    // An empty request still asks the pool for one byte, so that a null block can only mean
    // failure.
    void* block = pooled_ ? poolAllocBlkNoFail(&sessionPool, size == 0 ? 1 : size) : utHeapAlloc(size);
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(block);
  }
  ~Scratch() {
    // The block must go back to the allocator it came from, which pooled_ remembers from
    // construction.
    if (pooled_)
      poolFree(&sessionPool, data_);
    else
      utHeapFree(data_);
  }
  // A copy would free the same block twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_;
  bool pooled_;
};

int ucs2ToUtf8(char* target, size_t room, const char* source, size_t length, size_t* written) {
  // The text is copied into 16-bit storage because a char buffer need not be aligned for it. An
  // odd last byte is dropped by the division.
  std::vector<uint16_t> values(length / 2);
  std::memcpy(values.data(), source, values.size() * 2);
  const uint16_t* in = values.data();
  auto* out = reinterpret_cast<uint8_t*>(target);
  const int result = cpUcs2ToUtf8(&in, in + values.size(), &out, out + room);
  *written = static_cast<size_t>(out - reinterpret_cast<uint8_t*>(target));
  return result;
}

int utf8ToUcs2(char* target, size_t room, const char* source, size_t length, size_t* written) {
  // Only whole 16-bit values are produced, so an odd last byte of room stays unused and the
  // written length is even.
  std::vector<uint16_t> values(room / 2);
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  uint16_t* out = values.data();
  const int result = cpUtf8ToUcs2(&in, in + length, &out, out + values.size());
  *written = static_cast<size_t>(out - values.data()) * 2;
  std::memcpy(target, values.data(), *written);
  return result;
}

// A chain: the first table into a buffer sized by its estimate, then the
// second table into the target. A character either step replaced is lost,
// so the chain reports a replacement unless the second step failed.
int convertChain(char* target, size_t room, const char* source, size_t length, const CpTable& chain,
                 size_t* written) {
  // Scaling the estimate for 100 bytes avoids the upper limit that cpMaxLength puts on its result,
  // which a long text could reach. With 300 bytes per 100, a source of 7 bytes gets 7 * 300 / 100
  // = 21.
  Scratch middle(length * cpMaxLength(100, chain.first) / 100);
  size_t between = 0;
  const int first = cpConvert(middle.data(), middle.size(), source, length, chain.first, &between);
  // The second table runs only on a complete intermediate text.
  if (first != kCpDone && first != kCpReplaced) {
    *written = 0;
    return kCpExhausted;
  }
  const int second = cpConvert(target, room, middle.data(), between, chain.second, written);
  return second == kCpDone && first == kCpReplaced ? kCpReplaced : second;
}

int convert(char* target, size_t room, const char* source, size_t length, const CpTable* table,
            size_t* written) {
  *written = 0;
  const int kind = cpTableKind(table);
  // Empty text ends here for each kind, so the routines below see at least one byte. The move
  // allows source and target to overlap.
  if (kind == kCpKindNone || length == 0) {
    if (length > room) return kCpTargetTooSmall;
    std::memmove(target, source, length);
    *written = length;
    return kCpDone;
  }
  Output out{reinterpret_cast<uint8_t*>(target), room};
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  int result = kCpDone;
  switch (kind) {
    case kCpKindByteMap:
      // One byte gives one byte, so the room is checked once and nothing is written on failure.
      // The EUC kinds instead leave the part that fitted.
      if (room < length) return kCpTargetTooSmall;
      for (size_t i = 0; i < length; ++i) target[i] = static_cast<char>(table->data[in[i]]);
      *written = length;
      return kCpDone;
    // These two kinds break out of the switch to take their length from the Output; the others set
    // it themselves.
    case kCpKindSjisToEuc: result = sjisToEuc(out, in, length); break;
    case kCpKindEucToSjis: result = eucToSjis(out, in, length); break;
    case kCpKindChain: return convertChain(target, room, source, length, *table, written);
    case kCpKindDbcsToUtf8: return cpDbcsToUtf8(target, room, source, length, *table->dbcs, written);
    case kCpKindUtf8ToDbcs:
    // The short form uses the same routine; in this file it differs only in the room set aside for
    // it.
    case kCpKindUtf8ToDbcsShort: return cpUtf8ToDbcs(target, room, source, length, *table->dbcs, written);
    case kCpKindSbToUtf8:
    case kCpKindSbToUtf8Short: return cpSbToUtf8(target, room, source, length, *table->sbUtf8, written);
    case kCpKindUtf8ToSb: return cpUtf8ToSb(target, room, source, length, *table->sbUtf8, written);
    case kCpKindUcs2ToUtf8: return ucs2ToUtf8(target, room, source, length, written);
    case kCpKindUtf8ToUcs2: return utf8ToUcs2(target, room, source, length, written);
    default: return kCpDone;  // an unknown kind gives an empty text
  }
  *written = out.at;
  return result;
}

// Half-width katakana bytes of SHIFT-JIS text, not counting trail bytes.
size_t sjisKanaCount(const uint8_t* text, size_t length) {
  size_t k = 0;
  for (size_t i = 0; i < length; ++i) {
    // A trail byte may lie in the katakana range and must be skipped: 0x83 0xB1 is one character
    // and counts nothing, while a lone 0xB1 counts one.
    if (isSjisLead(text[i]))
      ++i;
    else if (isHalfWidthKana(text[i]))
      ++k;
  }
  return k;
}

// 0x8E-katakana pairs of EUCJIS text; other bytes above 0xA0 but 0xFF
// start two-byte characters.
size_t eucKanaCount(const uint8_t* text, size_t length) {
  size_t k = 0;
  for (size_t i = 0; i + 1 < length; ++i) {
    // Each such pair loses its prefix in eucToSjis, so the count is the number of bytes the text
    // shrinks by. The loop bound keeps the look at the next byte inside the text.
    if (text[i] == kEucKanaPrefix && isHalfWidthKana(text[i + 1])) {
      ++k;
      ++i;
    } else if (text[i] > 0xA0 && text[i] != 0xFF) {
      ++i;
    }
  }
  return k;
}

// The scratch room a value of n bytes needs for a conversion of this kind.
size_t scratchRoom(int kind, size_t n) {
  // The room must cover the whole result, since convertThroughScratch gives up when the scratch is
  // too small instead of trying again.
  switch (kind) {
    case kCpKindChain:
    case kCpKindDbcsToUtf8: return 3 * n + 1;
    case kCpKindUtf8ToDbcs:
    case kCpKindUtf8ToUcs2: return 2 * n;
    case kCpKindSbToUtf8:
    case kCpKindSbToUtf8Short: return 3 * n;
    // Two bytes of UCS-2 can become three of UTF-8: a value of 4 bytes needs up to 6 and gets (12
    // + 6) / 2 = 9.
    case kCpKindUcs2ToUtf8: return (3 * n + 6) / 2;
    default: return n;  // 50, 20
  }
}

// The cell becomes unknown instead of keeping a cut text. cpConvertValue recognises the returned
// code and leaves the cell alone after it.
int tooLong(ValueCell* cell) {
  msgn(kMsgCpValueTooLong);
  cell->flags = kCellUnknown;
  return kCpValueTooLong;
}

// Converts through a scratch buffer and copies the result back.
int convertThroughScratch(ValueCell* cell, const CpTable* table, int kind, int mode) {
  const size_t length = static_cast<size_t>(cell->length);
  uint8_t* value = cellBytes(cell);
  Scratch scratch(scratchRoom(kind, length));
  // UCS-2 is read in pairs, so a length of 5 is taken as 4. This also drops the single zero byte
  // that the opposite conversion counts into a character value.
  const size_t taken = kind == kCpKindUcs2ToUtf8 ? length & ~size_t{1} : length;
  size_t written = 0;
  const int result =
      cpConvert(scratch.data(), scratch.size(), reinterpret_cast<const char*>(value), taken, table, &written);
  const bool sbToUtf8 = kind == kCpKindSbToUtf8 || kind == kCpKindSbToUtf8Short;
  // Nothing has been copied yet, so on a return here the cell keeps its old text. For single-byte
  // to UTF-8 a replaced character counts as a failure too.
  if (result != kCpDone && (result != kCpReplaced || sbToUtf8)) return result;
  // A UCS-2 text needs a two-byte terminator. Two letters give 4 bytes and a length of 5 with one
  // zero byte counted; cpConvertValue adds the second zero behind it.
  const bool nulCounts = kind == kCpKindUtf8ToUcs2 && cell->type == kTypeCharacter;
  const size_t newLength = written + (nulCounts ? 1 : 0);
  // The length field is 16 bits signed, so the limit is tested before the length is stored.
  if (newLength >= kCpValueLimit) return tooLong(cell);
  const int grown = valBufGrow(cell, static_cast<int>(newLength) - static_cast<int>(length), mode);
  if (grown != 0) return grown;
  value = cellBytes(cell);
  std::memcpy(value, scratch.data(), written);
  if (nulCounts) value[newLength - 1] = 0;
  return result;
}

// Picks the cheapest way for the kind: byte maps change the bytes where they are, the two Japanese
// kinds work inside the cell, and the rest go through a scratch buffer.
int convertValue(ValueCell* cell, const CpTable* table, int mode) {
  const int kind = cpTableKind(table);
  const size_t length = static_cast<size_t>(cell->length);
  uint8_t* value = cellBytes(cell);
  switch (kind) {
    case kCpKindByteMap:
      for (size_t i = 0; i < length; ++i) value[i] = table->data[value[i]];
      return kCpDone;
    case kCpKindSjisToEuc: {
      // Grown by one byte per katakana, the text moves to the end of the
      // room and converts forward into the cell's start.
      const size_t k = sjisKanaCount(value, length);
      if (k + length >= kCpValueLimit) return tooLong(cell);
      if (const int grown = valBufGrow(cell, static_cast<int>(k), mode); grown != 0) return grown;
      value = cellBytes(cell);
      std::memmove(value + k, value, length);
      Output out{value, length + k};
      // Writing never overtakes reading: the gap starts at k bytes and each katakana uses up one.
      // For 0xB1 0xB2 0x41, k is 2, the text is read from offset 2, and the cell ends with 5
      // bytes.
      const int result = sjisToEuc(out, value + k, length);
      // Taken from what was written, since a lone lead byte at the end makes the result shorter
      // than the room.
      cell->length = static_cast<int16_t>(out.at);
      return result;
    }
    case kCpKindEucToSjis: {
      const size_t k = eucKanaCount(value, length);
      // A shrink cannot fail and only lowers the length field. The bytes stay where they are, so
      // the loop below still reads the full old length.
      valBufGrow(cell, -static_cast<int>(k), mode);
      Output out{value, length - k};
      // This can run over its own input because no character gets longer: 0x8E 0xB1 0x41 becomes
      // 0xB1 0x41.
      const int result = eucToSjis(out, value, length);
      cell->length = static_cast<int16_t>(out.at);
      return result;
    }
    case kCpKindChain:
    case kCpKindDbcsToUtf8:
    case kCpKindUtf8ToDbcs:
    case kCpKindUtf8ToDbcsShort:
    case kCpKindSbToUtf8:
    case kCpKindSbToUtf8Short:
    case kCpKindUtf8ToSb:
    case kCpKindUcs2ToUtf8:
    case kCpKindUtf8ToUcs2:
      return convertThroughScratch(cell, table, kind, mode);
    default:
      return kCpDone;  // no conversion of a value's bytes
  }
}

}  // namespace

int cpConvert(char* target, size_t room, const char* source, size_t sourceLength, const CpTable* table,
              size_t* written) {
  *written = 0;
  // Scratch buffers and vectors throw when memory runs out; the guard turns that into
  // kCpExhausted.
  return cpGuarded(kCpExhausted, [&] { return convert(target, room, source, sourceLength, table, written); });
}

int cpConvertInPlace(char* text, const CpTable* table) {
  if (table == nullptr) return kCpDone;
  // The NUL is converted along with the text and so ends the result as well.
  const size_t length = std::strlen(text) + 1;
  // The source is copied first because output may run ahead of input, as when one katakana byte
  // becomes two.
  const std::string source(text, length);
  size_t written = 0;
  const int result = cpConvert(text, length, source.data(), length, table, &written);
  // When the text outgrows its buffer its NUL no longer fits, so the last byte written gives way
  // to one. 0xB1 0x41 to EUC fills three bytes with 0x8E 0xB1 0x41 and ends as 0x8E 0xB1 and a
  // NUL.
  if (result == kCpTargetTooSmall && written > 0) text[written - 1] = '\0';
  return result;
}

int cpConvertChar(uint32_t* result, uint32_t code, const CpTable* table) {
  *result = code;
  if (table == nullptr) return kCpDone;
  const size_t length = code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1;
  char in[3];
  // The highest byte goes first, so 0x889F is converted as the text 0x88 0x9F and comes back as
  // 0xB0A1.
  for (size_t i = 0; i < length; ++i) in[i] = static_cast<char>(code >> (8 * (length - 1 - i)));
  char out[4];
  size_t written = 0;
  const int converted = cpConvert(out, sizeof out, in, length, table, &written);
  // The buffer holds four bytes but a code has at most three; with none or four the caller keeps
  // the original code.
  if (written < 1 || written > 3) return kCpIncomplete;
  uint32_t value = 0;
  for (size_t i = 0; i < written; ++i) value = value << 8 | static_cast<uint8_t>(out[i]);
  *result = value;
  return converted;
}

size_t cpMaxLength(size_t n, const CpTable* table) {
  size_t estimate = n;
  // With the table not known, three bytes for each source byte are assumed.
  if (table == cpUnknownTable()) {
    estimate = 3 * n;
  } else {
    switch (cpTableKind(table)) {
      case kCpKindDbcsToUtf8:
      case kCpKindSbToUtf8: estimate = 3 * n; break;
      case kCpKindSjisToEuc:
      case kCpKindUtf8ToDbcs:
      case kCpKindUtf8ToUcs2:
      case kCpKindSbToUtf8Short: estimate = 2 * n; break;
      // Half the bytes times three, rounded up: 4 bytes give 6 and 5 give 8.
      case kCpKindUcs2ToUtf8: estimate = (3 * n + 1) / 2; break;
      case kCpKindChain:
        // The first table's estimate is the source length for the second. Ten bytes through DBCS
        // to UTF-8 and then UTF-8 to DBCS give 30 and then 60.
        estimate = cpMaxLength(std::min<size_t>(cpMaxLength(n, table->first), 32000), table->second);
        break;
      default: break;
    }
  }
  return std::min(estimate, kCpMaxEstimate);
}

// Returns 0 when the length was changed; otherwise 1, or 2 for an open item, with the length as it
// was.
int valBufGrow(ValueCell* cell, int change, int mode) {
  if (change <= 0) {
    cell->length = static_cast<int16_t>(cell->length + change);
    return 0;
  }
  // Read before the item is extended, because the final size must not fall below it.
  const size_t oldCapacity = cell->capacity;
  if (mode == kCpGrowOpenItem) tstkExtendItem(cell);
  // With a capacity of 20 and a length of 10, a change of 12 passes both tests below (20 against
  // 20, 23 against 28), and 13 fails the first.
  const size_t grown = static_cast<size_t>(cell->length) + static_cast<size_t>(change);
  // The value and its NUL must fit the 8 value bytes and the room beyond.
  if (static_cast<size_t>(change) + 8 > cell->capacity || grown + 1 > 8u + cell->capacity)
    return mode == kCpGrowOpenItem ? 2 : 1;
  cell->length = static_cast<int16_t>(grown);
  if (mode == kCpGrowOpenItem) tstkSizeItem(cell, std::max(oldCapacity, grown + 8));
  return 0;
}

int cpConvertValue(ValueCell* cell, const CpTable* table, int mode, int* change) {
  *change = 0;
  if (cell->length <= 0 || table == nullptr) return kCpDone;
  const int before = cell->length;
  const int result = cpGuarded(kCpExhausted, [&] { return convertValue(cell, table, mode); });
  // The cell is unknown now, so it gets no NUL and the reported change stays 0.
  if (result == kCpValueTooLong) return result;
  *change = cell->length - before;
  // The NUL lies beyond the length and is not counted; without room for it the conversion still
  // succeeds.
  const bool roomForNul = static_cast<size_t>(cell->length) < 8u + cell->capacity;
  if (cell->type == kTypeCharacter && (result == kCpDone || result == kCpReplaced) && roomForNul)
    cellBytes(cell)[cell->length] = 0;
  return result;
}
