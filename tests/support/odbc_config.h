// A temporary unixODBC configuration for one test: odbcinst.ini and odbc.ini
// in a directory of their own, with ODBCSYSINI and ODBCINI pointing at them
// for the life of the object.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kv::test {

using IniKeys = std::vector<std::pair<std::string, std::string>>;

class OdbcConfig {
 public:
  OdbcConfig();

  // Registers a driver library under a name in odbcinst.ini.
  void add_driver(const std::string& name, const std::string& library, const IniKeys& extra = {});
  // Adds a data source using a registered driver to odbc.ini.
  void add_dsn(const std::string& name, const std::string& driver, const IniKeys& keys = {});

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path odbc_ini() const { return dir_.path() / "odbc.ini"; }
  std::filesystem::path odbcinst_ini() const { return dir_.path() / "odbcinst.ini"; }

 private:
  struct Section {
    std::string name;
    IniKeys keys;
  };
  void save() const;

  TempDir dir_;
  std::vector<Section> drivers_;
  std::vector<Section> dsns_;
  ScopedEnv sysini_;
  ScopedEnv ini_;
  ScopedEnv instini_;
};

}  // namespace kv::test
