#include "devevoza/dbmgr/ix/index_drop.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/ix/index_notes.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"

namespace {

constexpr int kDropKillLength = 32;
constexpr uint8_t kDropRootMark = 1;

CxRootWriter dropRootWriter = nullptr;

ConstBlockImage dropImage(DsmContext* context, BufferControl* buffer, int area) {
  const AreaDescriptor* d = bkAreaDescriptor(context, area);
  return ConstBlockImage(bmBlockAddress(context, buffer), d ? static_cast<size_t>(d->blockSize) : 0);
}

// Blocks of the index itself, and of the numbers that every index tree may
// hold (below 8, and 994 to 1093), are freed with it; any other is left.
bool dropFreedWith(int blockIndex, int indexNumber) {
  return blockIndex == indexNumber || blockIndex < 8 || (blockIndex >= 994 && blockIndex <= 1093);
}

// The child dbkeys of a branch image, in entry order.
std::vector<int32_t> branchChildren(ConstBlockImage branch) {
  std::vector<int32_t> children;
  ixForEachEntry(branch, [&](const IndexEntry& e, std::span<const uint8_t>) {
    if (e.is >= kIxChildSize) children.push_back(getU32BE(e.info + e.is - kIxChildSize));
    return 0;
  });
  return children;
}

// One level of a rebuild: the block restored, the one it replaces, and
// the children still to come.
struct RebuildLevel {
  int32_t made = 0;
  uint32_t old = 0;
  int pending = 0;
};

// A rebuild under way (process memory), found by index number.
struct RebuildContext {
  int state = 0;
  int indexNumber = 0;
  Note kill;
  std::vector<RebuildLevel> levels;
};

std::vector<RebuildContext> rebuildList;
std::mutex rebuildsGuard;

RebuildContext* rebuildOf(int indexNumber) {
  for (RebuildContext& r : rebuildList) {
    if (r.indexNumber == indexNumber) return &r;
  }
  return nullptr;
}

void dropRebuild(int indexNumber) {
  std::erase_if(rebuildList, [&](const RebuildContext& r) { return r.indexNumber == indexNumber; });
}

// The note again under another type (and flags).
Note dropRetyped(const Note& note, uint8_t type, uint16_t flags) {
  Note copy = note;
  copy.bytes[kNhType] = type;
  putU16BE(copy.bytes.data() + kNhFlags, flags);
  return copy;
}

uint32_t dropNoteDbkey(const Note& note) { return static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey)); }
int dropNoteArea(const Note& note) { return getU32BE(note.bytes.data() + kNhArea); }

// Restores a freed block's image (the note's data, from byte 16) into a new
// block and links it under its parent level.
void rebuildRestoreBlock(DsmContext* context, RebuildContext& r, const Note& note) {
  const int area = dropNoteArea(note);
  const std::vector<uint8_t>& image = note.data;
  if (image.size() < kIxEntries - kBlockHeaderSize) rlDamagedBlock(context, area, dropNoteDbkey(note), note.type(), kCheckNoteField);
  const bool root = image[kIxRootFlag - kBlockHeaderSize] == kDropRootMark;
  const bool leaf = image[kIxLeafFlag - kBlockHeaderSize] != 0;
  const int entries = loadLE16(image.data() + kIxCount - kBlockHeaderSize);
  BufferControl* made = bkFreeChainRemove(context, area, kBlockIndex, kFreeChain);
  const auto madeDbkey = static_cast<int32_t>(loadLE32(bmBlockAddress(context, made) + kBhDbkey));
  r.levels.push_back({madeDbkey, dropNoteDbkey(note), leaf ? 0 : entries});
  if (r.levels.size() == 1 && !root) dbFatalMessage(context, kMsgIxRebuildNotRoot);
  Note restore = dropRetyped(note, kRlIxIblk, kNoteRedo);
  rlWriteNote(context, restore, made);
  bmReleaseBuffer(context, made);
  if (r.levels.size() > 1) {
    RebuildLevel& parent = r.levels[r.levels.size() - 2];
    BufferControl* held = bmLockBuffer(context, area, parent.made, kBmExclusive, 1);
    const int at = cxFindChildEntry(context, dropImage(context, held, area), dropNoteDbkey(note));
    std::array<uint8_t, 4> link{};
    putU32BE(link.data(), static_cast<uint32_t>(madeDbkey));
    bkReplaceBytes(context, held, at, link);
    bmReleaseBuffer(context, held);
    --parent.pending;
  }
  // A level is complete once its children are: the walk climbs back.
  while (!r.levels.empty() && r.levels.back().pending <= 0) {
    const RebuildLevel done = r.levels.back();
    r.levels.pop_back();
    if (r.levels.empty()) {
      rlTXEunlock(context);
      const int indexNumber = r.indexNumber;
      dropRebuild(indexNumber);
      omObjectUncache(context, kOmIndex, indexNumber);
      if (!dropRootWriter || dropRootWriter(context, indexNumber, done.made) != 0) {
        dbLogMessage(context, "%GThe rebuilt index %d cannot be given its new root %l.",
                     {{indexNumber, int64_t{done.made}}});
      }
      return;
    }
  }
}

// A block of the tree as it stands while a drop that did not end is
// rebuilt: still an index block of the index (a freed one is on the free
// chain), whether a leaf, and a branch's children.
struct StandingBlock {
  bool standing = false;
  bool leaf = false;
  std::vector<int32_t> children;
};

StandingBlock standingBlock(DsmContext* context, int area, int32_t dbkey, int indexNumber) {
  StandingBlock standing;
  BufferControl* buffer = bmLockBuffer(context, area, dbkey, kBmShare, 1);
  const ConstBlockImage b = dropImage(context, buffer, area);
  if (b[kBhType] == kBlockIndex && dropFreedWith(ixIndexNumber(b), indexNumber)) {
    standing.standing = true;
    standing.leaf = ixIsLeaf(b);
    if (!standing.leaf) standing.children = branchChildren(b);
  }
  bmReleaseBuffer(context, buffer);
  return standing;
}

// Looks for the branch under `dbkey` that names the freed block of `note`,
// entries from the last to the first, pushing a level for each standing
// branch on the way: its children not standing are the ones still to be
// restored. At that entry the block is restored and linked; true once it is.
bool cxRebuildWalk(DsmContext* context, RebuildContext& r, const Note& note, int32_t dbkey) {
  const int area = dropNoteArea(note);
  const StandingBlock branch = standingBlock(context, area, dbkey, r.indexNumber);
  if (!branch.standing || branch.leaf) return false;
  const auto freed = static_cast<int32_t>(dropNoteDbkey(note));
  const auto missing = std::count_if(branch.children.begin(), branch.children.end(), [&](int32_t child) {
    return child == freed || !standingBlock(context, area, child, r.indexNumber).standing;
  });
  r.levels.push_back({dbkey, static_cast<uint32_t>(dbkey), static_cast<int>(missing)});
  for (auto child = branch.children.rbegin(); child != branch.children.rend(); ++child) {
    if (*child == freed) {
      rebuildRestoreBlock(context, r, note);
      return true;
    }
    if (cxRebuildWalk(context, r, note, *child)) return true;
  }
  r.levels.pop_back();
  return false;
}

// The first note of a drop that ended before its RL_IXKIL: the newest block
// freed. Blocks went children first and the root last, so the root still
// stands unless this is its image; the rebuild starts there, and the notes
// after this one arrive in the order the levels pushed here expect.
void cxRebuildStart(DsmContext* context, const Note& note, int indexNumber) {
  rebuildList.push_back({1, indexNumber, Note{}, {}});
  RebuildContext& r = rebuildList.back();
  rlTXElock(context, kTxeUpdate, kTxeMisc);
  const std::vector<uint8_t>& image = note.data;
  if (image.size() > kIxRootFlag - kBlockHeaderSize && image[kIxRootFlag - kBlockHeaderSize] == kDropRootMark) {
    rebuildRestoreBlock(context, r, note);
    return;
  }
  const auto root = static_cast<int32_t>(loadLE32(note.bytes.data() + 20));
  if (!cxRebuildWalk(context, r, note, root)) {
    dbFatalMessage(context, kMsgIxRebuildNoParent, {{int64_t{dropNoteDbkey(note)}}});
  }
}

// Deletes the records every leaf of the tree lists, leaf by leaf, with no
// block held while a record goes.
void deleteListedRecords(DsmContext* context, int area, int32_t dbkey, int indexNumber, int recordArea) {
  BufferControl* buffer = bmLockBuffer(context, area, dbkey, kBmShare, 1);
  const ConstBlockImage b = dropImage(context, buffer, area);
  if (b[kBhType] != kBlockIndex || !dropFreedWith(ixIndexNumber(b), indexNumber)) {
    bmReleaseBuffer(context, buffer);
    return;
  }
  if (ixIsLeaf(b)) {
    const std::vector<uint8_t> copy(b.begin(), b.end());
    bmReleaseBuffer(context, buffer);
    cxDeleteLeafRecords(context, ConstBlockImage(copy.data(), copy.size()), recordArea);
    return;
  }
  const std::vector<int32_t> children = branchChildren(b);
  bmReleaseBuffer(context, buffer);
  for (const int32_t child : children) deleteListedRecords(context, area, child, indexNumber, recordArea);
}

}  // namespace

void cxSetRootWriter(CxRootWriter writer) { dropRootWriter = writer; }

int cxFindChildEntry(DsmContext* context, ConstBlockImage branch, uint32_t dbkey) {
  if (ixIsLeaf(branch)) dbFatalMessage(context, kMsgIxRebuildLeafParent, {{int64_t{dbkey}}});
  int found = -1;
  ixForEachEntry(branch, [&](const IndexEntry& e, std::span<const uint8_t>) {
    if (e.is >= kIxChildSize && static_cast<uint32_t>(getU32BE(e.info + e.is - kIxChildSize)) == dbkey) {
      found = kIxEntries + e.offset + kIxEntryHead + e.ks + e.is - kIxChildSize;
      return 1;
    }
    return 0;
  });
  if (found < 0) dbFatalMessage(context, kMsgIxRebuildNoParent, {{int64_t{dbkey}}});
  return found;
}

uint32_t cxNthChild(ConstBlockImage branch, int n) {
  uint32_t child = 0;
  int seen = 0;
  ixForEachEntry(branch, [&](const IndexEntry& e, std::span<const uint8_t>) {
    if (seen++ != n) return 0;
    if (e.is >= kIxChildSize) child = static_cast<uint32_t>(getU32BE(e.info + e.is - kIxChildSize));
    return 1;
  });
  return child;
}

void cxDeleteLeafRecords(DsmContext* context, ConstBlockImage leaf, int recordArea) {
  const int area = recordArea == 0 ? kAreaSchema : recordArea;
  std::vector<int32_t> ids;
  ixForEachEntry(leaf, [&](const IndexEntry& e, std::span<const uint8_t> key) {
    // The leaf's leading empty entry stands for no record.
    if (key.size() < 3 || e.is == 0) return 0;
    const uint32_t high = (uint32_t{key[key.size() - 3]} << 24) | (uint32_t{key[key.size() - 2]} << 16) |
                          (uint32_t{key[key.size() - 1]} << 8);
    const std::span<const uint8_t> info(e.info, static_cast<size_t>(e.is));
    for (int low = cxDbkeyListSearch(info, 0, kListFirst); low >= 0; low = cxDbkeyListSearch(info, low, kListNext)) {
      ids.push_back(static_cast<int32_t>(high | static_cast<uint32_t>(low)));
    }
    return 0;
  });
  for (const int32_t id : ids) {
    if (rmDeleteLocked(context, area, id) != 0) dbFatalMessage(context, kMsgIxDropRecord, {{int64_t{id}}});
  }
}

void cxFreeIndexBlocks(DsmContext* context, int area, int32_t dbkey, int indexNumber, int32_t root) {
  BufferControl* buffer = bmLockBuffer(context, area, dbkey, kBmExclusive, 1);
  const ConstBlockImage b = dropImage(context, buffer, area);
  if (b[kBhType] != kBlockIndex || !dropFreedWith(ixIndexNumber(b), indexNumber)) {
    bmReleaseBuffer(context, buffer);
    return;
  }
  if (!ixIsLeaf(b)) {
    for (const int32_t child : branchChildren(b)) cxFreeIndexBlocks(context, area, child, indexNumber, root);
  }
  cxDeleteBlockNote(context, buffer, kNoteTransaction | kNoteRedo, root);
  bmReleaseBuffer(context, buffer);
}

void cxIndexKill(DsmContext* context, int area, int32_t root, int indexNumber, bool deleteRecords, int recordArea) {
  if (context->environment->readOnly || context->environment->stop) return;
  cxPurgeDeleteChain(context, area);
  // The records go first, by a walk of their own: a record delete takes the
  // transaction-end lock itself and may not run with a block held.
  if (deleteRecords) deleteListedRecords(context, area, root, indexNumber, recordArea);
  rlTXElock(context, kTxeUpdate, kTxeMisc);
  cxFreeIndexBlocks(context, area, root, indexNumber, root);
  Note kill = noteMake(kRlIxKil, kNoteTransaction, kDropKillLength);
  noteSetU32(kill, 20, static_cast<uint32_t>(area));
  noteSetU32(kill, 24, static_cast<uint32_t>(root));
  noteSetU16(kill, 28, static_cast<uint32_t>(indexNumber));
  rlWriteNote(context, kill, nullptr);
  rlTXEunlock(context);
}

void cxIndexNoteUndo(DsmContext* context, const Note& note) {
  std::lock_guard<std::mutex> lock(rebuildsGuard);
  switch (note.type()) {
    case kRlIxKil: {
      const int indexNumber = loadLE16(note.bytes.data() + 28);
      dropRebuild(indexNumber);
      rebuildList.push_back({1, indexNumber, note, {}});
      rlTXElock(context, kTxeUpdate, kTxeMisc);
      Note again = dropRetyped(note, kRlIxUkl, getU16BE(note.bytes.data() + kNhFlags));
      rlWriteNote(context, again, nullptr);
      return;
    }
    case kRlIxUkl: {
      Note again = dropRetyped(note, kRlIxKil, getU16BE(note.bytes.data() + kNhFlags));
      rlWriteNote(context, again, nullptr);
      return;
    }
    case kRlIxDblk: {
      const int indexNumber = note.data.size() >= 4 ? loadLE16(note.data.data() + kIxNumber - kBlockHeaderSize) : -1;
      RebuildContext* r = rebuildOf(indexNumber);
      if (!r) {
        // The drop ended before its RL_IXKIL: the tree is walked from the
        // surviving old root.
        cxRebuildStart(context, note, indexNumber);
        return;
      }
      if (r->state != 1) dbFatalMessage(context, kMsgIxRebuildNone);
      rebuildRestoreBlock(context, *r, note);
      return;
    }
    case kRlIxIblk: {
      BufferControl* buffer = bmLockBuffer(context, dropNoteArea(note), static_cast<int32_t>(dropNoteDbkey(note)), kBmExclusive, 1);
      cxDeleteBlockNote(context, buffer, kNoteTransaction | kNoteRedo, 0);
      bmReleaseBuffer(context, buffer);
      return;
    }
    default:
      dbFatalMessage(context, kMsgIxRebuildType, {{int{note.type()}}});
  }
}
