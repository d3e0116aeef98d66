// Collects every log line written while the object lives (all levels), for
// tests that check what code logs, and what it never logs.
#pragma once

#include <string>
#include <vector>

#include "util/log.h"

namespace kv::test {

class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    channel_ = log_channel_callbacks([](LogChannel*, int, const char* line) { lines().emplace_back(line); },
                                     nullptr, 7, ~0u, 0);
  }
  ~LogCapture() { log_channel_close(channel_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far (one capture at a time: the channel has no context).
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static void clear() { lines().clear(); }
  static bool logged(const std::string& text) {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  LogChannel* channel_ = nullptr;
};

}  // namespace kv::test
