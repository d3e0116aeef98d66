#include "meta_records.h"

#include "devevoza/support/byte_order.h"

namespace {

// Record image leads.
constexpr uint8_t kLeadLong = 230;
constexpr uint8_t kLeadArray = 250;
constexpr uint8_t kLeadUnknown = 253;
constexpr uint8_t kLeadEnd = 255;
constexpr int kShortMax = 229;

// A record image written field by field, in order.
class RecordWriter {
 public:
  RecordWriter& integer(int32_t value) {
    uint8_t bytes[kPackedIntMax];
    const int length = utPackInt(bytes, value);
    image_.push_back(static_cast<uint8_t>(length));
    image_.insert(image_.end(), bytes, bytes + length);
    return *this;
  }
  RecordWriter& text(const std::string& value) {
    if (value.size() > kShortMax) {
      image_.push_back(kLeadLong);
      image_.push_back(static_cast<uint8_t>(value.size() >> 8));
    }
    image_.push_back(static_cast<uint8_t>(value.size()));
    image_.insert(image_.end(), value.begin(), value.end());
    return *this;
  }
  RecordWriter& unknown() {
    image_.push_back(kLeadUnknown);
    return *this;
  }
  RecordWriter& unknownArray(int elements) {
    image_.push_back(kLeadArray);
    image_.push_back(0);
    image_.push_back(static_cast<uint8_t>(elements + 1));
    image_.insert(image_.end(), static_cast<size_t>(elements), kLeadUnknown);
    image_.push_back(kLeadEnd);
    return *this;
  }
  std::vector<uint8_t> finish() {
    image_.push_back(kLeadEnd);
    return std::move(image_);
  }

 private:
  std::vector<uint8_t> image_;
};

// The fields of a record image: each field's lead and value, bounded by
// the image; empty when a field passes the end or the end marker is missing.
struct Field {
  uint8_t lead = kLeadUnknown;
  std::span<const uint8_t> value;
};

std::vector<Field> recordFields(std::span<const uint8_t> image) {
  std::vector<Field> fields;
  size_t at = 0;
  while (at < image.size()) {
    const uint8_t lead = image[at];
    if (lead == kLeadEnd) return fields;
    size_t head = 1;
    size_t length = lead <= kShortMax ? lead : 0;
    if (lead == kLeadLong || lead == 231 || lead == kLeadArray) {
      if (at + 3 > image.size()) return {};
      head = 3;
      length = getU16BE(image.data() + at + 1);
    }
    if (at + head + length > image.size()) return {};
    if (lead != 231) fields.push_back({lead, image.subspan(at + head, length)});
    at += head + length;
  }
  return {};
}

bool fieldInteger(const std::vector<Field>& fields, size_t number, int32_t* out) {
  if (number > fields.size()) return false;
  const Field& f = fields[number - 1];
  if (f.lead > kPackedIntMax) return false;
  *out = utVarIntGet(f.value.data(), static_cast<int>(f.value.size()));
  return true;
}

bool fieldText(const std::vector<Field>& fields, size_t number, std::string* out) {
  if (number > fields.size()) return false;
  const Field& f = fields[number - 1];
  if (f.lead > kLeadLong) return false;
  out->assign(f.value.begin(), f.value.end());
  return true;
}

bool hasTable(const std::vector<Field>& fields, int table) {
  int32_t header = 0;
  return fieldInteger(fields, 1, &header) && header == table;
}

// Stored keys: a 7-byte header and the components, each escaped and ended
// by a zero byte, integers in their sortable form.
class KeyWriter {
 public:
  explicit KeyWriter(int index) : key_{0, 0, 0, 0, 0, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)} {}

  KeyWriter& integer(int32_t value) {
    uint8_t packed[kPackedIntMax];
    const int length = utPackInt(packed, value);
    std::vector<uint8_t> bytes(packed, packed + length);
    if (value < 0 && bytes[0] >= 0xF0) bytes[0] &= 0x0F;
    if (bytes.empty() || bytes[0] > 15) bytes.insert(bytes.begin(), value < 0 ? 15 : 0);
    const int k = static_cast<int>(bytes.size());
    bytes[0] = static_cast<uint8_t>((bytes[0] & 0x0F) | ((value < 0 ? 5 - k : k + 4) << 4));
    for (uint8_t byte : bytes) escape(byte);
    key_.push_back(0);
    return *this;
  }

  std::vector<uint8_t> finish() {
    key_[0] = key_[1] = static_cast<uint8_t>(key_.size() - 3);
    return std::move(key_);
  }

 private:
  void escape(uint8_t byte) {
    if (byte == 0x00 || byte == 0x01) {
      key_.push_back(0x01);
      key_.push_back(byte == 0 ? 0xFE : 0xFF);
    } else if (byte == 0xFF) {
      key_.push_back(0xFF);
      key_.push_back(0x01);
    } else {
      key_.push_back(byte);
    }
  }
  std::vector<uint8_t> key_;
};

}  // namespace

std::vector<uint8_t> metaDbRecord(const std::string& name) {
  return RecordWriter().integer(kTableDb).text(name).text("DEVEVOZA").finish();
}

std::vector<uint8_t> metaAreaRecord(const AreaRecord& area) {
  RecordWriter record;
  record.integer(kTableArea).unknown().integer(area.number).text(area.name).integer(area.type);
  for (int field = 6; field < 10; ++field) record.unknown();
  return record.integer(area.recordBits).finish();
}

std::vector<uint8_t> metaExtentRecord(const ExtentRecord& extent) {
  return RecordWriter()
      .integer(kTableAreaExtent)
      .integer(extent.area)
      .integer(extent.number)
      .unknown()
      .unknown()
      .integer(extent.flags)
      .unknown()
      .unknown()
      .integer(static_cast<int32_t>(extent.sizeKb))
      .text(extent.path)
      .finish();
}

std::vector<uint8_t> metaStorageObjectRecord(const StorageObjectRecord& object) {
  return RecordWriter()
      .integer(kTableStorageObject)
      .integer(static_cast<int32_t>(object.dbRecid))
      .integer(object.type)
      .integer(object.number)
      .integer(0)
      .integer(0)
      .integer(object.area)
      .integer(static_cast<int32_t>(object.objectBlock))
      .integer(static_cast<int32_t>(object.root))
      .integer(static_cast<int32_t>(object.attributes))
      .integer(0)
      .unknownArray(8)
      .finish();
}

std::optional<AreaRecord> metaAreaDecode(std::span<const uint8_t> image) {
  const auto fields = recordFields(image);
  AreaRecord area;
  int32_t number = 0, type = 0, bits = 0;
  if (!hasTable(fields, kTableArea) || !fieldInteger(fields, 3, &number) || !fieldText(fields, 4, &area.name) ||
      !fieldInteger(fields, 5, &type) || !fieldInteger(fields, 10, &bits)) {
    return std::nullopt;
  }
  area.number = number;
  area.type = type;
  area.recordBits = bits;
  return area;
}

std::optional<ExtentRecord> metaExtentDecode(std::span<const uint8_t> image) {
  const auto fields = recordFields(image);
  ExtentRecord extent;
  int32_t area = 0, number = 0, flags = 0, size = 0;
  if (!hasTable(fields, kTableAreaExtent) || !fieldInteger(fields, 2, &area) || !fieldInteger(fields, 3, &number) ||
      !fieldInteger(fields, 6, &flags) || !fieldInteger(fields, 9, &size) || !fieldText(fields, 10, &extent.path)) {
    return std::nullopt;
  }
  extent.area = area;
  extent.number = number;
  extent.flags = flags;
  extent.sizeKb = static_cast<uint32_t>(size);
  return extent;
}

std::optional<StorageObjectRecord> metaStorageObjectDecode(std::span<const uint8_t> image) {
  const auto fields = recordFields(image);
  int32_t values[10] = {};
  if (!hasTable(fields, kTableStorageObject)) return std::nullopt;
  for (size_t field = 2; field <= 10; ++field) {
    if (!fieldInteger(fields, field, &values[field - 1])) return std::nullopt;
  }
  StorageObjectRecord object;
  object.dbRecid = static_cast<uint32_t>(values[1]);
  object.type = values[2];
  object.number = values[3];
  object.area = values[6];
  object.objectBlock = static_cast<uint32_t>(values[7]);
  object.root = static_cast<uint32_t>(values[8]);
  object.attributes = static_cast<uint32_t>(values[9]);
  return object;
}

std::vector<uint8_t> metaAreaKey(int area) { return KeyWriter(1027).integer(area).finish(); }

std::vector<uint8_t> metaExtentKey(int area, int extent) {
  return KeyWriter(1028).integer(area).integer(extent).finish();
}

std::vector<uint8_t> metaStorageObjectKey(uint32_t dbRecid, int type, int number) {
  return KeyWriter(1026).integer(static_cast<int32_t>(dbRecid)).integer(type).integer(number).finish();
}
