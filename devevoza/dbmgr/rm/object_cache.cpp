/*
 * Answers where a table or index is stored from a fixed set of entries in shared memory. Until
 * omCacheInit has published the cache, lookups go straight to the virtual rule and the reader, and
 * inserts are refused. From then on an entry is either on the free list or on both a hash chain
 * and the ring, and these lists change under the MTL_OM latch. A lookup tries the cache, then the
 * virtual objects, then the installed reader, whose answer is inserted on the way back.
 */
#include "devevoza/dbmgr/rm/object_cache.h"

#include <limits>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"

namespace {

constexpr int kMsgCacheNoRoom = 7134;
constexpr int kDefaultEntries = 512;
constexpr int kMaxEntries = 65535;

ObjectCacheEntry* entryAt(DsmContext* context, ShmPtr pointer) {
  return pointer ? static_cast<ObjectCacheEntry*>(stAddress(context, pointer)) : nullptr;
}

ObjectCache* cacheOf(DsmContext* context) { return context->environment->objectCache; }

// Unsigned arithmetic makes a negative number wrap instead of giving a negative index. With 131
// buckets table 5 falls in bucket 5, while index 5 gives 32773 and falls in bucket 23.
uint32_t bucketOf(const ObjectCache* cache, int type, int number) {
  return (static_cast<uint32_t>(type) * 32768u + static_cast<uint32_t>(number) - 32768u) % cache->buckets;
}

// Entries sort by type, then number.
bool sortsBefore(const ObjectCacheEntry* e, int type, int number) {
  return e->type < static_cast<uint32_t>(type) || (e->type == static_cast<uint32_t>(type) && e->number < number);
}

// The caller must hold the latch. The chain is sorted, so the first entry not below the key
// decides: it is the match, or the key is absent.
ObjectCacheEntry* find(DsmContext* context, ObjectCache* cache, int type, int number) {
  for (ObjectCacheEntry* e = entryAt(context, cache->bucket[bucketOf(cache, type, number)]); e;
       e = entryAt(context, e->hashNext)) {
    if (!sortsBefore(e, type, number)) {
      return e->type == static_cast<uint32_t>(type) && e->number == number ? e : nullptr;
    }
  }
  return nullptr;
}

void ringUnlink(DsmContext* context, ObjectCache* cache, ObjectCacheEntry* e) {
  // An entry that is its own successor is the last one left.
  if (e->ringNext == e->self) {
    cache->ringHead = 0;
  } else {
    entryAt(context, e->ringPrevious)->ringNext = e->ringNext;
    entryAt(context, e->ringNext)->ringPrevious = e->ringPrevious;
    if (cache->ringHead == e->self) cache->ringHead = e->ringNext;
  }
  --cache->ringCount;
}

// The most recently used end: just before the head.
void ringAppend(DsmContext* context, ObjectCache* cache, ObjectCacheEntry* e) {
  ObjectCacheEntry* head = entryAt(context, cache->ringHead);
  if (head == nullptr) {
    e->ringNext = e->ringPrevious = e->self;
    cache->ringHead = e->self;
  } else {
    // In a ring of one, last and head are the same entry, and the assignments still give a correct
    // ring of two.
    ObjectCacheEntry* last = entryAt(context, head->ringPrevious);
    e->ringPrevious = last->self;
    e->ringNext = head->self;
    last->ringNext = e->self;
    head->ringPrevious = e->self;
  }
  ++cache->ringCount;
}

// The bucket comes from the entry's own type and number, so this must run before they are
// overwritten for reuse. It also clears hashNext, so the free list link has to be set afterwards.
void chainUnlink(DsmContext* context, ObjectCache* cache, ObjectCacheEntry* e) {
  ShmPtr* link = &cache->bucket[bucketOf(cache, static_cast<int>(e->type), e->number)];
  while (*link != 0 && *link != e->self) link = &entryAt(context, *link)->hashNext;
  if (*link == e->self) *link = e->hashNext;
  e->hashNext = 0;
}

void chainInsert(DsmContext* context, ObjectCache* cache, ObjectCacheEntry* e) {
  ShmPtr* link = &cache->bucket[bucketOf(cache, static_cast<int>(e->type), e->number)];
  // Stops at the first entry that does not sort below the new one, keeping the order find depends
  // on.
  while (*link != 0 && sortsBefore(entryAt(context, *link), static_cast<int>(e->type), e->number)) {
    link = &entryAt(context, *link)->hashNext;
  }
  e->hashNext = *link;
  *link = e->self;
}

// A table or index of the virtual system tables: described, never stored.
bool virtualObject(int type, int number, ObjectDescriptor* out) {
  // The bound is exclusive: -16384 is an ordinary object, -16385 a virtual one.
  if (number >= kObjectVirtualBelow || (type != kOmTable && type != kOmIndex)) return false;
  *out = {};
  out->value16 = number;
  out->value32 = type == kOmTable ? 2 : 1;
  out->attributes = type == kOmTable ? 0 : 1;
  return true;
}

// Ties the latch to a scope, so that the early returns below release it too.
struct CacheLatch {
  DsmContext* context;
  explicit CacheLatch(DsmContext* c) : context(c) { latchLock(c, MTL_OM); }
  ~CacheLatch() { latchUnlock(context, MTL_OM); }
  CacheLatch(const CacheLatch&) = delete;
  CacheLatch& operator=(const CacheLatch&) = delete;
};

}  // namespace

// Writes the settled counts back because omCacheInit lays out memory from them. An unset count
// becomes 512 entries; a quarter is 128, the next prime gives 131 buckets, and the size is (131 +
// 14 * 512 + 14) * 4 = 29252 bytes.
size_t omCacheSize(DsmContext* context) {
  DbSharedControl* control = context->environment->control;
  int32_t n = control->objectCacheEntries;
  if (n <= 0) n = kDefaultEntries;
  if (n > kMaxEntries) n = kMaxEntries;
  const int32_t b = utNextPrime(n / 4);
  if (n < b) n = b;
  control->objectCacheEntries = n;
  control->objectCacheHash = b;
  return (static_cast<size_t>(b) + 14 * static_cast<size_t>(n) + 14) * 4;
}

int omCacheInit(DsmContext* context) {
  const size_t bytes = omCacheSize(context);
  // Zeroed memory already stands for empty chains, an empty ring and an empty free list.
  auto* cache = static_cast<ObjectCache*>(stGetZeroedEx(context, bkSharedPool(context), bytes, 0));
  if (cache == nullptr) {
    dbMessageNumber(context, kMsgCacheNoRoom);
    return kOmErrNoRoom;
  }
  const DbSharedControl* control = context->environment->control;
  cache->buckets = static_cast<uint32_t>(control->objectCacheHash);
  auto* entries = reinterpret_cast<ObjectCacheEntry*>(cache->bucket + cache->buckets);
  // Counting down leaves entry 0 at the front of the free list.
  for (int32_t i = control->objectCacheEntries - 1; i >= 0; --i) {
    entries[i].self = stSharedPointer(context, &entries[i]);
    entries[i].hashNext = cache->freeHead;
    cache->freeHead = entries[i].self;
  }
  cache->freeLeft = static_cast<uint32_t>(control->objectCacheEntries);
  // Published last, since the other functions take a non-null pointer as a finished cache.
  context->environment->objectCache = cache;
  return 0;
}

namespace {
// An ordinary variable outside the shared pool, so each process has to install its own reader.
OmObjectReader objectReader = nullptr;
}  // namespace

int omObjectLookup(DsmContext* context, int type, int number, ObjectDescriptor* out) {
  if (ObjectCache* cache = cacheOf(context)) {
    // The latch covers just this block. The reader below runs without it, so two callers may miss
    // the same object together; omCacheInsert then ignores the second copy.
    CacheLatch latch(context);
    if (cache->lookups == std::numeric_limits<uint32_t>::max()) {
      cache->lookups = 0;
      cache->inserts = 0;
    }
    ++cache->lookups;
    if (ObjectCacheEntry* e = find(context, cache, type, number)) {
      *out = e->object;
      ringUnlink(context, cache, e);
      ringAppend(context, cache, e);
      return 0;
    }
  }
  if (virtualObject(type, number, out)) return 0;
  // A miss reads the object's _StorageObject record, once the object
  // manager has installed its reader, and caches what it read.
  if (objectReader == nullptr) return kOmErrNotFound;
  // Read into a local, so that out stays unchanged when the reader or the insert fails.
  ObjectDescriptor read;
  if (const int status = objectReader(context, type, number, &read); status != 0) return status;
  if (cacheOf(context) != nullptr) {
    if (const int status = omCacheInsert(context, type, number, read); status != 0) return status;
  }
  *out = read;
  return 0;
}

void omSetObjectReader(OmObjectReader reader) { objectReader = reader; }

int omIdToArea(DsmContext* context, int type, int number, int32_t* area) {
  if (context->environment->databaseKind != kDatabaseOrdinary) {
    *area = kAreaSchema;
    return 0;
  }
  if (type == kOmTable && number == 0) {
    dbLogMessage(context, "%GomIdToArea called with 0 objectNumber");
  }
  ObjectDescriptor object;
  const int status = omObjectLookup(context, type, number, &object);
  if (status == 0) *area = object.area;
  return status;
}

int omCacheInsert(DsmContext* context, int type, int number, const ObjectDescriptor& object) {
  ObjectCache* cache = cacheOf(context);
  if (cache == nullptr) return kOmErrNoRoom;
  CacheLatch latch(context);
  ++cache->inserts;
  // An object already cached keeps its old descriptor; a changed one must be uncached first.
  if (find(context, cache, type, number) != nullptr) return 0;
  ObjectCacheEntry* e = entryAt(context, cache->freeHead);
  if (e != nullptr) {
    cache->freeHead = e->hashNext;
    --cache->freeLeft;
  } else {
    // With no free entry left, the ring head, the least recently used, is taken over.
    e = entryAt(context, cache->ringHead);
    if (e == nullptr) return kOmErrNoRoom;
    ringUnlink(context, cache, e);
    chainUnlink(context, cache, e);
  }
  e->type = static_cast<uint32_t>(type);
  e->number = number;
  e->object = object;
  chainInsert(context, cache, e);
  ringAppend(context, cache, e);
  return 0;
}

void omObjectUncache(DsmContext* context, int type, int number) {
  ObjectCache* cache = cacheOf(context);
  if (cache == nullptr) return;
  CacheLatch latch(context);
  ObjectCacheEntry* e = find(context, cache, type, number);
  if (e == nullptr) return;
  chainUnlink(context, cache, e);
  ringUnlink(context, cache, e);
  // hashNext doubles as the free list link, which is why chainUnlink has to come first.
  e->hashNext = cache->freeHead;
  cache->freeHead = e->self;
  ++cache->freeLeft;
}
