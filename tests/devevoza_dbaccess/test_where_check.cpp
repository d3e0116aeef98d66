// The WHERE check over scripted evaluation results.
#include <gtest/gtest.h>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/where_check.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace {

class WhereCheckTest : public LocalDatabaseTest {};

TEST_F(WhereCheckTest, ResultsOfTheCondition) {
  ValueCell yes{}, no{}, unknown{};
  cellSetScalar(&yes, kTypeLogical, 1);
  cellSetScalar(&no, kTypeLogical, 0);
  // The unknown cell holds the same value as the true one and differs only in its flag, so a check
  // that looked at the value alone would let it pass.
  cellSetScalar(&unknown, kTypeLogical, 1);
  unknown.flags = kCellUnknown;
  struct Case {
    const char* name;
    ValueCell* result;
    int status;
  } cases[] = {
      {"true", &yes, 0},
      {"false", &no, kWhereFalse},
      {"unknown", &unknown, kWhereFalse},
      {"no result", nullptr, kWhereNoResult},
  };
  uint8_t image[4] = {1, 2, 255, 0};
  int fieldMap = 0;
  for (const Case& c : cases) {
    dvzfake::reset();
    void* seenRecord = nullptr;
    dvzfake::script("exprEval", reinterpret_cast<intptr_t>(c.result));
    // The record is visible in the user's whereCheck only while the expression is evaluated, so it
    // has to be captured from inside the scripted call. Both fields must be null again afterwards,
    // whatever the result.
    dvzfake::script_action("exprEval", [&] { seenRecord = user.whereCheck.record; });
    EXPECT_EQ(dbWhereCheck(nullptr, image, &fieldMap), c.status) << c.name;
    EXPECT_EQ(seenRecord, image) << c.name;
    EXPECT_EQ(user.whereCheck.record, nullptr) << c.name;
    EXPECT_EQ(user.whereCheck.fieldMap, nullptr) << c.name;
  }
}

}  // namespace
}  // namespace dvztest
