// The code-page table file: its header, index and table records.
#include "convmap.h"

#include <algorithm>
#include <cstdio>

namespace dlcgen {

namespace {

// Writes bytes over what is already there and grows the string with NULs when they end past its
// end, so fields may be set in any order and a skipped gap reads as zeros. It never shortens the
// string.
void putAt(std::string& out, size_t at, const std::string& bytes) {
  if (out.size() < at + bytes.size()) out.resize(at + bytes.size(), '\0');
  out.replace(at, bytes.size(), bytes);
}

// Zero-padded decimal text: digits(256, 4) gives "0256". The width is only a minimum, so a value
// must fit its field or its extra digits run into the next one.
std::string digits(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

// Low byte first, whatever the host's byte order.
void put16(std::string& out, size_t at, uint16_t value) {
  putAt(out, at, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

void put32(std::string& out, size_t at, uint32_t value) {
  put16(out, at, static_cast<uint16_t>(value & 0xFFFF));
  put16(out, at + 2, static_cast<uint16_t>(value >> 16));
}

// Walks from the highest byte down, undoing put32. The caller must make sure that four bytes exist
// at the offset.
uint32_t get32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  return value;
}

// The 20-byte name field: at most 20 bytes, NUL-padded (a 20-byte name has
// no NUL, as damaged files have it).
std::string nameField(const std::string& name) {
  std::string field = name.substr(0, kCpNameSize);
  field.resize(kCpNameSize, '\0');
  return field;
}

}  // namespace

// Lays out the header, then one fixed-size index entry per record, then the records back to back
// in entry order. The header texts are cut to their field widths so that none spills into the
// next; an empty count is replaced by the real number of entries.
std::string buildConvmap(const std::vector<CpEntry>& entries, const CpFileHeader& header) {
  std::string file(kCpHeaderSize, '\0');
  putAt(file, 0, header.magic.substr(0, 4));
  putAt(file, 4, digits(static_cast<long>(kCpHeaderSize), 2));
  putAt(file, 6, header.version.substr(0, 2));
  putAt(file, 8, header.count.empty() ? digits(static_cast<long>(entries.size()), 3) : header.count.substr(0, 3));
  size_t recordAt = kCpHeaderSize + entries.size() * kCpEntrySize;
  file.resize(recordAt, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const CpEntry& e = entries[i];
    std::string record = e.record;
    // Offsets inside a record count from its own start until its place in the file is known: a
    // stored 512 in a record placed at 1000 becomes 1512. Only the local copy is changed, so the
    // caller's entries can be built again.
    for (size_t at : e.relocations) put32(record, at, get32(record, at) + static_cast<uint32_t>(recordAt));
    const size_t entryAt = kCpHeaderSize + i * kCpEntrySize;
    putAt(file, entryAt, nameField(e.first));
    putAt(file, entryAt + 20, nameField(e.second));
    // An override changes only the number written in the index; the record still lands at
    // recordAt, and its relocations use that place too.
    putAt(file, entryAt + 40, digits(e.offsetOverride >= 0 ? e.offsetOverride : static_cast<long>(recordAt), 7));
    file[entryAt + 47] = e.databaseUse;
    file[entryAt + 48] = static_cast<char>(e.attribute);
    file[entryAt + 49] = static_cast<char>('0' + e.type);
    putAt(file, recordAt, record);
    recordAt += record.size();
  }
  return file;
}

// The length is decimal text, but the kind is binary with its high byte first, unlike put16. Data
// may take at most 512 bytes, since it starts at 4 and the kind sits at 516.
std::string conversionRecord(uint16_t kind, const std::string& data) {
  std::string record(kCpConversionRecord, '\0');
  putAt(record, 0, digits(static_cast<long>(data.size()), 4));
  putAt(record, 4, data);
  record[516] = static_cast<char>(kind >> 8);
  record[517] = static_cast<char>(kind & 0xFF);
  return record;
}

// 256 values of two bytes make 512, which fills the data area exactly up to the kind.
std::string sbUtf8Record(uint16_t kind, const std::array<uint16_t, 256>& values) {
  std::string data;
  for (size_t b = 0; b < 256; ++b) put16(data, 2 * b, values[b]);
  return conversionRecord(kind, data);
}

// The tables start 512 bytes apart though each has 256 entries, so the rest of each slot stays
// NUL.
std::string charTablesRecord(const std::array<uint8_t, 256>& letters, const std::array<uint8_t, 256>& byteClass,
                             const std::array<uint8_t, 256>& trail) {
  std::string record(kCpCharRecord, '\0');
  putAt(record, 0, digits(256, 4));
  putAt(record, 4, bytesOf(letters));
  putAt(record, 516, bytesOf(byteClass));
  putAt(record, 1028, bytesOf(trail));
  return record;
}

std::string caseRecord(const std::array<uint8_t, 256>& upper, const std::array<uint8_t, 256>& lower) {
  std::string record(kCpCaseRecord, '\0');
  putAt(record, 0, digits(256, 4));
  putAt(record, 4, bytesOf(upper));
  putAt(record, 516, bytesOf(lower));
  return record;
}

std::string utf8CaseRecord(const CasePairs& upper, const CasePairs& lower) {
  std::string record(kCpUtf8CaseRecord, '\0');
  const size_t starts[] = {6, 6 + 2 * kCpUtf8CaseWords};
  const CasePairs* lists[] = {&upper, &lower};
  for (int l = 0; l < 2; ++l) {
    size_t at = starts[l];
    // A pair takes two words, so a list holds half as many pairs as words. Further pairs are
    // dropped, which keeps the upper list from running into the lower one.
    const size_t pairs = std::min(lists[l]->size(), kCpUtf8CaseWords / 2);
    for (size_t i = 0; i < pairs; ++i, at += 4) {
      put16(record, at, (*lists[l])[i].first);
      put16(record, at + 2, (*lists[l])[i].second);
    }
  }
  record.resize(kCpUtf8CaseRecord);
  return record;
}

std::string collationRecord(const std::array<uint8_t, 256>& caseSensitive,
                            const std::array<uint8_t, 256>& caseInsensitive, uint8_t kind, uint8_t secondKind) {
  std::string record(kCpCollationRecord, '\0');
  putAt(record, 0, digits(256, 4));
  putAt(record, 4, bytesOf(caseSensitive));
  putAt(record, 516, bytesOf(caseInsensitive));
  record[1028] = static_cast<char>(kind);
  record[1029] = static_cast<char>(secondKind);
  return record;
}

// Builds one record from three 128-byte descriptors at 8, 136 and 264, ending before the kind, and
// appends each plane's arrays behind them. The offsets are relative to the record and listed as
// relocations for buildConvmap to adjust.
CpEntry dbcsUtf8Entry(const std::string& codePage, uint16_t kind, const std::array<CpPlane, 3>& planes) {
  CpEntry entry;
  entry.first = codePage;
  entry.second = "UTF-8";
  entry.attribute = static_cast<uint8_t>(kind);
  // The descriptors lie inside the conversion record, which keeps its kind
  // at 516; the arrays follow it.
  std::string record = conversionRecord(kind, "");
  for (size_t p = 0; p < 3; ++p) {
    const CpPlane& plane = planes[p];
    std::string d(128, '\0');
    // An array is read 6 bytes past its recorded offset.
    const std::vector<uint16_t>* arrays[] = {&plane.indexToUcs, &plane.blockOffsets, &plane.entries};
    for (size_t a = 0; a < 3; ++a) {
      // An empty array keeps offset zero and gets no relocation, so the zero survives into the
      // file.
      if (arrays[a]->empty()) continue;
      put32(d, 28 + 4 * a, static_cast<uint32_t>(record.size() - 6));
      // Position of the offset just stored, seen from the record's start: plane 1, array 2 gives 8
      // + 128 + 28 + 8 = 172.
      entry.relocations.push_back(8 + 128 * p + 28 + 4 * a);
      for (uint16_t word : *arrays[a]) put16(record, record.size(), word);
    }
    if (!plane.indexToUcs.empty()) d[0] = 1;  // a present plane
    const uint16_t fields[] = {plane.firstCode, plane.indexBase, plane.lastBeforeHole, plane.holeSize,
                               static_cast<uint16_t>(plane.indexToUcs.size()), plane.lowUcs, plane.highUcs,
                               plane.blockShift, plane.valueShift, plane.replacement};
    for (size_t f = 0; f < std::size(fields); ++f) put16(d, 40 + 2 * f, fields[f]);
    // Five ranges of six bytes fill 60 to 89; a sixth would reach the lead and trail bytes at 92.
    for (size_t r = 0; r < plane.ranges.size() && r < 5; ++r)
      for (size_t w = 0; w < 3; ++w) put16(d, 60 + 6 * r + 2 * w, plane.ranges[r][w]);
    const uint8_t bytes[] = {plane.firstLead,  plane.lastLead1,   plane.firstLead2, plane.lastLead2,
                             plane.firstTrail, plane.lastTrail1,  plane.firstTrail2, plane.lastTrail2,
                             plane.firstTrail3, plane.lastTrail3};
    for (size_t b = 0; b < std::size(bytes); ++b) d[92 + b] = static_cast<char>(bytes[b]);
    put16(d, 102, static_cast<uint16_t>(plane.blockOffsets.size()));
    put16(d, 104, static_cast<uint16_t>(plane.entries.size()));
    put16(d, 108, plane.positionMask);
    put16(d, 110, plane.runMask);
    d[112] = static_cast<char>(plane.leadGap);
    d[114] = static_cast<char>(plane.trailGap1);
    d[115] = static_cast<char>(plane.positionsPerLead);
    d[116] = static_cast<char>(plane.trailGap3);
    putAt(record, 8 + 128 * p, d);
  }
  entry.record = record;
  return entry;
}

// The header length is stored high byte first. At least six bytes are reserved so the fixed fields
// fit even when a smaller length is given, while the tables still go 512 bytes past the stated
// length. The case-insensitive table comes first here, the reverse of collationRecord.
std::string buildDvzcoll(const DvzcollFile& file) {
  std::string image(std::max<size_t>(file.headerLength, 6) + 512, '\0');
  image[0] = static_cast<char>(file.headerLength >> 8);
  image[1] = static_cast<char>(file.headerLength & 0xFF);
  image[2] = static_cast<char>(file.version);
  image[3] = file.feIsZero ? 1 : 0;
  image[4] = file.userRoutines ? 1 : 0;
  putAt(image, size_t{file.headerLength} + 512, bytesOf(file.caseInsensitive) + bytesOf(file.caseSensitive));
  return image;
}

}  // namespace dlcgen
