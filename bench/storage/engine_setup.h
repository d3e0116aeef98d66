// The storage benchmarks' engine set-up: a generated database in a private
// environment, its areas opened (or the engine's own single-user open), the
// buffer pool sized as a configured start sizes it, and the files of one
// run found by their common name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvdb.h"

struct DsmContext;
struct BiLogMethods;

namespace bench {

inline constexpr int kBlockSize = 4096;

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Work>
double timed(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return secondsSince(start);
}

// The number of the one data area createDatabase makes.
inline constexpr int kDataArea = 7;

// A database of `db` with one data area (kDataArea): a fixed extent of
// `fixedKb` (none for 0) and a variable one after it, with the meta tables
// when `metaSchema`; 0, or 1 after a message.
int createDatabase(const std::string& db, uint32_t fixedKb, int recordBits = 5, int clusterKb = 1024,
                   bool afterImage = false, bool metaSchema = false);

// The database `name` of `dir` made anew for one run (the files of an
// earlier run of that name removed first), its data area with records of
// up to 64 per block and no fixed extent; 0, or 1 after a message.
// With `afterImage`, after-imaging is on into one variable after-image
// extent.
int createRunDatabase(const std::filesystem::path& dir, const std::string& name, int clusterKb,
                      bool afterImage = false);

// The buffer pool's size and its hash table sized for it: the private
// environment was set up for its default pool.
void setPoolSize(DsmContext* context, int buffers);

// Every area `check` lists opened with its extents, in a new area table: 0,
// or 1.
int openAreas(DsmContext* context, const KvdbCheckResult& check);

// A private environment with every area of the database opened, integrity
// on, blocks written without waiting for the disk, and a log that numbers
// the notes and keeps none; the pool of `buffers` is made. 0, or 1 after a
// message.
int openWithCountingLog(DsmContext* context, const std::string& db, int buffers);
// Closes what openWithCountingLog opened and frees the context.
void closeWithCountingLog(DsmContext* context);

// The engine's single-user open of the database with its before-image log
// on disk (reliable write and integrity on). 0, or 1 after a message.
// `logBuffers` sets the before-image log's buffers (0: the default).
int openEngine(DsmContext* context, const std::string& db, int buffers, int logBuffers = 0);
// The clean close, then the environment and the context freed.
void closeEngine(DsmContext* context);

// The access kinds of a storage-manager context.
inline constexpr int kAccessBroker = 1;
inline constexpr int kAccessSelfService = 2;
inline constexpr int kAccessSingleUser = 3;

// A context for the storage manager's exported calls on `db`: its name, the
// environment kind of a database on disk, `access` and a pool of `buffers`;
// engine messages go to stderr, or nowhere when `quiet`. nullptr when no
// context is made.
DsmContext* newDsmContext(const std::string& db, int access, int buffers, bool quiet);

// The records the benchmarks write: kRecordBytes bytes made from the
// record's number and a version (an update writes the next one).
inline constexpr int kRecordBytes = 100;
std::vector<uint8_t> recordBytes(long i, int version = 0);

// The files of a run: those of `dir` whose names begin with `prefix`.
std::vector<std::filesystem::path> runFiles(const std::filesystem::path& dir, const std::string& prefix);
void removeRunFiles(const std::filesystem::path& dir, const std::string& prefix);
// Makes what was written to them reach the disk.
void syncRunFiles(const std::filesystem::path& dir, const std::string& prefix);

}  // namespace bench
