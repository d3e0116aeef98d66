// Bringing the before-image log up at the database open and down at the
// close: its control and buffers, a fresh log of four clusters after a
// truncation, the check that an existing log belongs to this database and
// its open stamp, the walk of the cluster ring to the log's end, and the
// clean close that marks the database closed.
#include <algorithm>
#include <new>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/bi_messages.h"
#include "devevoza/dbmgr/rl/crash_test.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

constexpr int kFreshClusters = 4;
constexpr int kFreshClustersNeeded = 3;
constexpr int kMinimumBuffers = 3;

const BiLogMethods methods{
    rlBiPutFramed,
    [](DsmContext*) { return bilog::control().lastNoteEnd.block; },
    [](DsmContext*) {
      BiControl& c = bilog::control();
      const uint16_t flags = c.pendingFlags;
      c.pendingFlags = 0;
      return flags;
    },
    [](DsmContext*) { return &bilog::control().txe; },
    rlBiReadPrev,
    rlBiFlushTo,
};

// Frees the control and its arrays (the buffers' blocks stay with the
// pool) and unpublishes it.
void drop(DsmContext* context) {
  rlaiDrop(context);
  BiControl* c = rlBiControl();
  if (c == nullptr) return;
  StoragePool* pool = bkSharedPool(context);
  if (c->buffers != 0) stFree(context, pool, stAddress(context, c->buffers));
  if (c->queue != 0) stFree(context, pool, stAddress(context, c->queue));
  stFree(context, pool, c);
  if (context->environment->control->biControl != 0) context->environment->control->biControl = 0;
  bilog::setControl(nullptr, nullptr);
}

// The control and its buffers (one of them the read buffer), in the shared
// pool where every process of the database finds them through the shared
// control: false when the pool has no room.
bool createControl(DsmContext* context) {
  StoragePool* pool = bkSharedPool(context);
  void* memory = stGetZeroedEx(context, pool, sizeof(BiControl), 0);
  if (!memory) return false;
  auto* c = new (memory) BiControl{};
  c->clusterFirst = -1;
  c->redoCluster = -1;
  c->timeAdjust = -1;
  c->current = -1;
  c->read = -1;
  bilog::setControl(c, context->environment);
  context->environment->control->biControl = stSharedPointer(context, c);
  const AreaDescriptor* area = bkAreaDescriptor(context, kAreaBeforeImage);
  c->blockSize = area ? static_cast<int32_t>(area->blockSize) : 0;
  const int units = std::max<int>(1, bilog::masterU16(context, kMbClusterSize));
  c->clusterBytes = units * kBiClusterUnitBytes;
  if (c->blockSize < 512 || c->clusterBytes % c->blockSize != 0) return false;
  c->clusterBlocks = c->clusterBytes / c->blockSize;
  c->clusterCapacity = (c->blockSize - kBiBlockHeader) * c->clusterBlocks;
  const int count = std::max<int>(kMinimumBuffers, context->environment->control->biBuffers) + 1;
  auto* buffers = static_cast<BiBuffer*>(stGetZeroedEx(context, pool, sizeof(BiBuffer) * static_cast<size_t>(count), 0));
  auto* queue = static_cast<int32_t*>(stGetZeroedEx(context, pool, sizeof(int32_t) * static_cast<size_t>(count), 0));
  if (!buffers || !queue) return false;
  c->buffers = stSharedPointer(context, buffers);
  c->queue = stSharedPointer(context, queue);
  c->bufferCount = count;
  for (int i = 0; i < count; ++i) {
    auto* control = static_cast<BufferControl*>(stGetZeroedEx(context, pool, sizeof(BufferControl), 0));
    if (!control) return false;
    control->kind = kBlockKindBeforeImage;
    control->area = kAreaBeforeImage;
    bmLogBufferInit(context, control, c->blockSize);
    buffers[i].control = stSharedPointer(context, control);
    buffers[i].state = kBiBufferFree;
  }
  c->read = count - 1;
  // DVZRLDEPEND starts the sequence numbers just below 2^31, so that their
  // low 32 bits wrap early.
  char depend[8] = {};
  if (dbut_utgetenvwithsize("DVZRLDEPEND", depend, sizeof depend) == 0) {
    c->sequence = c->onDisk = 2147483147u;
  }
  buffers[count - 1].state = kBiBufferRead;
  return true;
}

std::string timeText(uint32_t value) {
  char text[64] = {};
  dbut_uttime(static_cast<time_t>(value), text, sizeof text);
  return text;
}

uint32_t headU32(DsmContext* context, int32_t cluster, int offset) {
  return loadLE32(rlBiBlockGet(context, cluster).data() + offset);
}

// The ring as read from cluster 0 onward, before anything is repaired.
struct RingWalk {
  std::vector<int32_t> ring;
  std::vector<uint32_t> counters;
  size_t fall = 0;
  int falls = 0;
};

// Walks the ring from cluster 0 and checks it (876, 874, 880), writing
// nothing: a damaged log ends the open with every file as it was.
RingWalk ringWalk(DsmContext* context) {
  BiControl& c = bilog::control();
  const int32_t clusters = c.logBlocks / c.clusterBlocks;
  RingWalk walk;
  std::vector<int32_t>& ring = walk.ring;
  ring.push_back(0);
  for (auto next = static_cast<int32_t>(headU32(context, 0, kBiNext)); next != 0;
       next = static_cast<int32_t>(headU32(context, next, kBiNext))) {
    if (static_cast<int32_t>(ring.size()) >= clusters || next < 0 || next >= c.logBlocks ||
        next % c.clusterBlocks != 0) {
      bilog::damage(context, kMsgBiRingTooLong, {{static_cast<int>(ring.size()), clusters}});
    }
    ring.push_back(next);
  }
  const size_t n = ring.size();
  for (int32_t cluster : ring) walk.counters.push_back(headU32(context, cluster, kBiCounter));
  for (size_t i = 0; i < n && n > 1; ++i) {
    const uint32_t here = walk.counters[i];
    const uint32_t next = walk.counters[(i + 1) % n];
    if (here != 0 && here == next) {
      bilog::damage(context, kMsgBiSameCounter, {{ring[i], ring[(i + 1) % n], static_cast<int64_t>(here)}});
    }
    if (next < here) {
      ++walk.falls;
      walk.fall = i;
    }
  }
  if (walk.falls > 1) bilog::damage(context, kMsgBiCountersFallTwice, {{walk.falls}});
  return walk;
}

// Takes the checked ring in: the oldest cluster (next to use), the newest
// and the highest counter.
void ringTakeIn(const RingWalk& walk) {
  BiControl& c = bilog::control();
  const std::vector<int32_t>& ring = walk.ring;
  const size_t n = ring.size();
  c.counter = 0;
  for (uint32_t counter : walk.counters) {
    if (counter != kBiCounterSettingUp) c.counter = std::max(c.counter, counter);
  }
  c.newestCluster = walk.falls == 0 ? ring[n - 1] : ring[walk.fall];
  c.nextCluster = walk.falls == 0 ? ring[0] : ring[(walk.fall + 1) % n];
}

// Repairs the ring's previous pointers and links in clusters it lost.
void ringRepair(DsmContext* context, const RingWalk& walk) {
  BiControl& c = bilog::control();
  const int32_t clusters = c.logBlocks / c.clusterBlocks;
  const std::vector<int32_t>& ring = walk.ring;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> head = rlBiBlockGet(context, ring[i]);
    const int32_t previous = ring[(i + n - 1) % n];
    if (static_cast<int32_t>(loadLE32(head.data() + kBiPrev)) != previous) {
      storeLE32(head.data() + kBiPrev, static_cast<uint32_t>(previous));
      rlBiBlockWrite(context, ring[i], head);
    }
  }
  // Clusters the ring lost go in after the newest, before the next to use:
  // the first of them is used next, so that the log stays one chain that a
  // backward reader can follow from a new cluster to the newest.
  int32_t firstLinked = -1;
  for (int32_t k = 0; k < clusters; ++k) {
    const int32_t cluster = k * c.clusterBlocks;
    if (std::find(ring.begin(), ring.end(), cluster) != ring.end()) continue;
    rlBiClusterLink(context, cluster, c.nextCluster);
    if (firstLinked < 0) firstLinked = cluster;
  }
  if (firstLinked >= 0) c.nextCluster = firstLinked;
}

// What the open-stamp check found: the log is fresh, an interrupted stamp
// is to be finished, the log is to be stamped, or it is another database's.
enum class StampCheck { Fresh, Repair, Stamp, Refused };

// The checks of rlBiOpenCheck, writing nothing.
StampCheck openStampCheck(DsmContext* context) {
  BiControl& c = bilog::control();
  const int biState = bilog::masterU8(context, kMbBiState);
  if (c.logBlocks == 0) {
    if (biState != kBiStateOpened) return StampCheck::Fresh;
    dbMessageNumber(context, kMsgBiEmptyOpened);
    return StampCheck::Refused;
  }
  const std::vector<uint8_t> block0 = rlBiBlockGet(context, 0);
  uint32_t units = loadLE32(block0.data() + kBiUnits);
  if (units == static_cast<uint32_t>(kBiClusterUnitBytes)) units = 1;
  if (units == 0 && loadLE32(block0.data() + kBiCounter) == 0 && biState == kBiStateTruncated) {
    return StampCheck::Fresh;
  }
  const auto masterUnits = static_cast<uint32_t>(c.clusterBytes / kBiClusterUnitBytes);
  if (units != masterUnits) {
    bilog::damage(context, kMsgBiClusterSize, {{static_cast<int64_t>(units), static_cast<int64_t>(masterUnits)}});
  }
  const uint32_t previousOpen = bilog::masterU32(context, kMbPreviousOpen);
  const uint32_t lastOpen = bilog::masterU32(context, kMbLastOpen);
  const uint32_t logOpen = loadLE32(block0.data() + kBiOpenTime);
  // The last open stamped the master block but not the log.
  if (previousOpen != 0 && previousOpen == logOpen) return StampCheck::Repair;
  if (logOpen == lastOpen) return StampCheck::Stamp;
  dbMessageNumber(context, kMsgBiMasterTime, {{timeText(lastOpen)}});
  dbMessageNumber(context, kMsgBiFileTime, {{timeText(logOpen)}});
  dbMessageNumber(context, kMsgBiOtherDatabase);
  return StampCheck::Refused;
}

// Finishes an interrupted stamp or stamps the log afresh.
void openStampApply(DsmContext* context, StampCheck check) {
  if (check == StampCheck::Stamp) {
    rlBiOpenStamp(context);
    return;
  }
  if (check != StampCheck::Repair) return;
  std::vector<uint8_t> block0 = rlBiBlockGet(context, 0);
  storeLE32(block0.data() + kBiOpenTime, bilog::masterU32(context, kMbLastOpen));
  rlBiBlockWrite(context, 0, block0);
  bilog::masterChange(context, [](uint8_t* m) { storeLE32(m + kMbPreviousOpen, 0); });
}

// The end of the log's last whole note in the newest cluster, read
// without writing; none when that cluster was checkpointed or never used.
std::optional<BiReadPosition> logEnd(DsmContext* context) {
  const int32_t newest = bilog::control().newestCluster;
  const std::vector<uint8_t> head = rlBiBlockGet(context, newest);
  const uint32_t counter = loadLE32(head.data() + kBiCounter);
  if (counter == 0 || counter == kBiCounterSettingUp || loadLE32(head.data() + kBiCloseTime) != 0) {
    return std::nullopt;
  }
  BiReadPosition position = rlBiReadStart(context, newest);
  std::vector<uint8_t> framed;
  while (rlrdnxt(context, &position, &framed)) {
  }
  return position;
}

// Continues the log after its last note, or in a new cluster.
void rlBiEndPosition(DsmContext* context, const std::optional<BiReadPosition>& end) {
  BiControl& c = bilog::control();
  if (!end) {
    c.clusterFirst = -1;
    rlBiNextCluster(context);
    return;
  }
  bilog::resumeAt(context, c.newestCluster, end->block, end->offset);
}

// A crash while the database ran without integrity cannot be recovered;
// one without reliable writes is recovered and the database marked as
// possibly damaged.
void rlCrashFlagsCheck(DsmContext* context) {
  const uint8_t inUse = bilog::masterU8(context, kMbInUseFlags);
  if (inUse & 0x02) {
    dbMessageNumber(context, kMsgCrashedWithoutIntegrity);
    bilog::damage(context, kMsgCrashedWithoutIntegrityEnd);
  }
  if (inUse & 0x04) {
    dbMessageNumber(context, kMsgCrashedWithoutReliableWrite);
    dbMessageNumber(context, kMsgCrashedWithoutReliableWriteDamage);
    bilog::masterChange(context, [](uint8_t* m) {
      m[kMbDamageFlags] |= 0x04;
      m[kMbInUseFlags] &= static_cast<uint8_t>(~0x04);
    });
  }
}

// A database with two-phase commit enabled keeps its log in area 4: it is
// opened before the before-image log or the master block is touched, so
// that crash recovery records the commits it redoes; an open that cannot
// have it is refused. 0, or -1 after the message.
int twoPhaseLogOpen(DsmContext* context) {
  if (!tlEnabled(context) || tlOpen(context) == 0) return 0;
  dbLogMessage(context, "%BCould not open tl sub-system");
  return -1;
}

// The damage flags, reported at every open.
void damageFlagsReport(DsmContext* context) {
  const uint8_t damage = bilog::masterU8(context, kMbDamageFlags);
  if (damage & 0x03) {
    dbMessageNumber(context, kMsgDamagedDatabase);
  } else if (damage & 0x04) {
    dbMessageNumber(context, kMsgDamagedNoReliableWrite);
  }
  if (damage & 0x08) dbMessageNumber(context, kMsgDamagedFlag8);
}

}  // namespace

int rlRecoverAtOpen(DsmContext* context, int openFlags) {
  DbSharedControl* shared = context->environment->control;
  rlCrashTestPrepare(context);
  if (rlBiControl()) rlLogsClose(context);
  if (!createControl(context)) {
    dbMessageNumber(context, kMsgBiNoControl);
    drop(context);
    return -1;
  }
  BiControl& c = bilog::control();
  if (!shared->integrity) {
    dbMessageNumber(context, kMsgNoIntegrity);
  } else if (!shared->reliableWrite) {
    dbMessageNumber(context, kMsgNoReliableWrite);
  }
  if (rlCrashRecoveryRefusal(context, openFlags) != 0) {
    drop(context);
    return -1;
  }
  if ((openFlags & kOpenForce) != 0) rlForceOpen(context);
  if (twoPhaseLogOpen(context) != 0) {
    drop(context);
    return -1;
  }
  const bool recover = rlCrashRecoveryNeeded(context, openFlags);
  if (recover) rlCrashFlagsCheck(context);
  // The after-image log is written from here on; a roll-forward reads its
  // extents instead and writes none.
  if (rlaiEnabled(context) && (openFlags & kOpenNoCrashRecovery) == 0 &&
      (bkAiVersionCheck(context) != 0 || rlaiOpen(context, kAiWriting, nullptr, recover ? kAiCheckCrashed : 0) < 0)) {
    drop(context);
    return -1;
  }
  c.logBlocks = static_cast<int32_t>(bilog::areaBlocks(context) / c.clusterBlocks * c.clusterBlocks);
  // A cleanly closed database needs nothing its log holds: once the log's
  // first block shows it belongs to this database, the log starts afresh,
  // so that no byte of its old notes can keep the database from opening.
  if (bilog::masterU8(context, kMbBiState) != kBiStateTruncated &&
      bilog::masterU32(context, kMbDbState) == kDbStateClosed) {
    if (rlBiOpenCheck(context) != 0) {
      drop(context);
      return -1;
    }
    rlBiTruncate(context);
  }
  if (bilog::masterU8(context, kMbBiState) == kBiStateTruncated) {
    const AreaDescriptor* area = bkAreaDescriptor(context, kAreaBeforeImage);
    if (!area || area->extentCount == 0) {
      dbMessageNumber(context, kMsgNoExtents);
      drop(context);
      return -1;
    }
    bkExtentTruncate(context, kAreaBeforeImage);
    c.logBlocks = 0;
    bilog::clockInit(context, false);
    int32_t first = 0;
    if (rlBiGrow(context, 0, kFreshClusters, &first) < kFreshClustersNeeded) {
      dbMessageNumber(context, kMsgBiTooFewClusters);
      drop(context);
      return -1;
    }
    rlBiOpenStamp(context);
    rlBiClusterStart(context, 0);
  } else {
    // Every check of the log comes before its first write.
    const StampCheck stamp = openStampCheck(context);
    if (stamp == StampCheck::Refused) {
      drop(context);
      return -1;
    }
    const RingWalk walk = ringWalk(context);
    ringTakeIn(walk);
    const std::optional<BiReadPosition> end = logEnd(context);
    openStampApply(context, stamp);
    bilog::clockInit(context, true);
    ringRepair(context, walk);
    // Every change before the newest cluster's first note reached the disk
    // at the checkpoint that opened it: the redo starts there.
    if (recover) c.redoCluster = c.newestCluster;
    rlBiEndPosition(context, end);
  }
  damageFlagsReport(context);
  c.open = 1;
  rlSetBiLog(&methods);
  bmSetBiFlush(rlBiFlushTo);
  // Crash recovery checks the threshold once it is done.
  if (!recover && rlThresholdAtOpen(context) != 0) {
    rlLogsClose(context);
    return -1;
  }
  return 0;
}

bool rlaiEnabled(DsmContext* context) { return bilog::masterU32(context, kMbAiIdentifier) != 0; }


void rlForceOpen(DsmContext* context) {
  dbMessageNumber(context, kMsgForcedOpen);
  const bool afterImaging = rlaiEnabled(context);
  bilog::masterChange(context, [](uint8_t* m) {
    m[kMbDamageFlags] |= static_cast<uint8_t>(m[kMbInUseFlags] + 1);
    rlAiMasterClear(m);
  });
  if (afterImaging) dbMessageNumber(context, kMsgForcedAiOff);
  dbMessageNumber(context, kMsgForcedOpenDone);
  // Closed cleanly over a log that starts afresh: nothing of it is redone.
  bilog::masterChange(context, [](uint8_t* m) {
    storeLE32(m + kMbDbState, kDbStateClosed);
    m[kMbInUseFlags] = 0;
    m[kMbBiState] = kBiStateTruncated;
  });
}

int64_t rlThresholdBlocks(DsmContext* context) {
  const BiControl* c = rlBiControl();
  const int32_t megabytes = context->environment->control->biThreshold;
  if (c == nullptr || megabytes <= 0 || c->blockSize <= 0) return 0;
  return std::max<int64_t>(1, int64_t{megabytes} * 1048576 / c->blockSize - c->clusterBlocks);
}

int rlThresholdAtOpen(DsmContext* context) {
  const int64_t threshold = rlThresholdBlocks(context);
  const BiControl& c = bilog::control();
  if (threshold == 0) return 0;
  const int64_t bytes = threshold * c.blockSize;
  if (c.logBlocks >= threshold) {
    dbMessageNumber(context, kMsgOpenThresholdReached, {{bytes}});
    dbMessageNumber(context, kMsgOpenThresholdAdvice);
    return -1;
  }
  if (int64_t{c.logBlocks} * 10 >= threshold * 9) {
    dbMessageNumber(context, kMsgOpenThresholdNear, {{int64_t{c.logBlocks} * c.blockSize, bytes}});
    if (context->environment->control->biStall != 0) dbMessageNumber(context, kMsgOpenThresholdStall);
  }
  return 0;
}

bool rlCrashRecoveryNeeded(DsmContext* context, int openFlags) {
  return bilog::masterU32(context, kMbDbState) == kDbStateInUse && (openFlags & kOpenNoCrashRecovery) == 0;
}

int rlCrashRecoveryRefusal(DsmContext* context, int openFlags) {
  const bool readOnly = (openFlags & kOpenReadOnly) != 0 || context->environment->readOnly;
  if (!readOnly || !rlCrashRecoveryNeeded(context, openFlags)) return 0;
  // A read-only open cannot recover: every file stays as the crash left it.
  dbLogMessage(context,
               "%BThe database %s was not closed cleanly and needs crash recovery, which a read-only open "
               "cannot run; the open was refused and nothing was changed.",
               {{context->environment->path}});
  return -1;
}

int rlBiOpenCheck(DsmContext* context) {
  const StampCheck check = openStampCheck(context);
  if (check == StampCheck::Refused) return 1;
  openStampApply(context, check);
  return 0;
}

void rlBiOpenStamp(DsmContext* context) {
  const uint32_t last = bilog::masterU32(context, kMbLastOpen);
  int64_t seconds = 0;
  auto stamp = static_cast<uint32_t>(dbut_utSysTime(0, &seconds));
  if (stamp <= last) stamp = last + 1;
  bilog::masterChange(context, [&](uint8_t* m) {
    storeLE32(m + kMbPreviousOpen, last);
    storeLE32(m + kMbLastOpen, stamp);
  });
  std::vector<uint8_t> block0 = rlBiBlockGet(context, 0);
  storeLE32(block0.data() + kBiOpenTime, stamp);
  rlBiBlockWrite(context, 0, block0);
  bilog::masterChange(context, [](uint8_t* m) {
    m[kMbBiState] = kBiStateOpened;
    storeLE32(m + kMbPreviousOpen, 0);
  });
  if (!context->environment->control->integrity) bilog::flushAllFiles(context);
}

void rlBiClose(DsmContext* context, bool clean) {
  if (!rlBiControl()) return;
  if (!context->environment->control->integrity) {
    rlBiTruncate(context);
  } else {
    rlBiFlushTo(context, UINT64_MAX);
  }
  rlaiClose(context);
  if (context->environment->bufferPool) bmFlushAll(context, 1);
  bilog::flushAllFiles(context);
  if (!clean) return;
  const uint32_t clock = rlBiClockTick(context);
  bilog::masterChange(context, [&](uint8_t* m) {
    storeLE32(m + kMbDbState, kDbStateClosed);
    m[kMbInUseFlags] = 0;
    storeLE32(m + kMbLastPosition, 0xFFFFFFFFu);
    storeLE32(m + kMbLastPosition + 4, 0xFFFFFFFFu);
    storeLE32(m + kMbBiClock, clock);
  });
}

void rlBiTruncate(DsmContext* context) {
  BiControl& c = bilog::control();
  rlBiFlushTo(context, UINT64_MAX);
  bilog::masterChange(context, [](uint8_t* m) {
    m[kMbBiState] = kBiStateTruncated;
    storeLE32(m + kMbBiClock, 0);
  });
  bilog::buffersReset(c);
  if (context->environment->control->integrity) {
    bkExtentTruncate(context, kAreaBeforeImage);
  } else if (c.logBlocks > 0) {
    rlBiBlockWrite(context, 0, std::vector<uint8_t>(static_cast<size_t>(c.blockSize)));
  }
  c.logBlocks = 0;
  bilog::flushAllFiles(context);
}

void rlLogsClose(DsmContext* context) {
  BiControl* c = rlBiControl();
  if (!c) return;
  c->open = 0;
  if (rlBiLog() == &methods) rlSetBiLog(nullptr);
  bmSetBiFlush(nullptr);
  drop(context);
}

const BiLogMethods* rlBiLogMethods() { return &methods; }
