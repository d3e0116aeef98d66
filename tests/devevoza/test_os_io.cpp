// Descriptor reads, writes and seeks that report failures as messages: a
// short write reported once per context (errors or warnings by the flag),
// every failure of a positioned write, short reads and failed seeks.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "devevoza/support/os_io.h"
#include "io_fixture.h"
#include "tests/support/forked_child.h"

namespace {

using dvzfake::Value;

// Drives the descriptor routines into real failures and compares the messages recorded by the fake
// "msgn". A full device, a file-size limit, a short file and a pipe provide the failures. Plain
// writes share the word writeErrorReported in the context: the first failure sets it and later
// ones stay silent until it is cleared. Positioned writes leave it alone and report each time,
// while the checked reads and seeks obey their flag argument.
class OsIoTest : public dvztest::IoTest {
 protected:
  // Writes to this device fail with ENOSPC, which gives a disk-full error without filling a disk.
  static int open_full() {
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "the always-full device /dev/full is needed";
    return fd;
  }
  // Returns what follows the message number in the first matching call, or an empty list when
  // there is none. Tests that provoke the same message twice have to reset the record in between.
  static std::vector<Value> arguments_of(int number) {
    for (const auto& call : dvzfake::calls_of("msgn"))
      if (std::get<int64_t>(call.args[0]) == number) return {call.args.begin() + 1, call.args.end()};
    return {};
  }
};

TEST_F(OsIoTest, AShortWriteIsReportedOncePerContext) {
  struct Case {
    bool asErrors;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {{true, {kMsgDiskFull, kMsgIoFailed}}, {false, {kWarnDiskFull}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asErrors);
    // Both the recorded calls and the context's word are cleared, since a word left set by the
    // first case would silence the second.
    dvzfake::reset();
    context_.writeErrorReported = 0;
    int first = open_full();
    int second = open_full();
    EXPECT_EQ(osWriteOpt(first, "abcd", 4, c.asErrors), 0);
    EXPECT_EQ(messages(), c.expected);
    EXPECT_EQ(arguments_of(c.expected.back()),
              (std::vector<Value>{int64_t{ENOSPC}, std::string("writeit"), int64_t{0}, int64_t{first}, int64_t{0}}));
    // The word belongs to the context and not to a descriptor, so this failure on another
    // descriptor still returns 0 but adds no message.
    EXPECT_EQ(osWriteOpt(second, "abcd", 4, c.asErrors), 0);
    EXPECT_EQ(messages(), c.expected) << "a second failing descriptor reports nothing";
    ::close(first);
    ::close(second);
  }
}

TEST_F(OsIoTest, BindingTheContextAgainClearsTheReportedWord) {
  int fd = open_full();
  osWrite(fd, "x", 1);
  RuntimeContext* cell = &context_;
  // Takes the address of a context pointer. Binding clears the word, so the next failing write
  // issues its pair of messages again.
  rtCtxInitIo(&cell, 0, 0);
  osWrite(fd, "x", 1);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgDiskFull, kMsgIoFailed, kMsgDiskFull, kMsgIoFailed}));
  ::close(fd);
}

TEST_F(OsIoTest, APositionedWriteReportsEveryFailure) {
  int fd = open_full();
  EXPECT_EQ(osWriteAtOpt(fd, 0, "ab", 2), 0);
  EXPECT_EQ(osWriteAtOpt(fd, 0, "ab", 2), 0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgDiskFull, kMsgIoFailed, kMsgDiskFull, kMsgIoFailed}));
  EXPECT_EQ(std::get<std::string>(arguments_of(kMsgIoFailed)[1]), "writeto");
  // Still 0 after two failures: a positioned write does not use up the one report that plain
  // writes have.
  EXPECT_EQ(context_.writeErrorReported, 0);
  ::close(fd);
}

TEST_F(OsIoTest, AWriteBeyondTheFileSizeLimitReportsFileTooLarge) {
  // The size limit is process-wide, so the write runs in a child.
  std::string file = path("limited");
  // The child's recorded calls stay in its own memory, so the numbers travel back as text in the
  // report.
  kv::test::ChildOutcome outcome = kv::test::run_in_child([&](std::string& report) {
    // By default this signal ends the process; ignored, it lets the write return with EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    osWriteOpt(fd, "abcdefgh", 8, true);
    // Cleared so that the second write, this time asking for warnings, is reported too.
    context_.writeErrorReported = 0;
    osWriteOpt(fd, "abcdefgh", 8, false);
    for (int64_t number : messages()) report += std::to_string(number) + " ";
    return 0;
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.report, "303 291 290 4162 ");
}

TEST_F(OsIoTest, ShortReadsAndFailedSeeksAreReportedWithTheFlag) {
  std::string file = dir_.write("three", "abc").string();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  char data[10];

  EXPECT_EQ(osReadChecked(fd, data, 10, false), 3);
  EXPECT_TRUE(messages().empty());
  ::lseek(fd, 0, SEEK_SET);
  // The file offset was put back to 0 first; otherwise this read would start at the end and give 0
  // instead of 3.
  EXPECT_EQ(osReadFull(fd, data, 10), 3);
  // The error number is 0 because a short read is no system error; the 3 is the count obtained out
  // of 10.
  EXPECT_EQ(arguments_of(kMsgIoFailed),
            (std::vector<Value>{int64_t{0}, std::string("readit"), int64_t{3}, int64_t{fd}, int64_t{0}}));

  dvzfake::reset();
  // Ten bytes are asked for from offset 1 of "abc", so two arrive. The message carries that count
  // and, last, the offset.
  EXPECT_EQ(osReadAt(fd, 1, data, 10), 2);
  EXPECT_EQ(std::string(data, 2), "bc");
  EXPECT_EQ(arguments_of(kMsgIoFailed),
            (std::vector<Value>{int64_t{0}, std::string("readfrmb"), int64_t{2}, int64_t{fd}, int64_t{1}}));
  dvzfake::reset();
  EXPECT_EQ(osReadAtOpt(fd, 0, data, 3, true), 3);
  EXPECT_TRUE(messages().empty());

  // A pipe cannot be positioned, so a seek on either end fails with ESPIPE.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_EQ(osSeekChecked(pipeEnds[0], 5, false), -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(osSeekChecked(pipeEnds[0], 5, true), -1);
  EXPECT_EQ(arguments_of(kMsgSeekFailed), (std::vector<Value>{int64_t{ESPIPE}, int64_t{pipeEnds[0]}, int64_t{5}}));
  EXPECT_EQ(osReadAtChecked(pipeEnds[0], 0, data, 1, true), -1);
  EXPECT_EQ(osWriteAt(pipeEnds[1], 0), -1);
  EXPECT_EQ(osSeekEnd(fd, -1, true), 2);
  // Three reports: the flagged seek, the positioned read and the positioned write. The first seek
  // ran without the flag, and the last one succeeds at 3 - 1 = 2.
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgSeekFailed, kMsgSeekFailed, kMsgSeekFailed}));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(fd);
}

TEST_F(OsIoTest, StandardOutputIsWrittenPlainlyAndNeverReported) {
  // The real standard output is kept aside and restored before the first expectation, so that a
  // failure text does not go to the full device.
  int saved = ::dup(STDOUT_FILENO);
  int full = open_full();
  ::dup2(full, STDOUT_FILENO);
  int64_t written = osWrite(STDOUT_FILENO, "x", 1);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(full);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(context_.writeErrorReported, 0);
}

}  // namespace
