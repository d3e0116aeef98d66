// The exported path, file and system utilities: the path normaliser's
// repeat, the open mapping and its error words, positioned I/O beyond
// 4 GiB and its failures, the ".lk" lock, the environment with the
// settings-key fallback, sleeping and the interrupt bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devevoza/support/condition.h"
#include "devevoza/support/dbut_files.h"
#include "io_fixture.h"
#include "tests/support/forked_child.h"

namespace {

namespace fs = std::filesystem;

// Each case works on real files, mostly in the fixture's temporary directory, and checks the
// returned status or descriptor, the error word and byte count stored through pointers, and what
// is left on disk. A descriptor from one call feeds the next ones, so an ASSERT ends the case
// before a bad one is used. Lookups that depend on the per-process environment copy, and checks
// that replace standard output, run in a forked child that hands its findings back as a report
// string. The sleep hook and the condition word are shared by the whole process, so their cases
// set them up first.
class DbutFiles : public dvztest::IoTest {};

TEST_F(DbutFiles, PathsAreNormalisedUntilNothingChanges) {
  struct Case {
    const char* path;
    const char* normal;
  };
  // In the first row "./" is dropped, "b/.." cancels out and the trailing slash goes, which leaves
  // "C:/a/c".
  const Case cases[] = {
      {"C:/a/./b/../c/", "C:/a/c"},
      {"C:\\a\\.\\b\\..\\c\\", "C:/a/c"},
      {"/a/b/c/../../d", "/a/d"},
      {"//server/share/./x", "//server/share/./x"},  // a network path stays as it is
      {"a//b///c", "a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The normaliser rewrites its argument in place, so the literal is copied into a writable
    // buffer first.
    char path[64];
    std::strcpy(path, c.path);
    // The result is the length of the normalised text, 6 for "C:/a/c".
    EXPECT_EQ(dbut_utfCompressPath(path), static_cast<int>(std::strlen(c.normal)));
    EXPECT_STREQ(path, c.normal);
  }
  char out[300];
  // Without a directory the current one is put in front; "x/.." then cancels out and the suffix is
  // added to "y".
  ASSERT_NE(dbut_utapath(nullptr, out, sizeof out, "x/../y", ".db"), nullptr);
  EXPECT_EQ(std::string(out), fs::current_path().string() + "/y.db");
  // The next three calls work on this one buffer in turn, so their order matters. Changing the
  // slashes keeps the trailing one, compressing drops it ("a/b/c", length 5), and taking the path
  // cuts the last name off.
  char slashes[] = "a\\b\\c\\";
  dbut_utfChgSlash(slashes);
  EXPECT_STREQ(slashes, "a/b/c/");
  EXPECT_EQ(dbut_utfCompressSlash(slashes), 5);
  dbut_utfpath(slashes);
  EXPECT_STREQ(slashes, "a/b");
  EXPECT_STREQ(dbut_utfcomp("C:/dir/file.db"), "file.db");
  // The suffix is compared without regard to case, but a name that is nothing except the suffix
  // does not count as having it.
  EXPECT_EQ(dbut_utcmpsuf("/x/sports.DB", ".db"), 1);
  EXPECT_EQ(dbut_utcmpsuf("/x/.db", ".db"), 0);
  char named[64] = "data/sports";
  EXPECT_STREQ(dbut_utfsufix(named, ".db"), "data/sports.db");
  // A name that already has an extension, even a different one, gives null instead of a second
  // suffix.
  char extended[64] = "data/sports.bi";
  EXPECT_EQ(dbut_utfsufix(extended, ".db"), nullptr);
  // Trailing blanks do not hide the suffix, and its case does not matter.
  char stripped[64] = "sports.DB  ";
  EXPECT_STREQ(dbut_utfstrip(stripped, ".db"), "sports");
}

TEST_F(DbutFiles, PathnamesNeedRoomForTheirTerminator) {
  char out[16];
  struct Case {
    size_t size;
    const char* directory;
    const char* name;
    int status;
  };
  // "/dir" and "abc" join to "/dir/abc", 8 characters, so 9 bytes are needed with the NUL. "/dir/"
  // already ends in a slash and gets no second one: "/dir/ab" is 7 characters and fits in 8 bytes.
  for (const Case& c : {Case{8, "/dir", "abc", kDbutBufferTooSmall}, Case{9, "/dir", "abc", 0},
                        Case{7, "/dir/", "ab", kDbutBufferTooSmall}, Case{8, "/dir/", "ab", 0}}) {
    SCOPED_TRACE(std::string(c.directory) + " " + c.name + " in " + std::to_string(c.size));
    EXPECT_EQ(dbut_utMakePathname(out, c.size, c.directory, c.name), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(out), std::string("/dir/") + c.name);
    }
  }
}

TEST_F(DbutFiles, OpenRefusesForbiddenNamesAndMapsTheErrors) {
  int error = -1;
  // Counting the open descriptors before and after shows that a refused name leaves none behind.
  const int before = open_descriptors();
  EXPECT_EQ(dbut_utOsOpen(path("a|b").c_str(), 0x0002 | 0x0100, 0600, 0, &error), -1);
  // The word started at -1, so 0 shows that the call stored it: a forbidden name is turned down
  // without a system error to report.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(fs::exists(path("a|b")));
  EXPECT_EQ(dbut_utCheckFname("x?y"), kDbutForbiddenName);

  EXPECT_EQ(dbut_utOsOpen(path("missing").c_str(), 0x0002, -1, 0, &error), -1);
  // The error words match the Linux errno values: 2 is ENOENT here and 17 is EEXIST below.
  EXPECT_EQ(error, 2);
  dir_.write("present", "content");
  EXPECT_EQ(dbut_utOsOpen(path("present").c_str(), 0x0002 | 0x0100, 0600, 0, &error), -1);
  EXPECT_EQ(error, 17);

  int fd = dbut_utOsOpen(path("present").c_str(), 0x0001 | 0x0008, -1, 0, &error);
  ASSERT_GE(fd, 0);
  // "content" is 7 bytes long, so the offset after opening is 7.
  EXPECT_EQ(dbut_utGetOffset(fd, &error), 7) << "append starts at the end";
  EXPECT_EQ(dbut_utOsClose(fd), 0);

  fd = dbut_utOsCreat(path("created").c_str(), 0, 0, &error);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // A mode argument of 0 still gives a file its owner can read and write, and nobody else can.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(fd);
}

TEST_F(DbutFiles, PositionedIoBeyondFourGigabytes) {
  int error = 0;
  int fd = dbut_utOsCreat(path("sparse").c_str(), 0, 0, &error);
  ASSERT_GE(fd, 0);
  // The offset is 4294967306, or high word 1 and low word 10. Code that kept only 32 bits would
  // land at 10 instead.
  const int64_t far = (INT64_C(1) << 32) + 10;
  int64_t done = 0;
  ASSERT_EQ(dbut_utWriteToFile(fd, far, "abcd", 4, &done, &error), 0);
  EXPECT_EQ(done, 4);
  // Five zeroed bytes keep the four that are read terminated for the string comparison.
  char back[5] = {};
  ASSERT_EQ(dbut_utReadFromFile(fd, far, back, 4, &done, &error), 0);
  EXPECT_STREQ(back, "abcd");
  int64_t size = 0;
  ASSERT_EQ(dbut_utflen(fd, &size), 0);
  EXPECT_EQ(size, far + 4);
  EXPECT_EQ(dbut_utSeekToOffset(fd, 10, 1, &error), far) << "low and high words";
  EXPECT_EQ(dbut_utSeekFromCurrent(fd, 4, 0, &error), far + 4);
  // The two words join to a 64-bit -4. The position and the end of the file are both at far + 4
  // here, so the result is far counted from either.
  EXPECT_EQ(dbut_utSeekFromOffset(fd, static_cast<uint32_t>(-4), -1, &error), far);
  // Only 2 of the 4 bytes exist from far + 2 on. A short read is a failure, yet the count still
  // tells how many bytes arrived.
  EXPECT_EQ(dbut_utReadFromFile(fd, far + 2, back, 4, &done, &error), kDbutReadFailed) << "past the end";
  EXPECT_EQ(done, 2);
  EXPECT_EQ(dbut_utReadFromFile(fd, -1, back, 1, &done, &error), kDbutSeekFailed);
  ASSERT_EQ(dbut_utTruncateFile(fd, 100, 0, &error), 0);
  ASSERT_EQ(dbut_utflen(fd, &size), 0);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(dbut_utSeekToOffset(-1, 0, 0, &error), kDbutSeekFailed);
  EXPECT_EQ(dbut_utGetOffset(-1, &error), kDbutTellFailed);
  ::close(fd);
}

TEST_F(DbutFiles, ASequentialWriteToAFullDeviceFailsAsDiskFull) {
  int error = 0;
  // Writes to this device fail with ENOSPC, so a full disk can be tested without filling one.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "/dev/full is part of every Linux system";
  int64_t done = 0;
  EXPECT_EQ(dbut_utWriteToFileSeq(fd, "abc", 3, &done, &error), kDbutDiskFull);
  // A failed write stores -1, unlike the short read above, which stores the bytes it got.
  EXPECT_EQ(done, -1);
  EXPECT_EQ(error, ENOSPC);
  ::close(fd);
  fd = dbut_utOsCreat(path("seq").c_str(), 0, 0, &error);
  ASSERT_EQ(dbut_utWriteToFileSeq(fd, "xyz", 3, &done, &error), 0);
  EXPECT_EQ(done, 3);
  // Sequential calls use the descriptor's own position, which is 3 after the write, so it must go
  // back to 0 before the read.
  EXPECT_EQ(dbut_utSeekToOffset(fd, 0, 0, &error), 0);
  char back[4] = {};
  EXPECT_EQ(dbut_utReadFromFileSeq(fd, back, 3, &done, &error), 0);
  EXPECT_STREQ(back, "xyz");
  // The position is now at the end of the file, and reading nothing there counts as a failure.
  EXPECT_EQ(dbut_utReadFromFileSeq(fd, back, 1, &done, &error), kDbutReadFailed);
  ::close(fd);
}

TEST_F(DbutFiles, TheLockFileLockBelongsToItsOpenFile) {
  const std::string name = dir_.write("sports.lk", std::string(2048, '\0')).string();
  int error = 0;
  DbutLockFile lock{dbut_utOsOpen(name.c_str(), 0x0002, -1, 0, &error)};
  ASSERT_GE(lock.fd, 0);
  // The lock call answers nonzero when it takes the lock and 0 when it is refused, the reverse of
  // the status convention of most calls here.
  ASSERT_NE(dbut_utLockLkFile(lock.fd), 0);
  const int second = dbut_utOsOpen(name.c_str(), 0x0002, -1, 0, &error);
  EXPECT_EQ(dbut_utLockLkFile(second), 0) << "a second open of the file in this process";
  // Classic POSIX record locks belong to the process: a second open could take them again, and
  // closing any descriptor of the file would release them. The lock has to hold against both.
  const int third = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(third);  // would drop a classic record lock of the process
  EXPECT_EQ(dbut_utLockLkFile(second), 0) << "closing another descriptor keeps the lock";
  // Unlocking takes the structure rather than the descriptor, because it also sets fd to -1.
  EXPECT_EQ(dbut_utUnlockLkFile(&lock), 0);
  EXPECT_EQ(lock.fd, -1);
  EXPECT_NE(dbut_utLockLkFile(second), 0) << "free after the unlock";
  ::close(second);
}

TEST_F(DbutFiles, TemporaryFilesAreMadeExclusively) {
  int error = 0;
  // The call replaces the X characters in place, so the template must be a writable array, and the
  // result is a name relative to the directory.
  char first[16] = "dbXXXXXX";
  char second[16] = "dbXXXXXX";
  const std::string directory = dir_.path().string();
  int a = dbut_utOsOpenTemp(first, directory.c_str(), 0, 0, &error);
  // With 1 as the third argument the name is gone from the directory at once while the descriptor
  // stays usable; with 0 the file stays until dbut_utOsCloseTemp removes it by its path.
  int b = dbut_utOsOpenTemp(second, directory.c_str(), 1, 0, &error);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_STRNE(first, second);
  EXPECT_TRUE(fs::exists(path(first)));
  EXPECT_FALSE(fs::exists(path(second))) << "removed at once";
  EXPECT_EQ(dbut_utOsCloseTemp(a, 0, path(first).c_str()), 0);
  EXPECT_FALSE(fs::exists(path(first)));
  ::close(b);
}

TEST_F(DbutFiles, EnvironmentThenTheUserThenTheMachineSettings) {
  const std::string user = dir_.write("user.ini", "[SOFTWARE\\ZIV\\Devevoza\\9.1D\\Startup]\nBOTH=user\nLONG=0123456789\n").string();
  const std::string machine =
      dir_.write("machine.ini", "[SOFTWARE\\ZIV\\Devevoza\\9.1D\\Startup]\nBOTH=machine\nONLYMACHINE=m\n").string();
  // Both variables are set before the fork, so the child inherits them.
  kv::test::ScopedEnv user_scope("KV_REGISTRY_USER", user);
  kv::test::ScopedEnv machine_scope("KV_REGISTRY_MACHINE", machine);
  // The environment copy is taken once per process at its first lookup:
  // the lookups run in a child, so the test leaves the copy of this process
  // untaken. PATH is in every copy.
  auto outcome = kv::test::run_in_child([](std::string& report) {
    const std::string path_value = std::getenv("PATH");
    // This is exactly the value plus its NUL, the smallest size that must succeed; the second
    // lookup offers one byte less.
    std::vector<char> big(path_value.size() + 1);
    char small[8];
    auto result = [&](const char* name, char* out, size_t size) {
      const int status = dbut_utgetenvwithsize(name, out, size);
      report += std::string(name) + "=" + std::to_string(status) + (status ? "" : ":" + std::string(out)) + ";";
    };
    // The lower-case name finds PATH, so the lookup ignores case.
    result("path", big.data(), big.size());
    // PATH differs between machines, so a correct value is shortened to a fixed text. A wrong one
    // stays in the report and shows up in the failure message.
    report = report == "path=0:" + path_value + ";" ? "path=0;" : report;
    result("PATH", big.data(), path_value.size());  // no room for the NUL
    result("BOTH", small, sizeof small);
    result("ONLYMACHINE", small, sizeof small);
    result("KV_NOWHERE_AT_ALL", small, sizeof small);
    // The ten characters do not fit in 8 bytes. This call answers 1 both for that and for a
    // missing name; the lookups below tell the two apart.
    result("LONG", small, sizeof small);
    return 0;
  });
  ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "path=0;PATH=1;BOTH=0:user;ONLYMACHINE=0:m;KV_NOWHERE_AT_ALL=1;LONG=1;");

  char out[8];
  struct Case {
    const char* name;
    const char* user_file;
    int status;
  };
  const std::string empty = dir_.write("empty.ini", "").string();
  for (const Case& c : {Case{"BOTH", user.c_str(), 0}, Case{"NONE", user.c_str(), kDbutNoValue},
                        Case{"LONG", user.c_str(), kDbutValueTooLong}}) {
    SCOPED_TRACE(c.name);
    // The junk makes sure that an empty text after a failure was written by the call.
    std::strcpy(out, "junk");
    EXPECT_EQ(dbut_utRegistryLookUp(c.name, out, sizeof out), c.status);
    if (c.status) {
      EXPECT_STREQ(out, "");
    }
  }
  // These scopes hide the outer ones until the case ends. The files have no section at all, hence
  // kDbutNoKey rather than kDbutNoValue.
  kv::test::ScopedEnv no_user("KV_REGISTRY_USER", empty);
  kv::test::ScopedEnv no_machine("KV_REGISTRY_MACHINE", empty);
  std::strcpy(out, "junk");
  EXPECT_EQ(dbut_utLookupRegistry("BOTH", out, sizeof out), kDbutNoKey);
  EXPECT_STREQ(out, "");
}

std::vector<uint32_t> g_slept;
// The hook gets only the duration, so the calls are collected in a global. Nothing really sleeps.
void record_sleep(uint32_t milliseconds) { g_slept.push_back(milliseconds); }

TEST_F(DbutFiles, SleepingGoesThroughTheHookInSlices) {
  ProcessHooks hooks{};
  hooks.sleepMillis = record_sleep;
  rtSetHooks(hooks);
  g_slept.clear();
  utsleep(65);
  // 65 seconds are 65000 ms, passed on as two slices of 30000 and a rest of 5000.
  EXPECT_EQ(g_slept, (std::vector<uint32_t>{30000, 30000, 5000}));
  g_slept.clear();
  utsleep(0);
  utsleep(-3);
  utnap(250);
  // Zero and negative seconds never reach the hook, and utnap already takes milliseconds, so its
  // 250 is the only entry.
  EXPECT_EQ(g_slept, (std::vector<uint32_t>{250}));
  rtResetHooks();
}

TEST_F(DbutFiles, InterruptBitsAndSystemFacts) {
  // The word is global, so bits left by earlier code would show up in the first poll. It is
  // cleared again before utevt for the same reason.
  ConditionWord = 0;
  EXPECT_EQ(dbut_utpctlc(), 0);
  dbut_utsctlc();
  EXPECT_EQ(dbut_utssoftctlc(), 0);
  // The second call adds its bit to the first one's and does not replace it.
  EXPECT_EQ(dbut_utpctlc(), kCondInterrupt | kCondSoftInterrupt);
  ConditionWord = 0;
  EXPECT_EQ(utevt(), 0);
  EXPECT_EQ(dbut_utgetpid(), static_cast<int>(::getpid()));
  EXPECT_EQ(dbut_utDetermineVersion(), 1);
  EXPECT_EQ(dbut_utCheckTerm(), 1);
  char host[256];
  EXPECT_EQ(dbut_utgethostname(host, sizeof host), 0);
  EXPECT_GT(std::strlen(host), 0u);
  EXPECT_EQ(dbut_utGetStdHandleType(2), 0);
  EXPECT_EQ(dbut_utGetDriveType("/dev/shm"), 20) << "tmpfs";
  EXPECT_EQ(dbut_utGetDriveType("/no/such/place"), 0);
  // A file not made yet is on its directory's drive.
  EXPECT_EQ(dbut_utGetDriveType("/dev/shm/not-made-yet.lk"), 20);
  // The kind of the temporary directory's drive depends on the machine, so it is compared with the
  // directory's own answer and not with a number.
  EXPECT_EQ(dbut_utGetDriveType((dir_.path() / "not-made-yet.lk").c_str()),
            dbut_utGetDriveType(dir_.path().c_str()));
  EXPECT_EQ(dbut_utIsDir(dir_.path().c_str()), 1);
  EXPECT_EQ(dbut_utfchk(dir_.path().c_str(), nullptr), 463);
}

TEST_F(DbutFiles, StandardHandleKinds) {
  auto kind_of_stdout = [](const char* what) {
    // Standard output is replaced here, which must not happen to the test process itself.
    return kv::test::run_in_child([what](std::string& report) {
      int fds[2];
      int fd = -1;
      if (std::string(what) == "pipe" && ::pipe(fds) == 0) fd = fds[1];
      if (std::string(what) == "file") fd = ::open("/proc/self/exe", O_RDONLY);
      if (std::string(what) == "device") fd = ::open("/dev/null", O_WRONLY);
      // Status 2 marks a failed setup, so it cannot be mistaken for a wrong kind, which only shows
      // in the report.
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 2;
      report = std::to_string(dbut_utGetStdHandleType(1));
      return 0;
    });
  };
  for (auto [what, kind] : {std::pair{"file", "1"}, std::pair{"device", "2"}, std::pair{"pipe", "3"}}) {
    SCOPED_TRACE(what);
    auto outcome = kind_of_stdout(what);
    EXPECT_TRUE(outcome.exited && outcome.status == 0);
    EXPECT_EQ(outcome.report, kind);
  }
}

}  // namespace
