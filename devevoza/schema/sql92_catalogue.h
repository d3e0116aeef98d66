// The SQL-92 catalogue kept in step with the 4GL meta-schema: when a table
// is created, renamed or dropped, its `_File` record gets its SQL-92
// positions and the rows of the catalogue tables that name it (table and
// column privileges, synonyms, triggers and their procedure texts and
// binaries) are created, renamed or deleted. A database whose cache has no
// such table is left alone: which catalogue tables a database carries is
// its own affair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MetaQuery;
struct TableCacheEntry;

// SQL-92 catalogue tables.
inline constexpr int kSqlTablePrivileges = -82;
inline constexpr int kSqlColumnPrivileges = -83;
inline constexpr int kSqlSynonyms = -84;
inline constexpr int kSqlTriggers = -98;
inline constexpr int kSqlProcBinaries = -102;
inline constexpr int kSqlProcTexts = -103;

// Operations on catalogue rows.
inline constexpr int kSqlRowCreate = 1;        // table privileges only: the default row
inline constexpr int kSqlRowRenameTable = 2;
inline constexpr int kSqlRowRenameColumn = 3;  // column privileges only
inline constexpr int kSqlRowDeleteTable = 4;
inline constexpr int kSqlRowDeleteColumn = 5;  // column privileges only
inline constexpr int kSqlRowCallback = 7;

// Kinds of `sql92TableSync`.
inline constexpr int kSqlTableCreated = 1;
inline constexpr int kSqlTableRenamed = 5;
inline constexpr int kSqlTableDeleted = 8;

// Messages.
inline constexpr int kMsgSqlSync = 6536;          // step
inline constexpr int kMsgSqlColumnUnknown = 8006; // column name, table number
inline constexpr int kMsgSqlColumnCount = 8009;   // table number, found, expected
inline constexpr int kMsgSqlOperation = 8010;     // routine, text, value
inline constexpr int kMsgSqlRowUpdate = 8011;     // routine, text, table number, step, status

// A catalogue table bound by its column names: the cached table and each
// listed column's field position, in list order.
struct SchemaTableBinding {
  TableCacheEntry* table = nullptr;
  int database = 0;
  int index = 0;  // the index the rows are walked through
  std::vector<int> positions;
};

// 0 bound; 1 the database has no such cached table (nothing to do); else a
// failure after message 8005, 8006 or 8009.
int bind_schema_table(int tableNumber, int database, int count, const char* const* columns,
                      SchemaTableBinding* out);

// One condition a row must meet: the column (by its index in the binding)
// holds the text (compared without case) or, without a text, the integer.
struct SchemaRowMatch {
  int column;
  std::string text;
  bool isText = true;
  int32_t number = 0;
};

struct SchemaTableRequest {
  const SchemaTableBinding* binding = nullptr;
  std::vector<SchemaRowMatch> matches;
  // Operations 2 and 3: the column that gets the new name.
  int renameColumn = -1;
  std::string newName;
  // Operation 7: called with 4, the row's integer at this column and the
  // database.
  int callbackColumn = -1;
  int (*callback)(int operation, int32_t value, int database) = nullptr;
};

// Walks every row of the bound table through its first index; operations 2
// and 3 store the new name into each matching row, 4 to 6 delete it, 7
// calls the request's callback. 0, or -1 after message 8011.
int schtab_update(int operation, const SchemaTableRequest& request);

// The rows of one catalogue table for a table name: 0 when done (a failed
// row operation has been reported and is not a failure) or when the
// database has no such table; non-zero only when the table cannot be bound.
int table_tabauth(int operation, const char* name, const char* oldName, int database);
// Operation 3 renames the column `oldColumn` of table `name` to `column`;
// operation 5 deletes the rows of table `name` and column `column`.
int table_colauth(int operation, const char* name, const char* oldName, const char* column,
                  const char* oldColumn, int database);
int table_syn(int operation, const char* name, const char* oldName, int database);
int table_trig(int operation, const char* name, const char* oldName, int database);
// Operation 4 deletes the rows of that `_rssid`.
int table_proctext(int operation, int32_t rssid, int database);
int table_procbin(int operation, int32_t rssid, int database);

// The default privilege row of a new table: grantor and grantee the
// connection's user, owner "PUB", every privilege granted. 0, or -1 after
// message 8010.
int tabauth_create(const char* name, int database, const SchemaTableBinding& binding);

// Keeps the SQL-92 view of a table in step with its `_File` record (the
// query stands on it): kind 1 created, 5 renamed (from `oldName`), 8
// deleted. 0, or -1 after message 6536.
int sql92TableSync(int kind, MetaQuery* file, int database, bool foreign, const char* oldName);
int sql92TableCreate(MetaQuery* file, int database, bool foreign);
int sql92TableRename(const char* name, const char* oldName, int database, bool foreign);
int sql92TableDrop(const char* name, int database, bool foreign);
// sql92SyncNone (schema.h) does no catalogue work.

// Kinds of `sql92IndexSync`.
inline constexpr int kSqlIndexCreated = 3;
inline constexpr int kSqlIndexPrimary = 4;

// Keeps the SQL-92 view of an index (the query stands on its record) in
// step: kind 3 a created index (`add_sql92_index`), 4 a new primary index
// (`change_prim_index`). 0, or -1 after its message.
int sql92IndexSync(int kind, MetaQuery* index, int database, int table, int components, int characterComponents,
                   bool foreign);
// The index's owner and kind letter ("B"/"C" one or more components, "N"/"M"
// with character components, "W" a word index); the primary index of a
// table of this database re-associates the table's storage object with it.
// 0, or -1 after message 8011.
int add_sql92_index(MetaQuery* index, int database, int table, int components, int characterComponents,
                    bool foreign);
// Re-associates the table's storage object with its primary index (not for
// a foreign or virtual system table). 0, or -1 after message 8005.
int change_prim_index(int database, int table, int indexNumber, bool foreign);
