// Test double of the schema cache and schema maintenance.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include <cstring>
#include <deque>
#include <map>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/name_check.h"
#include "devevoza/schema/privileges.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"
#include "fake_calls.h"
#include "meta_rows.h"

using dvzfake::answer;
using dvzfake::arg;

// Stands in for the schema cache, its queries and its maintenance checks in test programs. Entries
// hand their arguments to answer, which records the call and gives the scripted result or a
// neutral default. Beside this sits a small row store: a test lists rows with meta_rows or
// meta_rows_named, bufOpenEqualQuery or scdbk picks a list, bufNextRecord steps through it, and
// the field getters read the current row. Lists and open queries are static state that lasts until
// meta_rows_clear, so rows listed by one test stay visible to the next until they are cleared.
int scSchemaAttention = 0;

DbCacheEntry* scDbEntryLoad(DbConnEntry* connection, MetaQuery* query, int slot, void* cacheArea) {
  // A test scripts the address of the entry it made (null by default).
  return reinterpret_cast<DbCacheEntry*>(
      answer("scDbEntryLoad", 0, {arg(connection), arg(query), arg(slot), arg(cacheArea)}));
}

void scSlotPrepare(DbConnEntry* slot, uint32_t kind, uint32_t flags, int64_t dbRecordId, int fieldCacheSize) {
  // The unsigned kind and flags are widened to 64 bits, so a value with the top bit set is
  // recorded as a positive number.
  answer("scSlotPrepare", 0, {arg(slot), arg(int64_t{kind}), arg(int64_t{flags}), arg(dbRecordId), arg(fieldCacheSize)});
}

// Records its call, then loads as the schema cache does, through the
// scripted entries and queries: the main entry (857 without one), then
// _Db, _File and _View; -1218 from a query stops the load.
int scSchemaLoad(DbConnEntry* slot) {
  answer("scSchemaLoad", 0, {arg(slot)});
  const int database = slot->slot;
  // The main entry is loaded with a null query, which tells this call apart in the record from the
  // per-row calls of the -6 walk below. The default answer is null, so a test must script an entry
  // to get past this point.
  if (!scDbEntryLoad(slot, nullptr, database, nullptr)) {
    msgn(857, {slot->logicalName});
    return -1;
  }
  // The order of the rows is the order of the recorded calls. Only the -6 and -1 walks load
  // something for each record; the -30 walk just reads to its end.
  static constexpr struct { int table, index; } kWalks[] = {{-6, 1023}, {-1, 1}, {-30, 994}};
  for (const auto& walk : kWalks) {
    MetaQuery* query = bufOpenQuery(walk.table, walk.index, database, nullptr);
    int status;
    // bufOpenQuery answers null here, and for a query that is not listed bufNextRecord defaults to
    // 0. The test therefore has to script a non-zero status to end each walk.
    while ((status = bufNextRecord(query)) == 0) {
      if (walk.table == -6) scDbEntryLoad(slot, query, database, nullptr);
      else if (walk.table == -1 && scTableEntryLoad(slot, query) == -1218) status = -1218;
      // Reached with a non-zero status only when scTableEntryLoad gave -1218; its other failures
      // are ignored and the walk goes on.
      if (status != 0) break;
    }
    // Closing comes before the -1218 check, so the stopped walk is closed too. Any other non-zero
    // status from bufNextRecord counts as the end of this walk, and the next one starts.
    bufCloseQuery(query);
    if (status == -1218) return -1218;
  }
  // Runs only after all three walks, so its absence from the recorded calls shows that the load
  // stopped early.
  scDbTableArrayNew(slot);
  return 0;
}

int scload(DbConnEntry* connection, const char* cacheFile) {
  return static_cast<int>(answer("scload", 0, {arg(connection), arg(cacheFile)}));
}

int scTableEntryLoad(DbConnEntry* connection, MetaQuery* query) {
  return static_cast<int>(answer("scTableEntryLoad", 0, {arg(connection), arg(query)}));
}

int scSequenceAdd(DbConnEntry* connection, MetaQuery* query) {
  return static_cast<int>(answer("scSequenceAdd", 0, {arg(connection), arg(query)}));
}

void scDbTableArrayNew(DbConnEntry* connection) {
  answer("scDbTableArrayNew", 0, {arg(connection)});
}

// A test that hangs tables on the entry gets them searched as the schema
// cache does (an exact name first, else a unique abbreviation when `flags`
// allows one); a scripted answer overrides the status.
int scFindTable(DbCacheEntry* entry, const char* name, TableCacheEntry** table, int flags, int mode) {
  TableCacheEntry* exact = nullptr;
  TableCacheEntry* abbreviated = nullptr;
  int abbreviations = 0;
  // A null entry or a null name skips the search altogether, leaving nothing found.
  for (TableCacheEntry* at = entry ? entry->tables : nullptr; at && name; at = at->next) {
    if (at->flags & kTableHidden) continue;
    const int order = utStrCmpNoCase(name, at->name);
    if (order == kCmpEqual && !exact) exact = at;
    // An abbreviation must both sort before the table's name and match its leading characters.
    // With tables "customer" and "custodian", "cust" counts twice and is ambiguous, while "custom"
    // counts once and finds "customer".
    if (order == kCmpFirst && utStrCollateN(at->name, name, std::strlen(name)) == 0) {
      ++abbreviations;
      abbreviated = at;
    }
  }
  // An exact match wins however many abbreviations were counted. With flags 0 abbreviations are
  // ignored, so several of them give not found, not ambiguous.
  TableCacheEntry* found = exact ? exact : (flags && abbreviations == 1 ? abbreviated : nullptr);
  int status = found ? kFindFound : (abbreviations > 1 && flags ? kFindAmbiguous : kFindNotFound);
  if (!entry || !entry->tables) status = kFindFound;  // the neutral answer of a bare double
  const int answered =
      static_cast<int>(answer("scFindTable", status, {arg(entry), arg(name), arg(table), arg(flags), arg(mode)}));
  // A scripted status cannot supply a table: scripting found after a failed search still stores
  // null, and scripting a failure hides a table that was found. With no tables hung on the entry,
  // the default is found with a null table.
  if (table) *table = answered == kFindFound ? found : nullptr;
  return answered;
}

int scDbTablesRefresh(DbConnEntry* connection) {
  return static_cast<int>(answer("scDbTablesRefresh", 0, {arg(connection)}));
}

// The two texts are scripted apart: "scFileFieldsRead:17" and ":18".
void scFileFieldsRead(int64_t fileRecid, int database, Pool* pool, const char** text17, const char** text18) {
  (void)pool;
  // The pool is neither used nor recorded. Both results point at scripted text or at an empty
  // literal, so they are never null and the caller has nothing to free.
  answer("scFileFieldsRead", 0, {arg(fileRecid), arg(database)});
  const char* validation = dvzfake::scripted_c_text("scFileFieldsRead:17");
  const char* message = dvzfake::scripted_c_text("scFileFieldsRead:18");
  *text17 = validation ? validation : "";
  *text18 = message ? message : "";
}

int scTableIndexesLoad(TableCacheEntry* table) {
  return static_cast<int>(answer("scTableIndexesLoad", 0, {arg(table)}));
}

int scTableTriggersLoad(TableCacheEntry* table) {
  return static_cast<int>(answer("scTableTriggersLoad", 0, {arg(table)}));
}

int scFieldTriggersLoad(TableCacheEntry* table) {
  return static_cast<int>(answer("scFieldTriggersLoad", 0, {arg(table)}));
}

int scIndexValid(TableCacheEntry* table, int index) {
  return static_cast<int>(answer("scIndexValid", 0, {arg(table), arg(index)}));
}

const char* scFieldDescByNum(TableCacheEntry* table, int index) {
  // The number answered here is dropped; the result is the text scripted under the same name. The
  // other name and label entries below work the same way.
  answer("scFieldDescByNum", 0, {arg(table), arg(index)});
  return dvzfake::scripted_c_text("scFieldDescByNum");
}

const char* scFieldNameByPos(TableCacheEntry* table, int position) {
  answer("scFieldNameByPos", 0, {arg(table), arg(position)});
  return dvzfake::scripted_c_text("scFieldNameByPos");
}

const char* scFieldLabel(TableCacheEntry* table, int position) {
  answer("scFieldLabel", 0, {arg(table), arg(position)});
  return dvzfake::scripted_c_text("scFieldLabel");
}

const char* scTableName(TableCacheEntry* table) {
  answer("scTableName", 0, {arg(table)});
  return dvzfake::scripted_c_text("scTableName");
}

const void* scFieldInitialValue(const void* field, int type) {
  // The result is null whatever the test scripts; scripting this name has no effect on the caller.
  answer("scFieldInitialValue", 0, {arg(field), arg(type)});
  return nullptr;
}

void scSessionListsFree() {
  answer("scSessionListsFree", 0, {});
}


// ---- Listed meta-schema rows ------------------------------------------------------

namespace {

// Ties the MetaQuery handed to callers to its list of rows. `next` counts the rows already read,
// so 0 means before the first row and the current row is at next - 1. `rows` is borrowed from the
// maps below and is null when nothing was listed for the key.
struct ListedQuery {
  MetaQuery query{};
  const std::vector<dvzfake::MetaRow>* rows = nullptr;
  size_t next = 0;
};

std::map<std::pair<int, int64_t>, std::vector<dvzfake::MetaRow>>& listedRows() {
  static std::map<std::pair<int, int64_t>, std::vector<dvzfake::MetaRow>> rows;
  return rows;
}
// A deque because callers keep the address of the MetaQuery inside an element: adding at the end
// leaves the earlier elements where they are, which a vector would not do when it grows.
std::deque<ListedQuery>& listedQueries() {
  static std::deque<ListedQuery> queries;
  return queries;
}
// Finds the state by the address of the query. Null, or a query made elsewhere, gives null, and
// the callers then fall back to the scripted or neutral answer.
ListedQuery* listed(MetaQuery* query) {
  for (ListedQuery& at : listedQueries())
    if (&at.query == query) return &at;
  return nullptr;
}
const dvzfake::MetaValue* listedValue(MetaQuery* query, int position) {
  ListedQuery* at = listed(query);
  // There is no current row before the first read, nor when scripted 0 statuses push `next` past
  // the list: with two rows, a third forced read makes it 3 and the lookup gives null.
  if (!at || at->next == 0 || at->next > at->rows->size()) return nullptr;
  const dvzfake::MetaRow& row = (*at->rows)[at->next - 1];
  auto found = row.find(position);
  return found == row.end() ? nullptr : &found->second;
}

}  // namespace

void dvzfake::meta_rows(int table, int64_t key, std::vector<MetaRow> rows) {
  // Assigning into the same map element means a query already open on this key sees the new rows,
  // with its position unchanged.
  listedRows()[{table, key}] = std::move(rows);
}
// Kept apart from the numeric lists, so a table can have rows under both kinds of key. The static
// is made at first use.
std::map<std::pair<int, std::string>, std::vector<dvzfake::MetaRow>>& namedRows() {
  static std::map<std::pair<int, std::string>, std::vector<dvzfake::MetaRow>> rows;
  return rows;
}

void dvzfake::meta_rows_named(int table, std::string key, std::vector<MetaRow> rows) {
  namedRows()[{table, std::move(key)}] = std::move(rows);
}
// Ends the life of all queries and rows given out so far: pointers from the open entries and texts
// from bufGetStringField must not be used afterwards.
void dvzfake::meta_rows_clear() {
  namedRows().clear();
  listedRows().clear();
  listedQueries().clear();
}

// Picks the rows by table and key; index and database are recorded but play no part in the lookup.
// Whether the first part has a text decides between the named and the numeric lists.
MetaQuery* bufOpenEqualQuery(int table, int index, int database, const MetaKeyPart* parts, int count) {
  answer("bufOpenEqualQuery", 0, {arg(table), arg(index), arg(database), arg(count)});
  ListedQuery& query = listedQueries().emplace_back();
  query.query.table = static_cast<int16_t>(table);
  if (count > 0 && parts[0].text) {
    // Text keys: the parts' texts joined by "|".
    std::string key;
    // A null text after the first part counts as empty: "a" and "b" give "a|b", while "a" and null
    // give "a|".
    for (int i = 0; i < count; ++i) key += (i ? "|" : "") + std::string(parts[i].text ? parts[i].text : "");
    auto found = namedRows().find({table, key});
    query.rows = found != namedRows().end() ? &found->second : nullptr;
    return &query.query;
  }
  // Only the first number selects the rows, and further parts are ignored. A query without parts
  // looks under key 0.
  const int64_t key = count > 0 ? parts[0].number : 0;
  auto found = listedRows().find({table, key});
  query.rows = found != listedRows().end() ? &found->second : nullptr;
  return &query.query;
}

// A buffer that reads the rows listed under a record id.
MetaQuery* bufOpenRecidBuffer(int table, int /*database*/) {
  // Starts without rows and records nothing; scdbk has to attach a list before the getters find a
  // listed value.
  ListedQuery& query = listedQueries().emplace_back();
  query.query.table = static_cast<int16_t>(table);
  return &query.query;
}

// Looks up the record id in the numeric lists and makes the first row current at once, so fields
// can be read without bufNextRecord. With an unknown query, or no rows under the id, it answers 1
// and leaves the query as it was. The call is not recorded.
int scdbk(MetaQuery* query, int64_t recordId, int /*lockMode*/) {
  ListedQuery* at = listed(query);
  auto found = listedRows().find({query->table, recordId});
  if (!at || found == listedRows().end() || found->second.empty()) return 1;
  at->rows = &found->second;
  at->next = 1;
  return 0;
}

MetaQuery* bufOpenQuery(int table, int index, int slot, const void* key) {
  answer("bufOpenQuery", 0, {arg(table), arg(index), arg(slot), arg(key)});
  // Always null, so rows listed by a test are reached through bufOpenEqualQuery or scdbk, not
  // through this entry.
  return nullptr;
}

MetaQuery* bufOpenIndexQuery(int table, int index, int slot, const void* key) {
  answer("bufOpenIndexQuery", 0, {arg(table), arg(index), arg(slot), arg(key)});
  return nullptr;
}

int bufCreateQuery(MetaQuery** query, int table, int index, const void* firstKey, const void* secondKey, int slot, int flags, int mode) {
  // Only the address of the caller's query pointer is recorded; nothing is stored through it.
  return static_cast<int>(answer("bufCreateQuery", 0, {arg(query), arg(table), arg(index), arg(firstKey), arg(secondKey), arg(slot), arg(flags), arg(mode)}));
}

int bufNextRecord(MetaQuery* query) {
  ListedQuery* at = listed(query);
  // 0 while a row is left, else 1. With two listed rows the defaults are 0, 0, 1.
  const int rowsLeft = at && at->rows && at->next < at->rows->size() ? 0 : 1;
  const int status = static_cast<int>(answer("bufNextRecord", at ? rowsLeft : 0, {arg(query)}));
  // Moves only on success, so after the end the last row stays current and its fields can still be
  // read. A scripted failure likewise keeps the position.
  if (at && status == 0) ++at->next;
  return status;
}

void bufCloseQuery(MetaQuery* query) {
  // Only recorded: the query and its current row stay readable until meta_rows_clear.
  answer("bufCloseQuery", 0, {arg(query)});
}

void bufRelease(MetaQuery* query) {
  answer("bufRelease", 0, {arg(query)});
}

int32_t bufGetIntField(MetaQuery* query, int position) {
  const dvzfake::MetaValue* value = listedValue(query, position);
  const int64_t listedNumber = value && std::holds_alternative<int64_t>(*value) ? std::get<int64_t>(*value) : 0;
  // The listed number is just the default, so a scripted answer overrides it. A missing value, or
  // one held as a logical or a text, counts as 0, and the result is cut to 32 bits.
  return static_cast<int32_t>(answer("bufGetIntField", listedNumber, {arg(query), arg(position)}));
}

bool bufGetLogicalField(MetaQuery* query, int position) {
  const dvzfake::MetaValue* value = listedValue(query, position);
  const bool listedLogical = value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
  return answer("bufGetLogicalField", listedLogical ? 1 : 0, {arg(query), arg(position)}) != 0;
}

const char* bufGetStringField(MetaQuery* query, int position) {
  answer("bufGetStringField", 0, {arg(query), arg(position)});
  // Here the listed text comes before the scripted one, the reverse of the number and logical
  // getters. The pointer reaches into the listed row and lasts only until that row is replaced or
  // cleared.
  const dvzfake::MetaValue* value = listedValue(query, position);
  if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value).c_str();
  return dvzfake::scripted_c_text("bufGetStringField");
}

void bufSetIntField(MetaQuery* query, int position, int32_t value) {
  // Listed rows are not changed, so a later bufGetIntField still gives the old number.
  answer("bufSetIntField", 0, {arg(query), arg(position), arg(value)});
}

// A listed row's number at the position (0 when none is listed).
static int64_t listedNumber(MetaQuery* query, int position) {
  const dvzfake::MetaValue* value = listedValue(query, position);
  return value && std::holds_alternative<int64_t>(*value) ? std::get<int64_t>(*value) : 0;
}

int64_t bufGetRecidField(MetaQuery* query, int position) {
  // Keeps all 64 bits of the listed number, unlike bufGetIntField.
  return static_cast<int64_t>(answer("bufGetRecidField", listedNumber(query, position), {arg(query), arg(position)}));
}
// A listed row gives its record id at position 0.
int64_t bufRecordId(MetaQuery* query) {
  return static_cast<int64_t>(answer("bufRecordId", listedNumber(query, 0), {arg(query)}));
}

// The image is the scripted text's bytes (null when none is scripted).
const uint8_t* bufRecordImage(MetaQuery* query) {
  answer("bufRecordImage", 0, {arg(query)});
  return reinterpret_cast<const uint8_t*>(dvzfake::scripted_c_text("bufRecordImage"));
}

int scMetaFieldCheck(RecordBuffer* buffer, int position, ValueCell* value, int index) {
  return static_cast<int>(answer("scMetaFieldCheck", 0, {arg(buffer), arg(position), arg(value), arg(index)}));
}

int scMetaCreateCheck(RecordBuffer* buffer) {
  return static_cast<int>(answer("scMetaCreateCheck", 0, {arg(buffer)}));
}

int scMetaRemoveCheck(RecordBuffer* buffer) {
  return static_cast<int>(answer("scMetaRemoveCheck", 0, {arg(buffer)}));
}

int open_sql92_column_set(TableCacheEntry* table) {
  return static_cast<int>(answer("open_sql92_column_set", 0, {arg(table)}));
}

int sql92ColumnSync(TableCacheEntry* table, int change) {
  return static_cast<int>(answer("sql92ColumnSync", 0, {arg(table), arg(change)}));
}

int sql92SyncNone() {
  return static_cast<int>(answer("sql92SyncNone", 0, {}));
}

int scChangeLogReplay(int64_t size) {
  return static_cast<int>(answer("scChangeLogReplay", 0, {arg(size)}));
}

void scChangePendingEnd(int handle, int report) {
  answer("scChangePendingEnd", 0, {arg(handle), arg(report)});
}

void scChangeLogSeek(int64_t size) {
  answer("scChangeLogSeek", 0, {arg(size)});
}

void scChangeLogClose() {
  answer("scChangeLogClose", 0, {});
}

int drConnectFixup(void* context, int version) {
  return static_cast<int>(answer("drConnectFixup", 0, {arg(context), arg(version)}));
}

int scIndexCacheBuild(TableCacheEntry* table) {
  return static_cast<int>(answer("scIndexCacheBuild", 0, {arg(table)}));
}

int scEvalStringList(CompiledExpr* first, int count) {
  return static_cast<int>(answer("scEvalStringList", 0, {arg(first), arg(count)}));
}

int scTableFieldsLoad(TableCacheEntry* table) {
  return static_cast<int>(answer("scTableFieldsLoad", 0, {arg(table)}));
}

TableCacheEntry* scTableByNumber(int database, int number) {
  // The scripted number is taken as the address of a table entry that the test made and must keep
  // alive; the default is null.
  return reinterpret_cast<TableCacheEntry*>(answer("scTableByNumber", 0, {arg(database), arg(number)}));
}

// GRANT and REVOKE: records the call and answers what the test scripted
// (0 by default).
int scGrantRevoke(int database, const char* table, uint16_t privileges, const char* users, const char* columns) {
  return static_cast<int>(answer("scGrantRevoke", 0,
                                 {arg(database), arg(table), arg(int64_t{privileges}), arg(users), arg(columns)}));
}

// The name check: records the call and answers what the test scripted
// (0, the name is free, by default).
int scSchemaNameTaken(int database, int table, int index, const char* name) {
  return static_cast<int>(answer("scSchemaNameTaken", 0, {arg(database), arg(table), arg(index), arg(name)}));
}
