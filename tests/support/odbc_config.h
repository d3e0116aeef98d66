// A temporary unixODBC configuration for one test: odbcinst.ini and odbc.ini
// with ODBCSYSINI and ODBCINI pointing at them for the life of the object.
//
// unixODBC fixes the directory of odbcinst.ini (ODBCSYSINI) at its first
// look-up in a process and keeps what it read of a file until the process
// writes one. So that a test sees its own configuration whichever test ran
// before it in the process, the odbcinst.ini of every configuration is
// written into one directory that lives as long as the process (the newest
// configuration alive owns it), and every change makes unixODBC read the
// files again. Each configuration's odbc.ini stays in a directory of its own.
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
  ~OdbcConfig();
  OdbcConfig(const OdbcConfig&) = delete;
  OdbcConfig& operator=(const OdbcConfig&) = delete;

  // Registers a driver library under a name in odbcinst.ini.
  void add_driver(const std::string& name, const std::string& library, const IniKeys& extra = {});
  // Adds a data source using a registered driver to odbc.ini.
  void add_dsn(const std::string& name, const std::string& driver, const IniKeys& keys = {});

  // The directory of odbc.ini, for files a test keeps beside it.
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path odbc_ini() const { return dir_.path() / "odbc.ini"; }
  std::filesystem::path odbcinst_ini() const;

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
