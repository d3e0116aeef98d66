// The code-page table file: its header and index, the lookup of conversion
// tables (direct or chained through a hub code page), character tables and
// case tables, each read once and kept for the process.

#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "devevoza/session/cp_tables.h"
#include "devevoza/session/dbcs_utf8.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/sb_utf8.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/pool.h"
#include "devevoza/session/utf8_codec.h"
#include "cp_file_read.h"
#include "cp_guard.h"
#include "cp_index.h"

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 64;
// A conversion record is a 4-digit length, up to 512 bytes of data and, at byte 516, the kind
// word, so data of the largest length ends just before the kind.
constexpr size_t kConversionRecord = 528;
constexpr size_t kConversionData = 512;
constexpr size_t kCharRecord = 1552;
constexpr size_t kCaseRecord = 1040;
constexpr size_t kUtf8CaseRecord = 5968;
// Counted in 16-bit words per list: two lists of 2976 bytes starting at byte 6 end at byte 5958,
// inside the 5968-byte record.
constexpr size_t kUtf8CaseWords = 1488;
constexpr size_t kMapLength = 256;
// The options are bits and may be combined; findTable tests each one on its own.
constexpr int kOptionDatabase = 1;
constexpr int kOptionQuiet = 2;

// One resolved pair of names. entry points into TableStore::index, so it holds only while that
// vector keeps its elements; findTable goes through it to reach the table and the database check.
struct ConversionNode {
  std::string first, second;
  const CpTable* table;
  uint16_t key;
  const CpIndexEntry* entry;
};

struct ChainNode {
  std::string first, second;
  CpTable table;
};

// Everything loaded; nothing is unloaded while the process runs.
struct TableStore {
  // The loaded tables sit in deques because adding at the end of a deque leaves earlier elements
  // where they are. Callers, index entries and chains hold plain pointers to them, which a growing
  // vector would break.
  CpFile file;
  int version = 0;
  std::vector<CpIndexEntry> index;
  std::deque<ConversionNode> conversions;  // load order
  std::deque<ChainNode> chains;
  std::deque<CpCharTable> charTables;
  std::deque<CpTable> tables;
  // Byte-map data, owned here while the CpTable only points at it. The inner vectors must not be
  // resized once their data() has been handed out; the same goes for planeArrays and casePages.
  std::deque<std::vector<uint8_t>> data;
  std::deque<std::unique_ptr<CpSbUtf8Pair>> sbPairs;
  std::deque<CpDbcsUtf8Table> dbcsTables;
  std::deque<std::vector<uint16_t>> planeArrays;
  std::deque<CpCaseTable> caseTables;
  std::deque<CpUtf8CaseTable> utf8CaseTables;
  std::deque<std::vector<uint16_t>> casePages;
};

TableStore& store() {
  static TableStore s;
  return s;
}

const char* fileName() { return store().file.name.c_str(); }

// An exact comparison, so names must already be in upper case, as cpFindTable and readIndex make
// them.
bool isHub(const std::string& name) { return name == "UTF-8" || name == "UCS2"; }

// ---- Reading the index ------------------------------------------------------

int badHeader() {
  msgn(kMsgCpBadHeader, {fileName()});
  return 1;
}

int shortIndex() {
  msgn(kMsgCpShortIndex, {fileName()});
  return 1;
}

// Reads the 16-byte header, then the whole index in one read. The header holds "4242", then
// decimal digits: the index position in bytes 4-5, the version in 6-7 and the entry count in 8-10.
// A count of 12, for example, makes the index 12 * 64 = 768 bytes.
int readIndex() {
  TableStore& s = store();
  uint8_t header[kHeaderSize];
  long indexAt = 0, version = 0, count = 0;
  if (!s.file.read(0, header, sizeof header) || std::memcmp(header, "4242", 4) != 0 ||
      !asciiNumber(header + 4, 2, &indexAt) || !asciiNumber(header + 6, 2, &version) ||
      !asciiNumber(header + 8, 3, &count))
    return badHeader();
  if (version != 2 && version != 3) {
    msgn(kMsgCpBadVersion, {static_cast<int32_t>(version), fileName(), 3});
    return badHeader();
  }
  s.version = static_cast<int>(version);
  std::vector<uint8_t> raw(static_cast<size_t>(count) * kEntrySize);
  if (!s.file.read(static_cast<uint64_t>(indexAt), raw.data(), raw.size())) return shortIndex();
  // The index gets its full size here and is then filled in place, so the addresses of its entries
  // stay fixed for the pointers taken later.
  try {
    s.index.assign(static_cast<size_t>(count), CpIndexEntry{});
  } catch (const std::bad_alloc&) {
    msgn(kMsgCpNoIndexMemory);
    msgn(kMsgOutOfMemory);
    return 1;
  }
  for (size_t i = 0; i < s.index.size(); ++i) {
    const uint8_t* at = raw.data() + i * kEntrySize;
    CpIndexEntry& e = s.index[i];
    // Stored in upper case because lookups compare names exactly. The entry layout is first name
    // at 0, second name at 20, offset digits at 40-46, then one byte each for database use,
    // attribute and type.
    e.first = cpUpperName(nameField(at).c_str());
    e.second = cpUpperName(nameField(at + 20).c_str());
    long offset = 0;
    if (!asciiNumber(at + 40, 7, &offset)) return shortIndex();
    // Position 0 is the file header, so no record can start there.
    if (offset == 0) {
      msgn(kMsgCpZeroOffset, {fileName()});
      return shortIndex();
    }
    e.offset = static_cast<uint32_t>(offset);
    e.databaseUse = static_cast<char>(at[47]);
    e.attribute = at[48];
    e.type = at[49] - '0';
    // Must be built from the same upper-case names, in the same order, as in cpIndexFind, or the
    // entry could not be found.
    e.key = cpTableKey(e.first.c_str(), e.type, e.second.c_str());
  }
  return 0;
}

// ---- Conversion tables --------------------------------------------------------

const CpTable* keepTable(CpTable table) {
  store().tables.push_back(table);
  return &store().tables.back();
}

// The table of the entry for the reverse pair of a UTF-8 conversion, which
// shares its pair or planes. 0, or 1 after message 6063 when there is none.
int registerReverse(const CpIndexEntry& entry, CpTable table, bool quiet) {
  CpIndexEntry* reverse = cpIndexFind(kCpEntryConversion, entry.second, entry.first);
  if (reverse == nullptr) {
    if (!quiet) msgn(kMsgCpNoConversion, {entry.second, entry.first, fileName()});
    return 1;
  }
  // Each direction has its own kind, taken here from the reverse entry's attribute. The table came
  // by value, so the caller's copy keeps its kind for the forward entry.
  table.kind = reverse->attribute;
  reverse->loaded = keepTable(table);
  return 0;
}

int shortRecord(const CpIndexEntry& entry, bool quiet) {
  if (!quiet) msgn(kMsgCpShortRecord, {entry.first, entry.second, fileName()});
  return 1;
}

// Builds both directions of a single-byte code page and UTF-8 from the
// record's 256 Unicode values.
int loadSbUtf8(CpIndexEntry& entry, int kind, const uint8_t* record, bool quiet) {
  uint16_t values[256];
  // The values follow the 4-byte length, low byte first. For b = 0x80 the bytes are record[260]
  // and record[261]; AC and 20 there give 0x20AC.
  for (size_t b = 0; b < 256; ++b) values[b] = static_cast<uint16_t>(record[4 + 2 * b] | record[5 + 2 * b] << 8);
  std::unique_ptr<CpSbUtf8Pair> pair;
  if (cpBuildSbUtf8Pair(values, &pair) != 0) return 1;
  // The store takes ownership before the raw pointer is put into the table, so the pair lives as
  // long as the tables of both directions.
  store().sbPairs.push_back(std::move(pair));
  CpTable table{kind, nullptr, 0, store().sbPairs.back().get(), nullptr, nullptr, nullptr};
  // The reverse goes first: if it has no index entry, this entry stays unloaded and the lookup
  // fails as a whole.
  if (registerReverse(entry, table, quiet) != 0) return 1;
  entry.loaded = keepTable(table);
  return 0;
}

// Reads one plane array: `count` words 6 bytes past the recorded offset.
int readPlaneArray(const uint8_t* field, uint16_t count, const uint16_t** array) {
  *array = nullptr;
  // An empty array takes no read and leaves the pointer null, so users of a plane must go by its
  // count.
  if (count == 0) return 0;
  const uint32_t offset = le32(field);
  std::vector<uint8_t> raw(size_t{count} * 2);
  if (!store().file.read(uint64_t{offset} + 6, raw.data(), raw.size())) return shortIndex();
  std::vector<uint16_t>& words = store().planeArrays.emplace_back(count);
  for (size_t i = 0; i < count; ++i) words[i] = le16(raw.data() + 2 * i);
  *array = words.data();
  return 0;
}

// A plane from its 128-byte descriptor; its arrays are read from the file.
int readPlane(const uint8_t* d, DbcsPlane* plane) {
  *plane = DbcsPlane{};
  // A zero first word marks an unused plane. That is a success, and the plane keeps its initial
  // values.
  if (le32(d) == 0) return 0;  // no plane
  plane->indexCount = le16(d + 48);
  plane->blockCount = le16(d + 102);
  plane->entryCount = le16(d + 104);
  if (readPlaneArray(d + 28, plane->indexCount, &plane->indexToUcs) != 0 ||
      readPlaneArray(d + 32, plane->blockCount, &plane->blockOffsets) != 0 ||
      readPlaneArray(d + 36, plane->entryCount, &plane->entries) != 0)
    return 1;
  // Position in this list gives the place in the descriptor: word f is at byte 40 + 2 * f. The
  // null at f = 4 skips byte 48, the index count already read above; lowUcs, at f = 5, comes from
  // byte 50. Reordering the list would change the file layout it reads.
  uint16_t* words[] = {&plane->firstCode, &plane->indexBase, &plane->lastBeforeHole, &plane->holeSize,
                       nullptr,           &plane->lowUcs,    &plane->highUcs,        &plane->blockShift,
                       &plane->valueShift, &plane->replacement};
  for (size_t f = 0; f < std::size(words); ++f)
    if (words[f] != nullptr) *words[f] = le16(d + 40 + 2 * f);
  for (int r = 0; r < kDbcsMaxRanges; ++r) {
    const uint8_t* range = d + 60 + 6 * r;
    plane->ranges[r] = {le16(range), le16(range + 2), le16(range + 4)};
    // A range whose high value is 0 ends the list; the ranges after it keep their initial values.
    if (plane->ranges[r].high == 0) break;
  }
  // Ten consecutive bytes from 92 to 101, again matched by position, ending just before the block
  // count at 102.
  uint8_t* bytes[] = {&plane->firstLead,  &plane->lastLead1,  &plane->firstLead2,  &plane->lastLead2,
                      &plane->firstTrail, &plane->lastTrail1, &plane->firstTrail2, &plane->lastTrail2,
                      &plane->firstTrail3, &plane->lastTrail3};
  for (size_t b = 0; b < std::size(bytes); ++b) *bytes[b] = d[92 + b];
  plane->positionMask = le16(d + 108);
  plane->runMask = le16(d + 110);
  plane->leadGap = d[112];
  plane->trailGap1 = d[114];
  plane->positionsPerLead = d[115];
  plane->trailGap3 = d[116];
  return 0;
}

// Loads the planes of a double-byte code page, stored under its entry to
// UTF-8, for this entry and its reverse.
int loadDbcsUtf8(CpIndexEntry& entry, int kind, bool quiet) {
  const bool toUtf8 = kind == kCpKindDbcsToUtf8;
  const std::string& codePage = toUtf8 ? entry.first : entry.second;
  // The planes are always read from the code page's entry to UTF-8. When the wanted direction is
  // from UTF-8, that is the entry with the two names swapped.
  CpIndexEntry* planes = toUtf8 ? &entry : cpIndexFind(kCpEntryConversion, entry.second, entry.first);
  if (planes == nullptr) {
    if (!quiet) msgn(kMsgCpNoConversion, {entry.first, entry.second, fileName()});
    return 1;
  }
  // Three 128-byte descriptors start at bytes 8, 136 and 264 and end at 392, within the 400 bytes
  // read.
  uint8_t record[400];
  if (!store().file.read(planes->offset, record, sizeof record)) return shortRecord(entry, quiet);
  CpDbcsUtf8Table dbcs{};
  for (int p = 0; p < 3; ++p)
    if (readPlane(record + 8 + 128 * p, &dbcs.planes[p]) != 0) return 1;
  // A double-byte conversion also needs the code page's character tables, so a code page without
  // them cannot be converted to or from UTF-8.
  if (cpFindCharTable(codePage.c_str(), &dbcs.chars) != 0) return 1;
  // Copying the planes into the store is enough, since their array pointers lead to planeArrays,
  // which the store owns as well.
  store().dbcsTables.push_back(dbcs);
  CpTable table{kind, nullptr, 0, nullptr, &store().dbcsTables.back(), nullptr, nullptr};
  if (registerReverse(entry, table, quiet) != 0) return 1;
  entry.loaded = keepTable(table);
  return 0;
}

// Declared ahead because loadConversion and buildChain call it while it calls them.
int findTable(const std::string& source, const std::string& target, int options, const CpTable** table);

// Loads the table of an index entry by the kind word of its record.
int loadConversion(CpIndexEntry& entry, bool quiet) {
  uint8_t record[kConversionRecord];
  long length = 0;
  // The length limit keeps the copy of the data below inside the part of the record before the
  // kind word.
  if (!store().file.read(entry.offset, record, sizeof record) || !asciiNumber(record, 4, &length) ||
      length > static_cast<long>(kConversionData))
    return shortRecord(entry, quiet);
  // The kind word has its high byte first, unlike the low-byte-first values elsewhere in these
  // records: bytes 01 and 02 would mean 0x0102. Kinds above the last known one are treated as
  // plain byte maps.
  int kind = record[516] << 8 | record[517];
  if (kind > kCpKindLast) kind = kCpKindByteMap;
  switch (kind) {
    case kCpKindDbcsToUtf8:
    case kCpKindUtf8ToDbcs:
    case kCpKindUtf8ToDbcsShort:
      return loadDbcsUtf8(entry, kind, quiet);
    case kCpKindSbToUtf8:
    case kCpKindSbToUtf8Short:
      return loadSbUtf8(entry, kind, record, quiet);
    case kCpKindUtf8ToSb: {
      // Loading the reverse pair gives this entry its table.
      const CpTable* reverse = nullptr;
      // The reverse record holds the 256 values; loading it through loadSbUtf8 calls
      // registerReverse, which fills in entry.loaded here. The table returned in reverse is for
      // the other direction and is not used.
      if (findTable(entry.second, entry.first, 0, &reverse) != 0) return 1;
      if (entry.loaded == nullptr) {
        if (!quiet) msgn(kMsgCpNoConversion, {entry.first, entry.second, fileName()});
        return 1;
      }
      return 0;
    }
    default: {
      // record is a local buffer, so the bytes are copied into the store before the table points
      // at them.
      std::vector<uint8_t>& data = store().data.emplace_back(record + 4, record + 4 + length);
      entry.loaded = keepTable({kind, data.data(), data.size(), nullptr, nullptr, nullptr, nullptr});
      return 0;
    }
  }
}

// The first conversion entry matching both names; an empty name matches any.
const CpIndexEntry* firstConversion(const std::string& first, const std::string& second) {
  for (const CpIndexEntry& e : store().index)
    if (e.type == kCpEntryConversion && (first.empty() || e.first == first) &&
        (second.empty() || e.second == second))
      return &e;
  return nullptr;
}

const ChainNode* findChain(const std::string& source, const std::string& target) {
  for (const ChainNode& c : store().chains)
    if (c.first == source && c.second == target) return &c;
  return nullptr;
}

// A chain through a hub code page: source to an intermediate code page that
// has a table to or from the hub, then on to the target.
int buildChain(const std::string& source, const std::string& target, const CpTable** table) {
  // Chains are tried only when one end is UTF-8 or UCS2. From a hub, the first entry leaving it
  // names the intermediate, which must have an entry to the target. To a hub, the first entry
  // arriving there names it, and the source must have an entry to it. If UTF-8 first leads to
  // ISO8859-1, UTF-8 to X becomes UTF-8 to ISO8859-1 to X, provided ISO8859-1 to X exists.
  if (!isHub(source) && !isHub(target)) return 1;
  std::string intermediate;
  if (isHub(source)) {
    const CpIndexEntry* i = firstConversion(source, "");
    if (i == nullptr || firstConversion(i->second, target) == nullptr) return 1;
    intermediate = i->second;
  } else {
    const CpIndexEntry* j = firstConversion("", target);
    if (j == nullptr || firstConversion(source, j->first) == nullptr) return 1;
    intermediate = j->first;
  }
  const CpTable* first = nullptr;
  const CpTable* second = nullptr;
  // Both steps were just found in the index, so these calls resolve directly and the recursion
  // does not build a further chain.
  if (findTable(source, intermediate, 0, &first) != 0 || findTable(intermediate, target, 0, &second) != 0)
    return 1;
  // Added only after both steps are resolved, so a failed attempt leaves no partial chain for
  // findChain to return.
  ChainNode& node = store().chains.emplace_back();
  node = {source, target, {kCpKindChain, nullptr, 0, nullptr, nullptr, first, second}};
  *table = &node.table;
  return 0;
}

// Applies to byte maps whose index entry has database use '0', and only when the caller asks with
// the database option.
bool refusedForDatabase(const CpIndexEntry& entry, int options) {
  return (options & kOptionDatabase) != 0 && entry.attribute == kCpKindByteMap && entry.databaseUse == '0';
}

// Resolves a pair in this order: pairs already listed, chains already built, the index, then a new
// chain. Returns 0 with a table, 1 when there is no conversion or loading fails, and 2 when the
// table is refused for database text.
int findTable(const std::string& source, const std::string& target, int options, const CpTable** table) {
  *table = nullptr;
  const bool quiet = (options & kOptionQuiet) != 0;
  // Success with a null table means the text needs no conversion, so callers must tell this apart
  // from an error by the return value.
  if (source == target || source == "UNDEFINED" || target == "UNDEFINED") return 0;
  const uint16_t key = cpTableKey(source.c_str(), kCpEntryConversion, target.c_str());
  CpIndexEntry* entry = nullptr;
  for (const ConversionNode& n : store().conversions)
    if (n.key == key && n.first == source && n.second == target) {
      entry = const_cast<CpIndexEntry*>(n.entry);
      break;
    }
  if (entry == nullptr) {
    if (const ChainNode* chain = findChain(source, target)) {
      *table = &chain->table;
      return 0;
    }
    entry = cpIndexFind(kCpEntryConversion, source, target);
  }
  if (entry == nullptr) {
    if (buildChain(source, target, table) == 0) return 0;
    if (!quiet) msgn(kMsgCpNoConversion, {source, target, fileName()});
    return 1;
  }
  // Checked on every lookup, so that a table loaded for other text is still
  // refused for database text.
  if (refusedForDatabase(*entry, options)) {
    if (!quiet) msgn(kMsgCpNotForDatabase, {source, target});
    return 2;
  }
  if (entry->loaded == nullptr && loadConversion(*entry, quiet) != 0) return 1;
  // An entry can be loaded without being listed, for instance by registerReverse or
  // cpIndexLoadConversion. It is then listed on its first lookup here, and the scan keeps it from
  // being listed twice.
  bool listed = false;
  for (const ConversionNode& n : store().conversions) listed = listed || n.entry == entry;
  if (!listed)
    store().conversions.push_back({source, target, static_cast<const CpTable*>(entry->loaded), key, entry});
  *table = static_cast<const CpTable*>(entry->loaded);
  return 0;
}

// ---- Character and case tables ---------------------------------------------

int loadCharTables(CpIndexEntry& entry, const CpCharTable** table) {
  uint8_t record[kCharRecord];
  long length = 0;
  // The three maps start at bytes 4, 516 and 1028, 512 bytes apart, though at most 256 bytes of
  // each are used; the limit also keeps the copies below within the maps.
  if (!store().file.read(entry.offset, record, sizeof record) || !asciiNumber(record, 4, &length) ||
      length > static_cast<long>(kMapLength)) {
    msgn(kMsgCpShortCharTables, {entry.first, fileName()});
    return 1;
  }
  CpCharTable& t = store().charTables.emplace_back();
  t.mapLength = static_cast<int32_t>(length);
  t.flags = entry.attribute;
  std::memcpy(t.letters, record + 4, static_cast<size_t>(length));
  std::memcpy(t.byteClass, record + 516, static_cast<size_t>(length));
  std::memcpy(t.trail, record + 1028, static_cast<size_t>(length));
  // The extra byte copies the terminating NUL, which cpFindCharTable needs when it compares the
  // name.
  std::memcpy(t.name, entry.first.c_str(), entry.first.size() + 1);
  // cpFindCharTable finds the entry with an empty second name, so this equals the key it computes
  // for its search of loaded tables.
  t.key = entry.key;
  entry.loaded = &t;
  *table = &t;
  return 0;
}

// The page key of a UTF-8 encoding packed first byte highest: three-byte
// encodings with lead E1, E2 or EF move below the two-byte ones.
uint32_t casePageKey(uint32_t packed) {
  switch (packed >> 16 & 0xFF) {
    case 0xE1: return packed - 0xE17F80;
    case 0xE2: return packed - 0xE23F80;
    case 0xEF: return packed - 0xEEFF80;
    default: return packed & 0xFF00FFFF;
  }
}

uint32_t packedUtf8(uint16_t value) {
  // Three bytes hold the UTF-8 form of any one 16-bit value. 0x00E9 encodes as C3 A9 and packs to
  // 0xC3A9; 0x1E01 encodes as E1 B8 81 and packs to 0xE1B881.
  uint8_t bytes[3];
  uint8_t* out = bytes;
  const uint16_t* in = &value;
  cpUcs2ToUtf8(&in, in + 1, &out, bytes + 3);
  uint32_t packed = 0;
  for (const uint8_t* b = bytes; b < out; ++b) packed = packed << 8 | *b;
  return packed;
}

// Builds the paged UTF-8 case table from the record's two lists of (from,
// to) pairs. A pair whose encodings differ above their last two bytes
// cannot be held: message 891, and the pair is left out.
const CpUtf8CaseTable* buildUtf8Case(const uint8_t* record) {
  TableStore& s = store();
  // One shared page of zeros stands in for every page without pairs, so no page pointer is null.
  // It is static because finished tables keep pointing at it.
  static const std::vector<uint16_t> zeros(2 * kCpUtf8Page0Half, 0);
  std::vector<uint16_t>* pages[256] = {};
  for (int list = 0; list < 2; ++list) {
    const uint8_t* words = record + 6 + list * 2 * kUtf8CaseWords;
    for (size_t w = 0; w + 1 < kUtf8CaseWords; w += 2) {
      const uint16_t from = le16(words + 2 * w);
      // A zero source value ends a list before its full 744 pairs.
      if (from == 0) break;
      const uint32_t fromBytes = packedUtf8(from);
      const uint32_t toBytes = packedUtf8(le16(words + 2 * w + 2));
      // Pages store only the low 16 bits of the target, so the third byte must be the same on both
      // sides. 0x0250 to 0x2C6F is C9 90 to E2 B1 AF, 00 against E2, and is left out.
      if ((fromBytes >> 16 & 0xFF) != (toBytes >> 16 & 0xFF)) {
        msgn(kMsgUtf8TableConflict, {toBytes});
        continue;
      }
      const uint32_t key = casePageKey(fromBytes);
      const size_t page = key >> 8 & 0xFF;
      const size_t half = page == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
      const size_t slot = key & 0x7F;
      if (slot >= half) continue;
      if (pages[page] == nullptr) pages[page] = &s.casePages.emplace_back(2 * half, 0);
      (*pages[page])[slot + (list == 0 ? 0 : half)] = static_cast<uint16_t>(toBytes & 0xFFFF);
    }
  }
  CpUtf8CaseTable& table = s.utf8CaseTables.emplace_back();
  for (size_t p = 0; p < 256; ++p) table.pages[p] = pages[p] ? pages[p]->data() : zeros.data();
  return &table;
}

int loadCaseTable(CpIndexEntry& entry, const CpCaseTable** table) {
  // The entry's attribute, not the record, chooses the layout. A UTF-8 record has no length field
  // to check here.
  const bool utf8 = entry.attribute == kCpCaseTableUtf8;
  std::vector<uint8_t> record(utf8 ? kUtf8CaseRecord : kCaseRecord);
  long length = 0;
  if (!store().file.read(entry.offset, record.data(), record.size()) ||
      (!utf8 && (!asciiNumber(record.data(), 4, &length) || length > static_cast<long>(kMapLength)))) {
    msgn(kMsgCpShortCaseTable, {entry.first, entry.second, fileName()});
    return 1;
  }
  CpCaseTable& t = store().caseTables.emplace_back();
  t = CpCaseTable{};
  if (utf8) {
    t.utf8 = buildUtf8Case(record.data());
  } else {
    t.mapLength = static_cast<int32_t>(length);
    std::memcpy(t.upper, record.data() + 4, static_cast<size_t>(length));
    std::memcpy(t.lower, record.data() + 516, static_cast<size_t>(length));
  }
  // Set last, so an exception while the table is being built leaves the entry unloaded and a later
  // call reads it again.
  entry.loaded = &t;
  *table = &t;
  return 0;
}

}  // namespace

// Changes only ASCII a to z, whatever the locale, and leaves other bytes alone. A null name
// becomes an empty one.
std::string cpUpperName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Expects names already in upper case. If the file repeats an entry, the first one is returned.
CpIndexEntry* cpIndexFind(int type, const std::string& first, const std::string& second) {
  const uint16_t key = cpTableKey(first.c_str(), type, second.c_str());
  for (CpIndexEntry& e : store().index)
    if (e.key == key && e.type == type && e.first == first && e.second == second) return &e;
  return nullptr;
}

std::vector<CpIndexEntry*> cpIndexNamed(int type, const std::string& second) {
  std::vector<CpIndexEntry*> named;
  for (CpIndexEntry& e : store().index)
    if (e.type == type && e.second == second) named.push_back(&e);
  return named;
}

// With a code page, lists its collation names; with null, lists the code pages that have character
// tables. Names are joined by commas, and no match gives an empty string.
std::string cpIndexNameList(const char* codePage) {
  const std::string page = codePage ? cpUpperName(codePage) : std::string();
  std::string list;
  for (const CpIndexEntry& e : store().index) {
    const bool wanted = codePage ? e.type == kCpEntryCollation && e.first == page : e.type == kCpEntryCharTables;
    if (!wanted) continue;
    if (!list.empty()) list += ',';
    list += codePage ? e.second : e.first;
  }
  return list;
}

int cpTableFileVersion() { return store().version; }

bool cpIndexRead(const CpIndexEntry& entry, void* into, size_t size) {
  return store().file.read(entry.offset, into, size);
}

int cpIndexLoadConversion(CpIndexEntry& entry, const CpTable** table) {
  if (entry.loaded == nullptr && cpGuarded(1, [&] { return loadConversion(entry, false); }) != 0) return 1;
  *table = static_cast<const CpTable*>(entry.loaded);
  return 0;
}

// Runs one checksum over the first name, the type byte and the second name. The type byte between
// them keeps "AB" with "C" and "A" with "BC" from being the same input.
uint16_t cpTableKey(const char* first, int type, const char* second) {
  const uint8_t typeByte = static_cast<uint8_t>(type);
  uint16_t crc = crc16Arc(0, first, std::strlen(first));
  crc = crc16Arc(crc, &typeByte, 1);
  return crc16Arc(crc, second, std::strlen(second));
}

int cpOpenTableFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    msgn(kMsgCpFileNotOpened, {path});
    return 1;
  }
  return cpAdoptTableFile(fd, path);
}

int cpAdoptTableFile(int fd, const std::string& name) {
  TableStore& s = store();
  s.index.clear();
  s.file.adopt(fd, name);
  if (readIndex() != 0) {
    // Drops entries filled before the failure, so lookups do not work from half an index.
    s.index.clear();
    return 1;
  }
  return 0;
}

// Tables already loaded stay usable, since their contents were copied into the store.
void cpCloseTableFile() { store().file.close(); }

const char* cpTableFileName() { return fileName(); }

int cpTableKind(const CpTable* table) {
  if (table == nullptr) return kCpKindNone;
  // Gives out-of-range kinds the same byte-map meaning as loadConversion. It matters for tables
  // from registerReverse, whose kind is copied from the index attribute without that check.
  return table->kind > kCpKindLast ? kCpKindByteMap : table->kind;
}

int cpFindTable(const char* source, const char* target, int options, const CpTable** table) {
  *table = nullptr;
  return cpGuarded(1, [&] { return findTable(cpUpperName(source), cpUpperName(target), options, table); });
}

int cpFindCharTable(const char* name, const CpCharTable** table) {
  const std::string codePage = cpUpperName(name);
  const uint16_t key = cpTableKey(codePage.c_str(), kCpEntryCharTables, "");
  for (const CpCharTable& t : store().charTables)
    if (t.key == key && codePage == t.name) {
      *table = &t;
      return 0;
    }
  CpIndexEntry* entry = cpIndexFind(kCpEntryCharTables, codePage, "");
  if (entry == nullptr) {
    msgn(kMsgCpNoCharTables, {codePage, fileName()});
    return 1;
  }
  // loadDbcsUtf8 calls this function from inside a load that is itself guarded, so cpGuarded has
  // to allow nested calls.
  return cpGuarded(1, [&] { return loadCharTables(*entry, table); });
}

int cpLoadCaseTable(const char* codePage, const char* caseName, const CpCaseTable** table) {
  CpIndexEntry* entry = cpIndexFind(kCpEntryCaseTable, cpUpperName(codePage), cpUpperName(caseName));
  if (entry == nullptr) {
    msgn(kMsgCpNoCaseTable, {cpUpperName(codePage), cpUpperName(caseName), fileName()});
    return 1;
  }
  if (entry->loaded != nullptr) {
    *table = static_cast<const CpCaseTable*>(entry->loaded);
    return 0;
  }
  return cpGuarded(1, [&] { return loadCaseTable(*entry, table); });
}

// Every table pointer handed out earlier is invalid after this. The lists and the index must be
// cleared together, because conversions point into the index and chains into tables.
void cpTablesReset() {
  TableStore& s = store();
  s.file.close();
  s.version = 0;
  s.index.clear();
  s.conversions.clear();
  s.chains.clear();
  s.charTables.clear();
  s.tables.clear();
  s.data.clear();
  s.sbPairs.clear();
  s.dbcsTables.clear();
  s.planeArrays.clear();
  s.caseTables.clear();
  s.utf8CaseTables.clear();
  s.casePages.clear();
}
