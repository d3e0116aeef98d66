/*
 * Keeps the SQL-92 fields of `_File` and `_Index` records, and the catalogue rows that name a
 * table, in step with schema changes. Table changes enter at sql92TableSync, which checks the
 * database's cache flags and branches to create, rename or drop. The catalogue routines go through
 * sqlRows, which binds column names to field positions. Apart from the default privilege row, the
 * work is then a request of match conditions that schtab_update applies row by row. A binding
 * failure reaches the caller, while a failed row operation is only reported. Index changes enter
 * at sql92IndexSync, which may also re-associate the table's storage object.
 */
#include "devevoza/schema/sql92_catalogue.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/schema/sql92_columns.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"

namespace {

// Cache flags of a database whose SQL-92 view is not kept here.
constexpr uint32_t kSqlCatalogueElsewhere = 0x20 | 0x80;

// `_File` positions of the SQL-92 view.
constexpr int kSqlFileName = 2;
constexpr int kSqlFileNumber = 4;
constexpr int kSqlFileCreator = 49;
// Creating a table sets every position from 50 to 53, both ends included, to "N".
constexpr int kSqlFileFlagFirst = 50;
constexpr int kSqlFileFlagLast = 53;
constexpr int kSqlFileOwner = 54;
constexpr int kSqlFileKind = 55;
constexpr int kSqlFileVisible = 56;
constexpr int kSqlFileType = 57;
// Stored at position 55 for a local table only; a foreign table's field is left as it was.
constexpr int32_t kSqlLocalKind = 5;

constexpr const char* kSqlOwner = "PUB";
constexpr const char* kSqlForeignOwner = "_FOREIGN";
constexpr const char* kSqlSystemCreator = "SYSDEVEVOZA";

// The columns of each catalogue table, in their order.
constexpr const char* kSqlTabAuthColumns[] = {"_grantor", "_grantee", "_tblowner", "_tbl", "_ins", "_del",
                                              "_upd",     "_sel",     "_exe",      "_ndx", "_alt", "_ref"};
// These values index both the column list above and the binding's positions, so they must follow
// the list's order. kTaFirstGrant is 4, the place of "_ins", where the privilege columns begin.
enum { kTaGrantor, kTaGrantee, kTaOwner, kTaTable, kTaFirstGrant };
constexpr const char* kSqlColAuthColumns[] = {"_grantor", "_grantee", "_tblowner", "_tbl",
                                              "_col",     "_upd",     "_ref",      "_sel"};
enum { kCaOwner = 2, kCaTable = 3, kCaColumn = 4 };
constexpr const char* kSqlSynonymColumns[] = {"_sname", "_sowner",    "_screator", "_stbl",
                                              "_stblowner", "_ispublic", "_sremdb"};
enum { kSyTable = 3, kSyOwner = 4 };
constexpr const char* kSqlTriggerColumns[] = {"_triggerid",    "_triggername", "_owner",      "_tbl",
                                              "_tblowner",     "_triggertime", "_triggerevent",
                                              "_referstoold",  "_referstonew", "_statementorrow",
                                              "_rssid",        "_fire_4gl"};
// Counted from 0 in the list above: "_tbl" is 3, "_tblowner" 4 and "_rssid" 10. Inserting a column
// before one of them means renumbering here.
enum { kTrTable = 3, kTrOwner = 4, kTrRssid = 10 };
constexpr const char* kSqlProcColumns[] = {"_rssid", "_id", "_proctype", "_seq", "_procbin"};
constexpr const char* kSqlProcTextColumns[] = {"_rssid", "_id", "_proctype", "_seq", "_proctext"};
// One value serves both procedure tables because "_rssid" comes first in both lists.
enum { kPrRssid = 0 };

bool sqlSameText(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal cannot read past the end of b. The casts matter
  // because std::toupper is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string sqlUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool sqlCatalogueKeptHere(int database) {
  const DbConnEntry* slot = dbFindByNumber(database);
  // Either flag bit is enough to say no: flags of 0x20 give 0x20 & 0xA0, which is non-zero. A
  // database with no slot, or a slot with no main part, counts as kept here.
  return !(slot && slot->main && (slot->main->flags & kSqlCatalogueElsewhere));
}

bool sqlRowMatches(MetaQuery* row, const SchemaTableRequest& request) {
  // All conditions must hold, so the first mismatch rejects the row; an empty list would match
  // every row.
  for (const SchemaRowMatch& m : request.matches) {
    // The condition names a column by its place in the bound list; the binding turns that into the
    // field position in the row.
    const int position = request.binding->positions[static_cast<size_t>(m.column)];
    if (m.isText ? !sqlSameText(bufGetTextOrEmpty(row, position), m.text) : bufGetIntField(row, position) != m.number)
      return false;
  }
  return true;
}

SchemaRowMatch sqlText(int column, std::string text) { return {column, std::move(text), true, 0}; }

// Binds the table and runs one row operation, reporting an unsupported one;
// the binding's status (0 when the table is absent or the operation ran).
template <size_t N>
int sqlRows(const char* routine, int tableNumber, const char* const (&columns)[N], int database, int operation,
            bool supported, const std::function<void(SchemaTableBinding&)>& run) {
  SchemaTableBinding binding;
  const int bound = bind_schema_table(tableNumber, database, static_cast<int>(N), columns, &binding);
  // A result of 1 means the database does not carry this catalogue table, which counts as success.
  // Other non-zero results go back to the caller.
  if (bound != 0) return bound == 1 ? 0 : bound;
  // This is tested after binding, so an unsupported operation is reported only where the table
  // exists.
  if (!supported) {
    msgn(kMsgSqlOperation, {routine, "unsupported operation", operation});
    return 0;
  }
  // The callback returns nothing, so a row operation that fails inside it still yields 0 here.
  run(binding);
  return 0;
}

// The requests of the table-name operations: rename (owner "PUB") or delete.
SchemaTableRequest sqlTableRequest(const SchemaTableBinding& binding, int operation, int tableColumn,
                                   int ownerColumn, const char* name, const char* oldName) {
  SchemaTableRequest request;
  request.binding = &binding;
  if (operation == kSqlRowRenameTable) {
    // A rename touches only rows owned by "PUB", so a table of the same name under another owner
    // keeps its rows' name. The delete below matches on the name alone, whatever the owner.
    request.matches = {sqlText(tableColumn, oldName ? oldName : ""), sqlText(ownerColumn, kSqlOwner)};
    request.renameColumn = tableColumn;
    request.newName = name ? name : "";
  } else {
    request.matches = {sqlText(tableColumn, name ? name : "")};
  }
  return request;
}

// Has the signature of a request callback: the operation argument is ignored, and the row's
// `_rssid` selects the procedure rows to delete. Opening other tables here is fine for the trigger
// walk because each call uses its own query.
int sqlDeleteProcRows(int, int32_t rssid, int database) {
  table_proctext(kSqlRowDeleteTable, rssid, database);
  return table_procbin(kSqlRowDeleteTable, rssid, database);
}

}  // namespace

int bind_schema_table(int tableNumber, int database, int count, const char* const* columns,
                      SchemaTableBinding* out) {
  TableCacheEntry* table = scTableByNumber(database, tableNumber);
  if (!table) return 1;
  // Only reports; the two loads below decide whether the binding fails.
  if (table->indexCount == 0 || table->fieldCount == 0)
    msgn(kMsgSqlSchema, {"bind_schema_table", "fildes shows 0 keys or 0 fields!"});
  // The index array is closed by an entry flagged kIndexEnd, so that flag on the first entry means
  // there is no index to walk the rows through.
  if (const int status = scTableIndexesLoad(table); status != 0 || !table->indexes ||
                                                    (table->indexes[0].flags & kIndexEnd)) {
    msgn(kMsgSqlSchema, {"bind_schema_table", "fildes has no key data after scidxb!"});
    return -1;
  }
  if (const int status = scTableFieldsLoad(table); status != 0) {
    msgn(kMsgSqlSchema, {"bind_schema_table", "column metadata load failed"});
    return status;
  }
  out->table = table;
  out->database = database;
  out->index = table->indexes[0].number;
  // One slot per expected column, filled in the caller's order and not in the order of the table's
  // fields. The caller's enum values rely on this.
  out->positions.assign(static_cast<size_t>(count), 0);
  int found = 0;
  const TableFieldList* list = table->fieldList;
  // The cached fields and the expected names must agree both ways. A field missing from the list
  // stops the binding here, and a listed name without a field shows up in the count below.
  for (int i = 0; i < list->count; ++i) {
    const FieldTextEntry* field = list->entries[i].texts;
    int column = 0;
    while (column < count && !sqlSameText(columns[column], field->name)) ++column;
    if (column == count) {
      msgn(kMsgSqlColumnUnknown, {field->name, tableNumber});
      return -1;
    }
    out->positions[static_cast<size_t>(column)] = field->position;
    ++found;
  }
  // With 12 names listed and 11 fields in the table, found is 11 and the binding fails, so no
  // position is left at its initial 0 unnoticed.
  if (found != count) {
    msgn(kMsgSqlColumnCount, {tableNumber, found, count});
    return -1;
  }
  return 0;
}

int schtab_update(int operation, const SchemaTableRequest& request) {
  const SchemaTableBinding& b = *request.binding;
  MetaQuery* rows = bufOpenQuery(b.table->number, b.index, b.database, nullptr);
  // Tells message 8011 how far the walk got: 1 before a match, 2 a row matched, 3 deleting, 4
  // calling back.
  int step = 1;
  int status = 0;
  // The loop is left only with a non-zero status, either from fetching the next row or from a
  // failed delete.
  while ((status = bufNextRecord(rows)) == 0) {
    if (!sqlRowMatches(rows, request)) continue;
    step = 2;
    if (operation == kSqlRowRenameTable || operation == kSqlRowRenameColumn) {
      bufSetTextField(rows, b.positions[static_cast<size_t>(request.renameColumn)], request.newName.c_str());
    } else if (operation >= kSqlRowDeleteTable && operation <= 6) {
      step = 3;
      if ((status = bufDeleteRecord(rows)) != 0) break;
    } else if (operation == kSqlRowCallback && request.callback) {
      step = 4;
      // The callback gets 4, the value of kSqlRowDeleteTable, as its operation. Its return value
      // is not used, so the walk carries on to the next row whatever it returns.
      request.callback(4, bufGetIntField(rows, b.positions[static_cast<size_t>(request.callbackColumn)]),
                       b.database);
    }
  }
  // The query is closed before the status is judged, so the failure path releases it too.
  bufCloseQuery(rows);
  // Status 1 is the normal end of the rows; other values, and kStatusFailed, are failures.
  if (status == kStatusFailed || (status != 0 && status != 1)) {
    msgn(kMsgSqlRowUpdate, {"schtab_update", "Failure updating SQL92 schema", static_cast<int>(b.table->number), step,
                            status});
    return -1;
  }
  return 0;
}

int tabauth_create(const char* name, int database, const SchemaTableBinding& binding) {
  MetaQuery* row = bufOpenRecidBuffer(kSqlTablePrivileges, database);
  if (const int status = bufCreateRecord(row); status != 0) {
    bufRelease(row);
    msgn(kMsgSqlOperation, {"tabauth_create", "Failure creating _systabauth", 1});
    return -1;
  }
  // A missing user id becomes an empty name, since a std::string cannot be built from a null
  // pointer.
  const std::string user = sqlUpper(dbdUserId(database) ? dbdUserId(database) : "");
  const auto put = [&](int column, const std::string& text) {
    bufSetTextField(row, binding.positions[static_cast<size_t>(column)], text.c_str());
  };
  put(kTaGrantor, user);
  put(kTaGrantee, user);
  put(kTaOwner, kSqlOwner);
  put(kTaTable, sqlUpper(name));
  // Runs over columns 4 to 11: "_ins", "_del", "_upd", "_sel", "_ndx", "_alt" and "_ref" get "g",
  // while "_exe" gets a single space.
  for (int column = kTaFirstGrant; column < static_cast<int>(std::size(kSqlTabAuthColumns)); ++column)
    put(column, std::string_view(kSqlTabAuthColumns[column]) == "_exe" ? " " : "g");
  bufRelease(row);
  return 0;
}

int table_tabauth(int operation, const char* name, const char* oldName, int database) {
  const bool supported = operation == kSqlRowCreate || operation == kSqlRowRenameTable ||
                         operation == kSqlRowDeleteTable;
  return sqlRows("table_tabauth", kSqlTablePrivileges, kSqlTabAuthColumns, database, operation, supported,
                 [&](SchemaTableBinding& b) {
                   // Creation adds a row instead of searching for some, so it needs the binding
                   // but no request; oldName is unused.
                   if (operation == kSqlRowCreate) {
                     tabauth_create(name, database, b);
                     return;
                   }
                   schtab_update(operation, sqlTableRequest(b, operation, kTaTable, kTaOwner, name, oldName));
                 });
}

// Column operations turn `name` straight into a std::string, so it must not be null for them. The
// table operations accept null and treat it as empty.
int table_colauth(int operation, const char* name, const char* oldName, const char* column,
                  const char* oldColumn, int database) {
  // A range test that relies on the operations being numbered in sequence from 2, rename table, to
  // 5, delete column.
  const bool supported = operation >= kSqlRowRenameTable && operation <= kSqlRowDeleteColumn;
  return sqlRows("table_colauth", kSqlColumnPrivileges, kSqlColAuthColumns, database, operation, supported,
                 [&](SchemaTableBinding& b) {
                   SchemaTableRequest request;
                   request.binding = &b;
                   switch (operation) {
                     case kSqlRowRenameColumn:
                       // A column rename needs table, old column and owner "PUB" to match; a
                       // column delete below ignores the owner.
                       request.matches = {sqlText(kCaTable, name), sqlText(kCaColumn, oldColumn ? oldColumn : ""),
                                          sqlText(kCaOwner, kSqlOwner)};
                       request.renameColumn = kCaColumn;
                       request.newName = column ? column : "";
                       break;
                     case kSqlRowDeleteColumn:
                       request.matches = {sqlText(kCaTable, name), sqlText(kCaColumn, column ? column : "")};
                       break;
                     default:
                       request = sqlTableRequest(b, operation, kCaTable, kCaOwner, name, oldName);
                   }
                   // The matches already narrow the rows to one column, so a column delete can run
                   // as the ordinary row delete.
                   schtab_update(operation == kSqlRowDeleteColumn ? kSqlRowDeleteTable : operation, request);
                 });
}

int table_syn(int operation, const char* name, const char* oldName, int database) {
  const bool supported = operation == kSqlRowRenameTable || operation == kSqlRowDeleteTable;
  return sqlRows("table_syn", kSqlSynonyms, kSqlSynonymColumns, database, operation, supported,
                 [&](SchemaTableBinding& b) {
                   schtab_update(operation, sqlTableRequest(b, operation, kSyTable, kSyOwner, name, oldName));
                 });
}

int table_trig(int operation, const char* name, const char* oldName, int database) {
  const bool supported = operation == kSqlRowRenameTable || operation == kSqlRowDeleteTable;
  return sqlRows("table_trig", kSqlTriggers, kSqlTriggerColumns, database, operation, supported,
                 [&](SchemaTableBinding& b) {
                   SchemaTableRequest request = sqlTableRequest(b, operation, kTrTable, kTrOwner, name, oldName);
                   if (operation == kSqlRowDeleteTable) {
                     // The procedure texts and binaries of each trigger go first.
                     SchemaTableRequest procedures = request;
                     // The `_rssid` values are read from the trigger rows, so this pass has to
                     // finish before those rows are deleted. The copied request selects the same
                     // triggers by table name.
                     procedures.callbackColumn = kTrRssid;
                     procedures.callback = sqlDeleteProcRows;
                     schtab_update(kSqlRowCallback, procedures);
                   }
                   schtab_update(operation, request);
                 });
}

int table_proctext(int operation, int32_t rssid, int database) {
  return sqlRows("table_proctext", kSqlProcTexts, kSqlProcTextColumns, database, operation,
                 operation == kSqlRowDeleteTable, [&](SchemaTableBinding& b) {
                   SchemaTableRequest request;
                   request.binding = &b;
                   // Matches on the integer and not on text, so the empty string is ignored.
                   request.matches = {{kPrRssid, "", false, rssid}};
                   schtab_update(operation, request);
                 });
}

int table_procbin(int operation, int32_t rssid, int database) {
  return sqlRows("table_procbin", kSqlProcBinaries, kSqlProcColumns, database, operation,
                 operation == kSqlRowDeleteTable, [&](SchemaTableBinding& b) {
                   SchemaTableRequest request;
                   request.binding = &b;
                   request.matches = {{kPrRssid, "", false, rssid}};
                   schtab_update(operation, request);
                 });
}

int sql92TableCreate(MetaQuery* file, int database, bool foreign) {
  const int32_t number = bufGetIntField(file, kSqlFileNumber);
  const char* owner = foreign ? kSqlForeignOwner : kSqlOwner;
  bufSetTextField(file, kSqlFileOwner, owner);
  // The table number decides creator and type: -82 gives "SYSDEVEVOZA" and "S", while 12 in a
  // local table gives "PUB" and "T". Zero counts as a system table.
  bufSetTextField(file, kSqlFileCreator, number <= 0 ? kSqlSystemCreator : owner);
  for (int position = kSqlFileFlagFirst; position <= kSqlFileFlagLast; ++position) bufSetTextField(file, position, "N");
  if (!foreign) bufSetIntField(file, kSqlFileKind, kSqlLocalKind);
  bufSetTextField(file, kSqlFileVisible, "Y");
  bufSetTextField(file, kSqlFileType, number <= 0 ? "S" : "T");
  // A foreign table has its record filled in but gets no privilege row.
  if (foreign) return 0;
  const std::string name = bufGetTextOrEmpty(file, kSqlFileName);
  // Non-zero means that the privilege table could not be bound; a row that could not be created
  // has its own message and still gives 0 here.
  if (table_tabauth(kSqlRowCreate, name.c_str(), nullptr, database) != 0) {
    msgn(kMsgSqlSync, {3});
    return -1;
  }
  return 0;
}

namespace {

// The catalogue routines of a table name, in the order they run.
int sqlEachTableRoutine(int operation, const char* name, const char* oldName, int database) {
  // These three share one signature and report as steps 1 to 3. table_colauth takes two more
  // arguments, so it is called separately as step 4.
  int (*const kRoutines[])(int, const char*, const char*, int) = {table_tabauth, table_trig, table_syn};
  int step = 0;
  for (auto routine : kRoutines) {
    ++step;
    // The first failure ends the sequence; changes made by earlier routines are not undone here.
    if (routine(operation, name, oldName, database) != 0) {
      msgn(kMsgSqlSync, {step});
      return -1;
    }
  }
  if (table_colauth(operation, name, oldName, nullptr, nullptr, database) != 0) {
    msgn(kMsgSqlSync, {step + 1});
    return -1;
  }
  return 0;
}

}  // namespace

int sql92TableRename(const char* name, const char* oldName, int database, bool foreign) {
  return foreign ? 0 : sqlEachTableRoutine(kSqlRowRenameTable, name, oldName, database);
}

int sql92TableDrop(const char* name, int database, bool foreign) {
  return foreign ? 0 : sqlEachTableRoutine(kSqlRowDeleteTable, name, nullptr, database);
}

int sql92TableSync(int kind, MetaQuery* file, int database, bool foreign, const char* oldName) {
  // Comes before the record is touched, so for a database whose catalogue is elsewhere even the
  // `_File` fields stay unchanged.
  if (!sqlCatalogueKeptHere(database)) return 0;
  switch (kind) {
    case kSqlTableCreated:
      return sql92TableCreate(file, database, foreign);
    case kSqlTableRenamed:
      return sql92TableRename(bufGetTextOrEmpty(file, kSqlFileName), oldName, database, foreign);
    case kSqlTableDeleted:
      // A deleted table's record is gone: the name is the one it had.
      return sql92TableDrop(oldName, database, foreign);
    default:
      return 0;
  }
}

int sql92SyncNone() { return 0; }

namespace {

// `_Index` positions of the SQL-92 view and those it is computed from.
constexpr int kSqlIndexFile = 2;
constexpr int kSqlIndexNumber = 6;
constexpr int kSqlIndexWord = 12;
constexpr int kSqlIndexOwner = 18;
constexpr int kSqlIndexKind = 19;
// Unlike the positions above, this one belongs to `_File`: it holds the recid of the table's
// primary index.
constexpr int kSqlFilePrimary = 3;
// Virtual system tables: their storage objects are not the database's.
constexpr int kSqlVirtualFirst = -28767;
constexpr int kSqlVirtualLast = -16385;
// dbdObjectUpdate's mode: associate the table's object with an index.
constexpr int kSqlAssociate = 2;

// Both bounds are included: -16385 is virtual and -16384 is not. The catalogue tables, such as
// -82, fall outside the range.
bool sqlVirtualTable(int table) { return table >= kSqlVirtualFirst && table <= kSqlVirtualLast; }

const char* sqlIndexKind(bool word, int components, int characterComponents) {
  // A word index is "W" whatever its components. Otherwise one character component is enough for
  // the character letters: 3 components with 1 of them character give "M", and 2 with none give
  // "C".
  if (word) return "W";
  if (characterComponents > 0) return components == 1 ? "N" : "M";
  return components == 1 ? "B" : "C";
}

}  // namespace

int change_prim_index(int database, int table, int indexNumber, bool foreign) {
  // For these tables the storage object is not touched, and skipping them counts as success.
  if (foreign || sqlVirtualTable(table)) return 0;
  if (dbdObjectUpdate(database, table, 0, indexNumber, kSqlAssociate) == 0) return 0;
  msgn(kMsgSqlSchema, {"change_prim_index", "Associate update failed"});
  return -1;
}

int add_sql92_index(MetaQuery* index, int database, int table, int components, int characterComponents,
                    bool foreign) {
  // Owner and kind are set for every index, including those of foreign and virtual tables; only
  // the storage step further down is limited.
  bufSetTextField(index, kSqlIndexOwner, foreign ? kSqlForeignOwner : kSqlOwner);
  bufSetTextField(index, kSqlIndexKind,
                  sqlIndexKind(bufGetIntField(index, kSqlIndexWord) == 1, components, characterComponents));
  if (foreign || sqlVirtualTable(table)) return 0;
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, database);
  int status = scdbk(file, bufGetRecidField(index, kSqlIndexFile), 0);
  // The index is primary when the `_File` record's primary recid equals this record's own. The
  // recid is read only if the file record was fetched.
  const bool primary = status == 0 && bufGetRecidField(file, kSqlFilePrimary) == bufRecordId(index);
  bufRelease(file);
  // Step 1 in the message means reading the `_File` record failed, step 2 that the association
  // did.
  int step = 1;
  if (status == 0 && primary) {
    step = 2;
    status = dbdObjectUpdate(database, table, 0, bufGetIntField(index, kSqlIndexNumber), kSqlAssociate);
  }
  // Also the exit for an index that is not primary, which needs no association.
  if (status == 0) return 0;
  msgn(kMsgSqlRowUpdate, {"add_sql92_index", "column update failed", table, step, status});
  return -1;
}

int sql92IndexSync(int kind, MetaQuery* index, int database, int table, int components, int characterComponents,
                   bool foreign) {
  // The component counts matter only for a created index, where they choose the kind letter. Kinds
  // other than created and primary return 0 without any change.
  if (kind == kSqlIndexCreated) return add_sql92_index(index, database, table, components, characterComponents, foreign);
  if (kind == kSqlIndexPrimary)
    return change_prim_index(database, table, bufGetIntField(index, kSqlIndexNumber), foreign);
  return 0;
}
