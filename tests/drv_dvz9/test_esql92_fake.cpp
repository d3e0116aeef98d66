// The scripted esql92 stand-in reaches the cases the back end must handle.
#include "tests/esql92_fake/esql92_fake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace fake = esql92_fake;

class Esql92Fake : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
  tpe_sqlca ca{};
};

TEST_F(Esql92Fake, RepliesComeInScriptedOrderThenSuccess) {
  fake::script("tpe_sqlconnect", fake::failure(TPE_NAME_IN_USE, "08002", "name in use"));
  EXPECT_EQ(tpe_sqlconnect("devevoza:T:::db", "KVAConn-00000000", "u", "p", nullptr, &ca), TPE_NAME_IN_USE);
  // A failed connect must not leave a current database handle behind; the handle appears with the
  // second, successful one.
  EXPECT_EQ(tpe_get_curdbhdl(), nullptr);
  EXPECT_EQ(tpe_sqlconnect("devevoza:T:::db", "KVAConn-00000001", "u", "p", nullptr, &ca), 0);
  EXPECT_NE(tpe_get_curdbhdl(), nullptr);
  auto calls = fake::calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, "KVAConn-00000001");
}

TEST_F(Esql92Fake, MessagesQueueIncludingOneOfLengthZero) {
  fake::Reply r;
  r.messages = {{-5, "HY000", ""}, {-6, "42000", "second"}};
  fake::script("tpe_sqlexecute", r);
  // The return value is the code of the first message. tpe_sqlc_clear then moves on to the next,
  // so a reader has to loop on sqlcode: a length of 0 does not mean the queue is empty.
  EXPECT_EQ(tpe_sqlexecute(nullptr, nullptr, nullptr, nullptr, &ca), -5);
  EXPECT_EQ(ca.sqlerrml, 0);
  tpe_sqlc_clear(&ca);
  EXPECT_EQ(ca.sqlcode, -6);
  EXPECT_STREQ(ca.sqlerrmc, "second");
  tpe_sqlc_clear(&ca);
  EXPECT_EQ(ca.sqlcode, 0);
}

TEST_F(Esql92Fake, DescribeAsksForMoreEntriesWhenTheAreaIsSmall) {
  fake::set_columns({{"a", ESQL92_INTEGER, 4}, {"", ESQL92_VARCHAR, 21}, {"c", ESQL92_DATE, 4}});
  esql92::SqldaPtr small(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_RESULT));
  EXPECT_EQ(tpe_sqldescribe(nullptr, nullptr, nullptr, small.get(), &ca, 1, DVZ_SQLDA_RESULT), 0);
  // A negative count reports the size needed: one entry for three columns gives -3, although the
  // call itself returns 0.
  EXPECT_EQ(small->count, -3);
  esql92::SqldaPtr area(DVZ_SQLDA_Allocate(3, DVZ_SQLDA_RESULT));
  EXPECT_EQ(tpe_sqldescribe(nullptr, nullptr, nullptr, area.get(), &ca, 3, DVZ_SQLDA_RESULT), 0);
  EXPECT_EQ(area->count, 3);
  EXPECT_EQ(area->names[1], nullptr);
  EXPECT_EQ(area->lengths[1], 21);
}

TEST_F(Esql92Fake, SameIdentifierGivesTheSameCursorAndIsRecorded) {
  const unsigned char id[16] = {1, 2, 3};
  tpe_cursor *a = nullptr, *b = nullptr;
  tpe_set_cursor(nullptr, nullptr, &a, id, 1, "SELECT 1", &ca);
  tpe_sqlprepare(nullptr, nullptr, a, &ca);
  tpe_set_cursor(nullptr, nullptr, &b, id, 1, "SELECT 1", &ca);
  // The identifier decides which cursor is returned, so setting it again yields the same pointer
  // and no second cursor.
  EXPECT_EQ(a, b);
  auto calls = fake::calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].id, calls[0].id);
  // The prepare gets no SQL text, so the recorded one is what tpe_set_cursor stored in the cursor.
  EXPECT_EQ(calls[1].text, "SELECT 1");
}

TEST_F(Esql92Fake, LevelAndSetConnectionFailuresAreScripted) {
  fake::set_level(7);
  fake::script("tpe_sql_setconnection", fake::failure(-1, "08003", "no such connection"));
  EXPECT_LT(tpe_sql_setconnection("KVAConn-00000000", &ca), 0);
  EXPECT_EQ(tpe_tm_get_level(), 7);
  EXPECT_EQ(fake::call_names(), (std::vector<std::string>{"tpe_sql_setconnection", "tpe_tm_get_level"}));
}

TEST_F(Esql92Fake, FetchHookFillsTheOutputArea) {
  // The hook writes through the pointers bound to the area below. It reports a row and the end of
  // the data in one fetch, so a caller has to look at rows_fetched even when the status is
  // TPE_NO_MORE_ROWS.
  fake::on_fetch([](DVZ_SQLDA* out, tpe_sqlca* sqlca) {
    static_cast<int32_t*>(out->data[0])[0] = 42;
    out->indicators[0][0] = 0;
    sqlca->rows_fetched = 1;
    sqlca->sqlcode = TPE_NO_MORE_ROWS;
  });
  esql92::SqldaPtr area(DVZ_SQLDA_Allocate(1, DVZ_SQLDA_RESULT));
  int32_t value = 0, ind = -1;
  area->data[0] = &value;
  area->indicators[0] = &ind;
  EXPECT_EQ(tpe_sqlfetch(nullptr, nullptr, nullptr, area.get(), &ca), TPE_NO_MORE_ROWS);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ca.rows_fetched, 1);
}

}  // namespace
