/*
 * Checks how strings are laid out in the text segment while compiling, how a copy of it is filled
 * for a language, and how a position turns back into a pointer. rcTextAdd appends slots of width
 * plus one bytes after the four bytes "TXS\0", and rcTextHandle and rcTextPtr convert between
 * pointer and position. txtSlotJustify fills one slot, and txtSegTranslate writes the whole
 * segment into a buffer of txtSegSize bytes. Some cases set process-wide variables such as the
 * session's character table, and put them back before they end.
 */
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/procedures.h"
#include "devevoza/session/codepage.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/exec_buffer.h"
#include "segment_test_fixture.h"

namespace {

using dvztest::SegmentTest;

TextAttr attr(TextJustify justify, uint16_t width, uint16_t flags = 0) {
  return TextAttr{static_cast<uint16_t>(flags | textJustifyFlags(justify)), width, width};
}

TEST_F(SegmentTest, FirstRealStringHasPositionFour) {
  char* text = rcTextAdd(nullptr, "hello");
  EXPECT_EQ(rcTextHandle(text), 4);
  EXPECT_STREQ(rcTextPtr(4), "hello");
  EXPECT_EQ(rcTextHandle(rcTextAdd(nullptr, "x")), 10);  // 4 + width 5 + 1
  // The "x" slot starts at 10 and takes its one character and a closing zero, so the segment ends
  // at 12.
  EXPECT_EQ(txtSegSize(), 12u);
}

TEST_F(SegmentTest, EqualPlainStringsAreShared) {
  char* left = rcTextAdd(nullptr, "abc");
  const uint32_t units = rcTextList()->desc.units;
  EXPECT_EQ(rcTextAdd(nullptr, "abc"), left);
  EXPECT_EQ(rcTextList()->desc.units, units);
  // Same text but other attributes: sharing compares more than the characters, so this gets an
  // entry of its own.
  const TextAttr right = attr(kJustifyRight, 3, kTextTranslatable);
  EXPECT_NE(rcTextAdd(&right, "abc"), left);
  // List elements and lists are never shared; "TXS" is never matched.
  const TextAttr element = attr(kJustifyLeft, 3, kTextTranslatable | kTextListElement);
  char* first = rcTextAdd(&element, "abc");
  EXPECT_NE(rcTextAdd(&element, "abc"), first);
  EXPECT_NE(rcTextAdd(nullptr, "TXS"), rcTextPtr(0));
}

TEST_F(SegmentTest, PositionsInsideAnEntryAreReported) {
  // "hello" starts at 4, so position 6 falls on its third character: the lookup gives null and a
  // message.
  rcTextAdd(nullptr, "hello");
  EXPECT_EQ(rcTextPtr(6), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgHandleOutside});
}

TEST_F(SegmentTest, TextSegmentOverItsLimitReportsOnce) {
  const TextAttr wide = attr(kJustifyLeft, 1000);
  // Each number is a different text, so no slot is shared. The 64 slots of 1001 bytes and the four
  // bytes in front would come to 64,068.
  for (int i = 0; i < 64; ++i) rcTextAdd(&wide, std::to_string(i).c_str());
  const auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args[1], dvzfake::Value{std::string("Text Segment")});
}

TEST_F(SegmentTest, SlotJustification) {
  struct Case {
    TextJustify justify;
    const char* text;
    uint16_t width;
    std::string slot;  // width + 1 bytes
  };
  using namespace std::string_literals;
  // When centring leaves an odd number of blanks, the extra one goes right: "ab" in 5 gets one
  // before and two after. Trim fills up with zero bytes, while trim-to-fit fills with blanks and
  // drops only what it must: "  abc  " in 4 loses its trailing blanks and one leading blank.
  const Case cases[] = {
      {kJustifyLeft, "ab", 5, "ab   \0"s},
      {kJustifyNone, "abcdef", 4, "abcd\0"s},
      {kJustifyRight, "ab", 5, "   ab\0"s},
      {kJustifyRight, "abcdef", 4, "abcd\0"s},
      {kJustifyCenter, "ab", 5, " ab  \0"s},
      {kJustifyCenter, "abcdef", 4, "abcd\0"s},
      {kJustifyTrim, "  ab ", 5, "ab\0\0\0\0"s},
      {kJustifyTrim, "  abcdef", 4, "abcd\0"s},
      {kJustifyTrimToFit, "  abc  ", 4, " abc\0"s},
      {kJustifyTrimToFit, "ab", 4, "ab  \0"s},
      {kJustifyTrimToFit, "abcdef", 4, "abcd\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.justify));
    // The 'x' filling shows up in the comparison if a byte of the slot, the closing zero included,
    // is left unwritten.
    std::string slot(c.width + 1u, 'x');
    txtSlotJustify(slot.data(), c.text, attr(c.justify, c.width));
    EXPECT_EQ(slot, c.slot);
  }
}

TEST_F(SegmentTest, LeftJustificationNeverSplitsAMultiByteCharacter) {
  CpCharTable table{};
  table.byteClass[0xC3] = 1;  // a lead byte with one byte after it
  const CpCharTable* was = cpSessionCharTable;
  cpSessionCharTable = &table;
  std::string slot(3, 'x');
  // The two-byte character starts at the second of two places and would need a third, so a blank
  // takes its place.
  txtSlotJustify(slot.data(), "a\xC3\xA9", attr(kJustifyLeft, 2));
  cpSessionCharTable = was;
  EXPECT_EQ(slot, std::string("a \0", 3));
}

// The slots start at 4, 10, 17, 22 and 27 and end at 32. The elements take the list's items in
// turn: "a", then "b!c", since "!!" stands for one "!" inside an item.
TEST_F(SegmentTest, TranslateBuildsSlotsAndSplitsLists) {
  const TextAttr right = attr(kJustifyRight, 5);
  rcTextAdd(&right, "ab");
  const TextAttr list = attr(kJustifyLeft, 6, kTextList);
  rcTextAdd(&list, "a!b!!c");
  const TextAttr element = attr(kJustifyLeft, 4, kTextListElement);
  rcTextAdd(&element, "x");
  rcTextAdd(&element, "y");
  rcTextAdd(&element, "z");  // the list is used up: an empty slot
  std::string segment(txtSegSize(), 'q');
  std::vector<std::string> fed;
  txtDigestFeed = [](const char*, size_t) {};
  EXPECT_EQ(txtSegTranslate(segment.data(), "?", nullptr), 0);
  txtDigestFeed = nullptr;
  using namespace std::string_literals;
  EXPECT_EQ(segment, "TXS\0   ab\0a!b!!c\0a   \0b!c \0    \0"s);
  EXPECT_STREQ(segment.data() + 4, "   ab");
}

TEST_F(SegmentTest, TranslateForALanguageReportsAShortList) {
  const TextAttr list = attr(kJustifyLeft, 1, kTextList);
  rcTextAdd(&list, "a");
  const TextAttr element = attr(kJustifyLeft, 1, kTextListElement);
  rcTextAdd(&element, "x");
  rcTextAdd(&element, "y");
  std::string segment(txtSegSize(), '\0');
  // One item for two elements gives result 1 and a message here; the case above also runs out of
  // items, but with "?" as the language it returns 0.
  EXPECT_EQ(txtSegTranslate(segment.data(), "German", nullptr), 1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgListShort});
}

TEST_F(SegmentTest, TranslateReportsAFailedConversion) {
  rcTextAdd(nullptr, "abc");
  const TextConvert failing{[](void*, const char*, char*, size_t) { return 4; }, nullptr};
  std::string segment(txtSegSize(), '\0');
  EXPECT_EQ(txtSegTranslate(segment.data(), "?", &failing), 2);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgConvertFailed, kMsgConvertFailedText}));
}

TEST_F(SegmentTest, RunTimeTextIsTheBasePlusThePosition) {
  rcCompiling = false;
  char segment[16] = "TXS\0hello";
  rcContext.textBase = reinterpret_cast<uint8_t*>(segment);
  EXPECT_STREQ(rcTextPtr(4), "hello");
  // The base points into a local array, so the context is cleared before the array goes away.
  rcContext = {};
}

}  // namespace
