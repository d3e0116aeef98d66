#include "devevoza/dbmgr/ix/index_manager.h"

#include <algorithm>
#include <exception>
#include <span>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/block_directory.h"
#include "devevoza/dbmgr/ix/index_notes.h"
#include "devevoza/dbmgr/ix/index_placeholders.h"
#include "devevoza/dbmgr/ix/index_statistics.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// An insert may release the ancestors of a child with this much room: a
// separator entry from below always fits.
constexpr int kSafeFree = 207;
// RL_BKREPL carries at most this many bytes of an absorbed child at a time.
constexpr int kReplacePiece = 231;

struct Level {
  int32_t dbkey = 0;
  BufferControl* buffer = nullptr;
  bool exclusive = false;
};

// The levels of a path, in place: a path is never deeper than 16 levels
// (one more while a root split is checked).
class Levels {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Level& operator[](size_t i) { return levels_[i]; }
  Level& back() { return levels_[count_ - 1]; }
  Level* begin() { return levels_; }
  Level* end() { return levels_ + count_; }
  const Level* begin() const { return levels_; }
  const Level* end() const { return levels_ + count_; }
  void push_back(const Level& l) {
    if (count_ == kCapacity) std::terminate();
    levels_[count_++] = l;
  }
  // Puts `l` at `at`, moving the levels from there one down.
  void insert(Level* at, const Level& l) {
    if (count_ == kCapacity) std::terminate();
    std::move_backward(at, end(), end() + 1);
    *at = l;
    ++count_;
  }
  void resize(size_t n) { count_ = std::min(n, count_); }

 private:
  static constexpr size_t kCapacity = kCxMaxDepth + 1;
  Level levels_[kCapacity];
  size_t count_ = 0;
};

// A leaf entry's full key (the key, then the record id's three high bytes)
// without an allocation for keys of the accepted lengths.
class LeafKey {
 public:
  LeafKey(std::span<const uint8_t> key, uint32_t recordId) {
    if (key.size() > kCxKeyMax) {
      heap_ = ixLeafKey(key, recordId);
      span_ = heap_;
      return;
    }
    std::copy(key.begin(), key.end(), bytes_);
    bytes_[key.size()] = static_cast<uint8_t>(recordId >> 24);
    bytes_[key.size() + 1] = static_cast<uint8_t>(recordId >> 16);
    bytes_[key.size() + 2] = static_cast<uint8_t>(recordId >> 8);
    span_ = {bytes_, key.size() + 3};
  }
  LeafKey(const LeafKey&) = delete;
  LeafKey& operator=(const LeafKey&) = delete;
  operator std::span<const uint8_t>() const { return span_; }
  size_t size() const { return span_.size(); }

 private:
  uint8_t bytes_[kCxKeyMax + 3];
  std::vector<uint8_t> heap_;
  std::span<const uint8_t> span_;
};

// The blocks of one descent, root first; released ancestors have no buffer.
struct Path {
  DsmContext* context;
  int area;
  int blockSize;
  Levels levels;

  Path(DsmContext* c, int a) : context(c), area(a), blockSize(static_cast<int>(bkAreaDescriptor(c, a)->blockSize)) {}
  // The fatal exit frees the user's buffers itself: a path unwound by it
  // holds nothing any more.
  ~Path() {
    if (std::uncaught_exceptions() == 0) releaseAll();
  }
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  BlockImage image(size_t level) {
    return {bmBlockAddress(context, levels[level].buffer), static_cast<size_t>(blockSize)};
  }
  size_t leafLevel() const { return levels.size() - 1; }
  bool whole() const {
    return std::all_of(levels.begin(), levels.end(), [](const Level& l) { return l.buffer != nullptr; });
  }
  void releaseAncestors() {
    for (size_t i = 0; i + 1 < levels.size(); ++i) release(levels[i]);
  }
  void releaseAll() {
    for (Level& l : levels) release(l);
  }
  void release(Level& l) {
    if (l.buffer != nullptr) bmReleaseBuffer(context, l.buffer);
    l.buffer = nullptr;
  }
  void upgrade(size_t level) {
    Level& l = levels[level];
    if (!l.exclusive) bmUpgrade(context, l.buffer);
    l.exclusive = true;
  }
  void upgradeHeld() {
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i].buffer != nullptr) upgrade(i);
    }
  }
  int freeBytes(size_t level) { return blockSize - kIxEntries - ixUsed(image(level)); }
};

[[noreturn]] void damaged(Path& p, int32_t dbkey, int check) {
  rlDamagedBlock(p.context, p.area, static_cast<uint32_t>(dbkey), kBlockIndex, check);
}

bool insideArea(DsmContext* context, int area, int64_t dbkey) {
  const AreaDescriptor* d = bkAreaDescriptor(context, area);
  return d != nullptr && dbkey >= (int64_t{1} << d->recordBits) &&
         dbkey < (int64_t{d->highWater} + 1) << d->recordBits;
}

// The check stamp of a buffer whose block was checked whole: its
// modification count then, plus one (0 means a block just read).
uint32_t checkStamp(const BufferControl* buffer) { return uint32_t{buffer->modifications} + 1; }

// Locks a block of the descent and checks that it is an index block of the
// index whose number `indexNumber` holds (-1 at the root). The whole-block
// check runs when the block was read or changed since its last check; the
// index manager's own changes keep the stamp (see `write`).
BufferControl* lockIndexBlock(Path& p, int32_t dbkey, int mode, int indexNumber) {
  if (!insideArea(p.context, p.area, dbkey)) damaged(p, dbkey, kCheckNoteField);
  BufferControl* buffer = bmLocateBlock(p.context, p.area, dbkey, mode);
  const ConstBlockImage b(bmBlockAddress(p.context, buffer), static_cast<size_t>(p.blockSize));
  int check = 0;
  if (bkType(b) != kBlockIndex || (indexNumber >= 0 && ixIndexNumber(b) != indexNumber)) {
    check = kCheckBlockType;
  } else if (buffer->checkedAt != checkStamp(buffer)) {
    check = -ixBlockCheck(b);
    if (check == 0) buffer->checkedAt = checkStamp(buffer);
  }
  if (check != 0) {
    bmReleaseBuffer(p.context, buffer);
    damaged(p, dbkey, check);
  }
  return buffer;
}

// Locks the first block of a descent, which must still be its index's
// root: an index block with the root flag. The root of an index never
// moves here (it splits in place), so any other block is damage.
BufferControl* cxLocateIndexBlock(Path& p, int32_t dbkey, int mode) {
  BufferControl* buffer = lockIndexBlock(p, dbkey, mode, -1);
  if (bmBlockAddress(p.context, buffer)[kIxRootFlag] == 0) {
    bmReleaseBuffer(p.context, buffer);
    damaged(p, dbkey, kCheckBlockType);
  }
  return buffer;
}

int compareKeys(ByteSpan a, ByteSpan b) {
  const auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The branch entry a key descends through: the last whose full key is not
// above the key (the first when every key is).
IndexEntry route(Path& p, size_t level, ByteSpan key) {
  IndexEntry out;
  const ConstBlockImage b = p.image(level);
  BlockSearch s;
  if (cxDirectorySearch(p.levels[level].buffer, b, key, &s) < 0 ||
      ixEntryAt(b, s.found ? s.offset : std::max(0, s.previousOffset), &out) < 0 || out.is != kIxChildSize) {
    damaged(p, p.levels[level].dbkey, kCheckIndexEntry);
  }
  return out;
}

int32_t childOf(const IndexEntry& e) { return getU32BE(e.info); }

// From the root to the leaf that holds or would hold `key`. With `keepAll`
// every ancestor stays locked; otherwise an insert keeps them only above a
// child without room for a separator and a delete only above a child with a
// single entry.
void descend(Path& p, int kind, int32_t root, ByteSpan key, bool keepAll) {
  kind &= 0xFF;
  const int mode = (kind & (kCxInsert | kCxDelete | kCxKeepPath)) != 0 ? kBmIntent : kBmShare;
  p.levels.push_back({root, cxLocateIndexBlock(p, root, mode), false});
  const int indexNumber = ixIndexNumber(p.image(0));
  while (!ixIsLeaf(p.image(p.leafLevel()))) {
    if (p.levels.size() >= kCxMaxDepth) damaged(p, p.levels.back().dbkey, kCheckIndexEntry);
    const int32_t child = childOf(route(p, p.leafLevel(), key));
    // A child that points back up the path would be locked twice.
    for (const Level& l : p.levels) {
      if (l.dbkey == child) damaged(p, p.levels.back().dbkey, kCheckIndexEntry);
    }
    p.levels.push_back({child, lockIndexBlock(p, child, mode, indexNumber), false});
    if (p.image(p.leafLevel())[kIxRootFlag] != 0) damaged(p, child, kCheckBlockType);
    bool release = !keepAll;
    if (kind & kCxInsert) release = release && p.freeBytes(p.leafLevel()) >= kSafeFree;
    if (kind & kCxDelete) release = release && ixCount(p.image(p.leafLevel())) > 1;
    if (release) p.releaseAncestors();
  }
}

// Logs and applies an entry note on a held block. The notes keep a block
// well formed, so a block that was checked stays checked.
// An entry inserted keeps the block's search directory current.
void write(Path& p, size_t level, Note note) {
  p.upgrade(level);
  BufferControl* buffer = p.levels[level].buffer;
  const bool checked = buffer->checkedAt == checkStamp(buffer);
  const bool inserting = note.type() == kRlCxIns;
  const bool directory = inserting && cxDirectoryCurrent(buffer, p.image(level));
  const int usedBefore = ixUsed(p.image(level));
  const int offset = loadLE16(note.bytes.data() + 28);
  const bool listByte = inserting && note.bytes[30] == 255;
  rlWriteNote(p.context, note, buffer);
  if (checked) buffer->checkedAt = checkStamp(buffer);
  if (directory) cxDirectoryInserted(buffer, p.image(level), offset, listByte, usedBefore);
}

// Counts an entry inserted or deleted in the leaf: per index and as
// database activity.
void countChange(Path& p, IndexCounter counter) {
  cxCountIndex(p.context, ixIndexNumber(p.image(p.leafLevel())), counter);
  if (counter == kIxStatInsert) {
    cxCountEntryInserted(p.context);
  } else {
    cxCountEntryDeleted(p.context);
  }
}

// Where a full key goes in a block and the entry note that puts it there.
struct Placement {
  BlockSearch search;
  int shift = 0;
  int needed = 0;
};

Placement place(Path& p, size_t level, ByteSpan full, int infoLength) {
  Placement out;
  const ConstBlockImage b = p.image(level);
  if (cxSearchBlock(b, full, &out.search) < 0) damaged(p, p.levels[level].dbkey, kCheckIndexEntry);
  if (out.search.offset < ixUsed(b)) {
    IndexEntry following;
    if (ixEntryAt(b, out.search.offset, &following) < 0) damaged(p, p.levels[level].dbkey, kCheckIndexEntry);
    out.shift = std::max(0, out.search.nextShares - following.cs);
  }
  out.needed = kIxEntryHead + static_cast<int>(full.size()) - out.search.previousShares + infoLength + out.shift;
  return out;
}

Note branchEntryNote(uint8_t type, int32_t child, ByteSpan full, int offset, int cs, int shift) {
  EntryNoteFields fields;
  fields.value = static_cast<uint32_t>(child);
  fields.offset = offset;
  fields.cs = cs;
  fields.shift = shift;
  // Branch entries follow the leaves: backout never takes them back.
  Note note = noteCxEntry(type, fields, full, kIxChildSize);
  putU16BE(note.bytes.data() + kNhFlags, kNoteRedo);
  return note;
}

// Moves the entries of `level` from `offset` on to a new block: its dbkey.
int32_t splitEntries(Path& p, size_t level, int offset, Level* made) {
  p.upgrade(level);
  BufferControl* buffer = p.levels[level].buffer;
  const bool checked = buffer->checkedAt == checkStamp(buffer);
  BufferControl* right = nullptr;
  const int32_t dbkey = cxSplitNote(p.context, p.area, buffer, offset, &right);
  if (dbkey < 0) damaged(p, p.levels[level].dbkey, kCheckIndexEntry);
  if (checked) buffer->checkedAt = checkStamp(buffer);
  *made = {dbkey, right, true};
  return dbkey;
}

// The root splits in place: its entries move to a new block that becomes
// its only child, so the path grows by one level below the root.
void growRoot(Path& p) {
  if (p.levels.size() >= kCxMaxDepth) damaged(p, p.levels[0].dbkey, kCheckIndexEntry);
  Level child;
  const int32_t childKey = splitEntries(p, 0, 0, &child);
  bkReplaceBytes(p.context, p.levels[0].buffer, kIxLeafFlag, Bytes{0});
  write(p, 0, branchEntryNote(kRlCxIns, childKey, {}, 0, 0, 0));
  bkReplaceBytes(p.context, p.levels[0].buffer, kIxRootFlag, Bytes{1});
  p.levels.insert(p.levels.begin() + 1, child);
}

// Where a full block splits and the separator its parent receives.
struct SplitPlan {
  int offset = 0;
  Bytes separator;
};

SplitPlan planSplit(Path& p, size_t level, int insertAt, ByteSpan newKey, int newShares) {
  const ConstBlockImage b = p.image(level);
  const bool leaf = ixIsLeaf(b);
  SplitPlan plan;
  if (leaf && insertAt == ixUsed(b)) {
    // Ascending inserts: everything stays, the new key opens a right block.
    plan.offset = insertAt;
    plan.separator.assign(newKey.begin(), newKey.begin() + std::min<size_t>(newKey.size(), newShares + 1));
    return plan;
  }
  const int middle = ixUsed(b) / 2;
  bool chosen = false;
  ixForEachEntry(b, [&](const IndexEntry& e, ByteSpan full) {
    if (e.offset == 0 || (e.offset < middle && e.offset + e.size() < ixUsed(b))) return 0;
    plan.offset = e.offset;
    plan.separator.assign(full.begin(), full.begin() + (leaf ? std::min<int>(e.cs + 1, full.size()) : full.size()));
    chosen = true;
    return 1;
  });
  if (!chosen) damaged(p, p.levels[level].dbkey, kCheckIndexEntry);
  return plan;
}

// Splits the block of `level` so that an entry of `needed` bytes at
// `insertAt` can go in. False when a parent had to be split first: the
// caller starts over with a new descent.
bool splitBlock(Path& p, size_t level, int insertAt, ByteSpan newKey, int newShares) {
  cxCountIndex(p.context, ixIndexNumber(p.image(level)), kIxStatSplit);
  p.upgradeHeld();
  if (level == 0) {
    growRoot(p);
    level = 1;
  }
  const SplitPlan plan = planSplit(p, level, insertAt, newKey, newShares);
  const size_t parent = level - 1;
  const Placement at = place(p, parent, plan.separator, kIxChildSize);
  if (at.needed > p.freeBytes(parent)) {
    splitBlock(p, parent, at.search.offset, plan.separator, at.search.previousShares);
    return false;
  }
  Level made;
  const int32_t right = splitEntries(p, level, plan.offset, &made);
  p.release(made);
  write(p, parent, branchEntryNote(kRlCxIns, right, plan.separator, at.search.offset, at.search.previousShares,
                                   at.shift));
  return true;
}

void checkLengths(DsmContext* context, const KeyRequest& r) {
  if (r.key.empty() || r.key.size() > kCxKeyMax) {
    dbFatalMessage(context, kMsgCxKeyLength, {{static_cast<int64_t>(r.key.size())}});
  }
  if (r.infoLength > kCxInfoMax) dbFatalMessage(context, kMsgCxInfoLength, {{int64_t{r.infoLength}}});
}

// The place of `key` in the leaf of the path; a damaged leaf ends the call.
BlockSearch searchLeaf(Path& p, ByteSpan key) {
  BlockSearch s;
  if (cxDirectorySearch(p.levels.back().buffer, p.image(p.leafLevel()), key, &s) < 0) {
    damaged(p, p.levels.back().dbkey, kCheckIndexEntry);
  }
  return s;
}

// In a unique index: the leaf entry of the same key (any record), its
// record id in `recordId`. The search for the key with record id 0 stops
// at the first entry not below it; that entry has the same key when it
// shares the key's bytes and is as long as a key and a record id.
// `*search` receives the search.
bool sameKeyPresent(Path& p, const KeyRequest& r, ByteSpan lowest, BlockSearch* search,
                    uint32_t* recordId = nullptr) {
  const ConstBlockImage b = p.image(p.leafLevel());
  *search = searchLeaf(p, lowest);
  const BlockSearch& s = *search;
  if (s.offset >= ixUsed(b)) return false;
  IndexEntry e;
  if (ixEntryAt(b, s.offset, &e) < 0) damaged(p, p.levels.back().dbkey, kCheckIndexEntry);
  const int keyLength = static_cast<int>(r.key.size());
  if (e.cs + e.ks != keyLength + 3 || (!s.found && s.nextShares < keyLength)) return false;
  if (recordId != nullptr) {
    // Record-id bytes shared with the entry before lie between it and the
    // key with record id 0: they are that key's zero bytes.
    uint8_t full[3];
    for (int i = 0; i < 3; ++i) {
      const int at = keyLength + i;
      full[i] = at < e.cs ? 0 : e.key[at - e.cs];
    }
    const int low = cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, 0, kListFirst);
    *recordId = ixLeafRecordId(full, low);
  }
  return true;
}

// The entry note's room in a leaf: a low byte joins a list (a map never
// grows) or a new entry goes in.
int neededFor(Path& p, const Note& note) {
  const ConstBlockImage b = p.image(p.leafLevel());
  const int offset = loadLE16(note.bytes.data() + 28);
  const int cs = note.bytes[30];
  if (cs == 255) {
    IndexEntry e;
    ixEntryAt(b, offset, &e);
    return e.is >= kIxMapSize ? 0 : 1;
  }
  const int keyLength = note.data[1];
  return kIxEntryHead + keyLength - cs + 1 + note.bytes[31];
}

// Frees an emptied block and removes its entry from the parent; a parent
// left empty goes the same way, and a root left with one child absorbs it.
void removeEmptyBlock(Path& p, size_t level);

void removeBranchEntry(Path& p, size_t level, const IndexEntry& e, ByteSpan full, const IndexEntry* following) {
  const int shift = following ? std::max(0, following->cs - e.cs) : 0;
  write(p, level, branchEntryNote(kRlCxRem, childOf(e), full, e.offset, e.cs, shift));
}

void absorbChild(Path& p) {
  for (;;) {
    const BlockImage root = p.image(0);
    if (ixIsLeaf(root) || ixUsed(root) != kIxEntryHead + kIxChildSize) return;
    IndexEntry only;
    ixEntryAt(root, 0, &only);
    const int32_t childKey = childOf(only);
    const int indexNumber = ixIndexNumber(root);
    Level child{childKey, lockIndexBlock(p, childKey, kBmExclusive, indexNumber), true};
    const ConstBlockImage c(bmBlockAddress(p.context, child.buffer), static_cast<size_t>(p.blockSize));
    if (c[kBhChain] == kIndexDeleteChain) {
      p.release(child);
      return;
    }
    p.upgrade(0);
    const int used = ixUsed(c);
    for (int at = 0; at < used; at += kReplacePiece) {
      const int n = std::min(kReplacePiece, used - at);
      bkReplaceBytes(p.context, p.levels[0].buffer, kIxEntries + at, ByteSpan(c.data() + kIxEntries + at, n));
    }
    bkReplaceBytes(p.context, child.buffer, kIxRootFlag, Bytes{1});
    bkReplaceBytes(p.context, p.levels[0].buffer, kIxRootFlag,
                   ByteSpan(c.data() + kIxRootFlag, kIxEntries - kIxRootFlag));
    cxDeleteBlockNote(p.context, child.buffer, kNoteRedo, 0);
    p.release(child);
  }
}

void removeEmptyBlock(Path& p, size_t level) {
  if (level == 0) dbFatalMessage(p.context, kMsgCxEmptyRoot);
  const int32_t freed = p.levels[level].dbkey;
  p.upgrade(level);
  cxDeleteBlockNote(p.context, p.levels[level].buffer, kNoteRedo, 0);
  p.release(p.levels[level]);
  p.levels.resize(level);
  const size_t parent = level - 1;
  // The parent's entry of the freed block, with its neighbours.
  std::vector<std::pair<IndexEntry, Bytes>> entries;
  ixForEachEntry(p.image(parent), [&](const IndexEntry& e, ByteSpan full) {
    entries.emplace_back(e, Bytes(full.begin(), full.end()));
    return 0;
  });
  size_t i = 0;
  while (i < entries.size() && childOf(entries[i].first) != freed) ++i;
  if (i == entries.size()) dbFatalMessage(p.context, kMsgCxParentEntry, {{int64_t{freed}}});
  if (entries.size() == 1) {
    write(p, parent, branchEntryNote(kRlCxRem, freed, entries[0].second, 0, 0, 0));
    removeEmptyBlock(p, parent);
    return;
  }
  if (i == 0) {
    // The first entry keeps its key, which stays below every key routed
    // through it, and takes the second entry's child.
    uint8_t child[kIxChildSize];
    putU32BE(child, static_cast<uint32_t>(childOf(entries[1].first)));
    const IndexEntry& first = entries[0].first;
    p.upgrade(parent);
    bkReplaceBytes(p.context, p.levels[parent].buffer, kIxEntries + first.offset + kIxEntryHead + first.ks, child);
    i = 1;
  }
  const IndexEntry* following = i + 1 < entries.size() ? &entries[i + 1].first : nullptr;
  removeBranchEntry(p, parent, entries[i].first, entries[i].second, following);
  if (parent == 0) absorbChild(p);
}

}  // namespace

int32_t cxNewRoot(DsmContext* context, int area, int indexNumber) {
  BufferControl* buffer = bkFreeChainRemove(context, area, kBlockIndex, kFreeChain);
  Note master = noteIxMaster(indexNumber, true);
  rlWriteNote(context, master, buffer);
  const int32_t dbkey = static_cast<int32_t>(loadLE32(bmBlockAddress(context, buffer) + kBhDbkey));
  bmReleaseBuffer(context, buffer);
  return dbkey;
}

namespace {
int insertEntry(DsmContext* context, KeyRequest* request);
}  // namespace

int cxInsertEntry(DsmContext* context, KeyRequest* request, int alternateIndex) {
  if (alternateIndex > 0) {
    dbLogMessage(context, "%G ASA Can't use altixnum anymore");
  }
  checkLengths(context, *request);
  for (;;) {
    const int status = insertEntry(context, request);
    if (status != kCxErrPlaceholderLive) return status;
    // Waiting is decided with no index block held.
    const int wait = tmCheckTransactionWait(context, request->holder, kLockX);
    if (wait == 0 && tmIsEnded(context, request->holder)) continue;
    request->result = wait == 0 ? kCxErrPlaceholderLive : wait;
    return request->result;
  }
}

namespace {

int insertEntry(DsmContext* context, KeyRequest* request) {
  const bool unique = (request->flags & kCxUnique) != 0;
  const LeafKey full(request->key, request->recordId);
  const LeafKey lowest(request->key, 0);
  bool keepAll = false;
  cxPurgeChainHead(context, request->area);
  for (;;) {
    Path p(context, request->area);
    // A unique index routes by the key with the lowest record id, which
    // lands on the leaf that holds any entry of the same key.
    descend(p, request->flags, request->root, unique ? ByteSpan(lowest) : ByteSpan(full), keepAll);
    request->leaf = p.levels.back().dbkey;
    request->result = 0;
    // In a unique index without an entry of the key, the key with record id
    // 0 and the key with the request's record id have the same place.
    BlockSearch search;
    uint32_t present = 0;
    if (unique && sameKeyPresent(p, *request, lowest, &search, &present)) {
      const int32_t holder = cxPlaceholderTransaction(present);
      if (holder == 0) {
        request->result = 1;
        return 1;
      }
      if (!cxPlaceholderEnded(context, holder)) {
        request->holder = holder;
        return kCxErrPlaceholderLive;
      }
      // The placeholder gives way, by a change that backout leaves alone;
      // the key's place is searched again in the changed leaf.
      Note gone;
      if (noteCxRemoveFor(p.image(p.leafLevel()), request->key, present, request->root, &gone) != 0) {
        damaged(p, request->leaf, kCheckIndexEntry);
      }
      putU16BE(gone.bytes.data() + kNhFlags, kNoteRedo);
      write(p, p.leafLevel(), std::move(gone));
      search = searchLeaf(p, lowest);
    }
    const ConstBlockImage leaf = p.image(p.leafLevel());
    if (!unique) search = searchLeaf(p, full);
    Note note;
    const int planned = noteCxInsertAt(leaf, search, full, request->recordId, static_cast<uint32_t>(request->root), &note);
    if (planned < 0) damaged(p, request->leaf, -planned);
    if (unique) noteSetU8(note, kEntryNoteKeyKind, kEntryKeyUnique);
    if (planned == 1) {
      request->result = 1;
      return 1;
    }
    if (neededFor(p, note) <= p.freeBytes(p.leafLevel())) {
      p.releaseAncestors();
      countChange(p, kIxStatInsert);
      write(p, p.leafLevel(), std::move(note));
      return 0;
    }
    if (!p.whole()) {
      keepAll = true;
      continue;
    }
    const int offset = loadLE16(note.bytes.data() + 28);
    splitBlock(p, p.leafLevel(), offset, full, note.bytes[30] == 255 ? static_cast<int>(full.size()) : note.bytes[30]);
  }
}

}  // namespace

int cxDeleteEntry(DsmContext* context, KeyRequest* request) {
  checkLengths(context, *request);
  const LeafKey full(request->key, request->recordId);
  bool keepAll = false;
  for (;;) {
    Path p(context, request->area);
    descend(p, request->flags, request->root, full, keepAll);
    request->leaf = p.levels.back().dbkey;
    Note note;
    const BlockImage leaf = p.image(p.leafLevel());
    const int planned = noteCxRemoveFor(leaf, request->key, request->recordId, request->root, &note);
    if (planned < 0) damaged(p, request->leaf, -planned);
    if (planned == 1) return kCxErrNotFound;
    const bool wholeEntry = note.bytes[30] != 255;
    const bool unique = (request->flags & kCxUnique) != 0;
    if (unique) noteSetU8(note, kEntryNoteKeyKind, kEntryKeyUnique);
    if (unique && wholeEntry && (request->flags & kCxUniqueDelete) != 0 && context->user->transaction != 0) {
      p.releaseAncestors();
      p.upgrade(p.leafLevel());
      cxWritePlaceholder(context, p.levels.back().buffer, *request, loadLE16(note.bytes.data() + 28));
      return 0;
    }
    const bool onlyEntry = wholeEntry && loadLE16(note.bytes.data() + 28) == 0 &&
                           ixUsed(leaf) == kIxEntryHead + static_cast<int>(full.size()) + 1;
    if (onlyEntry && p.leafLevel() > 0) {
      if (!p.whole()) {
        keepAll = true;
        continue;
      }
      p.upgradeHeld();
      countChange(p, kIxStatDelete);
      write(p, p.leafLevel(), std::move(note));
      removeEmptyBlock(p, p.leafLevel());
      return 0;
    }
    p.releaseAncestors();
    countChange(p, kIxStatDelete);
    write(p, p.leafLevel(), std::move(note));
    return 0;
  }
}

namespace {

// A find's way down: to the leaf for `key`, noted in the request, with the
// find counted for the leaf's index.
void findLeaf(Path& p, KeyRequest* request, ByteSpan key) {
  descend(p, 0, request->root, key, false);
  request->leaf = p.levels.back().dbkey;
  cxCountIndex(p.context, ixIndexNumber(p.image(p.leafLevel())), kIxStatFind);
}

}  // namespace

int cxFindInBlock(DsmContext* context, KeyRequest* request) {
  const LeafKey full(request->key, request->recordId);
  Path p(context, request->area);
  findLeaf(p, request, full);
  const BlockSearch s = searchLeaf(p, full);
  if (!s.found) return 1;
  const ConstBlockImage leaf = p.image(p.leafLevel());
  IndexEntry e;
  ixEntryAt(leaf, s.offset, &e);
  return cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, request->recordId & 0xFF, kListExact) == 0 ? 0 : 1;
}

int cxFindUnique(DsmContext* context, KeyRequest* request) {
  const LeafKey lowest(request->key, 0);
  Path p(context, request->area);
  findLeaf(p, request, lowest);
  BlockSearch search;
  return sameKeyPresent(p, *request, lowest, &search, &request->recordId) ? 0 : 1;
}

namespace {

// Where a cursor step starts and which way it goes. `accepts` tells the
// entries the step may reach: those after the start going forward (a set
// closed upwards), those before it going backward (closed downwards).
struct StepStart {
  bool forward = true;
  int kind = 0;
  Bytes position;   // the current full leaf key (next, previous)
  int low = 0;      // and its record id's low byte
  Bytes bracket;    // first and last begin or end at the bracket's edge
  bool bracketed = false;

  bool accepts(ByteSpan full, int entryLow) const {
    switch (kind) {
      case kCxFirst:
        return !bracketed || compareKeys(full, bracket) >= 0;
      case kCxLast:
        return !bracketed || compareKeys(full.first(std::min(full.size(), bracket.size())), bracket) <= 0;
      default: {
        int order = compareKeys(full, position);
        if (order == 0) order = entryLow < low ? -1 : (entryLow > low ? 1 : 0);
        return forward ? order > 0 : order < 0;
      }
    }
  }
};

struct Reached {
  Bytes full;
  int low = -1;
  int32_t leaf = 0;
  int index = -1;  // the index number of the root
  uint32_t leafUpdates = 0;
  int leafIndex = -1;
};

// The low byte of a leaf entry nearest to the start in the step's direction
// that the step accepts; -1 when none does.
int acceptedLow(const StepStart& start, const IndexEntry& e, ByteSpan full) {
  const std::span<const uint8_t> info{e.info, static_cast<size_t>(e.is)};
  const int nearest = start.forward ? kListFirst : kListLast;
  // Only an entry of the start's own key needs its low bytes compared; the
  // bounds of first and last do not look at them.
  if (start.kind == kCxNext || start.kind == kCxPrevious) {
    const int order = compareKeys(full, start.position);
    if (order != 0) return (order > 0) == start.forward ? cxDbkeyListSearch(info, 0, nearest) : -1;
  } else if (start.kind == kCxFirst || start.kind == kCxLast) {
    return start.accepts(full, 0) ? cxDbkeyListSearch(info, 0, nearest) : -1;
  }
  const int onward = start.forward ? kListNext : kListPrevious;
  for (int low = cxDbkeyListSearch(info, 0, start.forward ? kListFirst : kListLast); low >= 0;
       low = cxDbkeyListSearch(info, low, onward)) {
    if (start.accepts(full, low)) return low;
  }
  return -1;
}

// The entry a step reaches in one leaf (locked in `buffer`, released here);
// false when the leaf holds none.
bool stepInLeaf(Path& p, BufferControl* buffer, int32_t dbkey, const StepStart& start, Reached* out) {
  const ConstBlockImage b(bmBlockAddress(p.context, buffer), static_cast<size_t>(p.blockSize));
  bool found = false;
  const auto reach = [&](ByteSpan full, int low) {
    out->full.assign(full.begin(), full.end());
    out->low = low;
    out->leaf = dbkey;
    out->leafUpdates = bkUpdates(b);
    out->leafIndex = ixIndexNumber(b);
    found = true;
  };
  if (start.kind == kCxNext && start.position.size() <= kIxKeyMax) {
    // A next step starts at the search's place for its key: every entry
    // before it sorts below the key. The entry there shares its prefix with
    // the key, so the full keys from there on are rebuilt from the key.
    BlockSearch at;
    int status = cxDirectorySearch(buffer, b, start.position, &at);
    uint8_t key[kIxKeyMax];
    std::copy(start.position.begin(), start.position.end(), key);
    int keyLength = static_cast<int>(start.position.size());
    for (int offset = at.offset; status >= 0 && offset < ixUsed(b);) {
      IndexEntry e;
      if (ixEntryAt(b, offset, &e) != 0 || e.cs > keyLength || e.cs + e.ks > kIxKeyMax) {
        status = -kCheckIndexEntry;
        break;
      }
      std::copy(e.key, e.key + e.ks, key + e.cs);
      keyLength = e.cs + e.ks;
      offset += e.size();
      const ByteSpan full(key, static_cast<size_t>(keyLength));
      if (full.size() < 3) continue;
      const int low = acceptedLow(start, e, full);
      if (low < 0) continue;
      reach(full, low);
      break;
    }
    bmReleaseBuffer(p.context, buffer);
    if (status < 0) damaged(p, dbkey, kCheckIndexEntry);
    return found;
  }
  const int status = ixForEachEntry(b, [&](const IndexEntry& e, ByteSpan full) {
    // The empty entry that opens the index is not a key.
    if (full.size() < 3) return 0;
    const int low = acceptedLow(start, e, full);
    if (low < 0) return start.forward ? 0 : 1;
    reach(full, low);
    return start.forward ? 1 : 0;
  });
  bmReleaseBuffer(p.context, buffer);
  if (status < 0) damaged(p, dbkey, kCheckIndexEntry);
  return found;
}

// A step from the cached leaf: false (nothing locked) when the leaf changed
// since, is no longer a leaf of the index, or holds no entry further on.
bool resumeInLeaf(Path& p, const PositionCache& cache, const StepStart& start, Reached* out) {
  if (!insideArea(p.context, p.area, cache.leaf)) return false;
  BufferControl* buffer = bmLocateBlock(p.context, p.area, cache.leaf, kBmShare);
  const ConstBlockImage b(bmBlockAddress(p.context, buffer), static_cast<size_t>(p.blockSize));
  if (bkType(b) != kBlockIndex || !ixIsLeaf(b) || ixIndexNumber(b) != cache.index || bkUpdates(b) != cache.updates) {
    bmReleaseBuffer(p.context, buffer);
    return false;
  }
  out->index = cache.index;
  return stepInLeaf(p, buffer, cache.leaf, start, out);
}

// The entry a step reaches in the subtree of `dbkey`. Going forward the
// walk enters the last child whose lowest key is not yet accepted (every
// child before it holds only keys below that one) and moves right; going
// backward it enters the last child whose lowest key is accepted and moves
// left. A block stays locked while its children are searched, so that the
// walk continues into the neighbouring subtree at a child's edge.
bool stepIn(Path& p, int32_t dbkey, int indexNumber, const StepStart& start, int depth, Reached* out) {
  if (depth >= kCxMaxDepth) damaged(p, dbkey, kCheckIndexEntry);
  BufferControl* buffer = lockIndexBlock(p, dbkey, kBmShare, indexNumber);
  const ConstBlockImage b(bmBlockAddress(p.context, buffer), static_cast<size_t>(p.blockSize));
  if (depth > 0 && b[kIxRootFlag] != 0) {
    bmReleaseBuffer(p.context, buffer);
    damaged(p, dbkey, kCheckBlockType);
  }
  const int number = ixIndexNumber(b);
  if (depth == 0) out->index = number;
  if (ixIsLeaf(b)) return stepInLeaf(p, buffer, dbkey, start, out);
  bool found = false;
  std::vector<int32_t> children;
  size_t first = 0;
  int status = 0;
  if (start.kind == kCxNext || start.kind == kCxPrevious) {
    // The child the start's key routes to, found by a search; the others
    // follow without their keys.
    BlockSearch at;
    status = cxDirectorySearch(buffer, b, start.position, &at);
    const int routed = at.found ? at.offset : at.previousOffset;
    for (int offset = 0; status >= 0 && offset < ixUsed(b);) {
      IndexEntry e;
      if (ixEntryAt(b, offset, &e) != 0 || e.is != kIxChildSize || childOf(e) == dbkey) {
        status = -kCheckIndexEntry;
        break;
      }
      if (offset == routed) first = children.size();
      children.push_back(childOf(e));
      offset += e.size();
    }
  } else {
    status = ixForEachEntry(b, [&](const IndexEntry& e, ByteSpan full) {
      if (e.is != kIxChildSize || childOf(e) == dbkey) return -kCheckIndexEntry;
      if (start.accepts(full, -1) != start.forward) first = children.size();
      children.push_back(childOf(e));
      return 0;
    });
  }
  if (status < 0 || children.empty()) {
    bmReleaseBuffer(p.context, buffer);
    damaged(p, dbkey, kCheckIndexEntry);
  }
  if (start.forward) {
    for (size_t i = first; i < children.size() && !found; ++i) found = stepIn(p, children[i], number, start, depth + 1, out);
  } else {
    for (size_t i = first + 1; i-- > 0 && !found;) found = stepIn(p, children[i], number, start, depth + 1, out);
  }
  bmReleaseBuffer(p.context, buffer);
  return found;
}

}  // namespace

int cxFindKey(DsmContext* context, KeyRequest* request) {
  StepStart start;
  start.kind = request->flags & (kCxFirst | kCxLast | kCxNext | kCxPrevious);
  start.forward = (start.kind & (kCxFirst | kCxNext)) != 0;
  start.bracketed = (request->flags & kCxBracket) != 0;
  if (start.bracketed) start.bracket = request->bracket;
  if ((start.kind & (kCxNext | kCxPrevious)) != 0) {
    start.position = ixLeafKey(request->key, request->recordId);
    start.low = static_cast<int>(request->recordId & 0xFF);
  }
  Path p(context, request->area);
  Reached reached;
  PositionCache* cache = request->cache;
  const bool fromCache = cache && cache->leaf != 0 && (start.kind & (kCxNext | kCxPrevious)) != 0;
  bool found = fromCache && resumeInLeaf(p, *cache, start, &reached);
  if (!found) {
    reached = Reached{};
    found = stepIn(p, request->root, -1, start, 0, &reached);
  }
  cxCountIndex(context, reached.index, kIxStatFind);
  if (cache) *cache = PositionCache{};
  if (!found) return kCxErrEnd;
  const ByteSpan full(reached.full);
  if (start.bracketed &&
      (full.size() < start.bracket.size() + 3 || !std::equal(start.bracket.begin(), start.bracket.end(), full.begin()))) {
    return kCxErrEnd;
  }
  if (cache) *cache = PositionCache{reached.leaf, reached.leafUpdates, reached.leafIndex};
  request->key.assign(full.begin(), full.end() - 3);
  request->recordId = ixLeafRecordId(full, reached.low);
  request->leaf = reached.leaf;
  return 0;
}

int cxFindLastBelow(DsmContext* context, KeyRequest* request) {
  // A backward step from the key's lowest record id.
  KeyRequest step = *request;
  step.flags = (request->flags & ~0xFF & ~kCxBracket) | kCxPrevious;
  step.recordId = 0;
  if (cxFindKey(context, &step) != 0) return 1;
  request->recordId = step.recordId;
  return 0;
}
