// What the back end's catalog operations (DRV_DDColumnPrivileges ...
// DRV_DDTables) receive. The layer owns the texts for the length of the
// call.
#pragma once

#include <cstdint>

// The call's texts in the order of its ODBC arguments, then its numbers.
// Texts are UTF-8 values, never SQL: a back end that puts one into a query
// quotes it first. Every text is non-null except SQLTables' table types,
// which stay null when the application gave none.
struct CatalogArgs {
  int32_t textCount;
  const char* texts[6];
  uint16_t numbers[2];
  int32_t nullable;  // SQLSpecialColumns only
};

// Positions in CatalogArgs::texts.
enum : int {
  CAT_QUALIFIER = 0,
  CAT_OWNER = 1,
  CAT_NAME = 2,         // table or procedure
  CAT_COLUMN = 3,       // SQLColumns, SQLColumnPrivileges, SQLProcedureColumns
  CAT_TABLE_TYPES = 3,  // SQLTables: "'TABLE','VIEW'", "%", "" or null
  // SQLForeignKeys: the primary-key table at 0-2, the foreign-key table here.
  CAT_FK_QUALIFIER = 3,
  CAT_FK_OWNER = 4,
  CAT_FK_NAME = 5,
};

// Positions in CatalogArgs::numbers.
enum : int {
  CAT_UNIQUE = 0,           // SQLStatistics
  CAT_ACCURACY = 1,         // SQLStatistics
  CAT_IDENTIFIER_TYPE = 0,  // SQLSpecialColumns
  CAT_SCOPE = 1,            // SQLSpecialColumns
};
