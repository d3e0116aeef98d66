// The record-image log over its real temporary file: searches in both
// directions with DELETE and UNDELETE nesting, the reuse of the file after
// the last level, and a damaged entry that ends the walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/session/record_image_log.h"
#include "services_fixture.h"

namespace {

using dvzfake::Value;

class RecordImageLog : public dvztest::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    bfcClose();
    mark = tstkAlloc(8);
  }
  void TearDown() override {
    tstkRelease(mark);
    bfcClose();
    ServicesTest::TearDown();
  }
  void append(int tag, const std::string& body, int entryMark) {
    bfcAppend(tag, body.data(), static_cast<int>(body.size()), entryMark);
  }
  // The search's answer as text (with the length it reported).
  std::string find(int64_t from, int tag, const std::string& key, int direction) {
    int length = static_cast<int>(key.size());
    auto* found = static_cast<const char*>(bfcFind(from, tag, key.data(), &length, direction));
    return std::string(found, static_cast<size_t>(length));
  }
  std::vector<Value> marked(const char* word) { return {int64_t{kMsgBfcMarked}, std::string(word)}; }
  void* mark = nullptr;
};

TEST_F(RecordImageLog, BackwardSearchFollowsADeleteToTheEntryThatClosesIt) {
  bfcLevelEnter(true);
  append(1, "closes", kBfcUndelete);
  append(2, "other", kBfcUndelete);  // another database: not counted
  append(1, "inner-back", kBfcUndelete);
  append(1, "inner", kBfcDelete);
  append(1, "key", kBfcDelete);
  EXPECT_EQ(find(bfcSize(), 1, "key", kBfcBackwards), "closes");
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, marked("DELETE"));
}

TEST_F(RecordImageLog, ForwardSearchFollowsAnUndeleteToTheEntryThatClosesIt) {
  bfcLevelEnter(true);
  append(1, "key", kBfcUndelete);
  append(1, "restored", kBfcDelete);
  append(1, "later", kBfcDelete);
  EXPECT_EQ(find(0, 1, "key", kBfcForwards), "restored");
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, marked("UNDELETE"));
}

TEST_F(RecordImageLog, NothingFoundGivesTheKeyBack) {
  EXPECT_EQ(find(0, 1, "key", kBfcForwards), "key");  // no file yet
  bfcLevelEnter(true);
  append(1, "else", kBfcDelete);
  EXPECT_EQ(find(0, 1, "key", kBfcForwards), "key");
  EXPECT_EQ(find(bfcSize() + 1, 1, "else", kBfcBackwards), "else");  // beyond the size
  EXPECT_TRUE(dvzfake::calls_of("msgn").empty());
}

TEST_F(RecordImageLog, AfterTheLastLevelClosesTheNextAppendIsAtOffsetZero) {
  bfcLevelEnter(true);
  bfcLevelEnter(false);
  append(1, "first body", kBfcDelete);
  EXPECT_EQ(bfcSize(), 12 + 10);
  bfcLevelLeave();
  EXPECT_EQ(bfcSize(), 22);
  bfcLevelLeave();
  EXPECT_EQ(bfcSize(), 0);
  bfcLevelEnter(true);
  append(1, "new", kBfcDelete);
  EXPECT_EQ(bfcSize(), 12 + 3);
  EXPECT_EQ(find(bfcSize(), 1, "new", kBfcBackwards), "new");  // the stale bytes stay out of reach
  EXPECT_EQ(dvzfake::calls_of("msgn").size(), 1u);            // only the DELETE report
}

TEST_F(RecordImageLog, RewindGoesBackToTheTransactionsStart) {
  bfcLevelEnter(false);
  append(1, "before", kBfcDelete);
  int64_t start = bfcSize();
  bfcLevelEnter(true);
  append(1, "inside", kBfcDelete);
  bfcRewindToMark();
  EXPECT_EQ(bfcSize(), start);
}

// A walk that starts inside an entry reads a header whose lengths run past
// the log: it ends with 1390 and reads nothing beyond.
TEST_F(RecordImageLog, ADamagedLengthEndsTheWalk) {
  bfcLevelEnter(true);
  append(1, "z", kBfcDelete);  // read from offset 1: lengths 0 and 'z' << 8
  EXPECT_EQ(find(1, 1, "", kBfcForwards), "");
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<Value>{int64_t{kMsgBfcDamaged}, int64_t{1}}));

  dvzfake::reset();
  EXPECT_EQ(find(bfcSize() - 1, 1, "x", kBfcBackwards), "x");
  ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("msgn")[0].args[0], Value{int64_t{kMsgBfcDamaged}});
}

}  // namespace
