// The SQL-92 view of meta-schema fields: the character set and collation,
// SQL type name and SQL width stored in extra positions of a `_Field`
// record, computed from the field's 4GL description when a field is
// created or changed.
#pragma once

#include <cstdint>
#include <string>

struct MetaQuery;

// `_Field` positions of the SQL-92 view.
inline constexpr int kSqlFieldCharset = 49;
inline constexpr int kSqlFieldCollation = 50;
inline constexpr int kSqlFieldTypeName = 51;
inline constexpr int kSqlFieldWidth = 52;

// A width above this is stored as 31995.
inline constexpr int kSqlWidthMax = 31995;

inline constexpr int kMsgSqlSchema = 8005;  // routine, text

// The database's character set (`_Db` position 14) and its collation
// (position 16) for case-insensitive ("_I") and case-sensitive ("_S")
// columns.
struct Sql92ColumnSet {
  std::string charset;
  std::string collationInsensitive;
  std::string collationSensitive;
};

// Reads the set from the `_Db` record: 0, or 1 after message 8005.
int open_sql92_column_set(Sql92ColumnSet* set, int database, int64_t dbRecid);

// The fixed SQL width of a meta-schema column (by data type, table number
// and record position); 0 when the column has none.
int sql92SystemColumnWidth(int type, int table, int position);
// The SQL width of a field: for an extent, extent x (width + 2). Negative
// when the format's display length cannot be taken.
int sql92Width(int type, const char* format, int extent, int decimals, int systemWidth);
// The SQL type name of a data type ("varchar" for any array); null for a
// type without one.
const char* sql92TypeName(int type, int extent);

// Stores the SQL-92 positions of the field record the query stands on: with
// a column set its character set and collation (by its case-sensitivity,
// position 27); the SQL width unless one is stored already; the SQL type
// name. `table` is the number of the field's table. 0, or -1 after message
// 8005.
int set_sql92_column(MetaQuery* field, int table, const Sql92ColumnSet* set);

// Kinds of field change.
inline constexpr int kSqlFieldCreated = 2;
inline constexpr int kSqlFieldRenamed = 6;
inline constexpr int kSqlFieldChanged = 7;
inline constexpr int kSqlFieldDeleted = 9;
inline constexpr int kSqlFieldRetyped = 10;

// Keeps the SQL-92 view of a field (the query stands on its record) in step
// with a change: a created field gets its positions (with the column set),
// a changed one has them computed again, a renamed or deleted one has its
// column-privilege rows renamed (from `oldName`) or deleted. A foreign
// table's field changes nothing but its creation. 0, or -1 after message
// 6536.
int sql92ColumnSync(int kind, MetaQuery* field, int database, int table, const Sql92ColumnSet* set, bool foreign,
                    const char* oldName);

inline constexpr int kMsgDbUnreadable = 3285;
// After a change of the database's character set or collation: rewrites
// the character set (when asked) and collation (when asked) of every field
// of every table of the `_Db` record, when that record is the database's
// own. 0, or -1 (message 3285 for an unreadable `_Db`; a stopped walk).
int scfxdb_meta(int64_t dbRecid, int database, bool setCharsets, bool setCollations);
