// Fetches of one record by its id from a database served by the network
// client's stand-in server over loopback (request 70), beside libpq
// fetching one row by its primary key with a prepared statement from
// PostgreSQL. Both rates are reported.
//
//   kv_remote_fetch_bench [--fetches N]   (default 100,000; the server and
//   login come from KV_PG_HOST, KV_PG_PORT, KV_PG_DB, KV_PG_USER and
//   KV_PG_PASSWORD, as bench/run.sh sets them; run on demand in a release
//   build with -DKV_TESTS=ON, since the client links the session doubles)
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/net/requests.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string envOr(const char* name, const char* otherwise) {
  const char* v = std::getenv(name);
  return v ? v : otherwise;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The stand-in server on a generated database, as a child process.
struct Server {
  pid_t pid = -1;
  int port = 0;
  explicit Server(const std::string& db) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execl(KV_STANDIN_SERVER, KV_STANDIN_SERVER, "--log", "/dev/null", "--engine", db.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {};
    int alt = 0;
    if (!in || !std::fgets(line, sizeof line, in) || std::sscanf(line, "PORTS %d %d", &port, &alt) != 2) port = 0;
    if (in) std::fclose(in);
  }
  ~Server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// The rate of `fetches` fetches of one record through the stand-in: 0
// when anything failed.
double standinRate(int fetches, const std::string& dir) {
  const std::string db = dir + "/bench";
  std::ofstream(dir + "/bench.df") << "TABLE customer\nFIELD cust-num integer\nFIELD version integer\n";
  const std::string make = std::string(KV_KVDB) + " create " + db + " --schema " + dir + "/bench.df >/dev/null";
  if (std::system(make.c_str()) != 0) return 0;
  Server server(db);
  if (server.port == 0) return 0;
  constexpr int kConn = 3;
  if (ncsInit(nullptr, 7, 1024) != 0) return 0;
  const std::string service = std::to_string(server.port);
  const NcsConnectArgs args{"", db.c_str(), "127.0.0.1", service.c_str(), "", "", 0, -1};
  NcsSession session;
  if (ncsOpen(kConn, kNcsConnect, args) != 0 || ncsLogin(kConn, db.c_str(), session) != 0) return 0;
  // One stored record of table 1 (fields 7 and 1), committed.
  const std::vector<uint8_t> image = {250, 0, 11, 0, 1, 1, 1, 3, 253, 253, 253, 253, 253, 255, 1, 7, 1, 1, 255};
  ncrBegin(kConn);
  uint32_t id = 0;
  if (ncrCreate(kConn, 1, image, &id) != 0) return 0;
  ncrTransactionEnd(kConn, 65, 0, true, -2, nullptr);
  NcRecordRequest fetch;
  fetch.code = kNcrFetch;
  fetch.recordId = id;
  fetch.maxRecord = 1000;
  fetch.callerValue = 1;
  std::vector<uint8_t> got;
  NcRecordTarget target;
  target.image = &got;
  target.limit = 1000;
  const auto start = Clock::now();
  for (int i = 0; i < fetches; ++i)
    if (ncrRecord(kConn, fetch, &target) != static_cast<int>(image.size())) return 0;
  const double rate = fetches / secondsSince(start);
  ncsDisconnect(kConn, kNcsReasonNormal);
  ncsShutdown();
  return rate;
}

// The rate of `fetches` executions of a prepared one-row select by key.
double libpqRate(int fetches) {
  const std::string conninfo = "host=" + envOr("KV_PG_HOST", "127.0.0.1") + " port=" + envOr("KV_PG_PORT", "5432") +
                               " dbname=" + envOr("KV_PG_DB", "") + " user=" + envOr("KV_PG_USER", "") +
                               " password=" + envOr("KV_PG_PASSWORD", "");
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "libpq: %s", PQerrorMessage(c));
    PQfinish(c);
    return 0;
  }
  PQclear(PQexec(c, "CREATE TEMP TABLE kv_fetch (id int PRIMARY KEY, a int, b int)"));
  PQclear(PQexec(c, "INSERT INTO kv_fetch VALUES (7, 1, 1)"));
  PQclear(PQprepare(c, "one", "SELECT id, a, b FROM kv_fetch WHERE id = $1", 1, nullptr));
  const char* key[] = {"7"};
  double rate = 0;
  const auto start = Clock::now();
  int i = 0;
  for (; i < fetches; ++i) {
    PGresult* r = PQexecPrepared(c, "one", 1, key, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    if (!ok) break;
  }
  if (i == fetches) rate = fetches / secondsSince(start);
  PQfinish(c);
  return rate;
}

}  // namespace

// The session's console name, which the start-up would give: a batch run.
const char* rtTerminalName() { return "batch"; }

int main(int argc, char** argv) {
  int fetches = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--fetches") == 0) fetches = std::atoi(argv[++i]);
  char pattern[] = "/tmp/kvfetch.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
  const double standin = standinRate(fetches, dir);
  std::filesystem::remove_all(dir);
  const double libpq = libpqRate(fetches);
  std::printf("| client | fetches | rate (per s) |\n|---|---|---|\n");
  std::printf("| network client, request 70 via the stand-in | %d | %.0f |\n", fetches, standin);
  std::printf("| libpq, prepared select by primary key | %d | %.0f |\n", fetches, libpq);
  return standin > 0 && libpq > 0 ? 0 : 1;
}
