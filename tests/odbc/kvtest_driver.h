// A fixture for tests that call the test driver straight through its exports
// (bypassing the Driver Manager): the library loaded with dlopen, a temporary
// odbc.ini whose data sources share the test back end's login and one log
// file, and every environment and connection a test makes freed at its end.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace kv::test {

inline SQLCHAR* sql_text(const char* s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

// A driver function of the loaded library, typed from its declaration.
#define KV_DRIVER_FN(name) \
  decltype(SQL##name)* name = lib.function<decltype(SQL##name)>("SQL" #name)

class KvTestDriver : public ::testing::Test {
 protected:
  explicit KvTestDriver(std::string log_name)
      : lib(built_library("drivers/libkvtest.so")), log_name_(std::move(log_name)) {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
  }
  ~KvTestDriver() override {
    for (SQLHDBC dbc : dbcs) {
      Disconnect(dbc);
      FreeHandle(SQL_HANDLE_DBC, dbc);
    }
    for (SQLHENV env : envs) FreeHandle(SQL_HANDLE_ENV, env);
  }

  // The back end's log: every question and setting it was given.
  std::string log_path() const { return (files.path() / log_name_).string(); }
  // The log lines that start with one of the prefixes, in order.
  std::vector<std::string> log_lines(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(read_file(log_path())))
      for (std::string_view prefix : prefixes)
        if (line.starts_with(prefix)) {
          lines.push_back(line);
          break;
        }
    return lines;
  }

  // A data source of the test driver with the shared login and log.
  void add_source(const char* name, IniKeys keys) {
    keys.insert(keys.end(),
                {{"ServerUser", "user"}, {"ServerPassword", "pass"}, {"InfoLog", log_path()}});
    config.add_dsn(name, "KV Test", keys);
  }

  SQLRETURN connect(SQLHDBC dbc, const char* dsn) {
    return Connect(dbc, sql_text(dsn), SQL_NTS, sql_text("user"), SQL_NTS, sql_text("pass"),
                   SQL_NTS);
  }
  // A connection in a new environment of the version, connected unless dsn
  // is empty.
  SQLHDBC connection(const char* dsn, SQLINTEGER version = SQL_OV_ODBC3) {
    SQLHENV env = SQL_NULL_HENV;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                         reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0),
              SQL_SUCCESS);
    envs.push_back(env);
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    dbcs.push_back(dbc);
    if (*dsn) {
      EXPECT_EQ(connect(dbc, dsn), SQL_SUCCESS);
    }
    return dbc;
  }

  // The SQLSTATE of the connection's first record, or "none".
  std::string state(SQLHDBC dbc) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = GetDiagRec(SQL_HANDLE_DBC, dbc, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }

  TempDir files;
  OdbcConfig config;
  LoadedLibrary lib;
  KV_DRIVER_FN(AllocHandle);
  KV_DRIVER_FN(FreeHandle);
  KV_DRIVER_FN(SetEnvAttr);
  KV_DRIVER_FN(Connect);
  KV_DRIVER_FN(Disconnect);
  KV_DRIVER_FN(GetDiagRec);
  std::vector<SQLHENV> envs;
  std::vector<SQLHDBC> dbcs;

 private:
  std::string log_name_;
};

}  // namespace kv::test
