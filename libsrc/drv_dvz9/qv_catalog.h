// The SQL-92 back end's catalog functions (slots 25-34): each builds a query
// over the server's system catalogue (the views of catalogue.sql), runs it
// on the caller's statement like any other query, gives its result columns
// the ODBC shapes and, where the catalogue speaks in its own type codes,
// rewrites each fetched row.
//
// Every argument is data: it reaches the SQL only as a quoted literal whose
// quotes (and backslashes) are escaped, so no name can end the literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/catalog_args.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct QvStatement;

// ---- building blocks (pure) --------------------------------------------------

// A SQL string literal holding exactly `text`: quotes doubled; a text with a
// backslash becomes an escape-string literal with the backslashes doubled,
// so it reads the same whatever the server's standard_conforming_strings.
std::string QV_SqlLiteral(std::string_view text);

// How an argument filters: not given (null, empty, blanks or "%" alone), a
// pattern (an unescaped "_" or "%"), or an exact name (escaped wildcards
// lose their backslash).
enum class QvArgKind { Absent, Pattern, Exact };
struct QvArg {
  QvArgKind kind = QvArgKind::Absent;
  std::string text;  // the pattern, or the exact name
};
QvArg QV_ClassifyArg(const char* text);

// "<column> LIKE '..' ESCAPE '\' AND " for a pattern, "<column> = '..' AND "
// for a name, nothing when absent. With `patterns` false a pattern is
// compared as it stands (an equality filter).
std::string QV_Filter(std::string_view column, const char* argument, bool patterns = true);

// SQLTables' table-type list ("'TABLE','VIEW'", "TABLE, VIEW") as quoted,
// upper-case items for "IN (...)"; empty when there are none.
std::string QV_TableTypeList(const char* types);

// ---- the queries --------------------------------------------------------------

// How a result column is shown: its SQL type and its length (-1 keeps the
// described size). QV_SQL_NAME is national text on a wide connection,
// else VARCHAR.
inline constexpr int16_t QV_SQL_NAME = -9;
struct QvColumnShape {
  int16_t sqlType;
  int32_t length;
};

// Which columns of a row carry the type facts the row hook rewrites (-1:
// the result has none).
struct QvTypeColumns {
  int dataType, columnSize, bufferLength, decimalDigits, radix, sqlDataType, datetimeSub;
};

enum class QvRowHook { None, Columns, ProcedureColumns, SpecialColumns };

struct QvCatalogQuery {
  std::string sql;  // empty: the call is refused (43)
  std::vector<QvColumnShape> shapes;  // empty: the described shapes stand
  uint32_t nullable = 0;              // bit n: column n is marked nullable
  QvRowHook hook = QvRowHook::None;
};

// What a query depends on besides its arguments.
struct QvCatalogContext {
  bool wide = false;
  bool showRemarks = false;
};

enum class QvCatalog {
  ColumnPrivileges, Columns, ForeignKeys, PrimaryKeys, ProcedureColumns, Procedures,
  SpecialColumns, Statistics, TablePrivileges, Tables,
};

// The query of a catalog function for its arguments.
QvCatalogQuery QV_CatalogQuery(QvCatalog function, const CatalogArgs& args,
                               const QvCatalogContext& context);

// The rewrite of one fetched row's catalogue type code into ODBC values.
void QV_MapTypeCodes(Dataset* block, int32_t row, const QvTypeColumns& columns, bool wide,
                     bool odbc3);

// ---- the operations -----------------------------------------------------------

int QV_DDColumnPrivileges(BackendHandle statement, const CatalogArgs* args);
int QV_DDColumns(BackendHandle statement, const CatalogArgs* args);
int QV_DDForeignKeys(BackendHandle statement, const CatalogArgs* args);
int QV_DDPrimaryKeys(BackendHandle statement, const CatalogArgs* args);
int QV_DDProcedureColumns(BackendHandle statement, const CatalogArgs* args);
int QV_DDProcedures(BackendHandle statement, const CatalogArgs* args);
int QV_DDSpecialColumns(BackendHandle statement, const CatalogArgs* args);
int QV_DDStatistics(BackendHandle statement, const CatalogArgs* args);
int QV_DDTablePrivileges(BackendHandle statement, const CatalogArgs* args);
int QV_DDTables(BackendHandle statement, const CatalogArgs* args);

// DRV_Fetch of this back end: type-information rows, or the statement's
// query with the catalog row rewrite applied.
int QV_FetchResult(BackendHandle statement, int32_t rows, Dataset* block);
