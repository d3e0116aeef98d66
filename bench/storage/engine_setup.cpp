/*
 * Creates benchmark databases and runs engine sessions on them in two ways. One opens the areas
 * itself and plugs in a log that keeps nothing; the other hands the whole start to dbEngineOpen.
 * Both begin with a private environment, use its own user, put the pool size into the shared
 * control block before the pool is needed, and end in freeContext. The files of a run are found by
 * name prefix, which is how they are removed or synced.
 */
#include "bench/storage/engine_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/om/engine_open.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"

namespace bench {
namespace {

// Runs on for the life of the process: opening another session does not restart it, so numbers
// continue across runs.
uint64_t noteCount = 0;
TxeControl txe{};
// The lambdas capture nothing, so they convert to plain function pointers and keep their state in
// the two variables above. Each note gets the next number but the same end address.
const BiLogMethods kCountingLog{
    [](DsmContext*, std::span<const uint8_t>, BiAddress* end) {
      *end = {1, 1};
      return ++noteCount;
    },
    [](DsmContext*) { return int32_t{1}; }, [](DsmContext*) { return uint16_t{0}; },
    [](DsmContext*) { return &txe; }, nullptr, nullptr};

// The format is printed as it stands, with its placeholders unfilled, because the arguments are
// ignored.
int printMessage(void*, int, const char* format, int number, MsgArgs) {
  std::fprintf(stderr, "engine message %d %s\n", number, format ? format : "");
  return 0;
}
int dropMessage(void*, int, const char*, int, MsgArgs) { return 0; }

// The environment pointer is cleared so that the context does not reach dbContextFree holding
// freed memory.
void freeContext(DsmContext* context) {
  dbShmDetach(context);
  dbEnvironmentFree(context->environment);
  context->environment = nullptr;
  dbContextFree(context);
}

}  // namespace

int createDatabase(const std::string& db, uint32_t fixedKb, int recordBits, int clusterKb, bool afterImage,
                   bool metaSchema) {
  KvdbCreateOptions create;
  create.metaSchema = metaSchema;
  if (afterImage) create.aiExtents = {{false, 0}};
  create.db = db;
  create.blockSize = kBlockSize;
  create.clusterKb = clusterKb;
  create.areas = {{recordBits, {{false, 0}}}};
  // Inserted at the front so the fixed extent precedes the variable one: 2048 gives {true, 2048},
  // {false, 0}.
  if (fixedKb > 0) create.areas[0].extents.insert(create.areas[0].extents.begin(), {true, fixedKb});
  std::string error;
  if (kvdbCreate(create, &error) != 0) {
    std::fprintf(stderr, "kvdb: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int createRunDatabase(const std::filesystem::path& dir, const std::string& name, int clusterKb, bool afterImage) {
  // The name acts as a prefix here, so a run called "a" also clears the files of "ab".
  removeRunFiles(dir, name);
  return createDatabase((dir / name).string(), 0, 6, clusterKb, afterImage);
}

void setPoolSize(DsmContext* context, int buffers) {
  context->environment->control->bufferCount = buffers;
  // Zeroed so that dbSettingsNormalize works out the hash size for the new count.
  context->environment->control->bufferHash = 0;
  dbSettingsNormalize(context);
}

// Stops at the first failure and leaves the areas already opened for the caller to close.
int openAreas(DsmContext* context, const KvdbCheckResult& check) {
  if (bkAreaTableNew(context, kAreaTableEntries) != 0) return 1;
  for (const AreaRecord& area : check.areas) {
    std::vector<AreaExtentSpec> extents;
    for (const ExtentRecord& extent : check.extents) {
      if (extent.area == area.number) extents.push_back({static_cast<uint8_t>(extent.flags), extent.sizeKb, extent.path});
    }
    if (bkOpenArea(context, 0, static_cast<uint32_t>(area.type), area.number, area.recordBits, kBlockSize, extents) != 0) {
      return 1;
    }
  }
  return 0;
}

int openWithCountingLog(DsmContext* context, const std::string& db, int buffers) {
  if (dbPrivateEnvironmentOpen(context, kBlockSize) != 0 || openAreas(context, kvdbCheck(db)) != 0) return 1;
  // Must come before bmInitPool, which builds the pool from these settings.
  setPoolSize(context, buffers);
  context->environment->control->integrity = 1;
  // Blocks are written without waiting for the disk, as SQLite writes with
  // synchronous off.
  context->environment->control->reliableWrite = 0;
  context->user = context->environment->ownUser;
  rlSetBiLog(&kCountingLog);
  // A pool larger than the private environment's memory is message 650.
  if (const int status = bmInitPool(context); status != 0) {
    std::fprintf(stderr, "bench: %d buffers do not fit the private environment (%d)\n", buffers, status);
    return 1;
  }
  return 0;
}

// Calls no flush itself; a caller that wants block writes timed calls bmFlushAll beforehand, as
// the index benchmark does.
void closeWithCountingLog(DsmContext* context) {
  rlSetBiLog(nullptr);
  bkCloseAllExtents(context);
  bkScratchFree(context);
  freeContext(context);
}

int openEngine(DsmContext* context, const std::string& db, int buffers, int logBuffers) {
  if (dbPrivateEnvironmentOpen(context, kBlockSize) != 0) return 1;
  // The path, user, log buffers and pool size are all in place before dbEngineOpen runs.
  context->environment->path = db;
  context->user = context->environment->ownUser;
  if (logBuffers > 0) context->environment->control->biBuffers = static_cast<int16_t>(logBuffers);
  setPoolSize(context, buffers);
  context->environment->control->integrity = 1;
  if (const int status = dbEngineOpen(context, 0); status != 0) {
    std::fprintf(stderr, "bench: the engine's open failed (%d)\n", status);
    return 1;
  }
  return 0;
}

void closeEngine(DsmContext* context) {
  dbEngineClose(context);
  freeContext(context);
}

DsmContext* newDsmContext(const std::string& db, int access, int buffers, bool quiet) {
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0) return nullptr;
  // Both callbacks share one signature, so either can be cast to the generic function type the
  // setter takes.
  dsmContextSetVoidFunction(context, kTagMessageCallback,
                            reinterpret_cast<DsmVoidFunction>(quiet ? dropMessage : printMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, access);
  dsmContextSetLong(context, kTagBufferCount, buffers);
  return context;
}

std::vector<uint8_t> recordBytes(long i, int version) {
  std::vector<uint8_t> out(kRecordBytes);
  // The cast keeps the sum modulo 256: record 10, byte 0, version 0 gives 310, stored as 54. The
  // next version changes every byte, while records 256 apart have equal contents.
  for (int k = 0; k < kRecordBytes; ++k) out[static_cast<size_t>(k)] = static_cast<uint8_t>(i * 31 + k * 7 + version);
  return out;
}

std::vector<std::filesystem::path> runFiles(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. An empty prefix matches every entry.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  return out;
}

void removeRunFiles(const std::filesystem::path& dir, const std::string& prefix) {
  // The list is complete before the first removal, so the directory is not changed while it is
  // being iterated.
  for (const auto& path : runFiles(dir, prefix)) std::filesystem::remove(path);
}

void syncRunFiles(const std::filesystem::path& dir, const std::string& prefix) {
  for (const auto& path : runFiles(dir, prefix)) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    // A read-only descriptor is enough, since fsync works on the file and not on what this
    // descriptor wrote. Files that cannot be opened are skipped.
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
}

}  // namespace bench
