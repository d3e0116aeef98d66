/*
 * Gives the ODBC tests one database per suite, data sources that point at it or at other paths,
 * and two ways to run the client program. The suite set-up must run first, because the folder, the
 * database path, the data sources and the driver registration all live in one shared object.
 * Client output is then parsed into diagnostics, and folder snapshots taken before and after a run
 * can be compared.
 */
#include "sql89_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/driver_loader.h"

namespace sql89 {

// Members are destroyed in reverse order, so the folder goes last, after the configuration and the
// environment setting.
struct Sql89Test::Shared {
  kv::test::TempDir dir;
  kv::test::OdbcConfig config;
  kv::test::ScopedEnv dlc{"DLC", KV_DLC_DIR};
};

Sql89Test::Shared* Sql89Test::shared_ = nullptr;

void Sql89Test::SetUpTestSuite() {
  shared_ = new Shared;
  // database() reads shared_, so the object has to exist before this call.
  auto made = kv::test::run_command({KV_KVDB, "create", database()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  shared_->config.add_driver(kDriverName, kv::test::built_library("drivers/libkvlarge91d.so"),
                             {{"Description", "Devevoza 9.1D"}, {"UsageCount", "1"}});
  addDataSource("KV_SALES", database());
}

void Sql89Test::TearDownTestSuite() {
  delete shared_;
  shared_ = nullptr;
}

const std::filesystem::path& Sql89Test::folder() { return shared_->dir.path(); }

std::string Sql89Test::database() { return (folder() / "sales").string(); }

void Sql89Test::addDataSource(const std::string& name, const std::string& databasePath) {
  addDataSourceOptions(name, "-db " + databasePath + " -1");
}

void Sql89Test::addDataSourceOptions(const std::string& name, const std::string& options) {
  shared_->config.add_dsn(name, kDriverName, {{"Options", options}});
}

kv::test::CommandResult Sql89Test::client(const std::string& dsn, const std::vector<std::string>& steps) {
  std::vector<std::string> argv{KV_SQL89_CLIENT, dsn};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return kv::test::run_command(argv);
}

std::vector<Diagnostic> diagnosticsOf(const std::string& output) {
  std::vector<Diagnostic> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("diag ", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    // "diag HY000 3543 Unable to read" gives state HY000, native 3543 and the rest as text;
    // std::ws drops the separating blank and getline keeps the blanks inside the message.
    Diagnostic d;
    fields >> d.state >> d.native;
    std::getline(fields >> std::ws, d.text);
    out.push_back(d);
  }
  return out;
}

FolderState folderState(const std::filesystem::path& folder) {
  FolderState state;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() == ".lg" || !entry.is_regular_file()) continue;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto stamp = entry.last_write_time().time_since_epoch().count();
    // The modification time makes a rewrite with identical bytes show up too. std::hash is only
    // consistent within one run of the program, so don't store these values.
    state[path.filename().string()] =
        std::to_string(bytes.size()) + " " + std::to_string(stamp) + " " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return state;
}

RunningClient::RunningClient(const std::string& dsn, const std::vector<std::string>& steps) {
  int in[2];
  int out[2];
  // On failure the members keep their -1, so readUntil() returns false and finish() returns an
  // empty string.
  if (::pipe(in) != 0 || ::pipe(out) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<std::string> args{KV_SQL89_CLIENT, dsn};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  outputFd_ = out[0];
}

RunningClient::~RunningClient() {
  // finish() resets pid_, so a client already waited for is not killed. Killing first keeps
  // finish() from waiting on a client that is still running.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

bool RunningClient::readUntil(const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Searches everything read so far, so a line that has already arrived returns at once.
  while (output_.find(line + "\n") == std::string::npos) {
    if (outputFd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    char buffer[4096];
    const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

std::string RunningClient::finish() {
  // End of input releases a client waiting in "hold", which then runs its remaining steps.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (outputFd_ >= 0) {
    char buffer[4096];
    // Drained before waitpid, since a client blocked on a full pipe would never exit.
    for (ssize_t got; (got = ::read(outputFd_, buffer, sizeof buffer)) > 0;) output_.append(buffer, static_cast<size_t>(got));
    ::close(outputFd_);
    outputFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return output_;
}

}  // namespace sql89
