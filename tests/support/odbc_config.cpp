#include "tests/support/odbc_config.h"

#include <sstream>

namespace kv::test {

OdbcConfig::OdbcConfig()
    : sysini_("ODBCSYSINI", dir_.path().string()),
      ini_("ODBCINI", (dir_.path() / "odbc.ini").string()),
      instini_("ODBCINSTINI", "odbcinst.ini") {
  save();
}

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
  auto render = [](const std::vector<Section>& sections) {
    std::ostringstream out;
    for (const Section& s : sections) {
      out << '[' << s.name << "]\n";
      for (const auto& [key, value] : s.keys) out << key << " = " << value << '\n';
      out << '\n';
    }
    return out.str();
  };
  dir_.write("odbcinst.ini", render(drivers_));
  dir_.write("odbc.ini", render(dsns_));
}

}  // namespace kv::test
