// Opening files by name: refused characters (no system call), double-byte
// names, the creation rules and the errno mapping, the reports 43 and 609;
// the existence check; directory listings and attribute tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "devevoza/support/os_dir.h"
#include "devevoza/support/os_file.h"
#include "io_fixture.h"

namespace {

namespace fs = std::filesystem;
using dvzfake::Value;

// Runs the file-opening, existence and directory routines against real files in the fixture's
// temporary directory, and reads the reports they issue from the recorded "msgn" calls. Opens are
// judged by three things together: the descriptor or -1, the errno left behind, and what is on
// disk afterwards. A report is expected just where a test passes kOpenReport and the name is not
// one of the refused ones. Descriptor counts taken before and after show whether a failed open or
// an early close leaks.
class OsFileTest : public dvztest::IoTest {
 protected:
  // The one message issued: its number with the name and the error number.
  static void expect_one_report(int64_t number, const std::string& name, int error) {
    // The assertion leaves this helper when the count is not one, so the index below cannot run
    // past the list.
    ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
    EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (std::vector<Value>{number, name, int64_t{error}}));
  }
};

TEST_F(OsFileTest, RefusedCharactersFailWithoutTouchingTheFileSystem) {
  const char* refused[] = {"a?b", "a*b", "a>b", "a<b", "a|b", "a\tb", "a\nb"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    int before = open_descriptors();
    // Cleared first, so that the EACCES below must come from this call and not from an earlier
    // failure.
    errno = 0;
    // Create, truncate and report are requested together: had the name been let through, a file
    // would appear, and had the failure been reported, the message list would not be empty.
    EXPECT_EQ(osOpen(path(name).c_str(), kOpenWriteOnly | kOpenCreate | kOpenTruncate, 0600, kOpenReport), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_FALSE(fs::exists(path(name)));
  }
  EXPECT_TRUE(messages().empty()) << "a refused name is not reported";
}

TEST_F(OsFileTest, ATrailByteThatLooksLikeARefusedCharacterIsAccepted) {
  // Under this code page \x81 is a lead byte, so the "|" after it is the second half of one
  // character and not a refused character.
  use_double_byte_code_page();
  std::string name = path("x\x81|y");
  int fd = osOpen(name.c_str(), kOpenWriteOnly | kOpenCreate | kOpenTruncate, 0600, 0);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(name));
  EXPECT_EQ(osOpen(path("x\x81|y|").c_str(), kOpenReadWrite, kNoPermission, 0), -1);
}

TEST_F(OsFileTest, CreationRulesAndErrorNumbers) {
  std::string existing = dir_.write("existing", "content").string();
  std::string file_as_dir = existing + "/below";
  struct Case {
    std::string name;
    int flags;
    int error;  // 0: opens
    const char* content_after;
  };
  // Creating without truncating demands a new file, so an existing one gives EEXIST and keeps its
  // content; with truncation the same file opens and is emptied. Truncation without creation does
  // not make a missing file. A path below a regular file, for which the system's own error is
  // ENOTDIR, is expected as ENOENT.
  const Case cases[] = {
      {existing, kOpenWriteOnly | kOpenCreate, EEXIST, "content"},
      {existing, kOpenWriteOnly | kOpenCreate | kOpenTruncate, 0, ""},
      {path("missing"), kOpenReadWrite, ENOENT, nullptr},
      {path("missing"), kOpenTruncate | kOpenWriteOnly, ENOENT, nullptr},
      {file_as_dir, kOpenReadWrite, ENOENT, nullptr},
      {path("made"), kOpenWriteOnly | kOpenCreate, 0, ""},
      {dir_.path().string(), kOpenWriteOnly, EACCES, nullptr},  // a directory: anything else is 13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " flags " + std::to_string(c.flags));
    // An earlier case may have emptied the file, so its content is put back before each case that
    // names it.
    if (c.name == existing) dir_.write("existing", "content");
    errno = 0;
    int fd = osOpen(c.name.c_str(), c.flags, 0600, 0);
    if (c.error) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    } else {
      EXPECT_GE(fd, 0);
      // Descriptors must carry close-on-exec, or a program started later would inherit them.
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      ::close(fd);
    }
    // A null here means there is no content to compare, as for a missing file or a directory.
    if (c.content_after) {
      EXPECT_EQ(read_file(c.name), c.content_after);
    }
  }
}

TEST_F(OsFileTest, AReportedFailureKeepsItsErrorNumber) {
  std::string existing = dir_.write("existing", "x").string();
  EXPECT_EQ(osOpen(existing.c_str(), kOpenWriteOnly | kOpenCreate, 0600, kOpenReport), -1);
  // Issuing the message happens after the failed open and must not disturb errno, because callers
  // read it after the return.
  EXPECT_EQ(errno, EEXIST);
  expect_one_report(kMsgOpenFailed, existing, EEXIST);
}

// Write-through waits for the data and what reading it back needs, not for
// every change of the file's times: a log written one block per commit
// would otherwise wait for a journal commit at each write.
TEST_F(OsFileTest, WriteThroughIsDataIntegrityOnly) {
  std::string file = dir_.write("log", "x").string();
  const int fd = osOpen(file.c_str(), kOpenReadWrite, kNoPermission, kOpenWriteThrough);
  ASSERT_GE(fd, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  ::close(fd);
  EXPECT_EQ(flags & O_DSYNC, O_DSYNC);
  // On Linux O_SYNC contains the O_DSYNC bit, so a plain non-zero test would succeed for both.
  // Comparing with the whole mask tells them apart.
  EXPECT_NE(flags & O_SYNC, O_SYNC) << "O_SYNC adds file-integrity waits";
}

TEST_F(OsFileTest, CreatingForReadAndWrite) {
  std::string file = dir_.write("rw", "old content").string();
  int fd = osOpenRW(file.c_str(), 0644, kOpenReport);
  ASSERT_GE(fd, 0);
  // The old text is longer than the new one: without truncation the file would read "new content"
  // instead of "new".
  EXPECT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(read_file(file), "new");
  std::string fresh = path("fresh");
  ::close(osOpenRW(fresh.c_str(), 0644, 0));
  // Starts zeroed, so a failed stat leaves mode 0 and the permission check below fails rather than
  // reading garbage.
  struct stat status {};
  ::stat(fresh.c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0600u);  // whatever permission is asked for
  EXPECT_TRUE(messages().empty());

  std::string nowhere = path("no/such/dir");
  // The same failure is provoked without and then with the report flag; the single message
  // expected at the end therefore belongs to the second call.
  EXPECT_EQ(osOpenRW(nowhere.c_str(), 0, 0), -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(osOpenRW(nowhere.c_str(), 0, kOpenReport), -1);
  EXPECT_EQ(errno, ENOENT);
  expect_one_report(kMsgCreateFailed, nowhere, ENOENT);
}

TEST_F(OsFileTest, ExistenceCheck) {
  std::string file = dir_.write("f", "").string();
  struct Case {
    std::string path;
    int result;
  };
  // A bare drive prefix counts as a directory, and a name below a regular file is simply not found
  // rather than an error of its own.
  const Case cases[] = {
      {file, kFound}, {path("missing"), kNotFound}, {dir_.path().string(), kIsDirectory},
      {".", kIsDirectory}, {"C:", kIsDirectory}, {file + "/x", kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(osFileCheck(c.path.c_str()), c.result);
  }
  int64_t modified = 0;
  EXPECT_EQ(osFileCheckTime(file.c_str(), &modified), kFound);
  EXPECT_GT(modified, 0);
}

// Collects the names into a set because a directory is read in no promised order. The null check
// follows a non-fatal expectation, since a function that returns a value cannot use the fatal
// form.
std::set<std::string> list(const std::string& directory) {
  std::set<std::string> names;
  DirListing* listing = osDirOpen(directory.c_str());
  EXPECT_NE(listing, nullptr);
  if (!listing) return names;
  while (const char* name = osDirNext(listing)) names.insert(name);
  // Asking again after the end must give null again and not restart the listing.
  EXPECT_EQ(osDirNext(listing), nullptr);
  osDirClose(listing);
  return names;
}

TEST_F(OsFileTest, DirectoryListingsAndAttributeTests) {
  // Listed before anything is written, so just the two entries that the system itself supplies
  // appear.
  EXPECT_EQ(list(dir_.path().string()), (std::set<std::string>{".", ".."}));
  std::string file = dir_.write("a", "").string();
  dir_.write(".hidden", "");
  EXPECT_EQ(list(dir_.path().string()), (std::set<std::string>{".", "..", "a", ".hidden"}));
  EXPECT_EQ(osDirOpen(file.c_str()), nullptr);
  EXPECT_EQ(osDirOpen(path("missing").c_str()), nullptr);

  // Counted around an open and close with no read between them: closing must release the
  // descriptor even when the end was not reached.
  int before = open_descriptors();
  osDirClose(osDirOpen(dir_.path().c_str()));  // closed before it was read to its end
  EXPECT_EQ(open_descriptors(), before);

  EXPECT_TRUE(osIsDir(file.c_str()));  // a regular file, as its callers expect
  EXPECT_FALSE(osIsDir(dir_.path().c_str()));
  EXPECT_TRUE(osIsDirAttr(dir_.path().c_str()));
  EXPECT_FALSE(osIsDirAttr(file.c_str()));
  EXPECT_TRUE(osCanReadWrite(file.c_str()));
  ::chmod(file.c_str(), 0400);
  // Mode 0400 takes the write permission away, but root passes permission checks regardless, so
  // the expected answer depends on who runs the test.
  EXPECT_EQ(osCanReadWrite(file.c_str()), ::geteuid() == 0);
  EXPECT_FALSE(osCanReadWrite(path("missing").c_str()));

  // Filled with text beforehand, so that the empty string below has to be written by the call.
  char drives[16] = "junk";
  EXPECT_EQ(osDriveList(drives, sizeof drives), 0);
  EXPECT_STREQ(drives, "");
}

}  // namespace
