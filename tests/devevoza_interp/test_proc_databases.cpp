// The databases a procedure refers to, bound by logical name through the
// connection manager over a recording database type: each run takes a use
// of every referenced database and gives it back, or leaves it to the
// request that keeps the procedure.
#include <cstring>
#include <optional>

#include "../devevoza_dbaccess/dbaccess_fixture.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/schema.h"
#include "interp_fixture.h"
#include "tests/devevoza/support/fake_request.h"

using namespace rcb;

namespace dvztest {
namespace {

class ProcDatabases : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Recording::reset();
    RecordingTypes::devevoza = recordingType("DEVEVOZA");
    RecordingTypes::temp = recordingType("VUDURURER");
    dbSlotsReset();
    dbTypeProvidersOverride(RecordingTypes::providers);
    drargs().databases = 5;
    ASSERT_EQ(dbSlotsInit(1), 0);
    dbCreateSessionDb();
    Recording::onConnect = [](DbConnEntry* entry, int slot) { return dbSchemaLoad(entry, slot); };
    scriptSchema();
  }
  void TearDown() override {
    dbConnReset();
    dbctxReset();
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    dbctxSetCurrent(nullptr);
    Recording::reset();
    InterpTest::TearDown();
  }
  // The schema of each database holds its own entry and no tables.
  static void scriptSchema() { scriptOwnEntrySchema(); }
  // A procedure that refers to the logical names (references 1, 2, ...).
  static void refer(Proc& proc, const std::vector<const char*>& names) {
    SegHandle* link = &proc.header().dbRefChain;
    int16_t id = 1;
    for (const char* name : names) {
      auto* reference = detail::place<DbRefEntry>(sizeof(DbRefEntry), rcInitValAlloc);
      reference->id = static_cast<uint8_t>(id++);
      std::strncpy(reference->name, name, sizeof reference->name - 1);
      std::strncpy(reference->typeName, "DEVEVOZA", sizeof reference->typeName - 1);
      *link = rcInitValHandle(reference);
      link = &reference->next;
    }
    proc.header().dbRefCounter = static_cast<uint8_t>(names.size() + 1);
  }
  // Binds the databases, runs the procedure by name and unbinds: the run's
  // result, or the binding's when it failed.
  static int32_t runBound(const char* name, const ProcCall& call = {}) {
    const auto* header = reinterpret_cast<const ProcedureHeader*>(boundHeaderBytes());
    CallRecord record{name, 0, nullptr, header->dbRefCounter};
    if (const int bound = rnBindProcDatabases(header, &record.databases, name); bound != 0) return bound;
    ProcCall withRecord = call;
    withRecord.record = &record;
    const int32_t result = runByName(name, withRecord);
    rnUnbindProcDatabases(record.databaseCount, &record.databases);
    return result;
  }
  static const uint8_t* boundHeaderBytes() {
    auto* proc = static_cast<ProcDesc*>(rcContext.procedure);
    rcProcBindInitVal(proc);
    rcProcUnpinInitVal(proc);
    return rcContext.initValBase;
  }
  // Connects the logical name as the caller does before it runs a
  // procedure that refers to it.
  static void connect(const char* logical) {
    DbConnectRecord* record = dbctxNew();
    dbctxUnlink(record);
    record->logicalName = record->dbName = logical;
    record->dbType = "DEVEVOZA";
    ASSERT_NE(dbConnectLogical(record, 0, -1, 0, logical, "DEVEVOZA", logical, nullptr), nullptr) << logical;
  }
  static int16_t uses(const char* logical) {
    const DbConnEntry* entry = dbFindByLogicalName(logical);
    return entry ? entry->transUseCount : -1;
  }
};

TEST_F(ProcDatabases, EachRunUsesItsDatabasesAndGivesThemBack) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  refer(proc, {"sports", "stock"});
  proc.bind("refers.p");
  rcCompiling = false;
  connect("sports");
  connect("stock");
  DbConnEntry** seen = nullptr;
  on(1, [&] {
    seen = rnActivationCurrent->databases;
    EXPECT_EQ(uses("sports"), 1);
    EXPECT_EQ(uses("stock"), 1);
    return 0;
  });
  EXPECT_EQ(runBound("refers.p"), 0);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(uses("sports"), 0);
  EXPECT_EQ(uses("stock"), 0);
}

// A reference the caller has not connected ends the binding with the
// condition, and the uses taken before it are given back.
TEST_F(ProcDatabases, AReferenceThatCannotBeConnectedGivesBackTheUsesBeforeIt) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  refer(proc, {"sports", "nosuch"});
  proc.bind("refers.p");
  rcCompiling = false;
  connect("sports");
  EXPECT_NE(runBound("refers.p"), 0);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(ConditionWord.load() & kCondSoftInterrupt);
  EXPECT_EQ(uses("sports"), 0);
  ConditionWord.store(0);
}

// A request keeps the uses of a procedure that ended well until its
// cursor closes; a failed procedure gives them back at once.
TEST_F(ProcDatabases, ARequestKeepsTheUsesOfAProcedureThatEndedWell) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  refer(proc, {"sports"});
  proc.bind("refers.p");
  rcCompiling = false;
  connect("sports");
  FakeRequest request;
  EXPECT_EQ(runBound("refers.p", {.pool = request.pool()}), 0);
  EXPECT_EQ(request.view().dbRefCount, 2);
  EXPECT_EQ(uses("sports"), 1);
  EXPECT_EQ(request.close(), 0);
  EXPECT_EQ(uses("sports"), 0);

  answer(1, kStatusError);
  EXPECT_EQ(runBound("refers.p", {.pool = request.pool()}), kStatusError);
  EXPECT_EQ(uses("sports"), 0);
}

TEST_F(ProcDatabases, TenThousandRunsHalfOfThemFailingLeaveTheUseCountsAsTheyBegan) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  refer(proc, {"sports", "stock"});
  proc.bind("many.p");
  rcCompiling = false;
  connect("sports");
  connect("stock");
  int runs = 0;
  on(1, [&] { return runs % 4 == 1 ? kStatusError : 0; });
  const void* tempTop = interpTempTop();
  CallStackEntry* callTop = rnCalls.top;
  for (runs = 0; runs < 10000; ++runs) {
    // Even runs inside a request, every fourth one stopped before its entry.
    std::optional<FakeRequest> request;
    if (runs % 2 == 0) request.emplace();
    base_.code = runs % 4 == 3 ? kCondStop : 0;
    const int32_t result = runBound("many.p", {.pool = request ? request->pool() : nullptr});
    base_.code = 0;
    ASSERT_EQ(result, runs % 4 == 1 || runs % 4 == 3 ? kStatusError : 0) << runs;
    if (request) request->close();
    ASSERT_EQ(uses("sports"), 0) << runs;
    ASSERT_EQ(uses("stock"), 0) << runs;
    dvzfake::reset();  // the recorded calls of the run
  }
  EXPECT_EQ(interpTempTop(), tempTop);
  EXPECT_EQ(rnCalls.top, callTop);
  EXPECT_EQ(rnActivationCurrent, nullptr);
  EXPECT_EQ(rnScopeChain, nullptr);
}

}  // namespace
}  // namespace dvztest
