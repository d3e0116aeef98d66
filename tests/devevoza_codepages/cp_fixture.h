// What the code-page table tests share: a fresh table store and message
// record per test, the default file of the build tree, files the generator
// writes into a temporary directory, and the numbers of the messages issued.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convmap.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/startup_params.h"
#include "fake_calls.h"
#include "tests/support/driver_loader.h"
#include "tests/support/temp_dir.h"

namespace cptest {

// CTest names the build tree; run by hand, the program knows the tree it
// was built in.
inline std::string defaultFile() { return kv::test::built_library("dlc/convmap.cp"); }

inline std::vector<int64_t> messageNumbers() { return dvzfake::message_numbers(); }

class CpTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpTablesReset();
    dvzfake::reset();
  }
  void TearDown() override {
    cpTablesReset();
    dvzfake::reset();
  }

  // Opens the default file of the build tree; no message.
  void openDefault() {
    ASSERT_EQ(cpOpenTableFile(defaultFile().c_str()), 0);
    ASSERT_EQ(messageNumbers(), std::vector<int64_t>{});
  }
  // Writes `image` and opens it; the result of the open.
  int openImage(const std::string& image) {
    path_ = dir_.write("convmap.cp", image).string();
    return cpOpenTableFile(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  kv::test::TempDir dir_;
  std::string path_;
};

// The default file open, with the collations, the startup parameters and
// the session's code pages put back around each test.
class CpSessionStateTest : public CpTablesTest {
 protected:
  void SetUp() override {
    CpTablesTest::SetUp();
    forget();
    openDefault();
  }
  void TearDown() override {
    forget();
    CpTablesTest::TearDown();
  }
  static void forget() {
    cpSessionReset();
    dblangReset();
    drargsReset();
  }
};

}  // namespace cptest
