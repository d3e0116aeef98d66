// The database generator and checker, as a library (the tests build their
// databases with it and damage them) and as the kvdb program.
//
//   kvdb create <db> [-blocksize N] [-biblocksize N] [-cluster KB]
//                    [-area BITS:EXTENTS]... [--schema FILE]
//                    [--sql92] [--release 9.0]
//   kvdb check <db>
//   kvdb roll-forward <db> <after-image extent>...
//   kvdb resolve <db> [--commit N]... [--abort N]...
//
// -ai N:EXTENTS makes N after-image areas, one extent each (numbered after
// the data areas, files "<db>.a1" on) and turns after-imaging on.
// EXTENTS is a comma list: "f<KB>" a fixed extent of that many KB, "v" a
// variable extent, "v<KB>" one with that size limit. Data areas are
// numbered from 7 in the order given. --sql92 adds the SQL-92 catalogue
// tables; --release 9.0 writes the database as release 9.0 left it: at
// schema fix-up level 0, with that release's SQL-92 catalogue rows (type
// codes and precisions, the money statistics table and its view and
// privileges) and its SQL widths (a decimal field's 15).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "meta_records.h"
#include "meta_writer.h"

struct KvdbExtent {
  bool fixed = false;
  uint32_t sizeKb = 0;  // fixed: the size; variable: the limit, 0 none
};

struct KvdbArea {
  int recordBits = 5;
  std::vector<KvdbExtent> extents;
};

struct KvdbCreateOptions {
  std::string db;             // path without suffix
  int blockSize = 4096;
  int biBlockSize = 0;        // 0: the database block size
  int clusterKb = 1024;
  // The before-image area's extents (<db>.b1, .b2, ...): one variable
  // extent unless a test asks for fixed ones.
  std::vector<KvdbExtent> biExtents = {KvdbExtent{}};
  std::vector<KvdbArea> areas;
  // After-image areas, one extent each; after-imaging is on when any.
  std::vector<KvdbExtent> aiExtents;
  // The two-phase log's area 4 (<db>.t1, .t2, ...), fixed extents; none
  // when empty. Enabling two-phase commit is a note of its own.
  std::vector<KvdbExtent> tlExtents;
  // The master block's coordinator nickname (at most 11 characters); the
  // ready-to-commit table is kept when it is set.
  std::string coordinator;
  // Write the meta-schema (the program always does). Off, the database is
  // as the storage manager's tests want it: never opened, its
  // before-image log untouched, only the storage-level meta tables.
  bool metaSchema = false;
  // A schema file of user tables (schema_spec.h gives its form); none when
  // empty. Tables go to the first data area (the schema area without one)
  // unless they name another.
  std::string schemaFile;
  // The SQL-92 catalogue tables (meta_catalogue.h) and their rows.
  bool sql92 = false;
  // 90: as release 9.0 left a database (implies sql92); 0: this release.
  int release = 0;
  // Tests: sees and may change every meta-schema record before it is
  // written (meta_writer.h).
  KvdbMetaHook metaHook;
  // The sort form of names in the meta-schema's keys (meta_writer.h).
  KvdbSortForm sortForm;
};

// Writes the database files, then its meta-schema (the catalogue's meta
// tables and the schema file's tables) in one transaction through the
// storage manager. 0, or 1 with a message in `error` (nothing left then).
int kvdbCreate(const KvdbCreateOptions& options, std::string* error);

struct KvdbCheckResult {
  std::vector<std::string> problems;  // one line each: place and message
  // What the 1027 and 1028 leaves list, in key order.
  std::vector<AreaRecord> areas;
  std::vector<ExtentRecord> extents;
  uint64_t blocksChecked = 0;
};
KvdbCheckResult kvdbCheck(const std::string& db);

// Prints the rows of a virtual table (by name or number), or only `row`
// when it is above 0, one line a row: 0, or 1 after a message on `err`.
int kvdbShow(const std::string& db, const std::string& table, long row, FILE* out, FILE* err);
// Rolls a backup put back in place forward through after-image extent
// files, in their sequence: 0, or 1 with the storage manager's messages
// (all of them, either way, in `messages`).
int kvdbRollForward(const std::string& db, const std::vector<std::string>& extents,
                    std::vector<std::string>* messages);

// Opens a database a crash left with transactions in doubt, giving the
// open a decision for each transaction named: those decided are committed
// or backed out and the database opens once none is left. 0, or 1 when a
// transaction is left in doubt or a decision names one not in doubt; the
// storage manager's messages in `messages` either way.
struct KvdbDecision {
  int32_t transaction = 0;
  bool commit = false;
};
int kvdbResolve(const std::string& db, const std::vector<KvdbDecision>& decisions,
                std::vector<std::string>* messages);

// The program: returns its exit code (0 success, 1 a refusal or a damaged
// database, 2 a usage error).
int kvdbMain(int argc, const char* const* argv, FILE* out, FILE* err);
