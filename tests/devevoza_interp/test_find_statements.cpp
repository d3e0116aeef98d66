// FIND by RECID and FIND CURRENT in builder-made procedures over the fake
// database type: what the buffer holds afterwards, the messages and the
// statement's status under each error mode.
#include <ostream>

#include "buffer_databases.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/records.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

class FindStatements : public InterpTest {
 protected:
  // A procedure with one buffer on table 5: the FIND, then a probe (line 2)
  // that notes the key of the record the buffer holds.
  int32_t run(const Stmt::FindShape& find, int32_t* key, const char* listing = nullptr) {
    Proc proc;
    auto* definition = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
    definition->tableId = 5;
    definition->crc = 77;
    definition->flags = 0x80;
    proc.header().tableChain = rcInitValHandle(definition);
    proc.header().tableCount = 1;
    proc.main(Block({.body = chain({Stmt::Find(find), Stmt::Expression(kProbe, 2)})}));
    *key = -2;
    on(2, [key] {
      *key = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
      return 0;
    });
    if (listing) expectListing(listing, proc);
    proc.bind("find.p");
    rcCompiling = false;
    return runByName("find.p", {.record = &dbs_.record});
  }
  bool messaged(int64_t number) const {
    const std::vector<int64_t> numbers = messages();
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
  }

  BufferDatabases dbs_;
};

struct RecidCase {
  const char* name;
  bool known;         // a RECID of a stored record, else one of nothing
  bool unknownValue;  // the unknown value
  uint32_t tableFlags;
  int16_t errorMode;
  int32_t key;        // what the probe sees; -2 when it did not run
  std::vector<int64_t> messages;
};
void PrintTo(const RecidCase& c, std::ostream* out) { *out << c.name; }

// One procedure per case: the procedure cache keeps what it loaded.
class FindByRecid : public FindStatements, public ::testing::WithParamInterface<RecidCase> {};

TEST_P(FindByRecid, UnderEachErrorMode) {
  const RecidCase& c = GetParam();
  interpFakeAddTable(5, 4);
  const int64_t recid = interpFakeAddRecord(5, 7);
  dbs_.customer.flags = c.tableFlags;
  const Cell value = c.unknownValue ? Expr::Unknown(kTypeRecid)
                                    : Expr::Const(static_cast<int32_t>(c.known ? recid : recid + 100), kTypeRecid);
  int32_t key = 0;
  const bool first = std::string(c.name) == "found";
  const int32_t result =
      run({.errorMode = c.errorMode, .recid = &value, .lineTag = 1}, &key, first ? "find_by_recid" : nullptr);
  // A statement that fails quietly or raises ends the block; one that
  // reports marks its message group and goes on.
  EXPECT_EQ(result, c.key == -2 ? kStatusError : 0);
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindByRecid,
    ::testing::Values(RecidCase{"found", true, false, 0x80, 0, 7, {}},
                      RecidCase{"missing, reported", false, false, 0x80, 0, -1, {138}},
                      RecidCase{"missing, quiet", false, false, 0x80, 2, -2, {}},
                      RecidCase{"missing, raised", false, false, 0x80, 1, -2, {138}},
                      RecidCase{"unknown value", true, true, 0x80, 0, -1, {138}},
                      RecidCase{"table without RECIDs", true, false, 0, 0, -1, {552, 138}}));

// A WHERE condition that fails leaves the buffer empty as a missing record does.
class FindWhere : public FindStatements, public ::testing::WithParamInterface<bool> {};

TEST_P(FindWhere, AFailingConditionCountsAsNotFound) {
  const bool holds = GetParam();
  interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const Cell value = Expr::Const(static_cast<int32_t>(interpFakeAddRecord(5, 7)), kTypeRecid);
  const Cell where = Expr::Logical(holds);
  int32_t key = 0;
  run({.recid = &value, .where = &where, .lineTag = 1}, &key, holds ? "find_by_recid_where" : nullptr);
  EXPECT_EQ(key, holds ? 7 : -1);
  EXPECT_EQ(messaged(138), !holds);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FindWhere, ::testing::Bool());

TEST_F(FindStatements, FindCurrentWithoutARecordReports91) {
  interpFakeAddTable(5, 4);
  int32_t key = 0;
  run({.code = kActFindCurrent, .lineTag = 1}, &key, "find_current");
  EXPECT_EQ(key, -1);
  EXPECT_TRUE(messaged(91));
}

}  // namespace
}  // namespace dvztest
