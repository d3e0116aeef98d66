// The ready-to-commit table's checkpoint: the parts the writer splits it
// into (none for a missing or empty table, an empty last part after a
// multiple of 512), the checkpoint following the transaction table's, the
// load of a set of parts by redo and the check of every later part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using rltest::Engine;

struct Ready {
  Engine e;
  DsmContext* a = e.a;
  Ready() { EXPECT_EQ(tmTableInit(a, 1024), 0); }
  ~Ready() { tmTableFree(a); }

  // A table with transactions 1..count, each naming a coordinator.
  ReadyTable* fill(int count) {
    ReadyTable* table = tmReadyTableCreate(a);
    for (int n = 1; n <= count; ++n) {
      ReadyEntry& entry = table->entries.at(static_cast<size_t>(tmSlotIndex(a, n)));
      entry.transaction = static_cast<uint32_t>(n);
      entry.coordinatorTransaction = static_cast<uint32_t>(9000 + n);
      const std::string name = "co" + std::to_string(n % 50);
      std::strncpy(entry.coordinator, name.c_str(), sizeof entry.coordinator - 1);
    }
    table->count = count;
    return table;
  }
  // The notes written since `from`.
  std::vector<Note> since(size_t from) {
    const std::vector<Note> all = e.log.unframed();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  int redo(const Note& note) {
    return e.fatalMessage(a, [&] { rlNoteRow(a, note.type()).redo(a, note, {}); });
  }
};

bool sameEntries(const ReadyTable& x, const ReadyTable& y) {
  return x.count == y.count && x.entries.size() == y.entries.size() &&
         std::memcmp(x.entries.data(), y.entries.data(), x.entries.size() * sizeof(ReadyEntry)) == 0;
}

TEST(ReadyTable, CheckpointPartsRoundTripThroughRedo) {
  struct Case {
    int count;
    std::vector<int> partEntries;
  } cases[] = {{0, {}}, {1, {1}}, {511, {511}}, {512, {512, 0}}, {513, {512, 1}}, {1024, {512, 512, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Ready r;
    const ReadyTable written = *r.fill(c.count);
    const size_t before = r.e.log.notes.size();
    rlRctabWrite(r.a);
    const std::vector<Note> parts = r.since(before);
    ASSERT_EQ(parts.size(), c.partEntries.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const Note& part = parts[i];
      EXPECT_EQ(part.type(), kRlRctab);
      EXPECT_EQ((std::vector<int>{part.bytes[20], part.bytes[21], loadLE16(part.bytes.data() + 22),
                                  loadLE16(part.bytes.data() + 24)}),
                (std::vector<int>{static_cast<int>(parts.size()), static_cast<int>(i + 1), c.count,
                                  c.partEntries[i]}));
    }
    // A recovery after a restart loads the set back into a table of its own.
    tmReadyTableFree(r.a);
    tmReadyTableRecoveryStart(r.a);
    for (const Note& part : parts) ASSERT_EQ(r.redo(part), 0);
    if (c.count == 0) {
      EXPECT_EQ(tmReadyTable(r.a), nullptr);
      continue;
    }
    ASSERT_NE(tmReadyTable(r.a), nullptr);
    EXPECT_TRUE(sameEntries(*tmReadyTable(r.a), written));
    // The next checkpoint's set agrees with the table: it is only checked.
    for (const Note& part : parts) EXPECT_EQ(r.redo(part), 0);
    EXPECT_TRUE(sameEntries(*tmReadyTable(r.a), written));
  }
}

TEST(ReadyTable, LaterPartsDifferingFromTheLoadedTableAreFatal) {
  Ready r;
  r.fill(3);
  const size_t before = r.e.log.notes.size();
  rlRctabWrite(r.a);
  const Note part = r.since(before).at(0);
  tmReadyTableFree(r.a);
  tmReadyTableRecoveryStart(r.a);
  ASSERT_EQ(r.redo(part), 0);

  Note otherCount = part;
  storeLE16(otherCount.bytes.data() + 22, 4);
  Note otherEntry = part;
  otherEntry.data[sizeof(ReadyEntry) + 8] ^= 1;  // a coordinator's name
  EXPECT_EQ(r.redo(otherCount), kMsgReadyCountDiffers);
  EXPECT_EQ(r.redo(otherEntry), kMsgReadyEntryDiffers);
  // The next recovery loads whatever set it meets first.
  tmReadyTableRecoveryStart(r.a);
  EXPECT_EQ(r.redo(otherEntry), 0);
  EXPECT_EQ(r.redo(otherEntry), 0);
}

TEST(ReadyTable, WrittenAfterTheTransactionTablesCheckpointAndRefusedWhenDamaged) {
  Ready r;
  size_t before = r.e.log.notes.size();
  rlInmemWrite(r.a);
  EXPECT_EQ(r.since(before).size(), 1u);  // no ready-to-commit table: nothing more
  r.fill(2);
  before = r.e.log.notes.size();
  rlInmemWrite(r.a);
  const std::vector<Note> notes = r.since(before);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].type(), kRlInmem);
  EXPECT_EQ(notes[1].type(), kRlRctab);

  tmReadyTable(r.a)->count = -1;
  EXPECT_EQ(r.e.fatalMessage(r.a, [&] { rlRctabWrite(r.a); }), kMsgReadyTableCorrupt);
}

}  // namespace
