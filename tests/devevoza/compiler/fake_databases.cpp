// The compiler tests' connected databases (see fake_databases.h).
#include "fake_databases.h"

#include <cstdio>
#include <cstring>

#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/schema/name_resolve.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"
#include "schema/meta_rows.h"

namespace dvztest {

// Answers the compiler's schema lookups from entries a test builds in memory. A FakeDatabases
// object registers itself in one static pointer, and the free functions further down read that
// pointer, walk the linked table and view lists of its databases, and go back to the object for
// the fields of a table. A field is known by a record id computed from its table's place and its
// own index, so a lookup by name yields an id that scFieldFromRecid can turn back into the same
// field. Entries handed out live inside the object and last only as long as it does.
FakeDatabases*& fakeDatabases() {
  static FakeDatabases* current = nullptr;
  return current;
}

FakeDatabases::FakeDatabases() { fakeDatabases() = this; }
// One object at a time: a second one takes over the pointer, and the end of either leaves none
// registered. The rows viewRecords files are held outside the object, so they are cleared here.
FakeDatabases::~FakeDatabases() {
  fakeDatabases() = nullptr;
  dvzfake::meta_rows_clear();
}

DbCacheEntry* FakeDatabases::database(const char* logicalName) {
  // A deque keeps its elements in place as it grows at the end, so pointers returned earlier stay
  // good when more databases are added.
  DbCacheEntry& db = dbs_.emplace_back();
  std::snprintf(db.logicalName, sizeof db.logicalName, "%s", logicalName);
  std::snprintf(db.typeName, sizeof db.typeName, "%s", "DEVEVOZA");
  // The new entry is already counted, so the stamps run 0x1001, 0x1002 and so on, a different one
  // for each database.
  db.stamp = 0x1000 + static_cast<int64_t>(dbs_.size());
  return &db;
}

TableCacheEntry* FakeDatabases::table(DbCacheEntry* db, const char* name, int16_t number,
                                      std::vector<FakeField> fields, uint8_t permissions) {
  // tables_ and fields_ each gain one element per call, so a table and its fields share an index;
  // fieldsOf and fieldRecid depend on that.
  TableCacheEntry& table = tables_.emplace_back();
  // The entry points into a copy held in names_, so the caller's text need not outlive the call.
  table.name = names_.emplace_back(name).data();
  table.schema = db;
  table.number = number;
  // Numbered over the tables of all databases together, from 501, so that no two tables share a
  // record id.
  table.recordId = 500 + static_cast<int64_t>(tables_.size());
  table.permissions = permissions;
  table.crc = 0x77;
  // Appended, so the database keeps its tables in definition order.
  TableCacheEntry** tail = &db->tables;
  while (*tail) tail = &(*tail)->next;
  *tail = &table;
  fields_.push_back(std::move(fields));
  // Counted from the stored list, since the parameter has been moved from by now.
  table.fieldCount = static_cast<int16_t>(fields_.back().size());
  return &table;
}

ViewEntry* FakeDatabases::view(DbCacheEntry* db, const char* name) {
  ViewEntry& view = views_.emplace_back();
  std::snprintf(view.name, sizeof view.name, "%s", name);
  view.schema = db;
  view.recordId = 900 + static_cast<int64_t>(views_.size());
  // Views go in at the front, so a database lists its newest view first, unlike its tables.
  view.next = db->views;
  db->views = &view;
  return &view;
}

ViewEntry* FakeDatabases::viewRecords(DbCacheEntry* db, const FakeView& fake) {
  ViewEntry* entry = view(db, fake.name.c_str());
  // Skips an empty text, so that position of the row is never assigned.
  auto put = [](dvzfake::MetaRow& row, int position, const std::string& text) {
    if (!text.empty()) row[position] = text;
  };
  dvzfake::MetaRow row;
  row[0] = entry->recordId;
  put(row, 2, fake.owner);
  put(row, 3, fake.name);
  put(row, 4, fake.baseTables);
  put(row, 5, fake.where);
  put(row, 6, fake.groupBy);
  put(row, 7, fake.definition);
  put(row, 8, fake.canRead);
  put(row, 9, fake.canWrite);
  put(row, 10, fake.canCreate);
  put(row, 11, fake.canDelete);
  // Set directly and not through put, so a view that is not updatable has a known false here.
  row[12] = fake.updatable;
  // The view's row and its column rows are both filed under the view's name, with the numbers -30
  // and -31 keeping them apart.
  dvzfake::meta_rows_named(-30, fake.name, {row});
  std::vector<dvzfake::MetaRow> columns;
  for (const FakeViewColumn& column : fake.columns) {
    dvzfake::MetaRow col;
    put(col, 2, fake.name);
    put(col, 3, column.name);
    put(col, 4, column.base);
    // The owner sits at position 5 in a column row but at position 2 in the view's own row.
    put(col, 5, fake.owner);
    put(col, 6, column.canWrite);
    columns.push_back(std::move(col));
  }
  dvzfake::meta_rows_named(-31, fake.name, std::move(columns));
  return entry;
}

void FakeDatabases::indexes(TableCacheEntry* table, std::vector<std::pair<std::string, bool>> rows) {
  std::vector<IndexCacheEntry>& list = indexes_.emplace_back();
  int16_t number = 1;
  for (const auto& [name, active] : rows) {
    IndexCacheEntry entry{};
    entry.name = names_.emplace_back(name).data();
    // An inactive index uses up a number too: (a, active), (b, inactive), (c, active) become 1, 2
    // and 3, with b's flags 0.
    entry.number = number++;
    entry.flags = active ? kIndexActive : 0;
    list.push_back(entry);
  }
  // A closing entry marks the end of the list, as no count is stored with the table. An empty rows
  // argument still leaves this one entry.
  IndexCacheEntry end{};
  end.number = -1;
  end.flags = kIndexEnd;
  list.push_back(end);
  // Taken after the last push_back, because a growing vector may move its entries.
  table->indexes = list.data();
}

const std::vector<FakeField>* FakeDatabases::fieldsOf(const TableCacheEntry* table) const {
  // Compares addresses, not names, so a table entry this object did not make gives null.
  for (size_t i = 0; i < tables_.size(); ++i)
    if (&tables_[i] == table) return &fields_[i];
  return nullptr;
}

void FakeDatabases::loadFieldList(TableCacheEntry* table) {
  const std::vector<FakeField>* fields = fieldsOf(table);
  if (!fields) return;
  // Sized in full at once, because each cache entry keeps the address of its text entry.
  std::vector<FieldTextEntry>& texts = listTexts_.emplace_back(fields->size());
  std::vector<FieldCacheEntry>& entries = listEntries_.emplace_back();
  for (size_t i = 0; i < fields->size(); ++i) {
    const FakeField& field = (*fields)[i];
    // Name and format are pointers into the stored FakeField, not copies.
    texts[i].name = field.name.c_str();
    texts[i].format = field.format;
    // Field positions as the field records give them (see scFieldFromRecid).
    texts[i].position = static_cast<int16_t>(i + 2);
    texts[i].recordId = fieldRecid(table, static_cast<int>(i));
    FieldCacheEntry entry{};
    entry.dataType = field.type;
    entry.extent = field.extent;
    entry.position = texts[i].position;
    entry.flags = 0x1 | 0x2;
    entry.texts = &texts[i];
    entries.push_back(entry);
  }
  // An empty entry closes the array; the count below leaves it out.
  entries.push_back(FieldCacheEntry{});
  TableFieldList& list = fieldLists_.emplace_back();
  list.entries = entries.data();
  list.count = static_cast<int>(fields->size());
  table->fieldList = &list;
}

std::vector<DbCacheEntry*> FakeDatabases::all() {
  std::vector<DbCacheEntry*> out;
  for (DbCacheEntry& db : dbs_) out.push_back(&db);
  return out;
}

// The id is 1000 plus 100 for each earlier table plus the index: the third field of the second
// table gets 1000 + 100 + 2 = 1102. Ids stay distinct only while a table has at most 100 fields.
// The index is not checked, and a table from elsewhere gives 0.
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
  // Real names are tried first, so a database actually called dictdb wins over the first one.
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
    // A database where the search ends in anything but kFindFound adds nothing to the count or the
    // stack.
    if (scFindTable(db, name, &table, allowAbbreviation, kFindVisible) != kFindFound || !table) continue;
    *static_cast<TableCacheEntry**>(tstkAlloc(sizeof(TableCacheEntry*))) = table;
    ++count;
  }
  // The count tells the caller how many pointers were pushed, one allocation for each match.
  return count;
}

// Every view of that name in every database, pushed on the temporary stack.
int scCountViews(const char* name) {
  int count = 0;
  if (!fakeDatabases()) return 0;
  for (DbCacheEntry* db : fakeDatabases()->all())
    for (ViewEntry* view = db->views; view; view = view->next) {
      // Whole names only, ignoring case; views have no abbreviations here.
      if (utStrCmpNoCaseTrim(view->name, name) != 0) continue;
      *static_cast<ViewEntry**>(tstkAlloc(sizeof(ViewEntry*))) = view;
      ++count;
    }
  return count;
}

namespace {

struct FieldAt {
  TableCacheEntry* table = nullptr;
  // Null when no field has the id; callers test this before using the rest.
  const dvztest::FakeField* field = nullptr;
  int index = 0;
};

// The table and field a record id stands for.
FieldAt fieldByRecid(int64_t recordId) {
  // Recomputes the id of each field and compares, so the numbering scheme stays in fieldRecid
  // alone.
  if (!fakeDatabases()) return {};
  for (DbCacheEntry* db : fakeDatabases()->all())
    for (TableCacheEntry* table = db->tables; table; table = table->next) {
      const std::vector<dvztest::FakeField>* fields = fakeDatabases()->fieldsOf(table);
      for (size_t i = 0; fields && i < fields->size(); ++i)
        if (fakeDatabases()->fieldRecid(table, static_cast<int>(i)) == recordId) return {table, &(*fields)[i], static_cast<int>(i)};
    }
  return {};
}

// A full match ignoring case always counts. Unless exactOnly is set, a shorter written name can
// match too, compared over its own length: "cust" is held against the first four characters of
// "customer".
bool nameMatches(const std::string& full, const char* written, bool exactOnly) {
  if (utStrCmpNoCaseTrim(full.c_str(), written) == 0) return true;
  return !exactOnly && utStrCmpNoCase(written, full.c_str()) == kCmpFirst &&
         utStrCollateN(full.c_str(), written, std::strlen(written)) == 0;
}

}  // namespace

// Every field of that name (or abbreviated by it) in every database, or in
// the given table only; the array doubles from the pool when full.
int scResolveFieldName(const char* name, FieldCandidate* pairs, TableCacheEntry* only, FieldCandidate** out,
                       int* capacity, Pool* pool) {
  *out = pairs;
  int count = 0;
  if (!fakeDatabases()) return 0;
  for (DbCacheEntry* db : fakeDatabases()->all())
    for (TableCacheEntry* table = db->tables; table; table = table->next) {
      if (only && table != only) continue;
      const std::vector<dvztest::FakeField>* fields = fakeDatabases()->fieldsOf(table);
      for (size_t i = 0; fields && i < fields->size(); ++i) {
        // Full and abbreviated matches are collected side by side in table order, with nothing to
        // tell them apart.
        if (!nameMatches((*fields)[i].name, name, false)) continue;
        if (count == *capacity) {
          // The first array belongs to the caller and is left as it is; the matches so far are
          // copied over. With a capacity of 4, the fifth match moves them to an array of 8. The
          // capacity must start at 1 or more, since doubling zero gains nothing.
          auto* grown = static_cast<FieldCandidate*>(poolAllocZ(pool, sizeof(FieldCandidate) * 2 * static_cast<size_t>(*capacity)));
          std::memcpy(grown, *out, sizeof(FieldCandidate) * static_cast<size_t>(count));
          *out = grown;
          *capacity *= 2;
        }
        (*out)[count++] = {fakeDatabases()->fieldRecid(table, static_cast<int>(i)), table};
      }
    }
  return count;
}

void scFieldFromRecid(DbCacheEntry* /*entry*/, int64_t recordId, FieldInfo* info, TableCacheEntry* table) {
  const FieldAt at = fieldByRecid(recordId);
  if (!at.field) {
    // Only the record id is cleared for an unknown field; the other members keep what they held,
    // so test this one first.
    info->recordId = 0;
    return;
  }
  info->recordId = recordId;
  // The caller's table entry is preferred here, while the table's record id comes from the table
  // that owns the field.
  info->table = table ? table : at.table;
  info->tableRecid = at.table->recordId;
  info->dataType = at.field->type;
  info->extent = at.field->extent;
  info->position = static_cast<int16_t>(at.index + 2);
  info->value12 = at.field->decimals;
  info->flags = static_cast<uint8_t>((at.field->mandatory ? kFieldInfoMandatory : 0) |
                                     (at.field->caseSensitive ? kFieldInfoCase : 0));
  info->canRead = info->canWrite = 1;
  std::snprintf(info->name, sizeof info->name, "%s", at.field->name.c_str());
}

// The field of that name in the table with that record id, or, for record
// id -1, in any table of the database (several: ambiguous).
int scFieldRead(DbCacheEntry* entry, const char* name, int64_t tableRecid, FieldInfo* info, int /*findFlags*/) {
  int found = 0;
  for (TableCacheEntry* table = entry ? entry->tables : nullptr; table; table = table->next) {
    if (tableRecid != -1 && table->recordId != tableRecid) continue;
    const std::vector<dvztest::FakeField>* fields = fakeDatabases()->fieldsOf(table);
    // Full names only, unlike scResolveFieldName, which accepts abbreviations.
    for (size_t i = 0; fields && i < fields->size(); ++i)
      if (nameMatches((*fields)[i].name, name, true)) {
        // The first match fills info and later ones are just counted, so an ambiguous result still
        // describes the first field. With no match info is left untouched.
        if (found++ == 0) scFieldFromRecid(entry, fakeDatabases()->fieldRecid(table, static_cast<int>(i)), info, table);
      }
  }
  return found == 0 ? kFindNotFound : found == 1 ? kFindFound : kFindAmbiguous;
}

void scFieldAttrs(int64_t fieldRecid, int /*database*/, Pool* /*pool*/, FieldTexts* texts) {
  const FieldAt at = fieldByRecid(fieldRecid);
  *texts = FieldTexts{};
  // The label is the field name itself, and both point into the stored field.
  if (at.field) texts->name = texts->label = at.field->name.c_str();
  if (at.field) texts->format = at.field->format;
}

// One database connected or several: the compiler only asks whether more
// than one is.
DbConnEntry* dbConnectedFirst() { return nullptr; }

// The permission check of CAN-DO and the database functions, folded at
// compile time, ask for connections and aliases by name: there are none.
DbConnEntry* dbFindByLogicalName(const char*) { return nullptr; }
const char* dbMapAlias(const char*) { return nullptr; }
const AliasEntry* dbAliasFirst() { return nullptr; }

// Folding the database functions asks no connection of a type, and the
// session connects nothing read-only of its own.
int dbCheckConnection(const DbConnEntry*) { return 0; }
DbConnectRecord* dbctxSessionRecord() { return nullptr; }
