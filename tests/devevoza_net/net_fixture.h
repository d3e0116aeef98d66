// What the network client's tests share: a started client, a fake clock
// whose sleeps advance it, a recording lost-connection handler, and the
// stand-in server run as a child process on loopback.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../devevoza/fakes/fake_calls.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/esql/esql.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/process_hooks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace nettest {

inline constexpr int kConn = 3;         // the connection (slot) the tests use
inline constexpr int kMaxMessage = 1024;

// The fake clock: seconds and milliseconds advanced by the sleeps.
struct FakeClock {
  static inline int64_t ms = 1'000'000'000'000;
  static inline int sleeps = 0;
  static int64_t seconds() { return ms / 1000; }
  static int64_t millis() { return ms; }
  // A real peer (the stand-in) gets a real millisecond per sleep.
  static void sleep(uint32_t milliseconds) {
    ms += milliseconds;
    ++sleeps;
    usleep(1000);
  }
};

// The lost-connection handler's calls: (connection, flags).
struct LostCalls {
  static inline std::vector<std::pair<int, uint32_t>> calls;
  static void record(int n, uint32_t flags) { calls.emplace_back(n, flags); }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::reset();
    condClearBits();
    ProcessHooks hooks{};
    hooks.clockSeconds = &FakeClock::seconds;
    hooks.clockMillis = &FakeClock::millis;
    hooks.sleepMillis = &FakeClock::sleep;
    rtSetHooks(hooks);
    FakeClock::sleeps = 0;
    LostCalls::calls.clear();
    ASSERT_EQ(ncsInit(nullptr, 7, kMaxMessage), 0);
    nclSetLostHandler(&LostCalls::record);
  }
  void TearDown() override {
    ncsShutdown();
    tcpResetSockets();
    nclSetLostHandler(nullptr);
    rtResetHooks();
    condClearBits();
  }
};

// The stand-in server with its switches; stopped by its pid when it goes.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> switches) {
    log_ = (dir_.path() / "standin.log").string();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {KV_STANDIN_SERVER, "--log", log_};
    args.insert(args.end(), switches.begin(), switches.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {};
    if (!in || !std::fgets(line, sizeof line, in) || std::sscanf(line, "PORTS %d %d", &port_, &alt_) != 2) {
      if (in) std::fclose(in);
      stop();
      throw std::runtime_error("the stand-in server did not start");
    }
    std::fclose(in);
  }
  ~StandIn() { stop(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  int alt() const { return alt_; }
  std::string service() const { return std::to_string(port_); }
  // The lines the stand-in logged, once its log has stopped growing (read
  // twice 50 ms apart alike, 3 s at most).
  std::vector<std::string> log(const std::string& containing = "") const {
    std::string before = readLog();
    for (int round = 0; round < 60; ++round) {
      usleep(50'000);
      std::string now = readLog();
      if (now == before && !now.empty()) break;
      before = std::move(now);
    }
    std::vector<std::string> lines;
    for (std::string& line : kv::test::lines_of(before))
      if (line.find(containing) != std::string::npos) lines.push_back(std::move(line));
    return lines;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string readLog() const { return kv::test::read_file(log_); }

  kv::test::TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
  int alt_ = 0;
};

// The connect arguments of a database on the stand-in.
inline NcsConnectArgs argsFor(const std::string& service, const char* database = "/db/sports",
                              const char* user = "alice", const char* password = "secret") {
  static std::string keep;
  keep = service;
  return NcsConnectArgs{"", database, "127.0.0.1", keep.c_str(), user, password, 0, -1};
}

inline std::vector<int64_t> messages() { return dvzfake::message_numbers(); }

}  // namespace nettest
