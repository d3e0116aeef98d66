// What the embedded-SQL tests share: the session of the embedded-SQL double
// (whose status word takes the sqlcode), the doubles' records of messages
// and SQLSTATEs, and value cells built from texts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {

class EsqlTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    session = dvzfake::esql_session(true);
    session->status = 0;
  }
  void TearDown() override {
    dvzfake::esql_session(false);
    RuntimeTest::TearDown();
  }
  // The SQLSTATE last set through the session services, or "".
  static std::string lastState() {
    auto calls = dvzfake::calls_of("sqlSetState");
    if (calls.empty()) return "";
    char text[16];
    sqlStateFromCode(text, static_cast<int32_t>(std::get<int64_t>(calls.back().args[0])));
    return text;
  }
  // The last message number, or 0.
  static int lastMessage() {
    auto numbers = dvzfake::message_numbers();
    return numbers.empty() ? 0 : static_cast<int>(numbers.back());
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
