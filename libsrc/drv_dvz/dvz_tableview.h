// The TableView definition file of a large-client data source: a text file
// that describes owners, tables and their columns and stands in for the
// database's catalog. SQLTables and SQLColumns on such a connection list
// what the file describes, filtered by the application's patterns, and, when
// TABLEVIEW_QUALIFIER asks for it, table names in SELECT statements are
// qualified with the owner the file gives them.
//
// File format (lines end with LF, fields are separated by "|", a line
// starting with "@" ends the file, as does the end of the text):
//   L <owner>                     an owner; its table groups follow
//   T|name|remarks                a table ("V" a view, "S" a system table)
//   F|column|digit|width|precision|decimals|nullable|remarks[|default|position]
//   .                             ends a table's fields, then the owner's tables
// Errors become log lines and leave the catalog empty or partial; they are
// never reported to the ODBC layer.
#pragma once

#include <cstdint>

#include "drv_dvz/dvz_records.h"
#include "odbc/catalog_args.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "util/regexp.h"

// Loads the statement's connection's file into its TableView rows; on any
// failure the connection keeps no rows (the next use tries again).
void TV_Load(DvzStatement* statement);

// The upper-case expression of an ODBC search pattern ("_" any character,
// "%" any run, "\" escapes); null for a missing or empty pattern. free().
RegProgram* TV_PatternToRegex(const char* pattern);
// 1 when there is no expression or no value, else whether the upper-cased
// value matches.
int TV_MatchUpper(const char* value, RegProgram* expression);

// SQLTables and SQLColumns on a TableView connection: 21 for an unknown
// statement, 16 without memory, else 0 (errors of the file are logged).
int TV_Tables(BackendHandle statement, const CatalogArgs* args);
int TV_Columns(BackendHandle statement, const CatalogArgs* args);
// The selected rows, up to `rows` at a time. 0 or 16.
int TV_FetchTables(DvzStatement* statement, int32_t rows, Dataset* dataset);
int TV_FetchColumns(DvzStatement* statement, int32_t rows, Dataset* dataset);

// Qualifies the table names of a SELECT's FROM lists with their TableView
// owners when TABLEVIEW_QUALIFIER starts with Y (read once per process).
void DVZ_QualifyTables(DvzStatement* statement);
