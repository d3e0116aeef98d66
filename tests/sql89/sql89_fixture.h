// The shared set-up of the end-to-end tests: one database made by
// `kvdb create <folder>/sales` for the whole test program, the built
// "KV Large 9.1D" registered in a private odbcinst.ini, and data sources in
// a private odbc.ini whose Options are the database options a user writes
// (`-db <folder>/sales -1`, single-user). Applications are processes of
// their own (the client program), so each connect starts a fresh session.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace sql89 {

inline constexpr const char* kDriverName = "KV Large 9.1D";

class Sql89Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // The folder of the shared database and its base path (<folder>/sales).
  static const std::filesystem::path& folder();
  static std::string database();
  // Adds a data source of the driver whose Options name `databasePath`.
  static void addDataSource(const std::string& name, const std::string& databasePath);
  // Adds a data source of the driver with the Options text as given.
  static void addDataSourceOptions(const std::string& name, const std::string& options);
  // Runs the client program's steps against a data source.
  static kv::test::CommandResult client(const std::string& dsn, const std::vector<std::string>& steps);

 private:
  struct Shared;
  static Shared* shared_;
};

// The "diag" lines of a client's output, as (SQLSTATE, native, text).
struct Diagnostic {
  std::string state;
  int native = 0;
  std::string text;
};
std::vector<Diagnostic> diagnosticsOf(const std::string& output);

// Every file below a folder with its size, modification time and bytes,
// for the check that a failed connect changed nothing. The log files
// (".lg"), which record the attempt, are left out.
using FolderState = std::map<std::string, std::string>;
FolderState folderState(const std::filesystem::path& folder);

// A client kept running: started with its steps, it is read up to a line
// of its output, and ends when its standard input is closed.
class RunningClient {
 public:
  RunningClient(const std::string& dsn, const std::vector<std::string>& steps);
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

  // Reads output up to and including the line; false at its end first.
  bool readUntil(const std::string& line);
  // Closes its input and waits for it: its whole output.
  std::string finish();
  const std::string& output() const { return output_; }

 private:
  int pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  std::string output_;
};

}  // namespace sql89
