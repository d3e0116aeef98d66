// Connected databases as the compiler's name resolution sees them: schema
// cache entries with their tables, indexes and fields, made by the test.
// The program's own connection registry answers "dictdb" and the other
// logical names from here, and the table count walks them in order.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"

namespace dvztest {

struct FakeField {
  std::string name;
  int16_t type = 1;
  int16_t extent = 0;
  bool mandatory = false;
  int16_t decimals = 0;
  const char* format = nullptr;
  bool caseSensitive = false;
};

// A view as its _View and _View-Col records hold it. The permission lists
// grant everyone unless a test says otherwise.
struct FakeViewColumn {
  std::string name;
  std::string base;  // the base-column text
  std::string canWrite = "*";
};
struct FakeView {
  std::string name;
  std::string baseTables;
  std::string where;
  std::string groupBy;  // or the check condition of an updatable view
  std::string definition;
  bool updatable = true;
  std::vector<FakeViewColumn> columns;
  std::string owner = "dba";
  std::string canRead = "*";
  std::string canWrite = "*";
  std::string canCreate = "*";
  std::string canDelete = "*";
};

class FakeDatabases {
 public:
  FakeDatabases();
  ~FakeDatabases();
  FakeDatabases(const FakeDatabases&) = delete;
  FakeDatabases& operator=(const FakeDatabases&) = delete;

  // A connected database; the first one answers to "dictdb".
  DbCacheEntry* database(const char* logicalName);
  // A table of the database; meta-schema tables have negative numbers. The
  // user holds every privilege on it unless the test says otherwise.
  TableCacheEntry* table(DbCacheEntry* db, const char* name, int16_t number,
                         std::vector<FakeField> fields = {},
                         uint8_t permissions = kPermRead | kPermWrite | kPermCreate | kPermDelete);
  // A view of the database.
  ViewEntry* view(DbCacheEntry* db, const char* name);
  // A view of the database with its _View and _View-Col records (an empty
  // text leaves its field unknown).
  ViewEntry* viewRecords(DbCacheEntry* db, const FakeView& view);
  // Indexes of a table (name, active), numbered from 1.
  void indexes(TableCacheEntry* table, std::vector<std::pair<std::string, bool>> rows);
  // Gives the table the field list the schema cache's loader leaves (its
  // fields readable, at the positions the field records give them), for
  // the compiles that read the list directly.
  void loadFieldList(TableCacheEntry* table);
  std::vector<DbCacheEntry*> all();
  // The field records of a table, in order (record ids from 1000 up).
  const std::vector<FakeField>* fieldsOf(const TableCacheEntry* table) const;
  int64_t fieldRecid(const TableCacheEntry* table, int index) const;

 private:
  std::deque<DbCacheEntry> dbs_;
  std::deque<TableCacheEntry> tables_;
  std::deque<ViewEntry> views_;
  std::deque<std::string> names_;
  std::deque<std::vector<IndexCacheEntry>> indexes_;
  std::deque<std::vector<FakeField>> fields_;
  std::deque<std::vector<FieldTextEntry>> listTexts_;
  std::deque<std::vector<FieldCacheEntry>> listEntries_;
  std::deque<TableFieldList> fieldLists_;
};

// The databases the program's registry answers from (null: none connected).
FakeDatabases*& fakeDatabases();

}  // namespace dvztest
