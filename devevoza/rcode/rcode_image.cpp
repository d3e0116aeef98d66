/*
 * Turns handles into bounded reads of a procedure's segments, parses single expression cells, and
 * packs an image into one file and back. A handle becomes a place, rcResolve judges that place,
 * and rcBytes, rcRead and rcHeader go through this check before they touch a byte. Cells are
 * parsed one level at a time: the parser reports where the operands lie and does not descend into
 * them. The image owns no bytes, so views, texts and decoded images last only as long as the
 * buffer beneath them.
 */
#include "devevoza/rcode/rcode_image.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// Little-endian and unchecked: the caller must have made sure that both bytes lie inside the span.
uint16_t imageU16(std::span<const uint8_t> bytes, uint32_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
constexpr uint32_t roundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// Opcodes whose slots hold data (constants, numbers, text strings, and the
// attribute, list-value and COM-call operands, whose own layouts are read as
// data), and those whose first operand is data and the others cells (field
// reference with a subscript, in-list). Slot lengths add up either way.
constexpr std::array<uint8_t, 33> kDataOpcodes = {
    37, 38, 152, 159, 168, 61,  62,  66,  121, 89,  90,  91, 92, 41, 42, 49, 50,
    63, 218, 224, 225, 230, 95, 161, 162, 157, 206, 235, 34, 35, 106, 117, 129};
constexpr std::array<uint8_t, 4> kFirstOperandDataOpcodes = {52, 107, 115, 131};

}  // namespace

int rcDataOperands(int opcode) {
  if (opcode == 130 || opcode == 132 ||
      std::find(kDataOpcodes.begin(), kDataOpcodes.end(), opcode) != kDataOpcodes.end())
    return kOperatorAllData;
  if (std::find(kFirstOperandDataOpcodes.begin(), kFirstOperandDataOpcodes.end(), opcode) !=
      kFirstOperandDataOpcodes.end())
    return 1;
  // Numbers that are no operator also end here, so this answer does not show that an opcode
  // exists.
  return 0;
}

// Code handles pack two values: 0x0012 is segment 2, offset 0x0010, while as an initial-value or
// text handle it is simply offset 0x0012.
RcPlace rcPlace(RcSeg kind, SegHandle handle) {
  if (kind == RcSeg::Acode || kind == RcSeg::Ecode)
    return {kind, rcHandleSegment(handle), rcHandleOffset(handle)};
  return {kind, 0, handle};
}

std::string rcPlaceName(const RcPlace& place) {
  static const char* const kPrefix[] = {"a", "e", "iv", "tx"};
  char text[24];
  if (place.kind == RcSeg::Acode || place.kind == RcSeg::Ecode)
    std::snprintf(text, sizeof text, "%s%d:%04x", kPrefix[static_cast<int>(place.kind)],
                  place.segment, place.offset);
  else
    std::snprintf(text, sizeof text, "%s:%04x", kPrefix[static_cast<int>(place.kind)], place.offset);
  return text;
}

// The initial-value and text segments exist only as number 0; another number gives an empty span,
// just as an absent segment does.
std::span<const uint8_t> rcSegment(const RcodeImage& image, RcSeg kind, int segment) {
  if (segment < 0 || segment >= kRcCodeSegments) return {};
  switch (kind) {
    case RcSeg::Acode: return image.acode[segment];
    case RcSeg::Ecode: return image.ecode[segment];
    case RcSeg::InitVal: return segment == 0 ? image.initVal : std::span<const uint8_t>{};
    case RcSeg::Text: return segment == 0 ? image.text : std::span<const uint8_t>{};
  }
  return {};
}

RcResolve rcResolve(const RcodeImage& image, const RcPlace& place, uint32_t size) {
  std::span<const uint8_t> segment = rcSegment(image, place.kind, place.segment);
  // An empty segment counts as absent, so even a zero-size request fails here.
  if (segment.empty()) return RcResolve::NoSegment;
  if (place.kind == RcSeg::InitVal && place.offset % 4 != 0) return RcResolve::Misaligned;
  // Testing the offset first keeps the subtraction from wrapping. A size of 0 exactly at the
  // segment's end passes.
  if (place.offset > segment.size() || size > segment.size() - place.offset)
    return RcResolve::OutOfRange;
  return RcResolve::Ok;
}

std::span<const uint8_t> rcBytes(const RcodeImage& image, const RcPlace& place, uint32_t size) {
  // An empty span therefore means either a failed check or a request for no bytes.
  if (size == 0 || rcResolve(image, place, size) != RcResolve::Ok) return {};
  return rcSegment(image, place.kind, place.segment).subspan(place.offset, size);
}

std::optional<ProcedureHeader> rcHeader(const RcodeImage& image) {
  return rcRead<ProcedureHeader>(image, RcPlace{RcSeg::InitVal, 0, 0});
}

// Handle 0 gets no special treatment: it reads the string at offset 0, so a caller for whom 0
// means none must test that first.
std::optional<std::string_view> rcText(const RcodeImage& image, SegHandle handle) {
  if (handle >= image.text.size()) return std::nullopt;
  std::span<const uint8_t> rest = image.text.subspan(handle);
  auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (end == rest.end()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(rest.data()),
                          static_cast<size_t>(end - rest.begin()));
}

namespace {

// The operands of an ordinary or list cell follow the head one after the
// other, by their slot lengths; an empty (or negative) slot ends them. Data
// shorter than its 4-byte piece (a 16-bit number, length 2) is padded to
// it; an operand that is a cell must itself be a multiple of 4 long.
RcCellFault cellOperandsInOrder(RcCell& cell, const std::vector<int16_t>& slots, uint32_t room) {
  uint32_t at = cell.headSize;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Read as signed, a slot of 0x8000 or more is negative and ends the operands like a zero does.
    if (slots[i] <= 0) break;
    uint32_t length = static_cast<uint16_t>(slots[i]);
    const bool data = cell.dataOperands == kOperatorAllData || static_cast<int>(i) < cell.dataOperands;
    // A 2-byte number takes up 4 bytes here, but its recorded length stays 2. A cell operand gets
    // no padding, so an odd length fails the next test.
    const uint32_t span = data ? roundUp4(length) : length;
    if (span % 4 != 0) return RcCellFault::NotAligned;
    // The difference cannot wrap: the caller has checked that the head fits the room, and each
    // step adds no more than what is left.
    if (span > room - at) return RcCellFault::Truncated;
    cell.operands.push_back({at, length});
    at += span;
  }
  cell.size = at;
  return RcCellFault::None;
}

// Extended cells store operand offsets and a total length instead of slot lengths, and the two
// must agree. With 2 operands the head is 12 bytes; offsets 12 and 16 with length 24 give operands
// of 4 and 8 bytes.
RcCellFault parseExtended(std::span<const uint8_t> bytes, RcCell& cell, uint32_t room) {
  if (room < sizeof(ExtendedCellHead)) return RcCellFault::Truncated;
  int count = bytes[3];
  cell.extended = true;
  cell.opcode = imageU16(bytes, 4);
  // Opcodes below 256 have the ordinary form and are refused here.
  if (cell.opcode < 256 || cell.opcode >= kOperatorCount) return RcCellFault::BadOpcode;
  uint32_t length = imageU16(bytes, 6);
  cell.headSize = roundUp4(8u + 2u * static_cast<uint32_t>(count));
  // This must come before the loop, which reads the offset table inside the head without further
  // checks.
  if (cell.headSize > room || length > room) return RcCellFault::Truncated;
  if (length % 4 != 0) return RcCellFault::NotAligned;
  if (length < cell.headSize) return RcCellFault::LengthOff;
  uint32_t expected = cell.headSize;
  for (int i = 0; i < count; ++i) {
    uint32_t offset = imageU16(bytes, 8u + 2u * static_cast<uint32_t>(i));
    uint32_t next = i + 1 < count ? imageU16(bytes, 8u + 2u * static_cast<uint32_t>(i + 1)) : length;
    // Operands must lie back to back, the first right behind the padded head, so gaps and overlaps
    // are both refused.
    if (offset != expected || next < offset || next > length) return RcCellFault::LengthOff;
    if ((next - offset) % 4 != 0) return RcCellFault::NotAligned;
    cell.operands.push_back({offset, next - offset});
    expected = next;
  }
  // Matters for a cell without operands, where the loop never runs: its length must equal its head
  // size.
  if (expected != length) return RcCellFault::LengthOff;
  cell.size = length;
  return RcCellFault::None;
}

}  // namespace

// On a fault the size stays 0, though the type, opcode and operands read so far may be filled in.
RcCell rcCellParse(std::span<const uint8_t> segment, uint32_t offset, uint32_t room,
                   RcCellFault* fault) {
  // The fault is preset to Truncated, so the plain early returns below all report a lack of room.
  RcCell cell;
  *fault = RcCellFault::Truncated;
  if (offset > segment.size()) return cell;
  // The caller's room is cut to what the segment still holds, so later checks need only compare
  // with room.
  room = std::min<uint32_t>(room, static_cast<uint32_t>(segment.size()) - offset);
  if (room < 4) return cell;
  std::span<const uint8_t> bytes = segment.subspan(offset, room);
  cell.type = bytes[0];
  cell.opcode = bytes[1];
  if (cell.opcode == kOpExtended) {
    *fault = parseExtended(bytes, cell, room);
    return cell;
  }
  std::vector<int16_t> slots;
  uint32_t at = 2;
  if (cell.opcode == kOpList) {
    // 16-bit lengths up to the 0xFFFF that ends them.
    for (;; at += 2) {
      if (at + 2 > room) return cell;
      uint16_t slot = imageU16(bytes, at);
      // Tested before the signed conversion, where the end mark would turn into -1 and look like
      // an empty slot.
      if (slot == kListSlotEnd) break;
      slots.push_back(static_cast<int16_t>(slot));
    }
    // The end mark belongs to the head: after three slots it lies at byte 8, so the head is 10
    // bytes, padded to 12.
    cell.headSize = roundUp4(at + 2);
  } else {
    int count = rcOperandCount(cell.opcode);
    if (count < 0) {
      *fault = RcCellFault::BadOpcode;
      return cell;
    }
    cell.headSize = rcCellHeadSize(count);
    // The slots are read unchecked below, so the whole head must fit first. Two operands need 6
    // bytes, padded to 8.
    if (cell.headSize > room) return cell;
    for (int i = 0; i < count; ++i, at += 2) slots.push_back(static_cast<int16_t>(imageU16(bytes, at)));
  }
  // For a list, the end mark may fit while the padding behind it does not.
  if (cell.headSize > room) return cell;
  cell.dataOperands = rcDataOperands(cell.opcode);
  *fault = cellOperandsInOrder(cell, slots, room);
  return cell;
}

// Writes a copy of each segment that has bytes and leaves empty ones out; decoding gives those
// back as empty views. An image with just one 8-byte segment becomes 24 bytes: file head, segment
// head, data.
std::vector<uint8_t> rcImageEncode(const RcodeImage& image) {
  struct Part {
    RcSeg kind;
    int number;
    std::span<const uint8_t> bytes;
  };
  std::vector<Part> parts;
  for (int n = 0; n < kRcCodeSegments; ++n) {
    if (!image.acode[n].empty()) parts.push_back({RcSeg::Acode, n, image.acode[n]});
    if (!image.ecode[n].empty()) parts.push_back({RcSeg::Ecode, n, image.ecode[n]});
  }
  if (!image.initVal.empty()) parts.push_back({RcSeg::InitVal, 0, image.initVal});
  if (!image.text.empty()) parts.push_back({RcSeg::Text, 0, image.text});
  RcImageFileHead head{{'K', 'V', 'R', 'C'}, kRcImageFileVersion, static_cast<uint16_t>(parts.size())};
  std::vector<uint8_t> file(sizeof head);
  std::memcpy(file.data(), &head, sizeof head);
  for (const Part& part : parts) {
    RcImageSegmentHead segment{static_cast<uint8_t>(part.kind), static_cast<uint8_t>(part.number), 0,
                               static_cast<uint32_t>(part.bytes.size())};
    const auto* raw = reinterpret_cast<const uint8_t*>(&segment);
    file.insert(file.end(), raw, raw + sizeof segment);
    file.insert(file.end(), part.bytes.begin(), part.bytes.end());
  }
  return file;
}

// Segments may come in any order, and a repeated one replaces the earlier view. On false the image
// may hold the segments read before the failure.
bool rcImageDecode(std::span<const uint8_t> file, RcodeImage* image) {
  *image = RcodeImage{};
  RcImageFileHead head;
  if (file.size() < sizeof head) return false;
  std::memcpy(&head, file.data(), sizeof head);
  if (std::memcmp(head.magic, "KVRC", 4) != 0 || head.version != kRcImageFileVersion) return false;
  size_t at = sizeof head;
  for (int i = 0; i < head.segmentCount; ++i) {
    RcImageSegmentHead segment;
    // The position never passes the file's end, because each step is checked before it is taken,
    // so this subtraction cannot wrap.
    if (file.size() - at < sizeof segment) return false;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    at += sizeof segment;
    // The number is bounded for every kind since it indexes the code arrays; for initial values
    // and text it is otherwise ignored.
    if (segment.length > file.size() - at || segment.number >= kRcCodeSegments) return false;
    std::span<const uint8_t> bytes = file.subspan(at, segment.length);
    at += segment.length;
    switch (static_cast<RcSeg>(segment.kind)) {
      case RcSeg::Acode: image->acode[segment.number] = bytes; break;
      case RcSeg::Ecode: image->ecode[segment.number] = bytes; break;
      case RcSeg::InitVal: image->initVal = bytes; break;
      case RcSeg::Text: image->text = bytes; break;
      default: return false;
    }
  }
  // Bytes left over behind the last counted segment make the file invalid.
  return at == file.size();
}
