// The ready-to-commit table, its checkpoint notes and their redo.
#include "devevoza/dbmgr/rl/ready_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace readytable {
namespace {

// The tables of the databases this process has open. Each is made and
// dropped under the map's guard; its entries change under latch 8.
std::map<const DbEnvironment*, std::unique_ptr<ReadyTable>> tables;
// Covers only the map itself, not the entries of a table found in it.
std::mutex tablesGuard;

// The mask is one less than the number of transaction slots, so a mask of 127 gives 128. Without a
// transaction table the size starts at 1 and slotOf enlarges it as needed.
int slotsOf(DsmContext* context) {
  const TranTable* table = tmTable(context);
  return table == nullptr ? 1 : static_cast<int>(table->mask) + 1;
}

// The data must be exactly as long as the stated number of entries, neither shorter nor longer,
// because entryOf copies from it without a check of its own.
void requirePart(DsmContext* context, const Note& note, int entries) {
  if (note.bytes.size() < static_cast<size_t>(kRctabNoteBytes) ||
      note.data.size() != static_cast<size_t>(entries) * sizeof(ReadyEntry)) {
    rlDamagedBlock(context, static_cast<int>(getU32BE(note.bytes.data() + kNhArea)), 0, note.type(), kCheckNoteField);
  }
}

// Copied out rather than pointed to, since the note's data is a plain byte vector with no promise
// of alignment for a ReadyEntry.
ReadyEntry entryOf(const Note& note, int i) {
  ReadyEntry entry{};
  std::memcpy(&entry, note.data.data() + static_cast<size_t>(i) * sizeof(ReadyEntry), sizeof(ReadyEntry));
  return entry;
}

// Gives the slot that belongs to the transaction's number, enlarging the table if it lies beyond
// the end. Growth may move the entries, so a reference got here holds only until the next call.
// The slot may be free or hold another transaction; callers compare the number.
ReadyEntry& slotOf(DsmContext* context, ReadyTable* table, uint32_t transaction) {
  const auto slot = static_cast<size_t>(tmSlotIndex(context, static_cast<int32_t>(transaction)));
  if (slot >= table->entries.size()) table->entries.resize(slot + 1);
  return table->entries[slot];
}

}  // namespace
}  // namespace readytable

// The log with its own control is used when there is one, otherwise the installed method table;
// with neither, the note goes nowhere. The end address is not passed back.
void rlCheckpointNotePut(DsmContext* context, const Note& note) {
  const std::vector<uint8_t> framed = rlFrameNote(context, note);
  BiAddress end;
  if (rlBiControl() != nullptr) {
    rlBiPutFramed(context, framed, &end);
  } else if (const BiLogMethods* log = rlBiLog(); log != nullptr) {
    log->put(context, framed, &end);
  }
}

// Null until tmReadyTableCreate has run for this environment. The map keeps ownership, so the
// pointer is good only until tmReadyTableFree.
ReadyTable* tmReadyTable(DsmContext* context) {
  std::lock_guard<std::mutex> lock(readytable::tablesGuard);
  const auto found = readytable::tables.find(context->environment);
  return found == readytable::tables.end() ? nullptr : found->second.get();
}

ReadyTable* tmReadyTableCreate(DsmContext* context) {
  std::lock_guard<std::mutex> lock(readytable::tablesGuard);
  // The lookup adds an empty pointer for a new environment, which is filled just below; a later
  // call finds the same table again.
  std::unique_ptr<ReadyTable>& table = readytable::tables[context->environment];
  if (table == nullptr) {
    table = std::make_unique<ReadyTable>();
    table->entries.resize(static_cast<size_t>(readytable::slotsOf(context)));
  }
  return table.get();
}

void tmReadyTableFree(DsmContext* context) {
  std::lock_guard<std::mutex> lock(readytable::tablesGuard);
  readytable::tables.erase(context->environment);
}

// Makes the next checkpoint notes fill the table instead of being compared with it.
void tmReadyTableRecoveryStart(DsmContext* context) {
  if (ReadyTable* table = tmReadyTable(context); table != nullptr) table->loaded = false;
}

void rlRctabWrite(DsmContext* context) {
  ReadyTable* table = tmReadyTable(context);
  if (table == nullptr) return;
  // The entries in use are copied under the latch and the notes are written after its release, so
  // the latch is not held while logging.
  latchLock(context, MTL_TXT);
  const int32_t count = table->count;
  std::vector<ReadyEntry> inUse;
  for (const ReadyEntry& entry : table->entries) {
    if (entry.transaction != 0) inUse.push_back(entry);
  }
  latchUnlock(context, MTL_TXT);
  if (count < 0) dbFatalMessage(context, kMsgReadyTableCorrupt, {{count}});
  if (count == 0) return;
  // The count says how many parts there are; the entries found fill them
  // in slot order, each part going on where the previous one stopped.
  const int parts = count / kRctabPartEntries + 1;
  // If a part held 10 entries, 25 in use would make three parts of 10, 10 and 5. Twenty would also
  // make three, the last with no entries, which the redo accepts as the end of the set.
  size_t next = 0;
  for (int part = 1; part <= parts; ++part) {
    const size_t n = std::min<size_t>(kRctabPartEntries, inUse.size() - std::min(next, inUse.size()));
    Note note = noteMake(kRlRctab, kNoteRedo, kRctabNoteBytes);
    noteSetU8(note, 20, static_cast<uint32_t>(parts));
    noteSetU8(note, 21, static_cast<uint32_t>(part));
    noteSetU16(note, 22, static_cast<uint32_t>(count));
    noteSetU16(note, 24, static_cast<uint32_t>(n));
    // Entries are logged as their bytes in memory, so the layout of ReadyEntry is also the layout
    // of the note, and changing it changes what the redo can read.
    const auto* bytes = reinterpret_cast<const uint8_t*>(inUse.data() + next);
    note.data.assign(bytes, bytes + n * sizeof(ReadyEntry));
    next += n;
    rlCheckpointNotePut(context, note);
  }
}

void tmNoteRctabRedo(DsmContext* context, const Note& note, BlockImage) {
  // A note too short to hold the count gives 0 here, and requirePart then refuses it for its
  // length.
  const int entries = note.bytes.size() >= static_cast<size_t>(kRctabNoteBytes) ? loadLE16(note.bytes.data() + 24) : 0;
  readytable::requirePart(context, note, entries);
  const int parts = note.bytes[20];
  const int part = note.bytes[21];
  const int count = loadLE16(note.bytes.data() + 22);
  ReadyTable* table = tmReadyTableCreate(context);
  latchLock(context, MTL_TXT);
  // Until the last part has come, each part puts its entries in the slots their transaction
  // numbers select, whatever their order in the note. Of three parts, the first two leave loaded
  // false and the third sets it, after which further checkpoints are only compared.
  if (!table->loaded) {
    table->count = count;
    for (int i = 0; i < entries; ++i) {
      const ReadyEntry logged = readytable::entryOf(note, i);
      readytable::slotOf(context, table, logged.transaction) = logged;
    }
    table->loaded = part >= parts;
    latchUnlock(context, MTL_TXT);
    return;
  }
  // Loaded already: a later checkpoint must say what memory holds.
  const int32_t held = table->count;
  latchUnlock(context, MTL_TXT);
  if (held != count) dbFatalMessage(context, kMsgReadyCountDiffers, {{count, held}});
  for (int i = 0; i < entries; ++i) {
    const ReadyEntry logged = readytable::entryOf(note, i);
    const ReadyEntry& slot = readytable::slotOf(context, table, logged.transaction);
    // The comparison covers the whole entry, including bytes after the end of the name, which is
    // why entries are built from a zeroed ReadyEntry.
    if (std::memcmp(&slot, &logged, sizeof(ReadyEntry)) != 0) {
      dbFatalMessage(context, kMsgReadyEntryDiffers, {{int64_t{logged.transaction}}});
    }
  }
}

// Enters the transaction as ready to commit and marks its live entry prepared, both under one hold
// of the latch.
void tmNoteReadyRedo(DsmContext* context, const Note& note, BlockImage) {
  if (note.bytes.size() < static_cast<size_t>(kTxNoteBytes)) {
    rlDamagedBlock(context, static_cast<int>(getU32BE(note.bytes.data() + kNhArea)), 0, note.type(), kCheckNoteField);
  }
  const uint32_t number = loadLE32(note.bytes.data() + 20);
  ReadyEntry entry{};
  entry.transaction = number;
  // The first four data bytes are the coordinator's transaction number, high byte first, and the
  // name follows. With fewer than four bytes both fields stay zero.
  if (note.data.size() >= 4) {
    entry.coordinatorTransaction = static_cast<uint32_t>(getU32BE(note.data.data()));
    const size_t name = std::min(note.data.size() - 4, sizeof entry.coordinator - 1);
    std::memcpy(entry.coordinator, note.data.data() + 4, name);
    entry.coordinator[sizeof entry.coordinator - 1] = 0;
  }
  ReadyTable* table = tmReadyTableCreate(context);
  latchLock(context, MTL_TXT);
  // A slot can be holding a different transaction, so the state changes only when the numbers
  // agree.
  if (TranEntry* tran = tmEntry(context, static_cast<int32_t>(number));
      tran != nullptr && tran->number == static_cast<int32_t>(number)) {
    tran->state = kTranPrepared;
  }
  ReadyEntry& slot = readytable::slotOf(context, table, number);
  // Only a free slot raises the count; replaying the note for a transaction already entered
  // overwrites its entry and counts nothing twice.
  if (slot.transaction == 0) ++table->count;
  slot = entry;
  latchUnlock(context, MTL_TXT);
}

void tmReadyEntryRemove(DsmContext* context, uint32_t transaction) {
  ReadyTable* table = tmReadyTable(context);
  // Zero marks a free slot, so without this test a removal of transaction 0 would match a free
  // slot and lower the count.
  if (table == nullptr || transaction == 0) return;
  latchLock(context, MTL_TXT);
  ReadyEntry& slot = readytable::slotOf(context, table, transaction);
  // A slot that is free or holds another transaction is left alone, so a repeated removal does not
  // change the count.
  if (slot.transaction == transaction) {
    slot = ReadyEntry{};
    --table->count;
  }
  latchUnlock(context, MTL_TXT);
}

void tmNoteAbortRedo(DsmContext* context, const Note& note, BlockImage) {
  if (note.bytes.size() < static_cast<size_t>(kTxNoteBytes)) {
    rlDamagedBlock(context, static_cast<int>(getU32BE(note.bytes.data() + kNhArea)), 0, note.type(), kCheckNoteField);
  }
  const uint32_t number = loadLE32(note.bytes.data() + 20);
  // The removal takes and releases the latch itself, so it comes before the latch is taken here.
  tmReadyEntryRemove(context, number);
  // No longer prepared: crash recovery backs it out as any live one.
  latchLock(context, MTL_TXT);
  if (TranEntry* tran = tmEntry(context, static_cast<int32_t>(number));
      tran != nullptr && tran->number == static_cast<int32_t>(number) && tran->state == kTranPrepared) {
    tran->state = kTranActive;
  }
  latchUnlock(context, MTL_TXT);
}

namespace readytable {
namespace {

// Returns the first answer for the transaction, as a pointer into the context's own array so that
// the caller can mark it resolved. Answers with a number of zero or less match nothing.
TmInDoubtAnswer* answerFor(DsmContext* context, uint32_t transaction) {
  for (int32_t i = 0; i < context->inDoubtAnswerCount; ++i) {
    TmInDoubtAnswer& answer = context->inDoubtAnswers[i];
    if (answer.transaction > 0 && static_cast<uint32_t>(answer.transaction) == transaction) return &answer;
  }
  return nullptr;
}

// Every answer must name a transaction in doubt: a mistyped number is
// refused before anything is written, so that no decision lands on the
// wrong transaction.
bool answersKnown(DsmContext* context, const ReadyTable* table) {
  // The loop does not stop at the first bad number, so every one is reported in a single call.
  bool known = true;
  for (int32_t i = 0; i < context->inDoubtAnswerCount; ++i) {
    const int32_t number = context->inDoubtAnswers[i].transaction;
    // The test for a positive number matters because free slots hold 0, and an answer for 0 would
    // otherwise seem to be in doubt.
    const bool inDoubt = table != nullptr && number > 0 &&
                         std::any_of(table->entries.begin(), table->entries.end(), [&](const ReadyEntry& entry) {
                           return entry.transaction == static_cast<uint32_t>(number);
                         });
    if (!inDoubt) {
      dbLogMessage(context, "%BTransaction %d is not in doubt in %s: its decision is refused.",
                   {{number, context->environment->path}});
      known = false;
    }
  }
  return known;
}

// The decision's note, applied as it is logged (the end of a commit, the
// ready entry's removal of an abort) and forced: a decision once reported
// holds across a further crash.
void writeDecision(DsmContext* context, uint32_t transaction, bool commit) {
  UserControl* user = context->user;
  Note note = noteMake(commit ? kRlRtend : kRlTabrt, kNoteRedo | kNoteTransaction, kTxNoteBytes);
  putU32BE(note.bytes.data() + kNhTrans, transaction);
  // The number goes into the note's body as well as its header, since the redo of an abort reads
  // it from offset 20.
  noteSetU32(note, 20, transaction);
  noteSetU32(note, 28, tmNow(context));
  noteSetU8(note, 40, commit ? kTmCommit : 0);
  rlNoteLogAndApply(context, note, nullptr);
  // The sequence number is kept in two halves: high 1 and low 5 make 4294967301.
  rlBiFlushTo(context, (uint64_t{user->noteSeqHigh} << 32) | user->noteSeqLow);
  // The position is cleared once it has been used for the flush, so the user does not go on
  // carrying that of the decision's note.
  user->noteSeqLow = 0;
  user->noteSeqHigh = 0;
  user->biBlock = 0;
  user->biOffset = 0;
}

}  // namespace
}  // namespace readytable

// Returns -1 when an answer is refused, otherwise how many transactions are still undecided. With
// three in doubt and one answered, that one is settled, the other two are listed and the result is
// 2.
int tmResolveInDoubt(DsmContext* context, int) {
  ReadyTable* table = tmReadyTable(context);
  // Checked before the null test, so that answers given when there is no table are refused rather
  // than ignored.
  if (!readytable::answersKnown(context, table)) return -1;
  if (table == nullptr) return 0;
  if (table->count < 0) dbFatalMessage(context, kMsgReadyTableCorrupt, {{table->count}});
  if (table->count == 0) return 0;
  // Copied: a decision's note frees its entry.
  const std::vector<ReadyEntry> entries = table->entries;
  int listed = 0;
  for (const ReadyEntry& entry : entries) {
    if (entry.transaction == 0) continue;
    // The name fills its field without a terminator when it is 12 long.
    const std::string coordinator(entry.coordinator, strnlen(entry.coordinator, sizeof entry.coordinator));
    const auto described = [&](int number) {
      dbMessageNumber(context, number,
                      {{int64_t{entry.transaction}, coordinator.c_str(), int64_t{entry.coordinatorTransaction}}});
    };
    TmInDoubtAnswer* answer = readytable::answerFor(context, entry.transaction);
    if (answer == nullptr) {
      described(kMsgInDoubt);
      ++listed;
      continue;
    }
    const bool commit = answer->commit != 0;
    described(kMsgInDoubtAsk);
    dbMessageNumber(context, commit ? kMsgInDoubtCommit : kMsgInDoubtAbort, {{int64_t{entry.transaction}}});
    readytable::writeDecision(context, entry.transaction, commit);
    // Set only after writeDecision has returned, when the note has been applied and its flush
    // asked for.
    answer->resolved = 1;
  }
  if (listed == 0) return 0;
  dbMessageNumber(context, kMsgInDoubtResolve);
  dbMessageNumber(context, kMsgInDoubtDatabase, {{context->environment->path}});
  return listed;
}
