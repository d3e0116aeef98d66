// Running a record event's triggers from a builder-made procedure: the
// trigger procedures are looked for along a temporary DVZPATH folder, so
// the first one the plan runs shows itself by its name (not found) or by
// the call it was given (a procedure that is no trigger procedure). The
// statement takes the trigger's status; the record's trigger count, the
// trigger contexts and the WRITE sub-transaction always come back.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "devevoza/runtime/function_calls.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/rcode_file.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/runtime/session_hooks.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/runtime_context.h"
#include "buffer_params_fixture.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

namespace fs = std::filesystem;

// A statement code the executor neither ends nor takes a result from by
// itself: its handler may push frames, as a record statement does.
constexpr uint8_t kFramingProbe = 21;

// A cached table whose trigger byte is `bits`, each set slot naming
// "tN.p" for its event N.
struct RunTriggerTable {
  explicit RunTriggerTable(uint8_t bits) : byte(bits) {
    table.name = const_cast<char*>("customer");
    table.fieldBytes = &byte;
    table.fieldByteCount = 1;
    for (int event = 0; event < kTableTriggerSlots; ++event) {
      names[event] = "t" + std::to_string(event) + ".p";
      if (bits & kTriggerEventBits[event]) slots[event] = {names[event].data(), 0, kTriggerSchema};
    }
    table.triggers = slots;
  }
  uint8_t byte;
  TableCacheEntry table{};
  TriggerEntry slots[kTableTriggerSlots]{};
  std::string names[kTableTriggerSlots];
};

class TriggerRuns : public ProcedureFolderTest {
 protected:
  void SetUp() override {
    ProcedureFolderTest::SetUp();
    rnStatementTable->handlers[kFramingProbe] = framingProbe;
  }
  void TearDown() override {
    rnTriggerContextTop = nullptr;
    ProcedureFolderTest::TearDown();
  }

  static int framingProbe(CompiledStatement* statement) {
    // The statement resumes as RUN does: its status is the frame's result.
    rnFrames.current->step = rnRunResume;
    return probe(statement);
  }

  // An ordinary procedure (no trigger procedure) written as `file`.
  void writeOrdinary(const char* file) {
    writeProcedureFile(dir_ / file, "builder-callee",
                       [](Proc& callee) { callee.main(Block({.body = Stmt::Expression(kProbe, 9)})); });
  }

  // A WRITE trigger procedure on "customer" written as `file`: its NEW and
  // OLD buffer parameters, and a main block of probe 9.
  void writeWriteTrigger(const char* file) {
    writeProcedureFile(dir_ / file, "builder-trigger", [](Proc& callee) {
      declareBufferParams(callee, {{"newCust", "customer"}, {"oldCust", "customer"}}, 0x40);
      callee.main(Block({.body = Stmt::Expression(kProbe, 9)}));
    });
  }

  // Runs a procedure whose main block is probe 1, the statement that runs
  // the triggers (tag 2), probe 3.
  int32_t runWithTriggers(const std::function<void()>& start) {
    on(2, [start] {
      start();
      return 0;
    });
    Proc proc;
    proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Expression(kFramingProbe, 2),
                                    Stmt::Expression(kProbe, 3)})}));
    return runByName(proc, "writer.p");
  }
};

// The string arguments of the messages issued, in order.
std::vector<std::string> messageNames() {
  std::vector<std::string> names;
  for (const auto& call : dvzfake::calls_of("msgn"))
    for (const dvzfake::Value& arg : call.args)
      if (const auto* text = std::get_if<std::string>(&arg)) names.push_back(*text);
  return names;
}

struct EventCase {
  const char* label;
  uint8_t bits;
  int event;
  bool replicationOnly;
  const char* ordinaryFile;  // written as an ordinary procedure, or none
  int32_t status;  // the procedure's
  bool ran;        // the statement ended well: probe 3 ran
  std::vector<int64_t> messages;
  std::vector<std::string> names;
};

TEST_F(TriggerRuns, TheFirstTriggerOfThePlanRunsAndItsFailureEndsTheStatement) {
  const EventCase cases[] = {
      {"WRITE runs its own trigger before the replication one", 0x08 | 0x80, kTriggerWrite, false, nullptr,
       kStatusError, false, {kMsgLocateNotFound}, {"t3.p"}},
      {"FIND", 0x04, kTriggerFind, false, nullptr, kStatusError, false, {kMsgLocateNotFound}, {"t2.p"}},
      {"DELETE with only its replication form", 0x40, kTriggerDelete, false, nullptr, kStatusError, false,
       {kMsgLocateNotFound}, {"t5.p"}},
      {"CREATE under replication-only", 0x01 | 0x20, kTriggerCreate, true, nullptr, kStatusError, false,
       {kMsgLocateNotFound}, {"t4.p"}},
      // A found procedure is entered with a trigger's call: one buffer, or
      // the new and the old buffer of a WRITE. The refusal raises the soft
      // interrupt, so the trigger hands a STOP to the statement, which the
      // procedure's main block takes.
      {"CREATE calls with one buffer", 0x01, kTriggerCreate, false, "t0.r", 0, false, {3248}, {"t0.p"}},
      {"WRITE calls with two buffers", 0x08, kTriggerWrite, false, "t3.r", 0, false, {3249}, {"t3.p"}},
      {"no trigger in the plan", 0x00, kTriggerWrite, false, nullptr, 0, true, {}, {}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.ordinaryFile) writeOrdinary(c.ordinaryFile);
    dvzfake::reset();
    dvzfake::trans_levels() = {};
    trace.clear();
    ConditionWord.store(0);
    RunTriggerTable t(c.bits);
    if (c.replicationOnly) t.table.replicationLoadDisabled = 1;
    picb image{};
    image.secondFlags = kImageWritePending;
    BufferDesc buffer{};
    buffer.tableEntry = &t.table;
    buffer.image = &image;
    const void* tempTop = interpTempTop();
    EXPECT_EQ(runWithTriggers([&] { rnRunTriggers(&buffer, c.event); }), c.status);
    EXPECT_EQ(trace, c.ran ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 2}));
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(messageNames(), c.names);
    EXPECT_EQ(image.triggerCount, 0);
    EXPECT_EQ(rnTriggerContextTop, nullptr);
    EXPECT_EQ(interpTempTop(), tempTop);
    if (c.event == kTriggerWrite) {
      // The trigger's sub-transaction: ended after success, undone after a
      // failure; the record's pending change was committed before it.
      EXPECT_EQ(dvzfake::calls_of("tmPushLevel").size(), 1u);
      EXPECT_EQ(dvzfake::calls_of("tmBlockEnd").size(), c.ran ? 1u : 0u);
      EXPECT_EQ(dvzfake::calls_of("bfrej").size(), c.ran ? 0u : 1u);
      EXPECT_EQ(image.secondFlags & kImageWritePending, 0);
    }
    rcSegPoolsRelease();
    rcSegPoolsInit();
    if (c.ordinaryFile) fs::remove(dir_ / c.ordinaryFile);
  }
}

// A WRITE trigger procedure takes the record's buffer as its NEW buffer
// and runs: when it ends well the statement goes on and the trigger's
// level ends; when it fails (RETURN ERROR) the level is undone with the
// write, and the statement fails.
TEST_F(TriggerRuns, AWriteTriggerProcedureRunsOnTheRecordsBufferAndItsFailureUndoesTheWrite) {
  struct Case {
    const char* label;
    int32_t answer;  // the trigger's main block
    int32_t status;
    bool ran;
  };
  const Case cases[] = {{"the trigger ends well", 0, 0, true}, {"the trigger fails", kStatusError, kStatusError, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeWriteTrigger("t3.r");
    dvzfake::reset();
    dvzfake::trans_levels() = {};
    trace.clear();
    ConditionWord.store(0);
    RunTriggerTable t(0x08);
    picb image{};
    image.secondFlags = kImageWritePending;
    BufferDesc buffer{};
    buffer.tableEntry = &t.table;
    buffer.image = &image;
    buffer.name = "customer";
    RecordBuffer* seen = nullptr;
    std::string seenName;
    on(9, [&] {
      seen = rnActivationCurrent->buffers[0].buffer;
      seenName = bfDesc(seen)->name;
      return c.answer;
    });
    EXPECT_EQ(runWithTriggers([&] { rnRunTriggers(&buffer, kTriggerWrite); }), c.status);
    EXPECT_EQ(seen, bfRecordBuffer(&buffer));
    EXPECT_EQ(seenName, "newCust");
    EXPECT_STREQ(buffer.name, "customer");
    EXPECT_EQ(trace, c.ran ? (std::vector<int>{1, 2, 9, 3}) : (std::vector<int>{1, 2, 9}));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(dvzfake::calls_of("tmBlockEnd").size(), c.ran ? 1u : 0u);
    EXPECT_EQ(dvzfake::calls_of("bfrej").size(), c.ran ? 0u : 1u);
    EXPECT_EQ(image.triggerCount, 0);
    EXPECT_EQ(rnTriggerContextTop, nullptr);
    rcSegPoolsRelease();
    rcSegPoolsInit();
    fs::remove(dir_ / "t3.r");
  }
}

// Triggers that cannot be loaded fail the statement at once: no trigger
// frame, no level, and the record's pending modification mark is dropped.
TEST_F(TriggerRuns, TriggersThatCannotBeLoadedFailTheStatement) {
  RunTriggerTable t(0x08);
  t.table.triggers = nullptr;
  dvzfake::script("scTableTriggersLoad", -1);
  picb image{};
  image.secondFlags = kImageWritePending;
  BufferDesc buffer{};
  buffer.tableEntry = &t.table;
  buffer.image = &image;
  EXPECT_EQ(runWithTriggers([&] { rnRunTriggers(&buffer, kTriggerWrite); }), kStatusError);
  EXPECT_EQ(trace, (std::vector<int>{1, 2}));
  EXPECT_TRUE(dvzfake::calls_of("tmPushLevel").empty());
  EXPECT_EQ(image.secondFlags & kImageWritePending, 0);
  EXPECT_EQ(rnTriggerContextTop, nullptr);
}

// A WRITE trigger sees the record's before-image copy in its OLD buffer:
// the copy counts as inside the trigger while it runs and is let go of
// afterwards, whether the trigger succeeded or not.
TEST_F(TriggerRuns, AWriteTriggersOldCopyIsHeldWhileItRunsAndLetGoOfAfterwards) {
  RunTriggerTable t(0x08);
  picb image{};
  image.secondFlags = kImageWritePending;
  picb* copy = bfget(-1, 0);
  ASSERT_NE(copy, nullptr);
  copy->secondFlags = kImageBeforeCopy;
  copy->paired = &image;
  image.paired = copy;
  BufferDesc buffer{};
  buffer.tableEntry = &t.table;
  buffer.image = &image;
  int16_t copyCountInside = -1;
  RecordBuffer* oldHolder = nullptr;
  EXPECT_EQ(runWithTriggers([&] {
              rnRunTriggers(&buffer, kTriggerWrite);
              copyCountInside = copy->triggerCount;
              oldHolder = copy->holder;
            }),
            kStatusError);
  EXPECT_EQ(copyCountInside, 1);
  ASSERT_NE(oldHolder, nullptr) << "the OLD buffer holds the copy";
  EXPECT_EQ(bfDesc(oldHolder)->table, buffer.table);
  EXPECT_EQ(image.paired, nullptr) << "the copy is let go of (and freed: no buffer holds it)";
}

// A table whose fields 2 and 3 carry the given field-trigger flags, with
// field-trigger entries for the given positions (each naming "aN.p", or
// none for an empty name).
struct AssignTable {
  AssignTable(uint8_t field2, uint8_t field3, std::vector<std::pair<int16_t, const char*>> entries) {
    bytes[0] = 0x10;
    bytes[1] = field2;
    bytes[2] = field3;
    table.name = const_cast<char*>("customer");
    table.fieldBytes = bytes;
    table.fieldByteCount = 3;
    for (size_t i = 0; i < entries.size(); ++i) {
      list[i].position = entries[i].first;
      list[i].procedure = const_cast<char*>(entries[i].second);
      list[i].fieldRecid = 100 + static_cast<int64_t>(i);
      list[i].dataType = kTypeInteger;
    }
    list[entries.size()].fieldRecid = -1;
    table.fieldTriggers = list;
  }
  uint8_t bytes[3]{};
  TableCacheEntry table{};
  FieldTriggerEntry list[4]{};
};

struct AssignCase {
  const char* label;
  uint8_t field2, field3;
  std::vector<std::pair<int16_t, const char*>> entries;
  int32_t field;
  bool disabled;
  int loadAnswer;
  bool ran;
  std::vector<int64_t> messages;
};

TEST_F(TriggerRuns, AnAssignedFieldsTriggerIsFoundItsValueReadAndItsProcedureRun) {
  const AssignCase cases[] = {
      {"a field without an ASSIGN trigger", 0x02, 0x00, {}, 2, false, 0, true, {}},
      {"triggers disabled", 0x04, 0x00, {{2, "a2.p"}}, 2, true, 0, true, {}},
      {"an entry without a procedure", 0x04, 0x00, {{2, ""}}, 2, false, 0, true, {}},
      {"no entry for the field", 0x04, 0x04, {{3, "a3.p"}}, 2, false, 0, false, {kMsgFieldTriggerMissing}},
      {"field triggers that cannot be loaded", 0x04, 0x00, {{2, "a2.p"}}, 2, false, -1, false, {}},
      {"a value that cannot be read", 0x00, 0x04, {{3, "a3.p"}}, 3, false, 0, false, {kMsgFieldTriggerValue}},
      {"the trigger procedure runs (not found here)", 0x04, 0x00, {{2, "a2.p"}}, 2, false, 0, false,
       {kMsgLocateNotFound}},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    ConditionWord.store(0);
    if (c.loadAnswer != 0) dvzfake::script("scFieldTriggersLoad", c.loadAnswer);
    AssignTable t(c.field2, c.field3, c.entries);
    if (c.disabled) t.table.loadDisabled = 1;
    // A record of one INTEGER field at position 2.
    RecordBuffer* record = interpVariablesMake({kTypeInteger});
    BufferDesc* buffer = bfDesc(record);
    buffer->tableEntry = &t.table;
    const AssignTriggerItem item{buffer, nullptr, 0, c.field, 0};
    const void* tempTop = interpTempTop();
    runWithTriggers([&] { rnAssignTriggersRun(&item, 1); });
    EXPECT_EQ(trace, c.ran ? (std::vector<int>{1, 2, 3}) : (std::vector<int>{1, 2}));
    const std::vector<int64_t> issued = messages();
    EXPECT_EQ(issued.empty() ? 0 : issued.back(), c.messages.empty() ? 0 : c.messages.back());
    EXPECT_EQ(buffer->image->triggerCount, 0);
    EXPECT_EQ(rnTriggerContextTop, nullptr);
    EXPECT_EQ(interpTempTop(), tempTop);
    interpVariablesFree();
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

// The commit hooks the start-up installs: a changed record whose table
// has a WRITE trigger is due for its triggers; one without is not, and is
// committed locally at once when it is marked write-pending.
TEST_F(TriggerRuns, TheStartUpInstallsTheWriteHooksOfTheBlocksCommit) {
  const BlockHooks was = rnBlockHooks;
  rnInstallSessionHooks();
  ASSERT_EQ(rnBlockHooks.needsWrite, &rnRecordWriteDue);
  ASSERT_EQ(rnBlockHooks.runWriteTriggers, &rnWriteTriggersRun);
  for (const uint8_t bits : {uint8_t{0x08}, uint8_t{0x00}}) {
    SCOPED_TRACE(bits);
    RunTriggerTable t(bits);
    picb image{};
    image.secondFlags = kImageWritePending;
    BufferDesc buffer{};
    buffer.tableEntry = &t.table;
    buffer.image = &image;
    EXPECT_EQ(rnBlockHooks.needsWrite(bfRecordBuffer(&buffer)), bits != 0);
    EXPECT_EQ((image.secondFlags & kImageWritePending) != 0, bits != 0);
  }
  rnBlockHooks = was;
  exprUserFunctionCall = nullptr;
}

}  // namespace
}  // namespace dvztest
