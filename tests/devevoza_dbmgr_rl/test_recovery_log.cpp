// Notes written through the log and applied through the catalogue: the
// header a note is given, the framing, the sequence number the buffer
// carries, what is not logged, the jump note between another user's notes,
// and the replay of a workload's notes backward and forward.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/support/byte_order.h"
#include "rl_fixture.h"

namespace {

using rltest::Engine;
using rltest::kArea;
using rltest::kBlockSize;
using rltest::key;

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

TEST(RecoveryLog, NoteIsLoggedWithItsHeaderThenAppliedAndItsBufferMarked) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  const uint32_t counter = loadLE32(e.image(block).data() + kBhUpdates);
  const std::vector<uint8_t> record = bytes(100, 1);
  Note note = noteRmCreate(0, 0, 0, 100, record);
  rlWriteNote(e.a, note, block);

  const LoggedNote& logged = e.log.notes.back();
  Note back;
  ASSERT_TRUE(rlUnframeNote(logged.framed, &back));
  EXPECT_EQ(back.bytes, note.bytes);
  EXPECT_EQ(back.data, record);
  EXPECT_EQ(getU16BE(logged.framed.data()), 32 + 100 + 4);
  EXPECT_EQ(getU32BE(back.bytes.data() + kNhArea), kArea);
  EXPECT_EQ(getU32BE(back.bytes.data() + kNhDbkey), key(e.area()->highWater));
  EXPECT_EQ(static_cast<uint32_t>(getU32BE(back.bytes.data() + kNhCounter)), counter + 1);
  EXPECT_EQ(loadLE32(e.image(block).data() + kBhUpdates), counter + 1);
  EXPECT_EQ(block->noteSequence, logged.sequence);
  EXPECT_EQ(e.a->user->noteSeqLow, logged.sequence);
  EXPECT_EQ(e.image(block)[kRmNumDir], 1);
  bmReleaseBuffer(e.a, block);
}

TEST(RecoveryLog, WithoutIntegrityOnlyTransactionNotesAreLogged) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  e.d.c.control()->integrity = 0;
  const size_t before = e.log.notes.size();
  Note physical = noteRmCreate(kRmContinuation, 0, 0, 10, bytes(10, 2));
  rlWriteNote(e.a, physical, block);
  EXPECT_EQ(e.log.notes.size(), before);
  EXPECT_EQ(block->noteSequence, 0u);
  EXPECT_EQ(e.image(block)[kRmNumDir], 1);  // applied all the same
  Note transactional = noteRmCreate(0, 1, 0, 10, bytes(10, 3));
  rlWriteNote(e.a, transactional, block);
  EXPECT_EQ(e.log.notes.size(), before + 1);
  bmReleaseBuffer(e.a, block);
}

TEST(RecoveryLog, FramesHoldTogetherOrAreRefused) {
  Engine e;
  Note note = noteBkHwm(7);
  note.data = bytes(5, 9);
  const std::vector<uint8_t> framed = rlFrameNote(e.a, note);
  Note back;
  ASSERT_TRUE(rlUnframeNote(framed, &back));
  EXPECT_EQ(back.bytes, note.bytes);
  EXPECT_EQ(back.data, note.data);
  struct Damage {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const Damage damages[] = {{"leading length", 1, 0xFF}, {"trailing length", framed.size() - 1, 0},
                            {"note length past the frame", 2, 0xF0}, {"note length below a header", 2, 4}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = framed;
    bad[d.at] = d.value;
    EXPECT_FALSE(rlUnframeNote(bad, &back)) << d.name;
  }
  EXPECT_FALSE(rlUnframeNote(std::span(framed).first(10), &back));
  // A note whose frame passes the largest the log takes.
  note.data = bytes(kFramedNoteMax, 1);
  EXPECT_EQ(e.fatalMessage(e.a, [&] { rlFrameNote(e.a, note); }), kMsgNoteTooLong);
}

TEST(RecoveryLog, AUserWhoseNotesAreSeparatedByABlockOfOthersGetsAJumpNote) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  const auto write = [&](DsmContext* user, int slot) {
    Note note = noteRmCreate(0, slot, 0, 8, bytes(8, static_cast<uint8_t>(slot)));
    rlWriteNote(user, note, block);
  };
  e.a->user->transaction = 11;
  e.b->user->transaction = 12;
  write(e.a, 0);
  const BiAddress first = e.log.notes.back().end;
  // B's notes fill the rest of A's log block and pass into the next one.
  while (e.log.notes.back().end.block == first.block) write(e.b, static_cast<int>(e.log.notes.size()));
  const size_t before = e.log.notes.size();
  write(e.a, 200);
  ASSERT_EQ(e.log.notes.size(), before + 2);
  const std::vector<Note> notes = e.log.unframed();
  const Note& jump = notes[before];
  EXPECT_EQ(jump.type(), kRlJmp);
  EXPECT_EQ(getU16BE(jump.bytes.data() + kNhFlags), kNoteTransaction);
  EXPECT_EQ(getU32BE(jump.bytes.data() + kNhTrans), 11);
  EXPECT_EQ(getU32BE(jump.bytes.data() + 24), first.block);
  EXPECT_EQ(getU32BE(jump.bytes.data() + 28), first.offset);
  EXPECT_EQ(getU32BE(notes[before + 1].bytes.data() + kNhTrans), 11);
  // B's next note follows its own previous one in the same block: no jump.
  write(e.b, 201);
  EXPECT_EQ(e.log.unframed().back().type(), kRlRmCr);
  EXPECT_EQ(e.log.notes.size(), before + 3);
  bmReleaseBuffer(e.a, block);
}

// The notes of a record workload on one block, undone in reverse order on a
// copy of the last image, give back the first image; redone from the first
// image, they give the last one.
TEST(RecoveryLog, WorkloadNotesReplayBackwardAndForward) {
  Engine e;
  BufferControl* block = e.makeRecordBlock();
  const std::vector<uint8_t> first = e.copy(block);
  const size_t start = e.log.notes.size();
  const std::vector<uint8_t> r0 = bytes(300, 1), r1 = bytes(40, 2), r2 = bytes(900, 3);
  std::vector<uint8_t> r0b = r0;
  r0b[10] ^= 0xFF;
  const std::vector<uint8_t> r1b = bytes(70, 4);
  std::vector<Note> workload = {
      noteRmCreate(0, 0, 0, 300, r0),       noteRmCreate(0, 1, 0, 40, r1),
      noteRmCreate(kRmHasNext, 4, 0, 900, r2),       noteRmChange(0, 300, 300, rmDiff(r0, r0b)),
      noteRmChange(1, 40, 70, rmDiff(r1, r1b)), noteRmDelete(0, 0, 0, 300, r0b),
      noteRmNextFragment(4, key(9), 0),     noteRmDelete(kRmHasNext, 4, key(9), 900, r2),
  };
  for (Note& note : workload) rlWriteNote(e.a, note, block);
  const std::vector<uint8_t> last = e.copy(block);
  const std::vector<Note> notes = e.log.unframed();
  ASSERT_EQ(notes.size(), start + workload.size());

  std::vector<uint8_t> image = last;
  for (size_t i = notes.size(); i-- > start;) rlNoteUndo(e.a, notes[i], image);
  // The update counter is the buffer's, raised by the writer, not by a note.
  storeLE32(image.data() + kBhUpdates, loadLE32(first.data() + kBhUpdates));
  EXPECT_EQ(image, first);
  image = first;
  for (size_t i = start; i < notes.size(); ++i) rlNoteRedo(e.a, notes[i], image);
  storeLE32(image.data() + kBhUpdates, loadLE32(last.data() + kBhUpdates));
  EXPECT_EQ(image, last);
  bmReleaseBuffer(e.a, block);
}

}  // namespace
