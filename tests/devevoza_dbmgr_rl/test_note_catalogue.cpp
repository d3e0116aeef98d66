// The note catalogue: obsolete types and types whose manager is not here
// stop the call, information-only types change nothing, the chain notes
// are each other's inverse and keep the area descriptor in step, and a
// note that does not fit its block is the damaged-block exit.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "rl_fixture.h"

namespace {

using rltest::Engine;
using rltest::kArea;
using rltest::key;

Note headerOnly(uint8_t type, int length = 44) {
  Note note = noteMake(type, kNoteRedo, length);
  putU32BE(note.bytes.data() + kNhArea, kArea);
  return note;
}

TEST(NoteCatalogue, ObsoleteAndUnavailableTypesStopTheCallInBothDirections) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  struct Case {
    uint8_t type;
    int message;  // -1: the formatted fatal message naming the note
  };
  const Case cases[] = {{2, kMsgObsoleteNote},  {3, kMsgObsoleteNote}, {4, kMsgObsoleteNote},
                        {5, kMsgObsoleteNote},  {46, kMsgObsoleteNote}, {kRlGtbgn, -1},
                        {kRlGxid, -1},          {70, -1},               {69, -1},
                        {kRlGtend, -1}};
  for (const Case& c : cases) {
    const Note note = headerOnly(c.type);
    for (const bool redo : {true, false}) {
      const int message = e.fatalMessage(e.a, [&] {
        redo ? rlNoteRedo(e.a, note, e.image(block)) : rlNoteUndo(e.a, note, e.image(block));
      });
      EXPECT_EQ(message, c.message == -1 ? 0 : c.message) << int{c.type} << " redo " << redo;
      if (c.message == -1) {
        ASSERT_FALSE(e.d.c.log.messages.empty());
        EXPECT_EQ(e.d.c.log.messages.back().texts.at(0), rlNoteCatalogue()[c.type].name) << int{c.type};
      }
    }
  }
  bmReleaseBuffer(e.a, block);
}

TEST(NoteCatalogue, InformationOnlyTypesLeaveTheBlockAlone) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  const std::vector<uint8_t> before = e.copy(block);
  for (const uint8_t type : {0, 16, 17, 18, 21, 22, 27, 29, 31, 47, 62, 63, 64, 66, 71}) {
    const Note note = headerOnly(type);
    rlNoteRedo(e.a, note, e.image(block));
    rlNoteUndo(e.a, note, e.image(block));
    EXPECT_EQ(e.copy(block), before) << int{type};
  }
  bmReleaseBuffer(e.a, block);
}

TEST(NoteCatalogue, ChainHeadNotesAreEachOthersInverseAndMirrorTheDescriptor) {
  Engine e;
  BufferControl* object = bmLockBuffer(e.a, kArea, key(2), kBmExclusive, 1);
  const std::vector<uint8_t> first = e.copy(object);
  Note add = noteBkFam(1, key(7), 0);
  rlWriteNote(e.a, add, object);
  EXPECT_EQ(e.area()->chainHeads[1], static_cast<uint32_t>(key(7)));
  EXPECT_EQ(e.area()->chainCounts[1], 1u);
  EXPECT_EQ(obChainBottom(e.image(object), 1), static_cast<uint32_t>(key(7)));
  const std::vector<uint8_t> added = e.copy(object);

  // Undoing the addition is the removal's redo, and the other way round.
  std::vector<uint8_t> undone = added, removed = added;
  rlNoteUndo(e.a, add, undone);
  rlNoteRedo(e.a, noteBkFrm(1, key(7), 0), removed);
  EXPECT_EQ(undone, removed);
  EXPECT_EQ(e.area()->chainHeads[1], 0u);
  EXPECT_EQ(e.area()->chainCounts[1], 0u);
  storeLE32(undone.data() + kBhUpdates, loadLE32(first.data() + kBhUpdates));
  EXPECT_EQ(undone, first);
  bmReleaseBuffer(e.a, object);
}

TEST(NoteCatalogue, ANoteThatDoesNotFitItsBlockIsTheDamagedBlockExit) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  Note create = noteRmCreate(0, 0, 0, 8, std::vector<uint8_t>(8, 1));
  rlWriteNote(e.a, create, block);
  struct Case {
    const char* name;
    Note note;
  };
  const Case cases[] = {
      {"delete of a slot past the directory", noteRmDelete(0, 9, 0, 8, std::vector<uint8_t>(8, 1))},
      {"fragment longer than the block", noteRmCreate(0, 1, 0, 5000, std::vector<uint8_t>(5000, 2))},
      {"next pointer of a fragment without one", noteRmNextFragment(0, key(5), 0)},
      {"replace past the block", noteBkReplace(4094, std::vector<uint8_t>(4, 0), std::vector<uint8_t>(4, 1))},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> before = e.copy(block);
    Note note = c.note;
    EXPECT_EQ(e.fatalMessage(e.a, [&] { rlNoteRedo(e.a, note, e.image(block)); }), kMsgDamagedBlock) << c.name;
    EXPECT_EQ(e.copy(block), before) << c.name;
  }
  bmReleaseBuffer(e.a, block);
}

// The object block's counts rewritten by RL_BKWRITE_OBJECT_BLOCK, the
// descriptor in step; RL_BKWRITE_AREA_BLOCK stays a fatal exit of its own.
TEST(NoteCatalogue, TheObjectBlockNoteRewritesTotalAndHighWater) {
  Engine e;
  BufferControl* object = bmLockBuffer(e.a, kArea, key(2), kBmExclusive, 1);
  Note note = headerOnly(kRlBkWriteObjectBlock, 32);
  storeLE32(note.bytes.data() + 24, 300);
  storeLE32(note.bytes.data() + 28, 120);
  rlNoteRedo(e.a, note, e.image(object));
  EXPECT_EQ(loadLE32(e.image(object).data() + kObTotal), 300u);
  EXPECT_EQ(loadLE32(e.image(object).data() + kObHwm), 120u);
  EXPECT_EQ(e.area()->highWater, 120);
  EXPECT_EQ(e.area()->firstDbkeyBeyond, key(301));
  const Note area = headerOnly(kRlBkWriteAreaBlock);
  EXPECT_TRUE(envtest::fatalStatus(e.a, [&] { rlNoteRedo(e.a, area, e.image(object)); }).has_value());
  EXPECT_EQ(e.d.c.log.messages.back().format, "%GbkWriteAreaBlockDo: Note not implemented.");
  bmReleaseBuffer(e.a, object);
}

// An area's descriptor made by RL_BKAREA_ADD from the note's fields (once:
// a second redo leaves it), and taken away by its undo, RL_BKAREA_DELETE's
// redo.
TEST(NoteCatalogue, TheAreaNotesAddAndRemoveTheAreasDescriptor) {
  Engine e;
  constexpr int kNew = 12;
  Note add = headerOnly(kRlBkAreaAdd, 36);
  storeLE32(add.bytes.data() + 20, kNew);
  storeLE32(add.bytes.data() + 24, 8192);
  storeLE32(add.bytes.data() + 28, 6);
  storeLE16(add.bytes.data() + 32, 6);
  ASSERT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  rlNoteRedo(e.a, add, {});
  const AreaDescriptor* made = bkAreaDescriptor(e.a, kNew);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->number, uint32_t{kNew});
  EXPECT_EQ(made->blockSize, 8192u);
  EXPECT_EQ(made->type, 6u);
  EXPECT_EQ(made->recordBits, 6);
  EXPECT_EQ(made->extentCount, 0u);
  rlNoteRedo(e.a, add, {});
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), made);
  rlNoteUndo(e.a, add, {});
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  Note remove = add;
  remove.bytes[kNhType] = kRlBkAreaDelete;
  rlNoteUndo(e.a, remove, {});
  ASSERT_NE(bkAreaDescriptor(e.a, kNew), nullptr);
  rlNoteRedo(e.a, remove, {});
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  EXPECT_NE(bkAreaDescriptor(e.a, kArea), nullptr) << "the other areas stay";
}

}  // namespace
