// The lock file beside a database: created with the mode, process and host
// and held while the database is open; another opener (here: another open
// file description, as a second process would have) is refused by the mode
// it finds; a lock file nobody holds is stale and replaced whatever it
// holds; a held one too short to read or of an unknown mode is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/om/lock_file.h"
#include "devevoza/support/dbut_files.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once. A caller that reads at fixed offsets therefore needs the file to exist and
// be long enough.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating leaves exactly `bytes` in the file, so a three-byte lock file really is three bytes
// long.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Contents of full length with only the mode and process set; the remaining bytes, the host field
// among them, stay zero.
std::vector<uint8_t> lockContents(uint32_t mode, uint32_t process) {
  std::vector<uint8_t> bytes(kLkBytes, 0);
  storeLE32(bytes.data() + kLkMode, mode);
  storeLE32(bytes.data() + kLkProcess, process);
  return bytes;
}

// A lock file another opener holds: its own descriptor under the lock.
struct Holder {
  int fd = -1;
  explicit Holder(const std::string& path) {
    // There is no O_CREAT, so the file must be written before a Holder is made. This open gives a
    // file description of its own, which is what lets its lock conflict with a later opener in the
    // same process.
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The lock call reports success with a nonzero value.
    EXPECT_NE(dbut_utLockLkFile(fd), 0);
  }
  // Closing the descriptor gives up the lock but leaves the file in place.
  ~Holder() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice. No move is declared either, so a Holder has to
  // be constructed where it lives.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
};

TEST(LockFile, TheOpenerHoldsItAndASecondOpenerIsRefusedWithTheHolderNamed) {
  kv::test::TempDir dir;
  const std::string db = (dir.path() / "sales").string();
  envtest::Context c;
  ASSERT_EQ(dbLockFileCreate(c.context, kLockSingleUser, db, true), 0);
  // The ".db" ending is replaced, not extended: "sales.db" gives "sales.lk". The cases further
  // down pass the bare name and rely on the same path.
  const std::string path = dbLockFilePath(db + ".db");
  EXPECT_EQ(path, db + ".lk");
  const std::vector<uint8_t> bytes = fileBytes(path);
  // An assertion, because the reads below use fixed offsets into these bytes.
  ASSERT_EQ(bytes.size(), size_t{kLkBytes});
  EXPECT_EQ(loadLE32(bytes.data() + kLkMode), uint32_t{kLockSingleUser});
  EXPECT_EQ(loadLE32(bytes.data() + kLkProcess), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(bytes[kLkHost + kLkHostBytes - 1], 0) << "the host name ends within its field";
  // The database itself is never written here, so the lock file is the one entry expected; a
  // leftover working file would make the count 2.
  EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path()), fs::directory_iterator(), [](auto&) { return true; }),
            1)
      << "no file of the creation is left beside it";

  envtest::Context other;
  // The value returned on refusal is the mode read from the holder's file. Here it equals the
  // requested mode; the table in the next test uses modes that differ.
  EXPECT_EQ(dbLockFileCreate(other.context, kLockSingleUser, db, true), kLockSingleUser);
  const envtest::Message* inUse = other.log.find(kMsgInUseSingleUser);
  ASSERT_NE(inUse, nullptr) << ::testing::PrintToString(other.log.numbers());
  EXPECT_EQ(inUse->texts, std::vector<std::string>{path});
  const envtest::Message* holder = other.log.findFormat("%BThe lock file %s is held by %s.");
  ASSERT_NE(holder, nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix test: the text must
  // begin with "process" and this process's number, and whatever follows is left open.
  EXPECT_EQ(holder->texts.at(1).rfind("process " + std::to_string(::getpid()), 0), 0u) << holder->texts.at(1);

  // Deleting must also end the first context's hold, or the second create below would be refused
  // again.
  dbLockFileDelete(c.context, db);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(dbLockFileCreate(other.context, kLockSingleUser, db, true), 0) << "free again";
  dbLockFileDelete(other.context, db);
}

// A lock file found in the way, held by another opener or by nobody.
struct Found {
  const char* name;
  std::vector<uint8_t> contents;
  bool held;
  // 0 means the lock file was created for this opener; otherwise it is the mode found, or
  // kLockTooShort.
  int result;   // dbLockFileCreate's
  int message;  // the first numbered message, 0 none
};

TEST(LockFile, ALockFileInTheWayIsJudgedByItsHolderAndMode) {
  const std::vector<Found> cases = {
      {"stale, single user", lockContents(kLockSingleUser, 999999), false, 0, 0},
      {"stale, multi-user", lockContents(kLockMultiUser, 999999), false, 0, 0},
      {"stale, 3 bytes", {1, 0, 0}, false, 0, 0},
      {"held, multi-user", lockContents(kLockMultiUser, 1), true, kLockMultiUser, kMsgInUseMultiUser},
      {"held, broker opening", lockContents(kLockBrokerOpening, 1), true, kLockBrokerOpening, kMsgInUseMultiUser},
      {"held, written by another tool", lockContents(kLockOtherTool, 1), true, kLockOtherTool, kMsgLockOtherMode},
      {"held, 3 bytes", {1, 0, 0}, true, kLockTooShort, kMsgLockTruncated},
      {"held, mode 0", lockContents(0, 1), true, 0, 0},
  };
  for (const Found& f : cases) {
    SCOPED_TRACE(f.name);
    kv::test::TempDir dir;
    const std::string db = (dir.path() / "sales").string();
    const std::string path = dbLockFilePath(db);
    writeBytes(path, f.contents);
    // Filled only for held cases, after the file is written. It lives to the end of the iteration,
    // so the lock is still held during the create and the comparison of the bytes, and is released
    // before the directory goes.
    std::optional<Holder> holder;
    if (f.held) holder.emplace(path);
    envtest::Context c;
    EXPECT_EQ(dbLockFileCreate(c.context, kLockSingleUser, db, true), f.result);
    if (f.message != 0) {
      // Only the first message is compared; others may follow it.
      ASSERT_FALSE(c.log.messages.empty());
      EXPECT_EQ(c.log.messages.front().number, f.message);
    }
    if (f.result == 0) {
      EXPECT_EQ(c.log.find(kMsgLockNotCreated), nullptr) << ::testing::PrintToString(c.log.numbers());
      // The process number tells a replaced file from one left in place: the stale cases start
      // with 999999, and the file must now carry this process's own number.
      EXPECT_EQ(loadLE32(fileBytes(path).data() + kLkProcess), static_cast<uint32_t>(::getpid()));
      dbLockFileDelete(c.context, db);
    } else {
      EXPECT_EQ(fileBytes(path), f.contents) << "another opener's lock file is left alone";
    }
  }
}

TEST(LockFile, AHeldLockFileOfAnUnknownModeIsFatal) {
  kv::test::TempDir dir;
  const std::string db = (dir.path() / "sales").string();
  writeBytes(dbLockFilePath(db), lockContents(9, 1));
  // Without a holder the file would count as stale and be replaced, and mode 9 would never be
  // judged.
  Holder holder(dbLockFilePath(db));
  envtest::Context c;
  // The status is set only if the call ended fatally; an ordinary return leaves it empty, which
  // the check below rejects.
  const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] {
    dbLockFileCreate(c.context, kLockSingleUser, db, true);
  });
  EXPECT_TRUE(fatal.has_value());
  EXPECT_NE(c.log.find(kMsgLockBadMode), nullptr);
}

}  // namespace
