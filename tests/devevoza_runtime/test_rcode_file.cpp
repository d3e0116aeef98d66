/*
 * Writes compiled procedures to r-code files and reads them back, comparing segments, listings and
 * header fields, then feeds the reader damaged, truncated and randomly altered files. A sample is
 * compiled into a descriptor, written, and loaded into a second descriptor; slurp and spit give
 * the tests the raw bytes in between. The segment pools, the procedure directory and the fakes'
 * message list are shared state, so tests unload their descriptors before expecting zero bytes in
 * use and reset the fakes before counting messages.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_dump.h"
#include "devevoza/rcode/rcode_file.h"
#include "devevoza/runtime/rcode_file.h"
#include "proc_cache_fixture.h"

namespace {

using dvztest::Args;
using dvztest::SampleShape;
using Bytes = std::vector<uint8_t>;

// Gives each test a directory of its own, removed with everything in it afterwards, so fixed names
// such as p.r cannot clash between tests running side by side.
class RcodeFileTest : public dvztest::ProcCacheTest {
 protected:
  void SetUp() override {
    ProcCacheTest::SetUp();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and dir_ is
    // set from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_rcf_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ProcCacheTest::TearDown();
  }

  std::string file(const char* name) const { return (dir_ / name).string(); }

  // A compiled, bound and registered procedure of that shape.
  static ProcDesc* compiled(const char* name, const SampleShape& shape) {
    // The compiled code does not pass through a variable: rcProcBindSegments attaches it to the
    // new descriptor. No other compile may come between these two calls. A code page is named only
    // for shapes that have text.
    dvztest::compileSample(shape);
    ProcDesc* proc = rcProcNew();
    crEntrySetNames(proc, name, "compiled");
    rcProcRegister(proc);
    EXPECT_EQ(rcProcBindSegments(proc, shape.text ? "french" : nullptr, 0), 0);
    return proc;
  }

  static Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void spit(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes segmentBytes(int32_t number) {
    // Descriptors mark an unused place with a negative number or with kXbNoSegment; both give
    // empty bytes, so unused places compare equal whichever mark was used.
    if (number < 0 || number == kXbNoSegment) return {};
    const uint8_t* data = xbSegmentLoad(static_cast<uint16_t>(number));
    // A copy, so the comparison does not depend on the segment staying loaded.
    return Bytes(data, data + xbRegs.table[number].size);
  }
  // The bytes of every segment a descriptor holds, in file order.
  static std::vector<Bytes> segmentsOf(const ProcDesc* proc) {
    std::vector<Bytes> all{segmentBytes(proc->ivSeg)};
    for (int i = 0; i < 4; ++i) all.push_back(segmentBytes(proc->acodeSegs[i]));
    for (int i = 0; i < 4; ++i) all.push_back(segmentBytes(proc->ecodeSegs[i]));
    for (uint16_t i = 0; i < proc->iprocCount; ++i) all.push_back(segmentBytes(proc->iprocSegs[i].segment));
    // Frames are numbered from 1 up to and including frameCount, unlike the other lists, which
    // start at 0.
    for (uint16_t f = 1; f <= proc->frameCount; ++f) all.push_back(segmentBytes(proc->frameSegs[f].segment));
    for (uint16_t i = 0; i < proc->textCount; ++i) all.push_back(segmentBytes(proc->textSegs[i].segment));
    return all;
  }
  static std::string listing(const ProcDesc* proc) {
    std::vector<Bytes> keep;
    RcodeImage image;
    auto view = [&](int32_t number) {
      keep.push_back(segmentBytes(number));
      return std::span<const uint8_t>(keep.back());
    };
    // The image only refers to the bytes in keep, so keep has to live until the disassembler is
    // done. Ten views are made below, and room for 16 means the vector never reallocates while
    // they are handed out.
    keep.reserve(16);
    for (int i = 0; i < 4; ++i) image.acode[i] = view(proc->acodeSegs[i]);
    for (int i = 0; i < 4; ++i) image.ecode[i] = view(proc->ecodeSegs[i]);
    image.initVal = view(proc->ivSeg);
    // Only the first text segment enters the listing; the others are covered by segmentsOf.
    image.text = view(proc->textCount ? proc->textSegs[0].segment : kXbNoSegment);
    return rcDisassemble(image);
  }

  // Reads a file into a fresh descriptor; the descriptor, or none after a
  // failed load (then unloaded).
  ProcDesc* load(const std::string& path, int* result = nullptr) {
    ProcDesc* proc = rcProcNew();
    const int status = rcReadFile(path.c_str(), proc, nullptr, nullptr);
    if (result) *result = status;
    // rcProcUnload takes the address of the pointer and leaves it null, and that null is what the
    // caller gets after a failure.
    if (status != 0) rcProcUnload(&proc);
    return proc;
  }

  std::filesystem::path dir_;
};

// A shape to compile and what its file must look like. The table length is spelled out as a sum in
// the cases: 190 bytes for the second, 170 for the third. The messages are those of writing, not
// of reading.
struct RoundTrip {
  const char* name;
  SampleShape shape;
  uint16_t version;
  uint16_t tableLength;
  std::vector<int64_t> messages;
};

TEST_F(RcodeFileTest, WrittenProceduresReadBackByteForByte) {
  const RoundTrip cases[] = {
      {"one action segment only", {false, false, false, false}, 908, 48, {}},
      {"frame, text, internal procedure", {false, true, true, true}, 908,
       48 + 8 + 32 + 16 + (1 + 39) + (6 + 39) + 1, {}},
      {"two action segments", {true, true, true, false}, 909, 68 + 16 + (1 + 39) + (6 + 39) + 1,
       {kMsgRcManyActionSegments}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh pools for each case, so the zero at the end of the loop speaks for this case alone.
    rcSegPoolsRelease();
    rcSegPoolsInit();
    ProcDesc* written = compiled(c.name, c.shape);
    // Drops what compiling reported. The third case still expects one message: a procedure with
    // several action segments is reported but written all the same, as version 909.
    dvzfake::reset();
    const std::string path = file("p.r");
    rcWriteFile(path.c_str(), written);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    const Bytes bytes = slurp(path);
    RcFileHeader header;
    ASSERT_GE(bytes.size(), sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.magic, kRcFileMagic);
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.tableLength, c.tableLength);
    // Header, table and segments must account for the whole file, with no gap and nothing behind
    // them.
    EXPECT_EQ(bytes.size(), sizeof header + header.tableLength + header.totalSize);

    dvzfake::reset();
    ProcDesc* read = load(path);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(dvzfake::message_numbers().empty());
    EXPECT_EQ(rcProcLookup(path.c_str()), read);
    EXPECT_EQ(rcProcDir.current, read);
    EXPECT_EQ(read->version, c.version);
    // Both descriptors are loaded at this point and hold separate segments, so what is compared is
    // content, not segment numbers.
    EXPECT_EQ(segmentsOf(read), segmentsOf(written));
    EXPECT_EQ(listing(read), listing(written));
    // A second way to the same code: the image is taken straight from the file's bytes without
    // loading a procedure, and must disassemble to the same listing.
    RcodeImage fromFile;
    ASSERT_TRUE(rcFileImage(bytes, &fromFile));
    EXPECT_EQ(rcDisassemble(fromFile), listing(written));
    EXPECT_EQ(read->textCount, written->textCount);
    EXPECT_EQ(read->iprocCount, written->iprocCount);
    if (read->iprocCount) {
      EXPECT_EQ(read->iprocSegs[0].number, 7);
    }
    // A 908 file has a single action segment, so places 1 to 3 stay at -1 after reading; in the
    // 909 case at least the second place is filled.
    if (c.version == 908) {
      for (int i = 1; i < 4; ++i) EXPECT_EQ(read->acodeSegs[i], -1);
    } else {
      EXPECT_GE(read->acodeSegs[1], 0);
    }
    // Written again, the file is the same apart from the time of writing.
    const std::string again = file("q.r");
    rcWriteFile(again.c_str(), read);
    Bytes second = slurp(again);
    ASSERT_EQ(second.size(), bytes.size());
    // Bytes 4 to 7 hold the time of writing. They are copied over from the first file so that two
    // writes in different seconds still compare equal.
    std::memcpy(second.data() + 4, bytes.data() + 4, 4);
    EXPECT_EQ(second, bytes);
    // Both must be gone before the count is checked, as each holds its own segments.
    rcProcUnload(&read);
    rcProcUnload(&written);
    EXPECT_EQ(xbRegs.bytesInUse, 0u);
  }
}

struct Damage {
  const char* name;
  size_t offset;  // 0xFFFF: the file is cut to `value` bytes
  uint8_t value;
  int64_t message;
};

TEST_F(RcodeFileTest, DamagedFilesFailWithTheirMessage) {
  ProcDesc* proc = compiled("p", {false, true, true, true});
  const std::string good = file("good.r");
  rcWriteFile(good.c_str(), proc);
  // The procedure is unloaded before any damaged file is tried, since the loop expects no bytes in
  // use and no loaded procedure after each failure.
  rcProcUnload(&proc);
  const Bytes bytes = slurp(good);
  const Damage cases[] = {
      {"bad magic", 0, 0x00, kMsgRcNotRcode},
      {"version 907", 14, 0x8B, kMsgRcBadVersion},  // 0x038B
      {"cut inside the header", 0xFFFF, 40, kMsgRcNotRcode},
      {"cut inside the table", 0xFFFF, 80, kMsgRcNotRcode},
      {"cut inside the segments", 0xFFFF, 200, kMsgRcNotRcode},
      {"table longer than the file", 31, 0x7F, kMsgRcNotRcode},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes;
    // The value is a new length or a new byte, depending on the offset. For the version case one
    // byte is enough: 908 is 0x038C, and putting 0x8B in its low byte makes it 907.
    if (c.offset == 0xFFFF) damaged.resize(c.value);
    else damaged[c.offset] = c.value;
    const std::string path = file("bad.r");
    spit(path, damaged);
    dvzfake::reset();
    int result = 0;
    EXPECT_EQ(load(path, &result), nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
    // A failed load must give back the segments it had already taken and leave no entry in the
    // directory.
    EXPECT_EQ(xbRegs.bytesInUse, 0u);
    EXPECT_EQ(rcProcDir.loadedCount, 0);
  }
  dvzfake::reset();
  EXPECT_EQ(load(file("absent.r")), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRcCannotOpen}));
}

TEST_F(RcodeFileTest, TextCodePageWithoutConversionFailsWith4706) {
  ProcDesc* proc = compiled("p", {false, true, false, false});
  const std::string path = file("p.r");
  rcWriteFile(path.c_str(), proc);
  rcProcUnload(&proc);
  dvzfake::reset();
  // Scripted only after the file has been written, so it is the load that meets the failed table
  // lookup.
  dvzfake::script("cpFindTable", 1);
  EXPECT_EQ(load(path), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRcNoConversion}));
  EXPECT_EQ(xbRegs.bytesInUse, 0u);
}

TEST_F(RcodeFileTest, UnwritableTargetLeavesNoFile) {
  ProcDesc* proc = compiled("p", {false, false, false, false});
  const std::string path = file("missing/p.r");
  rcWriteFile(path.c_str(), proc);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRcCannotCreate}));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The directory "missing" does not exist, so the file cannot be created. The empty parent shows
  // that no partly written or temporary file was left elsewhere in it either.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  rcProcUnload(&proc);
}

// Truncations at every length and random byte flips: each load ends in
// success or a message, never a read outside the file.
TEST_F(RcodeFileTest, MutatedFilesEndInAMessageOrSuccess) {
  ProcDesc* proc = compiled("p", {true, true, true, true});
  const std::string good = file("good.r");
  rcWriteFile(good.c_str(), proc);
  rcProcUnload(&proc);
  const Bytes bytes = slurp(good);
  const std::string path = file("m.r");
  // Tries one altered file. Success has to come without messages and failure with at least one,
  // and in both cases no segment bytes may remain. The ASSERT leaves only this lambda; the loops
  // below carry on with the next file.
  auto attempt = [&](const Bytes& mutated) {
    spit(path, mutated);
    dvzfake::reset();
    int result = 0;
    ProcDesc* read = load(path, &result);
    if (result == 0) {
      EXPECT_TRUE(dvzfake::message_numbers().empty());
      rcProcUnload(&read);
    } else {
      EXPECT_FALSE(dvzfake::message_numbers().empty());
    }
    ASSERT_EQ(xbRegs.bytesInUse, 0u);
  };
  // Each proper prefix of the file is tried, from the empty file to the one that lacks just its
  // last byte.
  for (size_t length = 0; length < bytes.size(); ++length) attempt(Bytes(bytes.begin(), bytes.begin() + length));
  // With a fixed seed and only remainders taken from the generator, the sequence of altered files
  // is the same on every run and platform, so a failure can be repeated.
  std::mt19937 random(89);
  for (int i = 0; i < 3000; ++i) {
    Bytes mutated = bytes;
    const int flips = 1 + static_cast<int>(random() % 3);
    for (int f = 0; f < flips; ++f) {
      // Most flips land in the header and the table, where they matter most.
      const size_t limit = random() % 4 ? std::min<size_t>(mutated.size(), 200) : mutated.size();
      // Flips one bit. Two flips may hit the same bit and cancel out, giving back the good file,
      // which is one reason why success is an accepted outcome.
      mutated[random() % limit] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    attempt(mutated);
  }
}

}  // namespace
