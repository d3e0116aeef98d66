// The crash trace, each case in a child process of its own (the handlers
// are process-wide and the child dies): the report appended per crash with
// every section, the signal passed on to the host's handler or to the
// default disposition, nothing installed without the setting, and the
// fatal raise.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "devevoza/session/startup_params.h"
#include "devevoza/support/crash_trace.h"
#include "runtime_fixture.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kTraced[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A store into a page without access: a real fault, which the undefined-
// behaviour checks of the sanitizer build (a null store) would stop first.
void crash() {
  static void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

class CrashTraceTest : public dvztest::RuntimeTest {
 protected:
  // The text of the one report file a child left (named by the child's
  // process id, which a dying child cannot hand back), or "" when none.
  std::string report_text() const {
    std::string text;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().rfind(kCrashReportPrefix, 0) == 0) {
        text = read_all(entry.path().string());
        ++files;
      }
    EXPECT_LE(files, 1);
    return text;
  }
  void name_report_directory() { dvzfake::script_text("iniGetStartup:CrashTraceDir", dir_.path().string()); }

  static kv::test::ChildOutcome run(const std::function<int()>& body) {
    return kv::test::run_in_child([&body](std::string&) { return body(); });
  }

  kv::test::TempDir dir_;
};

TEST_F(CrashTraceTest, ACrashAppendsOneFullReportAndTheProcessStillDiesOfIt) {
  name_report_directory();
  const std::string dir = dir_.path().string();
  auto outcome = run([&dir] {
    std::ofstream(dir + "/" + kCrashReportPrefix + std::to_string(::getpid())) << "written before\n";
    // A host without a handler of its own (in the sanitizer build the
    // sanitizer's handler would be the previous one; its case is below).
    ::signal(SIGSEGV, SIG_DFL);
    if (rtCrashTraceStart() != 0) return 3;
    crash();
    return 4;
  });
  ASSERT_FALSE(outcome.exited) << "status " << outcome.status;
  EXPECT_EQ(outcome.status, SIGSEGV);
  const std::string text = report_text();
  EXPECT_EQ(text.rfind("written before\n", 0), 0u) << "appended, never truncated";
  EXPECT_EQ(count_of(text, "DEVEVOZA stack trace as of "), 1u);
  for (const char* section : {"//=====", "Exception code: C0000005 ACCESS_VIOLATION\n", "Signal: 11 SIGSEGV\n",
                              "Fault address:  ", "Data address:   ", "\nRegisters:\n", "RIP:",
                              "RSP:", "Flags:", "\nCall Stack:\n", "test_devevoza"})
    EXPECT_NE(text.find(section), std::string::npos) << section << "\n" << text;
}

sigjmp_buf g_recover;
int g_recovered = 0;
void recovering_handler(int, siginfo_t*, void*) {
  ++g_recovered;
  siglongjmp(g_recover, 1);
}

TEST_F(CrashTraceTest, AHostHandlerThatRecoversIsCalledAndEveryCrashAddsAReport) {
  name_report_directory();
  auto outcome = run([] {
    struct sigaction host {};
    host.sa_sigaction = recovering_handler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    ::sigaction(SIGSEGV, &host, nullptr);
    if (rtCrashTraceStart() != 0) return 3;
    for (int i = 0; i < 2; ++i)
      if (sigsetjmp(g_recover, 1) == 0) crash();
    return g_recovered == 2 ? 0 : 10 + g_recovered;
  });
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.status;
  EXPECT_EQ(outcome.status, 0);
  const std::string text = report_text();
  EXPECT_EQ(count_of(text, "DEVEVOZA stack trace as of "), 2u);
  EXPECT_EQ(count_of(text, "ACCESS_VIOLATION"), 2u);
}

TEST_F(CrashTraceTest, WithoutTheSettingNothingIsInstalled) {
  auto outcome = run([] {
    for (int signal : kTraced) ::signal(signal, SIG_DFL);
    if (rtCrashTraceStart() != 1 || rtCrashReportName()) return 3;
    for (int signal : kTraced) {
      struct sigaction now {};
      ::sigaction(signal, nullptr, &now);
      if (now.sa_handler != SIG_DFL) return 10 + signal;
    }
    return 0;
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(report_text(), "");
}

TEST_F(CrashTraceTest, TheFatalRaiseWritesAMarkedReportUnlessNoCoreAndReturns) {
  name_report_directory();
  const std::string dir = dir_.path().string();
  auto outcome = run([&dir] {
    const std::string name = dir + "/" + kCrashReportPrefix + std::to_string(::getpid());
    if (rtCrashTraceStart() != 0) return 3;
    drargs().noCore = true;
    rtRaiseFatal();
    if (std::filesystem::exists(name)) return 4;
    drargs().noCore = false;
    rtRaiseFatal();
    return 0;
  });
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.status;
  EXPECT_EQ(outcome.status, 0);
  const std::string text = report_text();
  EXPECT_EQ(count_of(text, "DEVEVOZA stack trace as of "), 1u);
  EXPECT_NE(text.find("Exception code: E0000003 FATAL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCall Stack:\n"), std::string::npos);
}

TEST_F(CrashTraceTest, TheSignalsHandlerInPlaceBeforeIsCalled) {
  // In the sanitizer build the handler in place before is the sanitizer's
  // own: it reports the crash and ends the process its way (an abort with
  // abort_on_error=1, whose SIGABRT the trace reports too). Elsewhere the
  // default disposition ends it by SIGSEGV.
  name_report_directory();
  auto outcome = run([] {
    if (rtCrashTraceStart() != 0) return 3;
    crash();
    return 4;
  });
  EXPECT_FALSE(outcome.exited && (outcome.status == 0 || outcome.status == 4));
  const std::string text = report_text();
  EXPECT_NE(text.find("ACCESS_VIOLATION"), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_FALSE(outcome.exited);
  EXPECT_EQ(outcome.status, SIGSEGV);
  EXPECT_EQ(count_of(text, "DEVEVOZA stack trace as of "), 1u);
#endif
}

}  // namespace
