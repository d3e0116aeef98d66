// Crash recovery at the open of a database whose master block says it is
// in use: the log is redone from the start of its newest cluster (every
// change before it reached the disk at that cluster's checkpoint), which
// also rebuilds the transaction table. The log's tail back to the last
// transaction end is then taken back block by block (the physical backout,
// bracketed by RL_PBKOUT and RL_PBKEND, each undo logged as a note of its
// own), and every transaction still live is undone logically from there
// to its begin note and ended as backed out. A block whose update counter
// already covers a note is not changed again, and an interrupted backout
// goes on from where it started, so a crash during recovery only repeats
// it.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/bi_messages.h"
#include "devevoza/dbmgr/rl/lock_replay.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/recovery_cache.h"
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

// Applies one note again unless its block already holds it: true when a
// block changed. A note written by a backout is redone with its undo.
bool rlRedoNote(DsmContext* context, const Note& note) {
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
    dbLogMessage(context, "%BCrash recovery: block %l of area %d is out of step with its note.",
                 {{int64_t{at.dbkey}, at.area}});
    bilog::damage(context, kMsgRedoCounterOutOfStep, {{int64_t{held}, int64_t{at.counter}}});
  }
  routine(context, note, block.image);
  block.advance(0);
  return true;
}

struct RedoResult {
  int64_t notes = 0;
  int64_t changed = 0;
  int64_t reappended = 0;  // notes the after-image log lacked
};

// A physical backout the crash interrupted: where it started (the end of
// its RL_PBKOUT note) and how many notes it had undone.
struct PendingBackout {
  BiAddress start;
  uint32_t undone = 0;
  bool pending() const { return start.block != 0 || start.offset != 0; }
};

PendingBackout backoutOfCluster(const std::vector<uint8_t>& head) {
  return {{static_cast<int32_t>(loadLE32(head.data() + kBiBackoutBlock)),
           static_cast<int32_t>(loadLE32(head.data() + kBiBackoutOffset))},
          loadLE32(head.data() + kBiBackoutUndone)};
}

RedoResult rlRedoPass(DsmContext* context, int32_t cluster, PendingBackout* backout) {
  RedoResult result;
  const std::vector<uint8_t> head = rlBiBlockGet(context, cluster);
  const uint32_t counter = loadLE32(head.data() + kBiCounter);
  if (counter == 0 || counter == kBiCounterSettingUp) return result;
  *backout = backoutOfCluster(head);
  dbLogMessage(context, "%BRedo of the log starts at block %l.", {{int64_t{cluster}}});
  BiReadPosition position = rlBiReadStart(context, cluster);
  std::vector<uint8_t> framed;
  rlCheckpointPartsLoad(context, cluster, [&](Note* note) {
    if (!rlrdnxt(context, &position, &framed)) return false;
    *note = unframe(context, framed, position.block);
    return true;
  });
  while (rlrdnxt(context, &position, &framed)) {
    const Note note = unframe(context, framed, position.block);
    const uint16_t flags = flagsOf(note);
    // A later cluster's checkpoint says where the after-image log stood.
    if (note.type() == kRlInmem && note.bytes.size() > 21 && note.bytes[21] == 1) {
      rlaiRedoCheckpointCheck(context, rlaiCheckpointOf(note));
    }
    if (rlRedoToAi(context, note, framed)) ++result.reappended;
    if ((flags & kNoteRedo) == 0 || note.type() == kRlInmem) continue;
    if (note.type() == kRlPbkout) {
      // The reader stands right after the note: its last byte is before.
      *backout = {{position.block, position.offset - 1}, 0};
      continue;
    }
    if (note.type() == kRlPbkend) {
      *backout = {};
      continue;
    }
    if ((flags & kNoteBackout) != 0 && backout->pending()) ++backout->undone;
    ++result.notes;
    if (rlRedoNote(context, note)) ++result.changed;
  }
  dbLogMessage(context, "%BRedo ended at block %l offset %l: %l notes redone.",
               {{int64_t{position.block}, int64_t{position.offset}, result.notes}});
  return result;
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

// The recovery user takes on transaction `number` (0: none) with no note
// of it written yet.
void actFor(UserControl* user, int32_t number) {
  user->transaction = number;
  user->biBlock = 0;
  user->biOffset = 0;
}

// A note without a body, of no transaction, that only marks the log.
uint64_t putMark(DsmContext* context, Note& note) {
  actFor(context->user, 0);
  return rlputnote(context, note, 0, {});
}

int liveCount(DsmContext* context) {
  const TranTable* table = tmTable(context);
  return table == nullptr ? 0 : table->live;
}


// Keeps the backout's progress where the next cluster's header records
// it, so that a crash during the backout resumes it.
void recordBackout(const PendingBackout& backout) {
  BiControl* c = rlBiControl();
  c->backoutBlock = static_cast<uint32_t>(backout.start.block);
  c->backoutOffset = static_cast<uint32_t>(backout.start.offset);
  c->backoutUndone = backout.undone;
}

// A block a backed-out transaction made above the high-water mark is EMPTY
// again, yet the mark stays raised (its note has no undo): such blocks at
// the top of each data area go on the free chain instead of being lost.
void highWaterBlocksFree(DsmContext* context) {
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t number = 1; table != nullptr && number < table[0]; ++number) {
    const int area = static_cast<int>(number);
    const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
    if (descriptor == nullptr || descriptor->type != kAreaTypeData || descriptor->extentCount == 0) continue;
    // Blocks 1 and 2 are the area and object blocks.
    for (int64_t block = descriptor->highWater; block > 2; --block) {
      BufferControl* buffer = bmLockBuffer(context, area, bkBlockDbkey(context, area, block), kBmExclusive, 1);
      const bool empty = bmBlockAddress(context, buffer)[kBhType] == kBlockEmpty;
      if (empty) bkFreeChainAdd(context, buffer, kFreeChain);
      bmReleaseBuffer(context, buffer);
      if (!empty) break;
    }
  }
}

// The physical backout of the log's tail: every change since the last
// transaction end is taken back block by block, newest first, whichever
// transaction made it, so the blocks stand as they did at that end (or,
// with one transaction live, at its begin note). A backout the crash
// interrupted goes on from where it started, passing the notes it had
// undone. The position where it stopped: the end of the note that stopped
// it ({0, 0} when no transaction is left live).
BiAddress rlPhysicalBackout(DsmContext* context, PendingBackout backout, int64_t* undone) {
  if (!backout.pending()) {
    if (liveCount(context) == 0) return {};
    Note start = noteMake(kRlPbkout, kNoteRedo, kNoteHeaderSize);
    putMark(context, start);
    backout = {{context->user->biBlock, context->user->biOffset}, 0};
  } else {
    dbLogMessage(context,
                 "%BCrash recovery resumes the backout of the log's tail from block %l offset %l, past the %l "
                 "notes it undid before.",
                 {{int64_t{backout.start.block}, int64_t{backout.start.offset}, int64_t{backout.undone}}});
  }
  recordBackout(backout);
  dbLogMessage(context, "%BCrash recovery backs out the log's tail: %d live transactions, from block %l offset %l.",
               {{liveCount(context), int64_t{backout.start.block}, int64_t{backout.start.offset}}});
  UserControl* user = context->user;
  uint32_t alreadyUndone = backout.undone;
  BiAddress position = backout.start;
  BiAddress stop;
  std::vector<uint8_t> framed;
  for (;;) {
    const BiAddress at = position;
    // No transaction left live (every begin note undone), or the log's
    // first note behind: nothing more to take back.
    if ((alreadyUndone == 0 && liveCount(context) == 0) || (at.block == 0 && at.offset == 0)) break;
    if (!rlBiReadPrev(context, &position, &framed)) {
      bilog::damageFormat(context, "%GCrash recovery cannot read the log backward at block %l offset %l.",
                          {{int64_t{at.block}, int64_t{at.offset}}});
    }
    const Note note = unframe(context, framed, at.block);
    const uint8_t type = note.type();
    if (type == kRlTend || type == kRlRcomm || type == kRlCtend || type == kRlGprep) {
      stop = at;
      break;
    }
    if (type == kRlPbkend) {
      // An earlier backout's range, undone already: go on from its stop.
      position = {static_cast<int32_t>(getU32BE(note.bytes.data() + 24)),
                  static_cast<int32_t>(getU32BE(note.bytes.data() + 28))};
      continue;
    }
    if (type == kRlInmem || type == kRlRctab || type == kRlGtab || type == kRlTabrt || type == kRlRtend ||
        type == kRlAiext || type == kRlBkMake || type == kRlPbkout || (flagsOf(note) & kNoteRedo) == 0) {
      continue;
    }
    if (alreadyUndone > 0) {
      // Undone before the crash; the redo applied its undo note again.
      --alreadyUndone;
      continue;
    }
    const bool begin = type == kRlTbgn || type == kRlGtbgn;
    if (begin && liveCount(context) == 1) {
      stop = at;
      break;
    }
    actFor(user, static_cast<int32_t>(getU32BE(note.bytes.data() + kNhTrans)));
    undoNote(context, note);
    ++*undone;
    recordBackout({backout.start, ++backout.undone});
  }
  highWaterBlocksFree(context);
  Note end = noteMake(kRlPbkend, kNoteRedo, 32);
  putU32BE(end.bytes.data() + 24, static_cast<uint32_t>(stop.block));
  putU32BE(end.bytes.data() + 28, static_cast<uint32_t>(stop.offset));
  putMark(context, end);
  recordBackout({});
  dbLogMessage(context, "%BCrash recovery's backout of the log's tail stopped at block %l.", {{int64_t{stop.block}}});
  return stop;
}

// The logical undo of the transactions still live after the physical
// backout: their notes before its stop are read backward and each is taken
// back through the manager that made it (as a backout does), the recovery
// user taking on each transaction in turn; its begin note ends it as
// backed out. The count of notes undone.
int64_t rlUndoPass(DsmContext* context, BiAddress position) {
  // Prepared transactions outlive the recovery, waiting for their
  // coordinator's decision.
  int live = liveCount(context) - tmPreparedCount(context);
  if (live == 0) return 0;
  // The live transactions' notes may lie interleaved: each gathers the
  // fragments of a deleted record in a work record of its own.
  RecoveryCacheScope records(context);
  dbLogMessage(context, "%BCrash recovery undoes %d live transactions.", {{live}});
  UserControl* user = context->user;
  std::vector<uint8_t> framed;
  int64_t undone = 0;
  while (live > 0) {
    const BiAddress at = position;
    if ((at.block == 0 && at.offset == 0) || !rlBiReadPrev(context, &position, &framed)) {
      bilog::damageFormat(context,
                          "%GCrash recovery cannot find the begin notes of %d live transactions before block %l "
                          "offset %l.",
                          {{live, int64_t{at.block}, int64_t{at.offset}}});
    }
    const Note note = unframe(context, framed, at.block);
    if ((flagsOf(note) & kNoteTransaction) == 0) continue;
    const auto number = static_cast<int32_t>(getU32BE(note.bytes.data() + kNhTrans));
    const TranEntry* entry = number > 0 ? tmEntry(context, number) : nullptr;
    if (entry == nullptr || entry->number != number || entry->state < kTranActive) continue;
    if (entry->state == kTranPrepared) continue;
    if (user->transaction != number) actFor(user, number);
    switch (note.type()) {
      case kRlTbgn:
      case kRlGtbgn:
        user->biBlock = 0;
        user->biOffset = 0;
        tmEndTransaction(context, kTmBackedOut, nullptr, 0);
        --live;
        break;
      case kRlJmp:
      case kRlRcomm:
      case kRlTabrt:
      case kRlTmSave:
        break;
      default:
        rlUndoDispatch(context, note);
        ++undone;
        break;
    }
  }
  dbLogMessage(context, "%BCrash recovery's undo of the live transactions is done: %l notes undone.", {{undone}});
  return undone;
}

// Roll-forward's redo of one note read from an after-image extent: a
// block the backup already holds at or past the note is left alone;
// otherwise the note goes into this database's before-image log (so that
// a transaction the extents leave open can be backed out) and is applied.
// The backup's area may end before a block the lost database grew it to:
// it grows first (area growth writes no note).
void areaHolds(DsmContext* context, const NoteBlock& at) {
  AreaDescriptor* area = bkAreaDescriptor(context, at.area);
  if (area == nullptr || area->type != kAreaTypeData || at.dbkey <= 0) return;
  const int bits = area->recordBits & 0x1F;
  const int64_t block = int64_t{at.dbkey} >> bits;
  while ((int64_t{area->firstDbkeyBeyond} >> bits) <= block) {
    const int64_t missing = block - (int64_t{area->firstDbkeyBeyond} >> bits) + 1;
    if (bkExtendArea(context, at.area, static_cast<int>(missing)) <= 0) {
      bilog::damageFormat(context, "%GRoll-forward cannot grow area %d to hold block %l.",
                          {{at.area, int64_t{at.dbkey}}});
    }
  }
}

bool rollForwardNote(DsmContext* context, const Note& note, std::span<const uint8_t> framed) {
  const NoteBlock at = blockOf(note);
  const bool redo = (flagsOf(note) & kNoteRedo) != 0;
  if (redo) areaHolds(context, at);
  BiAddress end;
  if (note.type() == kRlBkMake || at.dbkey == 0 || !redo) {
    rlBiPutFramed(context, framed, &end);
    if (redo) routineOf(context, note, true)(context, note, {});
    return redo;
  }
  LockedBlock block(context, at.area, at.dbkey);
  const uint32_t held = block.counter();
  if (held >= at.counter) return false;
  if (held + 1 != at.counter) {
    bilog::damageFormat(context, "%GRoll-forward: block %l of area %d has update counter %l, the note %l.",
                        {{int64_t{at.dbkey}, at.area, int64_t{held}, int64_t{at.counter}}});
  }
  const uint64_t sequence = rlBiPutFramed(context, framed, &end);
  routineOf(context, note, true)(context, note, block.image);
  block.advance(sequence);
  return true;
}

}  // namespace
}  // namespace crashrecovery

bool rlRollForwardNote(DsmContext* context, const Note& note, std::span<const uint8_t> framed) {
  return crashrecovery::rollForwardNote(context, note, framed);
}

void rlUndoAllTransactions(DsmContext* context) {
  BiControl* c = rlBiControl();
  if (c == nullptr) return;
  c->recoveryState = 3;
  int64_t undone = 0;
  const int live = crashrecovery::liveCount(context);
  const BiAddress stop = crashrecovery::rlPhysicalBackout(context, {}, &undone);
  undone += crashrecovery::rlUndoPass(context, stop);
  crashrecovery::actFor(context->user, 0);
  if (live > 0 || undone > 0) rlBiCheckpoint(context, false);
  c->recoveryState = 0;
}

void rlCheckpointPartsLoad(DsmContext* context, int32_t cluster, const std::function<bool(Note*)>& next) {
  Note note;
  int parts = 1;
  for (int part = 1; part <= parts; ++part) {
    if (!next(&note)) dbFatalMessage(context, kMsgCheckpointPartMissing, {{int64_t{cluster}, part - 1, parts}});
    // The after-image log's extent note may open the cluster; it is not
    // kept while after-imaging is off.
    if (part == 1 && note.type() == kRlAiext) {
      rlRedoToAi(context, note, rlFrameNote(context, note));
      if (!next(&note)) dbFatalMessage(context, kMsgCheckpointPartMissing, {{int64_t{cluster}, 0, parts}});
    }
    if (note.type() != kRlInmem) dbFatalMessage(context, kMsgCheckpointOtherNote, {{int{note.type()}, part}});
    const int found = note.bytes.size() > 21 ? note.bytes[21] : 0;
    if (found != part) dbFatalMessage(context, kMsgCheckpointPartOrder, {{found, part}});
    if (part == 1) parts = std::max(1, int{note.bytes[20]});
    rlInmemLoad(context, note);
    rlRedoToAi(context, note, rlFrameNote(context, note));
  }
}

using crashrecovery::PendingBackout;
using crashrecovery::rlPhysicalBackout;
using crashrecovery::rlRedoPass;
using crashrecovery::RedoResult;
using crashrecovery::rlUndoPass;

void rlCrashRecovery(DsmContext* context) {
  BiControl* c = rlBiControl();
  if (c == nullptr || c->redoCluster < 0) return;
  TmControl* tm = tmControl(context);
  if (tm != nullptr) tm->recovering = 1;
  // No threshold stops the recovery: the log holds what it must undo.
  const int64_t threshold = rlBiSettings().thresholdBlocks;
  rlBiSettings().thresholdBlocks = 0;
  c->recoveryState = 1;
  tmReadyTableRecoveryStart(context);
  dbLogMessage(context, "%BThe database %s was not closed cleanly: crash recovery runs.",
               {{context->environment->path}});
  const auto started = std::chrono::steady_clock::now();
  PendingBackout backout;
  const RedoResult redo = rlRedoPass(context, c->redoCluster, &backout);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto perSecond = static_cast<int64_t>(seconds > 0 ? static_cast<double>(redo.notes) / seconds : 0);
  c->redoCluster = -1;
  c->recoveryState = 2;
  // Transactions prepared for a coordinator wait for its decision: those
  // the caller decided end or go back to live; any left, or a decision
  // for a transaction not in doubt, stop the open with the database as
  // the redo (and the decisions written) made it.
  if (tmResolveInDoubt(context, 0) != 0) {
    if (tm != nullptr) tm->recovering = 0;
    rlLogsClose(context);
    dsmThrowFatal(context, 8, 20);
  }
  c->recoveryState = 3;
  int64_t undone = 0;
  const BiAddress stop = rlPhysicalBackout(context, backout, &undone);
  undone += rlUndoPass(context, stop);
  crashrecovery::actFor(context->user, 0);
  if (redo.changed > 0 || undone > 0 || redo.reappended > 0) rlBiCheckpoint(context, true);
  if (redo.reappended > 0) {
    dbLogMessage(context, "%BCrash recovery gave the after-image log the %l notes it lacked.", {{redo.reappended}});
  }
  if (tm != nullptr) tm->recovering = 0;
  c->recoveryState = 0;
  // What the transactions left prepared changed stays theirs until their
  // coordinator decides.
  tlPreparedLocksRetake(context);
  dbLogMessage(context, "%BCrash recovery done: %l notes redone (%l a second), %l changed a block, %l undone.",
               {{redo.notes, perSecond, redo.changed, undone}});
  // A log grown past the threshold stops the open here: the database is
  // recovered, and opens once the threshold is raised.
  if (rlThresholdAtOpen(context) != 0) {
    rlLogsClose(context);
    dsmThrowFatal(context, 8, 0);
  }
  rlBiSettings().thresholdBlocks = threshold;
}
