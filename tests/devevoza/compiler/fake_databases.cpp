// The compiler tests' connected databases (see fake_databases.h).
#include "fake_databases.h"

#include <cstdio>

#include "devevoza/session/conn_manager.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

namespace dvztest {

FakeDatabases*& fakeDatabases() {
  static FakeDatabases* current = nullptr;
  return current;
}

FakeDatabases::FakeDatabases() { fakeDatabases() = this; }
FakeDatabases::~FakeDatabases() { fakeDatabases() = nullptr; }

DbCacheEntry* FakeDatabases::database(const char* logicalName) {
  DbCacheEntry& db = dbs_.emplace_back();
  std::snprintf(db.logicalName, sizeof db.logicalName, "%s", logicalName);
  std::snprintf(db.typeName, sizeof db.typeName, "%s", "DEVEVOZA");
  db.stamp = 0x1000 + static_cast<int64_t>(dbs_.size());
  return &db;
}

TableCacheEntry* FakeDatabases::table(DbCacheEntry* db, const char* name, int16_t number,
                                      std::vector<FakeField> fields, uint8_t permissions) {
  TableCacheEntry& table = tables_.emplace_back();
  table.name = names_.emplace_back(name).data();
  table.schema = db;
  table.number = number;
  table.recordId = 500 + static_cast<int64_t>(tables_.size());
  table.permissions = permissions;
  table.crc = 0x77;
  // Appended, so the database keeps its tables in definition order.
  TableCacheEntry** tail = &db->tables;
  while (*tail) tail = &(*tail)->next;
  *tail = &table;
  fields_.push_back(std::move(fields));
  table.fieldCount = static_cast<int16_t>(fields_.back().size());
  return &table;
}

void FakeDatabases::indexes(TableCacheEntry* table, std::vector<std::pair<std::string, bool>> rows) {
  std::vector<IndexCacheEntry>& list = indexes_.emplace_back();
  int16_t number = 1;
  for (const auto& [name, active] : rows) {
    IndexCacheEntry entry{};
    entry.name = names_.emplace_back(name).data();
    entry.number = number++;
    entry.flags = active ? kIndexActive : 0;
    list.push_back(entry);
  }
  IndexCacheEntry end{};
  end.number = -1;
  end.flags = kIndexEnd;
  list.push_back(end);
  table->indexes = list.data();
}

const std::vector<FakeField>* FakeDatabases::fieldsOf(const TableCacheEntry* table) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (&tables_[i] == table) return &fields_[i];
  return nullptr;
}

std::vector<DbCacheEntry*> FakeDatabases::all() {
  std::vector<DbCacheEntry*> out;
  for (DbCacheEntry& db : dbs_) out.push_back(&db);
  return out;
}

int64_t FakeDatabases::fieldRecid(const TableCacheEntry* table, int index) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (&tables_[i] == table) return 1000 + static_cast<int64_t>(i) * 100 + index;
  return 0;
}

}  // namespace dvztest

using dvztest::fakeDatabases;

// The registry's lookup by logical name; the first database also answers
// to "dictdb".
DbCacheEntry* dbFindNameGlobal(const char* name) {
  if (!fakeDatabases()) return nullptr;
  for (DbCacheEntry* db : fakeDatabases()->all())
    if (utStrCmpNoCaseTrim(db->logicalName, name) == 0) return db;
  if (utStrCmpNoCaseTrim("dictdb", name) == 0 && !fakeDatabases()->all().empty()) return fakeDatabases()->all()[0];
  return nullptr;
}

// Every visible table of that name (or abbreviated by it) in every
// database, pushed on the temporary stack.
int scCountTables(const char* name, int allowAbbreviation) {
  int count = 0;
  if (!fakeDatabases()) return 0;
  for (DbCacheEntry* db : fakeDatabases()->all()) {
    TableCacheEntry* table = nullptr;
    if (scFindTable(db, name, &table, allowAbbreviation, kFindVisible) != kFindFound || !table) continue;
    *static_cast<TableCacheEntry**>(tstkAlloc(sizeof(TableCacheEntry*))) = table;
    ++count;
  }
  return count;
}
