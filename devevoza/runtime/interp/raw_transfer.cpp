/*
 * Turns the bytes of a raw transfer value into a RawTransferDesc and back, and tells whether two
 * descriptions match. Parsing moves one forward-only cursor through head, counts, signature,
 * positions (version 2 only), code page and record, so the counts must be read before the parts
 * they size. A failed parse reports a message, returns -1 and leaves a default description.
 * Writing lays the parts out in the same order, and both sides measure alignment from the start of
 * the value.
 */
#include "devevoza/runtime/raw_transfer.h"

#include <cctype>
#include <cstring>

#include "devevoza/session/messages.h"

namespace {

// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
constexpr size_t alignFour(size_t n) { return (n + 3) & ~size_t{3}; }

// A cursor over the value that refuses every read past its end.
class RawReader {
 public:
  explicit RawReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Low byte first: the bytes 34 12 read as 0x1234. A failed read changes neither *out nor the
  // cursor.
  bool u16(uint16_t* out) {
    if (!fits(2)) return false;
    *out = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool take(size_t n, std::vector<uint8_t>* out) {
    if (!fits(n)) return false;
    out->insert(out->end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  // Padding has to be present in full: a value of 21 bytes whose code page ends at 21 fails here,
  // since the record would start at 24.
  bool skipTo(size_t offset) {
    if (offset > bytes_.size() || offset < at_) return false;
    at_ = offset;
    return true;
  }
  // A NUL-terminated text that ends inside the value.
  bool text(std::string* out) {
    const auto* start = bytes_.data() + at_;
    const void* nul = std::memchr(start, 0, bytes_.size() - at_);
    if (!nul) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    out->assign(reinterpret_cast<const char*>(start), n);
    at_ += n + 1;
    return true;
  }
  size_t at() const { return at_; }
  std::span<const uint8_t> rest() const { return bytes_.subspan(at_); }

 private:
  // Compares with what is left instead of adding to at_, so a large n cannot overflow. Each move
  // keeps at_ within the size, so the subtraction cannot wrap.
  bool fits(size_t n) const { return n <= bytes_.size() - at_; }
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void putU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void padToFour(std::vector<uint8_t>& out) { out.resize(alignFour(out.size()), 0); }

// The header after the counts: array entries and type bytes, for both
// versions.
bool readSignature(RawReader& reader, RawTransferDesc* out) {
  // Four bytes per array entry, then one type byte per slot: 2 arrays and 3 slots take 11 bytes.
  const size_t length = size_t{4} * out->arrays + out->slots;
  return reader.take(length, &out->signature);
}

bool readPositions(RawReader& reader, RawTransferDesc* out) {
  uint16_t first = 0;
  if (!reader.u16(&first)) return false;
  // Positions stay empty here, which rawTransferWrite turns back into the single 0xFFFF marker.
  if (static_cast<int16_t>(first) == -1) return true;  // every field at its own position
  if (out->slots == 0) return false;
  out->positions.reserve(out->slots);
  out->positions.push_back(static_cast<int16_t>(first));
  for (uint16_t i = 1; i < out->slots; ++i) {
    uint16_t position = 0;
    if (!reader.u16(&position)) return false;
    out->positions.push_back(static_cast<int16_t>(position));
  }
  return true;
}

int parseFailed(int message) {
  msgn(message);
  return -1;
}

}  // namespace

int rawTransferParse(std::span<const uint8_t> value, RawTransferDesc* out) {
  *out = RawTransferDesc{};
  RawReader reader(value);
  uint16_t magic = 0, version = 0;
  if (value.size() < kRawTransferHeadMinimum || !reader.u16(&magic) || magic != kRawTransferMagic)
    return parseFailed(kMsgRawNotTransferValue);
  // The result needs no test: if the read fails, version is still 0 and the next check refuses it.
  reader.u16(&version);
  if (version != 1 && version != 2) {
    msgn(kMsgRawVersion, {static_cast<int64_t>(version)});
    return -1;
  }
  bool whole = reader.u16(&out->slots);
  if (version == 2) {
    uint16_t kind = 0;
    whole = whole && reader.u16(&out->fieldsPlusOne) && reader.u16(&kind) && reader.u16(&out->arrays);
    out->kind = static_cast<int16_t>(kind);
    whole = whole && readSignature(reader, out) && reader.skipTo(alignFour(reader.at())) && readPositions(reader, out);
  } else {
    whole = whole && reader.u16(&out->arrays) && readSignature(reader, out);
    // Version 1 stores no field count, so it is derived from the nonzero type bytes after the
    // array entries, starting at 1 for the "plus one". Type bytes 5, 0, 7 give 3.
    uint16_t fields = 1;
    for (size_t i = size_t{4} * out->arrays; i < out->signature.size(); ++i)
      if (out->signature[i] != 0) ++fields;
    out->fieldsPlusOne = fields;
  }
  whole = whole && reader.text(&out->codePage) && reader.skipTo(alignFour(reader.at()));
  if (!whole) {
    *out = RawTransferDesc{};
    return parseFailed(kMsgRawShort);
  }
  const std::span<const uint8_t> record = reader.rest();
  out->record.assign(record.begin(), record.end());
  return 0;
}

std::vector<uint8_t> rawTransferWrite(const RawTransferDesc& desc, int version) {
  std::vector<uint8_t> out;
  putU16(out, kRawTransferMagic);
  putU16(out, static_cast<uint16_t>(version));
  putU16(out, desc.slots);
  // Version 1 has no place for fieldsPlusOne, kind or positions; parsing such a value recounts the
  // first and leaves the other two at their defaults.
  if (version == 2) {
    putU16(out, desc.fieldsPlusOne);
    putU16(out, static_cast<uint16_t>(desc.kind));
  }
  putU16(out, desc.arrays);
  out.insert(out.end(), desc.signature.begin(), desc.signature.end());
  if (version == 2) {
    padToFour(out);
    if (desc.positions.empty()) {
      putU16(out, 0xFFFF);
    } else {
      for (int16_t position : desc.positions) putU16(out, static_cast<uint16_t>(position));
    }
  }
  out.insert(out.end(), desc.codePage.begin(), desc.codePage.end());
  out.push_back(0);
  padToFour(out);
  out.insert(out.end(), desc.record.begin(), desc.record.end());
  return out;
}

// Bytes that differ only in letter case count as equal. Kind, positions and code page are not
// compared.
bool rawTransferCompatible(const RawTransferDesc& source, const RawTransferDesc& target) {
  if (source.slots != target.slots || source.arrays != target.arrays) return false;
  // Keeps the loop, which runs over the source's length, inside the target's signature.
  if (target.signature.size() < source.signature.size()) return false;
  for (size_t i = 0; i < source.signature.size(); ++i)
    if (std::tolower(source.signature[i]) != std::tolower(target.signature[i])) return false;
  return true;
}
