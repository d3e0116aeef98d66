// What the value tests share: a runtime fixture with an SQLSTATE area, a
// decimal cell with room for any digit string, and test-side readers and
// writers of decimal texts (independent of the product's parser).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/support/runtime_context.h"

namespace dvztest {

class ValuesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    std::memcpy(sqlState, "00000", 6);
    rtSession->sqlState = sqlState;
    esqlModeWord.store(0);
  }
  void TearDown() override {
    rtSession->sqlState = nullptr;
    esqlModeWord.store(0);
    RuntimeTest::TearDown();
  }
  char sqlState[6]{};
};

// A cell with data room for 255 digits, or a smaller capacity.
struct alignas(8) BigCell {
  ValueCell cell{};
  uint8_t more[264]{};
  explicit BigCell(uint16_t capacity = 250) {
    cell.type = kTypeDecimal;
    cell.capacity = capacity;
  }
  ValueCell* operator->() { return &cell; }
  ValueCell* get() { return &cell; }
};

// Puts "-12.340" into the cell as written (leading and trailing zeros kept).
inline void putDecimal(ValueCell* cell, const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  uint8_t digits[256];
  int count = 0, scale = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits[count++] = static_cast<uint8_t>(c - '0');
      if (point) ++scale;
    }
  }
  ASSERT_TRUE(decSet(cell, negative, digits, count, scale)) << text;
}

// The cell as "-digits/scale", every digit as stored: "-1234/2" is -12.34.
inline std::string rawDecimal(ValueCell* cell) {
  if (!cellHasValue(cell)) return "?";
  std::string out = decSign(cell) == 0 ? "-" : "";
  for (int i = 0; i < decCount(cell); ++i) out += static_cast<char>('0' + decDigits(cell)[i]);
  return out + "/" + std::to_string(decScale(cell));
}

}  // namespace dvztest
