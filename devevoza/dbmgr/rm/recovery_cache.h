// The work records in which the undo of a record delete gathers the
// record's fragments (their notes come last fragment first). A backout
// uses its user's own. Crash recovery's undo runs every live transaction
// through one user and may meet their notes interleaved, so between
// rmRecoveryCacheInit and rmRecoveryCacheFree each transaction-table slot
// has a work record of its own.
#pragma once

#include <cstdint>
#include <vector>

struct DsmContext;

struct RecordWork {
  int state = 0;               // 0 empty, 1 gathering
  std::vector<uint8_t> bytes;  // the fragments gathered so far, in record order
};

// Sets up the per-slot table: 0, or -1 with message 767 when it exists
// already.
int rmRecoveryCacheInit(DsmContext* context);
// Drops every slot's work record and the user's own.
void rmRecoveryCacheFree(DsmContext* context);
// The work record of the user's current transaction while the table is
// set up, else the user's own.
RecordWork& rmRecordWork(DsmContext* context);
// Empties that work record.
void rmRecordWorkDone(DsmContext* context);

// Ends a recovery's undo phase with the table dropped, however it ends.
class RecoveryCacheScope {
 public:
  explicit RecoveryCacheScope(DsmContext* context) : context_(context) { rmRecoveryCacheInit(context); }
  ~RecoveryCacheScope() { rmRecoveryCacheFree(context_); }
  RecoveryCacheScope(const RecoveryCacheScope&) = delete;
  RecoveryCacheScope& operator=(const RecoveryCacheScope&) = delete;

 private:
  DsmContext* context_;
};
