// An application of unixODBC's Driver Manager for the end-to-end tests: it
// runs the steps named on its command line against one data source and
// prints one line per step and one per diagnostic record, so a test reads
// what an application sees. Each test runs it as a process of its own, as
// the session a connect starts lives as long as the process.
//
//   sql89_client <dsn> [odbc2] <step>...
//   odbc2            (first only) the application asks for ODBC 2 behaviour
//   connect          SQLConnect to the data source
//   driverconnect    SQLDriverConnect with "DSN=<dsn>;" (no prompt)
//   disconnect       SQLDisconnect
//   info             SQLGetInfo of a few common items
//   commit|rollback  SQLEndTran on the connection
//   hold             prints "holding" and waits for a line on standard input
//   exec=<sql>       SQLExecDirect on the connection's statement
//   prepare=<sql>    SQLPrepare on it
//   int=<n>, char=<text>, null
//                    binds the next parameter marker (SQLBindParameter) to a
//                    value of that type; the binding holds until "reset"
//   execute          SQLExecute of the prepared statement
//   fetch            binds every column of the result (SQLBindCol, as text)
//                    and prints "row <v1>|<v2>|..." for each SQLFetch, then
//                    "rows <n>" and closes the cursor; NULL prints as "?"
//   count            SQLRowCount, printed "count <n>"
//   reset            SQLFreeStmt(SQL_RESET_PARAMS), the next marker is 1 again
//   autocommit=off|on
//                    SQL_ATTR_AUTOCOMMIT on the connection
//
// Output: "<step> <return code>", then "diag <SQLSTATE> <native> <text>" for
// each diagnostic record of the connection (or of the statement for the
// statement steps), and "info <name>=<value>" lines.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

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

bool isStatementStep(const std::string& step) {
  const std::string name = step.substr(0, step.find('='));
  for (const char* known : {"exec", "prepare", "execute", "fetch", "count", "reset", "int", "char", "null"})
    if (name == known) return true;
  return false;
}

// A bound parameter's value, kept alive until the parameters are reset.
struct Parameter {
  SQLINTEGER number = 0;
  std::string text;
  SQLLEN indicator = 0;
};

// Binds every column of the open result as text and prints its rows.
SQLRETURN fetchAll(SQLHSTMT stmt) {
  SQLSMALLINT columns = 0;
  SQLRETURN rc = SQLNumResultCols(stmt, &columns);
  if (!SQL_SUCCEEDED(rc)) return rc;
  std::vector<std::vector<char>> buffers(columns, std::vector<char>(256));
  std::vector<SQLLEN> indicators(columns);
  for (SQLSMALLINT c = 0; c < columns; ++c) {
    rc = SQLBindCol(stmt, c + 1, SQL_C_CHAR, buffers[c].data(), static_cast<SQLLEN>(buffers[c].size()),
                    &indicators[c]);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  int rows = 0;
  while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
    std::cout << "row ";
    for (SQLSMALLINT c = 0; c < columns; ++c)
      std::cout << (c ? "|" : "") << (indicators[c] == SQL_NULL_DATA ? "?" : buffers[c].data());
    std::cout << '\n';
    ++rows;
  }
  std::cout << "rows " << rows << '\n';
  if (rc != SQL_NO_DATA) return rc;
  SQLFreeStmt(stmt, SQL_UNBIND);
  return SQLCloseCursor(stmt);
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
  // The version is the environment's: it is set before the connection exists.
  const bool odbc2 = std::strcmp(argv[2], "odbc2") == 0;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                reinterpret_cast<SQLPOINTER>(odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::deque<Parameter> parameters;
  for (int i = odbc2 ? 3 : 2; i < argc; ++i) {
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
      if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      stmt = SQL_NULL_HSTMT;
      parameters.clear();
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
    } else if (step == "autocommit=off" || step == "autocommit=on") {
      rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(step == "autocommit=on" ? SQL_AUTOCOMMIT_ON
                                                                                  : SQL_AUTOCOMMIT_OFF),
                             0);
    } else if (isStatementStep(step)) {
      if (stmt == SQL_NULL_HSTMT) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
      const std::string name = step.substr(0, step.find('='));
      const std::string value = step.find('=') == std::string::npos ? "" : step.substr(step.find('=') + 1);
      SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(value.c_str()));
      if (name == "exec") {
        rc = SQLExecDirect(stmt, text, SQL_NTS);
      } else if (name == "prepare") {
        rc = SQLPrepare(stmt, text, SQL_NTS);
      } else if (name == "execute") {
        rc = SQLExecute(stmt);
      } else if (name == "fetch") {
        rc = fetchAll(stmt);
      } else if (name == "count") {
        SQLLEN count = 0;
        rc = SQLRowCount(stmt, &count);
        std::cout << "count " << count << '\n';
      } else if (name == "reset") {
        rc = SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        parameters.clear();
      } else {
        Parameter& p = parameters.emplace_back();
        const auto marker = static_cast<SQLUSMALLINT>(parameters.size());
        if (name == "int") {
          p.number = std::stoi(value);
          rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.number, 0,
                                &p.indicator);
        } else {
          p.text = value;
          p.indicator = name == "null" ? SQL_NULL_DATA : SQL_NTS;
          rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, p.text.data(),
                                0, &p.indicator);
        }
      }
      std::cout << name << ' ' << rc << '\n';
      printDiagnostics(SQL_HANDLE_STMT, stmt);
      continue;
    } else {
      std::cerr << "unknown step " << step << '\n';
      return 2;
    }
    std::cout << step << ' ' << rc << '\n';
    printDiagnostics(SQL_HANDLE_DBC, dbc);
  }
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::cout << std::flush;
  return 0;
}
