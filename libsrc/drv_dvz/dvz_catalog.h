// The large-client catalog functions: queries over the database's
// meta-schema tables (_File, _Field, _Index, _Index-Field, _User) opened
// like statements, their columns renamed and retyped to the ODBC result
// shapes, and row callbacks for what the queries cannot compute.
#pragma once

#include <string>

#include "drv_dvz/dvz_records.h"
#include "odbc/catalog_args.h"
#include "odbc/driver_ops.h"

// Search-pattern kinds.
enum : int { DVZ_NAME_EXACT = 0, DVZ_NAME_PATTERN = 1, DVZ_NAME_ALL = 2 };

// Rewrites an ODBC search pattern into the can-do form ("%" → "*", "_" →
// ".", "\%" and "\_" match themselves); returns its kind.
int DVZ_LikeToCanDo(std::string& pattern);
// The meta-schema qualifier and its separator ('.' after a qualifier, a
// blank without one).
std::string DVZ_SchemaPrefix(const char* catalog, const char* schema, const std::string& logicalName,
                             char* separator);
// Appends the condition on _File-Name for the table pattern.
void DVZ_TableCondition(std::string& query, const char* table);
// A text put between single quotes, with its quotes doubled.
std::string DVZ_QuoteText(const std::string& text);
// Display width, digits and scale of a field from its display format. 0,
// or -1 for a repeat count left open.
int DVZ_FormatWidth(const char* format, int type, int decimals, int* width, int* digits, int* scale);

// The query text of each catalog function for its arguments (the logical
// database name of the connection fills an empty qualifier).
std::string DVZ_TablesQuery(const CatalogArgs& args, const std::string& logicalName);
std::string DVZ_ColumnsQuery(const CatalogArgs& args, const std::string& logicalName);
std::string DVZ_PrimaryKeysQuery(const CatalogArgs& args, const std::string& logicalName);
std::string DVZ_SpecialColumnsQuery(const CatalogArgs& args, const std::string& logicalName);
std::string DVZ_StatisticsQuery(const CatalogArgs& args, const std::string& logicalName);

// Resets the statement and opens the query as its result, with the row
// callback. 0, 68 or the error of the describe.
int DVZ_OpenCatalogQuery(DvzStatement* statement, const std::string& query, DvzRowCallback callback);

int DVZ_DDTables(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDColumns(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDPrimaryKeys(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDSpecialColumns(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDStatistics(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDColumnPrivileges(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDTablePrivileges(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDForeignKeys(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDProcedures(BackendHandle statement, const CatalogArgs* args);
int DVZ_DDProcedureColumns(BackendHandle statement, const CatalogArgs* args);
