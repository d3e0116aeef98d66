// The block layouts over images: extent headers and version words, the
// control block, RM blocks and index blocks, and the checks that find a
// damaged block before anything outside it is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "block_fixture.h"
#include "devevoza/dbmgr/format/area_blocks.h"

namespace {

TEST(BlockLayout, VersionWords) {
  struct Case {
    uint16_t word;
    bool valid;
  };
  // The word is the block size combined with the format number 91: 4096 is 0x1000, and 0x1000 |
  // 0x5B gives 0x105B. The size part must be a power of two from 1024 to 8192, and the low part
  // must match exactly.
  const Case cases[] = {
      {0x105B, true},            // 4096 | 91
      {0x105A, false},           // another format version
      {0x045B, true},            // 1024
      {0x205B, true},            // 8192
      {0x025B, false},           // 512 is below the smallest block
      {0x405B, false},           // 16384 is above the largest
      {0x0C5B, false},           // 3072 is no power of two
      {0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(bkVersionWordValid(c.word), c.valid) << std::hex << c.word;
  EXPECT_EQ(bkVersionWord(4096), 0x105B);
}

TEST(BlockLayout, ExtentHeaderCheck) {
  // This header plays the control extent: its creation stamp 1000 and open stamp 2000 are what the
  // other headers are measured against.
  TestBlock control(2048);
  bkExtentHeaderFormat(control.image(), kExtentKindData, {1000, 2000});
  struct Case {
    const char* name;
    std::function<void(BlockImage)> damage;
    int kind;
    int expected;
  };
  // Each case changes one field of a header that would otherwise pass, so the expected status can
  // come only from that field. The kind case leaves the header alone and asks for a different kind
  // instead.
  const Case cases[] = {
      {"same stamps", [](BlockImage) {}, kExtentKindData, kCheckOk},
      {"other kind", [](BlockImage) {}, kExtentKindBeforeImage, -kCheckExtentKind},
      {"version 0x105A", [](BlockImage b) { storeLE16(b.data() + kEhVersion, 0x105A); }, kExtentKindData,
       -kCheckVersion},
      {"another database's creation", [](BlockImage b) { storeLE32(b.data() + kEhCreation, 999); },
       kExtentKindData, -kCheckStamp},
      {"open stamp of another open", [](BlockImage b) { storeLE32(b.data() + kEhOpen, 2001); }, kExtentKindData,
       -kCheckStamp},
  };
  for (const Case& c : cases) {
    TestBlock header(2048);
    bkExtentHeaderFormat(header.image(), kExtentKindData, {1000, 2000});
    c.damage(header.image());
    EXPECT_EQ(bkExtentHeaderCheck(header.view(), c.kind, control.view()), c.expected) << c.name;
  }
  // The control header's slot names the stamps of every extent: an open
  // stamps the other slot of each and flips only the control's slot.
  TestBlock header(2048);
  // Slot 0 holds the stamps 1000 and 2000. The lines below fill slot 1, four bytes further on,
  // with 1000 and 3000, and since the control still names slot 0 the check must not notice.
  bkExtentHeaderFormat(header.image(), kExtentKindData, {1000, 2000});
  storeLE32(header.image().data() + kEhCreation + 4, 1000);
  storeLE32(header.image().data() + kEhOpen + 4, 3000);
  EXPECT_EQ(bkExtentHeaderCheck(header.view(), kExtentKindData, control.view()), kCheckOk);
  // From here the control names slot 1, so 1000 and 3000 are compared, although the slot word in
  // the extent's own header still says 0.
  storeLE16(control.image().data() + kEhSlot, 1);
  storeLE32(control.image().data() + kEhCreation + 4, 1000);
  storeLE32(control.image().data() + kEhOpen + 4, 3000);
  EXPECT_EQ(bkExtentHeaderCheck(header.view(), kExtentKindData, control.view()), kCheckOk)
      << "an extent whose own slot word was never flipped";
  // Slot 1 now has open stamp 2000 against the control's 3000. Slot 0 would still match, so the
  // failure shows that the slot is taken from the control header.
  storeLE32(header.image().data() + kEhOpen + 4, 2000);
  EXPECT_EQ(bkExtentHeaderCheck(header.view(), kExtentKindData, control.view()), -kCheckStamp);
}

TEST(BlockLayout, ControlBlockSchemaName) {
  TestBlock b(1024);
  bkControlBlockFormat(b.image(), 5, "sales.d1");
  // With 5 record bits a block spans 32 record ids, so 32 is the first id of block 1.
  EXPECT_EQ(bkDbkey(b.view()), 32u);
  EXPECT_EQ(bkType(b.view()), kBlockControl);
  EXPECT_EQ(bkControlSchemaName(b.view()), "sales.d1");
  // Fills the name field to its last byte. Reading the name must stop at the field's end and give
  // an empty string instead of running on into the bytes behind it.
  std::memset(b.image().data() + kCbSchemaName, 'x', kCbSchemaNameEnd - kCbSchemaName);
  EXPECT_EQ(bkControlSchemaName(b.view()), "") << "a name without its terminator";
}

TEST(BlockLayout, TypeAndChainNames) {
  EXPECT_STREQ(bkBlockTypeName(kBlockExtentHeader), "EXTHDR");
  EXPECT_STREQ(bkBlockTypeName(kBlockIdxDbkey), "IDX DBKEY");
  EXPECT_EQ(bkBlockTypeName(200), nullptr);
  EXPECT_STREQ(bkChainTypeName(kChainIndexDelete), "LOCKCHN");
  // The name is looked up by the negative status, just as the check functions return it.
  EXPECT_STREQ(bkCheckName(-kCheckDirEntry), "directory entry");
}

TEST(RmBlock, Geometry) {
  struct Case {
    int blockSize, bits, perBlock;
    uint16_t mask, hold;
  };
  // The record count is 2 to the power of the bits: 5 bits give 32 and 0 bits give 1. With 8 bits
  // it is 255 and not 256, because the directory count is a single byte. Offsets in an 8192-byte
  // block need 13 bits, so the hold flag sits at 0x8000 there, while at 4096 bytes it is 0x1000,
  // directly above the 12-bit mask.
  const Case cases[] = {{4096, 5, 32, 0x0FFF, 0x1000}, {8192, 8, 255, 0x1FFF, 0x8000}, {1024, 0, 1, 0x1FFF, 0x8000}};
  for (const Case& c : cases) {
    const RmGeometry g = rmGeometry(c.blockSize, c.bits);
    EXPECT_EQ(g.recordsPerBlock, c.perBlock);
    EXPECT_EQ(g.offsetMask, c.mask);
    EXPECT_EQ(g.holdFlag, c.hold);
  }
}

TEST(RmBlock, FragmentsFillDownwardAndCloseGaps) {
  const RmGeometry g = rmGeometry(1024, 5);
  TestBlock b = makeRmBlock(1024, 5);
  EXPECT_EQ(loadLE16(b.view().data() + kRmFree), 1024 - 22);
  const auto abc = bytesOf("abc");
  const auto longer = bytesOf("a longer record");
  ASSERT_EQ(rmFragmentInsert(b.image(), g, 0, 0, 0, abc), 0);
  // Slot 3 lies past the directory: slots 1 and 2 are added empty.
  ASSERT_EQ(rmFragmentInsert(b.image(), g, 3, kRmHasNext, 0x12345678, longer), 0);
  // The hold value is stored with its high byte first: 0, 0, 1, 2 reads back as 1 * 256 + 2 = 258.
  const uint8_t hold[4] = {0, 0, 1, 2};
  ASSERT_EQ(rmFragmentInsert(b.image(), g, 1, g.holdFlag, 0, hold), 0);
  // The directory count reaches up to the highest slot used, so slots 0 to 3 make 4 even though
  // slot 2 is empty. The free count looks at slots without a fragment, and only 0, 1 and 3 have
  // one: 32 - 3 = 29.
  EXPECT_EQ(b.view()[kRmNumDir], 4);
  EXPECT_EQ(b.view()[kRmFreeDir], 32 - 3);
  EXPECT_EQ(rmBlockCheck(b.view(), g), 0);

  RecordLocation loc;
  ASSERT_EQ(rmDirEntryDecode(b.view(), g, 0, &loc), 0);
  EXPECT_EQ(loc.space, 6) << "a 3-byte fragment still takes 6 bytes";
  EXPECT_EQ(std::string(loc.data, loc.data + loc.length), "abc");
  ASSERT_EQ(rmDirEntryDecode(b.view(), g, 3, &loc), 0);
  EXPECT_EQ(loc.next, 0x12345678u);
  // The 15 data bytes are joined by a 2-byte length and a 4-byte successor, which makes 21.
  EXPECT_EQ(loc.space, static_cast<int>(longer.size()) + 6);
  ASSERT_EQ(rmDirEntryDecode(b.view(), g, 1, &loc), 0);
  EXPECT_EQ(loc.hold, 258u);
  EXPECT_EQ(rmDirEntryDecode(b.view(), g, 2, &loc), 1) << "an empty slot";
  EXPECT_EQ(rmFragmentInsert(b.image(), g, 0, 0, 0, abc), -kCheckDirEntry) << "slot in use";

  // Removing the fragment above others moves them up; removing the last
  // slot trims the directory's trailing empty entries.
  ASSERT_EQ(rmFragmentRemove(b.image(), g, 0), 0);
  // The entry of slot 3 must follow its fragment to the new place; a stale offset would decode to
  // other bytes.
  ASSERT_EQ(rmDirEntryDecode(b.view(), g, 3, &loc), 0);
  EXPECT_EQ(std::string(loc.data, loc.data + loc.length), "a longer record");
  ASSERT_EQ(rmFragmentRemove(b.image(), g, 3), 0);
  // With slot 3 gone, the empty slot 2 is trailing too and both entries go. Slot 0 is empty as
  // well but stays, because slot 1 behind it is still in use.
  EXPECT_EQ(b.view()[kRmNumDir], 2);
  ASSERT_EQ(rmFragmentRemove(b.image(), g, 1), 0);
  EXPECT_EQ(b.view()[kRmNumDir], 0);
  // The whole image is compared, so a removal must also clear the space and the directory entries
  // it gives up, not just correct the counts.
  EXPECT_EQ(b.bytes, makeRmBlock(1024, 5).bytes) << "empty again";
}

TEST(RmBlock, DamagedBlocksAreNamed) {
  const RmGeometry g = rmGeometry(2048, 3);
  struct Case {
    const char* name;
    std::function<void(BlockImage)> damage;
    int expected;
    int slot;  // the slot whose removal must be refused, -1 for a whole-block check
  };
  // Directory entries are two bytes each, so slot 1 lies at kRmDirectory + 2.
  auto entry = [](BlockImage b, int slot) { return b.data() + kRmDirectory + 2 * slot; };
  // Offset 2047 is still inside the 2048-byte block, but no room is left there for the fragment's
  // 2-byte length. The geometry has 8 slots, so a count of 9 is one too many. 0xFFF0 is -16 as a
  // signed 16-bit number. With two slots in use, 8 free slots cannot be right.
  const Case cases[] = {
      {"directory entry past the block", [&](BlockImage b) { storeLE16(entry(b, 1), 2047); }, -kCheckDirEntry, 1},
      {"directory entry inside the free gap", [&](BlockImage b) { storeLE16(entry(b, 1), 100); }, -kCheckDirEntry,
       1},
      {"fragment length past the block",
       [&](BlockImage b) { putU16BE(b.data() + (loadLE16(entry(b, 0)) & 0x1FFF), 3000); }, -kCheckFragment, 0},
      {"more directory entries than slots", [](BlockImage b) { b[kRmNumDir] = 9; }, -kCheckDirectory, 0},
      {"negative free bytes", [](BlockImage b) { storeLE16(b.data() + kRmFree, 0xFFF0); }, -kCheckDirectory, 0},
      {"free bytes past the fragments", [](BlockImage b) { storeLE16(b.data() + kRmFree, 2040); },
       -kCheckDirectory, 0},
      {"free slots not matching", [](BlockImage b) { b[kRmFreeDir] = 8; }, -kCheckDirectory, -1},
      {"fragments not filling their space", [](BlockImage b) { storeLE16(b.data() + kRmFree, 1900); },
       -kCheckFragment, -1},
  };
  for (const Case& c : cases) {
    TestBlock b = makeRmBlock(2048, 3);
    ASSERT_EQ(rmFragmentInsert(b.image(), g, 0, 0, 0, bytesOf("first record")), 0);
    ASSERT_EQ(rmFragmentInsert(b.image(), g, 1, 0, 0, bytesOf("second")), 0);
    c.damage(b.image());
    EXPECT_EQ(rmBlockCheck(b.view(), g), c.expected) << c.name;
    if (c.slot >= 0) {
      // Removing moves other fragments, so the block must be checked before the first byte is
      // written. Comparing with this copy catches a removal that fails halfway.
      const TestBlock before = b;
      EXPECT_LT(rmFragmentRemove(b.image(), g, c.slot), 0) << c.name;
      EXPECT_EQ(b.bytes, before.bytes) << c.name << ": nothing changed";
    }
  }
}

// --- index blocks

std::vector<uint8_t> lowList(int from, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(from + i));
  return out;
}

TEST(IndexBlock, LowByteListsBecomeMapsAndBack) {
  TestBlock b = makeLeaf(1024);
  const auto key = bytesOf("key\x01\x02\x03");
  // The empty entry of a fresh leaf takes 3 bytes, so the first real entry starts at offset 3. Its
  // key ends in the three high bytes of the record id, and the low bytes are kept in the entry's
  // list.
  ASSERT_EQ(ixEntryInsert(b.image(), 3, 0, key, std::vector<uint8_t>{0}, 0), 0);
  for (int low = 1; low < 32; ++low) ASSERT_EQ(ixLowByteAdd(b.image(), 3, static_cast<uint8_t>(low)), 0);
  IndexEntry e;
  ASSERT_EQ(ixEntryAt(b.view(), 3, &e), 0);
  EXPECT_EQ(e.is, 32);
  ASSERT_EQ(ixLowByteAdd(b.image(), 3, 200), 0);
  ASSERT_EQ(ixEntryAt(b.view(), 3, &e), 0);
  EXPECT_EQ(e.is, kIxMapSize) << "the 33rd low byte makes the map";
  EXPECT_EQ(e.info[0], 33);
  EXPECT_EQ(ixBlockCheck(b.view()), 0);
  EXPECT_EQ(ixLowByteAdd(b.image(), 3, 200), -kCheckIndexInfo) << "already present";
  // Taking 5 out of 0 to 31 and 200 leaves 32 values, few enough for a list. The list is sorted,
  // so position 5 now holds 6.
  ASSERT_EQ(ixLowByteRemove(b.image(), 3, 5), 0);
  ASSERT_EQ(ixEntryAt(b.view(), 3, &e), 0);
  EXPECT_EQ(e.is, 32) << "a map of 32 is a list again";
  EXPECT_EQ(e.info[5], 6);
  // The empty entry counts as one beside the 32 record ids.
  EXPECT_EQ(ixCount(b.view()), 1 + 32);
  EXPECT_EQ(ixBlockCheck(b.view()), 0);

  // All 256 low bytes: count byte 0; one less: 255.
  for (int low = 0; low < 256; ++low) {
    if (cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, low, kListExact) != 0) {
      ASSERT_EQ(ixLowByteAdd(b.image(), 3, static_cast<uint8_t>(low)), 0);
    }
    ASSERT_EQ(ixEntryAt(b.view(), 3, &e), 0);
  }
  // 256 does not fit the count byte and wraps to 0. That cannot be mistaken for an empty map,
  // because an entry in map form holds more than 32 low bytes.
  EXPECT_EQ(e.info[0], 0);
  ASSERT_EQ(ixLowByteRemove(b.image(), 3, 0), 0);
  ASSERT_EQ(ixEntryAt(b.view(), 3, &e), 0);
  EXPECT_EQ(e.info[0], 255);
  EXPECT_EQ(ixBlockCheck(b.view()), 0);
}

TEST(IndexBlock, ListSearch) {
  std::vector<uint8_t> map(kIxMapSize, 0);
  // Byte 0 is the count and the bits start at byte 1. Low byte 9 is bit 1 of byte 2, and 200 is
  // bit 0 of byte 26.
  for (int low : {3, 9, 10, 200}) map[1 + low / 8] |= static_cast<uint8_t>(1 << (low % 8));
  map[0] = 4;  // a map form is searched the same way as a list
  const std::vector<uint8_t> list = {3, 9, 10, 200};
  struct Case {
    int low, mode, expected;
  };
  // Next and previous exclude the value given, and it need not be present: next after 199 finds
  // 200. First and last ignore it, and an unknown mode finds nothing.
  const Case cases[] = {
      {9, kListExact, 0},       {11, kListExact, -1},    {9, kListNext, 10},      {200, kListNext, -1},
      {199, kListNext, 200},    {9, kListPrevious, 3},   {3, kListPrevious, -1},  {0, kListFirst, 3},
      {0, kListLast, 200},      {0, 0x99, -1},
  };
  for (const auto& info : {list, map}) {
    for (const Case& c : cases) {
      EXPECT_EQ(cxDbkeyListSearch(info, c.low, c.mode), c.expected) << c.low << " mode " << c.mode;
    }
  }
  EXPECT_EQ(cxDbkeyListSearch(lowList(0, 0), 0, kListFirst), -1);
}

TEST(IndexBlock, PrefixBytesMoveBetweenNeighbours) {
  TestBlock b = makeLeaf(1024);
  const auto abcd = bytesOf("abcd");
  const auto abxy = bytesOf("abxy");
  ASSERT_EQ(ixEntryInsert(b.image(), 3, 0, abxy, std::vector<uint8_t>{1}, 0), 0);
  const int used = ixUsed(b.view());
  // "abcd" goes in front of "abxy", which then shares 2 bytes with it.
  ASSERT_EQ(ixEntryInsert(b.image(), 3, 0, abcd, std::vector<uint8_t>{2}, 2), 0);
  // The new entry takes 3 length bytes, 4 key bytes and 1 low byte. The entry behind it drops
  // "ab", which it now shares, so the used area grows by 6 and not by 8.
  EXPECT_EQ(ixUsed(b.view()), used + (3 + 4 + 1) - 2);
  IndexEntry next;
  ASSERT_EQ(ixEntryAt(b.view(), 3 + 8, &next), 0);
  EXPECT_EQ(next.cs, 2);
  EXPECT_EQ(next.ks, 2);
  EXPECT_EQ(ixBlockCheck(b.view()), 0);
  // The 2 tells the removal how many prefix bytes the next entry must get back. Without them "xy"
  // would lose the "ab" it shared with the key that disappears.
  ASSERT_EQ(ixEntryRemove(b.image(), 3, 2), 0);
  ASSERT_EQ(ixEntryAt(b.view(), 3, &next), 0);
  EXPECT_EQ(std::string(next.key, next.key + next.ks), "abxy");
  EXPECT_EQ(ixBlockCheck(b.view()), 0);
}

TEST(IndexBlock, DamagedBlocksAreNamed) {
  struct Case {
    const char* name;
    std::function<void(BlockImage)> damage;
    int expected;
  };
  // The first real entry starts at 3 with its prefix, key and list lengths, has its key at 6 to 8
  // and its list at 9 and 10. The second starts at 11, with its prefix length first. Setting 'z'
  // at 8 turns "abc" into "abz", which sorts after "abd".
  const Case cases[] = {
      {"used bytes past the block", [](BlockImage b) { storeLE16(b.data() + kIxUsed, 1020); }, -kCheckIndexUsed},
      {"entry past the used area", [](BlockImage b) { b[kIxEntries + 3 + 1] = 40; }, -kCheckIndexEntry},
      {"prefix longer than the previous key", [](BlockImage b) { b[kIxEntries + 11] = 9; },
       -kCheckIndexEntry},
      {"list out of order", [](BlockImage b) { std::swap(b[kIxEntries + 3 + 6], b[kIxEntries + 3 + 7]); },
       -kCheckIndexInfo},
      {"count not the record ids", [](BlockImage b) { storeLE16(b.data() + kIxCount, 7); }, -kCheckIndexCount},
      {"keys out of order", [](BlockImage b) { b[kIxEntries + 3 + 5] = 'z'; }, -kCheckIndexOrder},
  };
  for (const Case& c : cases) {
    TestBlock b = makeLeaf(1024);
    // Entries after the empty one: "abc" with low bytes {1, 2}, then "abd".
    ASSERT_EQ(ixEntryInsert(b.image(), 3, 0, bytesOf("abc"), std::vector<uint8_t>{1, 2}, 0), 0);
    ASSERT_EQ(ixEntryInsert(b.image(), 3 + 8, 2, bytesOf("abd"), std::vector<uint8_t>{1}, 0), 0);
    // One for the empty entry, two for "abc" and one for "abd" make 4. The undamaged block has to
    // pass first, so that the status after the damage belongs to the damage.
    storeLE16(b.image().data() + kIxCount, 4);
    ASSERT_EQ(ixBlockCheck(b.view()), 0) << c.name;
    c.damage(b.image());
    EXPECT_EQ(ixBlockCheck(b.view()), c.expected) << c.name;
  }
}

}  // namespace
