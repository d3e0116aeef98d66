// Reading the view records of the meta-schema (_View, _View-Col) for the
// view rewrite: one record found by name into a description whose texts
// live in the compile arena.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kMetaViewColTable = -31;
inline constexpr int kIxViewColByName = 995;   // _View-Col by view and column name
inline constexpr int kIxViewColByView = 996;   // _View-Col by view name, in column order

// _View fields by position.
inline constexpr int kViewFieldOwner = 2;
inline constexpr int kViewFieldName = 3;
inline constexpr int kViewFieldBaseTables = 4;
inline constexpr int kViewFieldWhere = 5;
inline constexpr int kViewFieldGroupBy = 6;
inline constexpr int kViewFieldDefinition = 7;
inline constexpr int kViewFieldCanRead = 8;
inline constexpr int kViewFieldCanWrite = 9;
inline constexpr int kViewFieldCanCreate = 10;
inline constexpr int kViewFieldCanDelete = 11;
inline constexpr int kViewFieldUpdatable = 12;
// _View-Col fields by position.
inline constexpr int kViewColFieldView = 2;
inline constexpr int kViewColFieldName = 3;
inline constexpr int kViewColFieldBase = 4;
inline constexpr int kViewColFieldOwner = 5;
inline constexpr int kViewColFieldCanWrite = 6;

// One found record. _View: text2 owner, text4 base tables, text5 WHERE,
// text6 GROUP BY (or the check condition of an updatable view), text7
// definition, int12 updatable, lists the permission lists of fields 8 to 11.
// _View-Col: text2 view, text3 column, text4 base column, text5 owner,
// lists[1] the write permission list. A text is null when the field is
// unknown or empty.
struct SchemaRecDescr {
  int64_t recordId;
  const char* text2;
  const char* text3;
  const char* text4;
  const char* text5;
  const char* text6;
  const char* text7;
  int32_t int12;
  const char* lists[4];
};

// Finds one _View (table -30, by name) or _View-Col (table -31, by view
// name and, as the second key, column name) record and describes it. The
// database is the one named through `database` (in-out), else the one that
// holds a view of that name. 0 found, -1 absent (no message), -2 after
// message 1025 (the name is ambiguous).
int smReadSchemaRec(int table, const char* key, const char* secondKey, SchemaRecDescr* descr,
                    const char** database);
// The _View-Col records of the view in the database, in column order, each
// described as above. 0, or -1 when they cannot be read.
int sqlsmViewColumns(const char* view, const char* database, std::vector<SchemaRecDescr>& columns);
