// Smoke tests of the neighbour doubles: each records its calls with their
// arguments and answers what the test scripted.
#include <gtest/gtest.h>

#include <functional>

#include "devevoza/compiler/compiler.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/engine.h"
#include "devevoza/dbmgr/transactions.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/settings.h"
#include "fake_calls.h"

namespace {

using dvzfake::Value;

// Checks the recording doubles that stand in for the runtime's neighbours. A test may script an
// answer under a function's name, calls that function, and then reads back the recorded names and
// arguments. Scripts and records live in state shared across the process, so the fixture clears
// them on both sides of a test. Unscripted calls are recorded as well and give a default answer,
// which is 0 or null in most of the cases here.
class Doubles : public ::testing::Test {
 protected:
  // Clearing first keeps calls left by an earlier test in the same process out of the counts and
  // orders checked here.
  void SetUp() override { dvzfake::reset(); }
  // Clearing again keeps an unused scripted answer from reaching whichever test runs next.
  void TearDown() override { dvzfake::reset(); }
};

TEST_F(Doubles, SessionRecordsMessagesWithTheirArguments) {
  std::string name = "sales";
  msgn(1129, {40, name});
  msgt("%s at %d", {"here", 3u});
  auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  // Arguments are compared as variants, so the type counts as well as the value: an int is
  // recorded as int64_t, while the 3u in the second message comes back as uint64_t.
  EXPECT_EQ(messages[0].args, (std::vector<Value>{int64_t{1129}, int64_t{40}, std::string("sales")}));
  auto texts = dvzfake::calls_of("msgt");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].args,
            (std::vector<Value>{std::string("%s at %d"), std::string("here"), uint64_t{3}}));
}

TEST_F(Doubles, SessionSettingsCodePagesAndCaseMaps) {
  EXPECT_EQ(iniGetStartup("DLC"), nullptr);
  // The script key carries the argument after a colon, so this answer belongs to "DLC".
  dvzfake::script_text("iniGetStartup:DLC", "/opt/dvz");
  auto dlc = iniGetStartup("DLC");
  ASSERT_NE(dlc, nullptr);
  EXPECT_EQ(*dlc, "/opt/dvz");

  // A non-null dummy that is not dereferenced; starting from it, the null check below shows that
  // the double wrote through the pointer.
  const CpTable* table = reinterpret_cast<const CpTable*>(1);
  EXPECT_EQ(cpFindTable("UTF-8", "ISO8859-1", kCpQuiet, &table), 0);
  EXPECT_EQ(table, nullptr);
  char out[4];
  size_t written = 0;
  // Six bytes into a target of four: the double fills what fits, reports 4 written and returns the
  // too-small code.
  EXPECT_EQ(cpConvert(out, sizeof out, "abcdef", 6, nullptr, &written), kCpTargetTooSmall);
  EXPECT_EQ(written, 4u);

  EXPECT_EQ(cpUpperMap[static_cast<uint8_t>('a')], 'A');
  EXPECT_EQ(cpUpperMap[0xE9], 0xC9);
  // 0xF7 and 0xD7 are the division and multiplication signs, which lie among the accented letters
  // but have no case, so a fixed offset of 0x20 must not be applied to them.
  EXPECT_EQ(cpUpperMap[0xF7], 0xF7);
  EXPECT_EQ(cpUpperMap[0xFF], 'Y');
  EXPECT_EQ(cpLowerMap[0xD7], 0xD7);
  EXPECT_EQ(cpLowerMap[0xC0], 0xE0);
}

TEST_F(Doubles, DbaccessAnswersScriptedResultsInOrder) {
  // With a count of 1, a result serves a single call. The two queued results come out in the order
  // they were scripted, and the third call falls back to 0.
  dvzfake::script("dbTransactionBegin", -1218, 1);
  dvzfake::script("dbTransactionBegin", 7, 1);
  EXPECT_EQ(dbTransactionBegin(), -1218);
  EXPECT_EQ(dbTransactionBegin(), 7);
  EXPECT_EQ(dbTransactionBegin(), 0);
  dbPushCurrent(3);
  dvzfake::script_text("dbdUserName", "joe");
  EXPECT_STREQ(dbdUserName(3), "joe");
  EXPECT_EQ(dbtypeFind("DEVEVOZA"), nullptr);
  // Calls to different functions share one ordered list, and scripting an answer adds nothing to
  // it.
  EXPECT_EQ(dvzfake::call_names(),
            (std::vector<std::string>{"dbTransactionBegin", "dbTransactionBegin",
                                      "dbTransactionBegin", "dbPushCurrent", "dbdUserName",
                                      "dbtypeFind"}));
}

TEST_F(Doubles, EsqlLockWaitAndMessageQueue) {
  // The unscripted answer of this double is -2, not 0, so a test that needs another outcome has to
  // script it.
  EXPECT_EQ(DVZ_LockWait(2, "joe", "here"), -2);
  dvzfake::script("DVZ_LockWait", -1);
  EXPECT_EQ(DVZ_LockWait(1, "joe", "here"), -1);
  EXPECT_EQ(esqlConnect("-db x"), 0);
  esqlQueueMsg("message one", 7);
  // The length limits what is recorded: the first 7 characters of "message one" are "message", and
  // the length itself is not kept.
  EXPECT_EQ(dvzfake::calls_of("esqlQueueMsg")[0].args, (std::vector<Value>{std::string("message")}));
}

// One entry of each lower neighbour: the call is recorded with its
// arguments, and a scripted result comes back in the entry's own type.
TEST_F(Doubles, LowerNeighboursRecordAndAnswer) {
  // Both objects are declared before the table because its lambdas capture them by reference and
  // its expected arguments hold their addresses.
  DsmContext context{};
  int64_t value = 0;
  struct Case {
    const char* name;
    int64_t scripted;
    // A common int64_t result lets entries with different return types share one loop.
    std::function<int64_t()> call;
    std::vector<Value> args;
  };
  const Case cases[] = {
      {"dsmContextSetLong", kDsmUnknownTag, [&] { return dsmContextSetLong(&context, 77, 5); },
       {static_cast<const void*>(&context), int64_t{77}, int64_t{5}}},
      {"seqNextValueByName", -1, [&] { return seqNextValueByName(&context, "next_id", &value); },
       {static_cast<const void*>(&context), std::string("next_id"), static_cast<const void*>(&value)}},
      {"tmEndTransaction", 3, [&] { return tmEndTransaction(&context, kTmPrepare, nullptr, 0); },
       {static_cast<const void*>(&context), int64_t{22}, static_cast<const void*>(nullptr), int64_t{0}}},
      {"scFindTable", 1, [&] { return scFindTable(nullptr, "customer", nullptr, 0, 1); },
       {static_cast<const void*>(nullptr), std::string("customer"), static_cast<const void*>(nullptr),
        int64_t{0}, int64_t{1}}},
      {"cmpSequenceReference", 4, [&] { return cmpSequenceReference(nullptr, "s", 2); },
       {static_cast<const void*>(nullptr), std::string("s"), int64_t{2}}},
      {"crIsLibPath", 1, [&] { return int64_t{crIsLibPath("lib.pl")}; }, {std::string("lib.pl")}},
      {"rnCheckConditions", -6666, [&] { return rnCheckConditions(); }, {}},
      {"bfFlushRecord", 23, [&] { return bfFlushRecord(nullptr); },
       {static_cast<const void*>(nullptr)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset, calls from earlier rows would remain in the shared record when the next
    // row starts.
    dvzfake::reset();
    // The first call shows the default of 0 and the second the scripted result, so two records are
    // expected and the second one's arguments are compared.
    EXPECT_EQ(c.call(), 0);
    dvzfake::script(c.name, c.scripted);
    EXPECT_EQ(c.call(), c.scripted);
    auto recorded = dvzfake::calls_of(c.name);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].args, c.args);
  }
}

TEST_F(Doubles, TextAndPointerAnswers) {
  EXPECT_EQ(bfget(100, 1), nullptr);
  EXPECT_EQ(scTableName(nullptr), nullptr);
  dvzfake::script_text("scTableName", "customer");
  EXPECT_STREQ(scTableName(nullptr), "customer");
  // Neither this entry nor bfget is scripted, so both answer null, yet both appear in the list
  // below.
  EXPECT_EQ(smNewKeyBracket(-2, 2, nullptr), nullptr);
  EXPECT_EQ(dvzfake::call_names(),
            (std::vector<std::string>{"bfget", "scTableName", "scTableName", "smNewKeyBracket"}));
}

}  // namespace
