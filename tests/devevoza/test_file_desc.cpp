// File descriptors set up by kind, the refusals 533 and 534 through the
// context's message routine, and the plug-in property call.
#include <cstring>
#include <string>
#include <type_traits>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/support/file_desc.h"
#include "runtime_fixture.h"

namespace {

// Pins how a file descriptor is filled in from its kind, and what is reported when that cannot be
// done. Valid kinds are checked field by field against a table, starting from values that make an
// untouched field visible. Refusals are read from the recorded message calls, and the plug-in
// property call is checked through a callback that writes down what it received.
class FileDescTest : public dvztest::RuntimeTest {};

// The storage environment defines the numbered-message routine returning
// the callback's result; the callers' view of it must declare the same
// type, or the one symbol has two signatures across the program.
static_assert(std::is_same_v<decltype(&dbMessageNumber), int (*)(DsmContext*, int, MsgArgs)>);

TEST_F(FileDescTest, RoutinePairsAreInstalledByKind) {
  // The kind decides two things separately: which handles take the number passed in, and which of
  // the two routine pairs are installed. kFileSecondPair stores no handle, so both keep the -1
  // they started with.
  struct Case {
    int kind;
    int read_handle;
    int write_handle;
    FileReadRoutine read;
    FileWriteRoutine write;
    FileReadRoutine read2;
    FileWriteRoutine write2;
  };
  const Case cases[] = {
      {kFileDirect, 7, 7, fdReadFirst, fdWriteFirst, nullptr, nullptr},
      {kFileHandleOnly, 7, -1, nullptr, nullptr, nullptr, nullptr},
      {kFileSecondBoth, 7, 7, fdReadSecond, fdWriteSecond, fdReadSecond, fdWriteSecond},
      {kFileSecondPair, -1, -1, nullptr, nullptr, fdReadSecond, fdWriteSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FileDesc file{};
    // Filling the name with 'x' first means the NUL expected in its last byte can only come from
    // the call clearing the area beyond the nine-character name.
    std::memset(file.name, 'x', sizeof file.name);
    // Zero is a valid descriptor number, so -1 is used to mark a handle the call did not set.
    file.readHandle = file.writeHandle = -1;
    EXPECT_EQ(utFileDescInit(nullptr, &file, "sports.d1", 7, c.kind), 0);
    EXPECT_STREQ(file.name, "sports.d1");
    EXPECT_EQ(file.name[sizeof file.name - 1], '\0') << "the name area is cleared";
    EXPECT_EQ(file.readHandle, c.read_handle);
    EXPECT_EQ(file.writeHandle, c.write_handle);
    EXPECT_EQ(file.read, c.read);
    EXPECT_EQ(file.write, c.write);
    EXPECT_EQ(file.read2, c.read2);
    EXPECT_EQ(file.write2, c.write2);
  }
  const std::string long_name(400, 'n');
  FileDesc file{};
  utFileDescInit(nullptr, &file, long_name.c_str(), 3, kFileDirect);
  // An overlong name is cut to leave room for the terminator and is not refused: no message is
  // recorded.
  EXPECT_EQ(std::strlen(file.name), sizeof file.name - 1);
  EXPECT_TRUE(dvzfake::calls_of("dbMessageNumber").empty());
}

TEST_F(FileDescTest, AMissingDescriptorOrAnotherKindIsReported) {
  DsmContext context{};
  FileDesc file{};
  // The first 3 is the handle and the second is the kind, which is the part refused with 534. The
  // null descriptor below gives 533.
  EXPECT_EQ(utFileDescInit(&context, &file, "x", 3, 3), 1);
  EXPECT_EQ(utFileDescInit(&context, nullptr, "x", 3, kFileDirect), 1);
  const auto reports = dvzfake::calls_of("dbMessageNumber");
  ASSERT_EQ(reports.size(), 2u);
  // The context is argument 0, so the message number is argument 1.
  EXPECT_EQ(std::get<int64_t>(reports[0].args[1]), 534);
  EXPECT_EQ(std::get<int64_t>(reports[1].args[1]), 533);
}

// The text goes into the string behind the user pointer, and the return value of 5 lets the test
// see that the callback's result is handed back.
int property(void* user, const char* name, const char* value, int flags, void* scratch) {
  *static_cast<std::string*>(user) = std::string(name) + "=" + value + "/" + std::to_string(flags) +
                                     (scratch ? "+scratch" : "");
  return 5;
}

TEST_F(FileDescTest, ThePropertyCallPassesAScratchArea) {
  std::string seen;
  EXPECT_EQ(pmPropertiesCall(property, &seen, "level", "2"), 5);
  EXPECT_EQ(seen, "level=2/0+scratch");
}

}  // namespace
