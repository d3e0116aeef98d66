// The reader of the local schema cache file: the header and its checks, the
// framed records and their typed items, and the schema entries, views and
// tables built from them in the slot's pool.
#include "devevoza/schema/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace cachereader {

using K = CacheValueKind;

// The order is what schemaRecord indexes: v[0] the RECID, v[1] the stamp, v[2] and v[3] the names,
// v[4] the flags. The body is 4 + 4 + 33 + 33 + 2 = 76 bytes, 82 with the item header.
constexpr CacheValueLayout kDbDescValues[] = {
    {K::kU32, 0}, {K::kU32, 0}, {K::kFixedText, 33}, {K::kFixedText, 33}, {K::kU16, 0}};
constexpr CacheValueLayout kViewValues[] = {{K::kU32, 0}, {K::kFixedText, 33}};
// tableRecord reads these 24 values by position, so an inserted value shifts every later index
// there; the six can-do lists are v[18] to v[23].
constexpr CacheValueLayout kTableValues[] = {
    {K::kU32, 0}, {K::kU32, 0}, {K::kU32, 0},                           // _File, primary, template
    {K::kU16, 0}, {K::kU16, 0}, {K::kU16, 0}, {K::kU16, 0}, {K::kU16, 0},  // number and counts
    {K::kU32, 0}, {K::kU16, 0},                                         // flags, carried value
    {K::kVarText, 0}, {K::kU32, 0}, {K::kU32, 0}, {K::kVarText, 0},     // name, 21, CRC, description
    {K::kU16, 0}, {K::kU16, 0}, {K::kU16, 0}, {K::kU16, 0},             // the display records
    {K::kVarText, 0}, {K::kVarText, 0}, {K::kVarText, 0},               // the can-do lists
    {K::kVarText, 0}, {K::kVarText, 0}, {K::kVarText, 0}};
constexpr CacheValueLayout kComponentValues[] = {{K::kU16, 0}, {K::kByte, 0}, {K::kByte, 0}};
constexpr CacheValueLayout kIndexValues[] = {
    {K::kVarText, 0}, {K::kU16, 0}, {K::kU16, 0}, {K::kByte, 0}, {K::kU16, 0}};
constexpr CacheValueLayout kIndexFieldValues[] = {
    {K::kU32, 0}, {K::kU32, 0}, {K::kU16, 0}, {K::kByte, 0}, {K::kByte, 0}};
constexpr CacheValueLayout kTableTriggerValues[] = {{K::kVarText, 0}, {K::kU16, 0}, {K::kByte, 0}};
constexpr CacheValueLayout kFieldTriggerValues[] = {
    {K::kVarText, 0}, {K::kU32, 0}, {K::kU16, 0}, {K::kU16, 0}, {K::kByte, 0}, {K::kByte, 0}, {K::kU16, 0}};

// Indexed directly by the CacheItem value, so the rows must stand in the order of that
// enumeration.
constexpr CacheItemLayout kLayouts[] = {
    {kTagDbDesc, "DBDES", kDbDescValues},
    {kTagViewList, "VIEWLIST", kViewValues},
    {kTagTableDesc, "FILDES", kTableValues},
    {kTagComponent, "XREF", kComponentValues},
    {kTagIndex, "KEYINFO", kIndexValues},
    {kTagIndexField, "KFLD", kIndexFieldValues},
    {kTagTableTrigger, "FILTRGDES", kTableTriggerValues},
    {kTagFieldTrigger, "FLDTRGDES", kFieldTriggerValues},
};

// Numbers in the file are big-endian whatever the host is; the shifts also avoid unaligned loads.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// Returns the bytes used, header included, or a status. The 6-byte header is tag, fixed header
// value and body length; a body of 4 bytes therefore returns 10. On a failure part way, `values`
// keeps what was decoded so far.
int readItem(CacheItem item, const uint8_t* data, size_t room, std::vector<CacheValue>* values) {
  const CacheItemLayout& layout = kLayouts[static_cast<size_t>(item)];
  values->clear();
  if (room < 6) return kCacheShortItem;
  if (get16(data) != layout.tag) return kCacheWrongTag;
  if (get16(data + 2) != kCacheItemHeaderValue) return kCacheBadHeader;
  const size_t length = get16(data + 4);
  // The check above for 6 bytes keeps this subtraction from wrapping.
  if (room - 6 < length) return kCacheShortItem;
  // An item without a body is valid and leaves `values` empty; tableTriggers takes it as an unused
  // slot.
  if (length == 0) return 6;
  const uint8_t* p = data + 6;
  const uint8_t* end = p + length;
  for (const CacheValueLayout& v : layout.values) {
    CacheValue value;
    // Compares with the bytes left rather than moving the pointer, so a large length from the file
    // cannot form a pointer past the body.
    auto need = [&](size_t n) { return static_cast<size_t>(end - p) >= n; };
    switch (v.kind) {
      case K::kU16:
        if (!need(2)) return kCacheUnfilled;
        value.number = get16(p);
        p += 2;
        break;
      case K::kU32:
        if (!need(4)) return kCacheUnfilled;
        value.number = get32(p);
        p += 4;
        break;
      case K::kByte:
        if (!need(1)) return kCacheUnfilled;
        value.number = *p++;
        break;
      case K::kFixedText:
      case K::kFixedBytes: {
        if (!need(v.size)) return kCacheUnfilled;
        const char* text = reinterpret_cast<const char*>(p);
        // Text ends at its first 0 byte, or fills the whole field when there is none; kFixedBytes
        // keeps all bytes, zeros included.
        value.text.assign(text, v.kind == K::kFixedText ? strnlen(text, v.size) : v.size);
        p += v.size;
        break;
      }
      case K::kVarText:
      case K::kVarBytes: {
        if (!need(2)) return kCacheUnfilled;
        const uint16_t n = get16(p);
        p += 2;
        // This length marks an absent value, which differs from an empty text of length 0. It must
        // be tested before the length is used as a byte count.
        if (n == kCacheNoValue) {
          value.none = true;
          break;
        }
        if (!need(n)) return kCacheUnfilled;
        value.text.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        break;
      }
      default:
        return kCacheUnknownKind;
    }
    values->push_back(std::move(value));
  }
  // The layout must use up the body exactly, so bytes left over are refused just like missing
  // ones.
  if (p != end) return kCacheUnfilled;
  return static_cast<int>(length + 6);
}

std::vector<uint8_t> writeItem(CacheItem item, const std::vector<CacheValue>& values) {
  const CacheItemLayout& layout = kLayouts[static_cast<size_t>(item)];
  std::vector<uint8_t> body;
  // Fewer values than the layout has give a shorter body, which readItem refuses as unfilled
  // unless there are no values at all.
  for (size_t i = 0; i < layout.values.size() && i < values.size(); ++i) {
    const CacheValueLayout& v = layout.values[i];
    const CacheValue& value = values[i];
    switch (v.kind) {
      case K::kU16: put16(body, value.number); break;
      case K::kU32: put32(body, value.number); break;
      case K::kByte: body.push_back(static_cast<uint8_t>(value.number)); break;
      case K::kFixedText:
      case K::kFixedBytes:
        // Longer text is cut at the field size and shorter text is padded with zeros, so the field
        // width stays fixed.
        for (size_t b = 0; b < v.size; ++b) body.push_back(b < value.text.size() ? static_cast<uint8_t>(value.text[b]) : 0);
        break;
      case K::kVarText:
      case K::kVarBytes:
        if (value.none) {
          put16(body, kCacheNoValue);
        } else {
          put16(body, static_cast<uint32_t>(value.text.size()));
          body.insert(body.end(), value.text.begin(), value.text.end());
        }
        break;
    }
  }
  std::vector<uint8_t> out;
  put16(out, layout.tag);
  put16(out, kCacheItemHeaderValue);
  put16(out, values.empty() ? 0 : static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace cachereader

const CacheItemLayout& scCacheItemLayout(CacheItem item) { return cachereader::kLayouts[static_cast<size_t>(item)]; }

int scCacheItemRead(CacheItem item, const uint8_t* data, size_t room, std::vector<CacheValue>* values) {
  return cachereader::readItem(item, data, room, values);
}

std::vector<uint8_t> scCacheItemWrite(CacheItem item, const std::vector<CacheValue>& values) {
  return cachereader::writeItem(item, values);
}

namespace cachereader {

// Statuses of the reader besides the item reader's.
constexpr int kCacheFailedReported = -1;  // a message said why already
constexpr int kCacheRecordUnused = -1009; // a record's contents miss its length

// Closes the file when the reader goes out of scope, whichever return run() took; -1 means that
// nothing was opened.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Holds one record body at a time and decodes it with a cursor, while the entries built from it
// live in the slot's pool. Methods returning int give 0 or a status: kCacheFailedReported when the
// message is already out, any other value for scload to report.
class CacheReader {
 public:
  CacheReader(DbConnEntry* slot, const char* fileName) : slot_(slot), fileName_(fileName) {}
  int run();

 private:
  int readExact(void* to, size_t n);
  int readHeader();
  int readCodePage();
  // The next record's body: 0 with `body_` (empty for a zero-length
  // record), or a status.
  int readRecord();
  int schemaRecord(DbCacheEntry** entry);
  int viewRecord(DbCacheEntry* entry);
  int tableRecord(DbCacheEntry* entry);

  // The body's cursor.
  bool take16(uint16_t* v);
  int item(CacheItem item, std::vector<CacheValue>* values);
  int tableIndexes(TableCacheEntry* table);
  int tableTriggers(TableCacheEntry* table);
  int fieldTriggers(TableCacheEntry* table);
  char* text(const CacheValue& value);

  DbConnEntry* slot_;
  // Borrowed from the caller of scload and used for opening the file and in messages.
  const char* fileName_;
  FileCloser file_{-1};
  uint32_t stamp_ = 0;
  // Null means that texts are copied without conversion.
  const CpTable* convert_ = nullptr;
  // Also carries the length of the code page name from readHeader to readCodePage, as its size.
  std::vector<uint8_t> body_;
  // Stays at or below the size of body_, which the unsigned subtractions in the cursor methods
  // depend on.
  size_t at_ = 0;
};

// read may deliver fewer bytes than asked, so it is repeated until n are there. The end of the
// file before that is a failure with error number 0; n of 0 succeeds without reading.
int CacheReader::readExact(void* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(file_.fd, static_cast<uint8_t*>(to) + done, n - done);
    if (got <= 0) {
      msgn(kMsgCacheShortRead, {static_cast<int64_t>(done), got < 0 ? errno : 0});
      return kCacheFailedReported;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}

int CacheReader::readHeader() {
  uint8_t header[kCacheReadRoom];
  // The fixed part comes first because it holds the length of the whole header.
  if (const int status = readExact(header, kCacheHeaderSize); status != 0) return status;
  stamp_ = get32(header + 4);
  const uint16_t length = get16(header + 8);
  // A header that does not fit the first read buffer is refused unread.
  if (get32(header) != kCacheFileMagic || get16(header + 10) != kCacheFileVersion ||
      length < kCacheHeaderSize || length > kCacheReadRoom) {
    msgn(kMsgCacheFileBad, {fileName_});
    return kCacheFailedReported;
  }
  if (const int status = readExact(header + kCacheHeaderSize, length - kCacheHeaderSize); status != 0)
    return status;
  // The last two header bytes hold the CRC of everything before them: with a length of 64, it
  // covers bytes 0 to 61 and is stored at 62.
  if (utCrc16(0, header, length - 2) != get16(header + length - 2)) {
    msgn(kMsgCacheHeaderCrc, {fileName_});
    return kCacheFailedReported;
  }
  int64_t current = 0;
  // The file is usable only while its stamp equals the one the database has now, so this asks the
  // connected database before any record is read.
  const int status = dbdSchemaStamp(slot_->slot, &current);
  if (status == -1238) {
    msgn(kMsgCacheNoStamp);
    return kCacheFailedReported;
  }
  if (status != 0) {
    msgn(kMsgCacheStampFailed, {status, fileName_});
    return kCacheFailedReported;
  }
  // The file keeps 32 bits of the stamp, so only the low half of the database's value is compared.
  if (static_cast<uint32_t>(current) != stamp_) {
    msgn(kMsgCacheStale, {fileName_});
    return kCacheFailedReported;
  }
  const uint16_t codePageLength = get16(header + 12);
  if (codePageLength > kCacheReadRoom) {
    msgn(kMsgCacheFileBad, {fileName_});
    return kCacheFailedReported;
  }
  // The name itself follows the header in the file; sizing the buffer here tells readCodePage how
  // much to read.
  body_.assign(codePageLength, 0);
  return 0;
}

int CacheReader::readCodePage() {
  if (const int status = readExact(body_.data(), body_.size()); status != 0) return status;
  const std::string name(body_.begin(), body_.end());
  const std::string& session = cpSession().internal;
  // No conversion is needed when the session has no internal code page or the same one, and
  // convert_ then stays null.
  if (session.empty() || utStrCmpNoCaseTrim(name.c_str(), session.c_str()) == 0) return 0;
  if (cpFindTable(name.c_str(), session.c_str(), kCpForDatabase | kCpQuiet, &convert_) != 0) {
    msgn(kMsgCacheCodePage, {name.c_str(), session.c_str()});
    return kCacheFailedReported;
  }
  return 0;
}

// Each record is framed by six bytes, a 32-bit body length and a 16-bit CRC of the body.
int CacheReader::readRecord() {
  uint8_t prefix[6];
  if (const int status = readExact(prefix, sizeof prefix); status != 0) return status;
  const uint32_t length = get32(prefix);
  // Checked before any allocation: a damaged length asks for nothing.
  if (length > kCacheRecordMax) return kCacheNoMemory;
  body_.assign(length, 0);
  at_ = 0;
  // An empty record is an end mark for run(), and its CRC field is read but not compared.
  if (length == 0) return 0;
  if (const int status = readExact(body_.data(), length); status != 0) return status;
  if (utCrc16(0, body_.data(), static_cast<int>(length)) != get16(prefix + 4)) return kCacheBadCrc;
  return 0;
}

bool CacheReader::take16(uint16_t* v) {
  if (body_.size() - at_ < 2) return false;
  *v = get16(body_.data() + at_);
  at_ += 2;
  return true;
}

// The cursor moves only after a successful item, and the counts and items of a record are read
// strictly one after the other.
int CacheReader::item(CacheItem which, std::vector<CacheValue>* values) {
  const int used = scCacheItemRead(which, body_.data() + at_, body_.size() - at_, values);
  if (used < 0) return used;
  at_ += static_cast<size_t>(used);
  return 0;
}

// Copies into the slot's pool, so the result outlives body_. An absent value gives null, which
// callers must expect for the variable-length texts.
char* CacheReader::text(const CacheValue& value) {
  if (value.none) return nullptr;
  if (!convert_) return scPoolText(&slot_->pool, value.text.c_str());
  // Allows four output bytes for each input byte and one for the terminator: 10 bytes reserve 41,
  // of which cpConvert is given 40.
  const size_t room = value.text.size() * 4 + 1;
  auto* out = static_cast<char*>(poolAllocZ(&slot_->pool, room));
  size_t written = 0;
  cpConvert(out, room - 1, value.text.data(), value.text.size(), convert_, &written);
  out[written] = '\0';
  return out;
}

int CacheReader::schemaRecord(DbCacheEntry** made) {
  std::vector<CacheValue> v;
  if (const int status = item(CacheItem::kDbDesc, &v); status != 0) return status;
  // The record holds this one item and nothing else.
  if (at_ != body_.size()) return kCacheRecordUnused;
  auto* entry = static_cast<DbCacheEntry*>(poolAllocZ(&slot_->pool, sizeof(DbCacheEntry)));
  entry->owner = slot_;
  entry->ownerSlot = slot_->slot;
  entry->dbRecordId = v[0].number;
  entry->stamp = v[1].number;
  // Fixed text is never marked absent, so text() does not return null here. Copying one byte less
  // than the size leaves the last byte of the zeroed entry as terminator.
  std::strncpy(entry->logicalName, text(v[2]), kCacheNameSize - 1);
  std::strncpy(entry->typeName, text(v[3]), kCacheNameSize - 1);
  // The separate flag is dropped, whatever the file says.
  entry->flags = v[4].number & ~kSchemaEntrySeparate;
  if (utStrCmpNoCaseTrim(entry->typeName, "DEVEVOZA") == 0) entry->schemaKind = scSchemaKindOf(scSlotAnchor(slot_)->kind);
  if (entry->flags & kSchemaEntryMain) {
    // The main schema takes the logical name of this connection in place of the one stored in the
    // file.
    std::strncpy(entry->logicalName, slot_->logicalName, kCacheNameSize - 1);
    entry->connection = slot_;
    entry->slot = slot_->slot;
    slot_->main = entry;
  } else {
    scDbEntryLink(slot_, entry);
  }
  entry->type = dbtypeFind(entry->typeName);
  // Entries are appended, which keeps the order of the file.
  DbCacheEntry** end = &slot_->cacheList;
  while (*end) end = &(*end)->next;
  *end = entry;
  *made = entry;
  return 0;
}

int CacheReader::viewRecord(DbCacheEntry* entry) {
  std::vector<CacheValue> v;
  if (const int status = item(CacheItem::kViewList, &v); status != 0) return status;
  if (at_ != body_.size()) return kCacheRecordUnused;
  auto* view = static_cast<ViewEntry*>(poolAllocZ(&slot_->pool, sizeof(ViewEntry)));
  view->recordId = v[0].number;
  view->schema = entry;
  std::strncpy(view->name, text(v[1]), kTableNameSize - 1);
  if (entry->lastView) entry->lastView->next = view;
  else entry->views = view;
  // Keeping the tail lets the next view be appended without walking the list.
  entry->lastView = view;
  return 0;
}

// The index list: components (each index's run ends with its end
// component), the indexes and the index fields.
int CacheReader::tableIndexes(TableCacheEntry* table) {
  uint16_t primary, count;
  if (!take16(&primary)) return kCacheRecordUnused;
  if (primary == kCacheNoIndexList) return 0;  // built from the database on first use
  std::vector<CacheValue> v;
  if (!take16(&count)) return kCacheRecordUnused;
  // One zeroed element more than the count; with a count of 0 the allocation is still not empty.
  auto* components = static_cast<IndexComponent*>(poolAllocZ(&slot_->pool, sizeof(IndexComponent) * (count + 1u)));
  for (uint16_t i = 0; i < count; ++i) {
    if (const int status = item(CacheItem::kComponent, &v); status != 0) return status;
    components[i] = {static_cast<int16_t>(v[0].number), static_cast<char>(v[1].number), static_cast<uint8_t>(v[2].number)};
  }
  // `count` is used again for the next list, while the run search below still needs this bound.
  const uint16_t componentCount = count;
  if (!take16(&count)) return kCacheRecordUnused;
  auto* indexes = static_cast<IndexCacheEntry*>(poolAllocZ(&slot_->pool, sizeof(IndexCacheEntry) * (count + 1u)));
  // Cuts the component list into runs. With component flags 0, 1, 1 the first index gets
  // components 0 and 1, the second gets component 2, and a third index would find none and fail
  // the record.
  uint16_t nextComponent = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (const int status = item(CacheItem::kIndex, &v); status != 0) return status;
    IndexCacheEntry& x = indexes[i];
    x.name = text(v[0]);
    x.number = static_cast<int16_t>(v[1].number);
    x.componentCount = static_cast<int16_t>(v[2].number);
    x.flags = static_cast<uint8_t>(v[3].number);
    x.area = static_cast<int16_t>(v[4].number);
    // Its components are the next run up to and with its end component.
    x.components = components + nextComponent;
    while (nextComponent < componentCount && !(components[nextComponent].flags & 0x1)) ++nextComponent;
    // The list ended before an end component, so this index has no complete run.
    if (nextComponent >= componentCount) return kCacheRecordUnused;
    // Steps past the end component to the first one of the next index.
    ++nextComponent;
    // One inactive index is enough to raise this global mark.
    if (!(x.flags & kIndexActive)) scSchemaAttention = 1;
  }
  // The extra element closes the array for code that walks it without a count.
  indexes[count].number = -1;
  indexes[count].flags = kIndexEnd;
  // A table without indexes has no primary index.
  if (count > 0 && primary >= count) return kCacheRecordUnused;
  if (!take16(&count)) return kCacheRecordUnused;
  auto* fields = static_cast<IndexFieldEntry*>(poolAllocZ(&slot_->pool, sizeof(IndexFieldEntry) * (count + 1u)));
  for (uint16_t i = 0; i < count; ++i) {
    if (const int status = item(CacheItem::kIndexField, &v); status != 0) return status;
    fields[i] = {v[0].number, static_cast<int32_t>(v[1].number), static_cast<int16_t>(v[2].number),
                 static_cast<uint8_t>(v[3].number), static_cast<uint8_t>(v[4].number)};
  }
  table->indexes = indexes;
  // `primary` is a position in this list, not an index number, and the check above keeps it below
  // the count.
  table->primary = count > 0 ? &indexes[primary] : nullptr;
  table->indexFields = fields;
  return 0;
}

int CacheReader::tableTriggers(TableCacheEntry* table) {
  if (body_.size() - at_ < 2) return kCacheRecordUnused;
  // Only looks at the two bytes: if they are not this mark, they already belong to the first slot
  // and must stay unread. With the mark, table->triggers stays null.
  if (get16(body_.data() + at_) == kCacheNoTableTriggers) {
    at_ += 2;
    return 0;
  }
  auto* slots = static_cast<TriggerEntry*>(poolAllocZ(&slot_->pool, sizeof(TriggerEntry) * kCacheTriggerSlots));
  std::vector<CacheValue> v;
  for (int i = 0; i < kCacheTriggerSlots; ++i) {
    if (body_.size() - at_ < 2) return kCacheRecordUnused;
    // A zero word stands for an empty slot and takes two bytes; any other value is the tag of an
    // item, which item() reads again from the same place.
    if (get16(body_.data() + at_) == 0) {
      at_ += 2;
      continue;
    }
    if (const int status = item(CacheItem::kTableTrigger, &v); status != 0) return status;
    if (v.empty()) continue;
    slots[i] = {text(v[0]), static_cast<uint16_t>(v[1].number), static_cast<uint8_t>(v[2].number)};
  }
  // Set after all slots were read; the position in the array tells which slot a trigger belongs
  // to.
  table->triggers = slots;
  return 0;
}

int CacheReader::fieldTriggers(TableCacheEntry* table) {
  uint16_t count;
  if (!take16(&count)) return kCacheRecordUnused;
  // Without field triggers the pointer stays null and no end element is made.
  if (count == 0) return 0;
  auto* list = static_cast<FieldTriggerEntry*>(poolAllocZ(&slot_->pool, sizeof(FieldTriggerEntry) * (count + 1u)));
  std::vector<CacheValue> v;
  for (uint16_t i = 0; i < count; ++i) {
    if (const int status = item(CacheItem::kFieldTrigger, &v); status != 0) return status;
    list[i] = {text(v[0]), v[1].number, static_cast<int16_t>(v[2].number), static_cast<int16_t>(v[3].number),
               static_cast<uint8_t>(v[4].number), static_cast<uint8_t>(v[5].number), static_cast<uint16_t>(v[6].number)};
  }
  // Marks the end of the list, as no count is kept with it.
  list[count].fieldRecid = -1;
  table->fieldTriggers = list;
  return 0;
}

// Skips a u16-counted image or list whose entries are `entrySize` bytes.
bool skipCounted(std::vector<uint8_t>& body, size_t& at, size_t entrySize) {
  if (body.size() - at < 2) return false;
  const size_t count = get16(body.data() + at);
  at += 2;
  // Dividing the bytes left checks the whole list at once: 3 entries of 6 bytes need 18, and the
  // cursor then moves 20 with the count. entrySize must not be 0.
  if ((body.size() - at) / entrySize < count) return false;
  at += count * entrySize;
  return true;
}

// The sections have no directory, so they must be read in file order: description, three skipped
// lists, indexes, table triggers, field triggers and the type section. The table joins the
// schema's list only at the end, so a record that fails is not linked there.
int CacheReader::tableRecord(DbCacheEntry* entry) {
  std::vector<CacheValue> v;
  if (const int status = item(CacheItem::kTableDesc, &v); status != 0) return status;
  if (v.empty()) return kCacheRecordUnused;
  auto* table = static_cast<TableCacheEntry*>(poolAllocZ(&slot_->pool, sizeof(TableCacheEntry)));
  table->schema = entry;
  table->recordId = v[0].number;
  table->primaryIndexRecid = v[1].number;
  table->templateRecid = v[2].number;
  table->number = static_cast<int16_t>(v[3].number);
  table->indexCount = static_cast<int16_t>(v[4].number);
  table->indexFieldCount = static_cast<int16_t>(v[5].number);
  table->componentCount = static_cast<int16_t>(v[6].number);
  table->fieldCount = static_cast<int16_t>(v[7].number);
  table->flags = v[8].number;
  table->carried = static_cast<uint16_t>(v[9].number);
  table->name = text(v[10]);
  table->recid21 = v[11].number;
  table->crc = v[12].number;
  table->description = text(v[13]);
  table->display[0].width = static_cast<int16_t>(v[14].number);
  table->display[0].length = static_cast<int16_t>(v[15].number);
  table->display[1].width = static_cast<int16_t>(v[16].number);
  table->display[1].length = static_cast<int16_t>(v[17].number);
  for (int i = 0; i < 6; ++i) table->canDo[i] = text(v[static_cast<size_t>(18 + i)]);
  // Readers of the name get an empty text rather than null; the description and the can-do lists
  // may stay null.
  if (!table->name) table->name = scPoolText(&slot_->pool, "");
  table->owner = scPoolText(&slot_->pool, "");
  // Table number 0 is accepted only for a schema of type DEVEVOZA.
  if (table->number == 0 && utStrCmpNoCaseTrim(entry->typeName, "DEVEVOZA") != 0) {
    msgt("%Gread 0 filenum from cache during scload", {});
    return kCacheFailedReported;
  }
  if (table->number == -67) scSlotAnchor(slot_)->table67 = table;
  // Needs the can-do lists, so it must come after they are filled in.
  table->permissions = scTablePermsFromLists(table, slot_->slot);
  // The template image and the stored _File image: the field map keeps the
  // stored positions, as a database load does; then the mandatory list.
  if (!skipCounted(body_, at_, 1) || !skipCounted(body_, at_, 1) || !skipCounted(body_, at_, 6))
    return kCacheRecordUnused;
  table->mapFieldCount = table->fieldCount;
  // One byte for each field and one more: 12 fields give 13 bytes, allocated here but not filled
  // from the file.
  table->fieldByteCount = table->fieldCount + 1;
  table->fieldBytes = static_cast<uint8_t*>(poolAllocZ(&slot_->pool, static_cast<size_t>(table->fieldByteCount)));
  if (const int status = tableIndexes(table); status != 0) return status;
  if (const int status = tableTriggers(table); status != 0) return status;
  if (const int status = fieldTriggers(table); status != 0) return status;
  if (utStrCmpNoCaseTrim(entry->typeName, "DEVEVOZA") == 0) {
    // The section is stepped over without decoding, but its full size must be there.
    if (body_.size() - at_ < kCacheTypeSectionSize) return kCacheRecordUnused;
    at_ += kCacheTypeSectionSize;
  }
  // Leftover bytes mean that a section was read wrongly, so the table is refused even though each
  // part decoded.
  if (at_ != body_.size()) return kCacheRecordUnused;
  if (entry->lastTable) entry->lastTable->next = table;
  else entry->tables = table;
  entry->lastTable = table;
  // Hidden tables are in the list but not in the count, so tableCount can be less than the list's
  // length.
  if (!(table->flags & kTableHidden)) ++entry->tableCount;
  return 0;
}

// Reads a schema record, its views up to an empty record, then its tables up to another, and
// repeats. A file with one schema, two views and no tables holds six records: schema, view, view
// and three empty ones.
int CacheReader::run() {
  // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
  file_.fd = ::open(fileName_, O_RDONLY | O_CLOEXEC);
  // A file that does not open returns its error number negated, which scload puts into the
  // message.
  if (file_.fd < 0) return errno ? -errno : kCacheFailedReported;
  if (int status = readHeader(); status != 0) return status;
  if (int status = readCodePage(); status != 0) return status;
  for (;;) {
    if (int status = readRecord(); status != 0) return status;
    if (body_.empty()) return 0;  // the end of the file
    DbCacheEntry* entry = nullptr;
    // Gives the entry that the following views and tables are attached to.
    if (int status = schemaRecord(&entry); status != 0) return status;
    for (;;) {
      if (int status = readRecord(); status != 0) return status;
      if (body_.empty()) break;
      if (int status = viewRecord(entry); status != 0) return status;
    }
    for (;;) {
      if (int status = readRecord(); status != 0) return status;
      if (body_.empty()) break;
      if (int status = tableRecord(entry); status != 0) return status;
    }
  }
}

}  // namespace cachereader

// Returns 0 without a message, or -1 after a message with the reason and a second one saying that
// the cache is not used.
int scload(DbConnEntry* slot, const char* cacheFile) {
  cachereader::CacheReader reader(slot, cacheFile);
  const int status = reader.run();
  if (status == 0) return 0;
  // A damaged record body is reported with the same message as a damaged header.
  if (status == kCacheBadCrc) msgn(kMsgCacheHeaderCrc, {cacheFile});
  else if (status == kCacheNoMemory) msgn(kMsgCacheTooLong);
  else if (status == cachereader::kCacheRecordUnused) msgn(kMsgCacheRecordLength);
  else if (status != cachereader::kCacheFailedReported) msgn(kMsgCacheFailed, {status, cacheFile});
  // Nothing half-built stays: the database load starts from an empty slot.
  scSchemaDrop(slot);
  msgn(kMsgCacheNotUsed, {cacheFile});
  return -1;
}
