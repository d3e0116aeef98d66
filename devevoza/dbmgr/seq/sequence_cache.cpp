// The sequence cache: segment 0 holds the user sequences (numbers 0 to
// N-1, 33-byte names carved at build), each further segment the next N
// "$" sequences (129-byte names carved on first use). Entries are found by
// number (segment, then the entry) or by name through 97 hash chains.
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/seq/sequence_internal.h"
#include "devevoza/support/dbut_strings.h"

namespace {

// The name-hash permutation: every process must use the same one, since
// one process builds the chains that another searches.
constexpr uint8_t kHashPermutation[256] = {
    41,  223, 252, 167, 87,  75,  120, 9,   63,  142, 250, 141, 103, 12,  153, 170,
    226, 158, 134, 109, 118, 228, 140, 145, 62,  45,  115, 204, 247, 221, 78,  69,
    146, 60,  135, 126, 107, 218, 110, 148, 67,  159, 100, 52,  180, 71,  7,   183,
    46,  15,  182, 157, 172, 248, 123, 42,  104, 240, 214, 4,   219, 194, 190, 43,
    212, 143, 99,  83,  36,  21,  229, 227, 155, 152, 29,  92,  197, 198, 58,  242,
    130, 48,  56,  147, 68,  8,   11,  94,  119, 112, 114, 209, 128, 127, 251, 178,
    222, 20,  171, 216, 237, 49,  5,   116, 70,  98,  19,  144, 236, 230, 206, 203,
    81,  245, 85,  213, 217, 10,  32,  93,  215, 3,   163, 173, 124, 80,  47,  117,
    136, 210, 57,  101, 249, 77,  86,  108, 175, 111, 132, 6,   39,  162, 243, 177,
    205, 105, 13,  27,  254, 14,  133, 191, 53,  1,   207, 17,  59,  241, 40,  37,
    185, 26,  84,  106, 122, 169, 125, 186, 64,  211, 28,  233, 161, 246, 188, 34,
    238, 139, 91,  224, 31,  22,  196, 76,  55,  138, 220, 151, 38,  25,  168, 73,
    232, 165, 82,  156, 244, 154, 35,  225, 97,  176, 234, 2,   137, 74,  72,  149,
    102, 96,  54,  166, 174, 235, 65,  187, 255, 16,  201, 199, 202, 253, 189, 164,
    150, 113, 193, 195, 66,  44,  184, 160, 24,  0,   51,  61,  231, 179, 95,  239,
    129, 181, 200, 89,  192, 79,  50,  23,  88,  33,  90,  30,  208, 131, 121, 18,
};

SeqSegment* segmentAt(DsmContext* context, ShmPtr pointer) {
  return pointer == 0 ? nullptr : static_cast<SeqSegment*>(stAddress(context, pointer));
}

// The entry array lies directly behind the segment header in one allocation, which is why
// seqCacheSize adds the two sizes.
SeqEntry* entriesOf(SeqSegment* segment) { return reinterpret_cast<SeqEntry*>(segment + 1); }

SeqSegment* firstSegment(DsmContext* context) {
  return segmentAt(context, context->environment->control->sequenceCache);
}

// The damaged-cache exit: an entry or chain that does not hold together.
[[noreturn]] void damagedCache(DsmContext* context, int what) {
  // `what` tells the checks apart: 1 is an entry whose stored number is not the one asked for, 2 a
  // chain with an index out of range or more than N steps, 3 an entry whose segment is not in the
  // segment chain.
  dbLogMessage(context, "%GThe sequence cache is damaged (check %d).", {{what}});
  dsmThrowFatal(context, 2, 2);
}

// Builds the segment unlinked; the caller publishes it. Heads and next fields are set to -1
// because 0, which the zeroed storage holds, is a valid entry index. Entry i gets number base + i,
// so with N = 2000 and base 2000 the numbers run from 2000 to 3999. Null when the segment or a
// name buffer cannot be had.
SeqSegment* newSegment(DsmContext* context, int base, bool userNames) {
  const int n = seqPerBlock(context);
  auto* segment = static_cast<SeqSegment*>(stGetZeroedEx(context, bkSharedPool(context), seqCacheSize(context), 0));
  if (!segment) return nullptr;
  for (int16_t& head : segment->heads) head = -1;
  SeqEntry* entries = entriesOf(segment);
  for (int i = 0; i < n; ++i) {
    entries[i].next = -1;
    entries[i].bucket = -1;
    entries[i].number = static_cast<int16_t>(base + i);
    if (userNames) {
      void* name = stGetZeroedEx(context, bkSharedPool(context), kSeqUserNameMax + 1, 0);
      if (!name) return nullptr;
      entries[i].name = stSharedPointer(context, name);
    }
  }
  return segment;
}

// The segment after `segment` (whose entries are numbered from base - N),
// made and chained when missing and `create`; null when there is none.
SeqSegment* followingSegment(DsmContext* context, SeqSegment* segment, int base, bool create) {
  SeqSegment* next = segmentAt(context, segment->next);
  if (next || !create) return next;
  next = newSegment(context, base, false);
  if (next) segment->next = stSharedPointer(context, next);
  return next;
}

bool isSystemName(const char* name) { return name[0] == '$'; }

}  // namespace

// Each 1024 bytes of block count for 250 four-byte values, 1000 bytes, which leaves room for the
// 16 bytes in front of them: an 8192-byte block has 2000 values, ending at byte 16 + 8000 = 8016.
// 0 when the schema area has no descriptor.
int seqPerBlock(DsmContext* context) {
  const AreaDescriptor* schema = bkAreaDescriptor(context, kAreaSchema);
  return schema ? schema->blockSize / 1024 * 250 : 0;
}

// Runs two bytes through the same permutation from different start values and joins them to a
// 16-bit number before taking the remainder. Case matters to the result, so the name must be
// upper-cased first, as seqLookupName does.
int seqNameHash(const char* name) {
  uint8_t h1 = 0;
  uint8_t h2 = 31;
  for (const char* c = name; *c; ++c) {
    h1 = kHashPermutation[h1 ^ static_cast<uint8_t>(*c)];
    h2 = kHashPermutation[h2 ^ static_cast<uint8_t>(*c)];
  }
  return (h2 * 256 + h1) % kSeqBuckets;
}

size_t seqCacheSize(DsmContext* context) {
  return sizeof(SeqSegment) + sizeof(SeqEntry) * static_cast<size_t>(seqPerBlock(context));
}

// A second call finds the pointer set and returns 0 without building again. The pointer is stored
// once the segment is complete; on -1 it stays 0.
int seqCacheInit(DsmContext* context) {
  DbSharedControl* control = context->environment->control;
  if (control->sequenceCache != 0) return 0;
  SeqSegment* segment = newSegment(context, 0, true);
  if (!segment) return -1;
  control->sequenceCache = stSharedPointer(context, segment);
  return 0;
}

char* seqEntryName(DsmContext* context, const SeqEntry* entry) {
  return entry->name == 0 ? nullptr : static_cast<char*>(stAddress(context, entry->name));
}

SeqEntry* seqEntryInSegment(DsmContext* context, int number, bool create) {
  const int n = seqPerBlock(context);
  SeqSegment* segment = firstSegment(context);
  if (!segment || number < 0 || n == 0) return nullptr;
  // With N = 2000, number 4005 steps over the segments based at 0 and 2000 to the one based at
  // 4000 and takes its entry 5. Without `create` a segment that is not there yet gives null.
  for (int s = 0; segment && s < number / n; ++s) segment = followingSegment(context, segment, (s + 1) * n, create);
  if (!segment) return nullptr;
  SeqEntry* entry = &entriesOf(segment)[number % n];
  if (entry->number != number) damagedCache(context, 1);
  if (entry->name == 0 && create) {
    void* name = stGetZeroedEx(context, bkSharedPool(context), kSeqSystemNameMax + 1, 0);
    if (!name) return nullptr;
    entry->name = stSharedPointer(context, name);
  }
  return entry;
}

// The latch covers the lookup alone: the caller gets the entry with no latch held, so its fields
// can change under it.
SeqEntry* seqFindByNumber(DsmContext* context, int number, bool create) {
  latchLock(context, MTL_SEQ);
  SeqEntry* entry = seqEntryInSegment(context, number, create);
  latchUnlock(context, MTL_SEQ);
  return entry;
}

SeqEntry* seqLookupName(DsmContext* context, const char* given) {
  // The cache holds names upper-cased (as the load reads them), so a name
  // is found whatever its case.
  char name[kSeqSystemNameMax + 1];
  // A longer name cannot be in the cache and would not fit the buffer below.
  if (std::strlen(given) > kSeqSystemNameMax) return nullptr;
  dbut_capscop(name, given);
  const int n = seqPerBlock(context);
  const int bucket = seqNameHash(name);
  SeqSegment* segment = firstSegment(context);
  // The first character picks the segments: a "$" name starts behind segment 0, any other name is
  // looked for in segment 0 alone.
  if (segment && isSystemName(name)) segment = segmentAt(context, segment->next);
  for (; segment; segment = segmentAt(context, segment->next)) {
    SeqEntry* entries = entriesOf(segment);
    int steps = 0;
    for (int16_t i = segment->heads[bucket]; i != -1; i = entries[i].next) {
      // A chain stays within its segment, so it has at most N entries; more steps than that mean
      // it runs in a circle.
      if (i < 0 || i >= n || ++steps > n) damagedCache(context, 2);
      const SeqEntry& e = entries[i];
      const char* stored = seqEntryName(context, &e);
      // Reserved entries match as well; numberOfName sorts them out by their state.
      if (e.state != kSeqFree && e.bucket == bucket && stored && std::strcmp(stored, name) == 0) return &entries[i];
    }
    if (!isSystemName(name)) break;
  }
  return nullptr;
}

SeqEntry* seqFindByName(DsmContext* context, const char* name) {
  latchLock(context, MTL_SEQ);
  SeqEntry* entry = seqLookupName(context, name);
  latchUnlock(context, MTL_SEQ);
  return entry;
}

namespace {

// The segment of an entry (the caller holds latch 10).
SeqSegment* seqSegmentOf(DsmContext* context, const SeqEntry* entry) {
  const int n = seqPerBlock(context);
  SeqSegment* segment = firstSegment(context);
  for (int s = 0; segment && s < entry->number / n; ++s) segment = segmentAt(context, segment->next);
  if (!segment) damagedCache(context, 3);
  return segment;
}

}  // namespace

// Puts the entry at the head of its chain. It must have its name and must not be in a chain
// already, since its next field is overwritten. Chains hold the place within the segment, not the
// number: with N = 2000, number 2003 is stored as 3.
void seqHashInsert(DsmContext* context, SeqEntry* entry) {
  SeqSegment* segment = seqSegmentOf(context, entry);
  const int n = seqPerBlock(context);
  entry->bucket = static_cast<int16_t>(seqNameHash(seqEntryName(context, entry)));
  entry->next = segment->heads[entry->bucket];
  segment->heads[entry->bucket] = static_cast<int16_t>(entry->number % n);
}

void seqHashRemove(DsmContext* context, SeqEntry* entry) {
  if (entry->state == kSeqReserved || entry->bucket < 0) {
    entry->state = kSeqFree;
    entry->bucket = -1;
    entry->next = -1;
    return;
  }
  SeqSegment* segment = seqSegmentOf(context, entry);
  SeqEntry* entries = entriesOf(segment);
  const int n = seqPerBlock(context);
  const auto self = static_cast<int16_t>(entry->number % n);
  // `link` points at the field that leads to the current entry, the head or a predecessor's next,
  // so one store unlinks the entry wherever it stands in the chain.
  int16_t* link = &segment->heads[entry->bucket];
  int steps = 0;
  while (*link != -1 && *link != self) {
    if (*link < 0 || *link >= n || ++steps > n) damagedCache(context, 2);
    link = &entries[*link].next;
  }
  if (*link == self) {
    *link = entry->next;
  } else {
    // An entry missing from its chain is reported, and it is still marked free below.
    dbMessageNumber(context, kMsgSeqNotInChain, {{std::string(seqEntryName(context, entry))}});
  }
  entry->next = -1;
  entry->bucket = -1;
  entry->state = kSeqFree;
}

// Picks an entry without marking it: the caller must change its state before it lets go of the
// latch, or the next search returns the same one.
SeqEntry* seqFirstFree(DsmContext* context, bool system) {
  const int n = seqPerBlock(context);
  SeqSegment* segment = firstSegment(context);
  int base = 0;
  if (system && segment) {
    base = n;
    segment = followingSegment(context, segment, base, true);
  }
  while (segment) {
    SeqEntry* entries = entriesOf(segment);
    for (int i = 0; i < n; ++i) {
      // Fetched again with `create` so that a "$" entry used for the first time gets its name
      // buffer.
      if (entries[i].state == kSeqFree) return seqEntryInSegment(context, base + i, true);
    }
    if (!system) return nullptr;
    base += n;
    segment = followingSegment(context, segment, base, true);
  }
  return nullptr;
}
