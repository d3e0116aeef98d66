// Entry points of the catalog functions. Their handlers come with the
// catalog issue; until then they answer "not supported" through CallODBC.
// SQLGetTypeInfo is answered (it belongs with the statements).
#include "odbc/entry.h"
#include "odbc/statement.h"

namespace {

constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLCHAR*, SQLSMALLINT>
    apiColumnPrivileges{
        {"ColumnPrivileges",
         "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
         "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
         true, ApiKind::Statement},
        nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLCHAR*, SQLSMALLINT>
    apiColumns{{"Columns",
                "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
                true, ApiKind::Statement},
               nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>
    apiForeignKeys{
        {"ForeignKeys",
         "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
         "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d",
         true, ApiKind::Statement},
        nullptr};
constexpr ApiDesc<Statement, SQLSMALLINT> apiGetTypeInfo{
    {"GetTypeInfo", "fSqlType=%d", true, ApiKind::Statement}, &Stmt_HandleGetTypeInfo};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>
    apiPrimaryKeys{{"PrimaryKeys",
                    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                    "szTableName=%lX cbTableName=%d",
                    true, ApiKind::Statement},
                   nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLCHAR*, SQLSMALLINT>
    apiProcedureColumns{{"ProcedureColumns",
                         "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
                         "szProcName=%lX cbProcName=%d szColumnName=%lX cbColumnName=%d",
                         true, ApiKind::Statement},
                        nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>
    apiProcedures{{"Procedures",
                   "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
                   "szProcName=%lX cbProcName=%d",
                   true, ApiKind::Statement},
                  nullptr};
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                  SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT>
    apiSpecialColumns{{"SpecialColumns",
                       "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX "
                       "cbTableOwner=%d szTableName=%lX cbTableName=%d fScope=%u fNullable==%u",
                       true, ApiKind::Statement},
                      nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLUSMALLINT, SQLUSMALLINT>
    apiStatistics{{"Statistics",
                   "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                   "szTableName=%lX cbTableName=%d fUnique=%u fAccuracy=%u",
                   true, ApiKind::Statement},
                  nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>
    apiTablePrivileges{{"TablePrivileges",
                        "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                        "szTableName=%lX cbTableName=%d",
                        true, ApiKind::Statement},
                       nullptr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                  SQLCHAR*, SQLSMALLINT>
    apiTables{{"Tables",
               "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
               "szTableName=%lX cbTableName=%d szTableType=%lX cbTableType=%d",
               true, ApiKind::Statement},
              nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT>
    apiColumnPrivilegesW{
        {"ColumnPrivilegesW",
         "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
         "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
         true, ApiKind::Statement},
        nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT>
    apiColumnsW{{"ColumnsW",
                 "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                 "szTableName=%lX cbTableName=%d szColumnName=%lX cbColumnName=%d",
                 true, ApiKind::Statement},
                nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT>
    apiForeignKeysW{
        {"ForeignKeysW",
         "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
         "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d",
         true, ApiKind::Statement},
        nullptr};
constexpr ApiDesc<Statement, SQLSMALLINT> apiGetTypeInfoW{
    {"GetTypeInfoW", "fSqlType=%d", true, ApiKind::Statement}, &Stmt_HandleGetTypeInfo};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT>
    apiPrimaryKeysW{{"PrimaryKeysW",
                     "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                     "szTableName=%lX cbTableName=%d",
                     true, ApiKind::Statement},
                    nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT>
    apiProcedureColumnsW{{"ProcedureColumnsW",
                          "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
                          "szProcName=%lX cbProcName=%d szColumnName=%lX cbColumnName=%d",
                          true, ApiKind::Statement},
                         nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT>
    apiProceduresW{{"ProceduresW",
                    "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d "
                    "szProcName=%lX cbProcName=%d",
                    true, ApiKind::Statement},
                   nullptr};
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT>
    apiSpecialColumnsW{{"SpecialColumnsW",
                        "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX "
                        "cbTableOwner=%d szTableName=%lX cbTableName=%d fScope=%u fNullable==%u",
                        true, ApiKind::Statement},
                       nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLUSMALLINT, SQLUSMALLINT>
    apiStatisticsW{{"StatisticsW",
                    "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                    "szTableName=%lX cbTableName=%d fUnique=%u fAccuracy=%u",
                    true, ApiKind::Statement},
                   nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT>
    apiTablePrivilegesW{{"TablePrivilegesW",
                         "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX "
                         "cbTableOwner=%d szTableName=%lX cbTableName=%d",
                         true, ApiKind::Statement},
                        nullptr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                  SQLWCHAR*, SQLSMALLINT>
    apiTablesW{{"TablesW",
                "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d "
                "szTableName=%lX cbTableName=%d szTableType=%lX cbTableType=%d",
                true, ApiKind::Statement},
               nullptr};

}  // namespace

KV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return CallODBC(apiColumnPrivileges, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                       SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                       SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                       SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                       SQLSMALLINT NameLength4) {
  return CallODBC(apiColumns, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                  TableName, NameLength3, ColumnName, NameLength4);
}

KV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* szPkCatalogName,
                                           SQLSMALLINT cbPkCatalogName, SQLCHAR* szPkSchemaName,
                                           SQLSMALLINT cbPkSchemaName, SQLCHAR* szPkTableName,
                                           SQLSMALLINT cbPkTableName, SQLCHAR* szFkCatalogName,
                                           SQLSMALLINT cbFkCatalogName, SQLCHAR* szFkSchemaName,
                                           SQLSMALLINT cbFkSchemaName, SQLCHAR* szFkTableName,
                                           SQLSMALLINT cbFkTableName) {
  return CallODBC(apiForeignKeys, hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName,
                  cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName,
                  szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return CallODBC(apiGetTypeInfo, StatementHandle, DataType);
}

KV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                           SQLSMALLINT cbTableName) {
  return CallODBC(apiPrimaryKeys, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                                SQLSMALLINT cbProcName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return CallODBC(apiProcedureColumns, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szProcName, cbProcName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                          SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                          SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                          SQLSMALLINT cbProcName) {
  return CallODBC(apiProcedures, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szProcName, cbProcName);
}

KV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                              SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                              SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                              SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  return CallODBC(apiSpecialColumns, StatementHandle, IdentifierType, CatalogName, NameLength1,
                  SchemaName, NameLength2, TableName, NameLength3, Scope, Nullable);
}

KV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                          SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                          SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                          SQLUSMALLINT Reserved) {
  return CallODBC(apiStatistics, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                  TableName, NameLength3, Unique, Reserved);
}

KV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName,
                                               SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                               SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                               SQLSMALLINT cbTableName) {
  return CallODBC(apiTablePrivileges, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                      SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                      SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* TableType,
                                      SQLSMALLINT NameLength4) {
  return CallODBC(apiTables, StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                  TableName, NameLength3, TableType, NameLength4);
}

KV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                 SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                 SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                 SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return CallODBC(apiColumnPrivilegesW, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                        SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                        SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                        SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                        SQLSMALLINT cbColumnName) {
  return CallODBC(apiColumnsW, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szTableName, cbTableName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* szPkCatalogName,
                                            SQLSMALLINT cbPkCatalogName, SQLWCHAR* szPkSchemaName,
                                            SQLSMALLINT cbPkSchemaName, SQLWCHAR* szPkTableName,
                                            SQLSMALLINT cbPkTableName, SQLWCHAR* szFkCatalogName,
                                            SQLSMALLINT cbFkCatalogName, SQLWCHAR* szFkSchemaName,
                                            SQLSMALLINT cbFkSchemaName, SQLWCHAR* szFkTableName,
                                            SQLSMALLINT cbFkTableName) {
  return CallODBC(apiForeignKeysW, hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName,
                  cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName,
                  szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return CallODBC(apiGetTypeInfoW, StatementHandle, DataType);
}

KV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                            SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                            SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                            SQLSMALLINT cbTableName) {
  return CallODBC(apiPrimaryKeysW, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                 SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                 SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                                 SQLSMALLINT cbProcName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return CallODBC(apiProcedureColumnsW, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szProcName, cbProcName, szColumnName, cbColumnName);
}

KV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                           SQLSMALLINT cbProcName) {
  return CallODBC(apiProceduresW, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szProcName, cbProcName);
}

KV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType,
                                               SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                               SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                               SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return CallODBC(apiSpecialColumnsW, hstmt, fColType, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName, fScope, fNullable);
}

KV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                           SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                           SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                           SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                           SQLUSMALLINT fAccuracy) {
  return CallODBC(apiStatisticsW, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szTableName, cbTableName, fUnique, fAccuracy);
}

KV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                SQLSMALLINT cbTableName) {
  return CallODBC(apiTablePrivilegesW, hstmt, szCatalogName, cbCatalogName, szSchemaName,
                  cbSchemaName, szTableName, cbTableName);
}

KV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName,
                                       SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                       SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                       SQLSMALLINT cbTableName, SQLWCHAR* szTableType,
                                       SQLSMALLINT cbTableType) {
  return CallODBC(apiTablesW, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                  szTableName, cbTableName, szTableType, cbTableType);
}
