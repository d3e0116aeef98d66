// The server's binary forms read as the text it prints for them: days and
// microseconds counted from 2000-01-01 in both directions, the years before
// 1, the infinities, and numerics of base-10000 digits around the point.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/esql92/binary_forms.h"

namespace {

using esql92::BinaryForm;

// Big-endian bytes of a value of `size` bytes.
std::string be(int64_t value, int size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
  return bytes;
}

// A numeric's binary form: digit count, weight, sign, display scale, digits.
std::string numeric(int weight, int sign, int dscale, const std::vector<int>& digits) {
  std::string bytes = be(static_cast<int64_t>(digits.size()), 2) + be(weight, 2) + be(sign, 2) + be(dscale, 2);
  for (int d : digits) bytes += be(d, 2);
  return bytes;
}

TEST(Esql92BinaryForms, ReadAsTheServersText) {
  constexpr int64_t kDay = 86400000000LL;
  struct Case {
    BinaryForm form;
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {BinaryForm::Bool, std::string(1, '\1'), "t"},
      {BinaryForm::Bool, std::string(1, '\0'), "f"},
      {BinaryForm::Date, be(0, 4), "2000-01-01"},
      {BinaryForm::Date, be(8825, 4), "2024-02-29"},
      {BinaryForm::Date, be(-1, 4), "1999-12-31"},
      {BinaryForm::Date, be(-730119, 4), "0001-01-01"},
      {BinaryForm::Date, be(-730120, 4), "0001-12-31 BC"},
      {BinaryForm::Date, be(INT32_MAX, 4), "infinity"},
      {BinaryForm::Date, be(INT32_MIN, 4), "-infinity"},
      {BinaryForm::Time, be(0, 8), "00:00:00.000000"},
      {BinaryForm::Time, be(86399999999LL, 8), "23:59:59.999999"},
      {BinaryForm::Timestamp, be(8825 * kDay + 3723000456LL, 8), "2024-02-29 01:02:03.000456"},
      {BinaryForm::Timestamp, be(-1, 8), "1999-12-31 23:59:59.999999"},
      {BinaryForm::Timestamp, be(-730120 * kDay, 8), "0001-12-31 00:00:00.000000 BC"},
      {BinaryForm::Timestamp, be(INT64_MAX, 8), "infinity"},
      {BinaryForm::Numeric, numeric(1, 0, 2, {1234, 5678, 9100}), "12345678.91"},
      {BinaryForm::Numeric, numeric(-1, 0x4000, 6, {1, 2300}), "-0.000123"},
      {BinaryForm::Numeric, numeric(2, 0, 0, {12}), "1200000000"},
      {BinaryForm::Numeric, numeric(0, 0, 3, {}), "0.000"},
      {BinaryForm::Numeric, numeric(0, 0, 0, {}), "0"},
      {BinaryForm::Numeric, numeric(0, 0xC000, 0, {}), "NaN"},
      {BinaryForm::Numeric, numeric(0, 0xF000, 0, {}), "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text;
    EXPECT_FALSE(esql92::binary_form_text(c.form, c.bytes, &text));
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  EXPECT_TRUE(esql92::binary_form_text(BinaryForm::Date, be(0, 2), &text));
  EXPECT_TRUE(esql92::binary_form_text(BinaryForm::Numeric, numeric(0, 0, 0, {1}).substr(0, 9), &text));
}

}  // namespace
