// CREATE TABLE, CREATE INDEX and ALTER TABLE: generated 4GL that creates,
// finds and assigns the meta-schema records of the "dictdb" database when
// the procedure runs.
#include <string>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/schema_definition.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr int16_t kTokUnique = 6407;
constexpr int16_t kTokAdd = 6418;
constexpr int16_t kTokDrop = 6412;
constexpr int16_t kTokAlter = 6419;
constexpr int16_t kNodeCreateIndexStatement = 20080;
// Field number in a _Field record, which sqlsmNewColumnPosition reads to learn where the existing
// columns end.
constexpr int kFieldFieldOrder = 13;

// Column definition slots read here.
constexpr int kAddNotNull = 2, kAddDefault = 7;
// ALTER column options.
constexpr int kAlterFormat = 4, kAlterLabel = 5, kAlterColumnLabel = 6, kAlterDefault = 7, kAlterCase = 8;

const char* tableNameOf(const ParseNode* reference) { return cmpLeafText(cmpChild(reference, 0)); }

// The name leaf of a column entry (a leaf, or a node over it).
const char* columnEntryName(const ParseNode* entry) {
  // A missing entry gives an empty string, never null, so callers can pass the result straight on
  // as text.
  if (!entry) return "";
  return isInteriorNode(entry) ? cmpLeafText(cmpChild(entry, 0)) : cmpLeafText(entry);
}

// The token of a name leaf, or null after message 955 when the statement
// has none.
SourceToken* nameToken(ParseNode* leaf) {
  SourceToken* token = leaf && !isInteriorNode(leaf) ? leafToken(leaf) : nullptr;
  // A token without text is refused just like a missing leaf, so callers may use the text of a
  // non-null result without testing it.
  if (token && token->text) return token;
  msgn(kMsgBadSqlName, {""});
  return nullptr;
}

// Tells a table-level UNIQUE entry from a column definition by its first child, the keyword
// itself. The constraint's columns therefore start at child 1.
bool isUniqueConstraint(const ParseNode* entry) {
  const ParseNode* first = cmpChild(entry, 0);
  return first && first->code == kTokUnique;
}

// The common start: the "dictdb" database of the table reference and the
// run-time user check. 0 with the database leaf and name, or -1.
int schemaStart(ParseNode* reference, ParseNode** databaseLeaf, const char** databaseName) {
  *databaseLeaf = cmpChild(reference, 1);
  // The leaf starts as the qualifier written before the table, or null, and goes in by address.
  // Callers must use the leaf and name as they stand after this call, not the reference's own
  // child.
  if (sqlsmDictDb(databaseLeaf, databaseName, false) != 0) return -1;
  return sqlsmUserCheck(*databaseName);
}

// The table must exist, be an SQL table and belong to the user; then its
// _file record is found. 0 or -1.
int ownTable(const char* table, ParseNode* databaseLeaf, const char* databaseName) {
  // The owner is looked up while compiling, and a refusal returns before the find is generated.
  // Later steps name only a column or a buffer, so they depend on the _file record this find makes
  // current.
  const int owner = sqlsmTableOwner(table, kMetaTableFile, kIndexFileName, databaseName);
  if (sqlsmOwnerRefusal(owner, table, databaseName, false) != 0) return -1;
  return sqlsmFindStmt(nullptr, "_file", databaseLeaf, "_file-name", table, 0);
}

int assignDbLang(ParseNode* databaseLeaf, const char* value) {
  return sqlsmAssign("_File", "_DB-Lang", databaseLeaf, cmpNewLeaf(kTokInteger, value, nullptr));
}

// The _Index-Field records of the columns, in order from sequence 1.
int indexColumns(ParseNode* columns, int first, ParseNode* databaseLeaf, bool checkMandatory) {
  // The sequence is counted from `first`, not from the child index. A UNIQUE entry passes 1, so
  // its children 1 and 2 get sequences 1 and 2; CREATE INDEX passes 0, so children 0 and 1 get the
  // same. A null list adds nothing and succeeds.
  for (int i = first; i < (columns ? columns->count : 0); ++i) {
    // The find must come first: sqlsmcrf is given no column name and works on the field just
    // found.
    if (sqlsmFindField(columnEntryName(columns->children[i]), databaseLeaf) != 0) return -1;
    if (sqlsmcrf(i - first + 1, databaseLeaf, checkMandatory) != 0) return -1;
  }
  return 0;
}

// The file permissions are the creating user's.
int filePermissions(const char* user, ParseNode* databaseLeaf) {
  // The mode belongs to the shared compile context, so it is changed for these three assignments
  // only. A failure skips the remaining fields but does not return early, which lets the saved
  // value be restored on every path.
  uint8_t& sqlMode = cmpContext()->sqlMode;
  const uint8_t saved = sqlMode;
  sqlMode = 1;
  int result = 0;
  for (const char* field : {"_can-read", "_can-create", "_can-delete"})
    if (result == 0) result = sqlsmAssign("_file", field, databaseLeaf, sqlsmStringLeaf(user));
  sqlMode = saved;
  return result;
}

int createTable(ParseNode* statement) {
  ParseNode* reference = cmpChild(statement, 0);
  ParseNode* databaseLeaf = nullptr;
  const char* databaseName = nullptr;
  if (schemaStart(reference, &databaseLeaf, &databaseName) != 0) return -1;
  SourceToken* name = nameToken(cmpChild(reference, 0));
  if (!name) return -1;
  sqlsmNameCheck(name->text, databaseName, kMetaTableView, kIndexViewName);
  // The _file record has to be created before the assignments below, which fill in its fields.
  if (cmpCompileRecordStmt(sqlsmRecordRef("_file", databaseLeaf), nullptr) != 0) return -1;
  if (sqlsmCheckSqlName(name->text) != 0) return -1;
  if (sqlsmAssign("_file", "_file-name", databaseLeaf, sqlsmStringLeaf(name->text)) != 0) return -1;
  const char* user = sqlsmDatabaseUser(databaseName);
  if (!user || filePermissions(user, databaseLeaf) != 0) return -1;
  // This find takes no field or value to match. It makes a _db record current for the recid call
  // on the next line, so the two must stay in this order.
  if (sqlsmFindStmt(nullptr, "_db", databaseLeaf, nullptr, nullptr, kFindLast) != 0) return -1;
  if (sqlsmAssign("_file", "_db-recid", databaseLeaf, sqlsmRecidCall("_db", databaseLeaf)) != 0) return -1;

  // One count serves both loops: sqlsmDefineColumn gets its address, and the table-level
  // constraints carry on from whatever it leaves. If the columns leave 1, the first UNIQUE entry
  // becomes "sql-uniq2".
  int uniqueCount = 0;
  // Columns are defined in a pass of their own because a UNIQUE entry may stand before a column it
  // names, and indexColumns finds its columns by name. The position is the child index, so skipped
  // constraints leave gaps: a column, a UNIQUE entry and a column get positions 1 and 3 for the
  // columns.
  for (int position = 1; position < statement->count; ++position) {
    ParseNode* entry = statement->children[position];
    if (!entry || isUniqueConstraint(entry)) continue;
    if (sqlsmDefineColumn(entry, databaseLeaf, position, &uniqueCount) != 0) return -1;
  }
  for (int position = 1; position < statement->count; ++position) {
    ParseNode* entry = statement->children[position];
    if (!entry || !isUniqueConstraint(entry)) continue;
    ++uniqueCount;
    std::string indexName = "sql-uniq" + std::to_string(uniqueCount);
    // The third argument is true just for the table's first index; when the columns have already
    // raised the count, no constraint here passes it.
    if (sqlsmCreateIndex(indexName.data(), databaseLeaf, uniqueCount == 1, true) != 0) return -1;
    if (indexColumns(entry, 1, databaseLeaf, true) != 0) return -1;
  }
  if (uniqueCount == 0) {
    // The default index points at the phantom field, which no column owns.
    std::string indexName = "sql-default";
    if (sqlsmCreateIndex(indexName.data(), databaseLeaf, true, false) != 0) return -1;
    if (bldwhere_phantom(databaseLeaf) != 0) return -1;
    // The phantom call above stands in for the usual field find, and the sequence is 0, where real
    // columns count from 1.
    if (sqlsmcrf(0, databaseLeaf, false) != 0) {
      msgn(kMsgSchemaInternal, {"sqlsmcrt", "sqlsmcrf failure"});
      return -1;
    }
  }
  return assignDbLang(databaseLeaf, "1");
}

// The statement's children are the index name, the column list, the table reference and a fourth
// that is present only for a unique index. The table is checked and its _file record found before
// the index is created.
int createIndex(ParseNode* statement) {
  ParseNode* reference = cmpChild(statement, 2);
  ParseNode* databaseLeaf = nullptr;
  const char* databaseName = nullptr;
  if (schemaStart(reference, &databaseLeaf, &databaseName) != 0) return -1;
  if (ownTable(tableNameOf(reference), databaseLeaf, databaseName) != 0) return -1;
  SourceToken* name = nameToken(cmpChild(statement, 0));
  if (!name || sqlsmCheckSqlName(name->text) != 0) return -1;
  // The same flag goes to the index and, as the mandatory check, to each of its columns.
  const bool unique = cmpChild(statement, 3) != nullptr;
  if (sqlsmCreateIndex(name->text, databaseLeaf, false, unique) != 0) return -1;
  return indexColumns(cmpChild(statement, 1), 0, databaseLeaf, unique);
}

// The name of a view that uses the column, or empty.
std::string viewUsingColumn(const char* table, const char* column, const char* databaseName) {
  const DbCacheEntry* db = dbFindNameGlobal(databaseName);
  if (!db) return "";
  const MetaKeyPart key[] = {{0, table}, {0, column}};
  MetaQuery* query = bufOpenEqualQuery(kMetaTableViewRef, kIndexViewRef, db->slot, key, 2);
  if (!query) return "";
  std::string view;
  if (bufNextRecord(query) == 0) {
    const char* text = bufGetStringField(query, kFieldViewRefView);
    // The name is copied into the string before the query closes. A matching record with a blank
    // view name gives "?", since an empty result would tell alterRefusal that no view uses the
    // column.
    view = text && *text ? text : "?";
  }
  bufCloseQuery(query);
  return view;
}

}  // namespace

// Reads the meta-schema directly at compile time: the table's recid first, then its field records
// by that recid. An unknown database gives position 1.
int sqlsmNewColumnPosition(const char* table, const char* databaseName) {
  const DbCacheEntry* db = dbFindNameGlobal(databaseName);
  if (!db) return 1;
  const MetaKeyPart byName{0, table};
  MetaQuery* file = bufOpenEqualQuery(kMetaTableFile, kIndexFileName, db->slot, &byName, 1);
  const int64_t fileRecid = file && bufNextRecord(file) == 0 ? bufRecordId(file) : 0;
  if (file) bufCloseQuery(file);
  const MetaKeyPart byTable{fileRecid, nullptr};
  MetaQuery* fields = bufOpenEqualQuery(kMetaTableField, kIndexFieldTable, db->slot, &byTable, 1);
  // Keeps the order value of the last record the query returns, not the largest seen, so the
  // result relies on the index returning fields in order. With no records it stays 0.
  int last = 0;
  while (fields && bufNextRecord(fields) == 0) last = bufGetIntField(fields, kFieldFieldOrder);
  if (fields) bufCloseQuery(fields);
  // Integer division: a last order of 30 gives position 4, 35 also gives 4, and 0 gives 1. Ten
  // times the result is thus above the last order.
  return last / 10 + 1;
}

namespace {

// The refusals that need nothing but the statement and the meta-schema
// come before any code is generated: a NOT NULL column added without a
// DEFAULT, a column dropped that a view uses. 0 or -1.
int alterRefusal(const char* table, ParseNode* action, const char* databaseName) {
  const ParseNode* kind = cmpChild(action, 0);
  ParseNode* column = cmpChild(action, 1);
  // Both slots belong to the column definition, so the test applies to ADD alone; ALTER keeps its
  // options on the action node instead.
  if (kind && kind->code == kTokAdd && cmpChild(column, kAddNotNull) && !cmpChild(column, kAddDefault)) {
    msgn(kMsgNotNullWithoutDefault);
    sqlSetState(kSqlState42000, 0);
    return -1;
  }
  if (kind && kind->code == kTokDrop) {
    const char* name = columnEntryName(column);
    if (const std::string view = viewUsingColumn(table, name, databaseName); !view.empty()) {
      msgn(kMsgColumnInView, {name, view.c_str()});
      return -1;
    }
  }
  return 0;
}

int addColumn(const char* table, ParseNode* column, ParseNode* databaseLeaf, const char* databaseName) {
  const int position = sqlsmNewColumnPosition(table, databaseName);
  int uniqueCount = 0;
  // The _DB-Lang value is 0 while the column is being defined and goes back to 1 as the last step.
  // Both assignments need the _file record that ownTable found.
  if (assignDbLang(databaseLeaf, "0") != 0) return -1;
  if (sqlsmDefineColumn(column, databaseLeaf, position, &uniqueCount) != 0) return -1;
  return assignDbLang(databaseLeaf, "1");
}

int dropColumn(const char* column, ParseNode* databaseLeaf) {
  // The delete names only the _Field buffer, so this find decides which record goes.
  if (sqlsmFindField(column, databaseLeaf) != 0) return -1;
  return sqlsmDeleteRecord("_Field", databaseLeaf);
}

int alterColumn(ParseNode* action, ParseNode* databaseLeaf) {
  if (sqlsmFindField(columnEntryName(cmpChild(action, 1)), databaseLeaf) != 0) return -1;
  struct Option {
    int slot;
    const char* field;
  };
  static constexpr Option kTextOptions[] = {
      {kAlterFormat, "_Format"},
      {kAlterLabel, "_Label"},
      {kAlterColumnLabel, "_Col-Label"},
      {kAlterDefault, "_Initial"}};
  // Each option present in the action gets its own assignment to the field found above, and absent
  // ones leave the field's value alone. The first failure ends the statement.
  for (const Option& option : kTextOptions)
    if (const ParseNode* value = cmpChild(action, option.slot);
        value && sqlsmAssign("_Field", option.field, databaseLeaf, sqlsmStringLeaf(cmpLeafText(value))) != 0)
      return -1;
  if (const ParseNode* clause = cmpChild(action, kAlterCase)) {
    // The clause's first child reverses it: a clause without one assigns yes, a clause with one
    // assigns no. No clause at all leaves the setting unchanged.
    const bool sensitive = cmpChild(clause, 0) == nullptr;
    ParseNode* value = cmpNewLeaf(sensitive ? kTokLogicalYes : kTokLogicalNo, sensitive ? "yes" : "no", nullptr);
    if (sqlsmAssign("_Field", "_Fld-Case", databaseLeaf, value) != 0) return -1;
  }
  return 0;
}

}  // namespace

int sqlsmcrt(ParseNode* statement) {
  return statement->code == kNodeCreateIndexStatement ? createIndex(statement) : createTable(statement);
}

int sqlsmAlterTable(ParseNode* statement) {
  ParseNode* reference = cmpChild(statement, 0);
  ParseNode* databaseLeaf = nullptr;
  const char* databaseName = nullptr;
  if (schemaStart(reference, &databaseLeaf, &databaseName) != 0) return -1;
  const char* table = tableNameOf(reference);
  ParseNode* action = cmpChild(statement, 1);
  // Refusals come before ownTable, so a view that uses the column is reported ahead of an
  // ownership problem. They need the database name schemaStart has set.
  if (alterRefusal(table, action, databaseName) != 0) return -1;
  if (ownTable(table, databaseLeaf, databaseName) != 0) return -1;
  const ParseNode* kind = cmpChild(action, 0);
  // An action without a kind counts as 0 and takes the default branch, which adds nothing after
  // the _file find and returns success.
  switch (kind ? kind->code : 0) {
    case kTokDrop: return dropColumn(columnEntryName(cmpChild(action, 1)), databaseLeaf);
    case kTokAdd: return addColumn(table, cmpChild(action, 1), databaseLeaf, databaseName);
    case kTokAlter: return alterColumn(action, databaseLeaf);
    default: return 0;
  }
}
