/*
 * Finds the segments of a plain .r file and hands them out as views, so the file bytes must
 * outlive the image. The version in the header picks the table layout, and a 908 table is copied
 * into the 909 form so that one path serves both. The segment views are then cut from the area
 * behind the table, and the text view comes last, through the first entry of the text directory.
 */
#include "devevoza/rcode/rcode_file.h"

#include <cstring>

#include "devevoza/rcode/rcode_image.h"

namespace {

template <class T>
bool fileRecord(std::span<const uint8_t> file, uint64_t at, T* out) {
  // Subtracting only after the first test keeps a large position from wrapping the sum past the
  // check.
  if (at > file.size() || sizeof(T) > file.size() - at) return false;
  std::memcpy(out, file.data() + at, sizeof(T));
  return true;
}

}  // namespace

bool rcFileImage(std::span<const uint8_t> file, RcodeImage* image) {
  RcFileHeader header;
  if (!fileRecord(file, 0, &header) || header.magic != kRcFileMagic) return false;
  const uint64_t tableAt = sizeof header + header.optionalLength;
  // Zeroed because a 908 table fills action segment 0 alone; segments 1 to 3 then become empty
  // views.
  RcSegTable909 t{};
  // The table's size as stored in the file, 68 or 48 bytes, since the variable parts start behind
  // that and not behind the widened copy.
  uint64_t fixed = sizeof t;
  if (header.version == kRcFileVersion909) {
    if (!fileRecord(file, tableAt, &t)) return false;
  } else if (header.version == kRcFileVersion908) {
    RcSegTable908 s;
    if (!fileRecord(file, tableAt, &s)) return false;
    fixed = sizeof s;
    t.acodeOffset[0] = s.acodeOffset;
    t.acodeSize[0] = s.acodeSize;
    std::memcpy(t.ecodeOffset, s.ecodeOffset, sizeof t.ecodeOffset);
    std::memcpy(t.ecodeSize, s.ecodeSize, sizeof t.ecodeSize);
    t.initValSize = s.initValSize;
    t.iprocCount = s.iprocCount;
    t.frameCount = s.frameCount;
    t.textDirLength = s.textDirLength;
  } else {
    return false;
  }
  const uint64_t segmentsAt = tableAt + header.tableLength;
  if (header.tableLength < fixed || segmentsAt > file.size()) return false;
  const std::span<const uint8_t> area = file.subspan(segmentsAt);
  auto view = [&](uint32_t offset, uint32_t size, std::span<const uint8_t>* out) {
    if (offset > area.size() || size > area.size() - offset) return false;
    *out = area.subspan(offset, size);
    return true;
  };
  *image = RcodeImage{};
  // A false return from here on leaves the image partly filled, so it must not be used then.
  if (!view(0, t.initValSize, &image->initVal)) return false;
  for (int i = 0; i < kRcCodeSegments; ++i)
    if (!view(t.acodeOffset[i], t.acodeSize[i], &image->acode[i]) ||
        !view(t.ecodeOffset[i], t.ecodeSize[i], &image->ecode[i]))
      return false;
  // The first text entry behind the internal-procedure and frame entries.
  const uint64_t dirAt = tableAt + fixed + uint64_t{t.iprocCount} * sizeof(RcIprocEntry) +
                         uint64_t{t.frameCount} * sizeof(RcFrameEntry);
  if (t.textDirLength == 0) return true;
  if (dirAt + t.textDirLength > segmentsAt) return false;
  const auto* dir = reinterpret_cast<const char*>(file.data() + dirAt);
  const size_t length = strnlen(dir, t.textDirLength);
  RcTextEntryTail tail;
  // An empty name is the zero byte that closes the directory: the file has no text segment, which
  // is no failure.
  if (length == 0) return true;
  // The name, its zero and the 38-byte tail must fit: a 9-character name needs 48 bytes.
  if (length + 1 + sizeof tail > t.textDirLength) return false;
  std::memcpy(&tail, dir + length + 1, sizeof tail);
  return view(tail.offset, tail.size, &image->text);
}
