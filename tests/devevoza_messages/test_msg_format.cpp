// The formatter through msgt: every directive letter, annotations, tab
// stops, flag prefixes, mismatched arguments and the 512-byte line.
#include "message_fixture.h"

#include <cerrno>

using msgtest::events;
using msgtest::MessageTest;

namespace {

// One row: the format and its arguments, then the line the first recorded event must carry and the
// flag word the second must carry.
struct Directive {
  const char* format;
  std::vector<MsgArg> args;
  std::string line;
  int flags;
};

TEST_F(MessageTest, DirectivesAsATable) {
  // The typed pointer makes the argument a null string, which must print as nothing.
  const char* nullText = nullptr;
  // The short directives keep 16 signed bits: 65535 gives -1, 70000 - 65536 gives 4464, and 32768
  // wraps to -32768. Tabs stop at every eighth column, so two characters get six blanks and a full
  // eight get eight more. A mismatched argument prints "?" and is still consumed: "text" fails %i,
  // 4 fails %s, and the last %i finds nothing left.
  const Directive cases[] = {
      {"%s|%C|%F|%N", {"a", "b", "c", "d"}, "a|b|c|d", 0},
      {"[%s]", {nullText}, "[]", 0},
      {"[%s]", {"line\nrest"}, "[line]", 0},
      {"%i %D %l", {-5, 70000, 2147483647}, "-5 70000 2147483647", 0},
      {"%d %b %t", {65535, 70000, 32768}, "-1 4464 -32768", 0},
      {"%p", {-1}, "4294967295", 0},
      {"%x %X", {255, 0xABCDEF}, "0xff 0xabcdef", 0},
      {"%c%c", {'o', 'k'}, "ok", 0},
      {"%n %n", {-1, 1}, "-1 1(tty)", 0},
      {"a%rb", {}, "a\nb", 0},
      {"ab%Tc", {}, "ab      c", 0},
      {"abcdefgh%Tc", {}, "abcdefgh        c", 0},
      {"%s<name> and %i<count>!", {"x", 3}, "x and 3!", 0},
      {"%s<never closed", {"x"}, "x", 0},
      {"%W1word", {}, "word", 0x0100},
      {"%Bb", {}, "b", 0x3000},
      {"%Ll", {}, "l", 0x2000},
      {"%Oo", {}, "o", 0x0020},
      {"%Mm", {}, "m", 0},
      {"%q%%%<x>", {}, "%q%%%<x>", 0},
      {"%i %s %i", {"text", 4}, "? ? ?", 0},
      {"%k%K.", {"eaten", "too"}, ".", 0},
  };
  for (const Directive& c : cases) {
    SCOPED_TRACE(c.format);
    events.clear();
    msgtPack(c.format, MsgArgs(c.args.data(), c.args.size()));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].text, c.line);
    EXPECT_EQ(events[1].word, c.flags);
  }
}

TEST_F(MessageTest, ErrnoAtTheCallsStart) {
  // Set directly before the call, since another library call in between could overwrite it.
  errno = 28;
  msgt("e=%E");
  EXPECT_EQ(textsOf(0), std::vector<std::string>{"e=28"});
}

// No expansion writes beyond the 512-byte line.
TEST_F(MessageTest, EveryExpansionStopsAtTheLineEnd) {
  const std::string big(600, 'z');
  // 510 characters leave room for two more, so "abcdef" must be cut after "ab", while the tab stop
  // at 512 is reached exactly.
  const std::string head(510, 'h');
  struct Case {
    std::string format;
    std::vector<MsgArg> args;
  };
  const Case cases[] = {
      {"%s", {big}},
      {head + "%s", {"abcdef"}},
      {head + "%n", {1}},
      {head + "%i", {123456}},
      {head + "%T", {}},
      {big, {}},
  };
  for (const Case& c : cases) {
    events.clear();
    msgtPack(c.format.c_str(), MsgArgs(c.args.data(), c.args.size()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text.size(), kMsgLineMax) << c.format.substr(500);
  }
}

}  // namespace
