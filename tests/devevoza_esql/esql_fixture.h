// What the embedded-SQL tests share: the session of the embedded-SQL double
// (whose status word takes the sqlcode), the doubles' records of messages
// and SQLSTATEs, and value cells built from texts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

class EsqlTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    session = dvzfake::esql_session(true);
    session->status = 0;
    std::memcpy(sqlState, "00000", 6);
    rtSession->sqlState = sqlState;
    esqlModeWord.store(0);
  }
  void TearDown() override {
    rtSession->sqlState = nullptr;
    esqlModeWord.store(0);
    dvzfake::esql_session(false);
    RuntimeTest::TearDown();
  }
  // The SQLSTATE the area holds, or "" while it holds 00000.
  std::string lastState() const {
    std::string state(sqlState, 5);
    return state == "00000" ? "" : state;
  }
  char sqlState[6]{};
  // The last message number, or 0.
  static int lastMessage() {
    auto numbers = dvzfake::message_numbers();
    return numbers.empty() ? 0 : static_cast<int>(numbers.back());
  }
  // Every message number issued since the doubles were last reset.
  static std::vector<int64_t> messages() { return dvzfake::message_numbers(); }
  // The whole list a check expects: the one number, or nothing for 0.
  static std::vector<int64_t> only(int number) {
    return number ? std::vector<int64_t>{number} : std::vector<int64_t>{};
  }
  EsqlSession* session = nullptr;
};

// A value cell with room for a text of 500 bytes or a digit record.
struct alignas(8) TestCell {
  ValueCell cell{};
  uint8_t more[512]{};
  explicit TestCell(uint8_t type = kTypeCharacter) {
    cell.type = type;
    cell.capacity = 500;
  }
  ValueCell* get() { return &cell; }
};

}  // namespace dvztest
