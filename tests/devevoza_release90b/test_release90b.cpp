// The runtime as a 9.0B deliverable carries it: the same libraries, with
// the 9.0B release record linked in, keep the older block-size rules.
#include <gtest/gtest.h>

#include "devevoza/support/pool.h"
#include "devevoza/support/release.h"
#include "tests/devevoza/runtime_fixture.h"

namespace {

using dvztest::unwind_status;

class Release90b : public dvztest::RuntimeTest {};

TEST_F(Release90b, RecordNamesTheRelease) {
  EXPECT_STREQ(rtRelease().version, "9.0B");
  EXPECT_TRUE(rtRelease().before91d);
  EXPECT_STREQ(rtRelease().settingsKey, "SOFTWARE\\ZIV\\DEVEVOZA\\9.0B");
}

TEST_F(Release90b, BlockRequestsAbove32755GetMessage893) {
  Pool pool{};
  poolInit(&pool, 0);
  EXPECT_EQ(unwind_status([&] { poolAllocBlk(&pool, 32756); }), 2);
  EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (std::vector<dvzfake::Value>{int64_t{893}}));
  dvzfake::reset();
  void* largest = poolAllocBlk(&pool, 32755);
  EXPECT_NE(largest, nullptr);
  EXPECT_TRUE(dvzfake::calls().empty());
  poolReset(&pool);
}

}  // namespace
