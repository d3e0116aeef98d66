// The session's start-up over a copy of the default installation tree:
// the whole sequence to its end, and each failure in its own child.
#include <fstream>

#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"
#include "startup_fixture.h"

namespace {

using namespace starttest;

// The built tree: its files and directories, and the settings file beside
// the driver libraries naming it.
TEST(DefaultTree, HoldsWhatAStartNeeds) {
  const fs::path dlc = KV_DLC_DIR;
  for (const char* file : {"zoruzez", "convmap.cp", "startup.pf"})
    EXPECT_TRUE(fs::is_regular_file(dlc / file)) << file;
  for (const char* dir : {"tty", "bin"}) {
    EXPECT_TRUE(fs::is_directory(dlc / dir)) << dir;
    EXPECT_TRUE(fs::is_empty(dlc / dir)) << dir;
  }
  std::ifstream ini(KV_SETTINGS_FILE);
  std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_EQ(text, "[Startup]\nDLC=" + dlc.string() + "\n");
  EXPECT_EQ(fs::path(KV_SETTINGS_FILE).parent_path().filename(), "drivers");
}

TEST(SessionStartup, DefaultTreeStartsToTheEnd) {
  Tree tree;
  std::string dlc = tree.dlc.string();
  std::string report = startUp(tree, "-s 12 -d dmy", [](std::string& r) {
    TstkBounds stack = tstkBounds();
    r += "msgfile " + std::string(msgCtxText(1)) + "\n";
    r += "msgpath " + std::string(rtContext->msgPath ? rtContext->msgPath : "-") + "\n";
    r += "dateorder " + drargs().dateOrder + "\n";
    r += "codepage " + cpSession().internal + "\n";
    r += "stack " + std::to_string(stack.hardEnd - stack.bottom - kTstkReserve) + "\n";
    r += "queued [" + queued() + "]\n";
    r += "dvzpath " + std::string(rtContext->dvzpath ? rtContext->dvzpath : "-") + "\n";
    r += "statements " + std::string(rnStatementTable ? "yes" : "no") + "\n";
    r += "terminal " + std::string(rtTerminalName()) + " language " + rtLanguage() + "\n";
    r += callNames();
  });
  EXPECT_TRUE(has(report, "result 0 status 0\n")) << report;
  EXPECT_TRUE(has(report, "zoruzez\n")) << report;
  EXPECT_TRUE(has(report, "msgpath " + dlc + "\n")) << report;
  EXPECT_TRUE(has(report, "dateorder dmy\n")) << report;
  EXPECT_TRUE(has(report, "codepage ISO8859-1\n")) << report;
  EXPECT_TRUE(has(report, "stack 12288\n")) << report;
  // A default start has nothing to say (a false 24 for the log's code page
  // was queued here).
  EXPECT_TRUE(has(report, "queued []\n")) << report;
  EXPECT_TRUE(has(report, "dvzpath " + dlc + "/tty," + dlc + "," + dlc + "/bin\n")) << report;
  EXPECT_TRUE(has(report, "statements yes\n")) << report;
  EXPECT_TRUE(has(report, "language ?\n")) << report;
  EXPECT_TRUE(has(report, "dbSlotsInit\nncsInit\ndrConnectStartupDbs\n")) << report;
  EXPECT_FALSE(has(report, "drexit")) << report;
}

// Each failure of the start-up, with what it must report: its message
// (queued for the caller), how the start ends, and how far it went.
TEST(SessionStartup, FailuresEndTheStartAsTheyMust) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> damage;
    const char* options;
    const char* outcome;
    const char* message;
    bool sessionStarted;
    bool messageFileVariable = false;  // ZORUZEZ names the message file in the environment
  };
  const Case cases[] = {
      {"no message file", [](Tree& t) { t.remove("dlc/zoruzez"); }, "-s 12",
       "result 1 status -1\n", "msgOpen: unable to open message file: ZORUZEZ", false},
      // 5643 comes before DLC is known; with the message file named by the
      // environment it opens, so 5643 itself reaches the caller and the
      // start ends with status 2.
      {"no settings source", [](Tree& t) { t.remove("DEVEVOZA.INI"); }, "-s 12",
       "result -3 status -99\n", "DEVEVOZA.INI. (5643)", false, true},
      {"bad number", [](Tree&) {}, "-B abc", "result -3 status -99\n", "(5049)", true},
      {"no code-page table file", [](Tree& t) { t.remove("dlc/convmap.cp"); }, "-s 12",
       "result -3 status -99\n", "(98)", true},
      {"no startup file", [](Tree& t) { t.remove("dlc/startup.pf"); }, "-s 12",
       "result -3 status -99\n", "(1247)", true},
      {"startup file naming itself",
       [](Tree& t) { t.dir.write("dlc/startup.pf", "-pf " + (t.dlc / "startup.pf").string() + "\n"); }, "-s 12",
       "result -3 status -99\n", "startup.pf is already being read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    c.damage(tree);
    const std::string messageFile = (tree.dlc / "zoruzez").string();
    std::string report = startUp(
        tree, c.options,
        [](std::string& r) {
          r += queued();
          if (rnStatementTable) r += "rnSessionStart\n";
          for (const dvzfake::Call& call : dvzfake::calls_of("recovery"))
            r += "recovery status " + std::to_string(std::get<int64_t>(call.args[0])) + "\n";
        },
        [&] {
          if (c.messageFileVariable) ::setenv("ZORUZEZ", messageFile.c_str(), 1);
        });
    EXPECT_EQ(report.rfind(c.outcome, 0), 0u) << report;
    EXPECT_TRUE(has(report, c.message)) << report;
    EXPECT_EQ(has(report, "rnSessionStart\n"), c.sessionStarted) << report;
    if (std::string(c.outcome) != "result 1 status -1\n") {
      EXPECT_TRUE(has(report, "recovery status 2\n")) << report;
    }
  }
}

// A damaged message file does not stop the start; its messages then read
// as the damage texts: a file cut short gives the read-failure texts, a
// record whose chain number is 000000 the corrupt-file text.
TEST(SessionStartup, DamagedMessageFileStillStarts) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::vector<std::string> lines;  // each must be queued
  } cases[] = {
      {"cut short", [](const fs::path& file) { fs::resize_file(file, 81 * 10); },
       {"reading zoruzez file, it may have been deleted.", "Unable to format message number 98"}},
      {"chain number 000000",
       [](const fs::path& file) {
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(81 * 98);
         f.write("000000", 6);
         f.seekp(81 * 98 + 80);
         f.put('x');  // the record continues
       },
       {"Error formatting message 98.  Message file is corrupt."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    c.damage(tree.dlc / "zoruzez");
    std::string report = startUp(tree, "-s 12", [](std::string& r) {
      msgn(98, {"x"});
      r += queued();
    });
    EXPECT_EQ(report.rfind("result 0 status 0\n", 0), 0u) << report;
    for (const std::string& line : c.lines) EXPECT_TRUE(has(report, line)) << line << "\n" << report;
    EXPECT_FALSE(has(report, "Unable to open the file x")) << report;
  }
}

// The words behind "-Wa" belong to the application: the stored vector ends
// before it, and the cut index is its position; the option text is parsed
// whole.
TEST(SessionStartup, WaCutsTheStoredVector) {
  Tree tree;
  auto outcome = kv::test::run_in_child([&](std::string& r) {
    enterTree(tree);
    dvzfake::script_action("dbSlotsInit", [&r] {
      const StartupArgs& args = rtStartupArgsRecord();
      r = std::to_string(args.count) + " " + std::to_string(args.cutIndex) + " " +
          args.vector[0] + " " + (args.vector[1] ? args.vector[1] : "(null)") + " " +
          args.vector[3] + "\n";
    });
    char words[][8] = {"-t", "-Wa", "appword"};
    char* argv[] = {words[0], words[1], words[2], nullptr};
    int result = esqlStartup(3, argv, "-s 12", "app", 0);
    r += "result " + std::to_string(result) + " stack " + std::to_string(drargs().tempStackKb);
    return 0;
  });
  EXPECT_EQ(outcome.report, "5 1 -t (null) -s\nresult 0 stack 12");
}

// The words behind "-Wa" are the application's: the option text may carry
// them too, and a "-name" among them chooses the settings file.
TEST(SessionStartup, WaHandsTheWordsBehindItToTheApplication) {
  Tree tree;
  tree.dir.write("fromwa.ini", "[Startup]\nDLC=" + tree.dlc.string() + "\n");
  auto outcome = kv::test::run_in_child([&](std::string& r) {
    enterTree(tree);
    char words[][8] = {"-t", "-Wa", "-name", "fromwa"};
    char* argv[] = {words[0], words[1], words[2], words[3], nullptr};
    int result = esqlStartup(4, argv, "-s 12 -Wa -appflag", "app", 0);
    r += "result " + std::to_string(result) + " stack " + std::to_string(drargs().tempStackKb) +
         " settings " + std::filesystem::path(iniSettingsFileName()).filename().string() + " words";
    for (const std::string& word : drargs().wrapperArgs) r += " " + word;
    return 0;
  });
  EXPECT_EQ(outcome.report, "result 0 stack 12 settings fromwa.ini words -name fromwa -s 12 -Wa -appflag");
}

// DLC from nothing: the default text, where no message file is found.
TEST(SessionStartup, DlcFromNothingIsTheDefault) {
  Tree tree;
  tree.dir.write("DEVEVOZA.INI", "[Startup]\n");
  std::string report = startUp(tree, "-s 12", [](std::string& r) {
    r += "dlc " + std::string(rtContext->dlc ? rtContext->dlc : "-") + "\n" + queued();
  });
  EXPECT_EQ(report.rfind("result 1 status -1\n", 0), 0u) << report;
  EXPECT_TRUE(has(report, "dlc /usr/dlc\n")) << report;
  EXPECT_TRUE(has(report, "unable to open message file")) << report;
}

}  // namespace
