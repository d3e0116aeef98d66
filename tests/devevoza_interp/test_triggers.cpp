// Record triggers: when one is due for a buffer's record, the order in
// which one event's session, schema and replication triggers run, and the
// trigger-context stack that keeps a FIND trigger from firing inside
// itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/runtime/records.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"

namespace {

// A cached table with a trigger byte and a schema procedure per slot whose
// bit is set, named after the event.
struct TriggerTable {
  // The table points at this object's own byte, slots and names, so a TriggerTable must stay where
  // it was built: a copy would still point into the original.
  explicit TriggerTable(uint8_t bits) {
    byte = bits;
    table.fieldBytes = &byte;
    table.fieldByteCount = 1;
    for (int event = 0; event < kTableTriggerSlots; ++event) {
      names[event] = "trigger" + std::to_string(event) + ".p";
      // A slot is filled only when its event's bit is set; the rest stay zeroed. With bits 0x08
      // only slot 3 is filled, naming "trigger3.p". The name is assigned first, because the slot
      // keeps a pointer into that string.
      if (bits & kTriggerEventBits[event]) slots[event] = {names[event].data(), 0, kTriggerSchema};
    }
    table.triggers = slots;
  }
  TableCacheEntry table{};
  uint8_t byte = 0;
  TriggerEntry slots[kTableTriggerSlots]{};
  std::string names[kTableTriggerSlots];
};

// A buffer with a zeroed record image of its own. Two BufferOn objects therefore stand for two
// different records, until a test points one buffer at the other's image or at none.
struct BufferOn {
  explicit BufferOn(TableCacheEntry* table) {
    buffer.tableEntry = table;
    buffer.image = &image;
  }
  picb image{};
  BufferDesc buffer{};
};

// The steps as "event:schema" or "event:session".
std::vector<std::string> planOf(const TableCacheEntry& table, int event, SessionTriggers session) {
  // Room for the longest plan: a session, a schema and a replication step, as the WRITE case
  // gives. A step without an entry is the session trigger, which has no slot in the table.
  TriggerStep steps[3];
  const int count = rnTriggerPlan(&table, event, session, steps);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(std::to_string(steps[i].event) + (steps[i].entry ? ":schema" : ":session"));
  return out;
}

// The session pair says whether a session trigger exists and whether it overrides. Overriding
// drops only the table's own trigger: CREATE with bits 0x01 and 0x20 still ends with the
// replication step, "4:schema".
struct PlanCase {
  const char* label;
  uint8_t bits;
  int event;
  SessionTriggers session;
  bool replicationOnly;
  std::vector<std::string> steps;
};

TEST(TriggerPlan, SessionSchemaAndReplicationTriggersRunInTheirOrder) {
  const PlanCase cases[] = {
      {"WRITE: session, schema, replication", 0x08 | 0x80, kTriggerWrite, {true, false}, false,
       {"3:session", "3:schema", "6:schema"}},
      {"FIND: schema before session", 0x04, kTriggerFind, {true, false}, false, {"2:schema", "2:session"}},
      {"an overriding session trigger", 0x01 | 0x20, kTriggerCreate, {true, true}, false,
       {"0:session", "4:schema"}},
      {"DELETE with only its replication form", 0x40, kTriggerDelete, {false, false}, false, {"5:schema"}},
      {"CREATE under replication-only", 0x01 | 0x20, kTriggerCreate, {false, false}, true, {"4:schema"}},
      {"DELETE under replication-only keeps its own", 0x02 | 0x40, kTriggerDelete, {false, false}, true,
       {"1:schema", "5:schema"}},
      {"no trigger at all", 0x00, kTriggerWrite, {false, false}, false, {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.label);
    TriggerTable t(c.bits);
    // Under this switch CREATE loses its own step and keeps the replication one, while DELETE
    // keeps both.
    if (c.replicationOnly) t.table.replicationLoadDisabled = 1;
    EXPECT_EQ(planOf(t.table, c.event, c.session), c.steps);
  }
}

struct DueCase {
  const char* label;
  uint8_t bits;
  int16_t loadDisabled;
  int16_t replicationLoadDisabled;
  int16_t dumpDisabled;
  bool create, del, find;
};

// Bits 0x07 give the table its CREATE, DELETE and FIND triggers. The LOAD switch silences the
// first two and the DUMP switch only FIND. With replication allowed, CREATE is due through its
// 0x20 form, but DELETE, lacking 0x40, is not.
TEST(TriggerDue, TheTablesSwitchesDecideWhichEventsAreDue) {
  const DueCase cases[] = {
      {"every trigger", 0x07, 0, 0, 0, true, true, true},
      {"LOAD disabled", 0x07, 1, 0, 0, false, false, true},
      {"LOAD disabled, replication allowed", 0x07 | 0x20, 0, 1, 0, true, false, true},
      {"DUMP disabled", 0x07, 0, 0, 1, true, true, false},
      {"replication forms only", 0x20 | 0x40, 0, 0, 0, true, true, false},
      {"none", 0x00, 0, 0, 0, false, false, false},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.label);
    TriggerTable t(c.bits);
    t.table.loadDisabled = c.loadDisabled;
    t.table.replicationLoadDisabled = c.replicationLoadDisabled;
    t.table.dumpDisabled = c.dumpDisabled;
    BufferOn b(&t.table);
    EXPECT_EQ(rnCreateTriggerDue(&b.buffer), c.create);
    EXPECT_EQ(rnDeleteTriggerDue(&b.buffer), c.del);
    EXPECT_EQ(rnFindTriggerDue(&b.buffer), c.find);
  }
  // Bits alone do not make a trigger due: a buffer without a record and a work-table buffer both
  // answer no. Each has only one of the two conditions, so each is checked by itself.
  TriggerTable t(0x07);
  BufferOn empty(&t.table);
  empty.buffer.image = nullptr;
  BufferOn work(&t.table);
  work.buffer.workTableBuffer = 1;
  for (const BufferOn* b : {&empty, &work}) {
    EXPECT_FALSE(rnCreateTriggerDue(&b->buffer));
    EXPECT_FALSE(rnFindTriggerDue(&b->buffer));
  }
}

// A modified record without a WRITE trigger is committed locally when
// asked: its before-image copy lets go of it and the mark is cleared.
TEST(TriggerDue, WriteIsDueWithATriggerElseTheRecordIsCommittedLocally) {
  for (const uint8_t bits : {uint8_t{0x08}, uint8_t{0x00}}) {
    SCOPED_TRACE(bits);
    TriggerTable t(bits);
    BufferOn b(&t.table);
    BufferOn holder(&t.table);
    // The copy is a local object, so it must have a holder: the local commit lets go of it and
    // would otherwise free it.
    picb copy{};
    copy.secondFlags = kImageBeforeCopy;
    copy.holder = bfRecordBuffer(&holder.buffer);  // still held: not freed here
    copy.paired = &b.image;
    b.image.paired = &copy;
    b.image.secondFlags = kImageWritePending;
    const bool due = bits != 0;
    // The call also acts on the record, so the checks below depend on it. When a trigger is due,
    // both links and the mark must survive for the trigger's run; otherwise both ends of the pair
    // are cleared.
    EXPECT_EQ(rnWriteTriggerDueElseCommitLocally(&b.buffer), due);
    EXPECT_EQ(b.image.paired, due ? &copy : nullptr);
    EXPECT_EQ(copy.paired, due ? &b.image : nullptr);
    EXPECT_EQ((b.image.secondFlags & kImageWritePending) != 0, due);
  }
}

TEST(TriggerContexts, AFindInsideAFindTriggerOfTheSameRecordDoesNotFireAgain) {
  TriggerTable t(0x04);
  BufferOn running(&t.table);
  BufferOn other(&t.table);
  // The count stays 1 to the end of the test, yet FIND is due again after the pop: it is the
  // context on the stack that blocks it.
  running.image.triggerCount = 1;
  ASSERT_NE(rnTriggerContextPush(&running.buffer, kTriggerFind), nullptr);
  // A second buffer on the same image shows that the running trigger is matched by record, not by
  // buffer.
  BufferOn sameImage(&t.table);
  sameImage.buffer.image = &running.image;
  EXPECT_FALSE(rnFindTriggerDue(&sameImage.buffer));
  EXPECT_TRUE(rnFindTriggerDue(&other.buffer));
  rnTriggerContextPop();
  // The stack top is global, so a push left without its pop would reach the tests that run later.
  EXPECT_EQ(rnTriggerContextTop, nullptr);
  EXPECT_TRUE(rnFindTriggerDue(&sameImage.buffer));
}

TEST(TriggerContexts, RecordsAreReusedAndAssignTriggersFoundByImageAndField) {
  TriggerTable t(0x10);
  BufferOn b(&t.table);
  TriggerContext* first = rnTriggerContextPush(&b.buffer, kTriggerWrite);
  TriggerContext* assign = rnTriggerContextPush(&b.buffer, kTriggerAssign);
  // The field number is set after the push, since a push hands the context out with 0 there.
  assign->fieldNumber = 4;
  EXPECT_TRUE(rnAssignTriggerRunning(&b.image, 4));
  EXPECT_FALSE(rnAssignTriggerRunning(&b.image, 5));
  rnTriggerContextPop();
  // The popped context still exists but no longer counts as running: the search covers only what
  // is on the stack.
  EXPECT_FALSE(rnAssignTriggerRunning(&b.image, 4));
  EXPECT_EQ(rnTriggerContextPush(&b.buffer, kTriggerFind), assign) << "the record above is kept for reuse";
  EXPECT_EQ(assign->fieldNumber, 0);
  rnTriggerContextPop();
  rnTriggerContextPop();
  // After both pops the next push gives the lowest context again, so the chain is reused from the
  // bottom up.
  EXPECT_EQ(rnTriggerContextPush(&b.buffer, kTriggerCreate), first);
  rnTriggerContextPop();
}

}  // namespace
