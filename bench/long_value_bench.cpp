// One long value read in pieces: a 100 MB text (and the same bytes as
// bytea) read by SQLGetData in 1 MB pieces through each data source, and by
// libpq (PQexec) for comparison. Each read runs in a child process of its
// own; the report gives the growth of its peak resident memory (VmHWM)
// over the value's size, the figure the drivers aim to keep within 1.5.
//
//   kv_long_value_bench [--mb N] [--dsn NAME]...   (defaults: 100 MB,
//   kvsql92a, kvsql92w and psqlodbc; the server and login come from
//   KV_PG_HOST, KV_PG_PORT, KV_PG_DB, KV_PG_USER and KV_PG_PASSWORD, as
//   bench/run.sh sets them)
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

SQLCHAR* sql_text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

std::string env_or(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v ? v : otherwise;
}

// Kilobytes of a /proc/self/status line (VmHWM, VmRSS).
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}

struct Read {
  long bytes = -1;  // what arrived, -1 when the read failed
  long peakGrowthKb = 0;
  std::string error;
};

// The value of `sql` read by SQLGetData in 1 MB pieces through a data source.
Read odbc_read(const std::string& dsn, const std::string& sql, SQLSMALLINT cType) {
  Read r;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const std::string in = "DSN=" + dsn + ";UID=" + env_or("KV_PG_USER", "") + ";PWD={" + env_or("KV_PG_PASSWORD", "") + "}";
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    r.error = "connect failed";
    return r;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  std::vector<char> piece(1 << 20);
  const long start = status_kb("VmHWM");
  long bytes = 0;
  if (SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(stmt))) {
    // Text pieces end with a terminator.
    const SQLLEN room = static_cast<SQLLEN>(piece.size()), carried = cType == SQL_C_CHAR ? room - 1 : room;
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt, 1, cType, piece.data(), room, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        bytes = -1;
        break;
      }
      bytes += rc == SQL_SUCCESS ? indicator : carried;
      if (rc == SQL_SUCCESS) break;
    }
    r.bytes = bytes;
  } else {
    r.error = "execute failed";
  }
  r.peakGrowthKb = status_kb("VmHWM") - start;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return r;
}

Read libpq_read(const std::string& sql) {
  Read r;
  const std::string conninfo = "host=" + env_or("KV_PG_HOST", "127.0.0.1") + " port=" + env_or("KV_PG_PORT", "5432") +
                               " dbname=" + env_or("KV_PG_DB", "") + " user=" + env_or("KV_PG_USER", "") +
                               " password=" + env_or("KV_PG_PASSWORD", "");
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    r.error = "connect failed";
    PQfinish(c);
    return r;
  }
  const long start = status_kb("VmHWM");
  PGresult* result = PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  if (PQresultStatus(result) == PGRES_TUPLES_OK) r.bytes = PQgetlength(result, 0, 0);
  else r.error = PQresultErrorMessage(result);
  r.peakGrowthKb = status_kb("VmHWM") - start;
  PQclear(result);
  PQfinish(c);
  return r;
}

// Runs one read in a child process, which writes its result to a pipe.
Read in_child(bool viaLibpq, const std::string& dsn, const std::string& sql, SQLSMALLINT cType) {
  int fds[2];
  if (pipe(fds) != 0) return Read{};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Read r = viaLibpq ? libpq_read(sql) : odbc_read(dsn, sql, cType);
    std::string line = std::to_string(r.bytes) + " " + std::to_string(r.peakGrowthKb) + " " + r.error + "\n";
    if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Read r;
  char error[200] = "";
  if (std::sscanf(text.c_str(), "%ld %ld %199[^\n]", &r.bytes, &r.peakGrowthKb, error) < 2) r.error = "child failed";
  else r.error = error;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long mb = 100;
  std::vector<std::string> dsns;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--mb") mb = std::strtol(argv[i + 1], nullptr, 10);
    else if (option == "--dsn") dsns.emplace_back(argv[i + 1]);
  }
  if (dsns.empty()) dsns = {"kvsql92a", "kvsql92w", "psqlodbc"};
  const long value = mb * 1024 * 1024;
  struct Kind {
    const char* name;
    std::string sql;
    SQLSMALLINT cType;
  };
  const Kind kinds[] = {
      {"text", "SELECT repeat('x', " + std::to_string(value) + ")", SQL_C_CHAR},
      {"bytea", "SELECT convert_to(repeat('x', " + std::to_string(value) + "), 'UTF8')", SQL_C_BINARY},
  };
  std::printf("# One %ld MB value read in 1 MB pieces: growth of peak resident memory\n\n", mb);
  std::printf("| contender | value | bytes read | peak growth (MB) | ÷ value |\n|---|---|---:|---:|---:|\n");
  for (const Kind& k : kinds) {
    for (size_t i = 0; i <= dsns.size(); ++i) {
      const bool viaLibpq = i == dsns.size();
      const std::string name = viaLibpq ? "libpq (PQexecParams, whole)" : dsns[i];
      Read r = in_child(viaLibpq, viaLibpq ? "" : dsns[i], k.sql, k.cType);
      if (r.bytes < 0) {
        std::printf("| %s | %s | failed: %s | | |\n", name.c_str(), k.name, r.error.c_str());
        continue;
      }
      std::printf("| %s | %s | %ld | %.1f | %.2f |\n", name.c_str(), k.name, r.bytes, r.peakGrowthKb / 1024.0,
                  static_cast<double>(r.peakGrowthKb) * 1024.0 / static_cast<double>(value));
    }
  }
  return 0;
}
