// What the session-service tests share: a runtime fixture that also puts the
// condition word, the embedded-SQL mode word and the session record's
// service fields back, and makes drexit unwind without ending the runtime.
#pragma once

#include "../devevoza/runtime_fixture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

class ServicesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    if (!tstkBounds().bottom) tstkCreate();
    clearSession();
    dvzfake::script_action("drexit", [] { throw RuntimeUnwind{-2}; });
  }
  void TearDown() override {
    clearSession();
    RuntimeTest::TearDown();
  }

  ConditionRecord condition{};

 private:
  void clearSession() {
    ConditionWord.store(0);
    esqlModeWord.store(0);
    rtSession->messageGroup = nullptr;
    rtSession->pool = nullptr;
    rtSession->returnValue = nullptr;
    rtSession->errorStatusGroup = nullptr;
    rtSession->sqlState = nullptr;
    rtSession->errorStatus = 0;
    rtSession->statusWord = 0;
    rtSession->sessionError = 0;
    rtSession->shutdownRequest = 0;
    rtSession->quiet = 0;
    condition = ConditionRecord{};
    rnConditionCurrent = &condition;
    rcCurrentTransactionContext = nullptr;
    bfImageList = nullptr;
  }
};

// The names of the recorded calls that are in `wanted`, in order.
inline std::vector<std::string> calls_among(std::initializer_list<const char*> wanted) {
  std::vector<std::string> out;
  for (const std::string& name : dvzfake::call_names())
    for (const char* w : wanted)
      if (name == w) out.push_back(name);
  return out;
}

}  // namespace dvztest
