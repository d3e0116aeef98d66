// A test over the recording fake back end with one connection and one
// statement made through the cursor library's table, so the library has
// its connection entry and the statement's context.
#pragma once

#include <gtest/gtest.h>

#include "recording_backend.h"
#include "scrs/cursor_context.h"

class FakeStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    server = fake::open_server();
    connection = fake::connect(ops, server);
    statement = fake::alloc_statement(ops, connection);
    ASSERT_NE(statement, 0u);
    fake::calls().clear();
  }
  void TearDown() override {
    // What a test scripted ends with it: the clean-up calls run unscripted.
    fake::script() = fake::Script{};
    ops.DRV_FreeStmt(statement);
    ops.DRV_Disconnect(connection);
    fake::reset();
  }
  CursorContext& context() { return *Backend_Statement(statement)->cursor; }

  const DriverOps& ops = fake::wrapped();
  BackendHandle server = 0, connection = 0, statement = 0;
};
