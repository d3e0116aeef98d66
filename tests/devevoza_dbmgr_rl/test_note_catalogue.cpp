// The note catalogue: obsolete types and types whose manager is not here
// stop the call, information-only types change nothing, the chain notes
// are each other's inverse and keep the area descriptor in step, and a
// note that does not fit its block is the damaged-block exit.
#include <gtest/gtest.h>

#include <string>

#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/support/dbut_files.h"
#include "rl_fixture.h"

namespace {

using rltest::Engine;
using rltest::kArea;
using rltest::key;

// The header carries the area number big-endian, while the type's own fields, which callers add
// from offset 20 on, are little-endian. A length passed here has to cover the last field the
// caller stores, since the stores go straight into the note's bytes.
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
  // Each row is tried in both directions against the same block, so fourteen calls have to stop
  // before the block is released.
  const Case cases[] = {{2, kMsgObsoleteNote},  {3, kMsgObsoleteNote}, {4, kMsgObsoleteNote},
                        {5, kMsgObsoleteNote},  {46, kMsgObsoleteNote}, {70, -1},
                        {69, -1}};
  for (const Case& c : cases) {
    const Note note = headerOnly(c.type);
    for (const bool redo : {true, false}) {
      // A result of 0 covers a fatal exit whose message has no number, but also a call that ends
      // normally, which the extent test further down relies on. For the -1 rows the number alone
      // therefore proves little, and the log is looked at as well.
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

// The type numbers the engine names are the catalogue's rows of those
// names: a wrong number sends a note to another type's routines.
TEST(NoteCatalogue, NamedTypesAreTheRowsOfTheirNames) {
  const std::pair<uint8_t, const char*> named[] = {
      {kRlIxIns, "RL_IXINS"},       {kRlInmem, "RL_INMEM"},       {kRlTbgn, "RL_TBGN"},
      {kRlTend, "RL_TEND"},         {kRlTlOn, "RL_TL_ON"},        {kRlGend, "RL_GEND"},
      {kRlGjoin, "RL_GJOIN"},       {kRlGresume, "RL_GRESUME"},   {kRlGsuspend, "RL_GSUSPEND"},         {kRlPbkout, "RL_PBKOUT"},     {kRlPbkend, "RL_PBKEND"},
      {kRlIxDel, "RL_IXDEL"},       {kRlIxFilc, "RL_IXFILC"},     {kRlIxKil, "RL_IXKIL"},
      {kRlIxUkl, "RL_IXUKL"},       {kRlJmp, "RL_JMP"},           {kRlXtdb, "RL_XTDB"},
      {kRlLstMod, "RL_LSTMOD"},     {kRlRcomm, "RL_RCOMM"},       {kRlTabrt, "RL_TABRT"},
      {kRlCtend, "RL_CTEND"},       {kRlRtend, "RL_RTEND"},       {kRlCxRoot, "RL_CXROOT"},
      {kRlAiext, "RL_AIEXT"},       {kRlSeAsn, "RL_SEASN"},       {kRlSeAdd, "RL_SEADD"},
      {kRlSeDel, "RL_SEDEL"},       {kRlSeUpd, "RL_SEUPD"},       {kRlBkMake, "RL_BKMAKE"},
      {kRlBkAreaAdd, "RL_BKAREA_ADD"},
      {kRlBkExtentCreate, "RL_BKEXTENT_CREATE"},
      {kRlBkWriteAreaBlock, "RL_BKWRITE_AREA_BLOCK"},
      {kRlBkWriteObjectBlock, "RL_BKWRITE_OBJECT_BLOCK"},
      {kRlTmSave, "RL_TMSAVE"},     {kRlOmCreate, "RL_OMCREATE"}, {kRlOmUpdate, "RL_OMUPDATE"},
      {kRlBkAreaDelete, "RL_BKAREA_DELETE"},
      {kRlBkExtentDelete, "RL_BKEXTENT_DELETE"},
      {kRlCxTempRoot, "RL_CXTEMPROOT"},
      {kRlGtbgn, "RL_GTBGN"},       {kRlGxid, "RL_GXID"},         {kRlGprep, "RL_GPREP"},
      {kRlGtend, "RL_GTEND"},
  };
  // The constant itself is the row index, so a renumbered constant or a shifted row shows up as a
  // different name. The comparison is of the text, not of the pointers.
  for (const auto& [type, name] : named) EXPECT_STREQ(rlNoteCatalogue()[type].name, name) << int{type};
}

TEST(NoteCatalogue, InformationOnlyTypesLeaveTheBlockAlone) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  const std::vector<uint8_t> before = e.copy(block);
  for (const uint8_t type : {0, 16, 17, 18, 21, 22, 27, 29, 31, 47, 62, 63, 64, 66, 71}) {
    const Note note = headerOnly(type);
    rlNoteRedo(e.a, note, e.image(block));
    rlNoteUndo(e.a, note, e.image(block));
    // The copy includes the block header, so a raised update counter would fail here just as a
    // changed record would. The reference image is taken once, before the loop, which means that a
    // change made by one type also shows for the types after it.
    EXPECT_EQ(e.copy(block), before) << int{type};
  }
  bmReleaseBuffer(e.a, block);
}

TEST(NoteCatalogue, ChainHeadNotesAreEachOthersInverseAndMirrorTheDescriptor) {
  Engine e;
  BufferControl* object = bmLockBuffer(e.a, kArea, key(2), kBmExclusive, 1);
  // This image from before the addition is what the undo has to arrive back at.
  const std::vector<uint8_t> first = e.copy(object);
  Note add = noteBkFam(1, key(7), 0);
  rlWriteNote(e.a, add, object);
  // The chain starts empty, so its single block is both head and bottom. The head and count are
  // read from the descriptor and the bottom from the block image, which checks both sides of the
  // one note.
  EXPECT_EQ(e.area()->chainHeads[1], static_cast<uint32_t>(key(7)));
  EXPECT_EQ(e.area()->chainCounts[1], 1u);
  EXPECT_EQ(obChainBottom(e.image(object), 1), static_cast<uint32_t>(key(7)));
  const std::vector<uint8_t> added = e.copy(object);

  // Undoing the addition is the removal's redo, and the other way round.
  std::vector<uint8_t> undone = added, removed = added;
  // The undo and the removal's redo work on separate copies of the block but share the one area
  // descriptor. It has to read 0 after both, so its count must follow the image it is given: two
  // plain decrements starting from 1 would not end at 0.
  rlNoteUndo(e.a, add, undone);
  rlNoteRedo(e.a, noteBkFrm(1, key(7), 0), removed);
  EXPECT_EQ(undone, removed);
  EXPECT_EQ(e.area()->chainHeads[1], 0u);
  EXPECT_EQ(e.area()->chainCounts[1], 0u);
  // The update counter need not go back to its old value when a change is undone. It is copied
  // from the first image so that the comparison covers the remaining bytes exactly.
  storeLE32(undone.data() + kBhUpdates, loadLE32(first.data() + kBhUpdates));
  EXPECT_EQ(undone, first);
  bmReleaseBuffer(e.a, object);
}

TEST(NoteCatalogue, ANoteThatDoesNotFitItsBlockIsTheDamagedBlockExit) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  // Slot 0 gets one 8-byte fragment, so the bad notes meet a block in ordinary use rather than an
  // empty one.
  Note create = noteRmCreate(0, 0, 0, 8, std::vector<uint8_t>(8, 1));
  rlWriteNote(e.a, create, block);
  struct Case {
    const char* name;
    Note note;
  };
  // Each row breaks a different bound: slot 9 when only slot 0 was filled, 5000 bytes of data, a
  // next pointer the fragment has no room for, and a replace whose range matters at its end. That
  // last one starts at 4094 and covers 4 bytes, so it runs up to 4097, and checking the start
  // offset alone would let it through.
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
    // The image must be untouched, so the fit has to be checked before the first byte is written.
    // A note applied halfway and then refused would fail here.
    EXPECT_EQ(e.copy(block), before) << c.name;
  }
  bmReleaseBuffer(e.a, block);
}

// The object block's counts rewritten by RL_BKWRITE_OBJECT_BLOCK, the
// descriptor in step; RL_BKWRITE_AREA_BLOCK stays a fatal exit of its own.
TEST(NoteCatalogue, TheObjectBlockNoteRewritesTotalAndHighWater) {
  Engine e;
  BufferControl* object = bmLockBuffer(e.a, kArea, key(2), kBmExclusive, 1);
  // The two fields sit at 24 and 28, four bytes each, which is why the note is 32 bytes long.
  Note note = headerOnly(kRlBkWriteObjectBlock, 32);
  storeLE32(note.bytes.data() + 24, 300);
  storeLE32(note.bytes.data() + 28, 120);
  rlNoteRedo(e.a, note, e.image(object));
  EXPECT_EQ(loadLE32(e.image(object).data() + kObTotal), 300u);
  EXPECT_EQ(loadLE32(e.image(object).data() + kObHwm), 120u);
  EXPECT_EQ(e.area()->highWater, 120);
  // The bound follows the total and not the high water: with 300 blocks, the first dbkey beyond
  // belongs to block 301, although only 120 are below the high-water mark.
  EXPECT_EQ(e.area()->firstDbkeyBeyond, key(301));
  const Note area = headerOnly(kRlBkWriteAreaBlock);
  const size_t before = e.d.c.log.messages.size();
  EXPECT_TRUE(envtest::fatalStatus(e.a, [&] { rlNoteRedo(e.a, area, e.image(object)); }).has_value());
  ASSERT_EQ(e.d.c.log.messages.size(), before + 1) << "the one message of the fatal exit";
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
  // The area to be made is named in the note's body. The header still says kArea from headerOnly,
  // so a redo that took the number from there would find an existing area and add nothing.
  storeLE32(add.bytes.data() + 20, kNew);
  storeLE32(add.bytes.data() + 24, 8192);
  storeLE32(add.bytes.data() + 28, 6);
  storeLE16(add.bytes.data() + 32, 6);
  ASSERT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  // The image is empty because the area notes work on the descriptor and on no block.
  rlNoteRedo(e.a, add, {});
  const AreaDescriptor* made = bkAreaDescriptor(e.a, kNew);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->number, uint32_t{kNew});
  EXPECT_EQ(made->blockSize, 8192u);
  EXPECT_EQ(made->type, 6u);
  EXPECT_EQ(made->recordBits, 6);
  EXPECT_EQ(made->extentCount, 0u);
  rlNoteRedo(e.a, add, {});
  // The same pointer shows that the existing descriptor was kept and not replaced by an equal one,
  // which would leave earlier holders of it with a stale address.
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), made);
  rlNoteUndo(e.a, add, {});
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  Note remove = add;
  // Both types read the same fields, so changing the type byte is enough to turn the addition into
  // its removal. Undoing that removal then has to build the descriptor again from the note alone.
  remove.bytes[kNhType] = kRlBkAreaDelete;
  rlNoteUndo(e.a, remove, {});
  ASSERT_NE(bkAreaDescriptor(e.a, kNew), nullptr);
  rlNoteRedo(e.a, remove, {});
  EXPECT_EQ(bkAreaDescriptor(e.a, kNew), nullptr);
  EXPECT_NE(bkAreaDescriptor(e.a, kArea), nullptr) << "the other areas stay";
}

}  // namespace

namespace {

// The path travels in the note's data without a terminating zero, so its length is that of the
// data. The flags are a single byte at 36, inside the 40-byte fixed part.
Note extentCreate(uint32_t area, uint32_t blocks, uint32_t number, uint8_t flags, const std::string& path) {
  Note note = headerOnly(kRlBkExtentCreate, 40);
  storeLE32(note.bytes.data() + 20, area);
  storeLE32(note.bytes.data() + 24, blocks);
  storeLE32(note.bytes.data() + 28, number);
  note.bytes[36] = flags;
  note.data.assign(path.begin(), path.end());
  return note;
}

// RL_BKEXTENT_CREATE adds the area's next extent: the descriptor grows (the
// old extents and their names kept, a buffer of the area mapped into the
// new descriptor), the file is made at the asked size and the area's first
// dbkey beyond grows with it. A second redo only checks the file; the undo
// does nothing; a note skipping an extent number is the damaged exit.
TEST(NoteCatalogue, TheAreaNotesCreateAnExtentOnceAndKeepTheOthers) {
  Engine e;
  AreaDescriptor* before = e.area();
  const uint32_t n = before->extentCount;
  std::vector<std::string> paths;
  // Names and bound are copied out now because the redo puts a new descriptor in place of this
  // one, and the old pointer must not be read afterwards.
  for (uint32_t i = 0; i < n; ++i) paths.emplace_back(bkExtentPath(e.a, before->extents() + i));
  const int32_t beyond = before->firstDbkeyBeyond;
  // Locking and releasing leaves the block in the pool, tied to the old descriptor's extent, so
  // that the redo has a buffer to remap.
  BufferControl* object = bmLockBuffer(e.a, kArea, key(2), kBmShare, 1);
  bmReleaseBuffer(e.a, object);
  const std::string path = e.d.dir.path().string() + "/added_9.d" + std::to_string(n + 1);
  const Note note = extentCreate(kArea, 20, n + 1, kExtentKindData, path);

  ASSERT_EQ(e.fatalMessage(e.a, [&] { rlNoteRedo(e.a, note, {}); }), 0)
      << (e.d.c.log.messages.empty() ? "" : e.d.c.log.messages.back().format);
  AreaDescriptor* grown = e.area();
  ASSERT_EQ(grown->extentCount, n + 1);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(bkExtentPath(e.a, grown->extents() + i), paths[i]) << i;
  ExtentDescriptor* added = grown->extents() + n;
  EXPECT_EQ(bkExtentPath(e.a, added), path);
  EXPECT_EQ(added->flags, kExtentKindData);
  EXPECT_EQ(added[1].flags, 0) << "the list's terminator";
  EXPECT_EQ(added->blockSize, static_cast<int32_t>(grown->blockSize));
  EXPECT_GE(added->size >> added->blockShift, 19) << "header block plus the rest of the 20 asked";
  int64_t length = 0;
  ASSERT_EQ(dbut_utflen(bkExtentFileOf(e.a, added)->bufferedFd, &length), 0);
  // The extent's size leaves out its header, so the file is as long as the start offset and the
  // size together.
  EXPECT_EQ(length, added->start + added->size);
  // Each block takes up 2 to the power of recordBits dbkeys. With 19 blocks and 6 bits, for
  // example, the bound would rise by 19 * 64 = 1216.
  EXPECT_EQ(grown->firstDbkeyBeyond,
            beyond + static_cast<int32_t>((added->size >> added->blockShift) << grown->recordBits));
  BufferControl* cached = bmLockBuffer(e.a, kArea, key(2), kBmShare, 1);
  EXPECT_EQ(cached, object) << "still in the pool";
  EXPECT_EQ(bmExtentOf(e.a, cached), grown->extents()) << "mapped into the new descriptor";
  bmReleaseBuffer(e.a, cached);

  // The size is kept because a repeated redo that extended the file again would change it, and the
  // bound along with it.
  const int64_t size = added->size;
  rlNoteRedo(e.a, note, {});
  rlNoteUndo(e.a, note, {});
  EXPECT_EQ(e.area(), grown);
  EXPECT_EQ(grown->extentCount, n + 1);
  EXPECT_EQ(grown->extents()[n].size, size);
  EXPECT_EQ(grown->firstDbkeyBeyond,
            beyond + static_cast<int32_t>((size >> added->blockShift) << grown->recordBits));

  // The area now has n + 1 extents, so the next number would be n + 2 and n + 3 leaves a gap. The
  // count checked afterwards shows that nothing was added before the refusal.
  const Note gap = extentCreate(kArea, 20, n + 3, kExtentKindData, path + "x");
  EXPECT_EQ(e.fatalMessage(e.a, [&] { rlNoteRedo(e.a, gap, {}); }), kMsgDamagedBlock);
  EXPECT_EQ(e.area()->extentCount, n + 1);
}

}  // namespace
