// Splitting an option text into arguments in place.
#include <string>
#include <vector>

#include "devevoza/support/arg_split.h"
#include "runtime_fixture.h"

namespace {

// Runs the in-place splitter over option texts and checks both its result code and the arguments
// it finds. The helper gives each table case its own writable copy of the text, because the
// splitter works inside the buffer it is handed. It copies the arguments into strings before that
// buffer goes out of scope, so the table can compare plain values.
struct Split {
  int result;
  std::vector<std::string> args;
};

Split split(const std::string& text, int maximum, int flags = 0) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  // One slot beyond the maximum, for the null that ends the list: "one two" with a maximum of 2
  // fills slots 0 and 1 and puts the null in slot 2.
  std::vector<char*> argv(static_cast<size_t>(maximum) + 1, nullptr);
  Split s{utSplitArgsEx(buffer.data(), text.size(), argv.data(), maximum, flags), {}};
  if (s.result >= 0) {
    for (int i = 0; i < s.result; ++i) s.args.emplace_back(argv[static_cast<size_t>(i)]);
    EXPECT_EQ(argv[static_cast<size_t>(s.result)], nullptr);
  }
  return s;
}

TEST(ArgSplit, Table) {
  struct Case {
    std::string text;
    int maximum;
    int flags;
    int result;
    std::vector<std::string> args;
  };
  // The digits after a tilde are octal: ~101 is 65, the letter A, so "x~101y" becomes "xAy".
  const Case cases[] = {
      {"-db \"my db\" -H host", 100, 0, 4, {"-db", "my db", "-H", "host"}},
      {"-db \"my db", 100, 0, kSplitOpen, {}},
      {"abc ~", 100, 0, kSplitOpen, {}},
      {"a#b c", 100, 0, 1, {"a"}},
      {"\"a#b c\"", 100, 0, 1, {"a#b c"}},
      {"x~101y", 100, 0, 1, {"xAy"}},
      {"~~", 100, 0, 1, {"~"}},
      {"~#a ~n~t~E~b~f~r~q", 100, 0, 2, {"#a", "\n\t\x1B\b\f\rq"}},
      {"one two three", 2, 0, kSplitTooMany, {}},
      {"one two", 2, 0, 2, {"one", "two"}},
      {"~101 ~~", 100, kSplitNoEscape, 2, {"~101", "~~"}},
      {"  \t\r\n ", 100, 0, 0, {}},
      {"a\"b c\"d", 100, 0, 3, {"a", "b c", "d"}},
      {"'it\"s' \"\"", 100, 0, 2, {"it\"s", ""}},
      {"~\"a b~\"", 100, 0, 2, {"\"a", "b\""}},
      {"one \"two three\" ~101 # comment", 100, 0, 3, {"one", "two three", "A"}},
  };
  for (const Case& c : cases) {
    Split s = split(c.text, c.maximum, c.flags);
    EXPECT_EQ(s.result, c.result) << c.text;
    EXPECT_EQ(s.args, c.args) << c.text;
  }
  // The length bounds the text as a NUL does.
  char text[] = "ab cd";
  char* argv[4];
  EXPECT_EQ(utSplitArgs(text, 2, argv, 3), 1);
  EXPECT_STREQ(argv[0], "ab");
}

}  // namespace
