// Block I/O over a generated database: blocks map to the right extent and
// offset, transfers retry by error number through a replaced routine
// table, and a block that is not the one asked for ends the call without
// any later write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "block_fixture.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

using blocktest::Buffer;
using blocktest::Database;

// Counts whole blocks with the header block among them, so callers subtract 1 to get the usable
// blocks.
int64_t fileBlocks(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path) / 4096);
}

// Positions run on across the extents of an area, while each extent starts with a header block
// that has no position. In area 7, position 14 is the last block of the first extent, at 15 *
// 4096, and position 15 is the first of the second, back at 4096.
TEST(BlockIo, BlocksAtEveryExtentBoundaryMapToTheirFileAndOffset) {
  Database d;
  // Area 7: fixed extents of 15 usable blocks each, then a variable one
  // holding only its header until it grows to 16 blocks.
  ASSERT_EQ(bkExtendArea(d.context(), 7, 1), 15);
  // This must be measured after the growth. With only the header in the file it would be 0, and
  // position 30 would lie outside the area.
  const int64_t variable7 = fileBlocks(d.paths[7][2]) - 1;
  const int64_t blocks9 = fileBlocks(d.paths[9][0]) - 1;
  struct Case {
    int area;
    int recordBits;
    int64_t position;
    int extent;
    int64_t offset;
  };
  const Case cases[] = {
      {6, 5, 0, 0, 4096},                          // the master block
      {7, 5, 0, 0, 4096},
      {7, 5, 14, 0, 15 * 4096},
      {7, 5, 15, 1, 4096},
      {7, 5, 29, 1, 15 * 4096},
      {7, 5, 30, 2, 4096},
      {7, 5, 30 + variable7 - 1, 2, variable7 * 4096},
      {9, 8, 0, 0, 4096},
      {9, 8, blocks9 - 1, 0, blocks9 * 4096},
  };
  for (const Case& c : cases) {
    // A dbkey is the position plus one, shifted by the area's record bits: position 15 in area 7
    // is 16 << 5, or 512, and position 0 in area 9 is 1 << 8, or 256.
    Buffer b(d.context(), c.area, kBlockKindDatabase, static_cast<int32_t>((c.position + 1) << c.recordBits));
    ASSERT_FALSE(envtest::fatalStatus(d.context(), [&] { bkBlockToExtentOffset(d.context(), &b.control); }))
        << c.area << " " << c.position << " " << d.c.log.numbers().back();
    EXPECT_EQ(bmExtentOf(d.context(), &b.control), d.extent(c.area, c.extent)) << c.area << " " << c.position;
    EXPECT_EQ(b.control.offset, c.offset) << c.area << " " << c.position;
    EXPECT_EQ(b.control.mapped, -1);
  }
  // The position equal to the sum of the extents lies beyond the last one.
  for (const auto& [area, position] : {std::pair{7, 30 + variable7}, std::pair{9, blocks9}}) {
    const int bits = area == 7 ? 5 : 8;
    Buffer b(d.context(), area, kBlockKindDatabase, static_cast<int32_t>((position + 1) << bits));
    d.c.log.messages.clear();
    // Positions start at 0, so the size of the area is itself the first position outside it. For
    // area 7 that is 30 + 15 = 45.
    EXPECT_TRUE(envtest::fatalStatus(d.context(), [&] { bkBlockToExtentOffset(d.context(), &b.control); }));
    EXPECT_EQ(d.c.log.numbers(), (std::vector<int>{2329, 612})) << area;
    EXPECT_EQ(bkAreaExtentsSize(d.context(), area), position);
  }
}

TEST(BlockIo, ReadsTheBlockItsBufferNames) {
  Database d;
  Buffer master(d.context(), 6, kBlockKindDatabase, 1 << 5);
  bkRead(d.context(), &master.control);
  EXPECT_EQ(loadLE32(master.image.data()), 32u);
  EXPECT_EQ(master.image[kBhType], kBlockMaster);
  // Area 9 has 8 record bits, so its second block is dbkey 512, while the master block above uses
  // 5 bits.
  Buffer object(d.context(), 9, kBlockKindDatabase, 2 << 8);
  bkRead(d.context(), &object.control);
  EXPECT_EQ(object.image[kBhType], kBlockObject);
  // Reads are counted for each extent, and reading the headers at the open is not among them.
  EXPECT_EQ(d.extent(9, 0)->reads, 1u);
  EXPECT_TRUE(d.c.log.messages.empty());
}

// A routine table entry that plays a script of (blocks moved, errno).
struct Step {
  int result;
  int error;
};
// The routine table holds plain function pointers, which can't carry state, so the script and its
// position are globals. A test sets both before it installs the routine.
std::vector<Step> script;
size_t scriptCalls = 0;

// Plays one step for each call and repeats the last one when the steps run out, so a single step
// can stand for an endless failure. The script must not be empty, since size() - 1 would wrap
// around.
int scripted(DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int) {
  const Step step = script[std::min(scriptCalls, script.size() - 1)];
  ++scriptCalls;
  errno = step.error;
  return step.result;
}

// Reads and writes follow the same rules. An interrupted transfer is repeated silently, up to 25
// calls, and then gives 0. Lack of space, an oversized file and other errors are reported and
// repeated. A bad handle or an invalid argument ends the call at once with -1.
TEST(BlockIo, FailedTransfersAreRetriedByErrorNumber) {
  Database d;
  ExtentFile* file = bkExtentFileOf(d.context(), d.extent(7, 0));
  std::vector<uint8_t> image(4096);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int result;
    size_t calls;
    std::vector<int> messages;
  };
  // The successful second step after EBADF and EINVAL would turn the result into 1 if the call
  // were repeated, so one call and -1 show that it was not.
  const Case cases[] = {
      {"short write", {{0, 0}, {1, 0}}, 1, 2, {9450}},
      {"interrupted", {{0, EINTR}, {0, EINTR}, {1, 0}}, 1, 3, {}},
      {"no space", {{0, ENOSPC}, {1, 0}}, 1, 2, {9450}},
      {"file too large", {{0, EFBIG}, {1, 0}}, 1, 2, {9449}},
      {"bad handle", {{-1, EBADF}, {1, 0}}, -1, 1, {9446}},
      {"invalid argument", {{-1, EINVAL}, {1, 0}}, -1, 1, {9447}},
      {"other error", {{-1, EIO}, {1, 0}}, 1, 2, {9451}},
      {"always interrupted", {{0, EINTR}}, 0, 25, {}},
  };
  for (const Case& c : cases) {
    for (bool write : {false, true}) {
      script = c.steps;
      scriptCalls = 0;
      d.c.log.messages.clear();
      (write ? file->bufferedWrite : file->bufferedRead) = scripted;
      // The position is given in blocks, and 12 is the base-2 logarithm of the block size 4096.
      const int result = write ? bkioWrite(d.context(), file, nullptr, 3, image.data(), 1, 12, kHandleBuffered)
                               : bkioRead(d.context(), file, nullptr, 3, image.data(), 1, 12, kHandleBuffered);
      // The real routines go back in before the checks, so later transfers on this extent don't
      // run into the script.
      bkioMethodsFill(d.context(), file);
      EXPECT_EQ(result, c.result) << c.name << write;
      EXPECT_EQ(scriptCalls, c.calls) << c.name << write;
      EXPECT_EQ(d.c.log.numbers(), c.messages) << c.name << write;
    }
  }
  // A report names the routine, the operation and the byte offset.
  script = {{0, ENOSPC}, {1, 0}};
  scriptCalls = 0;
  d.c.log.messages.clear();
  file->bufferedWrite = scripted;
  bkioWrite(d.context(), file, nullptr, 3, image.data(), 1, 12, kHandleBuffered);
  bkioMethodsFill(d.context(), file);
  const envtest::Message& report = d.c.log.messages.at(0);
  EXPECT_EQ(report.texts.at(0), "bkioWrite");
  EXPECT_EQ(report.texts.at(1), "write");
  // The report gives the position in bytes: block 3 becomes 12288.
  EXPECT_EQ(report.texts.back(), std::to_string(3 * 4096));
}

TEST(BlockIo, MissingArgumentsAreRefused) {
  Database d;
  ExtentFile* file = bkExtentFileOf(d.context(), d.extent(7, 0));
  std::vector<uint8_t> image(4096);
  struct Case {
    bool write;
    ExtentFile* file;
    void* image;
    int handle;
    int message;
  };
  // A missing image has the same message for both directions, while a missing file and an unknown
  // handle have one message for reads and another for writes.
  const Case cases[] = {
      {false, file, nullptr, 1, 6079}, {false, nullptr, image.data(), 1, 526},
      {false, file, image.data(), 2, 527}, {true, file, nullptr, 1, 6079},
      {true, nullptr, image.data(), 1, 519}, {true, file, image.data(), 7, 520},
  };
  for (const Case& c : cases) {
    d.c.log.messages.clear();
    const int result = c.write ? bkioWrite(d.context(), c.file, nullptr, 1, c.image, 1, 12, c.handle)
                               : bkioRead(d.context(), c.file, nullptr, 1, c.image, 1, 12, c.handle);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(d.c.log.numbers(), std::vector<int>{c.message});
  }
}

TEST(BlockIo, DirectWriteSettingSendsUnbufferedWritesThroughTheSyncDescriptor) {
  Database d;
  // The last extent of a multi-extent area has both descriptors.
  ExtentDescriptor* last = d.extent(7, 2);
  ASSERT_EQ(last->ioMode, kIoBoth);
  ASSERT_EQ(bkExtendArea(d.context(), 7, 1), 15);
  // The grown extent has 16 blocks, one of them the header, so this is 30 + 16 - 2 = 44, the last
  // position in the area.
  const int32_t position = static_cast<int32_t>(30 + fileBlocks(d.paths[7][2]) - 2);
  Buffer b(d.context(), 7, kBlockKindDatabase, (position + 1) << 5);
  bkBlockToExtentOffset(d.context(), &b.control);
  // The image starts zeroed, and bkWrite compares the dbkey at its start with the buffer's number.
  // Without this line the write would end in the fatal exit.
  storeLE32(b.image.data(), static_cast<uint32_t>(b.control.number));
  struct Case {
    uint8_t directWrite;
    int buffered;
    int counter;
  };
  // Only an unbuffered write with the setting on counts as a direct one. A buffered request, or
  // the setting being off, goes to the buffered counter.
  const Case cases[] = {{1, 0, kIoCounterDirectWrite}, {1, 1, kIoCounterBufferedWrite},
                        {0, 0, kIoCounterBufferedWrite}};
  for (const Case& c : cases) {
    d.c.control()->reliableWrite = c.directWrite;
    const uint32_t before = last->ioCounters[c.counter];
    bkWrite(d.context(), &b.control, c.buffered);
    EXPECT_EQ(last->ioCounters[c.counter], before + 1) << int{c.directWrite} << c.buffered;
  }
  // A middle extent has no write-through descriptor and writes through its only one.
  d.c.control()->reliableWrite = 1;
  // Dbkey 16 << 5 is position 15, the first block of the middle extent.
  Buffer middle(d.context(), 7, kBlockKindDatabase, 16 << 5);
  bkBlockToExtentOffset(d.context(), &middle.control);
  storeLE32(middle.image.data(), 16 << 5);
  ASSERT_EQ(d.extent(7, 1)->ioMode, kIoBuffered);
  bkWrite(d.context(), &middle.control, 0);
  EXPECT_EQ(d.extent(7, 1)->ioCounters[kIoCounterBufferedWrite], 1u);
}

// Reads through the real routine, then spoils the dbkey of the first
// `spoiled` reads.
int spoiledReads = 0;
// Only the image in memory is changed and the file stays sound, so the same block reads correctly
// once the count is used up.
int spoilingRead(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image,
                 int count, int shift) {
  const int result = bkioBufferedRead(c, f, counters, offset, image, count, shift);
  if (spoiledReads > 0) {
    --spoiledReads;
    storeLE32(static_cast<uint8_t*>(image), 0x7777);
  }
  return result;
}

// The step runs inside fatalStatus and must end in the fatal exit, so its last call is the one
// under test.
struct Damage {
  const char* name;
  std::function<void(Database&)> step;
  std::vector<int> messages;  // in order, the dump's log lines left out
  int status;
};

// The buffer dump adds lines of another kind to the log. Leaving them out keeps the expected lists
// free of the dump's length.
std::vector<int> numbered(const envtest::MessageLog& log) {
  std::vector<int> out;
  for (const envtest::Message& m : log.messages) {
    if (m.kind == kMessageNumbered) out.push_back(m.number);
  }
  return out;
}

TEST(BlockIo, DamagedBlocksEndTheCallAndStopEveryLaterWrite) {
  const Damage cases[] = {
      {"dbkey wrong on every read",
       [](Database& d) {
         bkExtentFileOf(d.context(), d.extent(9, 0))->bufferedRead = spoilingRead;
         // More than the ten reads that bkRead makes, so none of them returns the right dbkey.
         spoiledReads = 100;
         Buffer b(d.context(), 9, kBlockKindDatabase, 2 << 8);
         bkRead(d.context(), &b.control);
       },
       {9445, 4229, 10560, 10561, 1124}, 2},
      {"dbkey of another block on write",
       [](Database& d) {
         Buffer b(d.context(), 9, kBlockKindDatabase, 2 << 8);
         bkRead(d.context(), &b.control);
         // The image now claims to be block 3 while the buffer is still block 2, and bkWrite
         // refuses before anything reaches the file.
         storeLE32(b.image.data(), 3 << 8);
         bkWrite(d.context(), &b.control, 1);
       },
       {4230, 10560, 10561, 645}, 2},
      {"before-image block number on read",
       [](Database& d) {
         // The area is grown first so that the block exists in the file.
         ASSERT_GT(bkExtendArea(d.context(), 3, 4), 0);
         Buffer b(d.context(), 3, kBlockKindBeforeImage, 1);
         bkBlockToExtentOffset(d.context(), &b.control);
         // The number stored is 9 but the buffer names block 1. bkWrite would refuse such an
         // image, so it is put into the file below through the descriptor, at the offset worked
         // out by the mapping call.
         storeLE32(b.image.data() + 8, 9);
         b.control.kind = kBlockKindBeforeImage;
         int64_t done = 0;
         int error = 0;
         dbut_utWriteToFile(bkExtentFileOf(d.context(), bmExtentOf(d.context(), &b.control))->bufferedFd,
                            b.control.offset, b.image.data(), 4096, &done, &error);
         bkRead(d.context(), &b.control);
       },
       {10560, 10561, 1119}, 2},
      {"before-image block number on write",
       [](Database& d) {
         ASSERT_GT(bkExtendArea(d.context(), 3, 4), 0);
         Buffer b(d.context(), 3, kBlockKindBeforeImage, 1);
         bkRead(d.context(), &b.control);
         storeLE32(b.image.data() + 8, 5);
         bkWrite(d.context(), &b.control, 1);
       },
       {4230, 10560, 10561, 1120}, 2},
  };
  for (const Damage& c : cases) {
    Database d;
    // Taken before the step runs, so the comparison at the end covers the failed call as well as
    // the later write.
    const std::vector<uint8_t> before = blocktest::readFile(d.paths[9][0]);
    d.c.log.messages.clear();
    const auto status = envtest::fatalStatus(d.context(), [&] { c.step(d); });
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(numbered(d.c.log), c.messages) << c.name;
    EXPECT_TRUE(d.c.log.findFormat("%LBlock buffer dump follows")) << c.name;
    EXPECT_EQ(d.c.control()->abnormalEnd, 1) << c.name;
    // No block is written any more: a sound write ends in the fatal exit.
    bkioMethodsFill(d.context(), bkExtentFileOf(d.context(), d.extent(9, 0)));
    // Reading still works after the fatal exit. The block itself is sound, so only the abnormal
    // end can stop the write that follows.
    Buffer sound(d.context(), 9, kBlockKindDatabase, 1 << 8);
    bkRead(d.context(), &sound.control);
    // Without a changed byte a write that slipped through would leave the file as it was, and the
    // comparison below would not notice.
    sound.image[100] ^= 0xFF;
    EXPECT_TRUE(envtest::fatalStatus(d.context(), [&] { bkWrite(d.context(), &sound.control, 1); }));
    EXPECT_EQ(blocktest::readFile(d.paths[9][0]), before) << c.name;
  }
}

// A wrong dbkey is taken as possibly passing, so the block is read again after a pause. With 9
// spoiled reads the tenth succeeds after 9 pauses. With 10 there are also 9 pauses, since none
// follows the last read, and the call is fatal.
TEST(BlockIo, WrongDbkeyIsReadTenTimesOneSecondApart) {
  Database d;
  bkExtentFileOf(d.context(), d.extent(9, 0))->bufferedRead = spoilingRead;
  for (int spoiled : {1, 9, 10}) {
    spoiledReads = spoiled;
    envtest::FakeSleep::slept().clear();
    d.c.log.messages.clear();
    d.c.control()->abnormalEnd = 0;
    Buffer b(d.context(), 9, kBlockKindDatabase, 2 << 8);
    const auto status = envtest::fatalStatus(d.context(), [&] { bkRead(d.context(), &b.control); });
    const int reads = std::min(spoiled + 1, 10);
    EXPECT_EQ(envtest::FakeSleep::slept(), std::vector<uint32_t>(reads - 1, 1000)) << spoiled;
    EXPECT_EQ(d.c.log.numbers().at(0), 9445);
    // The message gives the dbkey found and then the one asked for.
    EXPECT_EQ(d.c.log.messages.at(0).numbers, (std::vector<int64_t>{0x7777, 2 << 8}));
    EXPECT_EQ(status.has_value(), spoiled >= 10) << spoiled;
    if (!status) {
      // The message appears once, on the first wrong read, however many reads follow.
      EXPECT_EQ(d.c.log.numbers(), std::vector<int>{9445});  // goes on after the message
      EXPECT_EQ(b.image[kBhType], kBlockObject);
    }
  }
}

TEST(BlockIo, ReadOverAModifiedBufferAndUnknownKindsAreFatal) {
  Database d;
  struct Case {
    uint8_t kind;
    uint32_t flags;
    int message;
  };
  // Reading over a modified buffer would lose changes not yet written, so it is refused. The
  // second row has an unknown block kind and no flags, so the kind alone is the cause.
  const Case cases[] = {{kBlockKindDatabase, kBufferModified, 611}, {9, 0, 3643}};
  for (const Case& c : cases) {
    Buffer b(d.context(), 9, c.kind, 2 << 8);
    b.control.flags = c.flags;
    d.c.log.messages.clear();
    EXPECT_TRUE(envtest::fatalStatus(d.context(), [&] { bkRead(d.context(), &b.control); }));
    EXPECT_EQ(d.c.log.numbers().back(), c.message);
  }
}

TEST(BlockIo, BeforeImageBlockWithoutNumberPassesAndGetsItOnWrite) {
  Database d;
  ASSERT_GT(bkExtendArea(d.context(), 3, 4), 0);
  // Fresh before-image blocks hold number 0 at byte 8. A read accepts that for any block, and the
  // write puts in the buffer's number, here 2.
  Buffer b(d.context(), 3, kBlockKindBeforeImage, 2);
  bkRead(d.context(), &b.control);
  EXPECT_EQ(loadLE32(b.image.data() + 8), 0u);
  bkWrite(d.context(), &b.control, 1);
  EXPECT_EQ(loadLE32(b.image.data() + 8), 2u);
  // A second buffer reads the block from the file, which shows that the number was stored there
  // and not only set in the first image.
  Buffer again(d.context(), 3, kBlockKindBeforeImage, 2);
  bkRead(d.context(), &again.control);
  EXPECT_EQ(loadLE32(again.image.data() + 8), 2u);
  EXPECT_TRUE(d.c.log.messages.empty());
}

TEST(BlockIo, SmallHelpers) {
  // The logarithm is rounded down, so 3 gives 1 and 4097 gives 12, and it works beyond 32 bits.
  const std::pair<int64_t, int> logs[] = {{1, 0}, {2, 1}, {3, 1}, {4096, 12}, {4097, 12}, {1LL << 40, 40}};
  for (const auto& [n, log] : logs) EXPECT_EQ(bkLog2(n), log) << n;
  // Rounds up to a multiple of 4, so 5 becomes 8 while 0 and 4 stay as they are.
  const std::pair<int64_t, int64_t> aligned[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}};
  for (const auto& [n, a] : aligned) EXPECT_EQ(bkAlign4(n), a) << n;
}

}  // namespace
