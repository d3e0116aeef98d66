// The message queue: texts read back in order, a cursor that survives
// appends after everything was read, copies cut at a character boundary,
// and a freed queue that gives nothing.
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/support/pool.h"
#include "esql_fixture.h"

namespace {

class MessageQueue : public dvztest::EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    poolInit(&sessionPool, 0);
  }
  void TearDown() override {
    esqlFreeMsgQueue();
    poolReset(&sessionPool);
    EsqlTest::TearDown();
  }
  static std::vector<std::string> drain() {
    std::vector<std::string> texts;
    while (const char* text = esqlNextMessage()) texts.emplace_back(text);
    return texts;
  }
};

TEST_F(MessageQueue, ReadsInOrderAndResumesAfterLaterAppends) {
  EXPECT_EQ(esqlNextMessage(), nullptr);
  esqlQueueAppend("first", 5);
  esqlQueueAppend("second text", 6);
  EXPECT_EQ(drain(), (std::vector<std::string>{"first", "second"}));
  esqlQueueAppend("third", 5);
  EXPECT_EQ(drain(), (std::vector<std::string>{"third"}));
}

TEST_F(MessageQueue, FreedQueueGivesNothing) {
  esqlQueueAppend("old", 3);
  esqlFreeMsgQueue();
  EXPECT_EQ(esqlNextMessage(), nullptr);
  esqlQueueAppend("new", 3);
  EXPECT_EQ(drain(), (std::vector<std::string>{"new"}));
}

// The runtime's display queues its texts while a session exists and no
// other text is being queued.
TEST_F(MessageQueue, DisplayQueuesOnlyWithASessionAndNotReentered) {
  esqlQueueMsg("shown", 5);
  esqlModeWord |= kEsqlModeQueueing;
  esqlQueueMsg("inside a queueing", 17);
  esqlModeWord &= ~kEsqlModeQueueing;
  dvzfake::esql_session(false);
  esqlQueueMsg("no session", 10);
  EXPECT_EQ(drain(), (std::vector<std::string>{"shown"}));
}

// A limit that falls inside a double-byte character drops that character.
TEST_F(MessageQueue, CopyNeverSplitsACharacter) {
  dvztest::SessionCodePage page(dvztest::Cp::DoubleByte);
  std::string text = "ab";
  text += static_cast<char>(dvztest::kDbLead);
  text += 'A';
  esqlQueueAppend(text.c_str(), 3);
  EXPECT_EQ(drain(), (std::vector<std::string>{"ab"}));
}

}  // namespace
