// The session clock over a scripted database time and a fake millisecond
// clock, the message groups' output and the ERROR-STATUS attributes, and
// the set-up of a table buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devevoza/session/msg_groups.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/temp_stack.h"
#include "services_fixture.h"

namespace {

using dvzfake::Value;

// ---- Clock ---------------------------------------------------------------------

class Clock : public dvztest::ServicesTest {
 protected:
  // The hooks are process-wide, so they go back to their defaults here; otherwise a later test
  // would still read fakeMillis.
  void TearDown() override {
    rtResetHooks();
    ServicesTest::TearDown();
  }
  // Static, because the hook is a plain function without an object, and can reach only static
  // state.
  static inline int64_t now = 0;
  static int64_t fakeMillis() { return now; }
};

// A call with false reads the interval without ending it: 1004100 is still measured from 1000500
// and gives 3600, although 2750 was read in between. Only the call with true moves the start, so
// the last reading is 1004150 - 1004100 = 50.
TEST_F(Clock, EtimeMeasuresFromTheLastResetAndResetStartsANewInterval) {
  ProcessHooks hooks{};
  hooks.clockMillis = fakeMillis;
  rtSetHooks(hooks);
  now = 1000500;
  // The result is ignored, since this interval began before the test set its clock.
  rnEtime(true);
  now = 1003250;
  EXPECT_EQ(rnEtime(false), 2750);
  now = 1004100;
  EXPECT_EQ(rnEtime(true), 3600);
  now = 1004150;
  EXPECT_EQ(rnEtime(false), 50);
}

TEST_F(Clock, TimeAndYearComeFromTheDatabasesClock) {
  // The numbers run from seconds, minutes and hours up to the year, which counts from 1900: 126
  // gives 2026. The time of day is 5 + 4 * 60 + 3 * 3600 = 11045 seconds.
  dvzfake::script_text("dbdGetTime", "5 4 3 17 11 126");
  ValueCell cell{};
  rnTime(&cell);
  EXPECT_EQ(cell.type, kTypeInteger);
  EXPECT_EQ(cellGet<int32_t>(&cell), 5 + 4 * 60 + 3 * 3600);
  EXPECT_EQ(rnYear(), 2026);
  ValueCell today{};
  // An answer of 0 means that the date was converted; the next test scripts 1 to make the
  // conversion fail.
  dvzfake::script("dateToJulian", 0);
  rnToday(&today);
  EXPECT_EQ(today.type, kTypeDate);
  EXPECT_EQ(today.flags, 0);
}

// Both scripted answers of dbdGetTime are 1, and exactly two calls are expected, so there is no
// third try. The failure leaves one message and an unknown cell instead of a date.
TEST_F(Clock, TodayAsksTwiceAndReportsADateItCannotConvert) {
  dvzfake::script("dbdGetTime", 1, 1);
  dvzfake::script("dateToJulian", 1);
  ValueCell cell{};
  rnToday(&cell);
  EXPECT_EQ(dvzfake::calls_of("dbdGetTime").size(), 2u);
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<Value>{int64_t{kMsgBadToday}}));
  EXPECT_EQ(cell.flags & kCellUnknown, kCellUnknown);
}

// ---- Message groups ----------------------------------------------------------------

class Groups : public dvztest::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    written.clear();
    osSetStdoutSink(sink);
  }
  // The groups are freed before the base class sets the session's group pointers to null, after
  // which the session would no longer lead to them.
  void TearDown() override {
    osSetStdoutSink(nullptr);
    msgGroupFreeAll();
    ServicesTest::TearDown();
  }
  // Holds one string for each call of the sink, so a test can see where one block of output ends
  // and the next begins.
  static inline std::vector<std::string> written;
  static void sink(const char* data, size_t length) { written.emplace_back(data, length); }
  // Line i gets the text "line i" and the number 100 + i, so an attribute's answer shows which
  // line it came from. The lines go into the group opened last.
  void addLines(int count) {
    for (int i = 1; i <= count; ++i) {
      std::string text = "line " + std::to_string(i);
      msgGroupAddLine(text.c_str(), static_cast<int>(text.size()), 100 + i, 0);
    }
  }
};

TEST_F(Groups, ThirtyLinesAreWrittenInBlocksOfTwelve) {
  MsgGroup* group = msgGroupNew();
  addLines(30);
  EXPECT_EQ(group->lineCount, 30);
  EXPECT_EQ(msgGroupFlush(group), 0);
  ASSERT_EQ(written.size(), 3u);
  std::vector<size_t> lines;
  // Each line ends in one newline, so counting newlines counts the lines of a block: 30 lines make
  // 12 + 12 + 6.
  for (const std::string& block : written) lines.push_back(std::count(block.begin(), block.end(), '\n'));
  EXPECT_EQ(lines, (std::vector<size_t>{12, 12, 6}));
  EXPECT_EQ(written[0].substr(0, 14), "line 1\nline 2\n");
  EXPECT_EQ(written[2].substr(written[2].size() - 8), "line 30\n");
  EXPECT_EQ(rtSession->messageGroup, nullptr);
}

TEST_F(Groups, FlushingAGroupFreesTheGroupsAboveIt) {
  MsgGroup* lower = msgGroupNew();
  msgGroupNew();
  addLines(2);  // into the upper group
  // The result is 1 and not 0 because the lower group has no lines of its own. The two lines of
  // the upper group are dropped without being written.
  EXPECT_EQ(msgGroupFlush(lower), 1);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(rtSession->messageGroup, nullptr);
}

// Begin opens a group only when none is open, and marks it with autoOpened; End writes and closes
// only a group with that mark. Nested callers can therefore pair the two calls without closing a
// group that belongs to someone outside.
TEST_F(Groups, BeginReusesAnOpenGroupAndIsOffInBatchMode) {
  MsgGroup* own = msgGroupBegin();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->autoOpened, 1);
  addLines(1);
  msgGroupEnd(own);
  EXPECT_EQ(written, (std::vector<std::string>{"line 1\n"}));

  MsgGroup* outer = msgGroupNew();
  EXPECT_EQ(msgGroupBegin(), outer);
  EXPECT_EQ(outer->autoOpened, 0);
  msgGroupEnd(outer);  // not its own: stays
  EXPECT_EQ(rtSession->messageGroup, outer);

  // The outer group is still open here, so the null answer comes from batch mode and not from the
  // lack of a group to reuse.
  drargs().batch = true;
  EXPECT_EQ(msgGroupBegin(), nullptr);
}

struct AttrCase {
  int attribute;
  int argument;  // kNone: no argument; kUnknownArg: the unknown value
  int result;
  const char* text;  // GET-MESSAGE's text
  int number;        // the integer result otherwise
  bool unknown;
};
// Both markers lie well outside the line numbers 0 to 4 that the cases pass as real arguments.
constexpr int kNone = -100;
constexpr int kUnknownArg = -101;

TEST_F(Groups, ErrorStatusAttributesReadTheCurrentGroup) {
  MsgGroup* group = msgGroupNew();
  addLines(3);
  // Moves the group from the open messages to ERROR-STATUS; the true is what the ERROR attribute
  // reads back as 1.
  msgGroupPopTo(true, group);
  EXPECT_EQ(rtSession->errorStatusGroup, group);
  EXPECT_EQ(rtSession->messageGroup, nullptr);
  const AttrCase cases[] = {
      {kAttrError, kNone, 0, nullptr, 1, false},
      {kAttrNumMessages, kNone, 0, nullptr, 3, false},
      {kAttrGetMessage, 2, 0, "line 2", 0, false},
      {kAttrGetMessage, 0, 0, "", 0, false},
      {kAttrGetMessage, 4, 0, "", 0, false},
      {kAttrGetMessage, kUnknownArg, 0, nullptr, 0, true},
      {kAttrGetMessage, kNone, kAttrNoArgument, nullptr, 0, false},
      {kAttrGetNumber, 3, 0, nullptr, 103, false},
      {kAttrGetNumber, 4, 0, nullptr, 0, false},
      {kAttrGetNumber, kUnknownArg, 0, nullptr, 0, true},
      {kAttrGetNumber, kNone, kAttrNoArgument, nullptr, 0, false},
      {1234, kNone, kAttrUnknown, nullptr, 0, true},
  };
  for (const AttrCase& c : cases) {
    // Clears the recorded calls so that txtSlotSet is counted for this case alone; the group
    // itself stays as it was.
    dvzfake::reset();
    ValueCell argument{};
    argument.type = kTypeInteger;
    cellSet<int32_t>(&argument, c.argument);
    if (c.argument == kUnknownArg) argument.flags = kCellUnknown;
    // The argument list ends with a null pointer, so a null in its first place means that no
    // argument was given.
    const ValueCell* args[] = {c.argument == kNone ? nullptr : &argument, nullptr};
    ValueCell result{};
    std::string label = std::to_string(c.attribute) + "(" + std::to_string(c.argument) + ")";
    EXPECT_EQ(msgGroupGetAttr(c.attribute, &result, args, false), c.result) << label;
    EXPECT_EQ((result.flags & kCellUnknown) != 0, c.unknown) << label;
    auto texts = dvzfake::calls_of("txtSlotSet");
    if (c.text) {
      ASSERT_EQ(texts.size(), 1u) << label;
      EXPECT_EQ(texts[0].args[1], Value{std::string(c.text)}) << label;
    } else if (!c.unknown && c.result == 0) {
      // Integer answers arrive in the result cell, without any call that sets a text.
      EXPECT_TRUE(texts.empty()) << label;
      EXPECT_EQ(cellGet<int32_t>(&result), c.number) << label;
    }
  }
}

TEST_F(Groups, CheckOnlyAnswersWhetherTheAttributeIsKnown) {
  ValueCell result{};
  for (int attribute : {kAttrError, kAttrNumMessages, kAttrGetMessage, kAttrGetNumber})
    EXPECT_EQ(msgGroupGetAttr(attribute, &result, nullptr, true), kAttrKnown) << attribute;
  EXPECT_EQ(msgGroupGetAttr(1234, &result, nullptr, true), kAttrNotKnown);
}

TEST_F(Groups, PopToReplacesTheCurrentGroupAndFreesTheOnesAbove) {
  MsgGroup* first = msgGroupNew();
  msgGroupPopTo(false, first);
  MsgGroup* second = msgGroupNew();
  msgGroupNew();
  // The second group replaces the first as the ERROR-STATUS group, and the third, opened above it,
  // is freed on the way.
  msgGroupPopTo(false, second);
  EXPECT_EQ(rtSession->errorStatusGroup, second);
  EXPECT_EQ(rtSession->messageGroup, nullptr);
  ValueCell result{};
  ASSERT_EQ(msgGroupGetAttr(kAttrError, &result, nullptr, false), 0);
  EXPECT_EQ(cellGet<int32_t>(&result), 0);
  // Flushing the ERROR-STATUS group leaves no current group behind to read.
  EXPECT_EQ(msgGroupFlush(second), 1);
  EXPECT_EQ(rtSession->errorStatusGroup, nullptr);
  // With no ERROR-STATUS group left, the attribute still succeeds and counts 0 messages.
  ASSERT_EQ(msgGroupGetAttr(kAttrNumMessages, &result, nullptr, false), 0);
  EXPECT_EQ(cellGet<int32_t>(&result), 0);
}

// ---- Table buffers -------------------------------------------------------------------

TEST_F(Groups, TableBufferStartsUnscopedWithItsFieldTracking) {
  BufferDesc buffer{};
  // Starts as 0xFF so that the 0 expected below can only come from the set-up itself.
  buffer.status = 0xFF;
  int entry = 0;
  bfInitTableBuffer(&buffer, &entry, 12, 3);
  EXPECT_EQ(buffer.table, 12);
  EXPECT_EQ(buffer.database, 3);
  // The largest 32-bit signed integer stands for a buffer that has no scope yet.
  EXPECT_EQ(buffer.scope, 2147483647);
  EXPECT_EQ(buffer.tableEntry, &entry);
  EXPECT_EQ(buffer.status, 0);
  auto tracking = dvzfake::calls_of("rnFieldTrackAlloc");
  ASSERT_EQ(tracking.size(), 1u);
  EXPECT_EQ(tracking[0].args[1], Value{int64_t{2}});
}

}  // namespace
