// The coordinator's log of its decisions, and the resolution at a start of
// the transactions that coordinators of ended processes left undecided.
//
// One log per process, coordinator-<pid>.log, in the log directory, held
// under an exclusive flock while the process lives: a log nobody holds
// belongs to a process that ended (the kernel drops the lock of a killed
// one). Each record is one line, "<kind> <32 hex digits of the id>".
#pragma once

#include <array>
#include <filesystem>

#include "platform/dtc/dtc.h"

// Inside the library only: it exports nothing but the kvdtc_ functions.
namespace __attribute__((visibility("hidden"))) kvdtc {

using TransactionId = std::array<unsigned char, 16>;

enum class Record { Prepare, Commit, End };

// The directory of the logs: KVDTC_LOG_DIR, else $XDG_STATE_HOME/kvdtc,
// else ~/.local/state/kvdtc.
std::filesystem::path Log_Directory();

// Appends a record to this process's log. A prepare or commit record is
// forced to disk before the call returns; false when it could not be (the
// caller then must not go on as if it were logged).
bool Log_Write(Record record, const TransactionId& id);

// Resolves the logs of ended processes through the resource managers' XA
// switches (see kvdtc_startup).
KvHresult Log_Recover(const KvDtcResourceManager* managers, int count);

}  // namespace kvdtc
