/*
 * Checks how the runtime chooses its settings source, reads values and name lists from it, and
 * derives the installation directories and DVZPATH. Most tests build a SettingsWorld, write files
 * below it, fill in the start-up parameters through drargs() and call iniLocateFile, whose choice
 * the later reads depend on. The parameters and the recorded calls are process-wide, so the world
 * resets both when it is built. Tests that depend on DLC, DLCDB or DVZPATH do their work in a
 * forked child and compare the report string it hands back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devevoza/session/dvzpath.h"
#include "devevoza/session/install_dirs.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/runtime_context.h"
#include "fake_calls.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

using kv::test::ScopedEnv;
using kv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Registry files, a "Windows directory" (the machine file's), a PATH
// directory and a current directory, all below one temporary directory.
struct SettingsWorld {
  // Declared first because the initializers below use its path; members are destroyed in reverse
  // order, so it also goes last.
  TempDir dir;
  ScopedEnv user{"KV_REGISTRY_USER", (dir.path() / "user.ini").string()};
  ScopedEnv machine{"KV_REGISTRY_MACHINE", (dir.path() / "windows" / "registry.ini").string()};
  // Replaces the whole PATH, so a search along it sees only this bin directory and nothing
  // installed on the host.
  ScopedEnv path{"PATH", (dir.path() / "bin").string()};
  // Taken before the constructor body changes directory, which is what lets the destructor go
  // back.
  fs::path previous = fs::current_path();

  // The directories are created before the change into work, since fs::current_path throws for a
  // path that does not exist.
  SettingsWorld() {
    fs::create_directories(dir.path() / "windows");
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "work");
    fs::current_path(dir.path() / "work");
    drargsReset();
    dvzfake::reset();
  }
  // A destructor body runs before the members are destroyed, so the process has left the temporary
  // tree by the time dir goes.
  ~SettingsWorld() { fs::current_path(previous); }

  void file(const std::string& relative, const std::string& text) { dir.write(relative, text); }
  // The file must already exist, because fs::canonical throws otherwise. Resolving links here
  // gives the expected path one settled spelling.
  std::string full(const std::string& relative) const { return fs::canonical(dir.path() / relative).string(); }
};

// A value name that stands for a key's unnamed default value.
const std::string sentinel = std::string(kIniDefaultValueSentinel) + "x\x01\x02\x03\x04";

// The messages issued, each as "number arg arg…".
std::vector<std::string> messages() {
  // Arguments are joined by single spaces: the number 5643 and the text DEVEVOZA.INI become "5643
  // DEVEVOZA.INI". Only strings and 64-bit integers add text of their own.
  std::vector<std::string> out;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) {
    std::string text;
    for (const dvzfake::Value& v : call.args) {
      if (!text.empty()) text += ' ';
      if (auto* s = std::get_if<std::string>(&v)) text += *s;
      if (auto* i = std::get_if<int64_t>(&v)) text += std::to_string(*i);
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace

// A base key narrows the search instead of merely coming first. With INI, a matching key in the
// machine file is ignored and the result is 0 with message 5643; with HKEY_LOCAL_MACHINE, an
// existing work/DEVEVOZA.INI is ignored and the result is 0 with message 5642. With no base key,
// both keys and files can be found.
TEST(IniLocateFile, ChoosesTheSettingsSource) {
  struct File {
    const char* path;  // below the temporary directory
    const char* text;
  };
  struct Case {
    const char* what;
    const char* baseKey;  // nullptr: not given
    const char* iniName;
    std::vector<File> files;
    int result;
    const char* message;   // nullptr: none
    const char* chosen;    // the settings-file name; "@path" for the full path of that file
  } cases[] = {
      {"standard key in the machine scope", nullptr, "",
       {{"windows/registry.ini", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/m\n"}}, 1, nullptr,
       "DEVEVOZA.INI"},
      {"INI and no file anywhere", "INI", "",
       {{"windows/registry.ini", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/m\n"}}, 0,
       "5643 DEVEVOZA.INI", "DEVEVOZA.INI"},
      {"machine hive without the key", "HKEY_LOCAL_MACHINE", "",
       {{"work/DEVEVOZA.INI", "[Startup]\n"}}, 0, "5642 HKEY_LOCAL_MACHINE SOFTWARE\\ZIV\\DEVEVOZA\\9.1D",
       ""},
      {"hive names without case", "hkey_current_user", "",
       {{"user.ini", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D]\nX=1\n"}}, 1, nullptr, "DEVEVOZA.INI"},
      {"unknown hive", "HKEY_FOO", "", {}, 0, "5641 HKEY_FOO", ""},
      {"a hive that holds no keys", "HKEY_USERS", "", {}, 0,
       "5642 HKEY_USERS SOFTWARE\\ZIV\\DEVEVOZA\\9.1D", ""},
      {"named file without a key", nullptr, "myapp", {{"work/myapp.ini", "[Startup]\n"}}, 1, nullptr,
       "@work/myapp.ini"},
      {"named file found by the key search", nullptr, "myapp",
       {{"windows/registry.ini", "[SOFTWARE\\myapp\\Startup]\nA=1\n"}}, 1, nullptr, "myapp"},
      {"named file missing", nullptr, "myapp", {}, 0, "5643 myapp.ini", "myapp.ini"},
      {"named file, hive without its key", "HKEY_CURRENT_USER", "myapp",
       {{"work/myapp.ini", "[Startup]\n"}}, 0, "5642 HKEY_CURRENT_USER myapp", ""},
      {"current directory", nullptr, "", {{"work/DEVEVOZA.INI", "[Startup]\n"}}, 1, nullptr,
       "./DEVEVOZA.INI"},
      {"lower-case name in the Windows directory", nullptr, "", {{"windows/devevoza.ini", "[Startup]\n"}},
       1, nullptr, "@windows/devevoza.ini"},
      {"PATH", "INI", "", {{"bin/Devevoza.Ini", "[Startup]\n"}}, 1, nullptr, "@bin/Devevoza.Ini"},
  };
  // A new world for each case keeps files, parameters and messages of one case from reaching the
  // next.
  for (const Case& c : cases) {
    SettingsWorld world;
    for (const File& f : c.files) world.file(f.path, f.text);
    // The flag is separate from the text, so a null baseKey leaves the parameter as not given,
    // which is different from an unknown name.
    if (c.baseKey) {
      drargs().baseKeyGiven = true;
      drargs().baseKey = c.baseKey;
    }
    drargs().iniName = c.iniName;
    EXPECT_EQ(iniLocateFile(), c.result) << c.what;
    // The whole list is compared, so a case with no message fails on any message, and a case with
    // one fails on a second.
    std::vector<std::string> expected;
    if (c.message) expected.push_back(c.message);
    EXPECT_EQ(messages(), expected) << c.what;
    // "@work/myapp.ini" loses its first character and becomes the canonical path of that file;
    // other names, the empty one included, are used as written.
    std::string chosen = c.chosen[0] == '@' ? world.full(c.chosen + 1) : c.chosen;
    // Only a name that begins with "./" takes the second branch. There both sides are made
    // canonical against the current directory, so the test fixes which file is chosen and not how
    // its path is spelled.
    if (chosen.rfind("./", 0) != 0)
      EXPECT_EQ(iniSettingsFileName(), chosen) << c.what;
    else
      EXPECT_EQ(fs::canonical(iniSettingsFileName()), fs::canonical(chosen)) << c.what;
  }
}

TEST(IniLocateFile, TakesTheNameAfterWa) {
  SettingsWorld world;
  world.file("work/fromwa.ini", "[Startup]\nDLC=/wa\n");
  drargs().wrapperArgs = {"-x", "-name", "fromwa"};
  EXPECT_EQ(iniLocateFile(), 1);
  EXPECT_EQ(iniSettingsFileName(), world.full("work/fromwa.ini"));
  EXPECT_EQ(*iniGetStartup("DLC"), "/wa");
}

// The scopes are consulted per value, not per key: the first case has a Startup key in the user
// file without DLC, and the machine file still supplies it. Value names ignore case,
// dword:ffffffff reads as the signed text "-1", and an empty value counts as absent.
TEST(IniGetStartup, ReadsTheChosenSource) {
  struct Case {
    const char* what;
    const char* userFile;
    const char* machineFile;
    const char* name;
    const char* expected;  // nullptr: absent
  } cases[] = {
      {"machine scope after the user scope was tried", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nOther=u\n",
       "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/m\n", "DLC", "/m"},
      {"user scope first", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/u\n",
       "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/m\n", "dlc", "/u"},
      {"a 32-bit value", "", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nN=dword:ffffffff\n", "N", "-1"},
      {"an empty value", "", "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nE=\n", "E", nullptr},
  };
  for (const Case& c : cases) {
    SettingsWorld world;
    world.file("user.ini", c.userFile);
    world.file("windows/registry.ini", c.machineFile);
    ASSERT_EQ(iniLocateFile(), 1) << c.what;
    auto value = iniGetStartup(c.name);
    if (c.expected)
      EXPECT_TRUE(value && *value == c.expected) << c.what;
    else
      EXPECT_EQ(value, nullptr) << c.what;
  }
}

// A null name asks for the names in a section, and a null section as well asks for the sections.
// Marker and Empty both read as absent by name, yet the list still includes them, so a listed name
// is no promise of a value.
TEST(IniReadValue, ReadsFileValuesAndLists) {
  SettingsWorld world;
  world.file("work/DEVEVOZA.INI",
             "[Startup]\nDLC=/opt/dvz\nMarker=!@#$\nEmpty=\n[Colors]\nA=1\n");
  drargs().baseKeyGiven = true;
  drargs().baseKey = "INI";
  ASSERT_EQ(iniLocateFile(), 1);
  struct Case {
    const char* section;
    const char* name;
    int result;
    const char* text;
  } cases[] = {
      {"Startup", "DLC", 1, "/opt/dvz"},
      {"Startup", "Marker", 0, nullptr},
      {"Startup", "Empty", 0, nullptr},
      {"Startup", "Missing", 0, nullptr},
      {"Startup", sentinel.c_str(), 0, nullptr},
      {"Startup", nullptr, 1, "DLC,Marker,Empty"},
      {nullptr, nullptr, 1, "Startup,Colors"},
  };
  for (const Case& c : cases) {
    // Zeroed anew for each case, so text left by an earlier read cannot satisfy a later
    // comparison.
    std::array<char, 64> out{};
    EXPECT_EQ(iniReadValue(nullptr, c.section, c.name, out.data(), out.size(), kHiveIni), c.result)
        << (c.name ? c.name : "-");
    // After a result of 0 the contents of the buffer are left unchecked.
    if (c.text) {
      EXPECT_STREQ(out.data(), c.text);
    }
  }
  EXPECT_EQ(iniGetStartup("Marker"), nullptr);
}

// With a key as the source, the sentinel name reads the unnamed value, "default" here, whereas the
// file source above answers 0 for it. A list for the key itself gives the subkeys first, then
// @Values@, then the value names, with "@" for the unnamed one. dword:0000002a reads as "42".
TEST(IniReadValue, ReadsKeyValuesAndLists) {
  SettingsWorld world;
  world.file("windows/registry.ini",
             "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D]\nTop=t\n@=default\n"
             "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nDLC=/m\nN=dword:0000002a\n"
             "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Colors]\n");
  ASSERT_EQ(iniLocateFile(), 1);
  struct Case {
    const char* section;
    const char* name;
    // Passed as the buffer size, so it must not exceed the 64 bytes of out. With 20,
    // "Startup,Colors" takes 14 characters and adding ",@Values@" would make 23, so the list ends
    // after Colors.
    size_t size;
    const char* text;
  } cases[] = {
      {"Startup", "N", 64, "42"},
      {nullptr, "Top", 64, "t"},
      {nullptr, sentinel.c_str(), 64, "default"},
      {"Startup", nullptr, 64, "DLC,N"},
      {nullptr, nullptr, 64, "Startup,Colors,@Values@,Top,@"},
      {nullptr, nullptr, 20, "Startup,Colors"},  // names stop before the text reaches the size
  };
  for (const Case& c : cases) {
    std::array<char, 64> out{};
    EXPECT_EQ(iniReadValue(nullptr, c.section, c.name, out.data(), c.size, kHiveNone), 1);
    EXPECT_STREQ(out.data(), c.text) << (c.name ? c.name : "-") << " " << c.size;
  }
}

// regHiveFromName gives kHiveNone for an unknown name, but iniBaseKeyHive keeps two cases apart:
// kHiveNone when no base key was given and kHiveInvalid when the given one is unknown. An unknown
// number passed to regHiveName yields HKEY_CURRENT_USER.
TEST(IniHives, NamesAndBaseKey) {
  struct Case {
    const char* name;
    IniHive hive;
  } cases[] = {{"INI", kHiveIni}, {"ini", kHiveIni}, {"HKEY_LOCAL_MACHINE", kHiveLocalMachine},
               {"hkey_dyn_data", kHiveDynData}, {"HKEY_FOO", kHiveNone}, {"", kHiveNone}};
  for (const Case& c : cases) EXPECT_EQ(regHiveFromName(c.name), c.hive) << c.name;
  // No SettingsWorld is built here, so the shared parameters are reset by hand, before the first
  // check and again at the end.
  drargsReset();
  EXPECT_EQ(iniBaseKeyHive(), kHiveNone);
  drargs().baseKeyGiven = true;
  drargs().baseKey = "HKEY_FOO";
  EXPECT_EQ(iniBaseKeyHive(), kHiveInvalid);
  EXPECT_STREQ(regHiveName(kHiveUsers), "HKEY_USERS");
  EXPECT_STREQ(regHiveName(12345), "HKEY_CURRENT_USER");
  drargsReset();
}

// The installation directories, each case in a child process: the runtime
// reads the environment once, from a copy taken at the first lookup.
TEST(InstallDirs, DlcAndDlcdbFromTheirSources) {
  // Each row sets a source together with lower-ranking ones to show which wins. One trailing slash
  // or backslash is dropped, so "/z/" gives "/z" and "/s\" gives "/s", while "/" stays whole.
  // DLCDB has no default and stays null when neither source names it.
  struct Case {
    const char* what;
    const char* zdlc;
    const char* setting;      // the [Startup] line of DEVEVOZA.INI, or ""
    const char* environment;  // "NAME=value" or ""
    const char* dlc;
    const char* dlcdb;        // "(unset)" when not set
  } cases[] = {
      {"-zdlc first", "/z/", "DLC=/s", "DLC=/e", "/z", "(unset)"},
      {"then the setting", "", "DLC=/s\\", "DLC=/e", "/s", "(unset)"},
      {"then the environment", "", "", "DLC=/e/", "/e", "(unset)"},
      {"then the default", "", "", "", "/usr/dlc", "(unset)"},
      {"an empty setting falls through", "", "DLC=", "DLC=/e", "/e", "(unset)"},
      {"the root keeps its slash", "/", "", "", "/", "(unset)"},
      {"DLCDB from the setting", "", "DLCDB=/db", "DLCDB=/edb", "/usr/dlc", "/db"},
      {"DLCDB from the environment", "", "", "DLCDB=/edb", "/usr/dlc", "/edb"},
  };
  for (const Case& c : cases) {
    SettingsWorld world;
    world.file("work/DEVEVOZA.INI", std::string("[Startup]\n") + c.setting + "\n");
    kv::test::ChildOutcome outcome = kv::test::run_in_child([&](std::string& report) {
      // The inherited DLC and DLCDB are cleared and the case's own variable set before any lookup,
      // since later changes would miss the runtime's copy.
      std::string env = c.environment;
      ::unsetenv("DLC");
      ::unsetenv("DLCDB");
      // Splits at the first "=": "DLC=/e/" sets DLC to "/e/".
      if (!env.empty()) ::setenv(env.substr(0, env.find('=')).c_str(), env.substr(env.find('=') + 1).c_str(), 1);
      drargs().baseKeyGiven = true;
      drargs().baseKey = "INI";
      drargs().zdlc = c.zdlc;
      // A status of 1 makes the parent's check of the outcome fail, so a settings file that was
      // not found is not mistaken for a wrong directory.
      if (iniLocateFile() != 1) return 1;
      // Zeroed because envGetDlc leaves a directory that is already set alone.
      RuntimeContext context{};
      envGetDlc(&context);
      envGetDlcDb(&context);
      report = std::string(context.dlc ? context.dlc : "(null)") + "|" +
               (context.dlcdb ? context.dlcdb : "(unset)");
      return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << c.what << ": " << outcome.report;
    EXPECT_EQ(outcome.report, std::string(c.dlc) + "|" + c.dlcdb) << c.what;
  }
}

TEST(InstallDirs, SetValuesAndTheMessagePathAreKept) {
  RuntimeContext context{};
  char dlc[] = "/already";
  context.dlc = dlc;
  envGetDlc(&context);
  // Compares the pointers, not the texts: the context must still hold the caller's own buffer.
  EXPECT_EQ(context.dlc, dlc);

  // Null and empty paths are ignored and do not use up the one chance to set it; the first real
  // path then stays, whatever follows.
  envSetMsgPath(&context, nullptr);
  envSetMsgPath(&context, "");
  EXPECT_EQ(context.msgPath, nullptr);
  envSetMsgPath(&context, "/first");
  envSetMsgPath(&context, "/second");
  ASSERT_NE(context.msgPath, nullptr);
  EXPECT_STREQ(context.msgPath, "/first");
}

namespace {

// "$" in a text stands for the installation directory.
std::string withDlc(std::string text, const std::string& dlc) {
  // The search resumes after the inserted text, so a "$" inside the directory itself is not
  // replaced again. With /t/dlc, "$,$/bin" becomes "/t/dlc,/t/dlc/bin".
  for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + dlc.size()))
    text.replace(at, 1, dlc);
  return text;
}

}  // namespace

// DVZPATH, each case in a child process (the environment is read once).
TEST(Dvzpath, BuildAndReplace) {
  // Entries split at ";" are joined with "," and repeats are dropped, so "a;b;a" starts the path
  // as "a,b". The tail adds the base directory $/tty, its libraries, then $ and $/bin, leaving out
  // what the entries already name. B.pl precedes a.pl because upper-case letters sort first.
  struct Case {
    const char* what;
    const char* environment;  // DVZPATH
    // Null leaves the base at $/tty; an empty text counts as given and removes the base and its
    // libraries from the path.
    const char* baseAde;      // nullptr: not given
    const char* setText;      // nullptr: no dvzpathSet
    const char* expected;
  } cases[] = {
      {"entries, base, libraries in name order, DLC", "a;b;a", nullptr, nullptr,
       "a,b,$/tty,$/tty/B.pl,$/tty/a.pl,$,$/bin"},
      {"libraries follow the base among the entries", "a,$/tty,b", nullptr, nullptr,
       "a,$/tty,$/tty/B.pl,$/tty/a.pl,b,$,$/bin"},
      {"an empty -baseADE gives no base", "a", "", nullptr, "a,$,$/bin"},
      {"a named library is not repeated", "$/tty/a.pl", nullptr, nullptr, "$/tty/a.pl,$/tty,$/tty/B.pl,$,$/bin"},
      {"backslashes read as slashes", "c:\\x", nullptr, nullptr, "c:/x,$/tty,$/tty/B.pl,$/tty/a.pl,$,$/bin"},
      {"replaced with the default tail", "a", nullptr, "x;y",
       "x,y,$/tty,$/tty/B.pl,$/tty/a.pl,$,$/bin|sync a,$/tty,$/tty/B.pl,$/tty/a.pl,$,$/bin -> "
       "x,y,$/tty,$/tty/B.pl,$/tty/a.pl,$,$/bin"},
  };
  for (const Case& c : cases) {
    SettingsWorld world;
    world.file("dlc/tty/a.pl", "");
    world.file("dlc/tty/B.pl", "");
    // Shows that only the .pl files of the base directory join the path.
    world.file("dlc/tty/notes.txt", "");
    std::string dlc = world.full("dlc");
    kv::test::ChildOutcome outcome = kv::test::run_in_child([&](std::string& report) {
      ::setenv("DVZPATH", withDlc(c.environment, dlc).c_str(), 1);
      if (c.baseAde) {
        drargs().baseAdeGiven = true;
        drargs().baseAde = c.baseAde;
      }
      drargs().baseKeyGiven = true;
      drargs().baseKey = "INI";
      iniLocateFile();  // no settings file: the environment is the source
      RuntimeContext context{};
      // Borrowed from the string dlc, which outlives the context, so it is not freed with the two
      // path texts below.
      context.dlc = dlc.data();
      dvzpathBuild(&context, 0);
      if (c.setText) {
        // Must follow dvzpathBuild: the recorded crDvzpathSync call carries the built path as the
        // old one and the replaced path as the new one.
        dvzpathSet(&context, c.setText);
        for (const dvzfake::Call& call : dvzfake::calls_of("crDvzpathSync"))
          report += "|sync " + std::get<std::string>(call.args.at(0)) + " -> " +
                    std::get<std::string>(call.args.at(1));
      }
      // Put in front last, because the sync lines were collected in the report first.
      report = std::string(context.dvzpath ? context.dvzpath : "(null)") + report;
      utHeapFree(context.dvzpath);
      utHeapFree(context.dvzpathTail);
      return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << c.what;
    EXPECT_EQ(outcome.report, withDlc(c.expected, dlc)) << c.what;
  }
}

// The settings file is found beside the library that holds the settings
// code: in a driver that is the driver library, where the build and the
// packages put DEVEVOZA.INI; in this program it is the program itself. It
// is found after the process changed its directory, although the program
// was started by a relative name (a mend: the relative name was resolved
// against the new directory). A name of this test's own keeps other
// programs' searches undisturbed.
TEST(IniSearchFile, FindsTheFileBesideTheModuleThatHoldsTheCode) {
  SettingsWorld world;  // nothing in the current, Windows or PATH directories
  const fs::path module = fs::canonical("/proc/self/exe").parent_path();
  // The process id keeps programs running at the same time from the same directory from finding
  // each other's file.
  const std::string name = "Kv_Beside_" + std::to_string(::getpid()) + ".ini";
  char out[512];
  // A miss before the file exists proves that the later hit comes from the file written here.
  EXPECT_EQ(iniSearchFile(name.c_str(), out, sizeof out), 0) << "not written yet";
  const fs::path beside = module / name;
  { std::ofstream(beside) << "[Startup]\n"; }
  const int found = iniSearchFile(name.c_str(), out, sizeof out);
  // Removed before the assertion, which returns from the test on failure and would leave the file
  // behind.
  fs::remove(beside);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(fs::path(out), beside);
}
