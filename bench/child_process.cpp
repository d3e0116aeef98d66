/*
 * Runs a measurement in a new process of the same executable and carries its result back as one
 * line of text over a pipe. The parent puts the child's standard output on the pipe, reads until
 * it closes or time runs out, reaps the child, and combines the line with the exit status. The
 * child builds that line with the two report functions, whose format parse_report has to match. A
 * measurement counts only when the line is readable, the output closed in time and the child
 * exited with status 0.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

extern char** environ;

namespace bench {

namespace {

constexpr const char* kSelf = "/proc/self/exe";

// This program's path, so a child shows under its own name.
std::string own_path() {
  char path[4096];
  // readlink writes no terminator, so the returned length delimits the path.
  ssize_t n = readlink(kSelf, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : kSelf;
}

// A report is one line: getline in parse_report would drop whatever followed a line break in the
// message.
std::string single_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Reads the child's standard output until it closes or the deadline passes.
bool read_until_closed(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buffer[4096];
  for (;;) {
    // Computed anew on each pass, so interrupted polls and output in small pieces cannot stretch
    // the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cap keeps the wait within poll's int; with 150 s left and a silent child, the waits are
    // 60, 60 and about 30 s.
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The first word picks the case: "ok 1000 0.25 77 5120" gives 1000 rows, 0.25 seconds, checksum 77
// and a peak of 5120 KB.
ChildOutcome parse_report(const std::string& output) {
  ChildOutcome outcome;
  std::istringstream in(output);
  std::string verdict;
  in >> verdict;
  if (verdict == "ok") {
    Measurement& m = outcome.measurement;
    in >> m.work.rows >> m.seconds >> m.work.checksum >> m.peakRssKb;
    outcome.ok = !in.fail();
    if (!outcome.ok) outcome.error = "unreadable report: " + output;
  } else if (verdict == "fail") {
    std::getline(in >> std::ws, outcome.error);
  } else {
    // run_child looks for the exact text "no report" to put the exit status in its place, so both
    // must change together.
    outcome.error = output.empty() ? "no report" : "unreadable report: " + single_line(output);
  }
  return outcome;
}

ChildOutcome failure(std::string error) {
  ChildOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

std::string exit_description(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string report_success(const Measurement& m) {
  std::ostringstream out;
  // Seventeen significant digits bring a double through text unchanged.
  out.precision(17);
  out << "ok " << m.work.rows << ' ' << m.seconds << ' ' << m.work.checksum << ' ' << m.peakRssKb << '\n';
  return out.str();
}

void end_with_parent() {
  // The signal is requested before the parent is checked; in the reverse order, a parent dying
  // between the two steps would go unnoticed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(1);  // the parent is gone already
}

std::string report_failure(const std::string& error) { return "fail " + single_line(error) + "\n"; }

ChildOutcome run_child(const std::vector<std::string>& arguments, int timeoutSeconds) {
  int fds[2];
  // Close-on-exec keeps both original descriptors out of the child; the duplicate on its standard
  // output lacks the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return failure(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const std::string self = own_path();
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, kSelf, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the pipe would never report its end, and each run would
  // last until the deadline.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return failure(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool finished = read_until_closed(fds[0], deadline, output);
  close(fds[0]);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildOutcome outcome = parse_report(output);
  // A timeout overrides whatever was parsed, even a complete "ok" line, because the child was
  // killed before it closed its output.
  if (!finished) {
    outcome.ok = false;
    outcome.error = "timed out after " + std::to_string(timeoutSeconds) + " s";
  } else if (outcome.ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    outcome.ok = false;
    outcome.error = exit_description(status) + " after its report";
  } else if (!outcome.ok && outcome.error == "no report") {
    outcome.error = exit_description(status) + " without a report";
  }
  return outcome;
}

}  // namespace bench
