// Source frames: characters from the innermost frame with tabs expanded,
// lines, columns and offsets counted, push-back, the final newline of a
// file and the step to the outer frame at the end of an inner one.
#include <gtest/gtest.h>

#include "devevoza/compiler/front/source_reading.h"
#include "devevoza/esql/esql.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

using SourceFrameTest = FrontTest;

// A tab becomes blanks up to the next column that is a multiple of eight, so at least one and at
// most eight blanks come back. In the last text "cd" fills two columns of its own line and the tab
// adds six.
TEST_F(SourceFrameTest, TabsExpandToTheNextMultipleOfEight) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"abc\tx", "abc     x"},         // 5 blanks after 3 characters
      {"abcdefgh\tx", "abcdefgh        x"},  // 8 after 8
      {"\tx", "        x"},
      {"ab\ncd\te", "ab\ncd      e"},   // columns restart on each line
  };
  for (const Case& c : cases) {
    // Closing the frames first keeps text that a failed case left unread out of the next case.
    cmpsrcCloseAll();
    cmpsrcPushText(c.text, false);
    EXPECT_EQ(read_all(), c.expected) << c.text;
  }
}

TEST_F(SourceFrameTest, LineColumnAndOffsetFollowTheCharacters) {
  cmpsrcPushText("ab\ncd", false);
  struct Step {
    int c, line, column, offset;
  } steps[] = {{'a', 1, 1, 1}, {'b', 1, 2, 2}, {'\n', 2, 0, 3}, {'c', 2, 1, 4}, {'d', 2, 2, 5}};
  for (const Step& s : steps) {
    EXPECT_EQ(cmpsrcGetChar(), s.c);
    EXPECT_EQ(cmpsrcPosition().line, s.line);
    EXPECT_EQ(cmpsrcPosition().column, s.column);
    EXPECT_EQ(cmpsrcPosition().offset, s.offset);
  }
  cmpsrcMarkTokenStart();
  EXPECT_EQ(cmpsrcTop()->tokenLine, 2);
  EXPECT_EQ(cmpsrcTop()->tokenColumn, 2);
  EXPECT_EQ(cmpsrcPosition().tokenOffset, 5);
}

// After "abcd" four push-backs are asked for and three take effect, so reading goes on at 'b'. A
// fourth that worked would bring the 'a' back too.
TEST_F(SourceFrameTest, ThreeCharactersComeBackInReadingOrderAndAFourthIsIgnored) {
  cmpsrcPushText("abcdef", false);
  EXPECT_EQ(read_all(4), "abcd");
  for (int i = 0; i < 4; ++i) cmpsrcUngetPending();
  EXPECT_EQ(read_all(), "bcdef");
}

// The true in the second push lets reading run from "INNER" into the rest of the outer text
// without an end in between. The outer frame is also gone once its own end has been read.
TEST_F(SourceFrameTest, AnInnerPopAtEndFrameReturnsToTheOuterOne) {
  cmpsrcPushText("x{}y", false);
  EXPECT_EQ(cmpsrcGetChar(), 'x');
  cmpsrcPushText("INNER", true);
  EXPECT_EQ(read_all(), "INNER{}y");
  EXPECT_EQ(cmpsrcTop(), nullptr);
}

TEST_F(SourceFrameTest, UnderTheEmbeddedSqlLayerTheEndOfAPopAtEndFrameEndsTheInput) {
  cmpsrcPushText("outer", false);
  cmpsrcPushText("in", true);
  esqlModeWord.store(1);
  EXPECT_EQ(read_all(), "in");
  // The mode word is shared state and must go back to 0 before the outer text can be read. The
  // check above does not leave the test on failure, so this line is reached either way.
  esqlModeWord.store(0);
  EXPECT_EQ(read_all(), "outer");
}

TEST_F(SourceFrameTest, AFileEndsWithANewlineAndStopsAtCtrlZ) {
  // A missing final newline is added, but an empty file stays empty. Ctrl-Z and a zero byte both
  // end the text, and the newline then follows what came before them. The Ctrl-Z literal is split
  // because the hex escape would otherwise take in the letters "cd", and the zero-byte text needs
  // its explicit length of 5.
  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {"a b", "a b\n"},
      {"a\n", "a\n"},
      {std::string("ab\x1A" "cd\n"), "ab\n"},
      {std::string("ab\0cd", 5), "ab\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    cmpsrcCloseAll();
    std::string file = dir_.write("f.p", c.content).string();
    ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
    EXPECT_EQ(read_all(), c.expected);
    EXPECT_EQ(cmpsrcCurrentFile()->fileName, file);
  }
}

// Inside a statement text no newline is added: the include ends with a blank.
TEST_F(SourceFrameTest, AnIncludeFileInsideATextEndsWithOneBlankBeforeTheOuterText) {
  std::string file = dir_.write("inc.i", "abc").string();
  cmpsrcPushText("-tail", false);
  ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  // The top frame is now the file's, and setting its flag here lets reading pass on to "-tail"
  // when the file ends.
  cmpsrcTop()->popAtEnd = true;
  EXPECT_EQ(read_all(), "abc -tail");
}

TEST_F(SourceFrameTest, AFileThatCannotBeOpenedReports98AndLeavesTheStack) {
  cmpsrcPushText("x", false);
  SourceFrame* before = cmpsrcTop();
  std::string missing = path("missing.p");
  EXPECT_EQ(cmpsrcOpenFile({missing}, {""}, missing.c_str()), 2);
  EXPECT_EQ(cmpsrcTop(), before);
  EXPECT_EQ(messages(), std::vector<int64_t>{98});
}

TEST_F(SourceFrameTest, AnEncryptedSourceDecryptsAndAPlainOneReadsFromItsFirstByte) {
  const std::string text = "DISPLAY \"x\".\n";
  for (uint8_t marker : {uint8_t{17}, uint8_t{19}}) {
    cmpsrcCloseAll();
    std::string encrypted = cmpEncryptSource(text, marker);
    // The first byte is left out of the comparison, so the check shows that the text itself has
    // changed and not just that a byte was put before it.
    ASSERT_NE(encrypted.substr(1), text);
    std::string file = dir_.write("enc.p", encrypted).string();
    ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
    EXPECT_TRUE(cmpsrcTop()->encrypted);
    EXPECT_EQ(read_all(), text);
  }
  cmpsrcCloseAll();
  // The first byte here is 18, between the two markers 17 and 19, and must come back as ordinary
  // text.
  std::string file = dir_.write("plain.p", "\x12xy\n").string();
  ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  EXPECT_EQ(read_all(), "\x12xy\n");
}

// The stream code page's table is looked up once, at the first file; a
// table that cannot be loaded fails the open.
TEST_F(SourceFrameTest, TheSourceCodePageIsLoadedAtTheFirstFile) {
  std::string file = dir_.write("f.p", "x\n").string();
  // Only the first lookup fails. The failed open pushes no frame and the failure is not
  // remembered, so the second open looks the table up again and the third does not, which makes
  // two lookups.
  dvzfake::script("cpFindTable", 1, 1);
  EXPECT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 2);
  EXPECT_EQ(cmpsrcTop(), nullptr);
  EXPECT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  EXPECT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  auto lookups = dvzfake::calls_of("cpFindTable");
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(std::get<std::string>(lookups[0].args[0]), drargsText(StartupKey::CpStream));
  EXPECT_EQ(std::get<std::string>(lookups[0].args[1]), drargsText(StartupKey::CpInternal));
}

TEST_F(SourceFrameTest, TheStatementPositionIsRecordedOncePerFrame) {
  cmpsrcPushText("x", false);
  // The recorded offset is the token's offset plus the third argument of the accepted call: 4 + 5
  // = 9.
  cmpsrcTop()->tokenOffset = 4;
  cmpsrcSetLineInfo(0, 3, 1);  // no line: ignored
  cmpsrcSetLineInfo(2, 3, 5);
  cmpsrcSetLineInfo(7, 7, 7);
  EXPECT_EQ(cmpsrcTop()->statementLine, 2);
  EXPECT_EQ(cmpsrcTop()->statementColumn, 3);
  EXPECT_EQ(cmpsrcTop()->statementOffset, 9);
}

}  // namespace
}  // namespace dvztest
