// The search along DVZPATH, DLC and DLCDB: empty entries, suffix order,
// names that carry a suffix, library members, web entries, long names and
// entries, directories met; and the opening of installation files.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devevoza/support/path_search.h"
#include "io_fixture.h"

namespace {

namespace fs = std::filesystem;

// The runtime copies the environment once, at its first lookup, and every
// later lookup reads that copy; so the variable the installation-file case
// reads is set before any test runs, not by the test itself.
const bool kInstallationVariableSet = ::setenv("KVINSTFILE", "environment", 1) == 0;
using dvzfake::Value;

// The literal's own terminator ends the second suffix, so the run holds two strings back to back
// and needs its count passed along. Answers number them from 1: 1 is ".r", 2 is ".p", and 0 means
// no suffix matched.
constexpr char kRP[] = ".r\0.p";  // the suffix run ".r", ".p"

// Gives each test two empty directories, d1 and d2, to fill with files and name in a search list.
// Tests set the list with set_dvzpath, then call search, which passes the suffix run and turns the
// raw out-parameters of pathSearchEx into one Answer. Library and web lookups do not touch real
// libraries or hosts: the tests script the answers of the routines behind them and then inspect
// the recorded calls.
class PathSearchTest : public dvztest::IoTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, because path() is used right after it to make the directories.
    IoTest::SetUp();
    fs::create_directory(path("d1"));
    fs::create_directory(path("d2"));
  }
  void set_dvzpath(const std::string& list) {
    // The context holds a bare pointer into this text, so the list lives in a member that outlasts
    // the call, and the pointer is taken again after each change because the string may have
    // moved.
    dvzpath_ = list;
    context_.dvzpath = dvzpath_.data();
  }
  struct Answer {
    int result;
    std::string found;
    int suffix;
  };
  Answer search(const std::string& name, int flags = 0, int list = kListDvzpath, int webMode = 0,
                const char* suffixes = kRP, int count = 2) {
    char found[kPathMax];
    // Starts at -1, a value no test expects, so a search that left it unset would be noticed.
    int suffix = -1;
    PathSearchResult result{};
    int answer = pathSearchEx(name.c_str(), flags, list, found, suffixes, count, &suffix, &result, webMode);
    // The found text is read whatever the result, so the search has to leave a terminated string
    // there even on failure; in the cases below that is the name asked for.
    return {answer, found, suffix};
  }
  std::string dvzpath_;
};

TEST_F(PathSearchTest, SuffixesAreTriedInOrderInEachDirectory) {
  dir_.write("d1/early.p", "");
  dir_.write("d2/early.r", "");
  dir_.write("d2/both.r", "");
  dir_.write("d2/both.p", "");
  dir_.write("d1/named.p.r", "");
  dir_.write("d2/named.p", "");
  dir_.write("d1/bare", "");
  set_dvzpath(path("d1") + "," + path("d2"));
  struct Case {
    const char* name;
    int result;
    std::string found;
    int suffix;
  };
  // For "early" the order is d1/early.r, then d1/early.p, which exists, so d2/early.r is not
  // reached. For "named.p" the file d1/named.p.r is passed over, since a name that already carries
  // a listed suffix gets no second one.
  const Case cases[] = {
      {"early", kFound, path("d1/early.p"), 2},  // a ".p" in an earlier directory wins
      {"both", kFound, path("d2/both.r"), 1},
      {"named.p", kFound, path("d2/named.p"), 2},  // checked only as it is
      {"bare", kNotFound, "bare", 0},              // the name without a suffix is not tried
      {"none", kNotFound, "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = search(c.name);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.found, c.found);
    EXPECT_EQ(a.suffix, c.suffix);
  }
  // With no suffixes given the name is tried as it stands, and the file that was missed above is
  // found.
  Answer plain = search("bare", 0, kListDvzpath, 0, nullptr, 0);
  EXPECT_EQ(plain.result, kFound);
  EXPECT_EQ(plain.found, path("d1/bare"));
}

TEST_F(PathSearchTest, AnEmptyEntryIsTheCurrentDirectory) {
  dir_.write("here.p", "");
  // The empty entry between the two commas means this directory, so the search must run from where
  // here.p lies.
  dvztest::ScopedCwd cwd(dir_.path());
  set_dvzpath(path("d1") + ",," + path("d2"));
  Answer a = search("here");
  EXPECT_EQ(a.result, kFound);
  // The answer is the bare name, with no "./" or directory in front.
  EXPECT_EQ(a.found, "here.p");
}

TEST_F(PathSearchTest, AnchoredNamesAndNoListAreCheckedDirectly) {
  dir_.write("d1/x.r", "");
  set_dvzpath(path("d2"));
  // The list names just d2, yet the file in d1 is found: an absolute name skips the list. It is
  // still normalised and still gets its suffixes.
  Answer anchored = search(path("d1/./x"));
  EXPECT_EQ(anchored.result, kFound);
  EXPECT_EQ(anchored.found, path("d1/x.r"));
  EXPECT_EQ(search(path("d1"), 0, kListDvzpath, 0, nullptr, 0).result, kIsDirectory);
  // With no list at all an absolute name is found as before, while the plain "x" does not exist
  // where the test runs.
  context_.dlcdb = nullptr;
  EXPECT_EQ(search(path("d1/x"), 0, kListDlcdb).result, kFound);
  EXPECT_EQ(search("x", 0, kListDlcdb).result, kNotFound);
}

TEST_F(PathSearchTest, LengthLimits) {
  set_dvzpath(std::string(300, 'e') + "," + path("d1"));
  dir_.write("d1/ok.r", "");
  EXPECT_EQ(search("ok").result, kFound) << "an overlong entry is skipped";
  // 300 characters is the first length refused as too long; 299 is still searched for and merely
  // not found.
  EXPECT_EQ(search(std::string(300, 'n')).result, kNameTooLong);
  EXPECT_EQ(search(std::string(299, 'n')).result, kNotFound);
  EXPECT_EQ(search("").result, kNotFound);
  EXPECT_EQ(search("./").result, kNotFound);  // nothing left once normalised
}

TEST_F(PathSearchTest, ADirectoryMetIsReportedAtTheEnd) {
  fs::create_directory(path("d1/sub"));
  set_dvzpath(path("d1") + "," + path("d2"));
  // A directory is remembered but does not end the search, so it becomes the answer when no later
  // entry has a file.
  EXPECT_EQ(search("sub", 0, kListDvzpath, 0, nullptr, 0).result, kIsDirectory);
  dir_.write("d2/sub", "");
  Answer later = search("sub", 0, kListDvzpath, 0, nullptr, 0);
  EXPECT_EQ(later.result, kFound);
  EXPECT_EQ(later.found, path("d2/sub"));
  // With this flag the search stops at the first thing met, here the directory in d1, although d2
  // now holds a file of that name.
  Answer first = search("sub", kSearchFirstAnswer, kListDvzpath, 0, nullptr, 0);
  EXPECT_EQ(first.result, kIsDirectory);
  EXPECT_EQ(first.found, path("d1/sub"));
}

TEST_F(PathSearchTest, LibraryMembers) {
  set_dvzpath(path("d1"));
  // The scripted 1 makes the name count as a library member. Without kSearchMembers such a name is
  // not found, and no attempt to open it is made.
  dvzfake::script("crLibMemberSplit", 1);
  EXPECT_EQ(search("lib.pl<<m.p>>").result, kNotFound);
  EXPECT_TRUE(dvzfake::calls_of("crLibOpenMember").empty());

  // An answer of 0 from the open means that the member exists.
  dvzfake::script("crLibOpenMember", 0);
  Answer a = search("lib.pl<<m.p>>", kSearchMembers);
  EXPECT_EQ(a.result, kFound);
  auto opened = dvzfake::calls_of("crLibOpenMember");
  ASSERT_EQ(opened.size(), 1u);
  // The list entry is joined in front of the whole name, with the member part left on.
  EXPECT_EQ(std::get<std::string>(opened[0].args[0]), path("d1/lib.pl<<m.p>>"));
}

TEST_F(PathSearchTest, ALibraryEntryIsSearchedForThePlainName) {
  std::string library = path("d1/app.pl");
  set_dvzpath(library);
  // The scripted answer makes the list entry itself count as a library, so the plain name is
  // looked for among its members, suffix by suffix.
  dvzfake::script("crIsLibPath", 1);
  dvzfake::script("crLibOpenMember", 1, 1);  // ".r" is not a member, ".p" is
  Answer a = search("m", kSearchMembers);
  EXPECT_EQ(a.result, kFound);
  EXPECT_EQ(a.found, library + "<<m.p>>");
  EXPECT_EQ(a.suffix, 2);
}

TEST_F(PathSearchTest, WebNamesAndEntriesAreNeverFound) {
  dvzfake::script("nulPathHook", -1);
  set_dvzpath("http://host/dir," + path("d1"));
  dir_.write("d1/w.r", "");
  EXPECT_EQ(search("w", 0, kListDvzpath, 1).result, kFound);
  auto hooked = dvzfake::calls_of("nulPathHook");
  // One call is expected: the web entry goes to the hook, whose -1 lets the search move on to d1,
  // where w.r is found.
  ASSERT_EQ(hooked.size(), 1u);
  // Entry and name are joined without a slash between them.
  EXPECT_EQ(std::get<std::string>(hooked[0].args[0]), "http://host/dirw");
  EXPECT_EQ(search("http://host/page", 0, kListDvzpath, 1).result, kNotFound);
  set_dvzpath("http://host/dir");
  EXPECT_EQ(search("w", 0, kListDvzpath, 1).result, kNotFound);
  // Outside web mode the same entry yields nothing either.
  EXPECT_EQ(search("w", 0, kListDvzpath, 0).result, kNotFound);
}

TEST_F(PathSearchTest, InstallationFilesComeFromTheNameTheSettingTheEnvironmentOrDlc) {
  fs::create_directory(path("dlc"));
  dir_.write("dlc/zoruzez", "default");
  dir_.write("d1/explicit", "explicit");
  dir_.write("d1/configured", "configured");
  dir_.write("d1/environment", "environment");
  ASSERT_TRUE(kInstallationVariableSet);
  struct Case {
    const char* explicitName;
    const char* setting;  // null: not set
    const char* content;  // of the file opened; null: none
    std::string used;
  };
  // An explicit name wins over the setting, but a leading "?" makes it give way to one. With no
  // name and no setting the environment decides. An explicit name that is missing does not fall
  // back: no file is opened, and the name is still returned in used.
  const Case cases[] = {
      {"explicit", "configured", "explicit", "explicit"},
      {"?explicit", "configured", "configured", "configured"},
      {"", nullptr, "environment", "environment"},
      {"missing", nullptr, nullptr, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explicitName);
    // Drops the setting scripted by the previous case, which would otherwise answer for a case
    // that has none.
    dvzfake::reset();
    if (c.setting) dvzfake::script_text("iniGetStartup:KVINSTFILE", c.setting);
    set_dvzpath(path("d1"));
    std::string used;
    int fd = instFileOpen("KVINSTFILE", "zoruzez", c.explicitName, &used);
    EXPECT_EQ(used, c.used);
    if (!c.content) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    ASSERT_GE(fd, 0);
    // Zeroed, and read one byte short of its size, so the content is terminated for the
    // comparison.
    char data[32] = {};
    EXPECT_GT(::read(fd, data, sizeof data - 1), 0);
    EXPECT_STREQ(data, c.content);
    ::close(fd);
  }

  std::string dlc = path("dlc");
  context_.dlc = dlc.data();
  std::string used;
  // No name, setting or variable applies here, so the default file name is opened from the DLC
  // directory. That directory is then left in msgPath, while used holds just the bare name.
  int fd = instFileOpen("ZORUZEZ", "zoruzez", nullptr, &used);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(used, "zoruzez");
  ASSERT_NE(context_.msgPath, nullptr);
  EXPECT_EQ(std::string(context_.msgPath), dlc);
}

}  // namespace
