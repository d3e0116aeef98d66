// Directives read by the scanner: definitions and their scope, removal,
// conditional parts and their skipping, compile-time messages, and the
// failures that stop the statement with their messages.
#include <gtest/gtest.h>

#include "front_fixture.h"

namespace dvztest {
namespace {

// Feeds the scanner texts with directives and checks what remains: the tokens, the messages and
// the count of compile errors. Directives that succeed leave no token of their own and the scan
// runs to the end of the text; one that fails ends the scan with kScanPreprocessor. Definitions
// and open conditions outlast a single directive, so the table tests reset the front before each
// text. The fixture's directory serves as DVZPATH for the test that needs an include file.
class PreprocessorTest : public FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    dvzpath_ = dir_.path().string();
    context_.dvzpath = dvzpath_.data();
  }
  std::string dvzpath_;
};

// Texts whose directives all succeed: the tokens left to compile.
TEST_F(PreprocessorTest, DirectivesLeaveTheTokensTheyChoose) {
  // Some rules shown here: &GLOB and &SCOP are accepted as short forms, while &glo is too short
  // and stays a word. Blanks at the end of a definition are dropped. A scoped name hides a global
  // one. {&{&a}} expands from the inside, first to {&b} and then to 7. An empty condition counts
  // as false. In a skipped part, definitions and messages have no effect, and an &ELSE after other
  // text on its line is skipped as well.
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"&GLOBAL-DEFINE x 1\n{&x} y", "990:1 1000:y"},
      {"&GLOB x 1\n{&x}", "990:1"},
      {"&glo x 1", "1000:&glo 1000:x 990:1"},
      {"&SCOPED-DEFINE v a b   \n\"{&v}\"", "980:a b"},
      {"&SCOP v\n[{&v}]", "91:[ 93:]"},
      {"&GLOBAL-DEFINE x g\n&SCOPED-DEFINE x s\n{&x}", "1000:s"},
      {"&GLOBAL-DEFINE x 1\n&GLOBAL-DEFINE x 2\n{&x}", "990:2"},
      {"&GLOBAL-DEFINE x 1\n&UNDEFINE x\n{&x} y", "1000:y"},
      {"&SCOPED-DEFINE x s\n&GLOBAL-DEFINE y g\n&UNDEFINE x\n{&x}{&y}", "1000:g"},
      {"&GLOBAL-DEFINE a b\n&GLOBAL-DEFINE b 7\n{&{&a}}", "990:7"},
      {"{&undefined} b", "1000:b"},
      {"&IF &THEN\na\n&ELSE\nb\n&ENDIF\nc", "1000:b 1000:c"},
      {"&IF &THEN\na\n&ENDIF\nc", "1000:c"},
      {"&IF &THEN\na\n&ELSEIF &THEN\nb\n&ELSE\nc\n&ENDIF", "1000:c"},
      {"&IF &THEN\n&IF &THEN\nx\n&ENDIF\ny\n&ELSE\nz\n&ENDIF", "1000:z"},
      {"&IF &THEN\n&GLOBAL-DEFINE x 1\n&UNDEFINE nowhere\n&MESSAGE hidden\n&ENDIF\n{&x}q", "1000:q"},
      {"&IF &THEN\nx &ELSE y\n&ENDIF\nz", "1000:z"},
      {"&ANALYZE-SUSPEND anything here\na", "1000:a"},
  };
  for (const Case& c : cases) {
    reset_front();
    dvzfake::reset();
    Scan out = scan(c.text);
    EXPECT_EQ(out.result, kScanTextEnded) << c.text;
    EXPECT_EQ(dump(out), c.tokens) << c.text;
    EXPECT_EQ(messages(), std::vector<int64_t>{}) << c.text;
    EXPECT_EQ(cmpErrorState().errorCount, 0) << c.text;
  }
}

// Each failure stops the statement with its messages, then the place (2124),
// and counts one compile error.
TEST_F(PreprocessorTest, FailuresReportTheirMessagesAndStopTheStatement) {
  // A bad name gives its own cause, 274 or 257, before 4515. A global definition fails with 2967
  // while a scoped one of that name exists, though the opposite order is allowed. &IF 1 reports
  // both the missing &THEN and the end of the text inside the condition.
  struct Case {
    const char* text;
    std::vector<int64_t> messages;
  } cases[] = {
      {"&IF 1 = 0 &THEN\na\n&ENDIF", {247, 2124}},
      {"&IF \"a\" &THEN\na\n&ENDIF", {247, 2124}},
      {"&UNDEFINE nowhere\n", {2960, 2124}},
      {"&UNDEFINE\n", {2958, 2124}},
      {"&UNDEFINE OPSYS\n", {2959, 2124}},
      {"&ENDIF\n", {2951, 2124}},
      {"&ELSE\n", {2950, 2124}},
      {"&ELSEIF\n", {2947, 2124}},
      {"&THEN\n", {2949, 2124}},
      {"&OPSYS\n", {2944, 2124}},
      {"&GLOBAL-DEFINE\n", {2954, 2124}},
      {"&GLOBAL-DEFINE OPSYS x\n", {2955, 2124}},
      {"&GLOBAL-DEFINE a!b x\n", {274, 4515, 2124}},
      {"&SCOPED-DEFINE -a x\n", {257, 4515, 2124}},
      {"&SCOPED-DEFINE x 1\n&GLOBAL-DEFINE x 2\n", {2967, 2124}},
      {"&IF 1", {2952, 2964, 2124}},
      {"&IF x &GLOBAL-DEFINE", {2953, 2124}},
      {"&IF x &MESSAGE", {2957, 2124}},
      {"&IF x &foo", {2943, 2124}},
      {"&IF &THEN\na\n", {2964, 2124}},
  };
  for (const Case& c : cases) {
    reset_front();
    dvzfake::reset();
    Scan out = scan(c.text);
    EXPECT_EQ(out.result, kScanPreprocessor) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
    // One error is counted whether two or three messages were given.
    EXPECT_EQ(cmpErrorState().errorCount, 1) << c.text;
  }
}

// An &IF that fails compiles nothing it guards, not even by skipping.
TEST_F(PreprocessorTest, AFailedConditionStopsBeforeTheGuardedText) {
  Scan out = scan("a &IF 1 &THEN b &ENDIF c");
  EXPECT_EQ(out.result, kScanPreprocessor);
  // The token scanned before the directive is kept, but c is not reached although it follows the
  // &ENDIF.
  EXPECT_EQ(dump(out), "1000:a");
}

TEST_F(PreprocessorTest, MessageReportsTheRestOfTheLine) {
  Scan out = scan("&MESSAGE compiled {&OPSYS} now\nx");
  EXPECT_EQ(dump(out), "1000:x");
  auto calls = dvzfake::calls_of("msgn");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(calls[0].args[0]), 4345);
  // References are expanded before the text is reported, and the message ends at the line break,
  // so x is still scanned as a token.
  EXPECT_EQ(std::get<std::string>(calls[0].args[1]), "compiled UNIX now");
}

TEST_F(PreprocessorTest, AScopedNameEndsWithItsIncludeFileAndAGlobalOneStays) {
  dir_.write("defs.i", "&SCOPED-DEFINE s 1\n&GLOBAL-DEFINE g 2\n{&s}\n");
  Scan out = scan("{defs.i} [{&s}] {&g}");
  EXPECT_EQ(out.result, kScanTextEnded);
  // {&s} gives 1 inside defs.i and nothing between the brackets, where the file has already ended;
  // {&g} still gives 2.
  EXPECT_EQ(dump(out), "990:1 91:[ 93:] 990:2");
}

TEST_F(PreprocessorTest, SequenceDoesNotAdvanceInASkippedPart) {
  Scan out = scan("{&SEQUENCE}\n&IF &THEN\n{&SEQUENCE}\n&ENDIF\n{&SEQUENCE}");
  // The skipped reference would have taken number 1; the last one gets it instead.
  EXPECT_EQ(dump(out), "990:0 990:1");
}

}  // namespace
}  // namespace dvztest
