/*
 * Checks how crLocate turns a name into a loaded procedure: from the cache, from an r-code file or
 * library along the search path, or by compiling a source. The fixture builds directories "one"
 * and "two", puts them on the path in that order through its own RuntimeContext, and installs a
 * compile hook that records its calls. Tests place files with chosen modification times, locate a
 * name and compare the descriptor, the messages and the number of compiles. Context, hook and
 * startup keys are global, so TearDown puts them back.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../devevoza/support/library_writer.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_library.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/runtime_context.h"
#include "proc_cache_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What the compile hook of a test saw and answers.
struct CompileScript {
  std::vector<std::string> paths;
  // Returned by the hook; a negative value makes it refuse the source.
  int result = 0;
};
// The hook is a plain function with no room for test data, so it reaches the running test's script
// here. It is set together with crCompileHook and is null otherwise.
CompileScript* g_compile = nullptr;
// Stands for what the compiler reports about a source it refuses.
constexpr int64_t kCompilerMessage = 247;

// Compiles a small procedure into the segment lists, as the compiler would.
int scriptedCompile(const char* path, const char*) {
  // Recorded before the outcome is decided, so refused sources count as attempts too.
  g_compile->paths.emplace_back(path);
  if (g_compile->result < 0) {
    // The compiler reports the error itself; the test of a refused source checks that the locator
    // adds no message of its own.
    msgn(kCompilerMessage, {"b.p"});
    return g_compile->result;
  }
  dvztest::compileSample({false, false, false, false});
  return g_compile->result;
}

class ProcLocateTest : public dvztest::ProcCacheTest {
 protected:
  void SetUp() override {
    ProcCacheTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "kv_loc_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "two");
    setPath({"one", "two"});
    rcode_ = dvztest::sampleRcode(root_, {false, true, false, false});
    // Kept for TearDown, since the context put in its place is a member of the fixture and ends
    // with it.
    wasContext_ = rtContext;
    rtContext = &context_;
    g_compile = &compile_;
    crCompileHook = scriptedCompile;
    // Run at both ends, so that a key set by one test reaches neither the next nor tests of other
    // fixtures.
    clearLocateKeys();
  }
  void TearDown() override {
    // Libraries are closed before their files are removed and before the base fixture goes.
    for (int16_t n = 1; n < 200; ++n)
      if (ProcLibrary* library = crLibByIndex(n)) crLibClose(library);
    crCompileHook = nullptr;
    g_compile = nullptr;
    rtContext = wasContext_;
    clearLocateKeys();
    fs::remove_all(root_);
    ProcCacheTest::TearDown();
  }

  static void clearLocateKeys() {
    // These keys count by being present, as tests set them with an empty text, so they are erased
    // and not set to a value.
    for (StartupKey key : {StartupKey::QuickRequest, StartupKey::NeverRcode, StartupKey::CheckSystemNames})
      drargs().others.erase(startupKeyRow(key).name);
  }
  void setPath(std::initializer_list<const char*> entries) {
    path_.clear();
    for (const char* entry : entries) path_ += (path_.empty() ? "" : ",") + (root_ / entry).string();
    // dvzpath points into path_, so a change to path_ has to go through this method to keep the
    // pointer valid.
    context_.dvzpath = path_.data();
  }
  std::string write(const std::string& relative, const Bytes& bytes, time_t modified = 1000000) {
    const std::string path = (root_ / relative).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the time is set, as a later flush would write to the file and replace the
    // chosen time with the present one.
    out.close();
    const timeval times[2] = {{modified, 0}, {modified, 0}};
    ::utimes(path.c_str(), times);
    return path;
  }
  // Locates with the arguments; the use the locator takes is given back at
  // once, as the procedure's return would.
  int locate(const char* name, ProcDesc** out, int argCount = 0) {
    int status = 0;
    ProcDesc* caller = nullptr;
    // Two entries only, so argCount may be at most 2.
    const char* args[] = {"x", "y"};
    const int result = crLocate(name, kRequestRun, argCount, args, &status, out, &caller);
    if (result == 0) {
      // A successful locate counts one use. Tests that need a running procedure add it back
      // themselves.
      --(*out)->cr_use_count;
    } else {
      // A failure is also reported through the status, with this fixed value.
      EXPECT_EQ(status, -1111);
    }
    return result;
  }

  fs::path root_;
  std::string path_;
  RuntimeContext context_{};
  RuntimeContext* wasContext_ = nullptr;
  Bytes rcode_;
  CompileScript compile_;
};

TEST_F(ProcLocateTest, RcodeIsReadOnceAndReusedWhileItsFileIsUnchanged) {
  write("two/a.r", rcode_);
  ProcDesc* first = nullptr;
  ASSERT_EQ(locate("a.p", &first), 0);
  // The descriptor is named after the file found, although "a.p" was asked for.
  EXPECT_STREQ(first->name, "a.r");
  EXPECT_EQ(first->rcodeTime, 1000000u);
  EXPECT_EQ(rcProcDir.current, first);
  // Same time stamp, other bytes: the file is not read again.
  write("two/a.r", Bytes(200, 0x5a));
  ProcDesc* again = nullptr;
  ASSERT_EQ(locate("a.p", &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  // A newer file replaces the cached copy.
  write("two/a.r", rcode_, 2000000);
  ProcDesc* newer = nullptr;
  // Asking by the r-code name reaches the same entry. The count of 1 below shows that the older
  // copy was unloaded, so "first" must not be used from here on.
  ASSERT_EQ(locate("a.r", &newer), 0);
  EXPECT_EQ(newer->rcodeTime, 2000000u);
  EXPECT_EQ(rcProcLookup("a.r"), newer);
  EXPECT_EQ(rcProcDir.loadedCount, 1);
}

TEST_F(ProcLocateTest, QuickRequestKeepsTheCachedCopyOfAChangedFile) {
  drargsSet(StartupKey::QuickRequest, "");
  write("one/a.r", rcode_);
  ProcDesc* first = nullptr;
  ASSERT_EQ(locate("a.p", &first), 0);
  // Both the time and the bytes change, yet with QuickRequest the cached copy is returned and the
  // unreadable file is left alone.
  write("one/a.r", Bytes(200, 0x5a), 3000000);
  ProcDesc* again = nullptr;
  ASSERT_EQ(locate("a.p", &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ProcLocateTest, ACopyInUseIsKeptUntilItsLastUseButLeavesTheDirectory) {
  write("one/a.r", rcode_);
  ProcDesc* running = nullptr;
  ASSERT_EQ(locate("a.p", &running), 0);
  // Plays a procedure still running. Its replacement takes over the name, so two copies are loaded
  // while a lookup finds only the newer; rcProcDone then ends the last use and frees the old one.
  ++running->cr_use_count;
  write("one/a.r", rcode_, 2000000);
  ProcDesc* newer = nullptr;
  ASSERT_EQ(locate("a.p", &newer), 0);
  EXPECT_NE(newer, running);
  EXPECT_EQ(rcProcLookup("a.r"), newer);
  EXPECT_EQ(rcProcDir.loadedCount, 2);
  rcProcDone(running);
  EXPECT_EQ(rcProcDir.loadedCount, 1);
  EXPECT_EQ(rcProcLookup("a.r"), newer);
}

TEST_F(ProcLocateTest, LibraryMembersAreFoundAlongThePath) {
  const Bytes library = dvztest::writeLibrary(kLibFormatFile, {{"a.r", rcode_}});
  write("two/lib.pl", library);
  ProcDesc* member = nullptr;
  ASSERT_EQ(locate("lib.pl<<a.r>>", &member), 0);
  EXPECT_NE(member->cr_lib_name, 0);
  // A member is cached under the full path of its library, which is how the plain name below leads
  // to the same descriptor.
  EXPECT_EQ(std::string(member->name), (root_ / "two/lib.pl").string() + "<<a.r>>");
  // A library named on the path is searched for plain names.
  setPath({"one", "two/lib.pl"});
  ProcDesc* plain = nullptr;
  ASSERT_EQ(locate("a.p", &plain), 0);
  EXPECT_EQ(plain, member);
  // With two arguments a library on the path is not searched.
  ProcDesc* none = nullptr;
  dvzfake::reset();
  EXPECT_EQ(locate("a.p", &none, 2), 1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgLocateNotFound}));
}

// A good a.r lies further along the path in "two", but the damaged one in "one" is met first and
// ends the search with its message. A damaged member of a library fails in the same way.
TEST_F(ProcLocateTest, DamagedRcodeFailsInsteadOfBeingPassedOver) {
  write("one/a.r", Bytes(200, 0x5a));
  write("two/a.r", rcode_);
  write("two/lib.pl", dvztest::writeLibrary(kLibFormatFile, {{"b.r", Bytes(200, 0x5a)}}));
  for (const char* name : {"a.p", "lib.pl<<b.r>>"}) {
    SCOPED_TRACE(name);
    dvzfake::reset();
    ProcDesc* proc = nullptr;
    EXPECT_EQ(locate(name, &proc), 1);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRcNotRcode}));
    EXPECT_EQ(rcProcDir.loadedCount, 0);
  }
}

struct Refusal {
  const char* label;
  std::string name;
  int argCount;
  int64_t message;
};

TEST_F(ProcLocateTest, NamesThatCannotBeRunAreRefusedWithTheirMessage) {
  fs::create_directories(root_ / "two/sub");
  ASSERT_EQ(::mkfifo((root_ / "one/pipe").c_str(), 0600), 0);
  // The long names pass their limits narrowly: 299 + 2 is 301 characters against 300, and 302 + 2
  // is 304 against 302. The base name of 256 + 2 is 258 against 257, yet still below 300, so it is
  // the base limit that refuses it.
  const Refusal cases[] = {
      {"empty", "", 0, kMsgLocateEmptyName},
      {"directory", "sub", 0, kMsgLocateIsDirectory},
      {"pipe", "pipe", 0, kMsgLocateNotAFile},
      {"nowhere", "missing.p", 0, kMsgLocateNotFound},
      {"member not r-code", "x.p<<y>>", 0, kMsgLocateMemberNotRcode},
      {"member with arguments", "lib.pl<<a.r>>", 2, kMsgLocateLibraryArguments},
      {"plain name over 300", std::string(299, 'n') + ".p", 0, kMsgLocateNameTooLong},
      {"member over 302", "lib.pl<<" + std::string(302, 'm') + ".r>>", 0, kMsgLocateNameTooLong},
      {"base name over 257", std::string(256, 'b') + ".p", 0, kMsgLocateBaseTooLong},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    ProcDesc* proc = nullptr;
    EXPECT_EQ(locate(c.name.c_str(), &proc, c.argCount), 1);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
    EXPECT_EQ(proc, nullptr);
  }
  // None of the refused names got as far as the compiler.
  EXPECT_TRUE(compile_.paths.empty());
}

TEST_F(ProcLocateTest, ASourceWithoutRcodeIsCompiledOnceAndReused) {
  const std::string source = write("one/b.p", Bytes{'/', '*', '*', '/'});
  ProcDesc* compiled = nullptr;
  ASSERT_EQ(locate("b.p", &compiled), 0);
  EXPECT_EQ(compile_.paths, (std::vector<std::string>{source}));
  EXPECT_STREQ(compiled->name, "b.p");
  EXPECT_TRUE(compiled->cr_save & kSaveCompiled);
  // The compiled procedure must be runnable at once and carry kVersionCompiled in place of a
  // version read from a file.
  EXPECT_FALSE(compiled->crdir_flags & kDirNotRunnable);
  EXPECT_EQ(compiled->version, kVersionCompiled);
  EXPECT_GE(compiled->acodeSegs[0], 0);
  ProcDesc* again = nullptr;
  ASSERT_EQ(locate("b.p", &again), 0);
  EXPECT_EQ(again, compiled);
  // Still one path recorded: the second locate used the cached compile.
  EXPECT_EQ(compile_.paths.size(), 1u);
  // An r-code file found later on the path does not hide the cached compile.
  write("two/b.r", rcode_);
  ASSERT_EQ(locate("b.p", &again), 0);
  EXPECT_EQ(again, compiled);
}

TEST_F(ProcLocateTest, NeverRcodeCompilesTheSourceBesideAnRcodeFile) {
  // With this key the r-code file is passed over although it lies in the same directory, and the
  // descriptor lacks the kSaveFromFile mark.
  drargsSet(StartupKey::NeverRcode, "");
  write("one/c.r", rcode_);
  write("one/c.p", Bytes{'/', '*', '*', '/'});
  ProcDesc* proc = nullptr;
  ASSERT_EQ(locate("c.p", &proc), 0);
  EXPECT_EQ(compile_.paths.size(), 1u);
  EXPECT_FALSE(proc->cr_save & kSaveFromFile);
}

TEST_F(ProcLocateTest, ASourceTheCompilerRefusesFailsWithTheCompilersMessage) {
  write("one/bad.p", Bytes{'?'});
  compile_.result = kCompileFailed;
  ProcDesc* proc = nullptr;
  EXPECT_EQ(locate("bad.p", &proc), 1);
  // Just the compiler's own message: no "not found" follows, the source is tried once, and no
  // half-made descriptor stays behind.
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kCompilerMessage}));
  EXPECT_EQ(compile_.paths.size(), 1u);
  EXPECT_EQ(rcProcLookup("bad.p"), nullptr);
  EXPECT_EQ(rcProcDir.loadedCount, 0);
}

TEST_F(ProcLocateTest, TheDebuggerSegmentIsReadOnFirstUseAndHeldUntilDone) {
  // Starts from empty lists, so the file written below holds only what is compiled here plus the
  // 24 debugger bytes.
  rcSegPoolsRelease();
  rcSegPoolsInit();
  dvztest::compileSample({false, false, false, false});
  std::memset(rcDebugAlloc(24), 0x77, 24);
  ProcDesc* built = rcProcNew();
  rcProcBindSegments(built, nullptr, 0);
  const std::string path = (root_ / "one/d.r").string();
  rcWriteFile(path.c_str(), built);
  rcProcUnload(&built);
  ::utimes(path.c_str(), std::array<timeval, 2>{timeval{1000000, 0}, timeval{1000000, 0}}.data());

  ProcDesc* proc = nullptr;
  ASSERT_EQ(locate("d.p", &proc), 0);
  EXPECT_EQ(proc->debugSeg, -1) << "not read with the procedure";
  uint32_t time = 0;
  // Reads the debugger segment from the file on this first request and also returns the
  // procedure's time stamp.
  const uint8_t* debug = rcDebugSegGet(nullptr, "d.r", &time);
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(time, 1000000u);
  EXPECT_EQ(Bytes(debug, debug + 24), Bytes(24, 0x77));
  // Valid only now, as debugSeg was -1 before the request.
  const auto number = static_cast<uint16_t>(proc->debugSeg);
  EXPECT_EQ(xbRegs.table[number].useCount, 2) << "the descriptor's and this caller's";
  // Takes the data pointer, not the segment number, and gives back this caller's use; the
  // descriptor's own keeps the segment loaded.
  DoneSegment(debug);
  EXPECT_EQ(xbRegs.table[number].useCount, 1);
  // An r-code name that is not loaded gives null without a message.
  EXPECT_EQ(rcDebugSegGet(nullptr, "none.r", &time), nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

}  // namespace
