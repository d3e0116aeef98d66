// Writing out every open extent file of a database context: both
// descriptors of each file, failures counted, nothing without a table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/support/file_desc.h"
#include "tests/support/temp_dir.h"

namespace {

// An extent file table of the given slots (slot 0 unused).
struct Table {
  // Owns the bytes that table points into, so the pointer is good only while this object lives. A
  // copied Table would still point into the first one's storage.
  std::vector<std::byte> storage;
  ExtentFileTable* table;
  // The pointer array trails the header, so the size is its offset plus one pointer per file and
  // one for slot 0: four files need five pointers.
  explicit Table(const std::vector<ExtentFile*>& files)
      : storage(offsetof(ExtentFileTable, files) + (files.size() + 1) * sizeof(ExtentFile*)) {
    table = reinterpret_cast<ExtentFileTable*>(storage.data());
    // Both counts include the unused slot 0, so the last file sits at index count - 1.
    table->count = table->capacity = static_cast<uint32_t>(files.size() + 1);
    table->files[0] = nullptr;
    for (size_t i = 0; i < files.size(); ++i) table->files[i + 1] = files[i];
  }
};

TEST(FlushAllFiles, WritesOutBothDescriptorsOfEveryOpenFile) {
  kv::test::TempDir dir;
  const int buffered = ::open(dir.write("a.d1", "x").c_str(), O_RDWR);
  const int direct = ::open((dir.path() / "a.d1").c_str(), O_RDWR | O_DSYNC);
  const int other = ::open(dir.write("b.d1", "y").c_str(), O_RDWR);
  // Closed again below to get a number that refers to nothing. No file may be opened between that
  // close and the flushes, since the system could hand the same number out again.
  const int closed = ::open(dir.write("c.d1", "z").c_str(), O_RDWR);
  ASSERT_GT(closed, 0);
  ::close(closed);  // its number is no open descriptor now
  ExtentFile both{}, shared{}, broken{}, notOpen{};
  both.bufferedFd = buffered;
  both.directFd = direct;
  // One descriptor in both fields must not count as a failure.
  shared.bufferedFd = shared.directFd = other;
  broken.bufferedFd = other;
  broken.directFd = closed;
  DbEnvironment env{};
  DsmContext context{};
  context.environment = &env;

  const struct {
    const char* name;
    std::vector<ExtentFile*> files;
    // The broken entry stands between two good ones, so a result of 1 shows that its neighbours
    // add nothing to the count.
    int failed;
  } cases[] = {
      {"open files, a free slot and one not open", {&both, nullptr, &shared, &notOpen}, 0},
      {"a descriptor that is not open", {&both, &broken, &shared}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.files);
    // The table lives for one pass of the loop, so this pointer must be replaced before the next
    // flush; after the loop it is set to null.
    env.extentFiles = table.table;
    EXPECT_EQ(utFlushAllFiles(&context), c.failed);
  }
  // From here a link is removed one step at a time, first the table, then the environment, then
  // the context, and each level must return 0.
  env.extentFiles = nullptr;
  EXPECT_EQ(utFlushAllFiles(&context), 0) << "no table";
  context.environment = nullptr;
  EXPECT_EQ(utFlushAllFiles(&context), 0) << "no environment";
  EXPECT_EQ(utFlushAllFiles(nullptr), 0);
  for (int fd : {buffered, direct, other}) ::close(fd);
}

}  // namespace
