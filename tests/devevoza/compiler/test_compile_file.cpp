// A procedure source found along DVZPATH without r-code is compiled by the
// real compiler through the locator's compile step: the compiled procedure
// is bound and reused, and a source the compiler refuses fails the request
// with the compiler's own message.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/runtime_context.h"

namespace dvztest {
namespace {

namespace fs = std::filesystem;

// Runs the locator against a temporary source directory and counts how often it reaches the
// compiler. The fixture points dvzpath at that directory and puts a counting wrapper in
// crCompileHook; the wrapper passes each call on to cmpCompileFile, so results are the real ones.
// Tests write a source, call locate, then compare the counter, the returned descriptor and the
// recorded messages. The counter is a global because the hook is a plain function, so SetUp has to
// zero it for each test.
int g_compiles = 0;
// The installed compile step, counted.
int countedCompile(const char* path, const char* name) {
  ++g_compiles;
  return cmpCompileFile(path, name);
}

class CompileFileTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    // mkdtemp replaces the XXXXXX inside this buffer, so root_ can be taken from it only after the
    // call.
    std::string pattern = (fs::temp_directory_path() / "kv_cpf_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "src");
    drargs().tempDir = root_.string();
    path_ = (root_ / "src").string();
    ASSERT_NE(rtContext, nullptr);
    wasPath_ = rtContext->dvzpath;
    // dvzpath borrows the buffer of path_, so path_ must stay unchanged until TearDown puts the
    // old pointer back.
    rtContext->dvzpath = path_.data();
    rcSegPoolsInit();
    xbSetLimitKb(0);
    rcProcManagerInit();
    cmpInstallCompileHook();
    // Checks what the installer set before the counting wrapper replaces it; swapped round, the
    // check would fail.
    EXPECT_EQ(crCompileHook, &cmpCompileFile);
    crCompileHook = countedCompile;
    g_compiles = 0;
  }
  void TearDown() override {
    rcProcDir.current = nullptr;
    rcProcManagerShutdown();
    xbShutdown();
    srtFileClose();
    crCompileHook = nullptr;
    rtContext->dvzpath = wasPath_;
    fs::remove_all(root_);
    CompileTest::TearDown();
  }

  void writeSource(const char* name, const std::string& text) {
    // Truncating lets a later case reuse a file name without keeping text from the earlier one.
    std::ofstream out(root_ / "src" / name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // 0 with the located procedure (its use given back at once), or 1.
  int locate(const char* name, ProcDesc** out) {
    int status = 0;
    ProcDesc* caller = nullptr;
    const int result = crLocate(name, kRequestRun, 0, nullptr, &status, out, &caller);
    // A successful locate counts as a use of the descriptor, which is dropped here because the
    // tests only compare and read it.
    if (result == 0) --(*out)->cr_use_count;
    else EXPECT_EQ(status, -1111);
    return result;
  }

  fs::path root_;
  std::string path_;
  char* wasPath_ = nullptr;
};

TEST_F(CompileFileTest, SourceWithoutRcodeCompilesOnceAndIsReused) {
  writeSource("a.p", "/* nothing to do yet */\n");
  ProcDesc* first = nullptr;
  ASSERT_EQ(locate("a.p", &first), 0);
  EXPECT_EQ(g_compiles, 1);
  EXPECT_EQ(first->compileStatus, 0);
  EXPECT_EQ(first->version, kVersionCompiled);
  EXPECT_TRUE(messages().empty());
  ProcDesc* second = nullptr;
  ASSERT_EQ(locate("a.p", &second), 0);
  EXPECT_EQ(second, first) << "the compiled descriptor is reused";
  // Still 1 after two locates: the second was answered without calling the hook.
  EXPECT_EQ(g_compiles, 1);
  EXPECT_TRUE(dvzfake::calls_of("msgt").empty()) << "no stop message on the reuse";
}

TEST_F(CompileFileTest, RefusedSourceFailsTheRequestWithTheCompilersMessage) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> notBuilt;  // the compiler's stop messages
    std::vector<int64_t> shown;         // the numbered messages
  };
  const Case cases[] = {
      {"a statement", "DISPLAY \"hi\".\n", {"the statements of a procedure source file"}, {}},
      {"a comment left open", "/* never closed\n", {}, {134}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the recorded calls, so the second case, which expects no stop message, does not see
    // the one from the DISPLAY case.
    dvzfake::reset();
    writeSource("b.p", c.text);
    ProcDesc* proc = nullptr;
    EXPECT_EQ(locate("b.p", &proc), 1) << "never a silent success";
    std::vector<std::string> notBuilt;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgt")) notBuilt.push_back(std::get<std::string>(call.args[1]));
    EXPECT_EQ(notBuilt, c.notBuilt);
    EXPECT_EQ(messages(), c.shown);
    EXPECT_EQ(rcProcLookup("b.p"), nullptr) << "no runnable descriptor is left behind";
  }
}

}  // namespace
}  // namespace dvztest
