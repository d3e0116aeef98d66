// The table and index CRCs of the meta-schema: a CRC-16 (reflected
// polynomial 0xA001, seed 0) over the bytes of the `_File`, `_Field`,
// `_Index` and `_Index-Field` values that describe a table's record layout
// or an index's keys, so that a compiled program can tell whether the
// schema it was compiled against still holds. The values are given as
// plain inputs: the schema cache reads them from the records, the database
// generator from what it is about to write; both must feed the same bytes.
// Header only, so that the generator uses it without the schema library.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/support/checksum.h"

namespace schemacrc {

// The values of one `_Field` record that its table's CRC covers: name
// (position 3), data-type text (4) and positions 10, 11, 12, 13, 16, 22,
// 23, 24 and 27 (logicals as 0 or 1, the unknown value as 0).
struct FieldValues {
  std::string_view name;
  std::string_view dataType;
  int32_t values[9] = {};
};

// One component of an index: the `_Field` name (position 3) and the
// `_Index-Field` logicals of positions 5, 6 and 7.
struct ComponentValues {
  std::string_view fieldName;
  bool logicals[3] = {};
};

class Crc {
 public:
  void upper(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bytes(copy);
  }
  void bytes(std::string_view text) {
    if (!text.empty()) value_ = utCrc16(value_, text.data(), static_cast<int>(text.size()));
  }
  // The low 16 bits, most significant byte first.
  void two(int32_t number) {
    const uint8_t b[2] = {static_cast<uint8_t>((number >> 8) & 0xFF), static_cast<uint8_t>(number & 0xFF)};
    value_ = utCrc16(value_, b, 2);
  }
  uint16_t value() const { return value_; }

 private:
  uint16_t value_ = 0;
};

// The table CRC: the name upper-cased, `_File` position 22, then each field
// in `_Field` index 4 order.
inline uint16_t tableCrc(std::string_view tableName, int32_t position22, const std::vector<FieldValues>& fields) {
  Crc crc;
  crc.upper(tableName);
  crc.two(position22);
  for (const FieldValues& f : fields) {
    crc.upper(f.name);
    crc.bytes(f.dataType);
    for (const int32_t v : f.values) crc.two(v);
  }
  return crc.value();
}

// The index CRC: the name upper-cased, unique (position 4) and the number
// of components (5), then each component in `_Index-Field` index 6 order.
inline uint16_t indexCrc(std::string_view indexName, bool unique, int32_t components,
                         const std::vector<ComponentValues>& list) {
  Crc crc;
  crc.upper(indexName);
  crc.two(unique ? 1 : 0);
  crc.two(components);
  for (const ComponentValues& c : list) {
    crc.upper(c.fieldName);
    for (const bool l : c.logicals) crc.two(l ? 1 : 0);
  }
  return crc.value();
}

}  // namespace schemacrc
