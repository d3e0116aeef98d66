/*
 * Checks loading procedures from library files, both the format read through the file and the one
 * mapped into memory, and how damaged libraries are turned away. The fixture compiles two sample
 * members; each test writes them as a library into a temporary directory and loads them with
 * crLoadRcode. That call gives 1 for a fresh load, 0 for a procedure already loaded and -1 for a
 * failure. Open libraries and loaded procedures are global, so closeAll has to run before a
 * library file is rewritten under the same name.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../devevoza/support/library_writer.h"
#include "devevoza/runtime/proc_library.h"
#include "devevoza/runtime/rcode_file.h"
#include "proc_cache_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvztest::LibraryMemberIn;

class ProcLibraryTest : public dvztest::ProcCacheTest {
 protected:
  void SetUp() override {
    ProcCacheTest::SetUp();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_lib_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // sample() works in dir_, which therefore has to be set by now.
    members_ = {{"first.r", sample({false, true, true, true})}, {"second.r", sample({true, false, false, false})}};
  }
  void TearDown() override {
    // Comes first because closeAll walks the procedure directory, which belongs to the base
    // fixture that is torn down last.
    closeAll();
    std::filesystem::remove_all(dir_);
    ProcCacheTest::TearDown();
  }

  static void closeAll() {
    // Numbers start at 1, as 0 in cr_lib_name means no library. Numbers not in use give null and
    // are skipped.
    for (int16_t n = 1; n < 200; ++n)
      if (ProcLibrary* library = crLibByIndex(n)) {
        // Clears the use count of each loaded procedure, whatever library it came from, so that no
        // use left by a test holds the library open.
        HashIter iter;
        hshIterInit(&iter, rcProcDir.table);
        while (hshIterNext(&iter)) static_cast<ProcDesc*>(hshIterCurrent(&iter))->cr_use_count = 0;
        crLibClose(library);
      }
  }

  // The bytes of a .r file of a procedure of that shape.
  Bytes sample(const dvztest::SampleShape& shape) { return dvztest::sampleRcode(dir_, shape); }

  std::string library(const Bytes& bytes, const char* name = "lib.pl") const {
    const std::string path = (dir_ / name).string();
    // Truncates, since many cases reuse one name, and is closed on return, so the bytes are in the
    // file before it is loaded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // An unused slot gives an empty vector, so a caller that indexes the result must know that the
  // segment is there.
  static Bytes segmentBytes(int32_t number) {
    if (number < 0 || number == kXbNoSegment) return {};
    const uint8_t* data = xbSegmentLoad(static_cast<uint16_t>(number));
    return Bytes(data, data + xbRegs.table[number].size);
  }

  std::filesystem::path dir_;
  std::vector<LibraryMemberIn> members_;
};

TEST_F(ProcLibraryTest, MembersLoadThroughTheFileAndTheMapping) {
  for (uint8_t format : {kLibFormatFile, kLibFormatMapped}) {
    SCOPED_TRACE(static_cast<int>(format));
    // The second format is written under the same path, so the library opened for the first has to
    // be closed before.
    closeAll();
    const std::string path = library(dvztest::writeLibrary(format, members_));
    ProcDesc* first = nullptr;
    ASSERT_EQ(crLoadRcode(path.c_str(), "first.r", &first), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(dvzfake::message_numbers().empty());
    EXPECT_EQ(first->iprocCount, 1);
    EXPECT_EQ(first->frameCount, 1);
    EXPECT_EQ(first->rcodeTime, kLibraryRcodeTime);
    EXPECT_NE(first->cr_lib_name, 0);
    // The two formats differ here: a mapped library leaves the action segment in place in the
    // mapping, while the other has it outside.
    EXPECT_EQ((first->crdir_flags & kDirMapped) != 0, format == kLibFormatMapped);
    const uint16_t action = static_cast<uint16_t>(first->acodeSegs[0]);
    EXPECT_EQ((xbRegs.table[action].block.flags & kXbInPlace) != 0, format == kLibFormatMapped);
    EXPECT_EQ(segmentBytes(action)[4], 0x22);
    EXPECT_EQ(segmentBytes(first->iprocSegs[0].segment)[4], 0x66);
    // Frame bytes are checked from offset 0, unlike those of action lists and internal procedures,
    // which begin at 4.
    EXPECT_EQ(segmentBytes(first->frameSegs[1].segment)[0], 0x55);
    // The second request returns 0 and the same descriptor, with nothing loaded again.
    ProcDesc* again = nullptr;
    EXPECT_EQ(crLoadRcode(path.c_str(), "first.r", &again), 0);
    EXPECT_EQ(again, first);
    ProcDesc* second = nullptr;
    ASSERT_EQ(crLoadRcode(path.c_str(), "second.r", &second), 1);
    EXPECT_GE(second->acodeSegs[1], 0);
    EXPECT_EQ(segmentBytes(second->acodeSegs[1])[4], 0x33);
    ProcDesc* absent = nullptr;
    EXPECT_EQ(crLoadRcode(path.c_str(), "third.r", &absent), -1);
  }
}

// One byte of a good library is changed by xor at the offset, so a value of 0 would leave it
// undamaged.
struct LibraryDamage {
  const char* name;
  size_t offset;
  uint8_t value;  // xor
  int64_t message;
};

TEST_F(ProcLibraryTest, DamagedLibrariesAreRefusedWithTheirMessage) {
  for (uint8_t format : {kLibFormatFile, kLibFormatMapped}) {
    const Bytes good = dvztest::writeLibrary(format, members_);
    // Bytes 30 to 33 hold the directory offset, high byte first, so the row at 33 alters its
    // lowest byte. The entry rows count from that directory: its name starts 2 bytes in, so
    // directory + 3 is the "i" of "first.r", and xor 0x20 makes it "I". The size row steps over
    // those 2 bytes and the 7 letters, then 10 more, to directory + 19. For the format row, format
    // ^ 9 applied by xor to the format byte gives 9.
    uint32_t directory = static_cast<uint32_t>(getU32BE(good.data() + 30));
    const LibraryDamage cases[] = {
        {"first byte not 215", 0, 0x01, kMsgLibNotLibrary},
        {"format byte 9", 1, static_cast<uint8_t>(format ^ 9), kMsgLibFormat},
        {"entry count changed", 29, 0x04, kMsgLibHeaderCrc},
        {"directory offset changed", 33, 0x01, kMsgLibHeaderCrc},
        {"entry name changed", directory + 3, 0x20, kMsgLibBadEntry},
        {"entry size changed", directory + 2 + 7 + 2 + 4 + 1 + 3, 0x01, kMsgLibBadEntry},
    };
    for (const LibraryDamage& c : cases) {
      SCOPED_TRACE(std::to_string(format) + ": " + c.name);
      closeAll();
      Bytes damaged = good;
      damaged[c.offset] ^= c.value;
      const std::string path = library(damaged);
      dvzfake::reset();
      ProcDesc* proc = nullptr;
      EXPECT_EQ(crLoadRcode(path.c_str(), "first.r", &proc), -1);
      EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
      EXPECT_EQ(rcProcDir.loadedCount, 0);
    }
  }
}

TEST_F(ProcLibraryTest, DroppingALibraryInUseFromThePathKeepsItOpen) {
  const std::string path = library(dvztest::writeLibrary(kLibFormatMapped, members_));
  ProcDesc* proc = nullptr;
  ASSERT_EQ(crLoadRcode(path.c_str(), "first.r", &proc), 1);
  // Saved now, because the second crDvzpathSync unloads the procedure and proc must not be read
  // after it.
  const int16_t number = proc->cr_lib_name;
  const std::string withLibrary = "/nowhere," + path;
  proc->cr_use_count = 1;
  // The first argument is the old path and the second the new one. With a use open, the call gives
  // a message and keeps library and procedure; the same call with the count at 0 closes the
  // library and frees its segments.
  crDvzpathSync(withLibrary.c_str(), "/nowhere");
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgLibInUse}));
  EXPECT_NE(crLibByIndex(number), nullptr);
  EXPECT_EQ(rcProcLookup(proc->name), proc);
  proc->cr_use_count = 0;
  dvzfake::reset();
  crDvzpathSync(withLibrary.c_str(), "/nowhere");
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  EXPECT_EQ(crLibByIndex(number), nullptr);
  EXPECT_EQ(rcProcDir.loadedCount, 0);
  EXPECT_EQ(xbRegs.bytesInUse, 0u);
}

TEST_F(ProcLibraryTest, MemberNamesAndLibraryPaths) {
  struct Case {
    const char* name;
    bool member;
  };
  // A member name needs both the "<<" and a ">>" at its very end; a single letter after it spoils
  // the form.
  for (const Case& c : {Case{"a<<b.r>>", true}, Case{"a<<b.r>>c", false}, Case{"a<<b.r", false}, Case{"ab.r", false}}) {
    int open = -1, close = -1;
    EXPECT_EQ(crLibMemberSplit(c.name, &open, &close), c.member) << c.name;
  }
  EXPECT_TRUE(crIsLibPath("/x/y.pl"));
  // The suffix alone is not enough: a name must stand before ".pl".
  EXPECT_FALSE(crIsLibPath("/x/.pl"));
  EXPECT_FALSE(crIsLibPath("/x/y.r"));
}

TEST_F(ProcLibraryTest, FileSearchFindsMembersOfTheFormLibraryMember) {
  const std::string path = library(dvztest::writeLibrary(kLibFormatFile, members_));
  // The sevens show whether the call wrote to the result at all. A return of 0 does not mean a
  // member was found: a plain name and a nonzero second argument also give 0 and leave the sevens,
  // so a caller has to look at result.library.
  LibSearchResult result{7, 7, 7, 7};
  EXPECT_EQ(crLibOpenMember("plain.r", 0, &result), 0);
  EXPECT_EQ(result.library, 7);  // untouched
  EXPECT_EQ(crLibOpenMember((path + "<<first.r>>").c_str(), 1, &result), 0);
  EXPECT_EQ(result.library, 7);
  EXPECT_EQ(crLibOpenMember((path + "<<first.r>>").c_str(), 0, &result), 0);
  EXPECT_GT(result.library, 0);
  EXPECT_EQ(result.length, static_cast<int64_t>(members_[0].rcode.size()));
  // A member missing from an existing library is told apart by the return of 1 and a library of
  // -1.
  EXPECT_EQ(crLibOpenMember((path + "<<absent.r>>").c_str(), 0, &result), 1);
  EXPECT_EQ(result.library, -1);
}

TEST_F(ProcLibraryTest, MappedTextsMustBeInTheSessionCodePage) {
  const std::string path = library(dvztest::writeLibrary(kLibFormatMapped, members_));
  // Set after the library was written, so its texts carry the earlier code page and no longer
  // agree with the session's.
  drargsSet(StartupKey::CpInternal, "ibm-other");
  ProcDesc* proc = nullptr;
  EXPECT_EQ(crLoadRcode(path.c_str(), "first.r", &proc), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRcCodePageNotSession}));
  EXPECT_EQ(rcProcDir.loadedCount, 0);
}

// Truncations and byte flips of libraries of both formats: every load ends
// in success or a message, never a read outside the file or mapping.
TEST_F(ProcLibraryTest, MutatedLibrariesEndInAMessageOrSuccess) {
  // A fixed seed repeats the same mutations in each run, so a failure can be reproduced.
  std::mt19937 random(1589);
  for (uint8_t format : {kLibFormatFile, kLibFormatMapped}) {
    const Bytes good = dvztest::writeLibrary(format, members_);
    auto attempt = [&](const Bytes& mutated) {
      closeAll();
      const std::string path = library(mutated, "m.pl");
      dvzfake::reset();
      ProcDesc* proc = nullptr;
      const int result = crLoadRcode(path.c_str(), "first.r", &proc);
      if (result == 1) {
        EXPECT_NE(proc, nullptr);
      }
      closeAll();
      // An ASSERT leaves only this lambda, so the loops go on to the next mutation after a
      // failure.
      ASSERT_EQ(rcProcDir.loadedCount, 0);
      ASSERT_EQ(xbRegs.bytesInUse, 0u);
    };
    // Short lengths are tried one by one, then the step grows: 64 is followed by 66, and 128 by
    // 131.
    for (size_t length = 0; length < good.size(); length += 1 + length / 64) attempt(Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
    for (int i = 0; i < 1000; ++i) {
      Bytes mutated = good;
      // Two single bits are flipped. Both can hit the same bit and cancel out, which is one reason
      // why success is an accepted outcome.
      for (int f = 0; f < 2; ++f) mutated[random() % mutated.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      attempt(mutated);
    }
  }
}

}  // namespace
