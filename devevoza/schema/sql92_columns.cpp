/*
 * Computes the SQL-side description of a field (character set, collation, type name and width)
 * from the data type, format, extent and decimals in the same record, and writes it back there.
 * The `_Db` record supplies the character set and both collation names once, through
 * open_sql92_column_set. set_sql92_column then works on whatever record its query stands on, so
 * the caller must position the query first. sql92ColumnSync sends creations and changes there, and
 * renames and deletions to the column-privilege rows. scfxdb_meta walks the tables and fields of a
 * database and rewrites the text positions directly, leaving widths and type names alone.
 */
#include "devevoza/schema/sql92_columns.h"

#include <string>

#include "devevoza/runtime/display_format.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/sql92_catalogue.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

// `_Db` positions of the column set.
constexpr int kSqlDbCharset = 14;
constexpr int kSqlDbCollation = 16;
// `_Field` positions the SQL-92 view is computed from.
constexpr int kSqlSrcFormat = 9;
constexpr int kSqlSrcDtype = 5;
constexpr int kSqlSrcRpos = 11;
constexpr int kSqlSrcDecimals = 12;
constexpr int kSqlSrcExtent = 16;
constexpr int kSqlSrcCase = 27;
constexpr int kSqlSrcFile = 2;
constexpr int kSqlSrcFieldName = 3;
// `_File` and `_Db` positions, and the `_File` index by `_Db`.
constexpr int kSqlSrcName = 2;
constexpr int kSqlDbLocal = 10;
constexpr int kSqlIxFileByDb = 1022;

constexpr int kSqlType6 = 6;
constexpr int kSqlType13 = 13;

// The fixed widths of meta-schema character columns.
struct SqlSystemWidth {
  int table;
  int position;
  int width;
};
// Searched by table and position for character columns only. A pair missing here gives 0, which
// makes the width come from the format instead.
constexpr SqlSystemWidth kSqlCharacterWidths[] = {
    {kMetaFile, 2, 32},   {kMetaFile, 25, 32},   {kMetaFile, 49, 32},  {kMetaFile, 54, 32},
    {kMetaFile, 50, 1},   {kMetaFile, 51, 1},    {kMetaFile, 52, 1},   {kMetaFile, 53, 1},
    {kMetaField, 3, 32},  {kMetaField, 49, 32},  {kMetaField, 50, 32}, {kMetaField, 6, 250},
    {kMetaField, 9, 150}, {-80, 2, 32},          {-80, 3, 32},         {-80, 4, 32},
    {-80, 6, 2000},       {kMetaIndexTable, 3, 32}, {kMetaIndexTable, 18, 32},
};

struct SqlTypeName {
  int type;
  const char* name;
};
// Several data types share a name ("integer", "varbinary"), so the mapping cannot be reversed. A
// type missing here has no SQL name.
constexpr SqlTypeName kSqlTypeNames[] = {
    {kTypeCharacter, "varchar"}, {kTypeDate, "date"},       {kTypeLogical, "bit"},
    {kTypeInteger, "integer"},   {kTypeRecid, "integer"},   {kTypeDecimal, "numeric"},
    {kSqlType6, "float"},       {kTypeRaw, "varbinary"},   {kSqlType13, "varbinary"},
};

// The format's display length doubled, capped at the largest SQL width.
int sqlDoubledLength(int type, const char* format) {
  const int length = fmFormatLength(type, format);
  if (length < 0) return -1;
  const int doubled = 2 * length;
  // A display length of 15997 gives 31994 and is kept; 15998 would give 31996 and becomes 31995.
  return doubled > kSqlWidthMax - 1 ? kSqlWidthMax : doubled;
}

// Width of one element; sql92Width applies the extent afterwards. Branches that return a constant
// or a system width never look at the format, so a format without a usable length does not fail
// them.
int sqlElementWidth(int type, const char* format, int extent, int decimals, int systemWidth) {
  switch (type) {
    case kTypeCharacter:
    case kTypeRaw:
      return systemWidth > 0 ? systemWidth : sqlDoubledLength(type, format);
    case kTypeDate:
    case kTypeInteger:
    case kSqlType6:
    case kTypeRecid:
    case kSqlType13:
      // An array is typed "varchar", so its elements need the format's width, while a single value
      // takes 4 whatever its format.
      return extent > 0 ? sqlDoubledLength(type, format) : 4;
    case kTypeLogical:
      // The extent is tested before the system width, the reverse of the character case, so a
      // logical array takes its width from the format.
      if (extent > 0) return sqlDoubledLength(type, format);
      return systemWidth > 0 ? systemWidth : 4;
    case kTypeDecimal:
      // A single value with 2 decimals gets 17.
      return extent > 0 ? sqlDoubledLength(type, format) : decimals + 15;
    default:
      // Not a failure: set_sql92_column stores the 0, and since it treats 0 as no width, a later
      // call computes it again.
      return 0;
  }
}

}  // namespace

// A logical gets 1 without a look at the table, so a single logical stored through
// set_sql92_column has width 1. The 4 in sqlElementWidth applies only when sql92Width is called
// with a system width of 0.
int sql92SystemColumnWidth(int type, int table, int position) {
  switch (type) {
    case kTypeRaw:
      if (table == kMetaDbTableNum) return 512;
      return table == kMetaFile && position == 29 ? 2000 : 0;
    case kTypeLogical:
      return 1;
    case kTypeCharacter:
      for (const SqlSystemWidth& w : kSqlCharacterWidths)
        if (w.table == table && w.position == position) return w.width;
      return 0;
    default:
      return 0;
  }
}

int sql92Width(int type, const char* format, int extent, int decimals, int systemWidth) {
  const int width = sqlElementWidth(type, format ? format : "", extent, decimals, systemWidth);
  // This must come before the extent is applied: with extent 5, a width of -1 would turn into 5 *
  // (-1 + 2) = 5 and the failure would pass for a real width.
  if (width < 0) return -1;
  // An element width of 20 with extent 3 gives 3 * 22 = 66.
  return extent > 0 ? extent * (width + 2) : width;
}

const char* sql92TypeName(int type, int extent) {
  // Tested before the list, so even an array of a type without a name gets one.
  if (extent > 0) return "varchar";
  for (const SqlTypeName& t : kSqlTypeNames)
    if (t.type == type) return t.name;
  return nullptr;
}

int open_sql92_column_set(Sql92ColumnSet* set, int database, int64_t dbRecid) {
  MetaQuery* db = bufOpenRecidBuffer(kMetaDbTableNum, database);
  if (scdbk(db, dbRecid, 0) != 0) {
    bufRelease(db);
    msgn(kMsgSqlSchema, {"open_sql92_column_set", "_db read failure"});
    return 1;
  }
  set->charset = bufGetTextOrEmpty(db, kSqlDbCharset);
  const std::string collation = bufGetTextOrEmpty(db, kSqlDbCollation);
  // If the position yields empty text, the two names are just "_I" and "_S".
  set->collationInsensitive = collation + "_I";
  set->collationSensitive = collation + "_S";
  bufRelease(db);
  return 0;
}

int set_sql92_column(MetaQuery* field, int table, const Sql92ColumnSet* set) {
  const int type = bufGetIntField(field, kSqlSrcDtype);
  const bool caseSensitive = bufGetLogicalField(field, kSqlSrcCase);
  const int extent = bufGetIntField(field, kSqlSrcExtent);
  const int position = bufGetIntField(field, kSqlSrcRpos);
  const std::string format = bufGetTextOrEmpty(field, kSqlSrcFormat);
  // A null set leaves the stored character set and collation as they are; sql92ColumnSync relies
  // on this for changed fields.
  if (set) {
    bufSetTextField(field, kSqlFieldCharset, set->charset.c_str());
    bufSetTextField(field, kSqlFieldCollation,
                    (caseSensitive ? set->collationSensitive : set->collationInsensitive).c_str());
  }
  // A width the field already has is kept.
  if (bufFieldIsUnknown(field, kSqlFieldWidth) || bufGetIntField(field, kSqlFieldWidth) == 0) {
    const int width = sql92Width(type, format.c_str(), extent, bufGetIntField(field, kSqlSrcDecimals),
                                 sql92SystemColumnWidth(type, table, position));
    // The character set and collation may already be written to the record here, while the width
    // and type name are still untouched.
    if (width < 0) {
      msgn(kMsgSqlSchema, {"set_sql92_column", "_width format handling failed."});
      return -1;
    }
    bufSetIntField(field, kSqlFieldWidth, width);
  }
  // A type without a name leaves the position as it was instead of clearing it.
  if (const char* name = sql92TypeName(type, extent)) bufSetTextField(field, kSqlFieldTypeName, name);
  return 0;
}

int sql92ColumnSync(int kind, MetaQuery* field, int database, int table, const Sql92ColumnSet* set, bool foreign,
                    const char* oldName) {
  // Creation returns directly, so its failure shows message 8005 alone, without the 6536 that
  // follows a failed change.
  if (kind == kSqlFieldCreated) return set_sql92_column(field, table, set);
  if (foreign) return 0;
  if (kind == kSqlFieldChanged || kind == kSqlFieldRetyped) {
    if (set_sql92_column(field, table, nullptr) == 0) return 0;
    msgn(kMsgSqlSync, {1});
    return -1;
  }
  if (kind != kSqlFieldRenamed && kind != kSqlFieldDeleted) return 0;
  // The privilege rows name the field's table and the field.
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, database);
  std::string tableName;
  if (scdbk(file, bufGetRecidField(field, kSqlSrcFile), 0) == 0) tableName = bufGetTextOrEmpty(file, kSqlSrcName);
  bufRelease(file);
  const std::string fieldName = bufGetTextOrEmpty(field, kSqlSrcFieldName);
  // For a rename the record must already carry the new name, because the old one comes only from
  // `oldName`.
  const int status = kind == kSqlFieldRenamed
                         ? table_colauth(kSqlRowRenameColumn, tableName.c_str(), nullptr, fieldName.c_str(),
                                         oldName, database)
                         : table_colauth(kSqlRowDeleteColumn, tableName.c_str(), nullptr, fieldName.c_str(),
                                         nullptr, database);
  if (status == 0) return 0;
  msgn(kMsgSqlSync, {2});
  return -1;
}

int scfxdb_meta(int64_t dbRecid, int database, bool setCharsets, bool setCollations) {
  MetaQuery* db = bufOpenRecidBuffer(kMetaDbTableNum, database);
  if (scdbk(db, dbRecid, 0) != 0) {
    bufRelease(db);
    msgn(kMsgDbUnreadable, {dbRecid});
    return -1;
  }
  const bool own = bufGetLogicalField(db, kSqlDbLocal);
  bufRelease(db);
  if (!own) return 0;
  Sql92ColumnSet set;
  if (open_sql92_column_set(&set, database, dbRecid) != 0) return -1;
  MetaQuery* files = bufOpenQuery(kMetaFile, kSqlIxFileByDb, database, &dbRecid);
  int status;
  int result = 0;
  // `result` is tested first, so no further table is fetched after a failed field walk. As it
  // starts at 0, at least one fetch runs and `status` is set before the final return reads it.
  while (result == 0 && (status = bufNextRecord(files)) == 0) {
    const int64_t fileRecid = bufRecordId(files);
    MetaQuery* fields = bufOpenQuery(kMetaField, kIxFieldByTable, database, &fileRecid);
    int fieldStatus;
    while ((fieldStatus = bufNextRecord(fields)) == 0) {
      if (setCharsets) bufSetTextField(fields, kSqlFieldCharset, set.charset.c_str());
      if (setCollations)
        bufSetTextField(fields, kSqlFieldCollation,
                        (bufGetLogicalField(fields, kSqlSrcCase) ? set.collationSensitive : set.collationInsensitive)
                            .c_str());
    }
    bufCloseQuery(fields);
    // The inner loop ends both at the last field and on a failure; only this status tells them
    // apart.
    if (fieldStatus == kStatusFailed) result = -1;
  }
  bufCloseQuery(files);
  return result == 0 && status != kStatusFailed ? 0 : -1;
}
