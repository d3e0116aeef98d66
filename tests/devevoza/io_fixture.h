// What the tests of the file, stream and operating-system layers share: a
// bound runtime context, a temporary directory, the numbers of the messages
// issued, a count of open descriptors, and a double-byte code page whose
// lead byte 0x81 takes one trail byte.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/session/codepage.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/stream.h"
#include "runtime_fixture.h"
#include "tests/support/temp_dir.h"

namespace dvztest {

class IoTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    context_ = RuntimeContext{};
    RuntimeContext* cell = &context_;
    ASSERT_EQ(rtCtxInitIo(&cell, 0, 0), 0);
  }
  void TearDown() override {
    cpSessionCharTable = nullptr;
    rtContext = nullptr;
    RuntimeTest::TearDown();
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  static std::vector<int64_t> messages() {
    std::vector<int64_t> numbers;
    for (const auto& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args[0]));
    return numbers;
  }

  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static int open_descriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (::readdir(fds)) ++count;
    ::closedir(fds);
    return count;
  }

  // Makes 0x81 a lead byte followed by one trail byte.
  void use_double_byte_code_page() {
    double_byte_ = CpCharTable{};
    double_byte_.flags = kCpMultiByte;
    double_byte_.byteClass[0x81] = 1;
    for (int b = 0x40; b < 0x100; ++b) double_byte_.trail[b] = 1;
    cpSessionCharTable = &double_byte_;
  }

  RuntimeContext context_{};
  kv::test::TempDir dir_;
  CpCharTable double_byte_{};
};

// Runs the body with the working directory changed, then changes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& to) : from_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCwd() { std::filesystem::current_path(from_); }

 private:
  std::filesystem::path from_;
};

}  // namespace dvztest
