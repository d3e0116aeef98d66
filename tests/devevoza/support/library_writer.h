// Test support: writes procedure libraries of both formats from r-code
// files, since the runtime itself only reads them. Format 7 keeps each
// member as written and lays the directory out in 512-byte blocks; format 8
// puts a 12-byte slot before every segment of a member, on 4-byte bounds,
// and writes the directory as one run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_file.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"

namespace dvztest {

// One member to be written: the name goes into the directory entry as given, and the bytes must
// start with an RcFileHeader when the mapped format is written.
struct LibraryMemberIn {
  std::string name;
  std::vector<uint8_t> rcode;  // a whole .r file
};

// The sizes of a .r file's segments in file order (the Debugger last).
inline std::vector<uint32_t> rcodeSegmentSizes(const std::vector<uint8_t>& rcode) {
  // Headers and table entries are copied out with memcpy because their offsets in the byte vector
  // need not suit the alignment of the structs.
  RcFileHeader header;
  std::memcpy(&header, rcode.data(), sizeof header);
  const size_t tableAt = sizeof header + header.optionalLength;
  RcSegTable909 t{};
  size_t fixed = sizeof(RcSegTable909);
  if (header.version == kRcFileVersion909) {
    std::memcpy(&t, rcode.data() + tableAt, sizeof t);
  } else {
    RcSegTable908 s;
    std::memcpy(&s, rcode.data() + tableAt, sizeof s);
    fixed = sizeof s;
    // The older table is carried over into the newer layout so that one walk serves both. Its
    // single acodeSize takes element 0; the other elements keep the zero from the initialization
    // and count as absent segments.
    t.initValSize = s.initValSize;
    t.acodeSize[0] = s.acodeSize;
    std::memcpy(t.ecodeSize, s.ecodeSize, sizeof t.ecodeSize);
    t.debugSize = s.debugSize;
    t.iprocCount = s.iprocCount;
    t.frameCount = s.frameCount;
    t.textDirLength = s.textDirLength;
  }
  std::vector<uint32_t> sizes{t.initValSize};
  for (uint16_t size : t.acodeSize) sizes.push_back(size);
  for (uint16_t size : t.ecodeSize) sizes.push_back(size);
  size_t at = tableAt + fixed;
  for (uint16_t i = 0; i < t.iprocCount; ++i, at += sizeof(RcIprocEntry)) {
    RcIprocEntry entry;
    std::memcpy(&entry, rcode.data() + at, sizeof entry);
    sizes.push_back(entry.size);
  }
  for (uint16_t f = 0; f < t.frameCount; ++f, at += sizeof(RcFrameEntry)) {
    RcFrameEntry entry;
    std::memcpy(&entry, rcode.data() + at, sizeof entry);
    // The first frame entry adds no size, yet the loop still steps over it, so the text directory
    // is found at the right offset.
    if (f) sizes.push_back(entry.size);
  }
  const size_t dirEnd = at + t.textDirLength;
  // Each text entry is a null-ended name followed by its tail. A zero byte where a name would
  // start ends the directory before its stated length.
  while (at < dirEnd && rcode[at]) {
    at += std::strlen(reinterpret_cast<const char*>(rcode.data() + at)) + 1;
    RcTextEntryTail tail;
    std::memcpy(&tail, rcode.data() + at, sizeof tail);
    sizes.push_back(tail.size);
    at += sizeof tail;
  }
  sizes.push_back(t.debugSize);
  return sizes;
}

// A member laid out for a mapped library: header and table as written,
// then each present segment behind its slot.
inline std::vector<uint8_t> mappedMember(const std::vector<uint8_t>& rcode) {
  RcFileHeader header;
  std::memcpy(&header, rcode.data(), sizeof header);
  // Segments are found only by adding up sizes from here, so the size list has to be in file
  // order.
  const size_t segmentsAt = sizeof header + header.optionalLength + header.tableLength;
  std::vector<uint8_t> out(rcode.begin(), rcode.begin() + static_cast<ptrdiff_t>(segmentsAt));
  size_t from = segmentsAt;
  for (uint32_t size : rcodeSegmentSizes(rcode)) {
    // An absent segment gets no slot.
    if (!size) continue;
    // Rounds up to a multiple of 4, so 13 becomes 16. The bound is relative to the member's start
    // and holds in the library because writeLibrary aligns each member too.
    out.resize((out.size() + 3) & ~size_t{3});
    uint8_t slot[kRcSlotSize] = {};
    slot[kRcSlotFlags] = kRcSlotInPlace;
    slot[kRcSlotCheck] = kRcSlotCheckValue;
    std::memcpy(slot + kRcSlotSegment, &kRcSlotNoSegment, 2);
    out.insert(out.end(), slot, slot + kRcSlotSize);
    out.insert(out.end(), rcode.begin() + static_cast<ptrdiff_t>(from),
               rcode.begin() + static_cast<ptrdiff_t>(from + size));
    from += size;
  }
  return out;
}

// Builds a directory entry: start byte, name length, name, tail. The length takes one byte, so a
// name may have at most 255 bytes.
inline std::vector<uint8_t> libraryEntry(const std::string& name, uint32_t offset, uint32_t size) {
  std::vector<uint8_t> entry{kLibEntryStart, static_cast<uint8_t>(name.size())};
  entry.insert(entry.end(), name.begin(), name.end());
  LibEntryTail tail{};
  putU32BE(tail.offset, offset);
  tail.kind = 1;
  putU32BE(tail.size, size);
  // A fixed time keeps the output the same for the same members.
  putU32BE(tail.time, 1700000000);
  // The checksum runs over the name and then the tail from its third byte, so the tail's other
  // fields must be filled in before this point.
  std::vector<uint8_t> covered(name.begin(), name.end());
  const auto* after = reinterpret_cast<const uint8_t*>(&tail) + 2;
  covered.insert(covered.end(), after, after + kLibEntryCrcCovered);
  putU16BE(tail.crc, utCrc16(0, covered.data(), static_cast<int>(covered.size())));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&tail);
  entry.insert(entry.end(), bytes, bytes + sizeof tail);
  return entry;
}

inline std::vector<uint8_t> writeLibrary(uint8_t format, const std::vector<LibraryMemberIn>& members,
                                         const char* codePage = "") {
  // Space for the header is reserved first and filled last, since the directory's offset is known
  // only after the members are written.
  std::vector<uint8_t> out(sizeof(LibHeader), 0);
  std::vector<std::vector<uint8_t>> entries;
  for (const LibraryMemberIn& member : members) {
    out.resize((out.size() + 3) & ~size_t{3});
    const std::vector<uint8_t> bytes = format == kLibFormatMapped ? mappedMember(member.rcode) : member.rcode;
    // The offset is taken after the padding and before the member is appended. The size is that of
    // the bytes as stored, so for a mapped member it includes slots and padding.
    entries.push_back(libraryEntry(member.name, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(bytes.size())));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto directoryOffset = static_cast<uint32_t>(out.size());
  if (format == kLibFormatMapped) {
    for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  } else {
    size_t blockUsed = 0;
    for (const auto& entry : entries) {
      // One byte per block is kept for the end mark. With 500 of 512 bytes used, a 20-byte entry
      // does not fit in 511, so the end mark and 11 zeros complete the block and the entry opens
      // the next one.
      if (blockUsed + entry.size() > kLibDirectoryBlock - 1) {
        out.push_back(kLibBlockEnd);
        out.resize(out.size() + (kLibDirectoryBlock - blockUsed - 1), 0);
        blockUsed = 0;
      }
      out.insert(out.end(), entry.begin(), entry.end());
      blockUsed += entry.size();
    }
    // The last block is closed and padded the same way; a library without members still gets one
    // whole block.
    out.push_back(kLibBlockEnd);
    out.resize(out.size() + (kLibDirectoryBlock - blockUsed - 1), 0);
  }
  LibHeader header{};
  header.magic = kLibMagicByte;
  header.format = format;
  std::strncpy(header.codePage, codePage, kLibCodePageName);
  putU16BE(header.entryCount, static_cast<uint16_t>(entries.size()));
  putU32BE(header.directoryOffset, directoryOffset);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  // Computed once the other header fields are set, as the covered range is read from the finished
  // struct.
  putU16BE(header.crc, utCrc16(0, bytes + kLibHeaderCrcFrom, kLibHeaderCrcLength));
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

}  // namespace dvztest
