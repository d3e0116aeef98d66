// The catalog functions (SQLTables, SQLColumns, ... ten of them): each
// checks its arguments, copies them into a CatalogArgs record and asks the
// back end's catalog operation of the same name for a result, which the
// application then fetches like any other.
//
// One handler per function, written once for both character forms: the
// narrow form takes UTF-8 texts as they are, the wide form converts each
// UTF-16 text to UTF-8 first. Handlers run inside CallODBC.
#pragma once

#include <sql.h>
#include <sqlucode.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "odbc/catalog_args.h"
#include "odbc/records.h"

enum class CatalogFunction {
  ColumnPrivileges,
  Columns,
  ForeignKeys,
  PrimaryKeys,
  ProcedureColumns,
  Procedures,
  SpecialColumns,
  Statistics,
  TablePrivileges,
  Tables,
};

// One text argument as the application gave it, in UTF-8. A wide text is
// converted and then counts as SQL_NTS; a wide length that is neither
// SQL_NTS nor non-negative is kept, so the handler refuses it as it
// refuses a narrow one.
class CatalogText {
 public:
  CatalogText(const SQLCHAR* text, SQLSMALLINT length)
      : narrow_(reinterpret_cast<const char*>(text)), length_(length) {}
  CatalogText(const SQLWCHAR* text, SQLSMALLINT length);

  const char* text() const { return converted_ ? converted_->c_str() : narrow_; }
  SQLSMALLINT length() const { return length_; }

 private:
  const char* narrow_ = nullptr;
  std::optional<std::string> converted_;
  SQLSMALLINT length_;
};

// The common steps of every catalog function: close the statement's
// result, check and copy the texts (in the order of the ODBC call), trace
// them, and open the back end's result. The numbers go into
// CatalogArgs::numbers in order.
SQLRETURN Catalog_Run(Statement* stmt, CatalogFunction function,
                      std::initializer_list<CatalogText> texts, uint16_t number0 = 0,
                      uint16_t number1 = 0, int32_t nullable = 0);

// SQLTables' table-type list as the back end receives it: the items of the
// list, each in single quotes, separated by commas («TABLE, VIEW» and
// «'TABLE','VIEW'» both give «'TABLE','VIEW'»); a list beginning with "%"
// is "%"; an empty list stays empty and a missing one missing. Then the
// connection's flags: CONN_INCLUDE_VIEWS adds 'VIEW' to a list that asks
// for 'TABLE' without it; CONN_INCLUDE_ALL asks for every type (empty).
std::optional<std::string> Catalog_TableTypes(std::optional<std::string_view> list,
                                              uint32_t connectionFlags);

// ---- the handlers, Char being SQLCHAR or SQLWCHAR ----

template <typename Char>
SQLRETURN Catalog_ColumnPrivileges(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                                   Char* owner, SQLSMALLINT ownerLength, Char* table,
                                   SQLSMALLINT tableLength, Char* column,
                                   SQLSMALLINT columnLength) {
  return Catalog_Run(stmt, CatalogFunction::ColumnPrivileges,
                     {{qualifier, qualifierLength},
                      {owner, ownerLength},
                      {table, tableLength},
                      {column, columnLength}});
}

template <typename Char>
SQLRETURN Catalog_Columns(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                          Char* owner, SQLSMALLINT ownerLength, Char* table,
                          SQLSMALLINT tableLength, Char* column, SQLSMALLINT columnLength) {
  return Catalog_Run(stmt, CatalogFunction::Columns,
                     {{qualifier, qualifierLength},
                      {owner, ownerLength},
                      {table, tableLength},
                      {column, columnLength}});
}

template <typename Char>
SQLRETURN Catalog_ForeignKeys(Statement* stmt, Char* pkQualifier, SQLSMALLINT pkQualifierLength,
                              Char* pkOwner, SQLSMALLINT pkOwnerLength, Char* pkTable,
                              SQLSMALLINT pkTableLength, Char* fkQualifier,
                              SQLSMALLINT fkQualifierLength, Char* fkOwner,
                              SQLSMALLINT fkOwnerLength, Char* fkTable,
                              SQLSMALLINT fkTableLength) {
  return Catalog_Run(stmt, CatalogFunction::ForeignKeys,
                     {{pkQualifier, pkQualifierLength},
                      {pkOwner, pkOwnerLength},
                      {pkTable, pkTableLength},
                      {fkQualifier, fkQualifierLength},
                      {fkOwner, fkOwnerLength},
                      {fkTable, fkTableLength}});
}

template <typename Char>
SQLRETURN Catalog_PrimaryKeys(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                              Char* owner, SQLSMALLINT ownerLength, Char* table,
                              SQLSMALLINT tableLength) {
  return Catalog_Run(stmt, CatalogFunction::PrimaryKeys,
                     {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}});
}

template <typename Char>
SQLRETURN Catalog_ProcedureColumns(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                                   Char* owner, SQLSMALLINT ownerLength, Char* procedure,
                                   SQLSMALLINT procedureLength, Char* column,
                                   SQLSMALLINT columnLength) {
  return Catalog_Run(stmt, CatalogFunction::ProcedureColumns,
                     {{qualifier, qualifierLength},
                      {owner, ownerLength},
                      {procedure, procedureLength},
                      {column, columnLength}});
}

template <typename Char>
SQLRETURN Catalog_Procedures(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                             Char* owner, SQLSMALLINT ownerLength, Char* procedure,
                             SQLSMALLINT procedureLength) {
  return Catalog_Run(
      stmt, CatalogFunction::Procedures,
      {{qualifier, qualifierLength}, {owner, ownerLength}, {procedure, procedureLength}});
}

template <typename Char>
SQLRETURN Catalog_SpecialColumns(Statement* stmt, SQLUSMALLINT identifierType, Char* qualifier,
                                 SQLSMALLINT qualifierLength, Char* owner,
                                 SQLSMALLINT ownerLength, Char* table, SQLSMALLINT tableLength,
                                 SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  return Catalog_Run(stmt, CatalogFunction::SpecialColumns,
                     {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}},
                     identifierType, scope, nullable);
}

template <typename Char>
SQLRETURN Catalog_Statistics(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                             Char* owner, SQLSMALLINT ownerLength, Char* table,
                             SQLSMALLINT tableLength, SQLUSMALLINT unique,
                             SQLUSMALLINT accuracy) {
  return Catalog_Run(stmt, CatalogFunction::Statistics,
                     {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}},
                     unique, accuracy);
}

template <typename Char>
SQLRETURN Catalog_TablePrivileges(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                                  Char* owner, SQLSMALLINT ownerLength, Char* table,
                                  SQLSMALLINT tableLength) {
  return Catalog_Run(stmt, CatalogFunction::TablePrivileges,
                     {{qualifier, qualifierLength}, {owner, ownerLength}, {table, tableLength}});
}

template <typename Char>
SQLRETURN Catalog_Tables(Statement* stmt, Char* qualifier, SQLSMALLINT qualifierLength,
                         Char* owner, SQLSMALLINT ownerLength, Char* table,
                         SQLSMALLINT tableLength, Char* tableTypes, SQLSMALLINT tableTypesLength) {
  return Catalog_Run(stmt, CatalogFunction::Tables,
                     {{qualifier, qualifierLength},
                      {owner, ownerLength},
                      {table, tableLength},
                      {tableTypes, tableTypesLength}});
}
