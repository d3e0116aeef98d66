// Select-list records as the SQL compiler writes them, built from their
// expression cells, for the SQL cursor tests.
#pragma once

#include <cstdint>
#include <vector>

namespace dvztest {

struct SelectAggregateLayout {
  uint8_t kind;
  int16_t variable;
  int16_t dataType;
  std::vector<uint8_t> code;  // empty for COUNT(*)
};

struct SelectLayout {
  std::vector<std::vector<uint8_t>> items;
  int16_t groupCount = 0;
  std::vector<uint8_t> having;  // empty: no HAVING
  int16_t distinctId = 0;
  std::vector<SelectAggregateLayout> aggregates;
  bool singleton = false;
};

// The record: the head, the item table, the items' code, the HAVING code,
// the aggregates' code and the aggregate table, each word aligned.
std::vector<uint8_t> selectRecord(const SelectLayout& layout);

}  // namespace dvztest
