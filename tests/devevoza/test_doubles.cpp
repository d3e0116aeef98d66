// Smoke tests of the neighbour doubles: each records its calls with their
// arguments and answers what the test scripted.
#include <gtest/gtest.h>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/settings.h"
#include "fake_calls.h"

namespace {

using dvzfake::Value;

class Doubles : public ::testing::Test {
 protected:
  void SetUp() override { dvzfake::reset(); }
  void TearDown() override { dvzfake::reset(); }
};

TEST_F(Doubles, SessionRecordsMessagesWithTheirArguments) {
  std::string name = "sales";
  msgn(1129, {40, name});
  msgt("%s at %d", {"here", 3u});
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<Value>{int64_t{1129}, int64_t{40}, std::string("sales")}));
  auto texts = dvzfake::calls_of("msgt");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].args,
            (std::vector<Value>{std::string("%s at %d"), std::string("here"), uint64_t{3}}));
}

TEST_F(Doubles, SessionSettingsCodePagesAndCaseMaps) {
  EXPECT_EQ(iniGetStartup("DLC"), nullptr);
  dvzfake::script_text("iniGetStartup:DLC", "/opt/dvz");
  auto dlc = iniGetStartup("DLC");
  ASSERT_NE(dlc, nullptr);
  EXPECT_EQ(*dlc, "/opt/dvz");

  const CpTable* table = reinterpret_cast<const CpTable*>(1);
  EXPECT_EQ(cpFindTable("UTF-8", "ISO8859-1", kCpQuiet, &table), 0);
  EXPECT_EQ(table, nullptr);
  char out[4];
  size_t written = 0;
  EXPECT_EQ(cpConvert(out, sizeof out, "abcdef", 6, nullptr, &written), kCpTargetTooSmall);
  EXPECT_EQ(written, 4u);

  EXPECT_EQ(cpUpperMap[static_cast<uint8_t>('a')], 'A');
  EXPECT_EQ(cpUpperMap[0xE9], 0xC9);
  EXPECT_EQ(cpUpperMap[0xF7], 0xF7);
  EXPECT_EQ(cpUpperMap[0xFF], 'Y');
  EXPECT_EQ(cpLowerMap[0xD7], 0xD7);
  EXPECT_EQ(cpLowerMap[0xC0], 0xE0);
}

TEST_F(Doubles, DbaccessAnswersScriptedResultsInOrder) {
  dvzfake::script("dbTransactionBegin", -1218, 1);
  dvzfake::script("dbTransactionBegin", 7, 1);
  EXPECT_EQ(dbTransactionBegin(), -1218);
  EXPECT_EQ(dbTransactionBegin(), 7);
  EXPECT_EQ(dbTransactionBegin(), 0);
  dbPushCurrent(3);
  dvzfake::script_text("dbdUserName", "joe");
  EXPECT_STREQ(dbdUserName(3), "joe");
  EXPECT_EQ(dbtypeFind("DEVEVOZA"), nullptr);
  EXPECT_EQ(dvzfake::call_names(),
            (std::vector<std::string>{"dbTransactionBegin", "dbTransactionBegin",
                                      "dbTransactionBegin", "dbPushCurrent", "dbdUserName",
                                      "dbtypeFind"}));
}

TEST_F(Doubles, EsqlLockWaitAndMessageQueue) {
  EXPECT_EQ(DVZ_LockWait(2, "joe", "here"), -2);
  dvzfake::script("DVZ_LockWait", -1);
  EXPECT_EQ(DVZ_LockWait(1, "joe", "here"), -1);
  EXPECT_EQ(esqlConnect("-db x"), 0);
  esqlQueueMsg("message one", 7);
  EXPECT_EQ(dvzfake::calls_of("esqlQueueMsg")[0].args, (std::vector<Value>{std::string("message")}));
}

}  // namespace
