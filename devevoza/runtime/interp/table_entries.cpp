// Table entries of a running procedure's buffers: the checksum check and
// the numbering of temp-table entries.
#include "devevoza/runtime/table_entries.h"

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

bool rnCompileOnDemand = false;

namespace {

// The meta-schema's table of tables is never stale for a procedure.
constexpr int16_t kMetaSchemaTables = -67;

// Whether the description's table is the entry's table in the database it
// was compiled against: the table identities and the database identities
// agree (either side missing counts as agreeing).
bool sameIdentity(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database) {
  if (description->stamp != 0 && entry->recordId != 0 && static_cast<int64_t>(description->stamp) != entry->recordId)
    return false;
  const auto* reference = reinterpret_cast<const DbRefEntry*>(rnInitValRecord(description->dbRef, sizeof(DbRefEntry)));
  if (!reference || !database || reference->stamp == 0 || database->stamp == 0) return true;
  return static_cast<int64_t>(reference->stamp) == database->stamp;
}

}  // namespace

int rcCheckTableCrc(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database) {
  if (entry->flags & kTableStale) {
    msgn(kMsgTableStale, {entry->name ? entry->name : ""});
    condSetBit02();
    return -1;
  }
  if (entry->number == kMetaSchemaTables || entry->crc == description->crc) return 0;
  const bool byIdentity = description->flags & kTableDescCompareIdentity;
  if (byIdentity && sameIdentity(entry, description, database)) return 0;
  if (rnCompileOnDemand) {
    rtSession->sessionError = kSessionErrorRecompile;
    return -1;
  }
  if (byIdentity) msgn(kMsgTableIdentity, {entry->name ? entry->name : "", rnProcedureName()});
  else msgn(kMsgTableChecksum, {rnProcedureName()});
  condSetBit10();
  return -1;
}

bool scTempTableLink(DbCacheEntry* database, TableCacheEntry* entry, const char* name) {
  TableCacheEntry* last = database->lastTable;
  if (!last || last->number < kTempTableNumberMax) {
    entry->number = static_cast<int16_t>(last ? last->number + 1 : 1);
    entry->next = nullptr;
    if (last) last->next = entry;
    else database->tables = entry;
    database->lastTable = entry;
    return true;
  }
  // The numbers run up to the highest: the first gap takes the entry.
  if (database->tables && database->tables->number > 1) {
    entry->number = 1;
    entry->next = database->tables;
    database->tables = entry;
    return true;
  }
  for (TableCacheEntry* before = database->tables; before && before->next; before = before->next)
    if (before->next->number > before->number + 1) {
      entry->number = static_cast<int16_t>(before->number + 1);
      entry->next = before->next;
      before->next = entry;
      return true;
    }
  msgn(kMsgNoTableNumber, {name ? name : ""});
  return false;
}

void scTableUnlink(DbCacheEntry* database, TableCacheEntry* entry) {
  TableCacheEntry* before = nullptr;
  for (TableCacheEntry* at = database->tables; at; before = at, at = at->next) {
    if (at != entry) continue;
    if (before) before->next = at->next;
    else database->tables = at->next;
    if (database->lastTable == at) database->lastTable = before;
    at->next = nullptr;
    return;
  }
}
