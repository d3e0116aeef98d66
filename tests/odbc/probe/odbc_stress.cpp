// An application linked to unixODBC's Driver Manager that does what tests
// of the ODBC core under stress need done in a process of its own, since a
// fault there may end the process:
//
//   kv_odbc_stress exit <exit|return> <connection string> [manual] <sql>...
//     connects, turns autocommit off with "manual", runs each statement on a
//     statement handle of its own, prints the first column of a query's
//     first row ("row=<value>") and leaves every statement, cursor,
//     transaction and the connection open; then ends with status 7 through
//     exit() or by returning from main.
//
//   kv_odbc_stress threads <connection string> <threads> <rounds> <table>
//     creates <table> anew; one connection shared by every thread; each thread, round after
//     round, allocates a statement, inserts one row into <table> (a column
//     of integers), counts its own rows and frees the statement. Prints
//     "lost=<n>" (rows a thread inserted but did not count), "errors=<n>"
//     and the first diagnostics ("state=<call>: <SQLSTATE> ...").
//
//   kv_odbc_stress cancel-loop <connection string> <rounds> <sql>...
//     runs the statements marked "once:" first; then one thread runs the
//     others in turn on one statement, round after round: execute, fetch
//     to the end, close, while another calls SQLCancel on it every 200
//     microseconds. Prints "still=<n>" (calls answering
//     SQL_STILL_EXECUTING), "wedged=<n>" (rounds whose close failed), the
//     states of the failures and "freed=<rc>" for the final SQLFreeHandle
//     racing the cancels.
//
//   kv_odbc_stress cancel-once <connection string> <delay ms> <repeat ms> <sql> [<after>]
//     one thread runs the statement and fetches every row; the main thread
//     waits <delay> and cancels, again every <repeat> ms until the other
//     is done (0: once). Prints "execute=", "rows=", "fetch=" (OK, END or
//     the diagnostic), "ms=" (the elapsed time) and "after=" (a new
//     statement, <after> or SELECT 1, on the same handle after
//     SQLFreeStmt(SQL_CLOSE)).
//
//   kv_odbc_stress cancel-random <connection string> <trials> <seed> <window ms> <sql>
//     trial after trial on one statement: one thread executes <sql> and
//     reads every row (SQLFetch, then SQLGetData of column 1), the other
//     cancels once at a random moment of the trial's first <window> ms.
//     The reader counts every call it starts and ends, so the canceller
//     knows whether one call had run for 20 ms when it cancelled
//     ("landed=<call>").
//     Prints per trial "trial=<n> delay=<ms> landed=<call|between>
//     stopped=<call: SQLSTATE|END|READING> late=<calls after the cancel's>
//     ms=<from the cancel to the end> after=<OK|diagnostic> cancel=<rc>/<ms>
//     rows=<n>", READING being a read still going two seconds after the
//     cancel and after= a new statement (SELECT 1, fetched) after
//     SQLFreeStmt(SQL_CLOSE).
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

SQLCHAR* text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

std::string state_of(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = "";
  SQLCHAR message[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
    return "?";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

SQLHDBC connect(const std::string& connection) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return nullptr;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return nullptr;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, text(connection), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::printf("connect failed: %s\n", state_of(SQL_HANDLE_DBC, dbc).c_str());
    return nullptr;
  }
  return dbc;
}

int run_exit(int argc, char** argv) {
  if (argc < 4) return 2;
  bool by_exit = std::string(argv[2]) == "exit";
  SQLHDBC dbc = connect(argv[3]);
  if (!dbc) return 3;
  for (int i = 4; i < argc; ++i) {
    std::string sql = argv[i];
    if (sql == "manual") {
      SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                        0);
      continue;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, text(sql), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      std::printf("failed: %s: %s\n", sql.c_str(), state_of(SQL_HANDLE_STMT, stmt).c_str());
      return 4;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    if (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
      char value[256] = "";
      SQLLEN length = 0;
      SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
      std::printf("row=%s\n", value);
    }
  }
  std::printf("leaving\n");
  std::fflush(stdout);
  if (by_exit) std::exit(7);
  return 7;
}

struct Tally {
  std::mutex lock;
  long lost = 0;
  long errors = 0;
  std::map<std::string, int> states;

  void fail(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    std::lock_guard guard(lock);
    ++errors;
    if (states.size() < 8) ++states[std::string(what) + ": " + state_of(type, handle)];
  }
};

void worker(SQLHDBC dbc, int id, int rounds, const std::string& table, Tally& tally) {
  std::string insert = "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ")";
  std::string count = "SELECT n FROM " + table + " WHERE n = " + std::to_string(id);
  long inserted = 0;
  for (int round = 0; round < rounds; ++round) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
      tally.fail(SQL_HANDLE_DBC, dbc, "alloc");
      continue;
    }
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, text(insert), SQL_NTS)))
      ++inserted;
    else
      tally.fail(SQL_HANDLE_STMT, stmt, "insert");
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, text(count), SQL_NTS))) {
      long seen = 0;
      SQLRETURN rc;
      while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) ++seen;
      if (rc != SQL_NO_DATA) {
        tally.fail(SQL_HANDLE_STMT, stmt, "fetch");  // a refused fetch loses nothing
      } else if (seen < inserted) {
        std::lock_guard guard(tally.lock);
        tally.lost += inserted - seen;
        inserted = seen;
      }
    } else {
      tally.fail(SQL_HANDLE_STMT, stmt, "select");
    }
    if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, stmt))) tally.fail(0, nullptr, "free");
  }
}

int run_threads(int argc, char** argv) {
  if (argc < 6) return 2;
  SQLHDBC dbc = connect(argv[2]);
  if (!dbc) return 3;
  int threads = std::atoi(argv[3]);
  int rounds = std::atoi(argv[4]);
  std::string table = argv[5];
  for (std::string sql : {"DROP TABLE " + table, "CREATE TABLE " + table + " (n INTEGER)"}) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLExecDirect(stmt, text(sql), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  Tally tally;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back(worker, dbc, i + 1, rounds, table, std::ref(tally));
  for (auto& t : pool) t.join();
  std::printf("lost=%ld\nerrors=%ld\n", tally.lost, tally.errors);
  for (auto& [state, n] : tally.states) std::printf("state=%s (%d)\n", state.c_str(), n);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return 0;
}

void run_setup(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, text(sql), SQL_NTS)))
    std::printf("setup failed: %s: %s\n", sql.c_str(), state_of(SQL_HANDLE_STMT, stmt).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int run_cancel_loop(int argc, char** argv) {
  if (argc < 5) return 2;
  SQLHDBC dbc = connect(argv[2]);
  if (!dbc) return 3;
  int rounds = std::atoi(argv[3]);
  std::vector<std::string> statements;
  for (int i = 4; i < argc; ++i) {
    std::string sql = argv[i];
    if (sql.starts_with("once:"))
      run_setup(dbc, sql.substr(5));
    else
      statements.push_back(sql);
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load()) {
      SQLCancel(stmt);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  long still = 0, wedged = 0, rows = 0;
  std::map<std::string, int> states;
  auto note = [&](SQLRETURN rc, const char* what) {
    if (rc == SQL_STILL_EXECUTING) ++still;
    if (rc == SQL_ERROR && states.size() < 8)
      ++states[std::string(what) + ": " + state_of(SQL_HANDLE_STMT, stmt)];
  };
  for (int round = 0; round < rounds; ++round) {
    const std::string& sql = statements[static_cast<size_t>(round) % statements.size()];
    SQLRETURN rc = SQLExecDirect(stmt, text(sql), SQL_NTS);
    note(rc, "execute");
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0) {
      while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) ++rows;
      if (rc != SQL_NO_DATA) note(rc, "fetch");
    }
    rc = SQLFreeStmt(stmt, SQL_CLOSE);
    note(rc, "close");
    if (!SQL_SUCCEEDED(rc)) ++wedged;
  }
  // A free racing the cancels must free the statement.
  SQLRETURN freed = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  done.store(true);
  canceller.join();
  std::printf("still=%ld\nwedged=%ld\nrows=%ld\nfreed=%d\n", still, wedged, rows, freed);
  for (auto& [state, n] : states) std::printf("state=%s (%d)\n", state.c_str(), n);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return 0;
}

int run_cancel_once(int argc, char** argv) {
  if (argc < 6) return 2;
  SQLHDBC dbc = connect(argv[2]);
  if (!dbc) return 3;
  int delay = std::atoi(argv[3]);
  int repeat = std::atoi(argv[4]);
  std::string sql = argv[5];
  std::string after = argc > 6 ? argv[6] : "SELECT 1";
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  std::atomic<bool> done{false}, cancelsOver{false};
  auto started = std::chrono::steady_clock::now();
  std::thread worker([&] {
    const SQLRETURN executed = SQLExecDirect(stmt, text(sql), SQL_NTS);
    SQLRETURN fetched = SQL_NO_DATA;
    long rows = 0;
    if (SQL_SUCCEEDED(executed))
      while ((fetched = SQLFetch(stmt)) == SQL_SUCCESS) ++rows;
    // Every call on the statement, a cancel too, clears its diagnostics:
    // they are read once the main thread has sent its last cancel.
    done.store(true);
    while (!cancelsOver.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("execute=%s\n", SQL_SUCCEEDED(executed) ? "OK" : state_of(SQL_HANDLE_STMT, stmt).c_str());
    if (SQL_SUCCEEDED(executed))
      std::printf("rows=%ld\nfetch=%s\n", rows,
                  fetched == SQL_NO_DATA ? "END" : state_of(SQL_HANDLE_STMT, stmt).c_str());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  do {
    SQLCancel(stmt);
    std::this_thread::sleep_for(std::chrono::milliseconds(repeat > 0 ? repeat : 1));
  } while (repeat > 0 && !done.load());
  cancelsOver.store(true);
  worker.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count();
  std::printf("ms=%ld\n", static_cast<long>(ms));
  // The statement stays usable.
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLRETURN rc = SQLExecDirect(stmt, text(after), SQL_NTS);
  std::printf("after=%s\n", SQL_SUCCEEDED(rc) ? "OK" : state_of(SQL_HANDLE_STMT, stmt).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return 0;
}

// unixODBC 2.3's SQLCancel clears the statement's diagnostic records
// without the statement's lock, so a cancel racing a call that posts or
// reads records can free them twice. One cancel per trial, and the reader
// reads a failure's record only once that cancel has returned, keep the
// two apart.
struct CancelTrial {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Odd while the reader is inside a call: the number of calls started
  // plus the number ended.
  std::atomic<long> edges{0};
  std::atomic<bool> cancelReturned{false};
  // When the cancel returned: a read that goes on for two seconds more had
  // nothing cancelled, and stops there ("READING").
  std::atomic<std::chrono::steady_clock::time_point> cancelledAt{};
  bool overdue() const {
    return cancelReturned.load() && std::chrono::steady_clock::now() - cancelledAt.load() > std::chrono::seconds(2);
  }

  template <class Call>
  SQLRETURN call(Call&& c) {
    edges.fetch_add(1);
    SQLRETURN rc = c();
    edges.fetch_add(1);
    return rc;
  }
  std::string failure() {
    while (!cancelReturned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The SQLSTATE, and who answered for a Driver Manager's refusal.
    std::string s = state_of(SQL_HANDLE_STMT, stmt);
    const bool byDm = s.find("[Driver Manager]") != std::string::npos;
    return s.substr(0, s.find(' ')) + (byDm ? " [unixODBC][Driver Manager]" : "");
  }
};

// One trial: the reader's outcome as "<call>: <SQLSTATE>" or "END", and
// how many calls it made after the one the cancel met.
struct ReadOutcome {
  std::string stopped;
  long rows = 0;
  long lastEdge = 0;  // the edge count when the reader stopped
  std::chrono::steady_clock::time_point at;
};

ReadOutcome read_all(CancelTrial& t, const std::string& sql) {
  ReadOutcome out;
  auto done = [&](const std::string& what) {
    out.stopped = what;
    out.lastEdge = t.edges.load();
    out.at = std::chrono::steady_clock::now();
    return out;
  };
  SQLRETURN rc = t.call([&] { return SQLExecDirect(t.stmt, text(sql), SQL_NTS); });
  if (!SQL_SUCCEEDED(rc)) return done("execute: " + t.failure());
  for (;;) {
    rc = t.call([&] { return SQLFetch(t.stmt); });
    if (rc == SQL_NO_DATA) return done("END");
    if (!SQL_SUCCEEDED(rc)) return done("fetch: " + t.failure());
    char value[32];
    SQLLEN length = 0;
    rc = t.call([&] { return SQLGetData(t.stmt, 1, SQL_C_CHAR, value, sizeof value, &length); });
    if (!SQL_SUCCEEDED(rc)) return done("getdata: " + t.failure());
    ++out.rows;
    if (t.overdue()) return done("READING");
  }
}

int run_cancel_random(int argc, char** argv) {
  if (argc < 7) return 2;
  SQLHDBC dbc = connect(argv[2]);
  if (!dbc) return 3;
  const int trials = std::atoi(argv[3]);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  const long window = std::atol(argv[5]);
  const std::string sql = argv[6];
  CancelTrial t;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &t.stmt);
  for (int trial = 0; trial < trials; ++trial) {
    const long delay = std::uniform_int_distribution<long>(0, window)(random);
    t.cancelReturned = false;
    t.edges = 0;
    long before = 0, after = 0, cancelMs = 0;
    SQLRETURN cancelRc = SQL_SUCCESS;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // A call met by the cancel had run for 20 ms when the cancel came:
      // the Driver Manager's own work around a driver call, and the pause
      // of a thread the machine's load preempts, are far shorter. (A short
      // call, or one the cancel reached in the Driver Manager, counts as
      // "between".)
      before = t.edges.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = t.edges.load();
      auto asked = std::chrono::steady_clock::now();
      cancelRc = SQLCancel(t.stmt);
      const auto returned = std::chrono::steady_clock::now();
      cancelMs = std::chrono::duration_cast<std::chrono::milliseconds>(returned - asked).count();
      t.cancelledAt = returned;
      t.cancelReturned = true;
    });
    ReadOutcome out = read_all(t, sql);
    canceller.join();
    // Inside one call throughout the cancel: which one, counted from the
    // trial's start (the reader's calls alternate fetch and getdata).
    std::string landed = "between";
    if (before == after && before % 2 == 1) {
      const long index = before / 2;  // calls started before this one
      landed = index == 0 ? "execute" : (index % 2 == 1 ? "fetch" : "getdata");
    }
    const long late = before == after && out.lastEdge > after ? (out.lastEdge - after - 1) / 2 : -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(out.at - t.cancelledAt.load()).count();
    SQLFreeStmt(t.stmt, SQL_CLOSE);
    std::string next = "OK";
    SQLRETURN rc = SQLExecDirect(t.stmt, text("SELECT 1"), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(t.stmt);
    if (!SQL_SUCCEEDED(rc)) next = state_of(SQL_HANDLE_STMT, t.stmt);
    SQLFreeStmt(t.stmt, SQL_CLOSE);
    std::printf("trial=%d delay=%ld landed=%s stopped=%s late=%ld ms=%ld after=%s cancel=%d/%ldms rows=%ld\n",
                trial, delay, landed.c_str(), out.stopped.c_str(), late, static_cast<long>(ms), next.c_str(),
                cancelRc, cancelMs, out.rows);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, t.stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return run_exit(argc, argv);
  if (mode == "threads") return run_threads(argc, argv);
  if (mode == "cancel-loop") return run_cancel_loop(argc, argv);
  if (mode == "cancel-once") return run_cancel_once(argc, argv);
  if (mode == "cancel-random") return run_cancel_random(argc, argv);
  std::fprintf(stderr, "usage: %s exit|threads|cancel-loop|cancel-once|cancel-random ...\n", argv[0]);
  return 2;
}
