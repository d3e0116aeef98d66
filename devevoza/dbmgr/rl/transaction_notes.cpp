// The notes of the transaction table: begin and end, the last-modified
// mark of the master block and the checkpoint of the table.
#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/lock_replay.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace {

constexpr int kLastModLength = 32;
constexpr int kCheckpointNoteBytes = 64;
constexpr int kInmemPartEntries = 512;

uint32_t noteU32(const Note& note, int offset) { return loadLE32(note.bytes.data() + offset); }

void requireNoteLength(DsmContext* context, const Note& note, size_t length) {
  if (note.bytes.size() < length) {
    rlDamagedBlock(context, static_cast<int>(getU32BE(note.bytes.data() + kNhArea)), 0, note.type(), kCheckNoteField);
  }
}

void setMasterLastTransaction(DsmContext* context, uint32_t number) {
  BufferControl* master = nullptr;
  tmMasterLastTransaction(context, &master);
  storeLE32(bmBlockAddress(context, master) + kMbLastTransaction, number);
  bmMarkModified(context, master, 0);
  tmMasterUnlock(context, master);
}

std::string userName(DsmContext* context) {
  const UserControl* user = context->user;
  if (user->userName == 0) return {};
  const auto* name = static_cast<const char*>(stAddress(context, user->userName));
  return name == nullptr ? std::string() : std::string(name);
}

// The master block is marked in use the first time the database changes;
// the caller writes it before the change's first note (see tmBeforeChange).
void markInUse(DsmContext* context, BufferControl* master) {
  uint8_t* block = bmBlockAddress(context, master);
  const DbSharedControl* control = context->environment->control;
  storeLE32(block + kMbDbState, kDbStateInUse);
  if (control->integrity == 0) {
    block[kMbInUseFlags] |= 0x02;
  } else if (control->reliableWrite == 0) {
    block[kMbInUseFlags] |= 0x04;
  }
}

bool isMaster(DsmContext* context, BufferControl* buffer) {
  const AreaDescriptor* schema = bkAreaDescriptor(context, kAreaSchema);
  if (buffer == nullptr || schema == nullptr || bmBufferArea(context, buffer) != kAreaSchema) return false;
  const int bits = schema->recordBits;
  return loadLE32(bmBlockAddress(context, buffer) + kBhDbkey) == (kAreaFirstBlock << bits);
}

}  // namespace

void tmNoteBeginRedo(DsmContext* context, const Note& note, BlockImage) {
  requireNoteLength(context, note, kTxNoteBytes);
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  const auto number = static_cast<int32_t>(noteU32(note, 20));
  latchLock(context, MTL_TXT);
  TranEntry* entry = tmEntry(context, number);
  std::memset(entry, 0, 16);
  entry->state = kTranActive;
  entry->userNumber = loadLE16(note.bytes.data() + 32);
  entry->number = number;
  entry->beginCluster = noteU32(note, 24);
  entry->startTime = noteU32(note, 28);
  ++tmTable(context)->live;
  latchUnlock(context, MTL_TXT);
  setMasterLastTransaction(context, noteU32(note, 36));
}

void tmNoteEndRedo(DsmContext* context, const Note& note, BlockImage) {
  requireNoteLength(context, note, kTxNoteBytes);
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  const auto number = static_cast<int32_t>(noteU32(note, 20));
  latchLock(context, MTL_TXT);
  if (TranTable* table = tmTable(context); table->live > 0) --table->live;
  TranEntry* ending = tmEntry(context, number);
  const bool branched = ending->number == number && ending->globalEntry != 0;
  std::memset(ending, 0, sizeof(TranEntry));
  latchUnlock(context, MTL_TXT);
  // A branch whose transaction ends without its global end (backed out by
  // crash recovery) goes with it: no branch outlives its transaction.
  if (branched) dbxaTransactionEnded(context, number);
  tmReadyEntryRemove(context, noteU32(note, 20));
  // A transaction crash recovery left prepared had its record locks held
  // by a slot of their own: they go with it.
  tlPreparedLocksRelease(context, number);
}

void tmNoteLastModRedo(DsmContext* context, const Note& note, BlockImage block) {
  requireNoteLength(context, note, kLastModLength);
  if (block.size() <= static_cast<size_t>(kMbLastModFlag)) {
    rlDamagedBlock(context, kAreaSchema, 0, note.type(), kCheckNoteField);
  }
  block[kMbLastModFlag] = 1;
  storeLE32(block.data() + kMbLastModTime, noteU32(note, 20));
}

namespace {

// A checkpoint part's entries: their count must agree with its length.
int inmemEntryCount(DsmContext* context, const Note& note) {
  const int count = loadLE16(note.bytes.data() + 34);
  if (static_cast<int>(note.data.size()) / kInmemEntryBytes != count) {
    dbFatalMessage(context, kMsgInmemParts, {{static_cast<int64_t>(note.data.size()), count}});
  }
  return count;
}

TranEntry inmemEntry(const Note& note, int i) {
  TranEntry logged{};
  std::memcpy(&logged, note.data.data() + i * kInmemEntryBytes, kInmemEntryBytes);
  return logged;
}

}  // namespace

// Loading a checkpoint (the first notes crash recovery redoes) sets the
// table as it stood when the checkpoint was written.
void rlInmemLoad(DsmContext* context, const Note& note) {
  requireNoteLength(context, note, kCheckpointNoteBytes);
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  TranTable* table = tmTable(context);
  const int live = loadLE16(note.bytes.data() + 32);
  if (note.bytes[21] <= 1) {
    table->live = static_cast<uint16_t>(live);
  } else if (live != table->live) {
    dbFatalMessage(context, kMsgInmemPartLive, {{int{note.bytes[21]}, live, int{table->live}}});
  }
  setMasterLastTransaction(context, noteU32(note, 28));
  rlaiCheckpointLoad(context, rlaiCheckpointOf(note));
  // The two-phase log stands where the checkpoint wrote its block.
  if (tlControl(context) != nullptr && note.bytes[21] <= 1) {
    tlPositionSet(context, static_cast<int32_t>(noteU32(note, 48)), static_cast<int32_t>(noteU32(note, 52)));
  }
  const int count = inmemEntryCount(context, note);
  latchLock(context, MTL_TXT);
  for (int i = 0; i < count; ++i) {
    const TranEntry logged = inmemEntry(note, i);
    std::memcpy(tmEntry(context, logged.number), &logged, kInmemEntryBytes);
  }
  latchUnlock(context, MTL_TXT);
}

// Replaying a checkpoint checks that memory was rebuilt the way it stood
// when the checkpoint was written.
void tmNoteInmemRedo(DsmContext* context, const Note& note, BlockImage) {
  requireNoteLength(context, note, kCheckpointNoteBytes);
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  const TranTable* table = tmTable(context);
  const uint32_t counter = tmClusterCounter(context);
  if (noteU32(note, 24) != counter) {
    dbFatalMessage(context, kMsgInmemCounter, {{int64_t{noteU32(note, 24)}, int64_t{counter}}});
  }
  BufferControl* master = nullptr;
  const uint32_t last = tmMasterLastTransaction(context, &master);
  tmMasterUnlock(context, master);
  if (static_cast<int32_t>(noteU32(note, 28)) < static_cast<int32_t>(last)) {
    dbFatalMessage(context, kMsgInmemLastTransaction, {{int64_t{noteU32(note, 28)}, int64_t{last}}});
  }
  const int live = loadLE16(note.bytes.data() + 32);
  if (live != table->live) dbFatalMessage(context, kMsgInmemLive, {{live, int{table->live}}});
  if (const TlControl* tl = tlControl(context)) {
    if (noteU32(note, 48) != static_cast<uint32_t>(tl->block)) {
      dbFatalMessage(context, kMsgInmemTlBlock, {{int64_t{noteU32(note, 48)}, int64_t{tl->block}}});
    }
    if (noteU32(note, 52) != static_cast<uint32_t>(tl->offset)) {
      dbFatalMessage(context, kMsgInmemTlOffset, {{int64_t{noteU32(note, 52)}, int64_t{tl->offset}}});
    }
  }
  const int count = inmemEntryCount(context, note);
  for (int i = 0; i < count; ++i) {
    const TranEntry logged = inmemEntry(note, i);
    const TranEntry* held = tmEntry(context, logged.number);
    if (held->number != logged.number || held->beginCluster != logged.beginCluster) {
      dbLogMessage(context, "%Lnumlive %l tx_count %l", {{int64_t{table->live}, int64_t{count}}});
      dbLogMessage(context, "%LlogTxEntry transnum %l rlcounter %l",
                   {{int64_t{logged.number}, int64_t{logged.beginCluster}}});
      dbLogMessage(context, "%LpTranEntry transnum %l rlcounter %l",
                   {{int64_t{held->number}, int64_t{held->beginCluster}}});
      dbFatalMessage(context, kMsgInmemEntry, {{int64_t{logged.number}}});
    }
  }
}

// The checkpoint goes straight into the log (it is written while the log
// opens a cluster): not a change of the user's, and not applied.
void rlInmemWrite(DsmContext* context) {
  // The log on disk calls this while it opens, before it is installed.
  if (rlBiControl() == nullptr && rlBiLog() == nullptr) return;
  const TranTable* table = tmTable(context);
  std::vector<const TranEntry*> entries;
  for (uint32_t slot = 0; table != nullptr && slot <= table->mask; ++slot) {
    const TranEntry& entry = table->entries[slot];
    if (entry.state != kTranFree && entry.state != kTranAllocated) entries.push_back(&entry);
  }
  const uint32_t last = tmMasterLastTransactionRead(context);
  const int parts = static_cast<int>(entries.size()) / kInmemPartEntries + 1;
  for (int part = 0; part < parts; ++part) {
    const size_t first = static_cast<size_t>(part) * kInmemPartEntries;
    const size_t n = std::min<size_t>(kInmemPartEntries, entries.size() - first);
    Note note = noteMake(kRlInmem, kNoteRedo, kCheckpointNoteBytes);
    noteSetU8(note, 20, static_cast<uint32_t>(parts));
    noteSetU8(note, 21, static_cast<uint32_t>(part + 1));
    noteSetU16(note, 22, kInmemEntryBytes);
    noteSetU32(note, 24, tmClusterCounter(context));
    noteSetU32(note, 28, last);
    noteSetU16(note, 32, table == nullptr ? 0 : table->live);
    noteSetU16(note, 34, static_cast<uint32_t>(n));
    rlaiCheckpointStore(note, rlaiCheckpointValues(context));
    if (const TlControl* tl = tlControl(context)) {
      noteSetU32(note, 48, static_cast<uint32_t>(tl->block));
      noteSetU32(note, 52, static_cast<uint32_t>(tl->offset));
    }
    for (size_t i = 0; i < n; ++i) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(entries[first + i]);
      note.data.insert(note.data.end(), bytes, bytes + kInmemEntryBytes);
    }
    rlCheckpointNotePut(context, note);
  }
  rlRctabWrite(context);
  dbxaTableWrite(context);
}

void rlWriteTxBeginNote(DsmContext* context, int triggeringType) {
  UserControl* user = context->user;
  Note note = noteMake(triggeringType == kRlGxid ? kRlGtbgn : kRlTbgn, kNoteRedo | kNoteTransaction,
                       kTxNoteBytes);
  noteSetU32(note, 20, static_cast<uint32_t>(user->transaction));
  noteSetU32(note, 28, tmNow(context));
  noteSetU16(note, 32, static_cast<uint32_t>(user->userNumber));
  const std::string name = userName(context);
  note.data.assign(name.begin(), name.end());
  latchLock(context, MTL_MTX);
  noteSetU32(note, 24, tmClusterCounter(context));
  BufferControl* master = nullptr;
  noteSetU32(note, 36, tmMasterLastTransaction(context, &master));
  tmMasterUnlock(context, master);
  latchUnlock(context, MTL_MTX);
  rlNoteLogAndApply(context, note, nullptr);
}

void rlWriteLastModNote(DsmContext* context, uint32_t time) {
  Note note = noteMake(kRlLstMod, kNoteRedo, kLastModLength);
  noteSetU32(note, 20, time);
  BufferControl* master = nullptr;
  tmMasterLastTransaction(context, &master);
  putU32BE(note.bytes.data() + kNhArea, kAreaSchema);
  rlNoteLogAndApply(context, note, master);
  tmMasterUnlock(context, master);
}

void tmBeforeChange(DsmContext* context, const Note& note, BufferControl* buffer) {
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  const int area = buffer != nullptr ? bmBufferArea(context, buffer)
                                     : static_cast<int>(getU32BE(note.bytes.data() + kNhArea));
  const UserControl* user = context->user;
  const TranEntry* entry = user->transaction == 0 ? nullptr : tmEntry(context, user->transaction);
  const bool begin = entry != nullptr && entry->number == user->transaction && entry->state == kTranAllocated;
  const bool first = tm->modified == 0 && area != kAreaControl && note.type() != kRlLstMod;
  if (!first && !begin) return;
  // The caller may hold the master block itself (a change to it).
  struct HeldMaster {
    explicit HeldMaster(BufferControl* b) { tmMasterHeld(b); }
    ~HeldMaster() { tmMasterHeld(nullptr); }
  } held(isMaster(context, buffer) ? buffer : nullptr);
  if (first) {
    // Under latch 1, as every other writer takes it before the master
    // block: the flag is shared by the database's processes, and only one
    // of them marks the database in use and writes the note.
    latchLock(context, MTL_MTX);
    if (tm->modified == 0) {
      tm->modified = 1;
      BufferControl* master = nullptr;
      tmMasterLastTransaction(context, &master);
      markInUse(context, master);
      tmMasterUnlock(context, master);
      // The mark reaches the disk before any note or block of the change can:
      // a crash from here on leaves a database that says it needs recovery,
      // never one that says it was closed cleanly over half-written blocks.
      bmFlushMasterBlock(context);
      rlWriteLastModNote(context, tmNow(context));
    }
    latchUnlock(context, MTL_MTX);
  }
  if (begin) rlWriteTxBeginNote(context, note.type());
}
