// A child process running the test broker (kv_test_broker) with pipes on
// its standard input and output: commands go in as lines, answers are read
// back line by line with a time-out.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace brokertest {

using Clock = std::chrono::steady_clock;

// A child running kv_test_broker with pipes on its standard input and
// output.
class Process {
 public:
  // `extra`: a third argument (a client's process kind), when given.
  Process(const char* role, const std::string& db, const char* extra = nullptr) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(KV_TEST_BROKER, KV_TEST_BROKER, role, db.c_str(), extra, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Process() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(output_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line that begins with `prefix` within the time-out (the lines
  // before it are kept in `seen`), or nothing.
  std::optional<std::string> expect(const std::string& prefix, int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        seen.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  bool saw(const std::string& line) const {
    for (const std::string& s : seen) {
      if (s == line) return true;
    }
    return false;
  }
  // The exit status, or -signal.
  int wait() {
    int status = 0;
    if (pid_ <= 0) return exit_;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
  }
  void kill(int signal) { ::kill(pid_, signal); }

  std::vector<std::string> seen;

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int exit_ = 0;
  std::string buffer_;
};

}  // namespace brokertest
