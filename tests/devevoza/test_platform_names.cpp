// Platform names, library loading, standard output, the callback registry,
// the database-name check, the absent OS-COMMAND runner and the stand-ins
// that answer with a message or pass a text on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "devevoza/support/condition.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/stand_ins.h"
#include "runtime_fixture.h"
#include "tests/support/driver_loader.h"
#include "tests/support/forked_child.h"

namespace {

using dvzfake::Value;

// Checks a mixed group of platform helpers, mostly through their return values and the messages
// recorded by the fakes. Several tests touch state shared by the whole process, namely the output
// sink, the callback registry, the heap's refuse switch and the condition word, and put it back
// before they end. Work that would disturb the test's own standard input runs in a child process,
// which sends its result back as text.
class PlatformNamesTest : public dvztest::RuntimeTest {
 protected:
  // Gathers the arguments of the issued messages in order, the number first, so that a test can
  // compare the whole sequence at once.
  static std::vector<std::vector<Value>> reports() {
    std::vector<std::vector<Value>> out;
    for (const auto& call : dvzfake::calls_of("msgn")) out.push_back(call.args);
    return out;
  }
};

TEST_F(PlatformNamesTest, FixedNames) {
  EXPECT_STREQ(osWindowSystem(), "TTY");
  EXPECT_EQ(osPlatformId(), 2);
  EXPECT_STREQ(utDvzVersion(), "9.1D");
  // The user name depends on the machine, so just its greatest length is checked.
  EXPECT_LE(std::string(osUserName()).size(), 255u);
}

TEST_F(PlatformNamesTest, TheConsoleNameDependsOnWhatStandardInputIs) {
  // Standard input is replaced in a child, so the test's own stays intact.
  auto console_with_stdin = [](const char* kind) {
    return kv::test::run_in_child([kind](std::string& report) {
      int fd = -1;
      int pipe_fds[2];
      if (std::string(kind) == "file") fd = ::open("/proc/self/exe", O_RDONLY);
      if (std::string(kind) == "pipe" && ::pipe(pipe_fds) == 0) fd = pipe_fds[0];
      if (std::string(kind) == "terminal") fd = ::open("/dev/null", O_RDONLY);  // a character device
      // Status 2 marks a failed preparation, so it cannot be mistaken for an answer about the
      // console.
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) return 2;
      const char* name = osConsoleName(0);
      // A null name cannot be sent as text, so it is reported as "none".
      report = name ? name : "none";
      return 0;
    });
  };
  struct Case {
    const char* kind;
    const char* name;
  };
  for (const Case& c : {Case{"file", "none"}, Case{"pipe", "none"}, Case{"terminal", "CON:"}}) {
    SCOPED_TRACE(c.kind);
    auto outcome = console_with_stdin(c.kind);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, c.name);
  }
}

TEST_F(PlatformNamesTest, LoadingALibraryFillsTheTableOrUnloadsOnAMissingName) {
  const std::string library = kv::test::built_library("tests/support/libkv_loader_probe.so");
  // The row holding kProcsEnd closes a table. With no rows before it, the library is loaded and
  // nothing is looked up.
  const ProcRow empty[] = {{nullptr, kProcsEnd}};
  void* handle = osLoadProcs(library.c_str(), empty);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle, kProcsMissing);
  ::dlclose(handle);

  void* answer = nullptr;
  const ProcRow found[] = {{&answer, "kv_probe_answer"}, {nullptr, kProcsEnd}};
  handle = osLoadProcs(library.c_str(), found);
  ASSERT_NE(handle, kProcsMissing);
  ASSERT_NE(answer, nullptr);
  // Calling through the filled pointer shows that it is the function itself and not merely some
  // non-null address.
  EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
  ::dlclose(handle);

  void* hidden = nullptr;
  const ProcRow missing[] = {{&answer, "kv_probe_answer"}, {&hidden, "kv_probe_hidden"}, {nullptr, kProcsEnd}};
  // One missing name fails the whole table even though the first row resolves. The result is a
  // marker, not a handle, so it must not be passed to dlclose.
  EXPECT_EQ(osLoadProcs(library.c_str(), missing), kProcsMissing);
  // RTLD_NOLOAD gives a handle just for a library already in memory. The earlier handles had to be
  // closed first, since a reference left open would keep it loaded.
  EXPECT_EQ(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stays loaded";
  // A library that cannot be loaded gives null, distinct from kProcsMissing for one that lacks a
  // name.
  EXPECT_EQ(osLoadProcs("libkv-no-such-library.so", empty), nullptr);
}

// The sink receives data and length but no pointer of its own, so the text is gathered in a global
// that the test clears first.
std::string g_sunk;
void sink(const char* data, size_t length) { g_sunk.append(data, length); }

TEST_F(PlatformNamesTest, StandardOutputGoesThroughTheInstalledSink) {
  g_sunk.clear();
  osSetStdoutSink(sink);
  // The answer is 0 for success, not the number of bytes written.
  EXPECT_EQ(osWriteStdout("text\n", 5), 0);
  // Taken out before the check, so later output does not end up in g_sunk.
  osSetStdoutSink(nullptr);
  EXPECT_EQ(g_sunk, "text\n");
}

int callback_a(void*) { return 1; }

TEST_F(PlatformNamesTest, TheCallbackRegistryKeepsACopyPerRegistrationAndEveryThreadFindsIt) {
  ThreadCbAnchor anchor{};
  ThreadCbAnchor other{};
  EXPECT_EQ(utThreadCbFind(&anchor), nullptr);
  const char first[] = "abc";  // 4 bytes, a multiple of 4
  const char second[] = "hello";
  // The registry returns its own copy, so its address differs from the caller's array while the
  // text is equal.
  auto* copy1 = static_cast<char*>(utThreadCbPush(first, &anchor, callback_a, 7, sizeof first));
  ASSERT_NE(copy1, nullptr);
  EXPECT_NE(copy1, first);
  EXPECT_STREQ(copy1, "abc");
  EXPECT_EQ(utThreadCbFind(&anchor), copy1) << "alone in its ring";
  auto* copy2 = static_cast<char*>(utThreadCbPush(second, &anchor, callback_a, 8, sizeof second));
  ASSERT_NE(copy2, nullptr);
  EXPECT_EQ(utThreadCbFind(&anchor), copy2) << "the newest entry heads the ring and is of every thread";
  // Entries are found by anchor, so registrations under one do not show under another.
  EXPECT_EQ(utThreadCbFind(&other), nullptr);
  // With the heap refusing, a registration must answer null. The switch is shared, so it is turned
  // back right after the call.
  dvztest::TestHeap::refuse = true;
  EXPECT_EQ(utThreadCbPush(first, &other, callback_a, 0, sizeof first), nullptr);
  dvztest::TestHeap::refuse = false;
  utThreadCbClear();
  // Both entries made under this anchor are gone after the clear.
  EXPECT_EQ(utThreadCbFind(&anchor), nullptr);
}

TEST_F(PlatformNamesTest, DatabaseNameCheck) {
  struct Case {
    const char* name;
    bool single_user;
    const char* type;
    int result;
    int64_t message;  // 0: none
  };
  // The length is that of the base name without directory, drive or ".db": 11 characters pass and
  // 12 are refused with 448. The limit holds for a null, empty or "DEVEVOZA" type, but not for the
  // other type listed. A name that is empty or null gives 300 in single-user mode, while a null
  // one passes otherwise.
  const Case cases[] = {
      {"/db/abcdefghijk.db", false, nullptr, 0, 0},
      {"/db/abcdefghijkl.db", false, nullptr, 1, 448},
      {"abcdefghijkl", false, "DEVEVOZA", 1, 448},
      {"C:\\db\\abcdefghijk", false, "", 0, 0},
      {"/db/abcdefghijkl.db", false, "ORACLE", 0, 0},
      {"", true, nullptr, 1, 300},
      {nullptr, true, nullptr, 1, 300},
      {nullptr, false, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(none)");
    // Clears the record, so that the count below covers this case alone.
    dvzfake::reset();
    EXPECT_EQ(utCheckDbName(c.name, c.single_user, nullptr, c.type), c.result);
    const auto got = reports();
    if (c.message) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(std::get<int64_t>(got[0][0]), c.message);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(PlatformNamesTest, FindCharNoCaseFindsEitherCase) {
  const char text[] = "xyzaA\xe9\xc9";
  // The lower-case letter at 3 comes before the exact match at 4, and the earlier position wins.
  EXPECT_EQ(utFindCharNoCase(text, 'A'), text + 3);
  EXPECT_EQ(utFindCharNoCase(text + 4, 'A'), text + 4);
  // \xc9 is the capital of \xe9, so the search stops at 5 and not at the identical byte at 6.
  EXPECT_EQ(utFindCharNoCase(text, '\xc9'), text + 5) << "ISO 8859-1 letters fold too";
  EXPECT_EQ(utFindCharNoCase(text, 'B'), nullptr);
}

TEST_F(PlatformNamesTest, BlockCursorsStartAtANewHeapBlock) {
  BlockCursors block{};
  ASSERT_EQ(utBlockInit(&block, 64), 0);
  EXPECT_NE(block.start, nullptr);
  // Nothing has been used yet, so the next free place is the start. The block belongs to the
  // caller, who frees it through start.
  EXPECT_EQ(block.next, block.start);
  utHeapFree(block.start);
  dvztest::TestHeap::refuse = true;
  BlockCursors refused{};
  // A refused allocation answers 1 and leaves start null, so there is nothing to free.
  EXPECT_EQ(utBlockInit(&refused, 64), 1);
  EXPECT_EQ(refused.start, nullptr);
  dvztest::TestHeap::refuse = false;
}

TEST_F(PlatformNamesTest, OsCommandFailsWithItsMessagesAndReturnsTheExecutorsVerdict) {
  // The word is global, so it is zeroed first to show that this call sets the mark, and again at
  // the end for the tests that follow.
  ConditionWord = 0;
  dvzfake::script("rnCheckConditions", 4);
  const char* arguments[] = {"ls -l", "x"};
  // The 4 is the scripted answer of rnCheckConditions, passed through as the result.
  EXPECT_EQ(utOsCommand(arguments, 2), 4);
  // The second message carries the first argument, the command text; the "x" after it does not
  // appear.
  EXPECT_EQ(reports(), (std::vector<std::vector<Value>>{{int64_t{799}}, {int64_t{803}, std::string("ls -l")}}));
  EXPECT_TRUE(ConditionWord.load() & kCondErrorMark);
  ConditionWord = 0;
}

TEST_F(PlatformNamesTest, StandIns) {
  EXPECT_EQ(nulStartupOptionC("a"), 1);
  EXPECT_EQ(nulStartupOptionC("b"), 1);
  // Both calls report the same "-C", so the text handed in does not reach the message.
  EXPECT_EQ(reports(), (std::vector<std::vector<Value>>{{int64_t{1610}, std::string("-C")},
                                                        {int64_t{1610}, std::string("-C")}}));
  // A null text queues nothing, whereas "shown" is passed on once and unchanged.
  esqlQueueText(nullptr, 0);
  EXPECT_TRUE(dvzfake::calls_of("esqlQueueMsg").empty());
  esqlQueueText("shown", 0);
  ASSERT_EQ(dvzfake::calls_of("esqlQueueMsg").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("esqlQueueMsg")[0].args, (std::vector<Value>{std::string("shown")}));
  EXPECT_EQ(nulProfilerTime(), -1);
  EXPECT_EQ(nulUsrCollInit(), 0);
}

}  // namespace
