// Crash recovery at the open of a database whose master block says it is
// in use: the log is redone from the start of its newest cluster (every
// change before it reached the disk at that cluster's checkpoint), which
// also rebuilds the transaction table; the unfinished transaction's notes
// are then taken back block by block from the log's end to its begin note,
// each undo logged as a note of its own, and the transaction is ended as
// backed out. A block whose update counter already covers a note is not
// changed again, so a crash during recovery only repeats it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

// Named, so that the library's unity build keeps these helpers apart from
// its other files' own.
namespace crashrecovery {
namespace {

struct NoteBlock {
  int area = 0;
  int32_t dbkey = 0;
  uint32_t counter = 0;
};

NoteBlock blockOf(const Note& note) {
  const uint8_t* h = note.bytes.data();
  return {static_cast<int>(getU32BE(h + kNhArea)), static_cast<int32_t>(getU32BE(h + kNhDbkey)),
          static_cast<uint32_t>(getU32BE(h + kNhCounter))};
}

uint16_t flagsOf(const Note& note) { return getU16BE(note.bytes.data() + kNhFlags); }

// The routine that applies a note forward (redo) or takes it back (undo); a
// note written by a backout is itself an undo, so its routines swap.
NoteRoutine routineOf(DsmContext* context, const Note& note, bool forward) {
  const NoteCatalogueRow& row = rlNoteRow(context, note.type());
  const bool backout = (flagsOf(note) & kNoteBackout) != 0;
  return backout == forward ? row.undo : row.redo;
}

Note unframe(DsmContext* context, const std::vector<uint8_t>& framed, int32_t block) {
  Note note;
  if (!rlUnframeNote(framed, &note)) {
    bilog::damageFormat(context, "%GCrash recovery cannot read the note in log block %l.", {{int64_t{block}}});
  }
  return note;
}

// A block buffer locked for a change, released when done.
struct LockedBlock {
  DsmContext* context;
  BufferControl* buffer;
  BlockImage image;
  LockedBlock(DsmContext* c, int area, int32_t dbkey) : context(c), buffer(bmLockBuffer(c, area, dbkey, kBmExclusive, 1)) {
    const AreaDescriptor* descriptor = bkAreaDescriptor(c, area);
    image = BlockImage(bmBlockAddress(c, buffer), descriptor ? descriptor->blockSize : 0u);
  }
  ~LockedBlock() { bmReleaseBuffer(context, buffer); }
  uint32_t counter() const { return loadLE32(image.data() + kBhUpdates); }
  void advance(uint64_t sequence) {
    storeLE32(image.data() + kBhUpdates, counter() + 1);
    bmMarkModified(context, buffer, sequence);
  }
};

// The checkpoint notes at the start of the redo: the live transactions as
// they stood then.
void inmemLoad(DsmContext* context, const Note& note) {
  TmControl* tm = tmControl(context);
  const int count = note.bytes.size() >= 36 ? loadLE16(note.bytes.data() + 34) : 0;
  if (tm == nullptr || tm->table == nullptr || note.data.size() < static_cast<size_t>(count) * kInmemEntryBytes) {
    bilog::damageFormat(context, "%GCrash recovery cannot load the checkpoint note of the transaction table.");
  }
  for (int i = 0; i < count; ++i) {
    TranEntry logged{};
    std::memcpy(&logged, note.data.data() + i * kInmemEntryBytes, kInmemEntryBytes);
    TranEntry* entry = tmEntry(context, logged.number);
    if (entry->state == kTranFree) ++tm->table->live;
    std::memcpy(entry, &logged, kInmemEntryBytes);
  }
}

// Applies one note again unless its block already holds it: true when a
// block changed. A note written by a backout is redone with its undo.
bool redoNote(DsmContext* context, const Note& note) {
  const NoteRoutine routine = routineOf(context, note, true);
  const NoteBlock at = blockOf(note);
  if (note.type() == kRlBkMake || at.dbkey == 0) {
    routine(context, note, {});
    return note.type() == kRlBkMake;
  }
  LockedBlock block(context, at.area, at.dbkey);
  const uint32_t held = block.counter();
  if (held >= at.counter) return false;
  if (held + 1 != at.counter) {
    bilog::damageFormat(context, "%GCrash recovery: block %l of area %d has update counter %l, the note %l.",
                        {{int64_t{at.dbkey}, at.area, int64_t{held}, int64_t{at.counter}}});
  }
  routine(context, note, block.image);
  block.advance(0);
  return true;
}

struct RedoResult {
  int64_t notes = 0;
  int64_t changed = 0;
};

RedoResult redoPass(DsmContext* context, int32_t cluster) {
  RedoResult result;
  const std::vector<uint8_t> head = rlBiBlockGet(context, cluster);
  const uint32_t counter = loadLE32(head.data() + kBiCounter);
  if (counter == 0 || counter == kBiCounterSettingUp) return result;
  dbLogMessage(context, "%BRedo of the log starts at block %l.", {{int64_t{cluster}}});
  BiReadPosition position = rlBiReadStart(context, cluster);
  std::vector<uint8_t> framed;
  bool checkpointNotes = true;
  while (rlrdnxt(context, &position, &framed)) {
    const Note note = unframe(context, framed, position.block);
    if (note.type() == kRlInmem && checkpointNotes) {
      inmemLoad(context, note);
      continue;
    }
    checkpointNotes = false;
    if ((flagsOf(note) & kNoteRedo) == 0 || note.type() == kRlInmem || note.type() == kRlPbkout ||
        note.type() == kRlPbkend) {
      continue;
    }
    ++result.notes;
    if (redoNote(context, note)) ++result.changed;
  }
  dbLogMessage(context, "%BRedo ended at block %l offset %l: %l notes redone.",
               {{int64_t{position.block}, int64_t{position.offset}, result.notes}});
  return result;
}

// The address of the log's last byte (the last note ends there).
BiAddress logEnd(DsmContext* context) {
  const BiControl& c = *rlBiControl();
  if (c.lastNoteEnd.block != 0 || c.lastNoteEnd.offset != 0) return c.lastNoteEnd;
  if (c.block > c.clusterFirst) {
    const std::vector<uint8_t> previous = rlBiBlockGet(context, c.block - 1);
    return {c.block - 1, static_cast<int32_t>(std::min<int>(loadLE16(previous.data() + kBiUsed), c.blockSize)) - 1};
  }
  return {};
}

// Takes one note back on its block and logs the undo as a note with the
// backout flag flipped.
void undoNote(DsmContext* context, const Note& note) {
  Note undo = note;
  putU16BE(undo.bytes.data() + kNhFlags, static_cast<uint16_t>(flagsOf(note) ^ kNoteBackout));
  const NoteRoutine routine = routineOf(context, note, false);
  const NoteBlock at = blockOf(note);
  if (at.dbkey == 0) {
    rlputnote(context, undo, at.area, {});
    routine(context, undo, {});
    return;
  }
  LockedBlock block(context, at.area, at.dbkey);
  if (block.counter() < at.counter) {
    bilog::damageFormat(context, "%GCrash recovery: block %l of area %d has update counter %l below the note's %l.",
                        {{int64_t{at.dbkey}, at.area, int64_t{block.counter()}, int64_t{at.counter}}});
  }
  const uint64_t sequence = rlputnote(context, undo, at.area, block.image);
  routine(context, undo, block.image);
  block.advance(sequence);
}

// Backs out the one live transaction from the log's end to its begin note;
// ends it as backed out. The count of notes undone.
int64_t backoutLive(DsmContext* context) {
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == nullptr || tm->table->live == 0) return 0;
  if (tm->table->live > 1) {
    dbLogMessage(context, "%GCrash recovery of %d live transactions is not built yet.", {{int{tm->table->live}}});
  }
  int32_t number = 0;
  for (uint32_t slot = 0; slot <= tm->table->mask; ++slot) {
    if (tm->table->entries[slot].state >= kTranActive) number = tm->table->entries[slot].number;
  }
  dbLogMessage(context, "%BCrash recovery backs out transaction %l.", {{int64_t{number}}});
  UserControl* user = context->user;
  user->transaction = number;
  user->biBlock = 0;
  user->biOffset = 0;
  BiAddress position = logEnd(context);
  std::vector<uint8_t> framed;
  int64_t undone = 0;
  for (bool more = true; more;) {
    const BiAddress at = position;
    if (!rlBiReadPrev(context, &position, &framed)) {
      bilog::damageFormat(context, "%GCrash recovery cannot read the log backward at block %l offset %l.",
                          {{int64_t{at.block}, int64_t{at.offset}}});
    }
    const Note note = unframe(context, framed, at.block);
    switch (note.type()) {
      case kRlTbgn:
      case kRlGtbgn:
      case kRlTend:
      case kRlRcomm:
      case kRlCtend:
        more = false;
        break;
      case kRlInmem:
      case kRlTabrt:
      case kRlRtend:
      case kRlAiext:
      case kRlBkMake:
      case kRlPbkout:
      case kRlPbkend:
        break;
      default:
        if ((flagsOf(note) & kNoteRedo) != 0) {
          undoNote(context, note);
          ++undone;
        }
        break;
    }
  }
  // Every change is taken back: the end note alone remains.
  user->biBlock = 0;
  user->biOffset = 0;
  tmEndTransaction(context, kTmBackedOut, nullptr, 0);
  return undone;
}

}  // namespace
}  // namespace crashrecovery

using crashrecovery::backoutLive;
using crashrecovery::redoPass;
using crashrecovery::RedoResult;

void rlCrashRecovery(DsmContext* context) {
  BiControl* c = rlBiControl();
  if (c == nullptr || c->redoCluster < 0) return;
  TmControl* tm = tmControl(context);
  if (tm != nullptr) tm->recovering = 1;
  c->recoveryState = 1;
  dbLogMessage(context, "%BThe database %s was not closed cleanly: crash recovery runs.",
               {{context->environment->path}});
  const auto started = std::chrono::steady_clock::now();
  const RedoResult redo = redoPass(context, c->redoCluster);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto perSecond = static_cast<int64_t>(seconds > 0 ? static_cast<double>(redo.notes) / seconds : 0);
  c->redoCluster = -1;
  c->recoveryState = 3;
  const int64_t undone = backoutLive(context);
  if (redo.changed > 0 || undone > 0) rlBiCheckpoint(context, true);
  if (tm != nullptr) tm->recovering = 0;
  c->recoveryState = 0;
  dbLogMessage(context, "%BCrash recovery done: %l notes redone (%l a second), %l changed a block, %l undone.",
               {{redo.notes, perSecond, redo.changed, undone}});
}
