// Compile errors and warnings: the message names the file and line, the
// tenth error stops the compile, an interrupt silences both reporters.
#include <gtest/gtest.h>

#include "devevoza/support/condition.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

using CompileErrorTest = FrontTest;

TEST_F(CompileErrorTest, TheTenthErrorStopsTheCompileAndEveryMessageNamesFileAndLine) {
  std::string file = dir_.write("e.p", "a\nb\nc\n").string();
  ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  read_all(3);  // "a\nb": the frame is on line 2
  cmpMarkErrorToken(1, 1, 1);
  std::vector<int> answers;
  for (int i = 0; i < 11; ++i) answers.push_back(cmpErrorAtToken(200 + i));
  EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(cmpErrorState().errorCount, 11);
  auto calls = dvzfake::calls_of("msgn");
  ASSERT_EQ(calls.size(), 11u);
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].args.size(), 3u);
    EXPECT_EQ(std::get<int64_t>(calls[i].args[0]), 200 + static_cast<int64_t>(i));
    EXPECT_EQ(std::get<std::string>(calls[i].args[1]), file);
    EXPECT_EQ(std::get<int64_t>(calls[i].args[2]), 2);  // the larger of the frame's and the token's line
  }
  cmpMarkErrorToken(7, 1, 1);
  cmpWarnAtToken(300);
  EXPECT_EQ(std::get<int64_t>(dvzfake::calls_of("msgn").back().args[2]), 7);
  EXPECT_EQ(cmpErrorState().errorCount, 11);  // a warning never counts
}

TEST_F(CompileErrorTest, WithAnInterruptPendingNothingIsReportedOrCounted) {
  cmpsrcPushText("x", false);
  condSetBit02();
  EXPECT_EQ(cmpErrorAtToken(200), 1);
  EXPECT_EQ(cmpWarnAtToken(201), 1);
  condClearBits();
  EXPECT_EQ(cmpErrorState().errorCount, 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(cmpWarnAtToken(201), 0);
  EXPECT_EQ(messages(), std::vector<int64_t>{201});
}

}  // namespace
}  // namespace dvztest
