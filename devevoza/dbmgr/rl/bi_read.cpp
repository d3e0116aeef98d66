// Reading the before-image log: backward from a note's end (backout) and
// forward from a cluster's first note (the open's search for the log's
// end, and recovery), across blocks and clusters, with the checks that
// stop at a damaged log.
#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/bi_messages.h"
#include "devevoza/support/byte_order.h"

namespace {

struct Cursor {
  int32_t block;
  int32_t offset;
};

uint32_t counterOf(const std::vector<uint8_t>& image) { return loadLE32(image.data() + kBiCounter); }
// The bytes a block holds, never beyond the block's size.
int32_t usedOf(const BiControl& c, const std::vector<uint8_t>& image) {
  return std::min<int32_t>(loadLE16(image.data() + kBiUsed), c.blockSize);
}

// A block belongs to the cluster's current pass when it carries its
// counter; the cluster's first block is known by its position.
bool inPass(const BiControl& c, const std::vector<uint8_t>& image, int32_t block, int32_t cluster,
            uint32_t counter) {
  return block == cluster || counterOf(image) == counter ||
         (block == c.clusterFirst && counterOf(image) == kBiCounterSettingUp);
}

// Copies `n` bytes forward from `at` within the cluster; false when the
// bytes run past what the cluster holds.
bool readForward(DsmContext* context, int32_t cluster, uint32_t counter, Cursor& at, uint8_t* out, size_t n) {
  const BiControl& c = bilog::control();
  while (n > 0) {
    const std::vector<uint8_t> image = rlBiBlockGet(context, at.block);
    const int32_t used = usedOf(c, image);
    if (at.offset >= used) {
      if (used < c.blockSize) return false;
      const int32_t next = at.block + 1;
      if (next >= cluster + c.clusterBlocks) return false;
      if (!inPass(c, rlBiBlockGet(context, next), next, cluster, counter)) return false;
      at = {next, kBiBlockHeader};
      continue;
    }
    const auto piece = std::min<size_t>(n, static_cast<size_t>(used - at.offset));
    std::memcpy(out, image.data() + at.offset, piece);
    out += piece;
    n -= piece;
    at.offset += static_cast<int32_t>(piece);
  }
  return true;
}

// Copies the `n` bytes that end before `at` (exclusive) backward within the
// cluster; `at` moves to their first byte. False when they would begin
// before the cluster's first note.
bool readBackward(DsmContext* context, int32_t cluster, uint32_t counter, Cursor& at, uint8_t* out, size_t n) {
  const BiControl& c = bilog::control();
  while (n > 0) {
    const int first = bilog::firstOffsetOf(c, at.block);
    if (at.offset <= first) {
      if (at.block == cluster) return false;
      const int32_t previous = at.block - 1;
      const std::vector<uint8_t> image = rlBiBlockGet(context, previous);
      if (!inPass(c, image, previous, cluster, counter)) return false;
      at = {previous, usedOf(c, image)};
      continue;
    }
    const std::vector<uint8_t> image = rlBiBlockGet(context, at.block);
    const auto piece = std::min<size_t>(n, static_cast<size_t>(at.offset - first));
    at.offset -= static_cast<int32_t>(piece);
    n -= piece;
    std::memcpy(out + n, image.data() + at.offset, piece);
  }
  return true;
}

uint32_t clusterCounter(DsmContext* context, int32_t cluster) {
  const BiControl& c = bilog::control();
  if (cluster == c.clusterFirst) return c.counter;
  return counterOf(rlBiBlockGet(context, cluster));
}

// The address of the last note of the pass of a cluster before the given
// one, or {0, 0} when the log begins at `cluster`.
BiAddress endOfPreviousCluster(DsmContext* context, int32_t cluster, uint32_t counter) {
  const BiControl& c = bilog::control();
  if (cluster == c.nextCluster) return {};
  const auto previous = static_cast<int32_t>(loadLE32(rlBiBlockGet(context, cluster).data() + kBiPrev));
  const uint32_t previousCounter = clusterCounter(context, previous);
  if (previous == cluster || previousCounter == 0 || previousCounter == kBiCounterSettingUp) return {};
  if (previousCounter >= counter) {
    bilog::damage(context, kMsgBiPrevCounter, {{static_cast<int64_t>(counter), static_cast<int64_t>(previousCounter)}});
  }
  for (int32_t block = previous + c.clusterBlocks - 1; block >= previous; --block) {
    const std::vector<uint8_t> image = rlBiBlockGet(context, block);
    if (block != previous && counterOf(image) != previousCounter) continue;
    const int32_t used = usedOf(c, image);
    if (used <= bilog::firstOffsetOf(c, block)) return {};
    return {block, used - 1};
  }
  return {};
}

// True when the log goes on in a later cluster after the one `p` reads.
bool laterClusterFollows(DsmContext* context, const BiReadPosition& p) {
  const BiControl& c = bilog::control();
  const auto next = static_cast<int32_t>(loadLE32(rlBiBlockGet(context, p.cluster).data() + kBiNext));
  const uint32_t counter = clusterCounter(context, next);
  return !(counter == kBiCounterSettingUp || counter == 0 || next == c.nextCluster || next == p.cluster);
}

// True when the log holds no byte after `at` (within its block, its
// cluster's later blocks of the pass, or a later cluster).
bool nothingAfter(DsmContext* context, const BiReadPosition& p, Cursor at) {
  const BiControl& c = bilog::control();
  const int32_t used = usedOf(c, rlBiBlockGet(context, at.block));
  if (at.offset < used) return false;
  // A later block of the pass holding notes: blocks are written in order,
  // so the log did not end here.
  const int32_t next = at.block + 1;
  if (next < p.cluster + c.clusterBlocks && inPass(c, rlBiBlockGet(context, next), next, p.cluster, p.counter) &&
      usedOf(c, rlBiBlockGet(context, next)) > kBiBlockHeader) {
    return false;
  }
  return !laterClusterFollows(context, p);
}

// Reads up to `limit` bytes from `at` on, leaving `at` after the last one
// the log holds: true when the log holds fewer.
bool endsWithin(DsmContext* context, const BiReadPosition& p, Cursor& at, int32_t limit) {
  uint8_t byte = 0;
  for (int32_t n = 0; n < limit; ++n) {
    if (!readForward(context, p.cluster, p.counter, at, &byte, 1)) return true;
  }
  return false;
}

// True when `block` is the last block the log's writer wrote: nothing of
// the log follows the bytes it holds. A write cut by a power failure can
// leave such a block with its header saying more than its bytes hold.
bool lastBlockWritten(DsmContext* context, const BiReadPosition& p, int32_t block) {
  return nothingAfter(context, p, {block, usedOf(bilog::control(), rlBiBlockGet(context, block))});
}

// True when a whole note (its length in range, its suffix repeating it)
// starts at `at`.
bool wholeNoteAt(DsmContext* context, const BiReadPosition& p, Cursor at) {
  uint8_t prefix[2];
  if (!readForward(context, p.cluster, p.counter, at, prefix, 2)) return false;
  const int length = getU16BE(prefix);
  if (length < kNoteHeaderSize || length > kFramedNoteMax) return false;
  std::vector<uint8_t> rest(static_cast<size_t>(length - 2));
  if (!readForward(context, p.cluster, p.counter, at, rest.data(), rest.size())) return false;
  return getU16BE(rest.data() + rest.size() - 2) == length;
}

// The end of a log whose writer stopped in the middle of a note: the note
// at `p` is not whole and nothing follows it. The reader stops before it.
bool stopAtCutOffEnd(BiReadPosition& p) {
  p.end = true;
  return false;
}

// The end of a log whose last block write was torn: the note at `p` does
// not frame; the reader stops before it.
bool stopAtTornBlock(DsmContext* context, BiReadPosition& p, int length) {
  dbLogMessage(context, "%BThe before-image log ends at block %l offset %l: a note of length %i there is torn.",
               {{int64_t{p.block}, int64_t{p.offset}, length}});
  return stopAtCutOffEnd(p);
}

}  // namespace

bool rlBiReadPrev(DsmContext* context, BiAddress* position, std::vector<uint8_t>* framed) {
  if (!rlBiControl() || (position->block == 0 && position->offset == 0)) return false;
  const BiControl& c = bilog::control();
  if (position->block < 0 || position->block >= c.logBlocks) return false;
  const int32_t cluster = bilog::clusterOf(c, position->block);
  const uint32_t counter = clusterCounter(context, cluster);
  if (!inPass(c, rlBiBlockGet(context, position->block), position->block, cluster, counter)) return false;
  Cursor at{position->block, position->offset + 1};
  uint8_t suffix[2];
  if (!readBackward(context, cluster, counter, at, suffix, 2)) return false;
  const int length = getU16BE(suffix);
  if (length < kNoteHeaderSize || length > kFramedNoteMax) {
    bilog::damage(context, kMsgBiBackwardLength, {{length, 0}});
  }
  framed->assign(static_cast<size_t>(length), 0);
  at = {position->block, position->offset + 1};
  if (!readBackward(context, cluster, counter, at, framed->data(), framed->size()) ||
      getU16BE(framed->data()) != length) {
    const int prefix = framed->empty() ? 0 : getU16BE(framed->data());
    bilog::damage(context, kMsgBiBackwardLength, {{length, prefix}});
  }
  if (at.offset > bilog::firstOffsetOf(c, at.block)) {
    *position = {at.block, at.offset - 1};
  } else if (at.block != cluster) {
    const std::vector<uint8_t> image = rlBiBlockGet(context, at.block - 1);
    *position = {at.block - 1, usedOf(c, image) - 1};
  } else {
    *position = endOfPreviousCluster(context, cluster, counter);
  }
  return true;
}

BiReadPosition rlBiReadStart(DsmContext* context, int32_t cluster) {
  BiReadPosition position;
  position.block = cluster;
  position.offset = kBiClusterHeader;
  position.counter = clusterCounter(context, cluster);
  position.cluster = cluster;
  return position;
}

bool rlrdnxt(DsmContext* context, BiReadPosition* position, std::vector<uint8_t>* framed) {
  const BiControl& c = bilog::control();
  BiReadPosition& p = *position;
  int32_t used = 0;  // the bytes the block the note starts in holds
  for (;;) {
    if (p.end) return false;
    used = usedOf(c, rlBiBlockGet(context, p.block));
    if (p.offset < used) break;
    if (used >= c.blockSize) {
      const int32_t next = p.block + 1;
      if (next < p.cluster + c.clusterBlocks && inPass(c, rlBiBlockGet(context, next), next, p.cluster, p.counter)) {
        p.block = next;
        p.offset = kBiBlockHeader;
        continue;
      }
    }
    const auto next = static_cast<int32_t>(loadLE32(rlBiBlockGet(context, p.cluster).data() + kBiNext));
    const uint32_t counter = clusterCounter(context, next);
    if (counter == kBiCounterSettingUp || counter == 0 || next == c.nextCluster || next == p.cluster) {
      p.end = true;
      return false;
    }
    if (counter <= p.counter) {
      bilog::damage(context, kMsgBiNextCounter, {{static_cast<int64_t>(p.counter), static_cast<int64_t>(counter)}});
    }
    p = rlBiReadStart(context, next);
  }
  // A note is whole when its length is in range, the blocks' used counts
  // cover it and its suffix repeats its prefix. A note that is not whole
  // is the end of the log when nothing follows it (its writer stopped in
  // the middle of it); before the end it is damage.
  const bool inBlock = p.offset + 2 <= used;
  const Cursor start{p.block, p.offset};
  Cursor at = start;
  uint8_t prefix[2];
  if (!readForward(context, p.cluster, p.counter, at, prefix, 2)) {
    if (nothingAfter(context, p, at)) return stopAtCutOffEnd(p);
    bilog::damageFormat(context, "%GInvalid note length %i", {{0}});
  }
  const int length = getU16BE(prefix);
  if (length < kNoteHeaderSize || length > kFramedNoteMax) {
    // Too few bytes follow for any whole note: a prefix cut in writing.
    Cursor end = start;
    if (endsWithin(context, p, end, kNoteHeaderSize) && nothingAfter(context, p, end)) return stopAtCutOffEnd(p);
    // A length out of range in the last block written: that block's write
    // was torn, and the log ends before the note.
    if (lastBlockWritten(context, p, p.block)) return stopAtTornBlock(context, p, length);
    bilog::damage(context, kMsgBiForwardLength, {{length}});
  }
  framed->assign(static_cast<size_t>(length), 0);
  std::memcpy(framed->data(), prefix, 2);
  const bool whole = inBlock && p.offset + length <= used;
  if (!readForward(context, p.cluster, p.counter, at, framed->data() + 2, framed->size() - 2)) {
    if (nothingAfter(context, p, at)) return stopAtCutOffEnd(p);
    bilog::damageFormat(context, "%GInvalid note length %i", {{length}});
  }
  const int suffix = getU16BE(framed->data() + length - 2);
  if (suffix != length) {
    if (nothingAfter(context, p, at)) return stopAtCutOffEnd(p);
    // A torn last block, unless a whole note follows the bad one.
    if (lastBlockWritten(context, p, at.block) && !wholeNoteAt(context, p, at)) {
      return stopAtTornBlock(context, p, length);
    }
    if (whole) {
      bilog::damageFormat(context, "%G rlrdnxt: note prefix and suffix lengths don't match %i %i",
                          {{length, suffix}});
    }
    bilog::damage(context, kMsgBiSuffixDiffers, {{length, suffix}});
  }
  p.block = at.block;
  p.offset = at.offset;
  return true;
}
