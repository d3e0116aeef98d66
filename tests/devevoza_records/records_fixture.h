// What the record-runtime tests share: a fresh record-image pool and note
// list around every test, and records built with the format's encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

using Bytes = std::vector<uint8_t>;

class RecordsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    bfPoolReset();
    rnNotesReset();
    ConditionWord.store(0);
  }
  void TearDown() override {
    bfPoolReset();
    rnNotesReset();
    ConditionWord.store(0);
    RuntimeTest::TearDown();
  }

  // An image holding the record (its stored bytes without the end byte).
  static picb* imageOf(const Bytes& record) {
    picb* image = bfget(static_cast<int>(record.size()) + 1, 0);
    if (!record.empty()) std::memcpy(image->data, record.data(), record.size());
    image->length = static_cast<int16_t>(record.size());
    image->data[record.size()] = kRecLeadEnd;
    return image;
  }
  // The record bytes of an image, without the end byte.
  static Bytes recordOf(const picb* image) { return Bytes(image->data, image->data + image->length); }
};

// n unknown fields, formatted by the engine (without the end byte).
inline Bytes unknownFields(int n) {
  Bytes record(static_cast<size_t>(recFormat(nullptr, 0, n)));
  recFormat(record.data(), static_cast<int>(record.size()), n);
  record.pop_back();
  return record;
}

// A value cell with room for `length` bytes beyond its header.
struct CellBox {
  std::vector<uint8_t> storage;
  explicit CellBox(const Bytes& value, int16_t flags = 0) : storage(sizeof(ValueCell) + value.size() + 8) {
    auto* c = cell();
    *c = ValueCell{};
    c->length = static_cast<int16_t>(value.size());
    c->flags = flags;
    c->type = 1;
    if (!value.empty()) std::memcpy(c->value, value.data(), value.size());
  }
  ValueCell* cell() { return reinterpret_cast<ValueCell*>(storage.data()); }
};


}  // namespace dvztest
