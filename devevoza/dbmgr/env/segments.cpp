/*
 * Creates, opens and removes the POSIX shared memory segments of a database and ties them into one
 * shared pool. The creating process clears what a crashed one left, computes a total size, builds
 * the segments in order and moves the control block into them; an attaching process opens segment
 * 0, learns from it how many more there are, and resolves the stored pointers to its own
 * addresses. The registry remembers each mapping's size and name, while the environment's segment
 * table makes pointers into it usable. A segment has to be in that table before pointers into it
 * are made or followed.
 */
#include "devevoza/dbmgr/env/segments.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"

namespace {

constexpr mode_t kObjectMode = 0660;

// ---- The segment registry: every segment this process maps, by whole name.

struct RegistryEntry {
  SegmentHeader* base;
  size_t size;
  std::string name;
};

// Holds the mapped size that munmap needs later. Pointers to entries go stale once an entry is
// added or dropped, so callers copy what they need first.
std::vector<RegistryEntry>& registry() {
  static std::vector<RegistryEntry> entries;
  return entries;
}

RegistryEntry* registryFind(const void* base) {
  for (RegistryEntry& entry : registry()) {
    if (entry.base == base) return &entry;
  }
  return nullptr;
}

void registryDrop(const void* base) {
  auto& entries = registry();
  std::erase_if(entries, [base](const RegistryEntry& entry) { return entry.base == base; });
  if (entries.empty()) entries.shrink_to_fit();
}

// Forgets a segment's index in the table (the view is gone).
void tableForget(SegmentTable* table, const void* base) {
  if (!table) return;
  // Private indices are left alone. A size of 0 marks an empty entry, so stAddress refuses a
  // pointer into the view that is gone.
  for (int index = kFirstSharedIndex; index < kSegmentIndices; ++index) {
    if (table->sizes[index] != 0 &&
        table->bases[index] + (uint64_t{static_cast<uint32_t>(index)} << kShmIndexShift) ==
            reinterpret_cast<uint64_t>(base)) {
      table->bases[index] = 0;
      table->sizes[index] = 0;
    }
  }
}

// Maps a named object read-write; null on failure with errno set.
SegmentHeader* mapObject(int fd, size_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : static_cast<SegmentHeader*>(view);
}

void messageNameError(DsmContext* context, int number, const std::string& name, int error) {
  dbMessageNumber(context, number, {{name.c_str(), error}});
}

}  // namespace

// ---- Segments --------------------------------------------------------------------

SegmentHeader* shmSegmentCreate(DsmContext* context, ShmDescriptor* descriptor) {
  DbEnvironment* environment = context->environment;
  // The count of existing segments is also the number of the next one, so numbers run from 0 to
  // 20.
  const int number = descriptor->count;
  if (number >= kMaxSharedSegments) return nullptr;
  const auto size = static_cast<size_t>(std::min<uint64_t>(descriptor->nextSize, kSegmentSpan));
  const std::string name = shmObjectName(kShmPrefix, descriptor->path, number);
  // O_EXCL makes creation fail when the name exists, so a segment of another process is not taken
  // over. Names left by a crash have to be removed beforehand, as dbShmCreate does.
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kObjectMode);
  if (fd < 0) {
    messageNameError(context, kMsgSegmentNotCreated, name, errno);
    return nullptr;
  }
  // The umask must not narrow what every process of the database needs.
  fchmod(fd, kObjectMode);
  SegmentHeader* segment = nullptr;
  // A new object has length 0, and touching a page past its end would raise SIGBUS, so it gets its
  // size before it is mapped. The added bytes read as zero.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) segment = mapObject(fd, size);
  // Saved at once, because close and shm_unlink may overwrite errno before it is reported. The
  // mapping itself outlives the descriptor.
  const int error = errno;
  close(fd);
  if (!segment) {
    shm_unlink(name.c_str());
    messageNameError(context, kMsgSegmentNotCreated, name, error);
    return nullptr;
  }
  registry().push_back({segment, size, name});
  // The size is passed in because the header is still zero and could not supply it. Without this
  // entry, stSharedPointer below would find the segment in no region and give it a private index,
  // which means nothing to other processes.
  shmSegmentRegister(environment->segments, segment, number, static_cast<uint32_t>(size));

  const uint32_t usable = static_cast<uint32_t>(size) - kSegmentOverhead;
  if (number == 0) {
    // The pool header is carved from the segment's own space: the area is
    // appended to a provisional header first, which is then copied there.
    StoragePool provisional;
    stPoolInit(context, &provisional, 0);
    provisional.sharedMarker = kPoolShared;
    stAreaAppend(context, &provisional, segment->area, usable);
    auto* header = static_cast<StoragePool*>(stCarve(context, &provisional, sizeof(StoragePool)));
    *header = provisional;
    descriptor->poolHeader = header;
    segment->poolHeader = stSharedPointer(context, header);
    // Word 0 holds the slot count and process ids start at word 2. Ten slots therefore take 12
    // words, or 48 bytes.
    const size_t tableBytes = 4 * (static_cast<size_t>(descriptor->slots) + 2);
    auto* processes = static_cast<int32_t*>(stCarveZeroed(context, header, tableBytes));
    processes[0] = descriptor->slots;
    descriptor->processTable = processes;
    segment->processTable = stSharedPointer(context, processes);
    descriptor->first = segment;
    // The table is freshly zeroed, so the creator takes word 2, the first slot.
    shmProcessRegister(descriptor);
  } else {
    stAreaAppend(context, descriptor->poolHeader, segment->area, usable);
    descriptor->last->next = stSharedPointer(context, segment);
  }
  segment->creatorAddress = 0;
  segment->number = static_cast<int16_t>(number);
  segment->self = stSharedPointer(context, segment);
  segment->next = 0;
  // A path of 300 bytes or more fills the field without a terminating zero; the comparison in
  // dbShmAttach is bounded to the same length for that reason.
  std::memset(segment->path, 0, kSegmentPathBytes);
  std::memcpy(segment->path, descriptor->path.data(),
              std::min(descriptor->path.size(), kSegmentPathBytes));
  // shmSegmentCheck turns away a segment without this value, and a newly sized object, being all
  // zero, does not have it.
  segment->magic = kSegmentMagic;
  segment->version = kSegmentVersion;
  segment->size = static_cast<uint32_t>(size);
  descriptor->last = segment;
  descriptor->count = static_cast<int16_t>(number + 1);
  // Attaching processes read the count from segment 0 to know how many segments to open, so it is
  // updated with each new one.
  descriptor->first->count = descriptor->count;
  if (number == 0) {
    // Measured after the pool header and the process table have been carved out.
    descriptor->segment0Space = reinterpret_cast<PoolArea*>(segment->area)->freeBytes;
  }
  return segment;
}

namespace {

// The shared pool's growth for the environment that created the segments:
// one more segment with room for the request. Any other process cannot add
// segments, and gets null.
PoolArea* addSharedPoolSegment(DsmContext* context, uint32_t request) {
  ShmDescriptor* descriptor = context->environment->shm;
  if (!descriptor || !descriptor->creator) return nullptr;
  // Rounds up to a multiple of 8192. A request of 10000 becomes 10388 with the segment header, and
  // then 16384.
  const uint64_t needed = (uint64_t{request} + kSegmentOverhead + 8191) & ~uint64_t{8191};
  descriptor->nextSize = std::max(descriptor->nextSize, needed);
  SegmentHeader* segment = shmSegmentCreate(context, descriptor);
  return segment ? reinterpret_cast<PoolArea*>(segment->area) : nullptr;
}

}  // namespace

SegmentHeader* shmSegmentOpen(DsmContext* context, const std::string& path, int number,
                              bool report) {
  // This maps the object and enters it in the registry, but not in the segment table; callers
  // register it themselves before following its pointers. With report false a missing segment is
  // no error, which lets dbShmCreate probe for an old one.
  const std::string name = shmObjectName(kShmPrefix, path, number);
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (report) {
      if (errno == ENOENT) {
        dbMessageNumber(context, kMsgNotRunning, {{path.c_str()}});
      } else {
        messageNameError(context, kMsgSegmentNotOpened, name, errno);
      }
    }
    return nullptr;
  }
  struct stat facts {};
  SegmentHeader* segment = nullptr;
  // An object shorter than the segment header, such as one created but not yet sized, is refused,
  // since reading its header would run past its end.
  if (fstat(fd, &facts) == 0 && static_cast<size_t>(facts.st_size) >= kSegmentOverhead) {
    segment = mapObject(fd, static_cast<size_t>(facts.st_size));
  }
  close(fd);
  if (!segment) {
    if (report) messageNameError(context, kMsgSegmentNotOpened, name, 0);
    return nullptr;
  }
  registry().push_back({segment, static_cast<size_t>(facts.st_size), name});
  return segment;
}

// On a wrong magic the view is unmapped here, so the caller must go on with the returned value and
// not with the pointer it passed in. The object's name stays.
SegmentHeader* shmSegmentCheck(DsmContext* context, SegmentHeader* segment) {
  if (segment->magic == kSegmentMagic) return segment;
  dbMessageNumber(context, kMsgBadMagic);
  shmSegmentUnmap(context, segment);
  return nullptr;
}

void shmSegmentUnmap(DsmContext* context, SegmentHeader* segment) {
  // The size comes from the registry, not from the header. A base that is not registered is
  // ignored, so a repeated call does nothing. The entry is dropped last because its size is still
  // needed for munmap.
  RegistryEntry* entry = registryFind(segment);
  if (!entry) return;
  tableForget(shmContextTable(context), segment);
  munmap(segment, entry->size);
  registryDrop(segment);
}

int shmSegmentRelease(DsmContext* context, const std::string& path, int number) {
  const std::string name = shmObjectName(kShmPrefix, path, number);
  for (RegistryEntry& entry : registry()) {
    if (entry.name == name) {
      SegmentHeader* segment = entry.base;
      shmSegmentUnmap(context, segment);
      shm_unlink(name.c_str());
      // Returning at once matters: unmapping erased the entry, which invalidates both the loop and
      // its reference. The unlink uses the local name for the same reason.
      return 0;
    }
  }
  return -1;
}

void shmDetachAll(DsmContext* context, ShmDescriptor* descriptor) {
  // The slot is cleared first, because the process table lies in segment 0 and is gone after the
  // loop. Index 0 means that no slot was taken, as slots start at word 2.
  if (descriptor->processTable && descriptor->processIndex > 0) {
    descriptor->processTable[descriptor->processIndex] = 0;
  }
  SegmentTable* table = shmContextTable(context);
  SegmentHeader* segment = descriptor->first;
  while (segment) {
    // The link and the name are read before the unmap, which takes away both the header holding
    // the link and the registry entry holding the name.
    SegmentHeader* next =
        segment->next ? static_cast<SegmentHeader*>(shmAddress(table, segment->next)) : nullptr;
    RegistryEntry* entry = registryFind(segment);
    std::string name = entry ? entry->name : std::string();
    shmSegmentUnmap(context, segment);
    // Only the creator removes names; a process that merely attached leaves them for the others.
    if (descriptor->creator && !name.empty()) shm_unlink(name.c_str());
    segment = next;
  }
  descriptor->first = descriptor->last = nullptr;
  descriptor->processTable = nullptr;
  descriptor->poolHeader = nullptr;
}

int shmProcessRegister(ShmDescriptor* descriptor) {
  int32_t* table = descriptor->processTable;
  const int32_t slots = table[0];
  // With 10 slots this visits words 2 to 11. A word of 0 or less is free, and when none is, the
  // result is -1 and processIndex keeps its value.
  for (int32_t word = 2; word < slots + 2; ++word) {
    if (table[word] <= 0) {
      table[word] = static_cast<int32_t>(getpid());
      descriptor->processIndex = static_cast<int16_t>(word);
      return 0;
    }
  }
  return -1;
}

int shmProcessCountAlive(DsmContext* context, const SegmentHeader* segment0) {
  // stAddress needs segment 0 in the segment table already. A process whose state cannot be read
  // counts as alive, so doubt keeps the segments in place.
  const auto* table = static_cast<const int32_t*>(stAddress(context, segment0->processTable));
  int alive = 0;
  for (int32_t word = 2; word < table[0] + 2; ++word) {
    if (table[word] > 0 && !utProcessGone(context, table[word])) ++alive;
  }
  return alive;
}

int shmSegmentsCreate(DsmContext* context, ShmDescriptor* descriptor, uint64_t total) {
  // Drops the segments built so far, names included when the descriptor is the creator's, and sets
  // the count back so that numbering would start at 0 again.
  auto fail = [&] {
    shmDetachAll(context, descriptor);
    descriptor->count = 0;
    return -1;
  };
  uint64_t remaining = total;
  uint64_t needed = 0;
  while (remaining > 0) {
    // A total of 300 MB gives segments of 128, 128 and 44 MB.
    descriptor->nextSize = std::min<uint64_t>(remaining, kSegmentSpan);
    SegmentHeader* segment = shmSegmentCreate(context, descriptor);
    if (!segment) return fail();
    if (needed == 0) {
      // Worked out once, from the first segment's size, so that an impossible total fails early
      // with its own message. 300 MB needs 3 segments; 2700 MB would need 22, one over the
      // maximum.
      needed = (total + segment->size - 1) / segment->size;
      if (needed > kMaxSharedSegments) {
        dbLogMessage(context, "%BNeed %l shared memory segments which exceeds Devevoza maximum of %l",
                     {{static_cast<int64_t>(needed), int64_t{kMaxSharedSegments}}});
        return fail();
      }
    }
    remaining -= segment->size;
  }
  return 0;
}

void dbShmRemoveNames(const std::string& path, int slots) {
  // Tries each possible number, since the existing count is not known here; unlinking a missing
  // name simply fails and is ignored. Ten slots mean 12 semaphore names: the one for -1 and those
  // for 0 to 10.
  for (int number = 0; number < kMaxSharedSegments; ++number) {
    shm_unlink(shmObjectName(kShmPrefix, path, number).c_str());
  }
  sem_unlink(shmObjectName(kSemPrefix, path, -1).c_str());
  for (int slot = 0; slot <= slots; ++slot) {
    sem_unlink(shmObjectName(kSemPrefix, path, slot).c_str());
  }
}

int dbShmCreate(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  auto* descriptor = new ShmDescriptor{};
  descriptor->path = environment->path;
  descriptor->slots = static_cast<int16_t>(environment->control->totalSlots);
  descriptor->creator = true;

  if (SegmentHeader* old = shmSegmentOpen(context, descriptor->path, 0, false)) {
    if (old->magic == kSegmentMagic) {
      // The old segment is registered just long enough to resolve its process table; size 0 takes
      // the size from its own header.
      shmSegmentRegister(environment->segments, old, 0, 0);
      if (shmProcessCountAlive(context, old) > 0) {
        // A read-only open goes on beside the running database, privately.
        const bool readOnly = environment->readOnly;
        dbMessageNumber(context, readOnly ? kMsgReadOnlyBesideRunning : kMsgShmInUse);
        shmSegmentUnmap(context, old);
        delete descriptor;
        return readOnly ? 0 : -1;
      }
      // No process of the database lives: its creator crashed. POSIX
      // names outlive it, so its segments and semaphores are removed here.
      const auto* processes = static_cast<const int32_t*>(stAddress(context, old->processTable));
      // Copied out before the unmap, because the process table goes away with the view.
      const int slots = processes[0];
      shmSegmentUnmap(context, old);
      dbShmRemoveNames(descriptor->path, slots);
    } else {
      shmSegmentCheck(context, old);
      shm_unlink(shmObjectName(kShmPrefix, descriptor->path, 0).c_str());
    }
  }
  // Tested only after the probe above, so that a database with private memory is also checked
  // against running processes. The result is 0 with no shared descriptor set.
  if (environment->privateMemory) {
    delete descriptor;
    return 0;
  }
  const uint32_t total = dbShmSizeCompute(context, environment->control->blockSize);
  if (total == 0 || shmSegmentsCreate(context, descriptor, total) != 0) {
    delete descriptor;
    return -1;
  }
  auto* control = static_cast<DbSharedControl*>(
      stCarve(context, descriptor->poolHeader, sizeof(DbSharedControl)));
  // The control block is copied before the private one is freed, and the environment switches to
  // the copy afterwards. Only a block marked privateControl came from the global pool and goes
  // back there.
  std::memcpy(control, environment->control, sizeof(DbSharedControl));
  if (environment->privateControl) stFree(context, stGlobalPool(), environment->control);
  environment->privateControl = false;
  environment->control = control;
  // Segment 0 carries this pointer for dbShmAttach, which has no other way to find the control
  // block.
  descriptor->first->control = stSharedPointer(context, control);
  control->sharedPool = stSharedPointer(context, descriptor->poolHeader);
  environment->shm = descriptor;
  // addSharedPoolSegment takes the descriptor from environment->shm, so the two are set together,
  // once creation has succeeded.
  environment->growSharedPool = addSharedPoolSegment;
  return 0;
}

int dbShmAttach(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  auto* descriptor = new ShmDescriptor{};
  descriptor->path = environment->path;
  // Starts at 1 so that segment 0 is opened, then takes the count stored there. With a count of 3
  // the loop goes on to numbers 1 and 2.
  int count = 1;
  for (int number = 0; number < count; ++number) {
    SegmentHeader* segment = shmSegmentOpen(context, descriptor->path, number, true);
    if (segment) segment = shmSegmentCheck(context, segment);
    if (segment && segment->version != kSegmentVersion) {
      dbMessageNumber(context, kMsgBadVersion, {{segment->version, kSegmentVersion}});
      shmSegmentUnmap(context, segment);
      segment = nullptr;
    }
    if (segment && number == 0 &&
        std::strncmp(segment->path, descriptor->path.c_str(), kSegmentPathBytes) != 0) {
      // A hashed name met another database's memory.
      messageNameError(context, kMsgSegmentNotOpened,
                       shmObjectName(kShmPrefix, descriptor->path, 0), 0);
      shmSegmentUnmap(context, segment);
      segment = nullptr;
    }
    if (!segment) {
      shmDetachAll(context, descriptor);
      delete descriptor;
      return -1;
    }
    // Each segment gets the index its creator used, so a stored pointer names the same bytes in
    // every attached process, although the mapped addresses may differ.
    shmSegmentRegister(environment->segments, segment, number, 0);
    if (number == 0) {
      descriptor->first = segment;
      count = segment->count;
    }
    descriptor->last = segment;
  }
  SegmentHeader* first = descriptor->first;
  descriptor->count = static_cast<int16_t>(count);
  // Pointers are resolved only now, with all segments registered, because a pool or table may lie
  // in any of them.
  descriptor->processTable = static_cast<int32_t*>(stAddress(context, first->processTable));
  descriptor->slots = static_cast<int16_t>(descriptor->processTable[0]);
  descriptor->poolHeader = static_cast<StoragePool*>(stAddress(context, first->poolHeader));
  shmProcessRegister(descriptor);
  if (environment->privateControl) stFree(context, stGlobalPool(), environment->control);
  environment->privateControl = false;
  // The control block comes first, since the latch, user and server tables are found through
  // pointers stored in it.
  environment->control = static_cast<DbSharedControl*>(stAddress(context, first->control));
  environment->latches = static_cast<LatchTable*>(stAddress(context, environment->control->latchTable));
  environment->userTable =
      static_cast<UserControl*>(stAddress(context, environment->control->userTable));
  environment->serverTable =
      static_cast<uint8_t*>(stAddress(context, environment->control->serverTable));
  environment->shm = descriptor;
  return 0;
}

void dbShmDetach(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  ShmDescriptor* descriptor = environment->shm;
  if (!descriptor) return;
  // The environment lets go of its addresses before the views are unmapped, so none is left
  // pointing at memory that is gone. A second call finds shm null and returns.
  environment->shm = nullptr;
  environment->growSharedPool = nullptr;
  environment->control = nullptr;
  environment->latches = nullptr;
  environment->userTable = nullptr;
  environment->serverTable = nullptr;
  shmDetachAll(context, descriptor);
  delete descriptor;
}

uint32_t dbShmSpace(const DbEnvironment* environment) {
  if (!environment->shm || !environment->shm->first) return 0;
  // Covers the area of segment 0 alone; space in later segments is not counted.
  return reinterpret_cast<const PoolArea*>(environment->shm->first->area)->freeBytes;
}

StoragePool* dbShmTablePool(const DbEnvironment* environment) {
  return environment->shm ? environment->shm->poolHeader : environment->pool;
}

// ---- Size ------------------------------------------------------------------------

uint32_t dbShmSizeCompute(DsmContext* context, int blockSize) {
  // The sum is kept in double so that a total beyond 32 bits is seen by the limit test instead of
  // wrapping. It is narrowed only after that test, and 0 tells dbShmCreate that the size was
  // refused.
  const DbSharedControl& c = *context->environment->control;
  const double users = c.totalSlots;
  const double txn = std::min(c.globalTxnEntries, 1000000);
  // An entry count of 0 is taken as 512 and larger counts stop at 65535. The prime is sought from
  // a quarter of that, 128 in the first case.
  double objects = c.objectCacheEntries == 0 ? 512 : std::min(c.objectCacheEntries, 65535);
  const double objectPrime = utNextPrime(static_cast<int64_t>(objects) / 4);
  objects = std::max(objects, objectPrime);
  // With -1 the size follows the slots: 100 of them give 300 × 100 + 16384 = 46384 bytes.
  const double fixedPool = c.fixedPoolSize == -1 ? 300 * users + 16384 : c.fixedPoolSize;

  double sum = 120.0 * c.serverSlots;
  sum += 808 * users + 20 * users + 16 * users + 152;
  sum += 6400 + 2788 + 620 + 880 + 16568 + 448 + 48 + 5828;
  // A block size of 4096 becomes 4100 after rounding, and 4276 with the 176 bytes added. Two
  // buffers beyond the configured count are included.
  sum += (double((blockSize + 7) & ~3) + 176) * (double(c.bufferCount) + 2);
  sum += 4.0 * c.bufferHash;
  sum += 32 * (double(c.userSlots) + txn) + 8 + 20.0 * c.userSlots + 4;
  sum += (216 + 16388) * double(c.biBuffers);
  sum += (192 + 16388) * double(c.aiBuffers);
  sum += 16.0 * c.lockHash + 32.0 * c.lockEntries;
  sum += (objectPrime + 14 * objects + 14) * 4;
  sum += 188 * txn;
  // The division is on integers: 4096 gives 4 × 8000 + 204 = 32204 bytes.
  sum += double(blockSize / 1024) * 8000 + 204;
  sum += fixedPool;
  sum += 8.0 * c.semSetFactor;
  sum += 16.0 * c.statsRanges[1] + 20.0 * c.statsRanges[3];
  sum += pmCalcMemRequired(context, 448, 16580);
  if (sum > double(kShmSizeLimit)) {
    dbMessageNumber(context, kMsgShmTooLarge, {{static_cast<int64_t>(sum / 1e6)}});
    dbMessageNumber(context, kMsgShmLimit, {{3544}});
    return 0;
  }
  return static_cast<uint32_t>(sum);
}
