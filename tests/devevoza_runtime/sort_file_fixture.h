// A private temporary directory for the sort work file around each test;
// the file must be gone from it once closed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/startup_params.h"
#include "runtime_test_fixture.h"

namespace dvztest {

class SortFileTest : public ProcRuntimeTest {
 protected:
  void SetUp() override {
    ProcRuntimeTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_srt_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    drargs().tempDir = dir_;
    srtSetBlockKb(0);
  }
  void TearDown() override {
    srtFileClose();
    srtSetBlockKb(0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "the sort file outlived its close";
    std::filesystem::remove_all(dir_);
    ProcRuntimeTest::TearDown();
  }
  std::string dir_;
};

}  // namespace dvztest
