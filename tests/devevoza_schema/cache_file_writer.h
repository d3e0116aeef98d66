// A writer of local schema cache files for the tests (the system only reads
// them): a loaded slot's schema laid out with the reader's item layouts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DbConnEntry;

namespace cachefile {

struct WriteOptions {
  uint32_t magic;
  uint16_t version;
  uint32_t stamp = 0;
  std::string codePage = "";
  bool indexLists = true;  // false: every table's index list is left out (slot 0xFFFF)
  // Changes the first table record's body before it is framed (its CRC is
  // that of the changed body).
  std::function<void(std::vector<uint8_t>&)> alterFirstTable = {};
};
WriteOptions defaults();

struct Image {
  std::vector<uint8_t> bytes;
  size_t firstTable = 0;  // the offset of the first table record's prefix (0: none)
};

// The slot's schema (its index lists as loaded) as a cache file image; the
// can-do lists come from the stand-in's _File records of `database`.
Image write(DbConnEntry* slot, int database, const WriteOptions& options);
// Only the header, the code-page name and the end of the schemas.
Image writeEmpty(const WriteOptions& options);
// Recomputes the header's CRC after a test changed it.
void resealHeader(std::vector<uint8_t>& bytes);
void save(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace cachefile
