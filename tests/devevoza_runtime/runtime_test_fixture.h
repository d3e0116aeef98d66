// What the procedure-runtime tests share: the runtime fixture with a fresh
// pair of session stacks and a clear condition word.
#pragma once

#include "../devevoza/runtime_fixture.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/support/condition.h"

namespace dvztest {

class ProcRuntimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ConditionWord.store(0);
    rnStackInit();
  }
  void TearDown() override {
    rnStackShutdown();
    ConditionWord.store(0);
    RuntimeTest::TearDown();
  }
};

}  // namespace dvztest
