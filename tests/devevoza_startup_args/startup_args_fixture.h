// What the parameter parser's tests share: a fixture that starts every test
// from the defaults, word vectors in writable buffers, and the message
// numbers and texts a case output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_args.h"
#include "devevoza/session/startup_params.h"
#include "fake_calls.h"

namespace startup_args_test {

inline void resetAll() {
  dvzfake::reset();
  drargsReset();
  dbctxReset();
}

class StartupArgs : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }
};

// The words as writable buffers, as an argument vector holds them.
struct Words {
  std::vector<std::vector<char>> storage;
  std::vector<char*> vector;
  explicit Words(const std::vector<std::string>& words) {
    for (const std::string& w : words) storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
    for (auto& w : storage) vector.push_back(w.data());
    vector.push_back(nullptr);
  }
};

inline int parse(const std::vector<std::string>& words, int flags = 0) {
  Words w(words);
  return drargsParse(w.vector.data(), flags | kParseFromText);
}

inline std::vector<int> messages() {
  std::vector<int> numbers;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgn"))
    numbers.push_back(static_cast<int>(std::get<int64_t>(call.args.at(0))));
  return numbers;
}

inline std::vector<std::string> texts() {
  std::vector<std::string> lines;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgt")) lines.push_back(std::get<std::string>(call.args.at(0)));
  return lines;
}

inline std::string label(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + " ";
  return text;
}

inline DbConnectRecord& first() { return *dbctxFirst(); }

}  // namespace startup_args_test
