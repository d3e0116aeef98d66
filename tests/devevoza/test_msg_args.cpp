// The type-tagged argument pack of messages: each directive takes one
// argument; a wrong kind or a missing argument gives nothing (the caller
// prints the placeholder) and the arguments after it stay in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/support/msg_args.h"

namespace {

// Runs a directive string ("d", "s", "p", "f", one letter each) over a pack
// and returns what each directive got, the placeholder where none fit.
std::string consume(const std::string& directives, std::initializer_list<MsgArg> pack) {
  MsgArgCursor cursor(MsgArgs(pack.begin(), pack.size()));
  std::string out;
  for (char directive : directives) {
    if (!out.empty()) out += '|';
    std::string got(kMsgArgPlaceholder);
    switch (directive) {
      case 'd':
        if (auto v = cursor.takeInteger()) got = std::to_string(*v);
        break;
      case 'f':
        if (auto v = cursor.takeReal()) got = std::to_string(*v);
        break;
      case 's':
        if (auto v = cursor.takeText()) got = *v ? *v : "(null)";
        break;
      case 'p':
        if (auto v = cursor.takePointer()) got = *v ? "ptr" : "null";
        break;
    }
    out += got;
  }
  return out;
}

TEST(MsgArgs, DirectivesTakeMatchingKindsAndPlaceholdersOtherwise) {
  static const char kText[] = "abc";
  std::string owned = "owned";
  struct Case {
    const char* directives;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"ds", consume("ds", {42, "x"}), "42|x"},
      {"d unsigned", consume("d", {4000000000u}), "4000000000"},
      {"d char", consume("d", {'\xE9'}), "233"},
      {"d bool", consume("d", {true}), "1"},
      {"s on integer", consume("sd", {7, 8}), "<?>|8"},
      {"d on text", consume("dd", {"seven", 8}), "<?>|8"},
      {"f on integer", consume("f", {3}), "<?>"},
      {"f real", consume("f", {2.5}), "2.500000"},
      {"missing", consume("dds", {1}), "1|<?>|<?>"},
      {"null text", consume("s", {static_cast<const char*>(nullptr)}), "(null)"},
      {"std::string", consume("s", {owned}), "owned"},
      {"p takes text", consume("p", {kText}), "ptr"},
      {"p on integer", consume("p", {0}), "<?>"},
      {"extra args ignored", consume("d", {1, 2, 3}), "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.directives;
}

}  // namespace
