#include "tests/support/odbc_config.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kv::test {

namespace {

// The directory ODBCSYSINI names for the whole process, removed at its end
// by the process that made it (a forked child leaves it alone).
struct ProcessSysini {
  pid_t owner = ::getpid();
  TempDir* dir = new TempDir;
  ~ProcessSysini() {
    if (::getpid() == owner) delete dir;
  }
};

const std::filesystem::path& process_sysini() {
  static ProcessSysini sysini;
  return sysini.dir->path();
}

// The configurations alive, oldest first: the last one's drivers are in the
// process's odbcinst.ini.
std::vector<const OdbcConfig*>& live_configs() {
  static std::vector<const OdbcConfig*> configs;
  return configs;
}

// Makes unixODBC read its files again at the next look-up: it forgets what
// it read when the process writes a profile string. Nothing to do while no
// library of this process has loaded it.
void forget_read_files() {
  void* library = ::dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return;
  using Write = int (*)(const char*, const char*, const char*, const char*);
  if (auto write = reinterpret_cast<Write>(::dlsym(library, "SQLWritePrivateProfileString")))
    write("written", "by", "kv-test", (process_sysini() / "forget.ini").c_str());
  ::dlclose(library);
}

std::string render(const auto& sections) {
  std::ostringstream out;
  for (const auto& s : sections) {
    out << '[' << s.name << "]\n";
    for (const auto& [key, value] : s.keys) out << key << " = " << value << '\n';
    out << '\n';
  }
  return out.str();
}

}  // namespace

OdbcConfig::OdbcConfig()
    : sysini_("ODBCSYSINI", process_sysini().string()),
      ini_("ODBCINI", (dir_.path() / "odbc.ini").string()),
      instini_("ODBCINSTINI", "odbcinst.ini") {
  live_configs().push_back(this);
  save();
}

OdbcConfig::~OdbcConfig() {
  auto& configs = live_configs();
  configs.erase(std::remove(configs.begin(), configs.end(), this), configs.end());
  // The configuration made before this one owns the process's odbcinst.ini again.
  if (!configs.empty()) {
    configs.back()->save();
  } else {
    std::ofstream(odbcinst_ini(), std::ios::trunc);
    forget_read_files();
  }
}

std::filesystem::path OdbcConfig::odbcinst_ini() const { return process_sysini() / "odbcinst.ini"; }

void OdbcConfig::add_driver(const std::string& name, const std::string& library,
                            const IniKeys& extra) {
  IniKeys keys{{"Driver", library}};
  keys.insert(keys.end(), extra.begin(), extra.end());
  drivers_.push_back({name, keys});
  save();
}

void OdbcConfig::add_dsn(const std::string& name, const std::string& driver, const IniKeys& keys) {
  IniKeys all{{"Driver", driver}};
  all.insert(all.end(), keys.begin(), keys.end());
  dsns_.push_back({name, all});
  save();
}

void OdbcConfig::save() const {
  dir_.write("odbc.ini", render(dsns_));
  if (live_configs().back() == this) {
    std::ofstream out(odbcinst_ini(), std::ios::trunc);
    out << render(drivers_);
  }
  forget_read_files();
}

}  // namespace kv::test
