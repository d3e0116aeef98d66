// Appending to the before-image log, its buffers and their flushing, the
// checkpoint, the move to a new cluster (reuse or growth) and the clock.
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/ai_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/bi_messages.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

// The log this process writes to, and whose database it is: the control
// lives in that database's shared memory.
BiControl* biInstalled = nullptr;
DbEnvironment* biEnvironment = nullptr;
// The images of a run of blocks written at once (this process's own).
std::vector<uint8_t> staging;
BiSettings settings;
int64_t (*clockSource)() = nullptr;

constexpr int kInmemLength = 64;
constexpr int kBufferTries = 1000;

void (*clusterStartWriter)(DsmContext*) = rlInmemWriteEmpty;
bool noneInUse(DsmContext*, uint32_t) { return false; }
bool (*clusterInUse)(DsmContext*, uint32_t) = noneInUse;

int64_t now() {
  if (clockSource) return clockSource();
  int64_t out = 0;
  return dbut_utSysTime(0, &out);
}

bool integrityOn(DsmContext* context) { return context->environment->control->integrity != 0; }

// Latch 4 let go for a while when the caller holds it (a note writer
// moving to a new cluster), taken again at the end of the scope.
class SuspendedLogLatch {
 public:
  explicit SuspendedLogLatch(DsmContext* context) : context_(context) {
    const UserControl* user = context->user;
    if (user && (user->heldMask & (uint32_t{1} << MTL_BIB))) latchSuspend(context, MTL_BIB, &saved_);
  }
  ~SuspendedLogLatch() {
    if (saved_ != 0) latchResume(context_, MTL_BIB, saved_);
  }
  SuspendedLogLatch(const SuspendedLogLatch&) = delete;
  SuspendedLogLatch& operator=(const SuspendedLogLatch&) = delete;

 private:
  DsmContext* context_;
  int16_t saved_ = 0;
};

using bilog::blockBuffer;
using bilog::buffer;
using bilog::imageOf;

BiBuffer& currentBuffer(BiControl& c) { return buffer(c.current); }

// The queue of full buffers: a ring of indexes in the shared pool.
int32_t* queueRing(const BiControl& c) { return static_cast<int32_t*>(shmAddress(biEnvironment->segments, c.queue)); }
int queued(const BiControl& c, int k) { return queueRing(c)[(c.queueHead + k) % c.bufferCount]; }
void queuePush(BiControl& c, int index) {
  queueRing(c)[(c.queueHead + c.queueCount) % c.bufferCount] = index;
  ++c.queueCount;
}
int queuePop(BiControl& c) {
  const int index = queued(c, 0);
  c.queueHead = (c.queueHead + 1) % c.bufferCount;
  --c.queueCount;
  return index;
}

// A buffer whose block is being written: no longer modified, and counted.
void countWrite(BiControl& c, BiBuffer& b) {
  blockBuffer(b)->flags &= ~kBufferModified;
  ++c.blockWrites;
  if (loadLE16(imageOf(b) + kBiUsed) < c.blockSize) ++c.partialWrites;
}

// Writes a buffer's block synchronously; the notes it ends reach the disk.
void writeBuffer(DsmContext* context, BiControl& c, BiBuffer& b) {
  countWrite(c, b);
  bkBlockToExtentOffset(context, blockBuffer(b));
  bkWrite(context, blockBuffer(b), 0);
  b.dirty = 0;
  c.onDisk = std::max(c.onDisk, b.last);
}

int freeBuffer(BiControl& c) {
  for (int i = 0; i < c.bufferCount; ++i) {
    if (buffer(i).state == kBiBufferFree) return i;
  }
  return -1;
}

// Writes the dirty ones of `indexes` (in log order), runs of adjacent
// blocks each in one synchronous write; the notes they end reach the disk.
void writeBuffers(DsmContext* context, BiControl& c, const std::vector<int>& indexes) {
  std::vector<BufferControl*> run;
  uint64_t last = 0;
  for (const int index : indexes) {
    BiBuffer& b = buffer(index);
    if (!b.dirty) continue;
    countWrite(c, b);
    run.push_back(blockBuffer(b));
    last = std::max(last, b.last);
  }
  if (run.empty()) return;
  const size_t bytes = run.size() * static_cast<size_t>(c.blockSize);
  if (staging.size() < bytes) staging.resize(bytes);
  bkWriteRun(context, run.data(), static_cast<int>(run.size()), 0, staging.data());
  ++c.logWrites;
  for (const int index : indexes) buffer(index).dirty = 0;
  c.onDisk = std::max(c.onDisk, last);
}

// Writes the first `count` queued buffers (with the current one when
// `withCurrent`) and frees the queued ones.
void writeQueued(DsmContext* context, BiControl& c, size_t count, bool withCurrent) {
  std::vector<int> indexes;
  for (size_t k = 0; k < count; ++k) indexes.push_back(queued(c, static_cast<int>(k)));
  if (withCurrent && c.current >= 0) indexes.push_back(c.current);
  writeBuffers(context, c, indexes);
  for (size_t i = 0; i < count; ++i) buffer(queuePop(c)).state = kBiBufferFree;
}

int takeFreeBuffer(DsmContext* context, BiControl& c) {
  for (int tries = 0;; ++tries) {
    const int found = freeBuffer(c);
    if (found >= 0) return found;
    if (tries >= kBufferTries) bilog::damage(context, kMsgBiBufferTries, {{tries}});
    if (c.queueCount == 0) bilog::damage(context, kMsgBiNoFreeBuffer);
    // Every queued buffer is full and their blocks follow one another:
    // one write frees them all.
    writeQueued(context, c, static_cast<size_t>(c.queueCount), false);
  }
}

// Makes buffer `index` the current output buffer holding `block`.
void makeCurrent(BiControl& c, int index, int32_t block) {
  BiBuffer& b = buffer(index);
  b.state = kBiBufferCurrent;
  blockBuffer(b)->number = block;
  b.first = 0;
  b.last = 0;
  b.dirty = 0;
  c.current = index;
}

// The current block is full: queue it and go on in the next block of the
// cluster. `inProgress` is the note being written.
void nextBlock(DsmContext* context, BiControl& c, uint64_t inProgress) {
  BiBuffer& full = currentBuffer(c);
  storeLE16(imageOf(full) + kBiUsed, static_cast<uint16_t>(c.offset));
  if (full.last == 0) full.last = inProgress - 1;
  full.state = kBiBufferQueued;
  queuePush(c, c.current);
  c.current = -1;
  const int32_t next = c.block + 1;
  if (next >= c.clusterFirst + c.clusterBlocks) {
    bilog::damage(context, kMsgBiPastCluster, {{next, c.clusterFirst}});
  }
  const int index = takeFreeBuffer(context, c);
  makeCurrent(c, index, next);
  BiBuffer& b = currentBuffer(c);
  uint8_t* image = imageOf(b);
  std::memset(image, 0, static_cast<size_t>(c.blockSize));
  storeLE32(image + kBiCounter, c.counter);
  storeLE16(image + kBiFirst, kBiBlockHeader);
  storeLE16(image + kBiUsed, kBiBlockHeader);
  storeLE32(image + kBiNumber, static_cast<uint32_t>(next));
  b.first = inProgress;
  c.block = next;
  c.offset = kBiBlockHeader;
}

// The buffer holding a block, or null.
BiBuffer* holding(BiControl& c, int32_t block) {
  for (int i = 0; i < c.bufferCount; ++i) {
    BiBuffer& b = buffer(i);
    if ((b.state == kBiBufferCurrent || b.state == kBiBufferQueued) && blockBuffer(b)->number == block) return &b;
  }
  return nullptr;
}

BiBuffer& readBuffer(BiControl& c) { return buffer(c.read); }

bool oldEnough(DsmContext* context, int32_t cluster) {
  const std::vector<uint8_t> header = rlBiBlockGet(context, cluster);
  const uint32_t closed = loadLE32(header.data() + kBiCloseTime);
  return closed != 0 && rlBiClockTick(context) - closed >= std::max<uint32_t>(settings.clusterAge, 60);
}

// Waits at the threshold while stalling is asked for: true once the log
// may grow again.
bool thresholdAllows(DsmContext* context, BiControl& c) {
  auto reached = [&] { return settings.thresholdBlocks > 0 && c.logBlocks >= settings.thresholdBlocks; };
  if (settings.thresholdBlocks > 0 && c.logBlocks * 10 >= settings.thresholdBlocks * 8) {
    dbMessageNumber(context, kMsgBiThresholdNear,
                    {{static_cast<int64_t>(settings.thresholdBlocks) * c.blockSize}});
  }
  if (!reached()) return true;
  DbSharedControl* shared = context->environment->control;
  if (!settings.stall) {
    bkAbnormalEndSet(context);
    c.thresholdStopped = 1;
    return false;
  }
  dbMessageNumber(context, kMsgBiThresholdReached, {{static_cast<int64_t>(settings.thresholdBlocks) * c.blockSize}});
  dbMessageNumber(context, kMsgBiStalled);
  while (reached()) {
    if (shared->abnormalEnd) return false;
    utnap(10);
  }
  dbMessageNumber(context, kMsgBiStallOver);
  return true;
}

// A formatted, never used cluster's first block.
std::vector<uint8_t> formattedClusterHead(const BiControl& c, int32_t block, int32_t next, int32_t prev) {
  std::vector<uint8_t> image(static_cast<size_t>(c.blockSize));
  storeLE16(image.data() + kBiFirst, kBiClusterHeader);
  storeLE16(image.data() + kBiUsed, kBiClusterHeader);
  storeLE32(image.data() + kBiNumber, static_cast<uint32_t>(block));
  storeLE32(image.data() + kBiNext, static_cast<uint32_t>(next));
  storeLE32(image.data() + kBiPrev, static_cast<uint32_t>(prev));
  storeLE32(image.data() + kBiUnits, static_cast<uint32_t>(c.clusterBytes / kBiClusterUnitBytes));
  return image;
}

}  // namespace

namespace bilog {

BiControl& control() { return *biInstalled; }
void setControl(BiControl* c, DbEnvironment* environment) {
  biInstalled = c;
  biEnvironment = c ? environment : nullptr;
}
BiBuffer& buffer(int index) {
  return static_cast<BiBuffer*>(shmAddress(biEnvironment->segments, biInstalled->buffers))[index];
}
BufferControl* blockBuffer(const BiBuffer& b) {
  return static_cast<BufferControl*>(shmAddress(biEnvironment->segments, b.control));
}
uint8_t* imageOf(const BiBuffer& b) {
  return static_cast<uint8_t*>(shmAddress(biEnvironment->segments, blockBuffer(b)->image));
}

namespace {
// What `load` reads from the master block under a share lock.
template <typename Load>
auto masterRead(DsmContext* context, Load load) {
  BufferControl* held = nullptr;
  const auto value = load(bmMasterImage(context, kBmShare, &held));
  bmReleaseBuffer(context, held);
  return value;
}
}  // namespace

uint32_t masterU32(DsmContext* context, int offset) {
  return masterRead(context, [&](const uint8_t* m) { return loadLE32(m + offset); });
}

uint16_t masterU16(DsmContext* context, int offset) {
  return masterRead(context, [&](const uint8_t* m) { return loadLE16(m + offset); });
}

uint8_t masterU8(DsmContext* context, int offset) {
  return masterRead(context, [&](const uint8_t* m) { return m[offset]; });
}

void masterChange(DsmContext* context, const std::function<void(uint8_t*)>& change, bool flush) {
  BufferControl* held = nullptr;
  change(bmMasterImage(context, kBmExclusive, &held));
  bmMarkModified(context, held, 0);
  bmReleaseBuffer(context, held);
  if (flush) bmFlushMasterBlock(context);
}

void damage(DsmContext* context, int number, MsgArgs args) {
  bkAbnormalEndSet(context);
  dbFatalMessage(context, number, args);
}

void damageFormat(DsmContext* context, const char* format, MsgArgs args) {
  bkAbnormalEndSet(context);
  dbLogMessage(context, format, args);
  dsmThrowFatal(context, 2, 2);
}

void flushAllFiles(DsmContext* context) {
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t area = 0; table && area < table[0]; ++area) {
    AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(area));
    if (!descriptor) continue;
    for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
      ExtentFile* file = bkExtentFileOf(context, extent);
      if (file) file->sync(context, file, false);
    }
  }
}

int64_t areaBlocks(DsmContext* context) {
  const int64_t blocks = bkAreaExtentsSize(context, kAreaBeforeImage);
  return blocks < 0 ? 0 : blocks;
}

void clockInit(DsmContext* context, bool resume) {
  BiControl& c = control();
  // A new log's clock starts at 1: a close time of 0 means "not closed".
  const uint32_t saved = resume ? masterU32(context, kMbBiClock) : 1;
  c.clockBase = now() - saved;
  c.clockCorrection = 0;
  c.clockLast = saved;
}

}  // namespace bilog

using bilog::control;

BiControl* rlBiControl() { return biInstalled; }
BiControl* rlBiControlOf(DsmContext* context) {
  return biInstalled && biEnvironment == context->environment ? biInstalled : nullptr;
}
BiSettings& rlBiSettings() { return settings; }
void rlBiSetClock(int64_t (*source)()) { clockSource = source; }
void rlSetClusterStartWriter(void (*writer)(DsmContext*)) { clusterStartWriter = writer ? writer : rlInmemWriteEmpty; }
void rlSetClusterInUse(bool (*inUse)(DsmContext*, uint32_t)) { clusterInUse = inUse ? inUse : noneInUse; }

uint32_t rlBiClockTick(DsmContext* context) {
  BiControl& c = control();
  if (c.timeAdjust == -1) {
    char text[32] = {};
    c.timeAdjust = dbut_utgetenvwithsize("UTTIMEADJUST", text, sizeof text) == 0 ? std::atoll(text) : -2;
  }
  // A test setting that moves the clock, left out at every third checkpoint.
  const int64_t adjust = c.timeAdjust != -2 && c.checkpoints % 3 != 0 ? c.timeAdjust : 0;
  int64_t value = now() + adjust + c.clockCorrection - c.clockBase;
  if (value < c.clockLast) {
    dbMessageNumber(context, kMsgBiClockBackward, {{static_cast<int64_t>(c.clockLast) - value}});
    c.clockCorrection += c.clockLast - value + 1;
    value = c.clockLast + 1;
  }
  c.clockLast = static_cast<uint32_t>(value);
  return c.clockLast;
}

void rlBiClockSave(DsmContext* context, bool flushMaster) {
  const uint32_t value = rlBiClockTick(context);
  bilog::masterChange(context, [&](uint8_t* m) { storeLE32(m + kMbBiClock, value); }, flushMaster);
}

void rlInmemWriteEmpty(DsmContext* context) {
  Note inmem = noteMake(kRlInmem, kNoteRedo, kInmemLength);
  uint8_t* b = inmem.bytes.data();
  b[20] = 1;  // parts
  b[21] = 1;  // this part
  putU16BE(b + 22, 16);
  const std::vector<uint8_t> framed = rlFrameNote(context, inmem);
  BiAddress end;
  rlBiPutFramed(context, framed, &end);
}

uint64_t rlBiPutFramed(DsmContext* context, std::span<const uint8_t> framed, BiAddress* end) {
  BiControl& c = control();
  // Another database of this process (the session's temporary one) has no
  // log: its notes are not kept.
  if (biEnvironment != context->environment) {
    *end = {};
    return 0;
  }
  const auto length = static_cast<int32_t>(framed.size());
  if (length > kFramedNoteMax) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgNoteTooLong, {{framed.size() > 3 ? int{framed[3]} : 0, length}});
  }
  // With after-imaging on, a cluster's last bytes are kept for the
  // extent-switch note, so that a switch never has to open a cluster.
  const int reserve = rlaiClusterReserve(context, framed.size() > 3 ? framed[3] : 0);
  if (c.clusterUsed + length > c.clusterCapacity - reserve) rlBiNextCluster(context);
  rlaiBeforeBiNote(context, length);
  c.clusterUsed += length;
  const uint64_t sequence = c.sequence + 1;
  if (currentBuffer(c).first == 0) currentBuffer(c).first = sequence;
  c.lastNote = {c.block, c.offset};
  size_t done = 0;
  while (done < framed.size()) {
    if (c.offset >= c.blockSize) nextBlock(context, c, sequence);
    const auto piece = static_cast<int32_t>(std::min<size_t>(framed.size() - done, static_cast<size_t>(c.blockSize - c.offset)));
    if (piece < 1) bilog::damage(context, kMsgBiBadPiece, {{piece}});
    BiBuffer& b = currentBuffer(c);
    uint8_t* image = imageOf(b);
    std::memcpy(image + c.offset, framed.data() + done, static_cast<size_t>(piece));
    c.offset += piece;
    done += static_cast<size_t>(piece);
    storeLE16(image + kBiUsed, static_cast<uint16_t>(c.offset));
    b.dirty = 1;
  }
  c.sequence = sequence;
  currentBuffer(c).last = sequence;
  c.lastNoteEnd = {c.block, c.offset - 1};
  *end = c.lastNoteEnd;
  rlaiAfterBiNote(context, framed, sequence);
  return sequence;
}

void rlBiFlushTo(DsmContext* context, uint64_t sequence) {
  if (!biInstalled || biEnvironment != context->environment) return;
  BiControl& c = control();
  // Under latch 4 (taken again when the caller holds it): a block write of
  // any process of the database forces the one log. A flusher that finds
  // the notes on disk (another's write covered them) is done at once.
  latchLock(context, MTL_BIB);
  const uint64_t target = sequence == UINT64_MAX ? c.sequence : sequence;
  if (c.onDisk >= target) {
    latchUnlock(context, MTL_BIB);
    return;
  }
  int count = 0;
  uint64_t reached = c.onDisk;
  while (count < c.queueCount && buffer(queued(c, count)).first <= target) {
    reached = std::max(reached, buffer(queued(c, count)).last);
    ++count;
  }
  bool withCurrent = false;
  if (reached < target && count == c.queueCount && c.current >= 0) {
    const BiBuffer& b = currentBuffer(c);
    withCurrent = b.dirty && b.first != 0 && b.first <= target;
  }
  // The queued blocks and the current one follow one another: a force is
  // one write.
  writeQueued(context, c, static_cast<size_t>(count), withCurrent);
  // Commits left to the delayed commit are on disk once no buffer holds
  // unwritten notes: their timer stops.
  bool dirty = false;
  for (int i = 0; i < c.bufferCount && !dirty; ++i) dirty = buffer(i).dirty != 0;
  if (!dirty) rlCommitTimerClear(context, 2);
  if (c.onDisk < target) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgBiFlushShort, {{static_cast<int64_t>(target), static_cast<int64_t>(c.onDisk)}});
  }
  latchUnlock(context, MTL_BIB);
}

std::vector<uint8_t> rlBiBlockGet(DsmContext* context, int32_t block) {
  BiControl& c = control();
  if (BiBuffer* b = holding(c, block)) return {imageOf(*b), imageOf(*b) + c.blockSize};
  BiBuffer& r = readBuffer(c);
  blockBuffer(r)->number = block;
  blockBuffer(r)->flags = 0;
  bkRead(context, blockBuffer(r));
  return {imageOf(r), imageOf(r) + c.blockSize};
}

void rlBiBlockWrite(DsmContext* context, int32_t block, std::span<const uint8_t> image) {
  BiControl& c = control();
  BiBuffer* b = holding(c, block);
  if (!b) {
    b = &readBuffer(c);
    blockBuffer(*b)->number = block;
    b->first = b->last = 0;
  }
  std::memcpy(imageOf(*b), image.data(), static_cast<size_t>(c.blockSize));
  writeBuffer(context, c, *b);
}

void rlBiCheckpoint(DsmContext* context, bool recovery) {
  BiControl& c = control();
  rlBiFlushTo(context, UINT64_MAX);
  {
    // The database blocks and the master block are written with latch 4
    // let go (a block buffer's latch may not be taken under it); latch 1,
    // which every note writer holds, keeps the log as it is meanwhile.
    SuspendedLogLatch suspended(context);
    if (integrityOn(context) && context->environment->bufferPool) bmFlushAll(context, 1);
    tlCheckpoint(context);
    if (!settings.noFileFlush) bilog::flushAllFiles(context);
    rlBiClockSave(context, true);
  }
  if (c.clusterFirst >= 0) {
    std::vector<uint8_t> head = rlBiBlockGet(context, c.clusterFirst);
    if (!recovery || loadLE32(head.data() + kBiCloseTime) != 0) {
      storeLE32(head.data() + kBiCloseTime, rlBiClockTick(context));
      rlBiBlockWrite(context, c.clusterFirst, head);
    }
  }
  ++c.checkpoints;
}

void rlBiClusterStart(DsmContext* context, int32_t block) {
  BiControl& c = control();
  ++c.counter;
  const std::vector<uint8_t> old = rlBiBlockGet(context, block);
  // The open cluster's last block is on disk (the checkpoint flushed it).
  writeQueued(context, c, static_cast<size_t>(c.queueCount), true);
  if (c.current >= 0) {
    currentBuffer(c).state = kBiBufferFree;
    c.current = -1;
  }
  const int index = takeFreeBuffer(context, c);
  makeCurrent(c, index, block);
  BiBuffer& b = currentBuffer(c);
  uint8_t* image = imageOf(b);
  std::memset(image, 0, static_cast<size_t>(c.blockSize));
  std::memcpy(image, old.data(), kBiClusterHeader);
  storeLE32(image + kBiCounter, kBiCounterSettingUp);
  storeLE16(image + kBiFirst, kBiClusterHeader);
  storeLE16(image + kBiUsed, kBiClusterHeader);
  storeLE32(image + kBiNumber, static_cast<uint32_t>(block));
  storeLE32(image + kBiCloseTime, 0);
  storeLE32(image + kBiTableMax, 0);
  storeLE32(image + kBiUnits, static_cast<uint32_t>(c.clusterBytes / kBiClusterUnitBytes));
  storeLE32(image + kBiBackoutBlock, c.backoutBlock);
  storeLE32(image + kBiBackoutOffset, c.backoutOffset);
  storeLE32(image + kBiBackoutUndone, c.backoutUndone);
  b.dirty = 1;
  c.clusterFirst = block;
  c.clusterUsed = kBiClusterUsedStart;
  c.block = block;
  c.offset = kBiClusterHeader;
  c.nextCluster = static_cast<int32_t>(loadLE32(old.data() + kBiNext));
  c.newestCluster = block;
  clusterStartWriter(context);
  rlBiFlushTo(context, UINT64_MAX);
  std::vector<uint8_t> head = rlBiBlockGet(context, block);
  storeLE32(head.data() + kBiCounter, c.counter);
  rlBiBlockWrite(context, block, head);
}

void rlBiNextCluster(DsmContext* context) {
  BiControl& c = control();
  if (c.clusterFirst >= 0) rlBiCheckpoint(context, false);
  const int32_t candidate = c.nextCluster;
  const std::vector<uint8_t> head = rlBiBlockGet(context, candidate);
  const uint32_t counter = loadLE32(head.data() + kBiCounter);
  if (counter == 0 || counter == kBiCounterSettingUp) {
    rlBiClusterStart(context, candidate);
    return;
  }
  const bool needed = clusterInUse(context, counter);
  const int32_t after = static_cast<int32_t>(loadLE32(head.data() + kBiNext));
  if (!needed && (!integrityOn(context) || (oldEnough(context, candidate) && oldEnough(context, after)))) {
    ++c.reuses;
    rlBiClusterStart(context, candidate);
    return;
  }
  int32_t first = 0;
  if (rlBiGrow(context, candidate, 1, &first) < 1) {
    if (c.thresholdStopped) {
      dbMessageNumber(context, kMsgBiThresholdReached,
                      {{static_cast<int64_t>(settings.thresholdBlocks) * c.blockSize}});
      dbMessageNumber(context, kMsgBiThresholdStop);
      dsmThrowFatal(context, 0, 2);
    }
    bilog::damage(context, kMsgBiCannotGrow);
  }
  rlBiClusterStart(context, first);
}

int rlBiGrow(DsmContext* context, int32_t before, int clusters, int32_t* first) {
  BiControl& c = control();
  if (!thresholdAllows(context, c)) return 0;
  const int64_t wanted = int64_t{clusters} * c.clusterBlocks;
  // Blocks already allocated beyond the log may hold an older log's blocks.
  const std::vector<uint8_t> zero(static_cast<size_t>(c.blockSize));
  const int64_t allocated = std::min<int64_t>(bilog::areaBlocks(context), c.logBlocks + wanted);
  for (int64_t block = c.logBlocks; block < allocated; ++block) {
    rlBiBlockWrite(context, static_cast<int32_t>(block), zero);
  }
  while (bilog::areaBlocks(context) - c.logBlocks < wanted) {
    const int64_t missing = wanted - (bilog::areaBlocks(context) - c.logBlocks);
    if (bkExtendArea(context, kAreaBeforeImage, static_cast<int>(missing)) <= 0) break;
  }
  // Whole clusters, no more than asked for: the rest stays for the next growth.
  const auto obtained = static_cast<int>(
      std::min<int64_t>(clusters, (bilog::areaBlocks(context) - c.logBlocks) / c.clusterBlocks));
  if (obtained < 1) return 0;
  *first = c.logBlocks;
  for (int i = 0; i < obtained; ++i) {
    const int32_t block = c.logBlocks + i * c.clusterBlocks;
    if (block == 0) {
      rlBiBlockWrite(context, 0, formattedClusterHead(c, 0, 0, 0));
    } else {
      rlBiBlockWrite(context, block, formattedClusterHead(c, block, block, block));
      rlBiClusterLink(context, block, before);
    }
  }
  c.logBlocks += obtained * c.clusterBlocks;
  ++c.grows;
  return obtained;
}

void rlBiClusterLink(DsmContext* context, int32_t cluster, int32_t before) {
  if (cluster == before && cluster != 0) bilog::damage(context, kMsgBiLinkSelf, {{cluster}});
  std::vector<uint8_t> next = rlBiBlockGet(context, before);
  const auto prev = static_cast<int32_t>(loadLE32(next.data() + kBiPrev));
  std::vector<uint8_t> self = rlBiBlockGet(context, cluster);
  storeLE32(self.data() + kBiNext, static_cast<uint32_t>(before));
  storeLE32(self.data() + kBiPrev, static_cast<uint32_t>(prev));
  rlBiBlockWrite(context, cluster, self);
  std::vector<uint8_t> previous = rlBiBlockGet(context, prev);
  storeLE32(previous.data() + kBiNext, static_cast<uint32_t>(cluster));
  rlBiBlockWrite(context, prev, previous);
  next = rlBiBlockGet(context, before);
  storeLE32(next.data() + kBiPrev, static_cast<uint32_t>(cluster));
  rlBiBlockWrite(context, before, next);
}

namespace bilog {

void resumeAt(DsmContext* context, int32_t cluster, int32_t block, int32_t offset) {
  BiControl& c = control();
  int32_t used = kBiClusterUsedStart;
  for (int32_t b = cluster; b <= block; ++b) {
    const int32_t end = b == block ? offset : std::min<int32_t>(loadLE16(rlBiBlockGet(context, b).data() + kBiUsed), c.blockSize);
    used += end - firstOffsetOf(c, b);
  }
  const std::vector<uint8_t> image = rlBiBlockGet(context, block);
  const int index = takeFreeBuffer(context, c);
  makeCurrent(c, index, block);
  BiBuffer& current = currentBuffer(c);
  uint8_t* held = imageOf(current);
  std::memcpy(held, image.data(), static_cast<size_t>(c.blockSize));
  // The bytes of a note cut off by the crash are no part of the log: the
  // block ends where its last whole note does, on disk too, at once (a
  // reader going backward from a later block starts at its end, and a
  // close with no note written after it still leaves a log that reads).
  if (loadLE16(held + kBiUsed) != offset) {
    storeLE16(held + kBiUsed, static_cast<uint16_t>(offset));
    writeBuffer(context, c, current);
  }
  c.clusterFirst = cluster;
  c.clusterUsed = used;
  c.block = block;
  c.offset = offset;
  c.newestCluster = cluster;
  c.lastNoteEnd = offset > firstOffsetOf(c, block) ? BiAddress{block, offset - 1} : BiAddress{};
}

void buffersReset(BiControl& c) {
  for (int i = 0; i < c.bufferCount; ++i) {
    if (i != c.read) buffer(i).state = kBiBufferFree;
    buffer(i).dirty = 0;
  }
  c.queueHead = 0;
  c.queueCount = 0;
  c.current = -1;
  c.clusterFirst = -1;
}

}  // namespace bilog
