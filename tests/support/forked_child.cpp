/*
 * Passes the report through a pipe and the result through the exit status. The child sends its
 * report only after the body has ended, while the parent reads until end of file or the deadline
 * and then reaps the child. A body killed at the deadline therefore loses the text it had
 * gathered.
 */
#include "tests/support/forked_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace kv::test {
namespace {

constexpr int kEscapedException = 125;

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void run_child(int fd, const std::function<int(std::string&)>& body) {
  std::string report;
  int status = kEscapedException;
  try {
    status = body(report);
  } catch (const std::exception& e) {
    report += std::string("exception: ") + e.what();
  } catch (...) {
    report += "exception of an unknown type";
  }
  // Closing the descriptor after the write gives the parent its end of file.
  write_all(fd, report);
  close(fd);
  // _exit skips the stdio flush and the exit handlers inherited from the parent, so buffered
  // output is flushed by hand.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

ChildOutcome run_in_child(const std::function<int(std::string& report)>& body,
                          int timeoutSeconds) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    outcome.report = "pipe failed";
    return outcome;
  }
  // Output still buffered here would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    outcome.report = "fork failed";
    return outcome;
  }
  if (child == 0) {
    close(fds[0]);
    run_child(fds[1], body);
  }
  // While the parent held this end open, read would never report end of file.
  close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char chunk[512];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watch{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) == 0) {
      kill(child, SIGKILL);
      outcome.report += "[child timed out]";
      break;
    }
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    outcome.report.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  outcome.exited = WIFEXITED(wstatus);
  outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
  return outcome;
}

}  // namespace kv::test
