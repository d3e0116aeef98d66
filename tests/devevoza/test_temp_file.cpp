// Temporary work files: names from the process id, never an existing name
// reused, removed at once unless -t keeps them, the directory rules and the
// report 354; the check of a -T value.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "devevoza/support/stream.h"
#include "devevoza/support/temp_file.h"
#include "io_fixture.h"

namespace {

namespace fs = std::filesystem;
using dvzfake::Value;

// Kept outside the fixture because the process hook is a plain function and can only reach global
// state.
long g_pid = 123456;
long fixed_pid() { return g_pid; }

// A private directory and a fixed process id make every generated name predictable. The hooks are
// reset on the way out so that later tests see the real process id.
class TempFileTest : public dvztest::IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    drargs().tempDir = dir_.path().string();
    g_pid = 123456;
    ProcessHooks hooks{};
    hooks.processId = fixed_pid;
    rtSetHooks(hooks);
  }
  void TearDown() override {
    rtResetHooks();
    IoTest::TearDown();
  }

  // pread leaves the descriptor's offset where the test's write put it. An empty file and a failed
  // read both give an empty string, and at most 64 bytes come back.
  static std::string contents_of(int fd) {
    char buffer[64] = {};
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }
};

TEST_F(TempFileTest, NamesAreThePrefixAndTheLastFiveDigitsOfTheProcessId) {
  struct Case {
    long pid;
    const char* name;
  };
  // The id is taken modulo 100000 and padded with zeros: 123456 gives 23456, 77 gives 00077 and
  // 100000 gives 00000.
  const Case cases[] = {{123456, "srt23456"}, {77, "srt00077"}, {100000, "srt00000"}};
  // With keep set, the file stays visible under its name while it is open, which the existence
  // check needs.
  drargs().keepTempFiles = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_pid = c.pid;
    // utTempOpen writes the chosen name over the X characters, so the pattern must be a writable
    // array and fresh for each case.
    char pattern[] = "srtXXXXXX";
    int fd = utTempOpen(pattern);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(pattern, c.name);
    EXPECT_TRUE(fs::exists(path(c.name)));
    // Even a kept file is removed by utTempClose; keeping it only lasts until then.
    utTempClose(fd, pattern);
    EXPECT_FALSE(fs::exists(path(c.name)));
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(TempFileTest, ASecondFileWhileTheFirstIsOpenGetsAnotherNameAndBothKeepTheirContents) {
  g_pid = 123456;
  // Without this the first name would already be gone when the second file is opened, and there
  // would be no collision to test.
  drargs().keepTempFiles = true;
  char first[] = "srtXXXXXX";
  char second[] = "srtXXXXXX";
  int a = utTempOpen(first);
  ASSERT_EQ(::write(a, "first", 5), 5);
  int b = utTempOpen(second);
  ASSERT_EQ(::write(b, "second", 6), 6);
  EXPECT_STREQ(first, "srt23456");
  // The name from the process id is taken, so the number goes up by one, from 23456 to 23457.
  EXPECT_STREQ(second, "srt23457");
  EXPECT_EQ(contents_of(a), "first");
  EXPECT_EQ(contents_of(b), "second");
  utTempClose(a, first);
  utTempClose(b, second);
}

TEST_F(TempFileTest, AnExistingFileOfAnotherOwnerIsNeverOpened) {
  g_pid = 5;
  dir_.write("srt00005", "not yours");
  char pattern[] = "srtXXXXXX";
  int fd = utTempOpen(pattern);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(pattern, "srt00006");
  // The foreign file must be neither opened nor truncated on the way to the free name.
  EXPECT_EQ(read_file(path("srt00005")), "not yours");
  ::close(fd);
}

TEST_F(TempFileTest, WithoutKeepTheNameIsGoneAtOnceAndTheDescriptorStillWorks) {
  char pattern[] = "lbiXXXXXX";
  int fd = utTempOpen(pattern);
  ASSERT_GE(fd, 0);
  // The pattern still receives the name although the directory entry is already removed.
  EXPECT_FALSE(fs::exists(path(pattern)));
  ASSERT_EQ(::write(fd, "data", 4), 4);
  EXPECT_EQ(contents_of(fd), "data");
  struct stat st {};
  // With the name gone, the permissions can only be read through the descriptor. They must give
  // access to the owner alone.
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(utTempClose(fd, pattern), 0);
}

TEST_F(TempFileTest, AFailedCreateReportsTheFullNameAndTheError) {
  // The directory is missing (a read-only directory stops no one when the
  // tests run as root, a missing one stops everyone).
  drargs().tempDir = path("missing");
  char pattern[] = "srtXXXXXX";
  EXPECT_EQ(utTempOpen(pattern), -1);
  char stream_pattern[] = "bfcXXXXXX";
  EXPECT_EQ(utTempOpenStream(stream_pattern, "w+b"), nullptr);
  const auto reports = dvzfake::calls_of("msgn");
  ASSERT_EQ(reports.size(), 2u);
  // The arguments are the message number, the full path with the generated name, and the errno of
  // the failed create, which must survive until the report.
  EXPECT_EQ(reports[0].args, (std::vector<Value>{int64_t{354}, path("missing/srt23456"), int64_t{ENOENT}}));
  EXPECT_EQ(reports[1].args, (std::vector<Value>{int64_t{354}, path("missing/bfc23456"), int64_t{ENOENT}}));
}

TEST_F(TempFileTest, StreamsFollowTheSameRules) {
  g_pid = 42;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    // Only the visibility of the name while the stream is open depends on this; the data and the
    // removal at close are the same in both passes.
    drargs().keepTempFiles = keep;
    char pattern[] = "trpXXXXXX";
    Stream* stream = utTempOpenStream(pattern, "w+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(pattern, "trp00042");
    EXPECT_EQ(fs::exists(path(pattern)), keep);
    ASSERT_EQ(strmWrite("abc", 1, 3, stream), 3);
    ASSERT_EQ(strmSeek(stream, 0, 0), 0);
    char back[4] = {};
    EXPECT_EQ(strmRead(back, 1, 3, stream), 3);
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(utTempCloseStream(stream, pattern), 0);
    EXPECT_FALSE(fs::exists(path(pattern)));
  }
}

TEST_F(TempFileTest, TheDirectoryComesFromTheParameterTheEnvironmentOrTheSystem) {
  // An empty parameter hands the choice to TMPDIR, and an empty TMPDIR in turn to /tmp. A trailing
  // slash is dropped, since the file name is joined with one of its own.
  drargs().tempDir = "";
  {
    kv::test::ScopedEnv tmpdir("TMPDIR", dir_.path().string() + "/");
    EXPECT_EQ(utTempDirectory(), dir_.path().string());
  }
  {
    kv::test::ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(utTempDirectory(), "/tmp");
  }
  // Backslashes become slashes, and the trailing one is dropped as well.
  drargs().tempDir = "C:\\work\\tmp\\";
  EXPECT_EQ(utTempDirectory(), "C:/work/tmp");
}

TEST_F(TempFileTest, ATempDirectoryValueThatLeavesNoRoomForANameIsRefused) {
  // A slash and an eight-character name such as "srt23456" follow the directory: 246 + 9 gives
  // 255, while 247 would give 256 and is refused with message 296.
  EXPECT_EQ(utTempDirAccept(std::string(246, 'd').c_str()), 0);
  EXPECT_TRUE(messages().empty());
  const std::string too_long(247, 'd');
  EXPECT_EQ(utTempDirAccept(too_long.c_str()), 1);
  ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (std::vector<Value>{int64_t{296}, too_long}));
}

}  // namespace
