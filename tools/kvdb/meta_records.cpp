/*
 * Encodes area, extent, storage-object and database records of the meta-schema into stored images,
 * decodes the first three back, and builds their index keys. Encoding goes through RecordBuilder,
 * a chain of puts that ends in finish(), and decoding through RecordReader, which checks the table
 * number before the fields are read. The field numbers in an encoder and its decoder must agree,
 * since nothing else ties the two together. Failure shows as an empty vector when encoding and as
 * nullopt when decoding, so callers have to test for both.
 */
#include "meta_records.h"

#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "meta_catalogue.h"

namespace {

// Meta-schema records are short: a path of at most 301 bytes is the longest field.
constexpr int kRecordCapacity = 1024;
// Evaluated at compile time: if the catalogue had no entry for this table, the null dereference
// would stop the build instead of failing at run time.
constexpr int kDbFields = meta::tableByNumber(meta::kDb)->positions;
constexpr int kAreaFields = 10;
constexpr int kExtentFields = 10;
constexpr int kStorageObjectFields = 12;
constexpr int kStorageObjectArray = 12;
constexpr int kArrayElements = 8;

// A record formatted with its table number, then filled field by field; an
// empty image when a put fails.
class RecordBuilder {
 public:
  // The buffer starts at full capacity, and size_ tracks how much of it is in use. The puts are
  // allowed only if this initialisation succeeds.
  RecordBuilder(int table, int fields) : image_(kRecordCapacity) {
    ok_ = recRecordInit(table, image_.data(), kRecordCapacity, &size_, fields) == kRecOk;
  }
  // After a failure ok_ stays false and the && skips the remaining puts, so a chain can run to its
  // end and be checked once in finish().
  RecordBuilder& integer(int field, int32_t value) {
    ok_ = ok_ && recPutLONG(image_.data(), kRecordCapacity, &size_, field, 0, value, kRecValue) == kRecOk;
    return *this;
  }
  RecordBuilder& text(int field, const std::string& value) {
    // RecBytes holds a mutable pointer, hence the const_cast. It points into the caller's string,
    // which only has to live until the put returns.
    RecBytes bytes{reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                   static_cast<uint32_t>(value.size()), static_cast<uint32_t>(value.size())};
    ok_ = ok_ && recPutBYTES(image_.data(), kRecordCapacity, &size_, field, 0, &bytes, kRecValue) == kRecOk;
    return *this;
  }
  RecordBuilder& logical(int field, bool value) {
    ok_ = ok_ && recPutBOOL(image_.data(), kRecordCapacity, &size_, field, 0, value ? 1 : 0, kRecValue) == kRecOk;
    return *this;
  }
  RecordBuilder& unknownArray(int field, int elements) {
    ok_ = ok_ && recInitArray(image_.data(), kRecordCapacity, &size_, field, elements) == kRecOk;
    return *this;
  }
  std::vector<uint8_t> finish() {
    if (!ok_) return {};
    // Cuts the buffer from its capacity to the bytes in use. The image is then moved out, so a
    // builder can be finished only once.
    image_.resize(static_cast<size_t>(size_));
    return std::move(image_);
  }

 private:
  std::vector<uint8_t> image_;
  int size_ = 0;
  bool ok_ = false;
};

// Fields of a stored image, read only within it.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> image) : image_(image) {}

  // Field 1 of a record carries its table number, so an area image must give -71 here.
  bool isTable(int table) const {
    int32_t header = 0;
    return integer(1, &header) && header == table;
  }
  // Leaves *out untouched on failure, and an unknown value counts as a failure.
  bool integer(int field, int32_t* out) const {
    RecFieldValue value{};
    value.type = kRecLong;
    if (!get(field, &value)) return false;
    *out = value.value.integer;
    return true;
  }
  bool text(int field, std::string* out) const {
    // As large as the biggest image RecordBuilder makes, so a text field from such a record fits.
    uint8_t buffer[kRecordCapacity];
    RecFieldValue value{};
    value.type = kRecCharacter;
    value.value.bytes = {buffer, sizeof buffer, 0};
    if (!get(field, &value)) return false;
    out->assign(buffer, buffer + value.value.bytes.length);
    return true;
  }

 private:
  // A field that holds a value (not unknown) and decodes within the image.
  bool get(int field, RecFieldValue* value) const {
    // The empty test comes first because an empty span may have a null data pointer. The last
    // pointer is one past the image's end and bounds the decoding.
    return !image_.empty() &&
           recGetFieldLimit(image_.data(), field, 0, value, image_.data() + image_.size()) == kRecOk &&
           value->indicator == kRecValue;
  }
  std::span<const uint8_t> image_;
};

}  // namespace

std::vector<uint8_t> metaDbRecord(const std::string& name) {
  // The database's own `_Db`: active (9), local (10), its code page (14)
  // and collation (16); the collation weights (15) are the code page's.
  return RecordBuilder(kTableDb, kDbFields)
      .text(2, name)
      .text(4, std::string(meta::kDbType))
      .logical(9, true)
      .logical(10, true)
      .text(14, std::string(meta::kCodePage))
      .unknownArray(15, 10)
      .text(16, std::string(meta::kCollation))
      .finish();
}

std::vector<uint8_t> metaAreaRecord(const AreaRecord& area) {
  return RecordBuilder(kTableArea, kAreaFields)
      .integer(3, area.number)
      .text(4, area.name)
      .integer(5, area.type)
      .integer(10, area.recordBits)
      .finish();
}

// sizeKb is unsigned but stored as a signed 32-bit integer, and metaExtentDecode casts it back.
// For example, 3000000000 is stored as -1294967296 and decodes to 3000000000 again.
std::vector<uint8_t> metaExtentRecord(const ExtentRecord& extent) {
  return RecordBuilder(kTableAreaExtent, kExtentFields)
      .integer(2, extent.area)
      .integer(3, extent.number)
      .integer(6, extent.flags)
      .integer(9, static_cast<int32_t>(extent.sizeKb))
      .text(10, extent.path)
      .finish();
}

// Fields 5 and 6 must be written even though they are just zero, because metaStorageObjectDecode
// reads fields 2 to 10 and rejects the record if one is unknown.
std::vector<uint8_t> metaStorageObjectRecord(const StorageObjectRecord& object) {
  return RecordBuilder(kTableStorageObject, kStorageObjectFields)
      .integer(2, static_cast<int32_t>(object.dbRecid))
      .integer(3, object.type)
      .integer(4, object.number)
      .integer(5, 0)
      .integer(6, 0)
      .integer(7, object.area)
      .integer(8, static_cast<int32_t>(object.objectBlock))
      .integer(9, static_cast<int32_t>(object.root))
      .integer(10, static_cast<int32_t>(object.attributes))
      .integer(11, 0)
      .unknownArray(kStorageObjectArray, kArrayElements)
      .finish();
}

std::optional<AreaRecord> metaAreaDecode(std::span<const uint8_t> image) {
  const RecordReader record(image);
  AreaRecord area;
  int32_t number = 0, type = 0, bits = 0;
  // The table check runs first, so an image of another table is rejected before its fields are
  // read as an area's.
  if (!record.isTable(kTableArea) || !record.integer(3, &number) || !record.text(4, &area.name) ||
      !record.integer(5, &type) || !record.integer(10, &bits)) {
    return std::nullopt;
  }
  area.number = number;
  area.type = type;
  area.recordBits = bits;
  return area;
}

std::optional<ExtentRecord> metaExtentDecode(std::span<const uint8_t> image) {
  const RecordReader record(image);
  ExtentRecord extent;
  int32_t area = 0, number = 0, flags = 0, size = 0;
  if (!record.isTable(kTableAreaExtent) || !record.integer(2, &area) || !record.integer(3, &number) ||
      !record.integer(6, &flags) || !record.integer(9, &size) || !record.text(10, &extent.path)) {
    return std::nullopt;
  }
  extent.area = area;
  extent.number = number;
  extent.flags = flags;
  extent.sizeKb = static_cast<uint32_t>(size);
  return extent;
}

std::optional<StorageObjectRecord> metaStorageObjectDecode(std::span<const uint8_t> image) {
  const RecordReader record(image);
  // Indexed by field number, so slots 0 and 1 stay unused and the highest index is 10.
  int32_t values[11] = {};
  if (!record.isTable(kTableStorageObject)) return std::nullopt;
  // Fields 5 and 6 are read too but not handed on; they only have to hold a value.
  for (int field = 2; field <= 10; ++field) {
    if (!record.integer(field, &values[field])) return std::nullopt;
  }
  StorageObjectRecord object;
  object.dbRecid = static_cast<uint32_t>(values[2]);
  object.type = values[3];
  object.number = values[4];
  object.area = values[7];
  object.objectBlock = static_cast<uint32_t>(values[8]);
  object.root = static_cast<uint32_t>(values[9]);
  object.attributes = static_cast<uint32_t>(values[10]);
  return object;
}

std::vector<uint8_t> metaAreaKey(int area) { return keyStoredIntegers(kIndexArea, {area}); }

std::vector<uint8_t> metaExtentKey(int area, int extent) {
  return keyStoredIntegers(kIndexAreaExtent, {area, extent});
}

// Narrows dbRecid the same way as field 2 of the record, so key and record hold the same number.
std::vector<uint8_t> metaStorageObjectKey(uint32_t dbRecid, int type, int number) {
  return keyStoredIntegers(kIndexStorageObject, {static_cast<int32_t>(dbRecid), type, number});
}
