// A compile's segment lists around each test, with the limit flags clear.
#pragma once

#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "runtime_test_fixture.h"

namespace dvztest {

class SegmentTest : public ProcRuntimeTest {
 protected:
  void SetUp() override {
    ProcRuntimeTest::SetUp();
    rcCompiling = true;
    rcCompileInput = {};
    rcSegLimitSet(false);
    rcDebugLimitSet(false);
    rcSegPoolsInit();
  }
  void TearDown() override {
    rcSegPoolsRelease();
    rcSegLimitSet(false);
    rcDebugLimitSet(false);
    rcCompiling = false;
    rcCompileInput = {};
    ProcRuntimeTest::TearDown();
  }
};

using Args = std::vector<dvzfake::Value>;

}  // namespace dvztest
