// The rows and indexes of the model-based workloads over the exported calls:
// two tables (20 and 21) of three integer fields, with two and three
// indexes, and the stored key and record image of a row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace dsmtest {

struct ModelRow {
  int32_t table = 0, a = 0, b = 0, c = 0;
  bool operator==(const ModelRow&) const = default;
};

// An index: its number, its table, whether it is unique, and a row's key.
struct ModelIndex {
  int number;
  int table;
  bool unique;
  std::vector<int32_t> (*key)(const ModelRow&);
};
inline const ModelIndex kModelIndexes[] = {
    {2400, 20, true, [](const ModelRow& r) { return std::vector<int32_t>{r.a}; }},
    {2401, 20, false, [](const ModelRow& r) { return std::vector<int32_t>{r.b}; }},
    {2402, 21, true, [](const ModelRow& r) { return std::vector<int32_t>{r.a}; }},
    {2403, 21, false, [](const ModelRow& r) { return std::vector<int32_t>{r.b}; }},
    {2404, 21, false, [](const ModelRow& r) { return std::vector<int32_t>{r.b, r.c}; }},
};

inline DsmKey modelKey(const ModelIndex& index, const ModelRow& row) {
  const std::vector<int32_t> values = index.key(row);
  const std::vector<uint8_t> stored = values.size() == 1
                                          ? keyStoredIntegers(index.number, {values[0]})
                                          : keyStoredIntegers(index.number, {values[0], values[1]});
  DsmKey key{};
  key.index = static_cast<int16_t>(index.number);
  key.length = static_cast<int16_t>(stored.size() - 3);
  std::copy(stored.begin(), stored.end(), key.key);
  return key;
}

// The record image of a row; empty when the record format refuses it.
inline std::vector<uint8_t> modelImage(const ModelRow& row) {
  std::vector<uint8_t> r(200);
  int size = 0;
  const int room = static_cast<int>(r.size());
  if (recRecordInit(row.table, r.data(), room, &size, 4) != 0 ||
      recPutLONG(r.data(), room, &size, 2, 0, row.a, 0) < 0 ||
      recPutLONG(r.data(), room, &size, 3, 0, row.b, 0) < 0 ||
      recPutLONG(r.data(), room, &size, 4, 0, row.c, 0) < 0)
    return {};
  r.resize(static_cast<size_t>(size));
  return r;
}

}  // namespace dsmtest
