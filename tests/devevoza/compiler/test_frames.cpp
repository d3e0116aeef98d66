// Frames by name over hand-built blocks: default frames and their numbers,
// named frames in their scopes, the defined-frames list, and the lookups
// that fail with their messages.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/frames.h"

namespace dvztest::frame_tests {
namespace {

class FrameTest : public CompileTest {
 protected:
  static ParseNode* framePhrase(int slot, const char* name) {
    ParseNode* phrase = cmpNewNode(40, kDefaultNodeCode);
    phrase->children[slot] = cmpNewLeaf(kTokWord, name, nullptr);
    return phrase;
  }
};

// Frames live in the compile arena: what the tests look at is taken
// before the compile ends.
TEST_F(FrameTest, DefaultFramesAreNumberedByBlockAndFoundOutward) {
  int procedureNumber = -1, repeatNumber = -1;
  bool doUsesRepeatFrame = false;
  const CompiledProcedure p = compile([&] {
    FrameEntry* procedureFrame = cmpFindFrame(nullptr, nullptr, kFrameForStatement);
    if (procedureFrame == nullptr || openRepeat() != 0) return -1;
    FrameEntry* repeatFrame = scope()->defaultFrame;
    if (repeatFrame == nullptr || openDo() != 0) return -1;
    doUsesRepeatFrame = cmpFindFrame(nullptr, nullptr, kFrameForStatement) == repeatFrame;
    procedureNumber = procedureFrame->number;
    repeatNumber = repeatFrame->number;
    cmpEndBlock();
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(p.produced());
  EXPECT_EQ(procedureNumber, 0);
  EXPECT_EQ(repeatNumber, 1);
  EXPECT_TRUE(doUsesRepeatFrame);
}

TEST_F(FrameTest, ANamedFrameIsOneFrameWithinItsBlockAndRoutineWideAfterIt) {
  std::string name;
  int number = -1, tag = -1;
  bool sameInBlock = false, routineWideFinds = false, afterBlockFails = false;
  compile([&] {
    if (openRepeat() != 0) return -1;
    FrameEntry* first = cmpFindFrame(nullptr, "f1", kFrameForStatement);
    if (first == nullptr) return -1;
    name = first->name;
    number = first->number;
    tag = first->frameTag;
    sameInBlock = cmpFindFrame(framePhrase(kPhraseFrameName, "F1  "), nullptr, kFrameForStatement) == first;
    cmpEndBlock();
    routineWideFinds = cmpFindFrame(nullptr, "f1", kFrameRoutineWide) == first;
    afterBlockFails = cmpFindFrame(nullptr, "f1", kFrameForStatement) == nullptr;
    return 0;
  });
  EXPECT_EQ(name, "f1");
  EXPECT_EQ(number, 2);
  EXPECT_EQ(tag, 2);
  EXPECT_TRUE(sameInBlock);
  EXPECT_TRUE(routineWideFinds);
  EXPECT_TRUE(afterBlockFails);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgFrameUnusable});
}

TEST_F(FrameTest, ADefinedFrameWaitsUntilAStatementTakesIt) {
  uint32_t waitingFlags = 0, takenFlags = 0;
  bool taken = false, scoped = false;
  compile([&] {
    if (openRepeat() != 0) return -1;
    FrameEntry* defined = cmpFindFrame(nullptr, "form1", kFrameDefine);
    if (defined == nullptr) return -1;
    waitingFlags = defined->scopeFlags;
    taken = cmpFindFrame(nullptr, "form1", kFrameForStatement) == defined;
    takenFlags = defined->scopeFlags;
    scoped = defined->scope != nullptr;
    cmpEndBlock();
    return 0;
  });
  EXPECT_TRUE(waitingFlags & kFrameScopeDefined);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(takenFlags & kFrameScopeDefined);
  EXPECT_TRUE(scoped);
}

// Lookups that give no frame, and their messages.
TEST_F(FrameTest, FailedLookupsAndTheirMessages) {
  struct Case {
    const char* what;
    int slot;  // a phrase naming the frame in this slot; -1 none
    const char* phraseName;
    const char* name;
    int kind;
    std::vector<int64_t> messages;
  } cases[] = {
      {"lookup only", -1, nullptr, "nowhere", kFrameLookupOnly, {}},
      {"must exist", -1, nullptr, "nowhere", kFrameMustExist, {kMsgFrameMissing}},
      {"browse must exist", kPhraseBrowse, "br", nullptr, kFrameForStatement, {kMsgBrowseMissing}},
      {"two names", kPhraseFrameName, "a", "b", kFrameForStatement, {kMsgFrameNamesDiffer}},
      {"default option on a default frame", kPhraseDefaultOption, "x", nullptr, kFrameBlockDefault,
       {kMsgFrameDefaultOption}},
      {"a browse frame's name", -1, nullptr, "grid", kFrameForStatement, {kMsgFrameWrongSort}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    bool found = true;
    compile([&] {
      if (cmpFindFrame(nullptr, "grid", kFrameNewBrowse) == nullptr) return -1;
      found = cmpFindFrame(c.slot >= 0 ? framePhrase(c.slot, c.phraseName) : nullptr, c.name, c.kind) != nullptr;
      return 0;
    });
    EXPECT_FALSE(found) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
  }
}

TEST_F(FrameTest, AFramePhraseWithOptionsIsRefusedAsNotBuilt) {
  bool found = true;
  compile([&] {
    ParseNode* phrase = framePhrase(kPhraseFrameName, "f");
    phrase->children[3] = cmpNewLeaf(kTokWord, "option", nullptr);
    found = cmpFindFrame(phrase, nullptr, kFrameForStatement) != nullptr;
    return 0;
  });
  EXPECT_FALSE(found);
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

}  // namespace
}  // namespace dvztest::frame_tests
