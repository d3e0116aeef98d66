// A table of text conversion cases and the one checker that runs them
// through any conversion routine of the form
// (target, size, source, length, table, written) -> result.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

struct ConversionCase {
  const char* name;
  std::string source;
  size_t size;  // target size
  int result;
  std::string text;  // the bytes written
};

template <typename Convert, typename Table, size_t N>
void checkConversions(Convert convert, const ConversionCase (&cases)[N], const Table& table) {
  for (const ConversionCase& c : cases) {
    std::string target(c.size + 1, '#');
    size_t written = 12345;
    const int result = convert(target.data(), c.size, c.source.data(), c.source.size(), table, &written);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(target.substr(0, written), c.text) << c.name;
    EXPECT_EQ(target[c.size], '#') << c.name << ": wrote past the target";
  }
}
