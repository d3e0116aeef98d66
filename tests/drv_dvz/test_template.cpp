// The catalog query-template expander.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_dvz/dvz_shared.h"

namespace {

// Template bytes: M(code, ...) writes 0xFF followed by the code bytes.
std::string M(std::initializer_list<int> bytes) {
  // Built as a counted string, so a zero among the code bytes, as in M({1, 0}), is kept and does
  // not end the template.
  std::string out(1, TPL_MARK);
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Takes args by reference because expansion can rewrite an argument in place, and the caller
// checks them afterwards. absent may be shorter than args; arguments beyond its end count as
// present.
std::string expand(const std::string& tmpl, std::vector<std::string>& args,
                   std::vector<bool> absent = {}) {
  std::vector<char*> pointers;
  for (size_t i = 0; i < args.size(); ++i)
    pointers.push_back(i < absent.size() && absent[i] ? nullptr : args[i].data());
  MplArena arena;
  mpl_init(&arena);
  SQL_ExpandTemplate(&arena, tmpl, pointers.data(), static_cast<int>(pointers.size()));
  size_t size = 0;
  char* text = static_cast<char*>(mpl_finish_size(&arena, &size));
  // The text lives in the arena, so it is copied before mpl_free. The size includes the closing
  // NUL, which is checked and then cut off so that the cases can leave it out.
  std::string out(text, size);
  mpl_free(&arena);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\0');  // the expansion ends with a NUL
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(ExpandTemplate, Cases) {
  // A section: WHERE name = arg1 / LIKE arg1 / nothing, by the argument.
  const std::string where = "SELECT * FROM t" + M({2, 1, 1, 1}) + M({4, 1}) + " WHERE n " +
                            M({2, 2, 3, 1}) + "LIKE '" + M({1, 1}) + "'" + M({4, 2}) + "= '" +
                            M({1, 1}) + "'" + M({5, 2}) + M({5, 1});
  // One branch of the three is written: "" gives "blank", "a%" gives "wild" and "ab" gives
  // "plain". The "y" after the end marker follows in each case.
  const std::string elseIf = "x" + M({2, 7, 1, 1}) + "blank" + M({3, 7, 3, 1}) + "wild" +
                             M({4, 7}) + "plain" + M({5, 7}) + "y";
  struct Case {
    const char* name;
    std::string tmpl;
    std::vector<std::string> args;
    std::vector<bool> absent;
    std::string expected;
    // The arguments as they must look after expansion. Testing "A\\_B" for wildcards strips its
    // backslash, and the change stays in the caller's buffer.
    std::vector<std::string> argsAfter;
  };
  const Case cases[] = {
      {"plain bytes", "abc", {}, {}, "abc", {}},
      {"argument", "a" + M({1, 2}) + "b", {"x", "y"}, {}, "ayb", {"x", "y"}},
      {"argument 0 is NULL", M({1, 0}), {"x"}, {}, "NULL", {"x"}},
      {"argument beyond the count is NULL", M({1, 3}), {"x", "y"}, {}, "NULL", {"x", "y"}},
      {"absent argument inserts nothing", "<" + M({1, 1}) + ">", {"x"}, {true}, "<>", {"x"}},
      {"unknown code dropped with its byte", "a" + M({9}) + "b", {}, {}, "ab", {}},
      {"blank argument skips the condition", where, {"  "}, {}, "SELECT * FROM t", {"  "}},
      {"percent alone is blank", where, {"%"}, {}, "SELECT * FROM t", {"%"}},
      {"absent is blank", where, {"x"}, {true}, "SELECT * FROM t", {"x"}},
      {"wildcard", where, {"A_B"}, {}, "SELECT * FROM t WHERE n LIKE 'A_B'", {"A_B"}},
      {"no wildcard", where, {"AB"}, {}, "SELECT * FROM t WHERE n = 'AB'", {"AB"}},
      {"escaped wildcard is unescaped and plain", where, {"A\\_B"}, {},
       "SELECT * FROM t WHERE n = 'A_B'", {"A_B"}},
      {"else-if: first test holds", elseIf, {""}, {}, "xblanky", {""}},
      {"else-if: second test holds", elseIf, {"a%"}, {}, "xwildy", {"a%"}},
      {"else-if: neither", elseIf, {"ab"}, {}, "xplainy", {"ab"}},
      {"another section's markers are passed over while skipping",
       M({2, 1, 2, 1}) + "[" + M({2, 2, 1, 1}) + "in" + M({5, 2}) + "]" + M({5, 1}) + ".",
       {""}, {}, ".", {""}},
      {"an unknown test kind is false", "a" + M({2, 1, 9, 1}) + "b" + M({5, 1}) + "c", {"x"},
       {}, "ac", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A working copy, since the case table is const and expansion may write to the arguments.
    std::vector<std::string> args = c.args;
    EXPECT_EQ(expand(c.tmpl, args, c.absent), c.expected);
    // Compared as C strings because shortening in place does not change the std::string's size:
    // "A\\_B" still has size 4 after becoming "A_B" and a NUL.
    for (size_t i = 0; i < c.argsAfter.size(); ++i) EXPECT_STREQ(args[i].c_str(), c.argsAfter[i].c_str());
  }
}

}  // namespace
