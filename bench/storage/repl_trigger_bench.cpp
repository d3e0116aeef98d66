// The cost of the replication triggers: record creates (with their
// prime-index entry, 1,000 a transaction) of a replicated table, each
// writing its change record and its three index entries, against the same
// number of creates of a table that is not replicated, in one database
// whose master block enables replication. One run; the change records
// written must number the replicated creates, else the run fails.
//
//   kv_repl_trigger_bench [--records N] [--dir D]
//     defaults 1000000 records a table, the temporary directory.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/repl/replication_cache.h"
#include "devevoza/dbmgr/repl/replication_triggers.h"
#include "tests/devevoza_dbmgr_vst/replication_tables.h"

namespace {

namespace fs = std::filesystem;

// `plain` has the same fields and the same unique prime index as `replicated`, so the two loads
// differ only in the replication. The table names are looked up again as strings in replicate(),
// load() and main(): rename them together.
const std::string kSchema = std::string(kReplicationTables) + R"schema(
TABLE replicated
FIELD num integer
FIELD name character
INDEX num UNIQUE PRIMARY ON num
TABLE ct-replicated
FIELD changeid integer
FIELD num integer
FIELD created integer
FIELD kind character
FIELD r character
FIELD changed integer
FIELD site integer
INDEX ct-prime UNIQUE PRIMARY ON changeid
INDEX CTTstamp ON changed
INDEX CTIkey UNIQUE ON num
TABLE plain
FIELD num integer
FIELD name character
INDEX num UNIQUE PRIMARY ON num
)schema";

// Writes at most `size` bytes and returns how many, so a longer text is cut: "bench" with a size
// of 3 gives "BEN" and 3. The bytes are unsigned, which keeps the argument of toupper in the range
// it accepts.
int upperCase(void*, const uint8_t* text, int length, uint8_t* key, int size) {
  const int n = std::min(length, size);
  for (int i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(std::toupper(text[i]));
  return n;
}

// One connection, opened twice in a run: for the schema's records, then for the loads. There is no
// destructor, so close() has to be called. `level` is handed by address to each transaction call
// and has to last from a begin to its commit.
struct Session {
  DsmContext* context = nullptr;
  int level = 0;
  bool open(const std::string& db) {
    context = bench::newDsmContext(db, bench::kAccessSingleUser, 4000, true);
    if (!context || dsmUserConnect(context, "bench", kConnectSingleUser) != 0) return false;
    // Set on the context, which close() deletes, so each open sets it anew.
    context->collationCallback = upperCase;
    return true;
  }
  void close() {
    if (context) {
      dsmUserDisconnect(context, 0);
      dsmContextDelete(context);
    }
    // Makes a second close() do nothing.
    context = nullptr;
  }
  int transaction(int kind) { return dsmTransaction(context, &level, kind, nullptr, nullptr); }
};

// A record of `table` with field 2 the number and field 3 a name, and its
// prime-index entry: 0, or the failing status.
int create(DsmContext* context, const PdrFileInfo& table, const PdrIndexBlock& prime, int32_t number,
           const char* name) {
  uint8_t image[256];
  int size = 0;
  std::string text = name;
  RecFieldValue v{};
  v.type = kRecCharacter;
  // The value points into `text`, which has to stay alive and unchanged until recPutField has run.
  v.value.bytes = {reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size())};
  // `size` goes by address through the three calls and ends as the record's length in the
  // descriptor below. The first failure skips the rest.
  if (recRecordInit(table.table, image, sizeof image, &size, 3) != kRecOk ||
      recPutLONG(image, sizeof image, &size, 2, 0, number, kRecValue) != kRecOk ||
      recPutField(image, sizeof image, &size, 3, 0, &v) != kRecOk) {
    return -1;
  }
  DsmRecordDesc d{0, table.table, image, static_cast<uint32_t>(size), sizeof image};
  // The record comes before its index entry. When the entry fails the record is not taken back
  // here: load() stops without committing.
  if (const int status = dsmRecordCreate(context, &d, 0); status != 0) return status;
  DsmKey key{};
  return pdrCreateGenericKeyEntry(context, &d, &prime, prime.indexNumber, &key, kPdrKeyCreate);
}


// The replication schema's records: replication on, "replicated" (table id
// 1) with its change table, the local site and the change-id sequence.
bool replicate(Session& s) {
  // One record to write: `fields` is the count given to recRecordInit, and each pair is a field
  // number and its value. A table's first column is field 2, so dVer with a count of 2 has a
  // single column, set to 1.
  struct Row {
    const char* table;
    int fields;
    std::vector<std::pair<int, std::string>> texts;
    std::vector<std::pair<int, int32_t>> integers;
  };
  const Row rows[] = {
      {"dVer", 2, {}, {{2, 1}}},
      {"dWSTS", 11, {{3, "replicated"}, {4, "ct-replicated"}, {5, "PUB"}}, {{2, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}}},
      {"dCnf", 5, {{2, "PD_LOCAL_SITEID"}, {4, "1"}}, {{3, 0}, {5, 0}}},
      {"dIDBDef", 4, {{2, "PDCBENCH"}, {4, "PDCID"}}, {{3, 1}}},
  };
  // The four records and the sequence share one transaction. An early return leaves it
  // uncommitted, and main then ends the run.
  if (s.transaction(kTxnBegin) != 0) return false;
  for (const Row& r : rows) {
    PdrFileInfo file;
    if (pdrGetFileNum(s.context, "", r.table, &file) != 0) return false;
    uint8_t image[512];
    int size = 0;
    if (recRecordInit(file.table, image, sizeof image, &size, r.fields) != kRecOk) return false;
    for (const auto& [field, value] : r.integers) recPutLONG(image, sizeof image, &size, field, 0, value, kRecValue);
    for (const auto& [field, value] : r.texts) {
      std::string text = value;
      RecFieldValue v{};
      v.type = kRecCharacter;
      v.value.bytes = {reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                       static_cast<uint32_t>(text.size())};
      recPutField(image, sizeof image, &size, field, 0, &v);
    }
    DsmRecordDesc d{0, file.table, image, static_cast<uint32_t>(size), sizeof image};
    if (dsmRecordCreate(s.context, &d, 0) != 0) return false;
    PdrIndexBlock prime{};
    prime.indexNumber = static_cast<uint16_t>(file.primeIndex);
    DsmKey key{};
    // The key's components are loaded into `prime` first, as the entry's key is built from them.
    if (pdrCacheKeyComps(s.context, file.primeRecordId, &prime) != 0 ||
        pdrCreateGenericKeyEntry(s.context, &d, &prime, prime.indexNumber, &key, kPdrKeyCreate) != 0) {
      return false;
    }
  }
  DsmSequence sequence{};
  sequence.maximum = 2000000000;
  sequence.increment = 1;
  sequence.number = -1;
  // The name is the dIDBDef record's "PDCBENCH" with a "$" in front: keep the two in step.
  std::strcpy(sequence.name, "$PDCBENCH");
  return dsmSeqCreate(s.context, &sequence) == 0 && s.transaction(kTxnCommit) == 0;
}

// Creates `records` records of `table`: the seconds taken, or -1.
double load(Session& s, const char* name, long records) {
  PdrFileInfo table;
  if (pdrGetFileNum(s.context, "", name, &table) != 0) return -1;
  PdrIndexBlock prime{};
  prime.indexNumber = static_cast<uint16_t>(table.primeIndex);
  // The lookups are done once, before the clock starts, so the time covers only transactions and
  // creates.
  if (pdrCacheKeyComps(s.context, table.primeRecordId, &prime) != 0) return -1;
  bool ok = true;
  const double seconds = bench::timed([&] {
    for (long i = 0; i < records && ok; ++i) {
      // With 2,500 records, transactions begin at i = 0, 1000 and 2000 and commit at 999, 1999 and
      // 2499; the last test closes the short batch. After a failure nothing more is committed and
      // the loop ends.
      if (i % 1000 == 0 && s.transaction(kTxnBegin) != 0) ok = false;
      // Numbers run from 1 without repeats, as the unique index on `num` needs.
      if (ok && create(s.context, table, prime, static_cast<int32_t>(i + 1), "name of a record") != 0) ok = false;
      if (ok && (i % 1000 == 999 || i + 1 == records) && s.transaction(kTxnCommit) != 0) ok = false;
    }
  });
  return ok ? seconds : -1;
}

// Counts by walking the prime index, so a record without its entry there is not counted. -1 means
// that the table or the cursor could not be had.
long countRecords(Session& s, const char* name) {
  PdrFileInfo table;
  if (pdrGetFileNum(s.context, "", name, &table) != 0) return -1;
  int cursor = -1;
  if (dsmCursorCreate(s.context, table.table, table.primeIndex, &cursor, 0) != 0) return -1;
  long n = 0;
  int64_t id = 0;
  // A nonzero status ends the walk, be it the end of the index or an error; an error shows up in
  // main as a count that is too low.
  for (int mode = kCxModeFirst; dsmCursorFind(s.context, cursor, nullptr, nullptr, 1, mode, 0, nullptr, &id, nullptr) == 0;
       mode = kCxModeNext) {
    ++n;
  }
  dsmCursorDelete(s.context, cursor, 0);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const std::string name = "kv_repl_trigger_bench";
  bench::removeRunFiles(dir, name);
  KvdbCreateOptions options;
  options.db = (dir / name).string();
  options.metaSchema = true;
  options.blockSize = bench::kBlockSize;
  options.areas = {{6, {{false, 0}}}};
  options.schemaFile = (dir / (name + ".schema")).string();
  // The temporary stream closes at the end of this statement, so the schema is written out before
  // kvdbCreate is given its path.
  std::ofstream(options.schemaFile) << kSchema;
  std::string error;
  if (kvdbCreate(options, &error) != 0) {
    std::fprintf(stderr, "kvdb: %s\n", error.c_str());
    return 1;
  }
  Session s;
  if (!s.open(options.db) || !replicate(s)) {
    std::fprintf(stderr, "kv_repl_trigger_bench: the replication schema could not be written\n");
    return 1;
  }
  s.close();
  {
    // Replication on in the master block of the closed database.
    std::fstream file(options.db + ".d1", std::ios::binary | std::ios::in | std::ios::out);
    // The flag lies kMbReplication bytes into the file's second block. Opening for both reading
    // and writing keeps the rest of the file, and the enclosing scope closes it before the
    // database is opened again.
    file.seekp(options.blockSize + kMbReplication);
    file.put(1);
  }
  // Installed after replicate() has written its own records, and before both loads, so `plain` is
  // timed with the triggers in place too.
  pdrInstallTriggers();
  if (!s.open(options.db)) return 1;
  const double plain = load(s, "plain", records);
  const double replicated = load(s, "replicated", records);
  const long changes = countRecords(s, "ct-replicated");
  s.close();
  bench::removeRunFiles(dir, name);
  // The files are already gone here, so a failed load leaves none behind. The count catches
  // creates that succeeded without writing their change record.
  if (plain < 0 || replicated < 0 || changes != records) {
    std::fprintf(stderr, "kv_repl_trigger_bench: failed (change records %ld of %ld)\n", changes, records);
    return 1;
  }
  std::printf("creates of %ld records: not replicated %.2f s (%.0f/s), replicated %.2f s (%.0f/s), ratio %.2f\n",
              records, plain, records / plain, replicated, records / replicated, replicated / plain);
  return 0;
}
