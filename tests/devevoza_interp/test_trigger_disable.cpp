// DISABLE TRIGGERS in builder-made procedures: the table's counters while
// the procedure runs and after its end, the permissions and the
// persistent-procedure refusal.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

constexpr uint8_t kCodeDisable = 67;
constexpr uint8_t kDump = 0x02;
constexpr uint8_t kAllowReplication = 0x04;
// LOAD has no bit of its own: it is the absence of kDump, so kLoad combined with kAllowReplication
// is simply 0x04.
constexpr uint8_t kLoad = 0x00;

class TriggerDisable : public InterpTest {
 protected:
  // Hand-builds what the statement works on: one table with both permissions, a buffer on it in
  // slot 0, and slot 1 marking the end of the slots. The builder is made here because disable()
  // needs it.
  void SetUp() override {
    InterpTest::SetUp();
    proc_ = std::make_unique<Proc>();
    table_.name = name_;
    table_.permissions = kPermDump | kPermLoad;
    buffer_.tableEntry = &table_;
    slots_[0] = BufferSlot{bfRecordBuffer(&buffer_), nullptr, 0, 0, 0, 0};
    slots_[1].end = 1;
    activation_.buffers = slots_;
  }
  // Counts are taken back while the activation and its table still exist, and the global pointer
  // to the activation is cleared before this object goes away.
  void TearDown() override {
    rnDisabledTriggersRestore(&activation_);
    rnActivationCurrent = nullptr;
    proc_.reset();
    InterpTest::TearDown();
  }
  // To be called before bind(), since the statement becomes part of the procedure being built.
  static SegHandle disable(uint8_t flags) { return Stmt::OnBuffer(kCodeDisable, 0, 1, flags); }
  // Binds a procedure around the statements built so far; they then run
  // one by one as plain chains in the test's activation.
  void bind(const char* name) {
    // The main block holds only a probe expression. The disable statements stay outside it and run
    // when a test passes their handles to rnExecStatements.
    proc_->main(Block({.body = Stmt::Expression(kProbe, 9)}));
    proc_->bind(name);
    rcCompiling = false;
    rnActivationCurrent = &activation_;
  }
  std::vector<int> counters() const {
    return {table_.dumpDisabled, table_.loadDisabled, table_.replicationLoadDisabled};
  }

  char name_[9] = "customer";
  TableCacheEntry table_{};
  BufferDesc buffer_{};
  BufferSlot slots_[2]{};
  Activation activation_{};
  std::unique_ptr<Proc> proc_;
};

struct DisableCase {
  const char* name;
  std::vector<uint8_t> statements;
  std::vector<int> before;  // DUMP, LOAD, replication LOAD
  std::vector<int> running;
  std::vector<int> after;   // once the procedure ended
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DisableCase. Failures then show the case's name.
void PrintTo(const DisableCase& c, std::ostream* out) { *out << c.name; }

class TriggerDisableCounters : public TriggerDisable, public ::testing::WithParamInterface<DisableCase> {};

// One procedure per case: the procedure cache keeps what it bound.
TEST_P(TriggerDisableCounters, EachProcedureCountsOnceAndItsEndTakesItBack) {
  const DisableCase& c = GetParam();
  std::vector<SegHandle> statements;
  for (uint8_t flags : c.statements) statements.push_back(disable(flags));
  bind("disable.p");
  // The starting values stand for counts that do not come from this activation, so that the
  // restore can be seen to take back only its own.
  table_.dumpDisabled = static_cast<int16_t>(c.before[0]);
  table_.loadDisabled = static_cast<int16_t>(c.before[1]);
  table_.replicationLoadDisabled = static_cast<int16_t>(c.before[2]);
  for (SegHandle statement : statements) EXPECT_EQ(rnExecStatements(statement, true), 0);
  EXPECT_EQ(counters(), c.running);
  rnDisabledTriggersRestore(&activation_);
  EXPECT_EQ(counters(), c.after);
}

// Trace of the fourth case: LOAD raises {0, 1, 0} to {0, 2, 0}, then the replication form moves
// both counts over without adding another, giving {0, 0, 2}. The end takes off one, leaving {0, 0,
// 1}: the earlier count stays in the replication counter and does not return to LOAD.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerDisableCounters,
    ::testing::Values(
        DisableCase{"LOAD twice counts once", {kLoad, kLoad}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
        DisableCase{"DUMP", {kDump}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}},
        DisableCase{"LOAD with replication takes the others along", {kLoad | kAllowReplication}, {0, 2, 0},
                    {0, 0, 3}, {0, 0, 2}},
        DisableCase{"LOAD, then with replication moves the count", {kLoad, kLoad | kAllowReplication}, {0, 1, 0},
                    {0, 0, 2}, {0, 0, 1}},
        DisableCase{"DUMP and LOAD", {kDump, kLoad}, {0, 0, 0}, {1, 1, 0}, {0, 0, 0}}));

TEST_F(TriggerDisable, RefusedWithoutPermissionOrInAPersistentProcedure) {
  const SegHandle dump = disable(kDump);
  const SegHandle load = disable(kLoad);
  bind("refused.p");
  table_.permissions = kPermLoad;
  EXPECT_EQ(rnExecStatements(dump, true), kStatusError);
  table_.permissions = kPermDump;
  EXPECT_EQ(rnExecStatements(load, true), kStatusError);
  // Both permissions are given back so that the persistent flag is the only reason left for the
  // third refusal.
  table_.permissions = kPermDump | kPermLoad;
  activation_.kindFlags = kActPersistent;
  EXPECT_EQ(rnExecStatements(load, true), kStatusError);
  // The numbers follow the order of the three attempts: DUMP without its permission, LOAD without
  // its permission, then the persistent procedure.
  EXPECT_EQ(messages(), (std::vector<int64_t>{3227, 3228, 1808}));
  EXPECT_EQ(counters(), (std::vector<int>{0, 0, 0}));
}

}  // namespace
}  // namespace dvztest
