// CAN-DO: denials, wildcards, the "#" denial form and the empty list.
#include <gtest/gtest.h>

#include "devevoza/runtime/can_do.h"
#include "values_fixture.h"

namespace {

class CanDo : public dvztest::ValuesTest {};

TEST_F(CanDo, FirstMatchingEntryDecides) {
  struct Case {
    const char* list;
    const char* user;
    int allowed;
  };
  const Case cases[] = {
      {"!bob,*", "bob", 0},
      {"!bob,*", "BOB", 0},  // without case
      {"!bob,*", "alice", 1},
      {"ab*", "abigail", 1},
      {"ab*", "ab", 1},
      {"ab*", "bab", 0},
      {"", "anyone", 0},
      {"a.c", "abc", 1},
      {"a.c", "abbc", 0},
      {"*,!bob", "bob", 1},       // the first matching entry decides
      {"joe,ann", "ann", 1},
      {"#ann,*", "#ann", 1},      // the id keeps its "#": the denial of ann does not match it
      {"#ann,*", "\x01" "ann", 0},
      {"#ann,*", "ann", 1},       // otherwise its "#" is passed over: ann matches and is allowed
      {"a~*", "a*", 1},
      {"a~*", "ab", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(canDoMatch(c.list, c.user, nullptr), c.allowed) << c.list << " / " << c.user;
}

TEST_F(CanDo, WithoutAUserIdTheEmptyIdIsTried) {
  // No connected database in the double: the built-in empty id.
  EXPECT_EQ(canDoMatch("*", nullptr, nullptr), 1);
  EXPECT_EQ(canDoMatch("!,*", "\x01", "sports"), 0);
  EXPECT_EQ(canDoMatch("a*", nullptr, nullptr), 0);
}

}  // namespace
