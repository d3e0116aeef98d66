// Each deliverable exports exactly the functions of its version script,
// links no Driver Manager, and names its product.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/run_command.h"
#include "tests/support/text_files.h"
#include "tests/support/driver_loader.h"

namespace {

using kv::test::built_library;
using kv::test::lines_of;
using kv::test::LoadedLibrary;
using kv::test::read_file;
using kv::test::run_command;

// The names a version script exports (between "global:" and "local:").
std::set<std::string> script_exports(const std::string& path) {
  std::string text = read_file(path);
  size_t begin = text.find("global:");
  size_t end = text.find("local:");
  std::set<std::string> names;
  if (begin == std::string::npos || end == std::string::npos) return names;
  std::string list = text.substr(begin + 7, end - begin - 7);
  const std::regex name(R"((\w+)\s*;)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator();
       ++it)
    names.insert((*it)[1]);
  return names;
}

// The functions and objects a library defines in its dynamic symbol table.
std::set<std::string> dynamic_exports(const std::string& library) {
  auto result = run_command({"nm", "-D", "--defined-only", library});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::set<std::string> names;
  for (const std::string& line : lines_of(result.output)) {
    size_t blank = line.rfind(' ');
    if (blank != std::string::npos) names.insert(line.substr(blank + 1));
  }
  return names;
}

// The ODBC functions every library exports: those that pass text, in the
// narrow form or (the Unicode library) with a trailing "W", and the others.
const char* const kWithWideForm[] = {
    "SQLColAttribute",    "SQLColumnPrivileges", "SQLColumns",         "SQLConnect",
    "SQLDescribeCol",     "SQLDriverConnect",    "SQLError",           "SQLExecDirect",
    "SQLForeignKeys",     "SQLGetConnectAttr",   "SQLGetConnectOption", "SQLGetCursorName",
    "SQLGetDescField",    "SQLGetDescRec",       "SQLGetDiagField",    "SQLGetDiagRec",
    "SQLGetInfo",         "SQLGetStmtAttr",      "SQLGetTypeInfo",     "SQLNativeSql",
    "SQLPrepare",         "SQLPrimaryKeys",      "SQLProcedureColumns", "SQLProcedures",
    "SQLSetConnectAttr",  "SQLSetConnectOption", "SQLSetCursorName",   "SQLSetDescField",
    "SQLSetStmtAttr",     "SQLSpecialColumns",   "SQLStatistics",      "SQLTablePrivileges",
    "SQLTables"};
const char* const kWithoutWideForm[] = {
    "SQLAllocConnect",  "SQLAllocEnv",      "SQLAllocHandle",   "SQLAllocStmt",
    "SQLBindCol",       "SQLBindParameter", "SQLBulkOperations", "SQLCancel",
    "SQLCloseCursor",   "SQLCopyDesc",      "SQLDescribeParam", "SQLDisconnect",
    "SQLEndTran",       "SQLExecute",       "SQLExtendedFetch", "SQLFetch",
    "SQLFetchScroll",   "SQLFreeConnect",   "SQLFreeEnv",       "SQLFreeHandle",
    "SQLFreeStmt",      "SQLGetData",       "SQLGetEnvAttr",    "SQLGetFunctions",
    "SQLGetStmtOption", "SQLMoreResults",   "SQLNumParams",     "SQLNumResultCols",
    "SQLParamData",     "SQLParamOptions",  "SQLPutData",       "SQLRowCount",
    "SQLSetDescRec",    "SQLSetEnvAttr",    "SQLSetParam",      "SQLSetPos",
    "SQLSetStmtOption", "SQLTransact"};

// What a library exports: the functions in the narrow form, the wide form
// or both, the two setup functions and (a deliverable) the XA switch record
// and the end of enlistment support.
std::set<std::string> function_list(bool narrow, bool wide, bool xaSwitch = true) {
  std::set<std::string> names{"GetSetupDatabase", "GetSetupRegistry"};
  if (xaSwitch) names.insert({"kestrova_xa_switch", "DtcShutdown"});
  for (const char* name : kWithWideForm) {
    if (narrow) names.insert(name);
    if (wide) names.insert(std::string(name) + "W");
  }
  names.insert(std::begin(kWithoutWideForm), std::end(kWithoutWideForm));
  return names;
}

struct Deliverable {
  const char* name;
  const char* product;
  bool wide;
};

const Deliverable kDeliverables[] = {
    {"kvlarge91d", "Kestrova Vexa for Devevoza 9.1d (Large Client)", false},
    {"kvlarge91c", "Kestrova Vexa for Devevoza 9.1c (Large Client)", false},
    {"kvlarge91b", "Kestrova Vexa for Devevoza 9.1b (Large Client)", false},
    {"kvlarge91a", "Kestrova Vexa for Devevoza 9.1a (Large Client)", false},
    {"kvlarge90b", "Kestrova Vexa for Devevoza 9.0b (Large Client)", false},
    {"kvsql92w", "Kestrova Vexa for Devevoza 9.1 SQL-92 (Unicode)", true},
    {"kvsql92a", "Kestrova Vexa for Devevoza 9.1 SQL-92", false},
};

TEST(Exports, EachDeliverableExportsExactlyItsList) {
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    std::string library = built_library(std::string("drivers/lib") + d.name + ".so");
    std::set<std::string> expected =
        script_exports(std::string(KV_SOURCE_DIR) + "/drivers/" + d.name + "/exports.map");
    EXPECT_EQ(expected.size(), 75u);  // 71 ODBC functions, the two setup exports, the XA switch, DtcShutdown
    EXPECT_EQ(dynamic_exports(library), expected);
    // The character forms: wide names only in the wide build.
    EXPECT_EQ(expected.count("SQLConnectW"), d.wide ? 1u : 0u);
    EXPECT_EQ(expected.count("SQLConnect"), d.wide ? 0u : 1u);
    EXPECT_EQ(expected.count("SQLColAttributes"), 0u);
    EXPECT_EQ(expected.count("SQLBrowseConnect"), 0u);
  }
}

TEST(Exports, EachLibraryExportsTheFunctionList) {
  ASSERT_EQ(std::size(kWithWideForm) + std::size(kWithoutWideForm), 71u);
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(dynamic_exports(built_library(std::string("drivers/lib") + d.name + ".so")),
              function_list(!d.wide, d.wide));
  }
  EXPECT_EQ(dynamic_exports(built_library("drivers/libkvtest.so")), function_list(true, true, false));
}

TEST(Exports, NoDriverManagerAmongTheDependencies) {
  for (const Deliverable& d : kDeliverables) {
    std::string library = built_library(std::string("drivers/lib") + d.name + ".so");
    auto result = run_command({"readelf", "-d", library});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("[libodbc.so"), std::string::npos) << d.name << "\n"
                                                                    << result.output;
  }
}

// The product a library names, asked in a child process: seven drivers
// loaded side by side in one sanitized process trip the leak checker's
// walk of dynamic thread storage at exit, which says nothing about them.
std::string product_of(const std::string& library) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    LoadedLibrary lib(library);
    char buffer[128] = {};
    int rc = lib.function<int(char*, int)>("GetSetupDatabase")(buffer, sizeof buffer);
    std::string answer = rc == 1 ? buffer : "GetSetupDatabase answered " + std::to_string(rc);
    ssize_t written = write(fds[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string answer;
  char chunk[128];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed: " + answer;
}

TEST(Exports, ProductNames) {
  for (const Deliverable& d : kDeliverables)
    EXPECT_EQ(product_of(built_library(std::string("drivers/lib") + d.name + ".so")), d.product);
}

TEST(Exports, TestDriverExportsBothForms) {
  std::set<std::string> names = dynamic_exports(built_library("drivers/libkvtest.so"));
  EXPECT_EQ(names, script_exports(std::string(KV_SOURCE_DIR) + "/tests/odbc/kvtest/exports.map"));
  EXPECT_EQ(names.size(), 106u);
}

}  // namespace
