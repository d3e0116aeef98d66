// Entry points of the catalog functions and SQLGetTypeInfo. Each catalog
// function has one handler for both character forms (odbc/catalog.h); the
// descriptors below are written once and instantiated for SQLCHAR (the
// narrow names) and SQLWCHAR (the names with a trailing "W").
#include <type_traits>

#include "odbc/catalog.h"
#include "odbc/entry.h"
#include "odbc/statement.h"

namespace {

// Picks the name at compile time by character type. Only SQLWCHAR gives the wide name, any other
// type the narrow one: form<SQLCHAR>("Tables", "TablesW") is "Tables", and form<SQLWCHAR> of the
// same pair is "TablesW".
template <typename Char>
constexpr const char* form(const char* narrow, const char* wide) {
  return std::is_same_v<Char, SQLWCHAR> ? wide : narrow;
}

// Fills the part that the catalog descriptors have in common, so that a descriptor below adds just
// its names, its trace text and its handler. One trace text does for both character forms because
// it prints a name as an address and a length as a number, and neither depends on the width of a
// character. ApiKind::Statement has to agree with the Statement in the argument lists.
template <typename Char>
constexpr ApiDescBase base(const char* narrow, const char* wide, const char* traceFormat) {
  return {form<Char>(narrow, wide), traceFormat, true, ApiKind::Statement};
}

// Argument lists: three, four or six names, each a text and its length.
template <typename Char>
using ThreeNames =
    ApiDesc<Statement, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT>;
// The type list fixes the number and order of arguments that the handler, the trace text and the
// CallODBC call have to share. The fourth pair is a column name for some functions and a list of
// table types for SQLTables.
template <typename Char>
using FourNames = ApiDesc<Statement, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT,
                          Char*, SQLSMALLINT>;
// Two full table names, the primary key's table first and the foreign key's second. As all six
// pairs have the same types, the compiler can't notice when two of them are exchanged.
template <typename Char>
using SixNames = ApiDesc<Statement, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT,
                         Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT>;

// Used by PrimaryKeys and TablePrivileges in both forms, so a change affects the descriptors of
// four entry points. It has one conversion for each argument after the handle, in order: %lX for
// an address and %d for a length. A null owner with length 0 reads szTableOwner=0 cbTableOwner=0,
// and a length of SQL_NTS reads cbTableOwner=-3.
constexpr const char kTableFormat[] =
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d";
// Eight conversions for the eight arguments of FourNames, shared by ColumnPrivileges and Columns.
// Tables takes the same argument types but has its own text, because its last pair isn't a column
// name.
constexpr const char kColumnFormat[] =
    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
    "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d";
// Same shape as kTableFormat with six conversions. Only the labels differ, so using one for the
// other would compile but mislead a reader of the trace.
constexpr const char kProcedureFormat[] =
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
    "szProcName=%lX cbProcName=%d";
// The column pair brings this to eight conversions, so it fits FourNames and not ThreeNames.
constexpr const char kProcedureColumnFormat[] =
    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
    "szProcName=%lX cbProcName=%d szColumnName=%lX cbColumnName=%d";

// As a variable template this gives two separate constants, one for SQLCHAR and one for SQLWCHAR,
// each with its own name and its own instantiation of the handler. Both instantiations must exist
// at link time, since the entry points below use both descriptors.
template <typename Char>
constexpr FourNames<Char> apiColumnPrivileges{
    base<Char>("ColumnPrivileges", "ColumnPrivilegesW", kColumnFormat),
    &Catalog_ColumnPrivileges<Char>};
// Argument types and trace text are those of ColumnPrivileges, so only the names and the handler
// tell the two apart, and a handler paired with the wrong names would still compile.
template <typename Char>
constexpr FourNames<Char> apiColumns{base<Char>("Columns", "ColumnsW", kColumnFormat),
                                     &Catalog_Columns<Char>};
// Twelve conversions for twelve arguments. The Pk and Fk labels follow the order of SixNames, so a
// trace shows which side a caller left null.
template <typename Char>
constexpr SixNames<Char> apiForeignKeys{
    base<Char>("ForeignKeys", "ForeignKeysW",
               "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
               "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d"),
    &Catalog_ForeignKeys<Char>};
// Three names are enough, as a primary key is asked for by table and not by column.
template <typename Char>
constexpr ThreeNames<Char> apiPrimaryKeys{
    base<Char>("PrimaryKeys", "PrimaryKeysW", kTableFormat), &Catalog_PrimaryKeys<Char>};
// The third name is the procedure and the fourth one of its columns, hence the procedure labels in
// place of kColumnFormat.
template <typename Char>
constexpr FourNames<Char> apiProcedureColumns{
    base<Char>("ProcedureColumns", "ProcedureColumnsW", kProcedureColumnFormat),
    &Catalog_ProcedureColumns<Char>};
template <typename Char>
constexpr ThreeNames<Char> apiProcedures{
    base<Char>("Procedures", "ProceduresW", kProcedureFormat), &Catalog_Procedures<Char>};
// Spelled out because the three names have a number in front and two behind, which none of the
// aliases covers. The trace text follows that order: %u for the three unsigned numbers, with the
// six conversions of the names between the first and the second.
template <typename Char>
constexpr ApiDesc<Statement, SQLUSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*,
                  SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT>
    apiSpecialColumns{base<Char>("SpecialColumns", "SpecialColumnsW",
                                 "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX "
                                 "cbTableOwner=%d szTableName=%lX cbTableName=%d fScope=%u "
                                 "fNullable==%u"),
                      &Catalog_SpecialColumns<Char>};
// Three names and then two unsigned numbers. There are eight conversions, as many as for
// FourNames, but the last two are %u for plain values and not an address and a length.
template <typename Char>
constexpr ApiDesc<Statement, Char*, SQLSMALLINT, Char*, SQLSMALLINT, Char*, SQLSMALLINT,
                  SQLUSMALLINT, SQLUSMALLINT>
    apiStatistics{base<Char>("Statistics", "StatisticsW",
                             "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX "
                             "cbTableOwner=%d szTableName=%lX cbTableName=%d fUnique=%u "
                             "fAccuracy=%u"),
                  &Catalog_Statistics<Char>};
// Differs from PrimaryKeys in names and handler alone.
template <typename Char>
constexpr ThreeNames<Char> apiTablePrivileges{
    base<Char>("TablePrivileges", "TablePrivilegesW", kTableFormat),
    &Catalog_TablePrivileges<Char>};
// FourNames fits by type though the last pair is a list of table types; the text is written out
// here so that this pair is labelled szTableType.
template <typename Char>
constexpr FourNames<Char> apiTables{
    base<Char>("Tables", "TablesW",
               "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
               "szTableName=%lX cbTableName=%d szTableType=%lX cbTableType=%d"),
    &Catalog_Tables<Char>};

// Not a template, since its one argument is a type code and no text. This descriptor and the next
// differ in name only and lead to the same handler, which can't tell from its arguments which form
// was called.
constexpr ApiDesc<Statement, SQLSMALLINT> apiGetTypeInfo{
    {"GetTypeInfo", "fSqlType=%d", true, ApiKind::Statement}, &Stmt_HandleGetTypeInfo};
constexpr ApiDesc<Statement, SQLSMALLINT> apiGetTypeInfoW{
    {"GetTypeInfoW", "fSqlType=%d", true, ApiKind::Statement}, &Stmt_HandleGetTypeInfo};

}  // namespace

// ---- narrow forms ----

KV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  // Nothing is checked or converted here: a null handle, a null name or a negative length goes on
  // to CallODBC as the application passed it, and the result comes back unchanged. The other entry
  // points work the same way.
  return CallODBC(apiColumnPrivileges<SQLCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName);
}

// The ODBC header sqlucode.h maps SQLColumns and its like to the W names when UNICODE is defined
// and SQL_NOUNICODEMAP isn't. These definitions need a build without that mapping, or a narrow one
// would turn into a second SQLColumnsW with other parameter types.
KV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                       SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                       SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                       SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                       SQLSMALLINT NameLength4) {
  // The lengths are numbered: 1 goes with the catalog, 2 with the schema, 3 with the table and 4
  // with the column. They share one type, so a mix-up would compile and give a name the wrong
  // length.
  return CallODBC(apiColumns<SQLCHAR>, StatementHandle, CatalogName, NameLength1, SchemaName,
                  NameLength2, TableName, NameLength3, ColumnName, NameLength4);
}

// ODBC lets a caller give the primary key table, the foreign key table or both, and the choice
// decides which keys are asked for: those that refer to the first, those within the second, or
// those between the two. Which side is null therefore has a meaning and must pass through
// unaltered.
KV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* szPkCatalogName,
                                           SQLSMALLINT cbPkCatalogName, SQLCHAR* szPkSchemaName,
                                           SQLSMALLINT cbPkSchemaName, SQLCHAR* szPkTableName,
                                           SQLSMALLINT cbPkTableName, SQLCHAR* szFkCatalogName,
                                           SQLSMALLINT cbFkCatalogName, SQLCHAR* szFkSchemaName,
                                           SQLSMALLINT cbFkSchemaName, SQLCHAR* szFkTableName,
                                           SQLSMALLINT cbFkTableName) {
  return CallODBC(apiForeignKeys<SQLCHAR>, hstmt, szPkCatalogName, cbPkCatalogName,
                  szPkSchemaName, cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName,
                  cbFkCatalogName, szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName);
}

// DataType is an SQL type code, or SQL_ALL_TYPES (0) to ask for all types, so zero is a valid
// request and not a missing argument.
KV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return CallODBC(apiGetTypeInfo, StatementHandle, DataType);
}

KV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                           SQLSMALLINT cbTableName) {
  return CallODBC(apiPrimaryKeys<SQLCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                                SQLSMALLINT cbProcName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  // The third pair is the procedure here, not a table, and has to stand before the column pair to
  // match the labels of kProcedureColumnFormat.
  return CallODBC(apiProcedureColumns<SQLCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szProcName, cbProcName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                          SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                          SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                          SQLSMALLINT cbProcName) {
  return CallODBC(apiProcedures<SQLCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szProcName, cbProcName);
}

// IdentifierType selects one of two questions: SQL_BEST_ROWID (1) asks for the columns that
// identify a row, SQL_ROWVER (2) for those that change whenever the row is updated.
KV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                              SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                              SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                              SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  // Scope and Nullable have the same type and stand side by side, and 0 and 1 are valid values for
  // both, so an exchange would go unnoticed by the compiler and by a range check.
  return CallODBC(apiSpecialColumns<SQLCHAR>, StatementHandle, IdentifierType, CatalogName,
                  NameLength1, SchemaName, NameLength2, TableName, NameLength3, Scope, Nullable);
}

// Unique is SQL_INDEX_UNIQUE (0) or SQL_INDEX_ALL (1). The last argument is called Reserved here,
// but it is the one that the wide form and the trace text call fAccuracy, and it is passed on like
// the others.
KV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                          SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                          SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                          SQLUSMALLINT Reserved) {
  return CallODBC(apiStatistics<SQLCHAR>, StatementHandle, CatalogName, NameLength1, SchemaName,
                  NameLength2, TableName, NameLength3, Unique, Reserved);
}

KV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                               SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                               SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                               SQLSMALLINT cbTableName) {
  return CallODBC(apiTablePrivileges<SQLCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

// ODBC tells an empty name from a null one: catalog "%" with an empty schema and an empty table
// asks for the list of catalogs, while a null name sets no limit. The two must not be merged on
// the way to the handler.
KV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                      SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                      SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* TableType,
                                      SQLSMALLINT NameLength4) {
  return CallODBC(apiTables<SQLCHAR>, StatementHandle, CatalogName, NameLength1, SchemaName,
                  NameLength2, TableName, NameLength3, TableType, NameLength4);
}

// ---- wide forms ----

KV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                 SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                 SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                 SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  // The template argument has to change together with the text type, as it brings both the wide
  // handler and the name with the W. ODBC counts these lengths in characters, not bytes, so "dbo"
  // has length 3 in either form.
  return CallODBC(apiColumnPrivileges<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName,
                  szSchemaName, cbSchemaName, szTableName, cbTableName, szColumnName,
                  cbColumnName);
}

// C linkage has no overloading, so the wide form needs a name of its own. The parameter names
// differ from those of the narrow form, but only types and order matter to a caller.
KV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                        SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                        SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                        SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                        SQLSMALLINT cbColumnName) {
  return CallODBC(apiColumns<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* szPkCatalogName,
                                            SQLSMALLINT cbPkCatalogName, SQLWCHAR* szPkSchemaName,
                                            SQLSMALLINT cbPkSchemaName, SQLWCHAR* szPkTableName,
                                            SQLSMALLINT cbPkTableName, SQLWCHAR* szFkCatalogName,
                                            SQLSMALLINT cbFkCatalogName, SQLWCHAR* szFkSchemaName,
                                            SQLSMALLINT cbFkSchemaName, SQLWCHAR* szFkTableName,
                                            SQLSMALLINT cbFkTableName) {
  // The order is catalog, schema and table of the primary key side, then the same three of the
  // foreign key side, each with its length.
  return CallODBC(apiForeignKeys<SQLWCHAR>, hstmt, szPkCatalogName, cbPkCatalogName,
                  szPkSchemaName, cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName,
                  cbFkCatalogName, szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  // The arguments are those of the narrow form; the separate descriptor makes the call go by the
  // name GetTypeInfoW.
  return CallODBC(apiGetTypeInfoW, StatementHandle, DataType);
}

KV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                            SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                            SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                            SQLSMALLINT cbTableName) {
  return CallODBC(apiPrimaryKeys<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                 SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                 SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                                 SQLSMALLINT cbProcName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return CallODBC(apiProcedureColumns<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName,
                  szSchemaName, cbSchemaName, szProcName, cbProcName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                           SQLSMALLINT cbProcName) {
  return CallODBC(apiProcedures<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szProcName, cbProcName);
}

// The parameter names match the labels of the trace text, so a trace can be read directly against
// this signature.
KV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                               SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                               SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                               SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  // The column type goes before the names and the scope and nullable values after them, as the
  // descriptor's type list demands.
  return CallODBC(apiSpecialColumns<SQLWCHAR>, hstmt, fColType, szCatalogName, cbCatalogName,
                  szSchemaName, cbSchemaName, szTableName, cbTableName, fScope, fNullable);
}

KV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                           SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                           SQLUSMALLINT fAccuracy) {
  // Both trailing numbers are SQLUSMALLINT, so uniqueness has to be kept ahead of accuracy by
  // hand.
  return CallODBC(apiStatistics<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, fUnique, fAccuracy);
}

KV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                SQLSMALLINT cbTableName) {
  return CallODBC(apiTablePrivileges<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                       SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                       SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                       SQLSMALLINT cbTableName, SQLWCHAR* szTableType,
                                       SQLSMALLINT cbTableType) {
  // The type list is one text with commas, such as TABLE,VIEW, and its length covers the whole
  // list, 10 characters in this example.
  return CallODBC(apiTables<SQLWCHAR>, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, szTableType, cbTableType);
}
