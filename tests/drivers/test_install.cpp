// The deliverables installed the way users install them: `cmake --install`
// into a temporary DESTDIR or prefix, and the Debian package that cpack makes
// from the same rules, with its maintainer scripts. Drivers are registered
// with odbcinst into a temporary ODBCSYSINI and used by name through isql and
// pyodbc against the PostgreSQL test server. Nothing is installed into the
// machine itself: every install goes below a temporary directory, and every
// odbcinst run is given its ODBCSYSINI explicitly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using kv::test::CommandResult;
using kv::test::run_command;
using kv::test::TempDir;

struct Deliverable {
  const char* library;    // lib<library>.so, <library>.odbcinst.ini
  const char* odbc_name;  // its section in odbcinst.ini
};
constexpr Deliverable kDeliverables[] = {
    {"kvlarge91d", "KV Large 9.1D"}, {"kvlarge91c", "KV Large 9.1C"},
    {"kvlarge91b", "KV Large 9.1B"}, {"kvlarge91a", "KV Large 9.1A"},
    {"kvlarge90b", "KV Large 9.0B"}, {"kvsql92w", "KV SQL92 W"},
    {"kvsql92a", "KV SQL92 A"},
};

std::string build_dir() {
  const char* dir = std::getenv("KV_TEST_BUILD_DIR");
  return dir ? dir : KV_BUILD_DIR;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

CommandResult must_run(const std::vector<std::string>& argv, int timeout_seconds = 120) {
  CommandResult result = run_command(argv, "", timeout_seconds);
  std::string line;
  for (const std::string& arg : argv) line += arg + " ";
  EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.output;
  return result;
}

// A program run with unixODBC reading its drivers from `sysini` (and no data
// source file of the user's).
std::vector<std::string> with_odbc(const fs::path& sysini, std::vector<std::string> argv) {
  std::vector<std::string> line = {"env", "ODBCSYSINI=" + sysini.string(),
                                   "ODBCINSTINI=odbcinst.ini",
                                   "ODBCINI=" + (sysini / "odbc.ini").string()};
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}

// odbcinst.ini as sections of "key=value" lines (blank lines dropped).
using Sections = std::map<std::string, std::vector<std::string>>;
Sections sections_of(const fs::path& ini) {
  Sections sections;
  std::string current;
  for (const std::string& line : kv::test::lines_of(kv::test::read_file(ini.string()))) {
    if (line.empty()) continue;
    if (line.front() == '[') {
      current = line.substr(1, line.find(']') - 1);
      EXPECT_EQ(sections.count(current), 0u) << "section [" << current << "] twice in " << ini;
      sections[current];
    } else {
      sections[current].push_back(line);
    }
  }
  return sections;
}

std::string value_of(const Sections& sections, const std::string& section, const std::string& key) {
  auto found = sections.find(section);
  if (found == sections.end()) return "<no section>";
  for (const std::string& line : found->second)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<no key>";
}

// A configuration that existed before ours: the Driver Manager's own section
// and another vendor's driver, which registration must leave as they are.
fs::path odbc_config_dir(const TempDir& temp) {
  fs::path dir = temp.path() / "etc";
  fs::create_directories(dir);
  std::ofstream(dir / "odbcinst.ini")
      << "[ODBC]\nTrace=No\n\n[Other Driver]\nDescription=someone else's\n"
         "Driver=/nonexistent/libother.so\nUsageCount=3\n";
  std::ofstream(dir / "odbc.ini");
  return dir;
}

void register_template(const fs::path& sysini, const fs::path& file) {
  must_run(with_odbc(sysini, {"odbcinst", "-i", "-d", "-f", file.string()}));
}

// The SQL-92 drivers, found by name, answer a query from the test server
// through isql (SQLDriverConnect) and pyodbc.
void expect_connect_by_name(const fs::path& sysini) {
  const auto& facts = kv::test::pg_server_facts();
  ASSERT_TRUE(facts) << "no PostgreSQL test server";
  kv::test::SanitizerRuntimeForPrograms sanitizer;
  for (const char* name : {"KV SQL92 W", "KV SQL92 A"}) {
    std::string in = std::string("DRIVER={") + name + "};HOSTNAME=" + facts->host +
                     ";PORT=" + facts->port + ";DATABASENAME=" + facts->database +
                     ";UID=" + facts->user + ";PWD={" + facts->password + "}";
    CommandResult isql =
        run_command(with_odbc(sysini, {"isql", "-k", "-b", in}), "SELECT 'kv' || 'answer'\n");
    EXPECT_EQ(isql.exit_code, 0) << name << "\n" << isql.output;
    EXPECT_TRUE(contains(isql.output, "kvanswer")) << name << "\n" << isql.output;
    CommandResult python = run_command(
        with_odbc(sysini, {kv::test::kDebianPython, "-c",
                           "import pyodbc, sys\n"
                           "c = pyodbc.connect(sys.argv[1])\n"
                           "print('answer', c.cursor().execute('SELECT 6 * 7').fetchone()[0])\n",
                           in}));
    EXPECT_EQ(python.exit_code, 0) << name << "\n" << python.output;
    EXPECT_TRUE(contains(python.output, "answer 42")) << name << "\n" << python.output;
  }
}

// The template of each deliverable: its section, naming the library where
// the install put it, counting one user.
void expect_templates(const fs::path& data_dir, const fs::path& library_dir) {
  for (const Deliverable& d : kDeliverables) {
    fs::path file = data_dir / (std::string(d.library) + ".odbcinst.ini");
    Sections sections = sections_of(file);
    ASSERT_EQ(sections.size(), 1u) << file;
    EXPECT_EQ(sections.begin()->first, d.odbc_name) << file;
    EXPECT_EQ(value_of(sections, d.odbc_name, "Driver"),
              (library_dir / ("lib" + std::string(d.library) + ".so")).string());
    EXPECT_EQ(value_of(sections, d.odbc_name, "UsageCount"), "1");
    EXPECT_TRUE(contains(value_of(sections, d.odbc_name, "Description"), "Kestrova")) << file;
  }
}

TEST(InstallRules, DestdirStagesEveryFileBelowItAndTemplatesNameTheFinalPlace) {
  TempDir temp;
  const fs::path stage = temp.path() / "stage";
  // A prefix no one has made: were DESTDIR ignored, the files would still
  // stay inside the temporary directory.
  const fs::path prefix = temp.path() / "final";
  must_run({"env", "DESTDIR=" + stage.string(), KV_CMAKE, "--install", build_dir(), "--prefix",
            prefix.string()});

  const fs::path staged = stage.string() + prefix.string();
  std::set<std::string> expected = {std::string(KV_DATA_DIR) + "/catalogue.sql",
                                    std::string(KV_DATA_DIR) + "/sql92-server.md"};
  for (const Deliverable& d : kDeliverables) {
    expected.insert(std::string(KV_ODBC_DRIVER_DIR) + "/lib" + d.library + ".so");
    expected.insert(std::string(KV_DATA_DIR) + "/" + d.library + ".odbcinst.ini");
  }
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
    if (!entry.is_directory()) installed.insert(fs::relative(entry.path(), staged).string());
  EXPECT_EQ(installed, expected);
  EXPECT_FALSE(fs::exists(prefix));

  expect_templates(staged / KV_DATA_DIR, prefix / KV_ODBC_DRIVER_DIR);
  EXPECT_EQ(kv::test::read_file((staged / KV_DATA_DIR / "catalogue.sql").string()),
            kv::test::read_file(KV_SOURCE_DIR "/libsrc/drv_dvz9/server/catalogue.sql"));
}

TEST(InstallRules, TemplatesRegisterWithOdbcinstAndTheDriversConnectByName) {
  TempDir temp;
  const fs::path prefix = temp.path() / "root";
  must_run({KV_CMAKE, "--install", build_dir(), "--prefix", prefix.string()});
  expect_templates(prefix / KV_DATA_DIR, prefix / KV_ODBC_DRIVER_DIR);

  fs::path sysini = odbc_config_dir(temp);
  Sections before = sections_of(sysini / "odbcinst.ini");
  for (const Deliverable& d : kDeliverables)
    register_template(sysini, prefix / KV_DATA_DIR / (std::string(d.library) + ".odbcinst.ini"));

  CommandResult listed = must_run(with_odbc(sysini, {"odbcinst", "-q", "-d"}));
  for (const Deliverable& d : kDeliverables)
    EXPECT_TRUE(contains(listed.output, "[" + std::string(d.odbc_name) + "]")) << listed.output;
  Sections after = sections_of(sysini / "odbcinst.ini");
  for (const auto& [name, lines] : before) EXPECT_EQ(after[name], lines) << name;
  expect_connect_by_name(sysini);
}

// The package made from the test build's own libraries, relocated below a
// temporary directory: its files, its control data, and its maintainer
// scripts run against a temporary ODBCSYSINI. Making it is the slow part
// (dpkg-shlibdeps over every library), so one test checks it all.
class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // cpack writes the package below `work`, and its prefix is `root`, which
    // exists only as a link to the package's extracted tree. Uncompressed:
    // the test build's libraries carry their debug information, and
    // compressing it would double the time.
    must_run({KV_CPACK, "--config", build_dir() + "/CPackConfig.cmake", "-G", "DEB", "-B",
              work.string(), "-D", "CPACK_PACKAGING_INSTALL_PREFIX=" + prefix.string(), "-D",
              "CPACK_DEBIAN_COMPRESSION_TYPE=none"},
             300);
    for (const auto& entry : fs::directory_iterator(work))
      if (entry.path().extension() == ".deb") package = entry.path();
    ASSERT_FALSE(package.empty()) << "cpack made no package in " << work;
    fs::path tree = temp.path() / "tree";
    must_run({"dpkg-deb", "-x", package.string(), tree.string()});
    must_run({"dpkg-deb", "-e", package.string(), control.string()});
    fs::create_directory_symlink(tree.string() + root.string(), root);
  }

  // Runs a maintainer script as dpkg would, against the temporary ODBCSYSINI.
  void maintainer_script(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> line = {(control / script).string()};
    line.insert(line.end(), args.begin(), args.end());
    must_run(with_odbc(sysini, line));
  }

  Sections registered() { return sections_of(sysini / "odbcinst.ini"); }

  void expect_control_data_and_contents();
  void expect_scripts_follow_usage_counts();

  TempDir temp;
  fs::path work = temp.path() / "cpack";
  fs::path root = temp.path() / "root";
  fs::path prefix = root / "usr";
  fs::path control = temp.path() / "control";
  fs::path sysini = odbc_config_dir(temp);
  fs::path package;
};

// The control data names the package, its version and what the drivers
// need; the contents are the libraries, templates and server files.
void DebianPackage::expect_control_data_and_contents() {
  std::string info = must_run({"dpkg-deb", "--info", package.string()}).output;
  EXPECT_TRUE(contains(info, "Package: kestrova-odbc\n")) << info;
  EXPECT_TRUE(contains(info, "Version: " KV_VERSION "\n")) << info;
  EXPECT_TRUE(contains(info, "Architecture: amd64\n")) << info;
  std::set<std::string> depends;
  for (const std::string& line : kv::test::lines_of(info)) {
    if (line.rfind(" Depends: ", 0) != 0) continue;
    std::string list = line.substr(10);
    for (size_t start = 0; start < list.size();) {
      size_t end = std::min(list.find(", ", start), list.size());
      std::string item = list.substr(start, end - start);
      depends.insert(item.substr(0, item.find(' ')));
      start = end + 2;
    }
  }
  for (const char* dependency : {"libodbc2", "libodbcinst2", "libpq5", "odbcinst"})
    EXPECT_EQ(depends.count(dependency), 1u) << dependency << "\n" << info;
  for (const char* script : {"postinst", "prerm"})
    EXPECT_TRUE(fs::exists(control / script)) << script;

  std::string contents = must_run({"dpkg-deb", "--contents", package.string()}).output;
  std::string top = "." + prefix.string() + "/";
  for (const Deliverable& d : kDeliverables) {
    EXPECT_TRUE(contains(contents, top + KV_ODBC_DRIVER_DIR + "/lib" + d.library + ".so\n"))
        << d.library << "\n" << contents;
    EXPECT_TRUE(contains(contents, top + KV_DATA_DIR + "/" + d.library + ".odbcinst.ini\n"))
        << d.library << "\n" << contents;
  }
  for (const char* file : {"catalogue.sql", "sql92-server.md"})
    EXPECT_TRUE(contains(contents, top + KV_DATA_DIR + "/" + file + "\n")) << file;
  expect_templates(prefix / KV_DATA_DIR, prefix / KV_ODBC_DRIVER_DIR);
}

// The post-install step registers every driver and the pre-removal step
// deregisters it, following odbcinst's usage counts: a registration made
// before stays, and no other section changes.
void DebianPackage::expect_scripts_follow_usage_counts() {
  // kvsql92a registered once already, by hand from the same template.
  register_template(sysini, prefix / KV_DATA_DIR / "kvsql92a.odbcinst.ini");
  const Sections before = registered();

  maintainer_script("postinst", {"configure"});
  CommandResult listed = must_run(with_odbc(sysini, {"odbcinst", "-q", "-d"}));
  for (const Deliverable& d : kDeliverables)
    EXPECT_TRUE(contains(listed.output, "[" + std::string(d.odbc_name) + "]")) << listed.output;
  Sections installed = registered();
  for (const Deliverable& d : kDeliverables)
    EXPECT_EQ(value_of(installed, d.odbc_name, "UsageCount"),
              std::string(d.library) == "kvsql92a" ? "2" : "1")
        << d.odbc_name;
  EXPECT_EQ(installed["Other Driver"], before.at("Other Driver"));
  EXPECT_EQ(installed["ODBC"], before.at("ODBC"));
  expect_connect_by_name(sysini);

  // An upgrade keeps the registration as it is.
  maintainer_script("prerm", {"upgrade", "1.0.0"});
  maintainer_script("postinst", {"configure", "0.1.0"});
  EXPECT_EQ(registered(), installed);

  // Removal: one user less each; the hand registration stays.
  maintainer_script("prerm", {"remove"});
  EXPECT_EQ(registered(), before);

  // A removal that fails after the pre-removal step registers them again.
  maintainer_script("postinst", {"abort-remove"});
  EXPECT_EQ(registered(), installed);
}

TEST_F(DebianPackage, HoldsTheDriversAndRegistersThemWithOdbcinst) {
  expect_control_data_and_contents();
  expect_scripts_follow_usage_counts();
}

}  // namespace
