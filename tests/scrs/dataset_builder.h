// Building small datasets for the tests, and reading their values back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "odbc/dataset.h"
#include "scrs/dataset_rows.h"

namespace dsb {

struct Col {
  int32_t type;
  int32_t declaredSize;
};

// A heap-backed dataset with the columns, buffers for capacity rows, none in use.
inline Dataset make(std::initializer_list<Col> columns, int32_t capacity) {
  std::vector<ColumnDesc> descs;
  for (Col c : columns) {
    ColumnDesc d{};
    d.internalType = c.type;
    d.declaredSize = c.declaredSize;
    descs.push_back(d);
  }
  Dataset dataset{};
  DatasetInitFromColDescs(descs.data(), static_cast<int>(descs.size()), capacity, &dataset);
  return dataset;
}

// Raw bytes into a cell (indicator 0); for the long types a heap value.
inline void put(Dataset& d, int column, int32_t row, const std::string& bytes) {
  DatasetColumn& c = d.columns[column];
  if (Dataset_IsLongType(c.type)) {
    std::free(Dataset_GetLong(c, row).data);
    void* data = std::malloc(bytes.size() + 2);
    std::memcpy(data, bytes.data(), bytes.size());
    int32_t length = static_cast<int32_t>(c.type == DST_LONG_WCHAR ? bytes.size() / 2 : bytes.size());
    Dataset_SetLong(c, row, DatasetLongValue{length, data});
  } else {
    std::memset(Dataset_Cell(c, row), 0, c.width);
    std::memcpy(Dataset_Cell(c, row), bytes.data(), std::min<size_t>(bytes.size(), c.width));
  }
  c.indicators[row] = 0;
}

// A wide text as its UTF-16 bytes.
inline std::string wide(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size());
}

// A 4-byte length prefix followed by the bytes.
inline std::string prefixed4(uint32_t length, const std::string& bytes) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out + bytes;
}

// The value's bytes as DatasetGetValue reads them.
inline std::string value(const Dataset& d, int column, int32_t row) {
  std::string buffer(4096, '\0');
  int64_t length = static_cast<int64_t>(buffer.size());
  if (DatasetGetValue(&d, row, column, buffer.data(), &length) != 0) return "<error>";
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

inline void add_rows(Dataset& d, int32_t rows) { d.rowCount += rows; }

}  // namespace dsb
