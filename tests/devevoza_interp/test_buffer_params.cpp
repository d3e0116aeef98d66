// Buffer parameters of procedures run by name: the callee's buffer
// parameter is the caller's buffer (it reads and changes the caller's
// record under the parameter's name), a buffer of another kind, table or
// database is refused with its message, and trigger procedures take the
// record's buffers by the kind of their call.
#include <cstring>
#include <string>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/condition.h"

#include "buffer_databases.h"
#include "buffer_params_fixture.h"
#include "interp_fake_db.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

constexpr uint8_t kWriteTriggerKind = 64;

// The callee's probe: what its first and second buffer slots hold, and the
// first one's record changed to 42.
struct CalleeSaw {
  RecordBuffer* first = nullptr;
  RecordBuffer* second = nullptr;
  std::string firstName;
  std::string firstValue;
};

class BufferParams : public InterpTest {
 protected:
  void TearDown() override {
    for (auto& [desc, saved] : saved_) {
      desc->tableEntry = saved.first;
      desc->database = saved.second;
    }
    interpVariablesFree();
    ConditionWord.store(0);
    InterpTest::TearDown();
  }

  // A caller's buffer on `table` of the database slot `database`, holding
  // a record with one integer field (number 2) at 7.
  RecordBuffer* callerBuffer(TableCacheEntry* table, int16_t database, const char* name) {
    RecordBuffer* record = interpVariablesMake({kTypeInteger});
    interpVariableSetInt(record, 2, 7);
    BufferDesc* desc = bfDesc(record);
    saved_.push_back({desc, {desc->tableEntry, desc->database}});
    desc->tableEntry = table;
    desc->database = database;
    desc->name = name;
    return record;
  }

  void probeSlots(CalleeSaw* saw) {
    on(1, [saw] {
      BufferSlot* slots = rnActivationCurrent->buffers;
      saw->first = slots[0].buffer;
      saw->second = slots[1].end ? nullptr : slots[1].buffer;
      if (BufferDesc* buffer = rnBufferAt(0)) {
        saw->firstName = buffer->name ? buffer->name : "";
        saw->firstValue = interpVariableShown(bfRecordBuffer(buffer), 2);
        interpVariableSetInt(bfRecordBuffer(buffer), 2, 42);
      }
      return 0;
    });
  }

  // Each case builds its procedure on fresh segment lists.
  static void freshSegments() {
    rcCompiling = true;
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }

  std::vector<std::pair<BufferDesc*, std::pair<void*, int16_t>>> saved_;
};

TEST_F(BufferParams, TheCalleesBufferParameterIsTheCallersBufferUnderItsOwnName) {
  BufferDatabases dbs;
  Proc proc;
  declareBufferParams(proc, {{"bCust", "customer"}});
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  CalleeSaw saw;
  probeSlots(&saw);
  RecordBuffer* caller = callerBuffer(&dbs.customer, static_cast<int16_t>(dbs.cache.slot), "customer");
  const void* tempTop = interpTempTop();
  EXPECT_EQ(runByName(proc, "callee.p",
                      {.params = 1, .entryMode = kModeBuffer, .record = &dbs.record, .buffers = {caller}}),
            0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(saw.first, caller);
  EXPECT_EQ(saw.firstName, "bCust");
  EXPECT_EQ(saw.firstValue, "7 type 4");
  EXPECT_EQ(interpVariableShown(caller, 2), "42 type 4") << "the callee changed the caller's record";
  EXPECT_STREQ(bfDesc(caller)->name, "customer") << "the buffer has its own name back";
  EXPECT_EQ(bfDesc(caller)->tableEntry, &dbs.customer) << "the callee's exit leaves the caller's buffer alone";
  EXPECT_EQ(interpTempTop(), tempTop);
  EXPECT_EQ(rnActivationCurrent, nullptr);
}

TEST_F(BufferParams, ABufferTheParameterCannotTakeFailsTheCallAndKeepsItsName) {
  struct Case {
    const char* name;
    uint8_t kind;  // the procedure's and the call's
    const char* callerTable;
    bool callerTemp;
    bool otherDatabase;
    int buffersDeclared;  // slots for the parameters: fewer gives 3235
    int64_t message;
  };
  const Case cases[] = {
      {"a temp-table buffer for a table", 0, "customer", true, false, 1, kMsgTempTableForTable},
      {"another table", 0, "order", false, false, 1, kMsgBufferParamTable},
      {"the table of another database", 0, "customer", false, true, 1, kMsgBufferParamTable},
      {"no slot for the parameter", 0, "customer", false, false, 0, kMsgBufferParamMissing},
      {"a trigger's buffer of another table", kWriteTriggerKind, "order", false, false, 1, kMsgTriggerBufferTable},
      {"a trigger's buffer of another database", kWriteTriggerKind, "customer", false, true, 1,
       kMsgTriggerBufferDatabase},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    freshSegments();
    BufferDatabases dbs;
    TableCacheEntry other{};
    char otherName[16];
    std::strncpy(otherName, c.callerTable, sizeof otherName - 1);
    otherName[sizeof otherName - 1] = 0;
    other.name = otherName;
    other.number = 9;
    if (c.callerTemp) other.flags |= kTableTemp;
    Proc proc;
    declareBufferParams(proc, {{"bCust", "customer"}}, c.kind);
    if (c.buffersDeclared == 0) proc.header().tableCount = 0;
    proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
    CalleeSaw saw;
    probeSlots(&saw);
    const int16_t database = static_cast<int16_t>(dbs.cache.slot + (c.otherDatabase ? 1 : 0));
    RecordBuffer* caller = callerBuffer(&other, database, "theirs");
    const int16_t entries = c.kind == kWriteTriggerKind ? 2 : 1;
    // Each case is a procedure of its own name: the cache keeps the first.
    EXPECT_EQ(runByName(proc, c.name,
                        {.kind = c.kind, .params = entries, .entryMode = kModeBuffer, .record = &dbs.record,
                         .buffers = {caller}}),
              kStatusError)
        << c.name;
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message}) << c.name;
    EXPECT_EQ(saw.first, nullptr) << c.name << ": the main block never ran";
    EXPECT_STREQ(bfDesc(caller)->name, "theirs") << c.name;
    EXPECT_EQ(rnActivationCurrent, nullptr) << c.name;
  }
}

// A call refused at its second buffer gives the first, already bound, its
// own name back and leaves it to the caller.
TEST_F(BufferParams, ARefusalAfterABoundBufferGivesThatBufferBack) {
  BufferDatabases dbs;
  Proc proc;
  declareBufferParams(proc, {{"bCust", "customer"}, {"bOrder", "order"}});
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  const int16_t slot = static_cast<int16_t>(dbs.cache.slot);
  RecordBuffer* first = callerBuffer(&dbs.customer, slot, "customer");
  RecordBuffer* second = callerBuffer(&dbs.customer, slot, "customer2");
  EXPECT_EQ(runByName(proc, "partly.p",
                      {.params = 2, .entryMode = kModeBuffer, .record = &dbs.record, .buffers = {first, second}}),
            kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgBufferParamTable});
  EXPECT_TRUE(trace.empty());
  EXPECT_STREQ(bfDesc(first)->name, "customer");
  EXPECT_STREQ(bfDesc(second)->name, "customer2");
  EXPECT_EQ(bfDesc(first)->tableEntry, &dbs.customer) << "the callee's release leaves the caller's buffer alone";
  EXPECT_EQ(interpVariableShown(first, 2), "7 type 4");
  EXPECT_EQ(rnActivationCurrent, nullptr);
}

// A WRITE trigger takes the new buffer and, when it declares one, the old
// buffer; one that declares only the new buffer runs without the old.
TEST_F(BufferParams, AWriteTriggerTakesTheNewBufferAndTheOldWhenItDeclaresIt) {
  struct Case {
    const char* name;
    std::vector<BufferFormalSpec> formals;
    bool oldBound;
  };
  const Case cases[] = {
      {"new and old buffers", {{"newCust", "customer"}, {"oldCust", "customer"}}, true},
      {"the new buffer only", {{"newCust", "customer"}}, false},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    freshSegments();
    BufferDatabases dbs;
    Proc proc;
    declareBufferParams(proc, c.formals, kWriteTriggerKind);
    proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
    CalleeSaw saw;
    probeSlots(&saw);
    const int16_t slot = static_cast<int16_t>(dbs.cache.slot);
    RecordBuffer* fresh = callerBuffer(&dbs.customer, slot, "customer");
    RecordBuffer* old = callerBuffer(&dbs.customer, slot, "customer");
    EXPECT_EQ(runByName(proc, c.name,
                        {.kind = kCallTriggerWrite, .params = 2, .entryMode = kModeBuffer, .record = &dbs.record,
                         .buffers = {fresh, old}}),
              0)
        << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
    EXPECT_EQ(saw.first, fresh) << c.name;
    EXPECT_EQ(saw.firstName, "newCust") << c.name;
    EXPECT_EQ(saw.second, c.oldBound ? old : nullptr) << c.name;
    EXPECT_EQ(interpVariableShown(fresh, 2), "42 type 4") << c.name;
    EXPECT_STREQ(bfDesc(fresh)->name, "customer") << c.name;
    EXPECT_STREQ(bfDesc(old)->name, "customer") << c.name;
  }
}

}  // namespace
}  // namespace dvztest
