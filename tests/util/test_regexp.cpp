#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/log.h"
#include "util/regexp.h"

namespace {

struct FreeProgram {
  void operator()(RegProgram* program) const { std::free(program); }
};
using Program = std::unique_ptr<RegProgram, FreeProgram>;

Program compile(const char* pattern) { return Program(re_compile(pattern)); }

// Collects what re_error logs. The logger calls the write callback under its
// own lock, so the vector needs none.
struct LoggedLine {
  int level;
  std::string text;
};
std::vector<LoggedLine> g_logged;

void capture_line(LogChannel*, int level, const char* line) { g_logged.push_back({level, line}); }

class Regexp : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    channel_ = log_channel_callbacks(capture_line, nullptr, 7, 1, LOG_STYLE_SOURCE);
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override { log_channel_close(channel_); }

  // Exactly one line "(.../regerror.cpp:N): regexp: <message>" at level 5.
  static void expect_reported(const std::string& message) {
    ASSERT_EQ(g_logged.size(), 1u) << "for " << message;
    EXPECT_EQ(g_logged[0].level, 5);
    const std::string& line = g_logged[0].text;
    EXPECT_NE(line.find("regerror.cpp:"), std::string::npos) << line;
    std::string tail = "regexp: " + message + "\n";
    ASSERT_GE(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }

  LogChannel* channel_ = nullptr;
};

// Offsets of a match or group in the text; -1 for "took no part".
struct Span {
  int start = -1;
  int length = -1;
};
constexpr Span kNoGroup{};

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
  Span whole;                                // checked when matches
  std::vector<std::pair<int, Span>> groups;  // group number -> span
};

Span span_of(const RegProgram& program, int index, const char* text) {
  if (!program.startp[index] || !program.endp[index]) {
    EXPECT_EQ(program.startp[index], program.endp[index]) << "group " << index << " half set";
    return kNoGroup;
  }
  return {static_cast<int>(program.startp[index] - text),
          static_cast<int>(program.endp[index] - program.startp[index])};
}

void expect_span(const RegProgram& program, int index, const char* text, Span want,
                 const std::string& where) {
  Span got = span_of(program, index, text);
  EXPECT_EQ(got.start, want.start) << where << " entry " << index;
  EXPECT_EQ(got.length, want.length) << where << " entry " << index;
}

TEST_F(Regexp, MatchesTable) {
  const MatchCase cases[] = {
      // Anchors.
      {"^ABC$", "ABC", true, {0, 3}, {}},
      {"^ABC$", "ABCD", false, {}, {}},
      {"^ABC$", "XABC", false, {}, {}},
      {"^a", "ba", false, {}, {}},
      {"$", "abc", true, {3, 0}, {}},
      {"a|^b", "cb", false, {}, {}},
      {"a|^b", "bc", true, {0, 1}, {}},
      {"x$|y", "xa", false, {}, {}},
      {"x$|y", "ax", true, {1, 1}, {}},
      // Repetitions, and the run split before them.
      {"AB*C", "AC", true, {0, 2}, {}},
      {"AB*C", "ABBBC", true, {0, 5}, {}},
      {"AB*C", "ABD", false, {}, {}},
      {"a+", "baaa", true, {1, 3}, {}},
      {"ba+", "b", false, {}, {}},
      {"a?b", "xb", true, {1, 1}, {}},
      {"a?b", "aab", true, {1, 2}, {}},
      {"abc*", "ab", true, {0, 2}, {}},
      {"abc*", "abccd", true, {0, 4}, {}},
      {"abc+", "ab", false, {}, {}},
      {"abc?d", "abd", true, {0, 3}, {}},
      {"x.*y", "axbyzy", true, {1, 5}, {}},
      {"x.*yz", "xyzy", true, {0, 3}, {}},
      {".*", "", true, {0, 0}, {}},
      {"b*", "abb", true, {0, 0}, {}},
      {"a*bcd", "aaabc", false, {}, {}},  // the text misses the required "bcd"
      {"a*bcd", "xbcd", true, {1, 3}, {}},
      {"[0-9]+x", "12 345x", true, {3, 4}, {}},
      // Alternatives, by "|" and by newline, tried in order at the leftmost place.
      {"A|B", "xB", true, {1, 1}, {}},
      {"A\nB", "xB", true, {1, 1}, {}},
      {"ab|a", "ab", true, {0, 2}, {}},
      {"a|ab", "ab", true, {0, 1}, {}},
      {"|x", "x", true, {0, 0}, {}},
      // Groups, including repeated groups reporting their last pass.
      {"(ab)*c", "ababc", true, {0, 5}, {{1, {2, 2}}}},
      {"(ab)+c", "xabc", true, {1, 3}, {{1, {1, 2}}}},
      {"(ab)+c", "ac", false, {}, {}},
      {"x(a|b)*y", "xaby", true, {0, 4}, {{1, {2, 1}}}},
      {"(a|b)*", "ab", true, {0, 2}, {{1, {1, 1}}}},
      {"(a)|(b)", "b", true, {0, 1}, {{1, kNoGroup}, {2, {0, 1}}}},
      {"(a)?b", "b", true, {0, 1}, {{1, kNoGroup}}},
      {"((a)(b))c", "abc", true, {0, 3}, {{1, {0, 2}}, {2, {0, 1}}, {3, {1, 1}}}},
      {"(A)(B)(C)(D)(E)(F)(G)(H)(I)",
       "xABCDEFGHI",
       true,
       {1, 9},
       {{1, {1, 1}}, {5, {5, 1}}, {9, {9, 1}}}},
      {"()", "x", true, {0, 0}, {{1, {0, 0}}}},
      // Any character, never the end of the text.
      {"a.", "a", false, {}, {}},
      {"a.", "a\n", true, {0, 2}, {}},
      // Bracket sets.
      {"[]a]", "]", true, {0, 1}, {}},
      {"[]a]", "a", true, {0, 1}, {}},
      {"[]a]", "b", false, {}, {}},
      {"[^a]", "", false, {}, {}},
      {"[^a]", "a", false, {}, {}},
      {"[^a]", "ab", true, {1, 1}, {}},
      {"[^]a]", "]ab", true, {2, 1}, {}},
      {"[a-c]", "d", false, {}, {}},
      {"[a-c]", "xb", true, {1, 1}, {}},
      {"[a-]", "-", true, {0, 1}, {}},
      {"[-a]", "-", true, {0, 1}, {}},
      {"[^-a]", "-ab", true, {2, 1}, {}},
      {"[a-a]", "a", true, {0, 1}, {}},
      {"[\x80-\xff]", "ab\xe9", true, {2, 1}, {}},  // byte-wise, high bytes included
      {"[x\\]", "\\", true, {0, 1}, {}},            // "\" is a plain member
      // Escapes and case.
      {"a\\.b", "axb", false, {}, {}},
      {"a\\.b", "a.b", true, {0, 3}, {}},
      {"\\(\\)", "f()", true, {1, 2}, {}},
      {"\\*", "a*", true, {1, 1}, {}},
      {"abc", "ABC", false, {}, {}},
      {"\xc3\xa9t\xc3\xa9", "l'\xc3\xa9t\xc3\xa9", true, {2, 5}, {}},
      // Word boundaries.
      {"\\<TAB", "TAB X", true, {0, 3}, {}},
      {"\\<TAB", "XTAB", false, {}, {}},
      {"\\<TAB", "X TAB", true, {2, 3}, {}},
      {"\\<TAB", "X_TAB", false, {}, {}},
      {"TAB\\>", "TABLE", false, {}, {}},
      {"TAB\\>", "A TAB", true, {2, 3}, {}},
      {"TAB\\>", "TAB.X", true, {0, 3}, {}},
      {"\\<", "  ", false, {}, {}},
      // Catalog patterns as the large-client back end builds them.
      {"^SYS.TAB.*$", "SYSXTABLES", true, {0, 10}, {}},
      {"^SYS.TAB.*$", "SYSTAB", false, {}, {}},
      {"^SYS.TAB.*$", "XSYS_TAB", false, {}, {}},
      {"|^VIEW$", "VIEW", true, {0, 0}, {}},  // the empty first alternative matches at once
      {"^TABLE$|^VIEW$", "VIEW", true, {0, 4}, {}},
      {"^TABLE$|^VIEW$", "VIEWS", false, {}, {}},
      {"^SYSTEM TABLE$", "SYSTEM TABLE", true, {0, 12}, {}},
      {"|.*", "ANYTHING", true, {0, 0}, {}},
  };
  for (const MatchCase& c : cases) {
    std::string where = std::string("/") + c.pattern + "/ on \"" + c.text + "\"";
    Program program = compile(c.pattern);
    ASSERT_NE(program, nullptr) << where;
    EXPECT_EQ(re_exec(program.get(), c.text), c.matches ? 1 : 0) << where;
    if (c.matches) {
      expect_span(*program, 0, c.text, c.whole, where);
      for (const auto& [index, span] : c.groups) expect_span(*program, index, c.text, span, where);
    } else {
      for (int i = 0; i < RE_NSUBEXP; ++i) expect_span(*program, i, c.text, kNoGroup, where);
    }
  }
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(Regexp, ProgramBytesOfTwoAlternatives) {
  // Marker, BRANCH -> second BRANCH, EXACTLY "A" -> END, BRANCH -> END,
  // EXACTLY "B" -> END, END; offsets relative to each node, high byte first.
  const unsigned char expected[] = {0234, 6, 0, 8, 8, 0,   13, 'A', 0, 6,
                                    0,    8, 8, 0, 5, 'B', 0,  0,   0, 0};
  for (const char* pattern : {"A|B", "A\nB"}) {
    Program program = compile(pattern);
    ASSERT_NE(program, nullptr) << pattern;
    EXPECT_EQ(std::memcmp(program->program, expected, sizeof expected), 0) << pattern;
  }
}

TEST_F(Regexp, SearchShortcuts) {
  struct Case {
    const char* pattern;
    char first;
    bool anchored;
    const char* must;
  };
  const Case cases[] = {
      {"abc", 'a', false, nullptr},    {"ab*", 'a', false, nullptr},
      {"^ab", '\0', true, nullptr},    {"a|b", '\0', false, nullptr},
      {"x*ab.cd", '\0', false, "cd"},  // the later of two equal runs
      {"x?abc.d", '\0', false, "abc"}, {"(x*ab)cd", '\0', false, "cd"},
      {"x+abc", '\0', false, nullptr},
  };
  for (const Case& c : cases) {
    Program program = compile(c.pattern);
    ASSERT_NE(program, nullptr) << c.pattern;
    EXPECT_EQ(program->first, c.first) << c.pattern;
    EXPECT_EQ(program->anchored, c.anchored ? 1 : 0) << c.pattern;
    if (!c.must) {
      EXPECT_EQ(program->must, nullptr) << c.pattern;
    } else {
      ASSERT_NE(program->must, nullptr) << c.pattern;
      EXPECT_EQ(std::string(program->must, program->must_length), c.must) << c.pattern;
    }
  }
}

TEST_F(Regexp, CompileErrors) {
  const std::string too_big(32756, 'a');  // one byte past the largest program
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "NULL argument"},
      {"(A)(B)(C)(D)(E)(F)(G)(H)(I)(J)", "too many ()"},
      {"a**", "nested *?+"},
      {"a+?", "nested *?+"},
      {"(a*)*", "*+ operand could be empty"},
      {"(a|)+", "*+ operand could be empty"},
      {"^*", "*+ operand could be empty"},
      {"*a", "?+* follows nothing"},
      {"a|+b", "?+* follows nothing"},
      {"(?a)", "?+* follows nothing"},
      {"a)", "unmatched ()"},
      {"(a", "unmatched ()"},
      {"[z-a]", "invalid [] range"},
      {"[ab", "unmatched []"},
      {"[]", "unmatched []"},
      {"ab\\", "trailing \\"},
      {too_big.c_str(), "regexp too big"},
  };
  for (const Case& c : cases) {
    g_logged.clear();
    EXPECT_EQ(re_compile(c.pattern), nullptr) << c.message;
    expect_reported(c.message);
  }
  // The largest program that fits still compiles.
  EXPECT_NE(compile(too_big.substr(1).c_str()), nullptr);
}

TEST_F(Regexp, ExecErrors) {
  Program program = compile("a");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(re_exec(nullptr, "a"), 0);
  expect_reported("NULL parameter");
  g_logged.clear();
  EXPECT_EQ(re_exec(program.get(), nullptr), 0);
  expect_reported("NULL parameter");

  // Damaged programs. "a*b" is BRANCH at 1, STAR at 4 holding EXACTLY "a" at
  // 7, EXACTLY "b" at 12, END at 17.
  struct Case {
    int offset;
    unsigned char byte;
    const char* message;
  };
  const Case cases[] = {
      {0, 0233, "corrupted program"},
      {12, 99, "memory corruption"},  // unknown opcode
      {14, 0, "corrupted pointers"},  // chain ends before END
      {7, 1, "internal foulup"},      // STAR holding BOL, not a one-character node
  };
  for (const Case& c : cases) {
    g_logged.clear();
    Program damaged = compile("a*b");
    ASSERT_NE(damaged, nullptr);
    unsigned char* code = damaged->program;  // the block runs on past the record
    ASSERT_EQ(code[4], 10);                  // the layout this table relies on
    code[c.offset] = c.byte;
    EXPECT_EQ(re_exec(damaged.get(), "aab"), 0) << c.message;
    expect_reported(c.message);
    EXPECT_EQ(damaged->startp[0], nullptr);
  }
}

std::string repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

TEST_F(Regexp, RunawayBacktrackingGivesUpPromptly) {
  struct Case {
    const char* pattern;
    std::string text;
  };
  const Case cases[] = {
      // Exponentially many ways to split the a's, none followed by "b".
      {"(a|aa)+(b|bb)+c", std::string(60, 'a')},
      {"^((a|a)(a|a))*$", std::string(60, 'a') + "b"},
      // A long text: nesting, not the step count, runs out first; even a
      // real match is refused when following it would nest this deep.
      {"(a|aa)+(b|bb)+c", std::string(200000, 'a')},
      {"(ab)*c", repeated("ab", 50000) + "c"},
  };
  for (const Case& c : cases) {
    g_logged.clear();
    Program program = compile(c.pattern);
    ASSERT_NE(program, nullptr);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(re_exec(program.get(), c.text.c_str()), 0) << c.pattern;
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << c.pattern;
    expect_reported("match too complex");
  }
  // Ordinary work on a long text stays within the limits.
  g_logged.clear();
  std::string long_text = std::string(100000, 'x') + "SYSXTABLES";
  Program program = compile("SYS.TAB.*$");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(re_exec(program.get(), long_text.c_str()), 1);
  std::string pairs = repeated("ab", 300) + "c";
  Program groups = compile("(ab)*c");
  EXPECT_EQ(re_exec(groups.get(), pairs.c_str()), 1);
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(Regexp, TwoProgramsInTwoThreads) {
  Program mail = compile("([a-z]+)@([a-z]+)\\.org");
  Program catalog = compile("^SYS.TAB.*$");
  ASSERT_NE(mail, nullptr);
  ASSERT_NE(catalog, nullptr);
  std::atomic<int> wrong{0};
  auto run = [&wrong](RegProgram* program, const char* hit, const char* miss, int group_start) {
    for (int i = 0; i < 20000; ++i) {
      if (re_exec(program, hit) != 1) ++wrong;
      if (program->startp[1] && program->startp[1] - hit != group_start) ++wrong;
      if (re_exec(program, miss) != 0) ++wrong;
    }
  };
  const char* mail_hit = "write to bob@example.org today";
  std::thread first(run, mail.get(), mail_hit, "nobody@example.com", 9);
  std::thread second(run, catalog.get(), "SYSXTABLES", "SYSTEM", 0);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(g_logged.empty());
}

}  // namespace
