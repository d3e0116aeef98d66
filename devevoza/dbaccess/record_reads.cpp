// The scratch buffer and the record read with upgrade.
#include "devevoza/dbaccess/record_reads.h"

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/heap.h"

namespace {

struct ScratchBuffer {
  uint8_t* data = nullptr;
  int size = 0;
};

ScratchBuffer scratch;

int upgradeNotBuilt(uint8_t*, int, int, const void*, int*) {
  dbEntryNotBuilt("DEVEVOZA", "rcUpgradeRecord");
}

RecordUpgrade upgradeRoutine = upgradeNotBuilt;

// Replaces the buffer by one of `size` bytes (and one more); running out
// of memory ends the session.
void replaceScratch(DsmContext* context, int size) {
  // The old block goes before the new one is allocated and its contents are not copied over. A
  // caller that grows the buffer has to read the record again, and a pointer taken earlier from
  // dbScratchBuffer is stale.
  utHeapFree(scratch.data);
  scratch.data = static_cast<uint8_t*>(utHeapAlloc(static_cast<size_t>(size) + 1));
  scratch.size = scratch.data ? size : 0;
  if (!scratch.data) stPoolExhausted(context);
}

}  // namespace

void dbRecordUpgradeOverride(RecordUpgrade upgrade) {
  upgradeRoutine = upgrade ? upgrade : upgradeNotBuilt;
}

int dbRecordGetScratch(int table, int64_t* recordId, int lockFlags, const void* fieldMap) {
  DbConnectRecord* connection = dbCurrent().connection;
  DsmContext* context = connection ? connection->dsm : nullptr;
  if (!scratch.data) replaceScratch(context, kScratchInitialSize);
  for (;;) {
    // Built anew on every pass, because growing the buffer changes both the data pointer and the
    // size.
    DsmRecordDesc record{*recordId, table, scratch.data, 0, static_cast<uint32_t>(scratch.size)};
    const int status = dsmRecordGet(context, &record, 0);
    if (status == kDsmBufferTooSmall) {
      // The storage manager reports the size it needs in the length.
      if (static_cast<int>(record.length) <= scratch.size) return status;
      // Reached only when the reported length exceeds the buffer, so a retry has more room and the
      // loop cannot repeat with the same size.
      replaceScratch(context, static_cast<int>(record.length));
      continue;
    }
    if (status != 0) return status;
    const int length = static_cast<int>(record.length);
    if ((lockFlags & kFindNoUpgrade) || !fieldMap) return length;
    int needed = 0;
    const int upgraded = upgradeRoutine(scratch.data, length, scratch.size, fieldMap, &needed);
    if (upgraded == -1 && needed > scratch.size) {
      // With a buffer of 32000 and 32010 needed, the buffer becomes 32010. The record was lost
      // with the old block, so the next pass reads it and upgrades it afresh.
      replaceScratch(context, needed);
      continue;
    }
    return upgraded >= 0 ? upgraded : length;
  }
}

uint8_t* dbScratchBuffer() { return scratch.data; }
int dbScratchBufferSize() { return scratch.size; }

void dbScratchBufferFree() {
  utHeapFree(scratch.data);
  // The null pointer makes a later dbRecordGetScratch start again at the initial size.
  scratch = ScratchBuffer{};
}
