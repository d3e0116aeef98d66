// The meta-schema records and index keys a new database holds, encoded and
// decoded with the record and key formats (docs/storage-format.md gives
// their fields).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr int kTableDb = -6;
inline constexpr int kTableStorageObject = -70;
inline constexpr int kTableArea = -71;
inline constexpr int kTableAreaExtent = -72;

struct AreaRecord {
  int number = 0;
  int type = 0;
  int recordBits = 0;
  std::string name;
};

struct ExtentRecord {
  int area = 0;
  int number = 0;
  int flags = 0;
  uint32_t sizeKb = 0;
  std::string path;
};

struct StorageObjectRecord {
  uint32_t dbRecid = 0;
  int type = 0;    // 1 table, 2 index
  int number = 0;
  int area = 0;
  uint32_t objectBlock = 0;
  uint32_t root = 0;
  uint32_t attributes = 0;  // bit 0 unique, bit 1 word index
};

inline constexpr int kObjectTable = 1;
inline constexpr int kObjectIndex = 2;

std::vector<uint8_t> metaDbRecord(const std::string& name);
std::vector<uint8_t> metaAreaRecord(const AreaRecord& area);
std::vector<uint8_t> metaExtentRecord(const ExtentRecord& extent);
std::vector<uint8_t> metaStorageObjectRecord(const StorageObjectRecord& object);

// Decoders: nothing for an image that is not such a record or whose fields
// do not decode.
std::optional<AreaRecord> metaAreaDecode(std::span<const uint8_t> image);
std::optional<ExtentRecord> metaExtentDecode(std::span<const uint8_t> image);
std::optional<StorageObjectRecord> metaStorageObjectDecode(std::span<const uint8_t> image);

// Stored keys of the three indexes, in the escaped form; empty when the key
// cannot be built.
std::vector<uint8_t> metaAreaKey(int area);
std::vector<uint8_t> metaExtentKey(int area, int extent);
std::vector<uint8_t> metaStorageObjectKey(uint32_t dbRecid, int type, int number);
// The key part of a leaf entry: the stored key from its byte 3 on.
inline std::span<const uint8_t> metaLeafKeyPart(std::span<const uint8_t> storedKey) {
  return storedKey.size() < 3 ? std::span<const uint8_t>() : storedKey.subspan(3);
}
