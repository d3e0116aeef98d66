// An application of unixODBC's Driver Manager for the end-to-end tests: it
// runs the steps named on its command line against one data source and
// prints one line per step and one per diagnostic record, so a test reads
// what an application sees. Each test runs it as a process of its own, as
// the session a connect starts lives as long as the process.
//
//   sql89_client <dsn> <step>...
//   connect          SQLConnect to the data source
//   driverconnect    SQLDriverConnect with "DSN=<dsn>;" (no prompt)
//   disconnect       SQLDisconnect
//   info             SQLGetInfo of a few common items
//   commit|rollback  SQLEndTran on the connection
//   hold             prints "holding" and waits for a line on standard input
//
// Output: "<step> <return code>", then "diag <SQLSTATE> <native> <text>" for
// each diagnostic record of the connection, and "info <name>=<value>" lines.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void printDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS; ++i)
    std::cout << "diag " << state << ' ' << native << ' ' << text << '\n';
}

struct TextItem {
  const char* name;
  SQLUSMALLINT type;
};
struct NumberItem {
  const char* name;
  SQLUSMALLINT type;
};

void printInfo(SQLHDBC dbc) {
  static constexpr TextItem kTexts[] = {
      {"SQL_DRIVER_NAME", SQL_DRIVER_NAME},       {"SQL_DRIVER_VER", SQL_DRIVER_VER},
      {"SQL_DBMS_NAME", SQL_DBMS_NAME},           {"SQL_DATA_SOURCE_NAME", SQL_DATA_SOURCE_NAME},
      {"SQL_DRIVER_ODBC_VER", SQL_DRIVER_ODBC_VER}, {"SQL_IDENTIFIER_QUOTE_CHAR", SQL_IDENTIFIER_QUOTE_CHAR},
  };
  for (const TextItem& item : kTexts) {
    SQLCHAR value[256] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(dbc, item.type, value, sizeof value, &length);
    std::cout << "info " << item.name << '=' << (SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(value) : "<error>")
              << '\n';
  }
  static constexpr NumberItem kNumbers[] = {
      {"SQL_TXN_CAPABLE", SQL_TXN_CAPABLE},
      {"SQL_MAX_TABLE_NAME_LEN", SQL_MAX_TABLE_NAME_LEN},
  };
  for (const NumberItem& item : kNumbers) {
    SQLUSMALLINT value = 0;
    SQLRETURN rc = SQLGetInfo(dbc, item.type, &value, sizeof value, nullptr);
    std::cout << "info " << item.name << '=' << (SQL_SUCCEEDED(rc) ? std::to_string(value) : "<error>") << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sql89_client <dsn> <step>...\n";
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    SQLRETURN rc = SQL_SUCCESS;
    if (step == "connect") {
      rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, nullptr, 0, nullptr, 0);
    } else if (step == "driverconnect") {
      const std::string in = std::string("DSN=") + argv[1] + ";";
      SQLCHAR out[1024];
      SQLSMALLINT outLength = 0;
      rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS, out,
                            sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    } else if (step == "disconnect") {
      rc = SQLDisconnect(dbc);
    } else if (step == "commit" || step == "rollback") {
      rc = SQLEndTran(SQL_HANDLE_DBC, dbc, step == "commit" ? SQL_COMMIT : SQL_ROLLBACK);
    } else if (step == "info") {
      printInfo(dbc);
      continue;
    } else if (step == "hold") {
      std::cout << "holding" << std::endl;
      std::string line;
      std::getline(std::cin, line);
      continue;
    } else {
      std::cerr << "unknown step " << step << '\n';
      return 2;
    }
    std::cout << step << ' ' << rc << '\n';
    printDiagnostics(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::cout << std::flush;
  return 0;
}
