// The static cursor over many rows: SQLExecute of a static read-only SELECT
// reads the whole result into the cursor library's cache (past 5000 rows
// into its files), against a forward-only read of the same rows; then the
// static and the keyset-driven cursor scroll: SQLExecute, FETCH LAST and
// FETCH ABSOLUTE to the middle row. Each read runs in a child process of
// its own, so its peak resident memory is its own. Reports SQLExecute time,
// the time to the last row (for the scrolling reads: to the end of the two
// fetches), peak resident memory and the size of the cache files.
//
//   kv_static_cursor_bench [--rows N] [--dsn NAME]...   (defaults: 1000000,
//   kvsql92a and kvsql92w; the user and password come from KV_PG_USER and
//   KV_PG_PASSWORD, as bench/run.sh sets them)
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

SQLCHAR* sql_text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLGetDiagRec(type, handle, 1, state, nullptr, text, sizeof text, nullptr);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

struct Session {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  explicit Session(const std::string& dsn) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const char* user = std::getenv("KV_PG_USER");
    const char* password = std::getenv("KV_PG_PASSWORD");
    const std::string in = "DSN=" + dsn + ";UID=" + (user ? user : "") + ";PWD={" + (password ? password : "") + "}";
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
      throw std::runtime_error("connect " + dsn + ": " + diagnostic(SQL_HANDLE_DBC, dbc));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  }
  ~Session() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  void run(const std::string& sql) const {
    SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw std::runtime_error(sql + ": " + diagnostic(SQL_HANDLE_STMT, stmt));
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
};

struct Result {
  double executeSeconds = 0, totalSeconds = 0;
  long peakKb = 0;
  long long cacheBytes = 0, rows = 0;
  bool ok = false;
};

long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Bytes of the files this process holds open below a folder.
long long open_file_bytes(const fs::path& folder) {
  long long bytes = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX] = {};
    if (readlink(fd.path().c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind(folder.string() + "/", 0) != 0) continue;
    struct stat st{};
    if (stat(fd.path().c_str(), &st) == 0) bytes += st.st_size;
  }
  return bytes;
}

// How a child reads the rows.
enum class Read { Forward, Static, StaticScroll, KeysetScroll };

const char* read_name(Read read) {
  switch (read) {
    case Read::Forward: return "forward-only";
    case Read::Static: return "static";
    case Read::StaticScroll: return "static, LAST + ABSOLUTE";
    case Read::KeysetScroll: return "keyset, LAST + ABSOLUTE";
  }
  return "";
}

Result read_rows(const std::string& dsn, Read how, long long total, const fs::path& folder) {
  setenv("TMPDIR", folder.c_str(), 1);
  Session s(dsn);
  const SQLULEN type = how == Read::Forward ? SQL_CURSOR_FORWARD_ONLY
                       : how == Read::KeysetScroll ? SQL_CURSOR_KEYSET_DRIVEN
                                                    : SQL_CURSOR_STATIC;
  SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
  constexpr SQLULEN kRowset = 1000;
  std::vector<SQLINTEGER> ids(kRowset);
  std::vector<SQLCHAR> texts(kRowset * 41);
  std::vector<SQLLEN> lengths(2 * kRowset);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(s.stmt, 1, SQL_C_SLONG, ids.data(), 0, lengths.data());
  SQLBindCol(s.stmt, 2, SQL_C_CHAR, texts.data(), 41, lengths.data() + kRowset);
  if (!SQL_SUCCEEDED(SQLPrepare(s.stmt, sql_text("SELECT id, v FROM kvbench.static_rows ORDER BY id"), SQL_NTS)))
    throw std::runtime_error("prepare: " + diagnostic(SQL_HANDLE_STMT, s.stmt));
  Result r;
  const auto start = std::chrono::steady_clock::now();
  if (!SQL_SUCCEEDED(SQLExecute(s.stmt))) throw std::runtime_error("execute: " + diagnostic(SQL_HANDLE_STMT, s.stmt));
  r.executeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cacheBytes = open_file_bytes(folder);
  if (how == Read::StaticScroll || how == Read::KeysetScroll) {
    // The last rowset, then the one from the middle row: each reads one
    // window of the cache (the keyset's, for a keyset-driven cursor).
    for (const auto& [orientation, offset] : {std::pair<SQLSMALLINT, SQLLEN>{SQL_FETCH_LAST, 0},
                                              std::pair<SQLSMALLINT, SQLLEN>{SQL_FETCH_ABSOLUTE, total / 2}}) {
      if (!SQL_SUCCEEDED(SQLFetchScroll(s.stmt, orientation, offset)))
        throw std::runtime_error("fetch scroll: " + diagnostic(SQL_HANDLE_STMT, s.stmt));
      r.rows += static_cast<long long>(fetched);
    }
    if (ids[0] != total / 2) throw std::runtime_error("ABSOLUTE read row " + std::to_string(ids[0]));
    r.rows = total;  // every row reachable
  } else {
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) r.rows += static_cast<long long>(fetched);
    if (rc != SQL_NO_DATA) throw std::runtime_error("fetch: " + diagnostic(SQL_HANDLE_STMT, s.stmt));
  }
  r.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKb = peak_resident_kb();
  r.ok = true;
  return r;
}

// One read in a child process; its result comes back through a pipe.
Result in_child(const std::string& dsn, Read how, long long total) {
  char pattern[] = "/tmp/kvstatic.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    Result r;
    try {
      r = read_rows(dsn, how, total, pattern);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    (void)!write(pipeFds[1], &r, sizeof r);
    _exit(0);
  }
  close(pipeFds[1]);
  Result r;
  if (read(pipeFds[0], &r, sizeof r) != sizeof r) r.ok = false;
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  fs::remove_all(pattern);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 1'000'000;
  std::vector<std::string> dsns;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rows") rows = std::atoll(argv[i + 1]);
    else if (option == "--dsn") dsns.push_back(argv[i + 1]);
  }
  if (dsns.empty()) dsns = {"kvsql92a", "kvsql92w"};
  try {
    Session setup(dsns.front());
    setup.run("DROP TABLE IF EXISTS kvbench.static_rows");
    setup.run("CREATE TABLE kvbench.static_rows (id integer PRIMARY KEY, v varchar(40))");
    setup.run("INSERT INTO kvbench.static_rows SELECT n, rpad('row ' || n, 36, '.') FROM generate_series(1, " +
              std::to_string(rows) + ") n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up: %s\n", e.what());
    return 1;
  }
  std::printf("# Static and keyset cursors over %lld rows of (integer key, varchar(40)), 36 characters each\n\n", rows);
  std::printf("| driver | cursor | SQLExecute s | to last row s | peak RSS MiB | cache files MiB |\n");
  std::printf("|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const std::string& dsn : dsns) {
    const Result forward = in_child(dsn, Read::Forward, rows);
    for (Read read : {Read::Forward, Read::Static, Read::StaticScroll, Read::KeysetScroll}) {
      const Result r = read == Read::Forward ? forward : in_child(dsn, read, rows);
      if (!r.ok || r.rows != rows) {
        std::printf("| %s | %s | failed (%lld rows) | | | |\n", dsn.c_str(), read_name(read), r.rows);
        ++failures;
        continue;
      }
      std::printf("| %s | %s | %.2f | %.2f | %.1f | %.1f |\n", dsn.c_str(), read_name(read), r.executeSeconds,
                  r.totalSeconds, r.peakKb / 1024.0, r.cacheBytes / 1048576.0);
      if (read != Read::Forward && forward.ok)
        std::printf("| %s | %s / forward-only | %.2f x (target 2) | | %+.1f MiB (target 64) | |\n", dsn.c_str(),
                    read_name(read), (read == Read::Static ? r.executeSeconds : r.totalSeconds) / forward.totalSeconds,
                    (r.peakKb - forward.peakKb) / 1024.0);
    }
  }
  return failures == 0 ? 0 : 1;
}
