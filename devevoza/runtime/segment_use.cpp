/*
 * Counts the uses of execution-buffer segments and pins them in memory, freeing a segment when its
 * last use is released. In-place segments are counted like others but never pinned or unpinned
 * here.
 */
#include "devevoza/runtime/segment_use.h"

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/session/messages.h"

namespace {

// A number beyond the table is reported, while an unused entry (size 0) gives null silently.
SegEntry* usedEntry(uint16_t segment) {
  if (!xbRegs.table || segment >= xbRegs.capacity) {
    msgn(kMsgSegBeyondTable, {static_cast<int64_t>(segment)});
    return nullptr;
  }
  SegEntry& entry = xbRegs.table[segment];
  return entry.size ? &entry : nullptr;
}

bool inPlace(const SegEntry& entry) { return entry.block.flags & kXbInPlace; }

}  // namespace

// True only if this call set the pin, so a caller can leave another holder's pin alone.
bool rcSegPin(uint16_t segment) {
  SegEntry* entry = usedEntry(segment);
  if (!entry || inPlace(*entry) || (entry->block.flags & kXbPinned)) return false;
  xbSegmentPin(segment, true);
  return true;
}

void rcSegUnpin(uint16_t segment) {
  SegEntry* entry = usedEntry(segment);
  if (entry && !inPlace(*entry)) xbSegmentPin(segment, false);
}

void rcSegUse(uint16_t segment) {
  if (SegEntry* entry = usedEntry(segment)) ++entry->useCount;
}

void rcSegRelease(uint16_t* segment, bool clear) {
  if (*segment == kXbNoSegment) return;
  SegEntry* entry = usedEntry(*segment);
  if (!entry) return;
  if (entry->useCount <= 0) {
    // A second release of the same use: report it, never free twice.
    msgt(kTextUseCountLow);
    return;
  }
  // From a count of 3, the releases do nothing, then unpin, then free.
  if (--entry->useCount == 1) {
    if (entry->data && !inPlace(*entry)) xbSegmentPin(*segment, false);
    return;
  }
  if (entry->useCount > 0) return;
  xbSegmentFree(*segment);
  if (clear) *segment = kXbNoSegment;
}

void rcSegReleaseSigned(int16_t* segment, bool clear) {
  if (*segment < 0) return;
  uint16_t number = static_cast<uint16_t>(*segment);
  rcSegRelease(&number, clear);
  *segment = rcSegSigned(number);
}
