// A read-only view of one procedure's r-code segments (Acode and Ecode
// segments 0-3, the initial-value segment, the text segment), handle
// decoding, bounded reads, expression-cell parsing, and the image file that
// `kvrcdump` reads. Nothing here trusts the bytes: every read is checked
// against its segment, so tools may look at damaged r-code.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"

enum class RcSeg : uint8_t { Acode = 0, Ecode = 1, InitVal = 2, Text = 3 };

struct RcodeImage {
  std::span<const uint8_t> acode[kRcCodeSegments];
  std::span<const uint8_t> ecode[kRcCodeSegments];
  std::span<const uint8_t> initVal;
  std::span<const uint8_t> text;
};

// Where a handle points.
struct RcPlace {
  RcSeg kind = RcSeg::InitVal;
  int segment = 0;
  uint32_t offset = 0;
  bool operator==(const RcPlace&) const = default;
};
RcPlace rcPlace(RcSeg kind, SegHandle handle);
// "a0:0010", "e1:0024", "iv:0008", "tx:0003".
std::string rcPlaceName(const RcPlace& place);

std::span<const uint8_t> rcSegment(const RcodeImage& image, RcSeg kind, int segment);

enum class RcResolve : uint8_t { Ok, NoSegment, OutOfRange, Misaligned };
// Whether `size` bytes at the place lie inside an existing segment; initial-
// value records must also be 4-aligned (allocations are rounded up to 4).
RcResolve rcResolve(const RcodeImage& image, const RcPlace& place, uint32_t size);
// The bytes, or an empty span when they do not resolve.
std::span<const uint8_t> rcBytes(const RcodeImage& image, const RcPlace& place, uint32_t size);

// A record copied out of the image (no alignment assumed), or nothing.
template <class T>
std::optional<T> rcRead(const RcodeImage& image, const RcPlace& place) {
  std::span<const uint8_t> bytes = rcBytes(image, place, sizeof(T));
  if (bytes.empty()) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}
// The header at the start of the initial-value segment.
std::optional<ProcedureHeader> rcHeader(const RcodeImage& image);
// The NUL-ended text at a text handle; nothing when it runs past the segment.
std::optional<std::string_view> rcText(const RcodeImage& image, SegHandle handle);

// One expression cell, parsed within the bytes it may occupy.
struct RcCell {
  uint8_t type = 0;
  int opcode = 0;
  bool extended = false;
  int dataOperands = 0;  // how many leading operands are data, not cells
  uint32_t headSize = 0;
  uint32_t size = 0;  // head plus operands
  struct Operand {
    uint32_t offset;  // from the cell start
    uint32_t length;
  };
  std::vector<Operand> operands;
};
enum class RcCellFault : uint8_t {
  None,
  Truncated,    // the head or an operand passes the room the cell has
  BadOpcode,    // no operator of that number
  NotAligned,   // a cell or operand length that is not a multiple of 4
  LengthOff,    // an extended cell's stored length or offsets disagree
};
// Parses the cell at `offset` of `segment`, which may use at most `room`
// bytes; `fault` says why it does not parse.
RcCell rcCellParse(std::span<const uint8_t> segment, uint32_t offset, uint32_t room,
                   RcCellFault* fault);
// How many leading operands of the opcode hold data rather than cells:
// 0, 1 (field reference with a subscript, in-list) or kOperatorAllData.
inline constexpr int kOperatorAllData = 255;
int rcDataOperands(int opcode);

// The image file: a head, then per segment a segment head and its bytes.
#pragma pack(push, 1)
struct RcImageFileHead {
  char magic[4];  // "KVRC"
  uint16_t version;
  uint16_t segmentCount;
};
struct RcImageSegmentHead {
  uint8_t kind;  // RcSeg
  uint8_t number;
  uint16_t reserved;
  uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(RcImageFileHead) == 8 && sizeof(RcImageSegmentHead) == 8);
inline constexpr uint16_t kRcImageFileVersion = 1;

std::vector<uint8_t> rcImageEncode(const RcodeImage& image);
// The image viewing into `file`; false for a file that is not one.
bool rcImageDecode(std::span<const uint8_t> file, RcodeImage* image);
