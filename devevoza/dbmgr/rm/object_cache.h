// The object cache: where each storage object (type 1 table, 2 index;
// signed 16-bit number) lives, kept in the database's shared pool as hash
// chains sorted by type and number and a recently-used ring; when it is
// full the least recently used entry is reused. Virtual system tables and
// their indexes (numbers below -16384) are described without an entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;

inline constexpr int kOmTable = 1;
inline constexpr int kOmIndex = 2;
inline constexpr int kObjectVirtualBelow = -16384;
inline constexpr int kOmErrNotFound = -20011;
inline constexpr int kOmErrNoRoom = -1222;

struct ObjectDescriptor {
  int32_t area = 0;
  int32_t objectBlock = 0;
  int32_t root = 0;
  int32_t attributes = 0;  // bit 0 unique index, bit 1 word index
  int32_t value32 = 0;
  int32_t value16 = 0;
};

// 14 words: type, number, the six descriptor values, hash link, ring links
// (previous, next), itself, two spare.
struct ObjectCacheEntry {
  uint32_t type;
  int32_t number;
  ObjectDescriptor object;
  ShmPtr hashNext;
  ShmPtr ringPrevious;
  ShmPtr ringNext;
  ShmPtr self;
  uint32_t spare[2];
};
static_assert(sizeof(ObjectCacheEntry) == 56);

// 14 header words, then the bucket heads, then the entries.
struct ObjectCache {
  uint32_t buckets;     // 0
  uint32_t freeLeft;    // 1
  ShmPtr ringHead;      // 2: the least recently used entry
  uint32_t reserved3;
  uint32_t ringCount;   // 4
  uint32_t reserved5[2];
  ShmPtr freeHead;      // 7
  uint32_t lookups;     // 8
  uint32_t inserts;     // 9
  uint32_t reserved10[4];
  ShmPtr bucket[1];     // 14: `buckets` heads
};
static_assert(offsetof(ObjectCache, bucket) == 56);

// Bytes the cache takes; settles the entry and bucket counts in the
// database control.
size_t omCacheSize(DsmContext* context);
// 0, or -1222 after message 7134 when the pool has no room.
int omCacheInit(DsmContext* context);
// 0, or -20011 when the object is neither cached nor virtual.
int omObjectLookup(DsmContext* context, int type, int number, ObjectDescriptor* out);
// What a miss of a real object reads (the object manager's omObjectRead);
// without one a miss is kOmErrNotFound.
using OmObjectReader = int (*)(DsmContext* context, int type, int number, ObjectDescriptor* out);
void omSetObjectReader(OmObjectReader reader);
int omIdToArea(DsmContext* context, int type, int number, int32_t* area);
int omCacheInsert(DsmContext* context, int type, int number, const ObjectDescriptor& object);
void omObjectUncache(DsmContext* context, int type, int number);
