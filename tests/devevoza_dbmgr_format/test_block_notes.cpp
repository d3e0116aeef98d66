// The block half of the recovery notes: every note applied to its block
// and taken back again leaves the image it found, over random record and
// index work; the chain notes invert each other; change lists rebuild both
// images; and notes whose fields do not fit their block change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "block_fixture.h"
#include "devevoza/dbmgr/format/area_blocks.h"

namespace {

// What an RM block holds: its header and counts, and per slot the entry's
// flags, successor and bytes. Undoing a fragment's removal stores it again
// below the lowest fragment, so the records come back, not every offset.
std::vector<std::vector<uint8_t>> rmContents(const TestBlock& block, int recordBits) {
  const RmGeometry g = rmGeometry(static_cast<int>(block.bytes.size()), recordBits);
  // The first item is everything in front of the directory, so the free byte and slot counts have
  // to come back exactly even where fragment offsets may differ.
  std::vector<std::vector<uint8_t>> out{{block.bytes.begin(), block.bytes.begin() + kRmDirectory}};
  for (int slot = 0; slot < block.bytes[kRmNumDir]; ++slot) {
    RecordLocation loc;
    std::vector<uint8_t> item(8, 0);
    if (rmDirEntryDecode(block.view(), g, slot, &loc) == 0) {
      // The added 1 marks a slot in use. Without it, a fragment with no flags, no successor and no
      // data would look just like an empty slot, which stays eight zero bytes.
      storeLE16(item.data(), loc.flags | 1);
      storeLE32(item.data() + 2, loc.next);
      item.insert(item.end(), loc.data, loc.data + loc.length);
    }
    out.push_back(item);
  }
  return out;
}

// The looser comparison applies only when both images are record blocks. If an undo brought back
// the wrong block type, the plain byte comparison would show it.
bool sameImage(const TestBlock& a, const TestBlock& b, int recordBits) {
  if (bkType(a.view()) == kBlockRm && bkType(b.view()) == kBlockRm) {
    return rmContents(a, recordBits) == rmContents(b, recordBits);
  }
  return a.bytes == b.bytes;
}

// Redo on the block, then undo on a copy of the result: the copy must be
// the image before. Returns the redo's status; the block keeps the redo.
int redoAndCheckUndo(const Note& note, TestBlock& block, int recordBits) {
  const TestBlock before = block;
  const int status = noteRedo(note, block.image(), recordBits);
  if (status != 0) {
    // Callers go on using the block after a refusal, for example to split it and try again, so a
    // note must be turned down before it writes anything.
    EXPECT_EQ(block.bytes, before.bytes) << "a refused note changes nothing (type " << int(note.type()) << ")";
    return status;
  }
  // The undo runs on a copy because the caller's next note builds on the redone block.
  TestBlock undone = block;
  EXPECT_EQ(noteUndo(note, undone.image(), recordBits), 0) << "type " << int(note.type());
  EXPECT_TRUE(sameImage(undone, before, recordBits)) << "undo after redo, type " << int(note.type());
  return status;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, int length) {
  std::vector<uint8_t> out(static_cast<size_t>(length));
  // About three bytes in four come from 'a' to 'c', so that random records have runs in common and
  // random keys share prefixes. Uniform bytes would rarely do either.
  for (auto& byte : out) byte = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 3);
  return out;
}

TEST(BlockNotes, RecordNotesUndoAfterRedo) {
  for (int blockSize : {1024, 4096, 8192}) {
    const int bits = blockSize == 8192 ? 8 : 5;
    const RmGeometry g = rmGeometry(blockSize, bits);
    // The fixed seed makes each run repeat the same steps, so a step number in a failure can be
    // found again.
    std::mt19937 rng(blockSize);
    TestBlock block = makeRmBlock(blockSize, bits);
    std::map<int, std::vector<uint8_t>> model;
    for (int step = 0; step < 3000; ++step) {
      const int slot = static_cast<int>(rng() % g.recordsPerBlock);
      const bool present = model.count(slot) != 0;
      // Lengths run from 0 to blockSize / 16 - 1. At 1024 bytes that is up to 63 in each of 32
      // slots, more than the block can hold, so the case without room does come up.
      const std::vector<uint8_t> bytes = randomBytes(rng, static_cast<int>(rng() % (blockSize / 16)));
      Note note;
      if (!present) {
        note = noteRmCreate(0, slot, 0, static_cast<int>(bytes.size()), bytes);
      } else if (rng() % 2 == 0) {
        note = noteRmDelete(0, slot, 0, static_cast<int>(model[slot].size()), model[slot]);
      } else {
        // A change note carries only the differences between the two versions, so its undo has to
        // rebuild the old record from the new one and this list.
        note = noteRmChange(slot, static_cast<int>(model[slot].size()), static_cast<int>(bytes.size()),
                            rmDiff(model[slot], bytes));
      }
      const int status = redoAndCheckUndo(note, block, bits);
      // The model is left alone here, since the helper has already checked that the refused note
      // did not alter the block.
      if (status == -kCheckDirectory) continue;  // no room: refused whole
      ASSERT_EQ(status, 0) << "step " << step;
      if (note.type() == kRlRmDel) {
        model.erase(slot);
      } else {
        model[slot] = bytes;
      }
      ASSERT_EQ(rmBlockCheck(block.view(), g), 0) << "step " << step;
    }
    // Undo is checked at each step, but only this compares the surviving records with the model,
    // which shows that moving fragments about never mixed up their bytes.
    for (const auto& [slot, bytes] : model) {
      RecordLocation loc;
      ASSERT_EQ(rmDirEntryDecode(block.view(), g, slot, &loc), 0);
      EXPECT_EQ(std::vector<uint8_t>(loc.data, loc.data + loc.length), bytes);
    }
  }
}

TEST(BlockNotes, NextFragmentAndHoldPlaceholder) {
  const RmGeometry g = rmGeometry(4096, 5);
  TestBlock block = makeRmBlock(4096, 5);
  const auto part = bytesOf("first part");
  ASSERT_EQ(redoAndCheckUndo(noteRmCreate(kRmHasNext, 2, 0, 40, part), block, 5), 0);
  // The arguments are the slot, the new successor and the old one. Redo writes 0x461 and undo puts
  // the 0 back.
  ASSERT_EQ(redoAndCheckUndo(noteRmNextFragment(2, 0x00000461, 0), block, 5), 0);
  RecordLocation loc;
  ASSERT_EQ(rmDirEntryDecode(block.view(), g, 2, &loc), 0);
  EXPECT_EQ(loc.next, 0x461u);
  const uint8_t transaction[4] = {0, 0, 0, 77};
  // The note must name the successor the fragment has now, 0x461, because the undo has nothing
  // else to restore it from.
  ASSERT_EQ(redoAndCheckUndo(noteRmDelete(kRmHasNext, 2, 0x461, 10, part), block, 5), 0);
  // The slot is taken again by a placeholder whose four bytes, high byte first, are the
  // transaction number 77 and not record data.
  ASSERT_EQ(redoAndCheckUndo(noteRmCreate(g.holdFlag, 2, 0, 4, transaction), block, 5), 0);
  ASSERT_EQ(rmDirEntryDecode(block.view(), g, 2, &loc), 0);
  EXPECT_EQ(loc.hold, 77u);
  EXPECT_LT(noteRedo(noteRmNextFragment(2, 5, 0), block.image(), 5), 0) << "a placeholder has no successor";
}

TEST(BlockNotes, ChangeLists) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The last two pairs are the tricky ones. "abc" is both the beginning and the end of "abcabc",
  // so a common prefix and a common suffix counted separately would overlap and cover more bytes
  // than the shorter string has.
  const Case cases[] = {
      {"", ""}, {"same", "same"}, {"", "new"}, {"old", ""}, {"prefix-middle-suffix", "prefix-MID-suffix"},
      {"aaaa", "aaaaaa"}, {"abcabc", "abc"},
  };
  for (const Case& c : cases) {
    const auto before = bytesOf(c.before);
    const auto after = bytesOf(c.after);
    const auto changes = rmDiff(before, after);
    std::vector<uint8_t> built(after.size());
    // One list serves both directions: 1 builds the new bytes from the old ones, 0 the old bytes
    // from the new. It therefore has to carry the differing bytes of both sides.
    ChangeResult result = rmApplyChanges(1, before, changes, built);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(built, after) << c.before << " -> " << c.after;
    std::vector<uint8_t> back(before.size());
    result = rmApplyChanges(0, after, changes, back);
    EXPECT_EQ(back, before) << c.after << " <- " << c.before;
  }
  const auto same = rmDiff(bytesOf("same"), bytesOf("same"));
  ASSERT_EQ(same.size(), 10u) << "identical bytes: one item of zero lengths";
  // The list opens with its number of items, low byte first. That leaves 8 of the 10 bytes for the
  // single item.
  EXPECT_EQ(loadLE16(same.data()), 1);

  // Output longer than its room: what fits is built and the overflow shown.
  std::vector<uint8_t> small(3);
  // The result would be "abcdef", 6 bytes for a room of 3. The reported length is what was
  // written, so a caller must look at the overflow flag to know that the result is cut.
  const ChangeResult cut = rmApplyChanges(1, bytesOf("ab"), rmDiff(bytesOf("ab"), bytesOf("abcdef")), small);
  EXPECT_TRUE(cut.overflow);
  EXPECT_EQ(cut.length, 3);
  // An item that points past its source is refused.
  auto damaged = rmDiff(bytesOf("abc"), bytesOf("abd"));
  storeLE16(damaged.data() + 2, 50);
  std::vector<uint8_t> out(3);
  EXPECT_EQ(rmApplyChanges(1, bytesOf("abc"), damaged, out).status, -kCheckNoteField);
  // Nine bytes end inside the first item, which needs the 2-byte count and 8 bytes of its own.
  damaged.resize(9);
  EXPECT_EQ(rmApplyChanges(1, bytesOf("abc"), damaged, out).status, -kCheckNoteField);
}

TestBlock makeObjectBlock(int blockSize, int bits) {
  TestBlock b(blockSize);
  bkObjectBlockFormat(b.image(), bits, 16, 2);
  return b;
}

TEST(BlockNotes, ChainNotesInvertEachOther) {
  const int bits = 5;
  TestBlock object = makeObjectBlock(1024, bits);
  // BKFAM and BKFRM of one block: head, count and bottom back as they were.
  ASSERT_EQ(redoAndCheckUndo(noteBkFam(kChainFree, 96, 0), object, bits), 0);
  EXPECT_EQ(obChainHead(object.view(), kChainFree), 96u);
  EXPECT_EQ(obChainBottom(object.view(), kChainFree), 96u);
  EXPECT_EQ(obChainCount(object.view(), kChainFree), 1u);
  ASSERT_EQ(redoAndCheckUndo(noteBkFam(kChainFree, 128, 96), object, bits), 0);
  EXPECT_EQ(obChainBottom(object.view(), kChainFree), 96u) << "the bottom stays";
  const TestBlock twoOnChain = object;
  // For a removal the last argument is the block that becomes the new head, so the same pair, 128
  // and 96, describes both putting the block on and taking it off.
  Note remove = noteBkFrm(kChainFree, 128, 96);
  ASSERT_EQ(redoAndCheckUndo(remove, object, bits), 0);
  ASSERT_EQ(noteRedo(noteBkFam(kChainFree, 128, 96), object.image(), bits), 0);
  EXPECT_EQ(object.bytes, twoOnChain.bytes) << "BKFAM redo is BKFRM undo";
  ASSERT_EQ(redoAndCheckUndo(noteBkFrm(kChainFree, 128, 96), object, bits), 0);
  ASSERT_EQ(redoAndCheckUndo(noteBkFrm(kChainFree, 96, 0), object, bits), 0);
  EXPECT_EQ(obChainHead(object.view(), kChainFree), 0u);
  EXPECT_EQ(obChainBottom(object.view(), kChainFree), 0u);
  EXPECT_LT(noteRedo(noteBkFrm(kChainFree, 96, 0), object.image(), bits), 0) << "nothing left to remove";
  EXPECT_LT(noteRedo(noteBkFam(3, 96, 0), object.image(), bits), 0) << "no chain 3";

  // A record block put on the free chain is cleared; taken off it again, it
  // is an empty record block.
  TestBlock block = makeRmBlock(1024, bits);
  // The note carries types and the chain but no block contents. Undo can only rebuild an empty
  // record block, so the block has to be empty for the comparison to hold.
  ASSERT_EQ(redoAndCheckUndo(noteBkFab(0, kChainFree, kBlockFree, kBlockRm), block, bits), 0);
  EXPECT_EQ(bkType(block.view()), kBlockFree);
  EXPECT_EQ(block.view()[kRmFreeDir], 0) << "cleared";
  ASSERT_EQ(redoAndCheckUndo(noteBkFrb(0, kChainFree, kBlockFree, kBlockRm), block, bits), 0);
  EXPECT_EQ(block.bytes, makeRmBlock(1024, bits).bytes);
}

TEST(BlockNotes, BottomAndHeadMoves) {
  const int bits = 4;
  TestBlock object = makeObjectBlock(2048, bits);
  TestBlock block = makeRmBlock(2048, bits);
  // These notes are put together field by field, and the numbers are byte offsets into the note. A
  // field that is not set here keeps the value noteMake gave it.
  Note append = noteMake(kRlBkBbot, kNoteRedo, 24);
  noteSetU8(append, 20, kBlockRm);
  ASSERT_EQ(redoAndCheckUndo(append, block, bits), 0);
  EXPECT_EQ(bkChain(block.view()), kChainRm);
  Note bottom = noteMake(kRlBkMbot, kNoteRedo, 32);
  // With 4 record bits a block spans 16 ids, so 80 is block 5, the number the fixture gives its
  // record block.
  noteSetU32(bottom, 20, 80);
  noteSetU8(bottom, 28, kChainRm);
  ASSERT_EQ(redoAndCheckUndo(bottom, object, bits), 0);
  EXPECT_EQ(obChainHead(object.view(), kChainRm), 80u) << "an empty chain gets its head too";
  Note headMove = noteMake(kRlBk2Em, kNoteRedo, 32);
  noteSetU32(headMove, 20, 80);
  noteSetU32(headMove, 24, 96);
  noteSetU32(headMove, 28, 80);
  ASSERT_EQ(redoAndCheckUndo(headMove, object, bits), 0);
  EXPECT_EQ(obChainBottom(object.view(), kChainRm), 80u);
  Note link = noteMake(kRlBk2Eb, kNoteRedo, 28);
  noteSetU32(link, 24, 96);
  ASSERT_EQ(redoAndCheckUndo(link, block, bits), 0);
  // Redo takes the successor from offset 24 of the note, and the undo inside the helper has
  // already shown that the former one comes back.
  EXPECT_EQ(bkNext(block.view()), 96u);
}

TEST(BlockNotes, MakeFormatAndHighWaterMark) {
  const int bits = 6;
  TestBlock block(4096);
  std::memset(block.image().data(), 0xEE, 4096);  // whatever the file held
  Note make = noteBkMake(7, bkBlockDbkey(9, bits));
  // Applied without the undo check, because the note does not hold the random content it replaces
  // and could not bring it back.
  ASSERT_EQ(noteApply(make, 7, block.image(), bits), 0);
  EXPECT_EQ(bkDbkey(block.view()), bkBlockDbkey(9, bits));
  EXPECT_EQ(bkType(block.view()), kBlockEmpty);
  EXPECT_EQ(bkUpdates(block.view()), 0u);
  // The header of the note names the block it belongs to, high byte first: block 9 with 6 record
  // bits is 9 * 64 = 576.
  EXPECT_EQ(getU32BE(make.bytes.data() + kNhDbkey), static_cast<int32_t>(bkBlockDbkey(9, bits)));
  Note format = noteBkFormat(kBlockRm);
  ASSERT_EQ(redoAndCheckUndo(format, block, bits), 0);
  EXPECT_EQ(rmBlockCheck(block.view(), rmGeometry(4096, bits)), 0);

  TestBlock object = makeObjectBlock(4096, bits);
  Note raise = noteBkHwm(9);
  ASSERT_EQ(noteApply(raise, 7, object.image(), bits), 0);
  EXPECT_EQ(loadLE32(object.view().data() + kObHwm), 9u);
  // Applying a note counts as an update of the block, and the count goes from 0 to 1.
  EXPECT_EQ(bkUpdates(object.view()), 1u);
  // Redoing a note with a lower mark must leave the 9, otherwise blocks already in use would lie
  // above the mark.
  ASSERT_EQ(noteRedo(noteBkHwm(5), object.image(), bits), 0);
  EXPECT_EQ(loadLE32(object.view().data() + kObHwm), 9u) << "never lowered";
}

// --- index notes

struct Leaves {
  std::vector<TestBlock> blocks;  // in key order; blocks[0] holds the empty entry
  int blockSize;

  explicit Leaves(int size) : blockSize(size) { blocks.push_back(makeLeaf(size)); }

  // The leaf whose range holds the key: the last one whose first key is not
  // above it.
  TestBlock& leafFor(const std::vector<uint8_t>& key) {
    // Block 0 is the fallback, as its empty entry sorts below every key. The loop goes on after a
    // match so that the last one wins, which relies on the blocks being in key order.
    size_t chosen = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
      std::vector<uint8_t> first;
      ixForEachEntry(blocks[i].view(), [&](const IndexEntry&, std::span<const uint8_t> k) {
        first.assign(k.begin(), k.end());
        // Returning 1 ends the walk after the first entry; 0 would go on to the next.
        return 1;
      });
      // The negated comparison means that the first key is not above the key sought, so an equal
      // key belongs to this block. A block without entries leaves first empty, which would match
      // any key, and the test of the used bytes keeps it out.
      if (ixUsed(blocks[i].view()) > 0 && !std::lexicographical_compare(key.begin(), key.end(), first.begin(), first.end())) {
        chosen = i;
      }
    }
    return blocks[chosen];
  }

  // Splits a block in the middle through the split notes; checks undo.
  void split(TestBlock& old) {
    int at = 0;
    ixForEachEntry(old.view(), [&](const IndexEntry& e, std::span<const uint8_t>) {
      // Takes the first entry at or behind the middle of the used bytes. Offset 0 is excluded
      // because splitting there would leave nothing in the old block.
      if (e.offset > 0 && e.offset >= ixUsed(old.view()) / 2) {
        at = e.offset;
        return 1;
      }
      return 0;
    });
    ASSERT_GT(at, 0);
    Note note;
    // The note is built while the old block is still whole, since it must hold the entries that
    // the redo below cuts off.
    ASSERT_EQ(noteCxSplit(old.view(), at, &note), 0);
    TestBlock fresh(blockSize);
    bkBlockInit(fresh.image(), bkBlockDbkey(100 + static_cast<uint32_t>(blocks.size()), 5), kBlockIndex, kChainNone);
    ASSERT_EQ(redoAndCheckUndo(note, old, 5), 0);
    // Both halves of the split share one note. Only its type byte changes: the first type cuts the
    // old block, this one fills the new block.
    note.bytes[kNhType] = kRlCxSp2;
    ASSERT_EQ(redoAndCheckUndo(note, fresh, 5), 0);
    ASSERT_EQ(ixBlockCheck(old.view()), 0);
    ASSERT_EQ(ixBlockCheck(fresh.view()), 0);
    IndexEntry first;
    ASSERT_EQ(ixEntryAt(fresh.view(), 0, &first), 0);
    EXPECT_EQ(first.cs, 0) << "the new block's first entry holds its whole key";
    // The position comes from the address of old, so old must be an element of blocks. The insert
    // may move all blocks and makes references to them invalid, old included, which is why it
    // comes last.
    const size_t position = static_cast<size_t>(&old - blocks.data()) + 1;
    blocks.insert(blocks.begin() + static_cast<ptrdiff_t>(position), std::move(fresh));
  }

  std::set<std::pair<std::vector<uint8_t>, uint32_t>> contents() const {
    std::set<std::pair<std::vector<uint8_t>, uint32_t>> out;
    for (const TestBlock& b : blocks) {
      ixForEachEntry(b.view(), [&](const IndexEntry& e, std::span<const uint8_t> key) {
        // Leaf keys end in the three high bytes of the record id, so a shorter key can only be the
        // empty entry.
        if (key.size() < 3) return 0;
        const std::vector<uint8_t> stored(key.begin(), key.end() - 3);
        // For record id 0x2C8 the key ends in 00 00 02 and the list holds C8: 0x200 | 0xC8 gives
        // 0x2C8 again.
        const uint32_t high = (key[key.size() - 3] << 24) | (key[key.size() - 2] << 16) | (key[key.size() - 1] << 8);
        for (int low = cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, 0, kListFirst); low >= 0;
             low = cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, low, kListNext)) {
          out.insert({stored, high | static_cast<uint32_t>(low)});
        }
        return 0;
      });
    }
    return out;
  }
};

TEST(BlockNotes, IndexNotesUndoAfterRedoWithSplits) {
  for (int blockSize : {1024, 4096}) {
    std::mt19937 rng(blockSize + 1);
    Leaves leaves(blockSize);
    std::set<std::pair<std::vector<uint8_t>, uint32_t>> model;
    for (int step = 0; step < 4000; ++step) {
      // Few distinct keys with shared prefixes, record ids in a few blocks,
      // so that lists grow into maps and entries share prefixes.
      std::vector<uint8_t> key = randomBytes(rng, 1 + static_cast<int>(rng() % 10));
      // One step in five uses the same key. Over 4000 steps that is about 800 uses spread over 768
      // possible ids, enough to take its lists past 32 low bytes and into maps.
      if (rng() % 5 == 0) key = bytesOf("hot");
      const uint32_t recordId = (static_cast<uint32_t>(rng() % 3) << 8) | static_cast<uint32_t>(rng() % 256);
      const auto full = ixLeafKey(key, recordId);
      TestBlock* leaf = &leaves.leafFor(full);
      const bool present = model.count({key, recordId}) != 0;
      Note note;
      // A pair that is present is removed two times in three. The third time it is inserted again,
      // which the planner must answer with 1, for nothing to do.
      const int planned = present && rng() % 3 != 0 ? noteCxRemoveFor(leaf->view(), key, recordId, 7, &note)
                                                    : noteCxInsertFor(leaf->view(), key, recordId, 7, &note);
      ASSERT_GE(planned, 0);
      if (planned == 1) {
        EXPECT_TRUE(present) << "an insert finds only what is there";
        continue;
      }
      int status = redoAndCheckUndo(note, *leaf, 5);
      // For an insert this status means that the entry does not fit into the leaf. Any other
      // refusal falls through to the assertion below.
      if (status == -kCheckNoteField && note.type() == kRlCxIns) {
        leaves.split(*leaf);
        // An ASSERT inside split only leaves split, so the failure has to be passed on here.
        if (HasFatalFailure()) return;
        // The split may have moved the blocks and the key may now belong to the new one, so the
        // old pointer is of no use. The note has to be planned again too, because its offset and
        // shared prefix were worked out for the leaf before the split.
        leaf = &leaves.leafFor(full);
        ASSERT_EQ(noteCxInsertFor(leaf->view(), key, recordId, 7, &note), 0);
        status = redoAndCheckUndo(note, *leaf, 5);
      }
      ASSERT_EQ(status, 0) << "step " << step;
      ASSERT_EQ(ixBlockCheck(leaf->view()), 0) << "step " << step;
      if (note.type() == kRlCxIns) {
        model.insert({key, recordId});
      } else {
        model.erase({key, recordId});
      }
    }
    // Guards the test itself: without several splits the model comparison would say little about
    // the split notes.
    EXPECT_GT(leaves.blocks.size(), 2u);
    EXPECT_EQ(leaves.contents(), model);
  }
}

TEST(BlockNotes, IndexRootAndBlockImages) {
  TestBlock block(2048);
  bkBlockInit(block.image(), bkBlockDbkey(3, 5), kBlockIndex, kChainNone);
  ASSERT_EQ(redoAndCheckUndo(noteIxMaster(1026, true), block, 5), 0);
  EXPECT_EQ(ixIndexNumber(block.view()), 1026);
  // The root starts with the empty entry alone, which is just its three length bytes.
  EXPECT_EQ(ixUsed(block.view()), 3);
  EXPECT_EQ(ixBlockCheck(block.view()), 0);
  Note insert;
  ASSERT_EQ(noteCxInsertFor(block.view(), bytesOf("k"), 0x401, 96, &insert), 0);
  ASSERT_EQ(noteRedo(insert, block.image(), 5), 0);
  // A freed block's note holds its header fields and used entries; undo
  // brings them back.
  ASSERT_EQ(redoAndCheckUndo(noteIxBlockImage(kRlIxDblk, block.view()), block, 5), 0);
  EXPECT_EQ(ixUsed(block.view()), 0);
  const TestBlock empty = block;
  TestBlock source = makeLeaf(2048);
  ASSERT_EQ(redoAndCheckUndo(noteIxBlockImage(kRlIxIblk, source.view()), block, 5), 0);
  // The first 16 bytes are left out because the blocks differ there: the target is block 3 and the
  // source block 7, and each keeps its own dbkey.
  EXPECT_EQ(std::memcmp(block.view().data() + 16, source.view().data() + 16, 2048 - 16), 0);
  // RL_BKREPL: new bytes at the offset, old bytes back.
  const uint8_t old[1] = {1};
  const uint8_t flag[1] = {0};
  ASSERT_EQ(redoAndCheckUndo(noteBkReplace(kIxLeafFlag, old, flag), block, 5), 0);
  EXPECT_FALSE(ixIsLeaf(block.view()));
}

// Each case builds a note with one field that does not fit the block it is applied to. A negative
// status is not enough; the image must also be unchanged, so the fields have to be checked before
// anything is written.
TEST(BlockNotes, FieldsOutsideTheBlockChangeNothing) {
  struct Case {
    const char* name;
    std::function<Note()> make;
    std::function<TestBlock()> block;
  };
  auto leaf = [] { return makeLeaf(1024); };
  auto rm = [] { return makeRmBlock(1024, 5); };
  // Offset 1020 plus 6 bytes ends at 1026, past the 1024 of the block, although the start lies
  // inside. With 5 record bits the slots run from 0 to 31, so slot 40 does not exist.
  const Case cases[] = {
      {"replace past the block", [] { return noteBkReplace(1020, bytesOf("abcdef"), bytesOf("ABCDEF")); }, leaf},
      {"record slot past the records per block", [] { return noteRmCreate(0, 40, 0, 1, bytesOf("x")); }, rm},
      {"record note on an index block", [] { return noteRmCreate(0, 1, 0, 1, bytesOf("x")); }, leaf},
      {"fragment larger than the block",
       [] {
         std::vector<uint8_t> big(2000, 'x');
         return noteRmCreate(0, 1, 0, 2000, big);
       },
       rm},
      {"delete of an empty slot", [] { return noteRmDelete(0, 3, 0, 1, bytesOf("x")); }, rm},
      {"entry past the used area",
       [] {
         EntryNoteFields fields;
         fields.offset = 500;
         return noteCxEntry(kRlCxIns, fields, bytesOf("key"), 1);
       },
       leaf},
      {"entry data shorter than its key",
       [] {
         Note note = noteCxEntry(kRlCxIns, {}, bytesOf("key"), 1);
         // Byte 1 of the entry data is the key length. It now claims 60 bytes where 3 follow.
         note.data[1] = 60;
         return note;
       },
       leaf},
      {"split data length not the note's",
       [] {
         TestBlock b = makeLeaf(1024);
         Note note;
         noteCxSplit(b.view(), 0, &note);
         note.data.push_back(1);
         return note;
       },
       leaf},
      {"note length byte not the note's", [] {
         Note note = noteBkHwm(4);
         note.bytes[kNhLength] = 60;
         return note;
       },
       leaf},
      {"block image whose used bytes pass the block",
       [] {
         const TestBlock source = makeLeaf(1024);
         Note note = noteIxBlockImage(kRlIxIblk, source.view());
         // The image in the note starts behind the block header, so the header size is taken off
         // the field's offset.
         storeLE16(note.data.data() + kIxUsed - kBlockHeaderSize, 5000);
         return note;
       },
       leaf},
      {"a type without block routines", [] { return noteMake(14, kNoteTransaction, 44); }, leaf},
  };
  for (const Case& c : cases) {
    TestBlock block = c.block();
    const TestBlock before = block;
    const Note note = c.make();
    EXPECT_LT(noteRedo(note, block.image(), 5), 0) << c.name;
    EXPECT_EQ(block.bytes, before.bytes) << c.name;
  }
}

}  // namespace

namespace {

// Notes applied to blocks with random bytes changed: a note is applied or
// refused, and nothing outside the block is read or written (the sanitizer
// build watches).
TEST(BlockNotes, DamagedBlocksAreSurvived) {
  // A fixed seed keeps a failing round repeatable.
  std::mt19937 rng(11);
  TestBlock rmGood = makeRmBlock(1024, 5);
  TestBlock leafGood = makeLeaf(1024);
  for (int i = 0; i < 12; ++i) {
    // The status is ignored on purpose: this only fills the two blocks with something worth
    // damaging.
    noteRedo(noteRmCreate(0, i, 0, 20, randomBytes(rng, 20 + i)), rmGood.image(), 5);
    Note insert;
    if (noteCxInsertFor(leafGood.view(), randomBytes(rng, 5), static_cast<uint32_t>(rng() % 2048), 7, &insert) == 0) {
      noteRedo(insert, leafGood.image(), 5);
    }
  }
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    TestBlock rm = rmGood;
    TestBlock leaf = leafGood;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      // The damage starts at byte 16, so the block keeps its header and the notes get as far as
      // the record and index routines. In the leaf it stays within 200 bytes, where the dozen
      // short entries lie; further on it would mostly hit unused space.
      rm.bytes[16 + rng() % (rm.bytes.size() - 16)] = static_cast<uint8_t>(rng());
      leaf.bytes[16 + rng() % 200] = static_cast<uint8_t>(rng());
    }
    const int slot = static_cast<int>(rng() % 32);
    const std::vector<uint8_t> bytes = randomBytes(rng, static_cast<int>(rng() % 40));
    const Note rmNotes[] = {noteRmCreate(0, slot, 0, 9, bytes), noteRmDelete(0, slot, 0, 9, bytes),
                            noteRmChange(slot, 25, 9, rmDiff(randomBytes(rng, 25), bytes)),
                            noteRmNextFragment(slot, 99, 0)};
    // All four notes go to the same image, so the later ones also meet whatever the earlier ones
    // made of the damaged block.
    for (const Note& note : rmNotes) refused += noteRedo(note, rm.image(), 5) < 0 ? 1 : 0;
    Note entry;
    // Planning reads the damaged leaf as well and may give up on it. Only when it returns 0 is
    // there a note to redo.
    if (noteCxInsertFor(leaf.view(), bytes, static_cast<uint32_t>(rng()), 7, &entry) == 0) {
      refused += noteRedo(entry, leaf.image(), 5) < 0 ? 1 : 0;
    }
    if (noteCxRemoveFor(leaf.view(), bytes, static_cast<uint32_t>(rng()), 7, &entry) == 0) {
      refused += noteRedo(entry, leaf.image(), 5) < 0 ? 1 : 0;
    }
    Note split;
    if (noteCxSplit(leaf.view(), static_cast<int>(rng() % 100), &split) == 0) {
      refused += noteRedo(split, leaf.image(), 5) < 0 ? 1 : 0;
    }
  }
  // Up to seven notes are tried in each of the 3000 rounds. The lower bound makes sure that
  // refusals really happen and that the rounds do not just apply everything.
  EXPECT_GT(refused, 1000);
}

}  // namespace
