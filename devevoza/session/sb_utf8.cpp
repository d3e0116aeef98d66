// Conversion between a single-byte code page and UTF-8.
#include "devevoza/session/sb_utf8.h"

#include <cstring>

#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/utf8_codec.h"

namespace {

constexpr size_t kPage0Size = 256;
constexpr size_t kPageSize = 68;  // 64 entries used

// The page every reverse slot without a code reads from, shared by all pairs.
const uint8_t kZeroPage[kPage0Size] = {};

int slotLength(const uint8_t* slot) {
  if (slot[0] == 0) return 1;
  int n = 1;
  while (n < 3 && slot[n] != 0) ++n;
  return n;
}

// The reverse page and slot of an encoding.
struct ReverseSlot {
  int page;
  int slot;
};

ReverseSlot reverseSlotOf(const uint8_t* encoding, int length) {
  if (length == 1) return {0, encoding[0]};
  if (length == 2) return {encoding[0], encoding[1] & 0x3F};
  return {encoding[1], encoding[2] & 0x3F};
}

uint32_t slotNumber(const uint8_t* slot) {
  return slot[0] | slot[1] << 8 | slot[2] << 16 | static_cast<uint32_t>(slot[3]) << 24;
}

}  // namespace

int cpBuildSbUtf8Pair(const uint16_t values[256], std::unique_ptr<CpSbUtf8Pair>* pair) {
  auto built = std::make_unique<CpSbUtf8Pair>();
  std::memset(built->slots, 0, sizeof built->slots);
  std::array<uint8_t*, 256> writable{};
  for (int b = 0; b < 256; ++b) {
    const uint16_t* in = &values[b];
    uint8_t* out = built->slots[b];
    cpUcs2ToUtf8(&in, in + 1, &out, built->slots[b] + 3);
    const int length = static_cast<int>(out - built->slots[b]);
    const ReverseSlot where = reverseSlotOf(built->slots[b], length);
    uint8_t*& page = writable[where.page];
    if (page == nullptr) {
      const size_t size = where.page == 0 ? kPage0Size : kPageSize;
      built->ownPages.push_back(std::make_unique<uint8_t[]>(size));
      page = built->ownPages.back().get();
      std::memcpy(page, kZeroPage, size);
    }
    if (page[where.slot] != 0) {
      msgn(kMsgUtf8TableConflict, {MsgArg(slotNumber(built->slots[b]))});
      return 1;
    }
    page[where.slot] = static_cast<uint8_t>(b);
  }
  for (int p = 0; p < 256; ++p) built->pages[p] = writable[p] != nullptr ? writable[p] : kZeroPage;
  *pair = std::move(built);
  return 0;
}

int cpSbToUtf8(char* target, size_t size, const char* source, size_t length, const CpSbUtf8Pair& pair,
               size_t* written) {
  const bool nulTerminated = length > 0 && source[length - 1] == '\0';
  size_t out = 0;
  size_t taken = 0;
  for (; taken < length; ++taken) {
    const uint8_t* slot = pair.slots[static_cast<uint8_t>(source[taken])];
    const size_t n = static_cast<size_t>(slotLength(slot));
    const size_t limit = n > 1 && nulTerminated && size > 0 ? size - 1 : size;
    if (out + n > limit) break;
    std::memcpy(target + out, slot, n);
    out += n;
  }
  if (taken == length && (!nulTerminated || (out > 0 && target[out - 1] == '\0'))) {
    *written = out;
    return kCpDone;
  }
  if (size > 0) {
    std::memset(target + out, ' ', size - 1 - (out < size ? out : size - 1));
    target[size - 1] = '\0';
  }
  *written = size;
  return kCpTargetTooSmall;
}

namespace {

// True when a code's own encoding is the sequence read: the reverse key
// leaves out the lead byte of a three-byte sequence and the high bits of
// the last byte, so another sequence can reach the same slot.
bool encodes(const uint8_t* slot, uint8_t lead, uint8_t b, uint8_t t) {
  return lead != 0 ? slot[0] == lead && slot[1] == b && slot[2] == t : slot[0] == b && slot[1] == t && slot[2] == 0;
}

}  // namespace

int cpUtf8ToSb(char* target, size_t size, const char* source, size_t length, const CpSbUtf8Pair& pair,
               size_t* written) {
  int result = kCpDone;
  size_t out = 0;
  size_t at = 0;
  uint8_t lead = 0;  // the lead byte skipped before a three-byte sequence's second byte
  while (at < length) {
    const uint8_t b = static_cast<uint8_t>(source[at]);
    if (b >= 0xE0) {  // a three-byte sequence is found through its second byte
      lead = b;
      ++at;
      continue;
    }
    uint8_t code;
    if (b < 0x80) {
      code = pair.pages[0][b];
      ++at;
      if (b == 0) code = 0;
    } else {
      if (at + 1 >= length) {
        result = kCpIncomplete;
        break;
      }
      const auto t = static_cast<uint8_t>(source[at + 1]);
      code = pair.pages[b][t & 0x3F];
      if (code != 0 && !encodes(pair.slots[code], lead, b, t)) code = 0;  // another character's slot
      at += 2;
    }
    lead = 0;
    if (code == 0 && b != 0) {
      code = '?';
      result = kCpReplaced;
    }
    if (out >= size) {
      result = kCpTargetTooSmall;
      break;
    }
    target[out++] = static_cast<char>(code);
  }
  *written = out;
  return result;
}
