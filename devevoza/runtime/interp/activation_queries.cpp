// Procedure entry's record-phrase and query tables: result lists, the
// index map and the query table of a new activation, and their release at
// exit.
#include "devevoza/runtime/activation_queries.h"

#include <strings.h>

#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/result_list.h"
#include "devevoza/runtime/shared_objects.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"

namespace {

constexpr int kMsgDamagedHeader = 1494;  // the header names something outside the procedure

// QueryRow flags naming a query found elsewhere (the owner's, or SHARED).
constexpr uint8_t kQueryRowOwners = 0x01;
constexpr uint8_t kQueryRowShared = 0x02;
constexpr uint8_t kQueryRowScrolling = 0x10;
// SortRecord flag: the rows must be sorted when the collection ends.
constexpr uint8_t kSortRecordSortNeeded = 0x04;

int damagedHeader(const char* name) {
  msgn(kMsgDamagedHeader, {name, "", ""});
  return -1;
}

void queriesNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

int slotCount(const Activation* activation) {
  int n = 0;
  while (activation->buffers && !activation->buffers[n].end) ++n;
  return n;
}

// The buffer of a slot of the activation's buffer table; none for a slot
// outside the table or one without a buffer.
BufferDesc* slotBuffer(const Activation* activation, int slot) {
  if (slot < 0 || slot >= slotCount(activation)) return nullptr;
  RecordBuffer* buffer = activation->buffers[slot].buffer;
  return buffer ? bfDesc(buffer) : nullptr;
}

// The buffers the i16 slot numbers at `slots` name, ending with none; none
// when a slot names no buffer.
BufferDesc** buffersOfSlots(Activation* activation, const int16_t* slots, int count) {
  auto* buffers = static_cast<BufferDesc**>(poolAllocZ(activation->pool, sizeof(BufferDesc*) * static_cast<size_t>(count + 1)));
  for (int i = 0; i < count; ++i) {
    int16_t slot;
    std::memcpy(&slot, slots + i, sizeof slot);
    if (!(buffers[i] = slotBuffer(activation, slot))) return nullptr;
  }
  return buffers;
}

// The index of the table named exactly so, else the only one whose name
// begins so; none when there is none or the abbreviation is ambiguous.
const IndexCacheEntry* indexNamed(const TableCacheEntry& table, const char* name) {
  if (!table.indexes || !name) return nullptr;
  const size_t length = std::strlen(name);
  const IndexCacheEntry* abbreviated = nullptr;
  int abbreviations = 0;
  for (const IndexCacheEntry* index = table.indexes; index->number != -1; ++index) {
    if (!index->name) continue;
    if (strcasecmp(index->name, name) == 0) return index;
    if (length > 0 && strncasecmp(index->name, name, length) == 0) {
      abbreviated = index;
      ++abbreviations;
    }
  }
  return abbreviations == 1 ? abbreviated : nullptr;
}

bool isDefaultIndex(const char* name) { return strcasecmp(name, "default") == 0 || strcasecmp(name, "sql-default") == 0; }

// An index reference the connected schema no longer answers: the message,
// and the procedure is read again from its r-code next time.
int indexRefused(int message, const char* index, const TableCacheEntry& table, const char* name) {
  msgn(message, {index, table.name ? table.name : "", name});
  if (auto* proc = static_cast<ProcDesc*>(rcContext.procedure)) proc->crdir_flags = 0;
  condSetBit10();
  return -1;
}

// A new query's state: closed, on its buffers, with its buffer ids and a
// result-list descriptor over the same buffers.
QueryState* newQuery(Activation* activation, const QueryRow& row, BufferDesc** buffers, const char* queryName) {
  auto* query = static_cast<QueryState*>(poolAllocZ(activation->pool, sizeof(QueryState)));
  qryInit(query, queryName);
  query->bufferCount = row.bufferCount;
  query->bufferArray = buffers;
  query->buffers = buffers;
  query->idBase = static_cast<int16_t>(shQueryIdsTake(row.bufferCount));
  query->cacheValue = row.cacheSize;
  if (row.flags & kQueryRowScrolling) query->options |= kQoScrolling;
  auto* list = static_cast<ResultList*>(poolAllocZ(activation->pool, sizeof(ResultList)));
  list->buffers = buffers;
  list->bufferCount = row.bufferCount;
  list->lockWords = static_cast<int16_t*>(poolAllocZ(activation->pool, sizeof(int16_t) * static_cast<size_t>(row.bufferCount + 1)));
  list->owner = query;
  query->resultList = list;
  return query;
}

}  // namespace

int rnBuildResultLists(Activation* activation, const ProcedureHeader& header, const char* name) {
  if (header.recordPhraseCount <= 0 && header.sortRecordChain == 0) return 0;
  if (header.recordPhraseCount <= 0) return damagedHeader(name);
  const int count = header.recordPhraseCount;
  auto* lists = static_cast<ResultList*>(poolAllocZ(activation->pool, sizeof(ResultList) * static_cast<size_t>(count)));
  activation->resultLists = lists;
  activation->resultListCount = static_cast<int16_t>(count);
  int walked = 0;
  for (uint16_t handle = header.sortRecordChain; handle != 0; ++walked) {
    // The count bounds the chain: a longer one loops or is damaged.
    if (walked >= count) return damagedHeader(name);
    SortRecord record;
    const uint8_t* bytes = rnInitValRecord(handle, sizeof record);
    if (!bytes) return damagedHeader(name);
    std::memcpy(&record, bytes, sizeof record);
    const size_t words = sizeof(int16_t) * static_cast<size_t>(record.bufferCount > 0 ? record.bufferCount : 0);
    const auto* slots = reinterpret_cast<const int16_t*>(rnInitValRecord(record.tableIds, words));
    const auto* locks = record.lockCodes ? reinterpret_cast<const int16_t*>(rnInitValRecord(record.lockCodes, words)) : nullptr;
    if (record.index < 0 || record.index >= count || record.bufferCount <= 0 || !slots || (record.lockCodes && !locks))
      return damagedHeader(name);
    ResultList& list = lists[record.index];
    if (!(list.buffers = buffersOfSlots(activation, slots, record.bufferCount))) return damagedHeader(name);
    list.bufferCount = record.bufferCount;
    list.keyComponents = record.byCount;
    list.lockWords = static_cast<int16_t*>(poolAllocZ(activation->pool, words + sizeof(int16_t)));
    if (locks) std::memcpy(list.lockWords, locks, words);
    if (!(record.flags & kSortRecordSortNeeded)) list.flags |= kRlNoSort;
    handle = record.next;
  }
  return 0;
}

int rnMapIndexes(Activation* activation, const ProcedureHeader& header, const char* name) {
  if (header.indexRefCount <= 0) return 0;
  const int count = header.indexRefCount;
  const auto* rows =
      reinterpret_cast<const IndexRefRow*>(rnInitValRecord(header.indexRefRows, sizeof(IndexRefRow) * static_cast<size_t>(count)));
  if (!rows) return damagedHeader(name);
  // Entry 0 is unused: references are numbered from 1.
  auto* map = static_cast<int16_t*>(poolAllocZ(activation->pool, sizeof(int16_t) * static_cast<size_t>(count + 1)));
  for (int i = 0; i < count; ++i) {
    IndexRefRow row;
    std::memcpy(&row, rows + i, sizeof row);
    const BufferDesc* buffer = slotBuffer(activation, row.id);
    const auto* table = buffer ? static_cast<const TableCacheEntry*>(buffer->tableEntry) : nullptr;
    const char* indexName = rcTextPtr(row.name);
    if (!table || !indexName) return damagedHeader(name);
    const IndexCacheEntry* index = indexNamed(*table, indexName);
    if (!index) return indexRefused(kMsgIndexMissing, indexName, *table, name);
    if (index->number != row.index && !isDefaultIndex(index->name))
      return indexRefused(kMsgIndexRenumbered, index->name, *table, name);
    map[i + 1] = index->number;
  }
  activation->indexMap = map;
  return 0;
}

int rnBuildQueryTable(Activation* activation, const ProcedureHeader& header, const char* name) {
  if (header.queryCount <= 0) return 0;
  const int count = header.queryCount;
  const auto* rows =
      reinterpret_cast<const QueryRow*>(rnInitValRecord(header.queryTable, sizeof(QueryRow) * static_cast<size_t>(count)));
  if (!rows) return damagedHeader(name);
  auto* table = static_cast<QueryTableEntry*>(poolAllocZ(activation->pool, sizeof(QueryTableEntry) * static_cast<size_t>(count + 1)));
  for (int i = 0; i < count; ++i) {
    QueryRow row;
    std::memcpy(&row, rows + i, sizeof row);
    if (row.flags & (kQueryRowOwners | kQueryRowShared)) {
      queriesNotBuilt("a query shared with another procedure");
      return -1;
    }
    const char* queryName = rcTextPtr(row.name);
    const auto* slots = reinterpret_cast<const int16_t*>(
        rnAcodeRecord(row.tableIds, sizeof(int16_t) * static_cast<size_t>(row.bufferCount)));
    if (!queryName || !*queryName || row.bufferCount == 0 || !slots) return damagedHeader(name);
    BufferDesc** buffers = buffersOfSlots(activation, slots, row.bufferCount);
    if (!buffers) return damagedHeader(name);
    QueryTableEntry& entry = table[i];
    entry.name = queryName;
    entry.flags = static_cast<uint16_t>(kQteBuiltAtEntry | ((row.flags & kQueryRowScrolling) ? kQteScrolling : 0));
    entry.cacheValue = row.cacheSize;
    entry.query = newQuery(activation, row, buffers, queryName);
    // The table is the activation's as soon as one query is in it, so that
    // a failure further on releases those built.
    activation->queries = table;
  }
  activation->queries = table;
  return 0;
}

void rnReleaseQueries(Activation* activation) {
  for (QueryTableEntry* entry = activation->queries; entry && entry->name && *entry->name && entry->query; ++entry) {
    if (!(entry->flags & kQteBuiltAtEntry)) continue;
    QueryState* query = entry->query;
    query->state &= static_cast<uint16_t>(~kQsBusy);
    qryClose(query, 0);
    if (query->resultList) rlFree(query->resultList);
    poolReset(&query->pool);
  }
  for (int i = 0; activation->resultLists && i < activation->resultListCount; ++i) rlFree(&activation->resultLists[i]);
  activation->resultLists = nullptr;
  activation->resultListCount = 0;
}

ResultList* rnActivationResultList(const Activation* activation, int index) {
  if (!activation || !activation->resultLists || index < 0 || index >= activation->resultListCount) return nullptr;
  return &activation->resultLists[index];
}
