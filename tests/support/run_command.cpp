/*
 * Forks a child wired to two pipes, then feeds its input and gathers its output in one poll loop,
 * so that neither side stalls on a full pipe. The loop ends when the output closes or the deadline
 * passes, and the child is then reaped. The sanitizer helper uses the same runner to find the
 * library it preloads.
 */
#include "tests/support/run_command.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // Exec closes the original ends in the child, while the dup2 copies stay open. Otherwise the
    // child would hold a write end of its own input and never see it end.
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          int timeout_seconds) {
  CommandResult result;
  if (argv.empty()) return result;
  Pipe in, out;
  if (in.fd[0] < 0 || out.fd[0] < 0) return result;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(out.fd[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  in.close_end(0);
  // While the parent held this write end, reading the output could never reach end of file.
  out.close_end(1);

  size_t written = 0;
  if (input.empty()) in.close_end(1);
  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  char buf[4096];
  while (out.fd[0] >= 0) {
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    // Waits at most 200 ms, so the deadline is checked even for a silent child; a closed input end
    // is left out.
    int n = ::poll(fds, in.fd[1] >= 0 ? 2 : 1, 200);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (n <= 0) continue;
    if (in.fd[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 || written == input.size()) in.close_end(1);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(out.fd[0], buf, sizeof buf);
      if (r > 0)
        result.output.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        out.close_end(0);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

SanitizerRuntimeForPrograms::SanitizerRuntimeForPrograms() {
#ifdef __SANITIZE_ADDRESS__
  auto runtime = run_command({"gcc", "-print-file-name=libasan.so"});
  // Cuts the newline that gcc prints after the path.
  std::string path = runtime.output.substr(0, runtime.output.find('\n'));
  settings_.push_back(std::make_unique<ScopedEnv>("LD_PRELOAD", path));
  settings_.push_back(std::make_unique<ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
#endif
}

}  // namespace kv::test
