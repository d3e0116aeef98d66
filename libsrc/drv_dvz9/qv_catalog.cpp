/*
 * Answers the ODBC catalog functions by querying the server's own system tables. An entry point
 * goes through run_catalog, which has QV_CatalogQuery build the SQL, prepares and executes it like
 * an ordinary statement, then relabels the described columns and leaves a hook on the statement.
 * QV_FetchResult reads that hook later and, for three of the ten queries, rewrites type codes,
 * sizes and ordinals in the fetched rows. The parts are tied by position: the select list, the
 * shapes, the nullable bits and the column indexes used at fetch must change together.
 */
#include "drv_dvz9/qv_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_desc.h"
#include "drv_dvz9/qv_exec.h"
#include "drv_dvz9/qv_typeinfo.h"
#include "odbc/error_table.h"

namespace {

// Room of every name column: the server's names are at most 63 bytes.
constexpr int32_t kName = 128;
// A shape is an SQL type and a length. QV_SQL_NAME is a placeholder that apply_shapes turns into
// -9 on a wide connection and 12 otherwise.
constexpr QvColumnShape kNameText{QV_SQL_NAME, kName};
// A length of -1 fails the length test in apply_shapes, so the precision and display size stay as
// the server described them, for example those of a VARCHAR(254) remark.
constexpr QvColumnShape kKeepText{QV_SQL_NAME, -1};
// The 0 is not read for types 5 and 4: apply_shapes gives them fixed sizes, 5 digits shown in 6
// places and 10 digits shown in 11, the extra place being the sign.
constexpr QvColumnShape kSmallint{5, 0};
constexpr QvColumnShape kInteger{4, 0};
constexpr QvColumnShape kVarchar{12, kName};
constexpr QvColumnShape kKeepVarchar{12, -1};
constexpr QvColumnShape kYesNo{12, 3};

// Select-list pieces.
std::string name(std::string_view expression) {
  // The 128 has to agree with kName. apply_shapes reports kName to the application whatever width
  // the expression has, so a wider cast could return more text than announced.
  return "CAST(" + std::string(expression) + " AS VARCHAR(128))";
}
std::string smallint(std::string_view expression) {
  return "CAST(" + std::string(expression) + " AS SMALLINT)";
}
std::string integer(std::string_view expression) {
  return "CAST(" + std::string(expression) + " AS INTEGER)";
}
// The NULLs are cast so that the column still gets a character type and a width when the statement
// is described.
constexpr char kNullName[] = "CAST(NULL AS VARCHAR(128))";
constexpr char kNullText[] = "CAST(NULL AS VARCHAR(254))";

// The catalogue's type names as its type codes (the codes QV_MapTypeCodes reads).
std::string type_code(std::string_view typeName) {
  // A type name that is not listed yields NULL. read_small turns that into 0, no entry of
  // kTypeCodes has code 0, and QV_MapTypeCodes then leaves the row as it came.
  return smallint("sysdevevoza.decode(" + std::string(typeName) +
                  ", 'varchar', 1, 'date', 2, 'bit', 3, 'integer', 4, 'numeric', 5, "
                  "'varbinary', 8, 'tinyint', 21, 'smallint', 22, 'real', 24, 'float', 25, "
                  "'character', 31, 'bigint', 32, 'time', 33, 'timestamp', 34, 'binary', 35, 'text', 36, "
                  "'bytea', 37, 'uuid', 38, NULL)");
}

// Octets of a character column: what its width in characters can need, four
// bytes a character in UTF-8 and as many (two units of two bytes) in UTF-16;
// unbounded text at the largest integer.
std::string char_octets(std::string_view typeName, std::string_view width) {
  // The product is computed as bigint because it can pass the INTEGER range before LEAST caps it:
  // a width of 1000000000 at four octets is 4000000000 and comes out as 2147483647. Without an
  // ELSE the CASE gives NULL for types that are not character types.
  return integer("CASE WHEN " + std::string(typeName) + " IN ('character', 'char', 'varchar', 'text') THEN LEAST(" +
                 std::string(width) + "::bigint * " + std::to_string(QV_CHAR_OCTETS) + ", 2147483647) END");
}

// True when an argument restricts nothing: null, a lone percent sign, or blanks. An empty string
// counts too, since all_of holds for an empty range.
bool blank_or_all(const char* text) {
  if (!text || std::strcmp(text, "%") == 0) return true;
  return std::all_of(text, text + std::strlen(text), [](char c) { return c == ' '; });
}

// Builds the nullable mask from 0-based result columns, so {0, 1, 4} gives 1 + 2 + 16 = 19. The
// indexes must stay below 32; the largest in use is 18.
uint32_t bits(std::initializer_list<int> columns) {
  uint32_t mask = 0;
  for (int c : columns) mask |= 1u << c;
  return mask;
}

// An index past textCount reads as null, which the filters take as no restriction, so a caller may
// pass a shorter array of texts.
const char* text_at(const CatalogArgs& args, int index) {
  return index < args.textCount ? args.texts[index] : nullptr;
}

// ---- the ten queries ------------------------------------------------------------

QvCatalogQuery tables(const CatalogArgs& a, const QvCatalogContext& context) {
  // Three special argument patterns ask for a list of catalogs, schemas or table types instead of
  // tables. They share the five-column layout, with typed NULLs in the columns that do not apply.
  const char* catalog = text_at(a, CAT_QUALIFIER);
  const char* schema = text_at(a, CAT_OWNER);
  const char* table = text_at(a, CAT_NAME);
  const char* types = text_at(a, CAT_TABLE_TYPES);
  // The decoded text serves both as the TABLE_TYPE value and as the left side of the type filter,
  // so the filter compares against the very names the application sees.
  const std::string typeText =
      "sysdevevoza.decode(f.\"_Tbl-Type\", 'T', 'TABLE', 'S', 'SYSTEM TABLE', 'V', 'VIEW')";
  QvCatalogQuery q;
  q.shapes = {kNameText, kNameText, kNameText, kVarchar, kKeepText};
  q.nullable = bits({0, 1, 2, 3, 4});
  const int kind = DVZ_TablesPatternKind(catalog, schema, table, types);
  // The query goes back without SQL text, which run_catalog answers with DRVERR_NOT_CAPABLE before
  // anything is prepared.
  if (kind & DVZ_TABLES_CATALOGS) return q;  // there are no catalogs to list
  std::string nulls4 = std::string(kNullName) + " \"TABLE_CAT\", ";
  if (kind & DVZ_TABLES_SCHEMAS) {
    // DISTINCT folds the tables of one owner into a single row. ORDER BY 2 is the schema, the one
    // column here that is not NULL.
    q.sql = "SELECT DISTINCT " + nulls4 + name("f.\"_Owner\"") + " \"TABLE_SCHEM\", " + kNullName +
            " \"TABLE_NAME\", CAST(NULL AS VARCHAR(128)) \"TABLE_TYPE\", " + kNullText +
            " \"REMARKS\" FROM pub.\"_File\" f WHERE f.\"_Tbl-Type\" IN ('T', 'V', 'S') ORDER BY 2";
    return q;
  }
  if (kind & DVZ_TABLES_TYPES) {
    // Types are taken from the tables that exist, so a type without a table is not listed. Column
    // 4 is the type name.
    q.sql = "SELECT DISTINCT " + nulls4 + kNullName + " \"TABLE_SCHEM\", " + kNullName +
            " \"TABLE_NAME\", " + name(typeText) + " \"TABLE_TYPE\", " + kNullText +
            " \"REMARKS\" FROM pub.\"_File\" f WHERE f.\"_Tbl-Type\" IN ('T', 'V', 'S') ORDER BY 4";
    return q;
  }
  const std::string typeList = QV_TableTypeList(types);
  // QV_Filter returns either nothing or a condition ending in AND, so the WHERE clause must close
  // with a condition that is present in every case. Here that is the type test; when no types were
  // asked for, it falls back to the three known type letters.
  q.sql = "SELECT " + nulls4 + name("f.\"_Owner\"") + " \"TABLE_SCHEM\", " +
          name("f.\"_File-Name\"") + " \"TABLE_NAME\", " + name("rtrim(" + typeText + ")") +
          " \"TABLE_TYPE\", " +
          (context.showRemarks ? "CAST(f.\"_Desc\" AS VARCHAR(254))" : std::string(kNullText)) +
          " \"REMARKS\" FROM pub.\"_File\" f WHERE " + QV_Filter("f.\"_Owner\"", schema) +
          QV_Filter("f.\"_File-Name\"", table) +
          (typeList.empty() ? "f.\"_Tbl-Type\" IN ('T', 'V', 'S')" : typeText + " IN (" + typeList + ")") +
          " ORDER BY 2, 3";
  return q;
}

// Joins fields to their tables. DATA_TYPE leaves here as a catalogue code, not an ODBC type: a
// field whose _Extent is not 0 gets code 1 (varchar), a recid gets 4 (integer), others their
// _dtype. The Columns hook translates the code at fetch. NULLABLE and IS_NULLABLE both invert
// _Mandatory, so a mandatory field gives 0 and NO.
QvCatalogQuery columns(const CatalogArgs& a, const QvCatalogContext& context) {
  QvCatalogQuery q;
  q.sql = std::string("SELECT ") + kNullName + " \"TABLE_CAT\", " + name("c2.\"_Owner\"") +
          " \"TABLE_SCHEM\", " + name("c2.\"_File-Name\"") + " \"TABLE_NAME\", " +
          name("c1.\"_Field-Name\"") + " \"COLUMN_NAME\", " +
          smallint("sysdevevoza.decode(c1.\"_Extent\", 0, " +
                   smallint("sysdevevoza.decode(c1.\"_Data-Type\", 'recid', 4, c1.\"_dtype\")") + ", 1)") +
          " \"DATA_TYPE\", " + name("c1.\"_Fetch-type\"") + " \"TYPE_NAME\", " +
          integer("c1.\"_Width\"") + " \"COLUMN_SIZE\", " + integer("c1.\"_Width\"") +
          " \"BUFFER_LENGTH\", " + smallint("c1.\"_Decimals\"") + " \"DECIMAL_DIGITS\", " +
          smallint("10") + " \"NUM_PREC_RADIX\", " +
          smallint("sysdevevoza.decode(c1.\"_Mandatory\", 1, 0, 0, 1)") + " \"NULLABLE\", " +
          (context.showRemarks ? "CAST(c1.\"_Desc\" AS VARCHAR(254))" : std::string(kNullText)) +
          " \"REMARKS\", CAST(c1.\"_Initial\" AS VARCHAR(254)) \"COLUMN_DEF\", " + smallint("0") +
          " \"SQL_DATA_TYPE\", " + smallint("0") + " \"SQL_DATETIME_SUB\", " +
          char_octets("c1.\"_Fetch-type\"", "c1.\"_Width\"") +
          " \"CHAR_OCTET_LENGTH\", " + integer("c1.\"_field-rpos\"") + " \"ORDINAL_POSITION\", " +
          "CAST(rtrim(sysdevevoza.decode(c1.\"_Mandatory\", 1, 'NO', 'YES')) AS VARCHAR(3)) \"IS_NULLABLE\" "
          "FROM pub.\"_Field\" c1, pub.\"_File\" c2 WHERE " +
          QV_Filter("c2.\"_Owner\"", text_at(a, CAT_OWNER)) +
          QV_Filter("c2.\"_File-Name\"", text_at(a, CAT_NAME)) +
          QV_Filter("c1.\"_Field-Name\"", text_at(a, CAT_COLUMN)) +
          "c2.rowid = c1.\"_File-recid\" ORDER BY 2, 3, c1.\"_field-rpos\"";
  // Eighteen shapes for the eighteen select-list columns, in the same order. A column inserted in
  // the SQL shifts these entries, the bits below, and the kColumns indexes and ordinal index 16 in
  // QV_FetchResult.
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kSmallint, kVarchar, kInteger, kInteger, kSmallint,
              kSmallint, kSmallint, kKeepText, kKeepText, kSmallint, kSmallint, kInteger, kInteger, kYesNo};
  q.nullable = bits({0, 1, 6, 7, 8, 9});
  q.hook = QvRowHook::Columns;
  return q;
}

// One SELECT of a privilege listing per privilege, joined by UNION ALL.
std::string privilege_selects(std::initializer_list<std::pair<const char*, const char*>> privileges,
                              const std::string& head, const std::string& filters,
                              const char* from, bool grantable) {
  // A row of the authorization table holds one flag column per privilege, so each privilege needs
  // its own SELECT to become a row. For INSERT with flag INS and grantable set, the branch keeps
  // rows where INS is 'y' or 'g' and reports NO or YES. Without grantable it keeps 'y' alone and
  // IS_GRANTABLE is NULL. The filters already end in AND, so the flag test can follow directly.
  std::string sql;
  for (const auto& [privilege, flag] : privileges) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += "SELECT " + head + "CAST('" + privilege + "' AS VARCHAR(128)) \"PRIVILEGE\", " +
           (grantable ? "CAST(CASE " + std::string(flag) + " WHEN 'y' THEN 'NO' WHEN 'g' THEN 'YES' END AS VARCHAR(3))"
                      : std::string("CAST(NULL AS VARCHAR(3))")) +
           " \"IS_GRANTABLE\" FROM " + from + " WHERE " + filters + flag +
           (grantable ? " IN ('y', 'g')" : " = 'y'");
  }
  // The ORDER BY follows the last SELECT and therefore sorts the whole union. It uses ordinals,
  // which count through the caller's head, so adding a column to a head moves what they refer to.
  return sql + " ORDER BY 2, 3, 6";
}

// The closing false means that this listing cannot tell whether a privilege may be passed on:
// IS_GRANTABLE is NULL in its rows, and bit 7 marks it nullable.
QvCatalogQuery column_privileges(const CatalogArgs& a) {
  QvCatalogQuery q;
  const std::string head = std::string(kNullName) + " \"TABLE_CAT\", " + name("TBLOWNER") +
                           " \"TABLE_SCHEM\", " + name("TBL") + " \"TABLE_NAME\", " + name("COL") +
                           " \"COLUMN_NAME\", " + name("GRANTOR") + " \"GRANTOR\", " + name("GRANTEE") +
                           " \"GRANTEE\", ";
  const std::string filters = QV_Filter("TBLOWNER", text_at(a, CAT_OWNER)) +
                              QV_Filter("TBL", text_at(a, CAT_NAME)) + QV_Filter("COL", text_at(a, CAT_COLUMN));
  // The server grants INSERT on columns too.
  q.sql = privilege_selects({{"REFERENCES", "REF"}, {"INSERT", "INS"}, {"UPDATE", "UPD"}, {"SELECT", "SEL"}}, head,
                            filters, "SYSDEVEVOZA.SYSCOLAUTH", false);
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kNameText, kNameText, kKeepVarchar, kYesNo};
  q.nullable = bits({0, 1, 4, 7});
  return q;
}

// Has no COLUMN_NAME, so GRANTOR and what follows sit one position earlier than in
// column_privileges, and the nullable bits move with them.
QvCatalogQuery table_privileges(const CatalogArgs& a) {
  QvCatalogQuery q;
  const std::string head = std::string(kNullName) + " \"TABLE_CAT\", " + name("TBLOWNER") +
                           " \"TABLE_SCHEM\", " + name("TBL") + " \"TABLE_NAME\", " + name("GRANTOR") +
                           " \"GRANTOR\", " + name("GRANTEE") + " \"GRANTEE\", ";
  const std::string filters =
      QV_Filter("TBLOWNER", text_at(a, CAT_OWNER)) + QV_Filter("TBL", text_at(a, CAT_NAME));
  q.sql = privilege_selects(
      {{"REFERENCES", "REF"}, {"INSERT", "INS"}, {"DELETE", "DEL"}, {"UPDATE", "UPD"}, {"SELECT", "SEL"}}, head,
      filters, "SYSDEVEVOZA.SYSTABAUTH", true);
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kNameText, kKeepVarchar, kYesNo};
  q.nullable = bits({0, 1, 3, 6});
  return q;
}

// Names are compared exactly here (patterns is false), so an underscore in a table name is not a
// wildcard. COLPOSITION counts from 0 and is raised by one for KEY_SEQ, while _Index-Seq is used
// as stored. The NOT EXISTS in the second half keeps a table with a declared key from being listed
// again through its primary index.
QvCatalogQuery primary_keys(const CatalogArgs& a) {
  const char* schema = text_at(a, CAT_OWNER);
  const char* table = text_at(a, CAT_NAME);
  QvCatalogQuery q;
  // The key constraints, then (for a table without one) its primary index.
  q.sql = std::string("SELECT ") + kNullName + " \"TABLE_CAT\", " + name("K.OWNER") + " \"TABLE_SCHEM\", " +
          name("K.TBLNAME") + " \"TABLE_NAME\", " + name("K.COLNAME") + " \"COLUMN_NAME\", " +
          smallint("K.COLPOSITION + 1") + " \"KEY_SEQ\", " + name("K.CNSTRNAME") +
          " \"PK_NAME\" FROM SYSDEVEVOZA.SYS_KEYCOL_USAGE K WHERE " + QV_Filter("K.OWNER", schema, false) +
          QV_Filter("K.TBLNAME", table, false) + "K.CNSTRTYPE = 'P' UNION SELECT " + kNullName + ", " +
          name("f.\"_Owner\"") + ", " + name("f.\"_File-Name\"") + ", " + name("fd.\"_Field-Name\"") + ", " +
          smallint("xf.\"_Index-Seq\"") + ", " + name("ix.\"_Index-Name\"") +
          " FROM pub.\"_File\" f, pub.\"_Index-Field\" xf, pub.\"_Field\" fd, pub.\"_Index\" ix WHERE " +
          QV_Filter("f.\"_Owner\"", schema, false) + QV_Filter("f.\"_File-Name\"", table, false) +
          "ix.rowid = f.\"_Prime-Index\" AND CAST(xf.\"_Index-Recid\" AS INTEGER) = "
          "CAST(f.\"_Prime-Index\" AS INTEGER) AND fd.rowid = xf.\"_Field-Recid\" AND fd.\"_Field-Name\" <> '' "
          "AND NOT EXISTS (SELECT 1 FROM SYSDEVEVOZA.SYS_KEYCOL_USAGE K2 WHERE K2.OWNER = f.\"_Owner\" "
          "AND K2.TBLNAME = f.\"_File-Name\" AND K2.CNSTRTYPE = 'P') ORDER BY 2, 3, 5";
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kSmallint, kKeepText};
  q.nullable = bits({0, 1, 5});
  return q;
}

// Works from either side or both: the referenced table, the referencing table, or the pair,
// depending on which names are given. Without the COLPOSITION match a two-column key would produce
// four rows instead of two. The referenced constraint may be a primary or a unique key. Both rules
// are reported as 3, which is SQL_NO_ACTION.
QvCatalogQuery foreign_keys(const CatalogArgs& a) {
  const char* pkTable = text_at(a, CAT_NAME);
  QvCatalogQuery q;
  // Each foreign-key column pairs with the key column at the same position.
  q.sql = std::string("SELECT ") + kNullName + " \"PKTABLE_CAT\", " + name("RC.REFOWNER") +
          " \"PKTABLE_SCHEM\", " + name("RC.REFTBLNAME") + " \"PKTABLE_NAME\", " + name("PK.COLNAME") +
          " \"PKCOLUMN_NAME\", " + kNullName + " \"FKTABLE_CAT\", " + name("RC.OWNER") +
          " \"FKTABLE_SCHEM\", " + name("RC.TBLNAME") + " \"FKTABLE_NAME\", " + name("FK.COLNAME") +
          " \"FKCOLUMN_NAME\", " + smallint("FK.COLPOSITION + 1") + " \"KEY_SEQ\", " + smallint("3") +
          " \"UPDATE_RULE\", " + smallint("3") + " \"DELETE_RULE\", " + name("RC.CNSTRNAME") + " \"FK_NAME\", " +
          name("RC.REFCNSTRNAME") + " \"PK_NAME\", " + smallint("0") +
          " \"DEFERRABILITY\" FROM SYSDEVEVOZA.SYS_REF_CONSTRS RC, SYSDEVEVOZA.SYS_KEYCOL_USAGE PK, "
          "SYSDEVEVOZA.SYS_KEYCOL_USAGE FK WHERE " +
          QV_Filter("RC.REFOWNER", text_at(a, CAT_OWNER), false) + QV_Filter("RC.REFTBLNAME", pkTable, false) +
          QV_Filter("RC.OWNER", text_at(a, CAT_FK_OWNER), false) +
          QV_Filter("RC.TBLNAME", text_at(a, CAT_FK_NAME), false) +
          "PK.OWNER = RC.REFOWNER AND PK.TBLNAME = RC.REFTBLNAME AND PK.CNSTRNAME = RC.REFCNSTRNAME "
          "AND PK.CNSTRTYPE IN ('P', 'U') AND FK.OWNER = RC.OWNER AND FK.TBLNAME = RC.TBLNAME "
          "AND FK.CNSTRNAME = RC.CNSTRNAME AND FK.CNSTRTYPE = 'F' AND FK.COLPOSITION = PK.COLPOSITION ORDER BY " +
          (blank_or_all(pkTable) ? "1, 2, 3, 9" : "5, 6, 7, 9");
  // The sort order chosen just before depends on the question: with a referenced table given, rows
  // are grouped by the referencing table (5, 6, 7); otherwise by the referenced one (1, 2, 3).
  // KEY_SEQ comes last in both, so the columns of one key stay in order.
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kNameText, kNameText, kNameText,
              kNameText, kSmallint, kSmallint, kSmallint, kKeepText, kKeepText, kSmallint};
  q.nullable = bits({0, 1, 4, 5, 9, 10, 11, 12, 13});
  return q;
}

// The closing 1 = 1 is there because both filters may be empty and, when present, end in AND. The
// three counts are reported as -1. HAS_RETURN_VAL decides between 2 (function) and 1 (procedure),
// with 0 for other values.
QvCatalogQuery procedures(const CatalogArgs& a) {
  QvCatalogQuery q;
  q.sql = std::string("SELECT ") + kNullName + " \"PROCEDURE_CAT\", " + name("OWNER") +
          " \"PROCEDURE_SCHEM\", " + name("PROC_NAME") + " \"PROCEDURE_NAME\", " + integer("-1") +
          " \"NUM_INPUT_PARAMS\", " + integer("-1") + " \"NUM_OUTPUT_PARAMS\", " + integer("-1") +
          " \"NUM_RESULT_SETS\", CAST('' AS VARCHAR(254)) \"REMARKS\", " +
          smallint("sysdevevoza.decode(HAS_RETURN_VAL, 'Y', 2, 'N', 1, 0)") +
          " \"PROCEDURE_TYPE\" FROM SYSDEVEVOZA.SYSPROCEDURES WHERE " +
          QV_Filter("OWNER", text_at(a, CAT_OWNER)) + QV_Filter("PROC_NAME", text_at(a, CAT_NAME)) +
          "1 = 1 ORDER BY 2, 3";
  q.shapes = {kNameText, kNameText, kNameText, kInteger, kInteger, kInteger, kKeepText, kSmallint};
  q.nullable = bits({0, 1, 3, 4, 5, 6, 7});
  return q;
}

// The argument kinds become ODBC's numbers: in 1, inout 2, result 3, out 4. The sort uses that
// number before the ordinal position, so within a procedure inputs come first and outputs last.
// DATA_TYPE again holds a catalogue code, which the ProcedureColumns hook translates at fetch.
QvCatalogQuery procedure_columns(const CatalogArgs& a, const QvCatalogContext&) {
  QvCatalogQuery q;
  q.sql = std::string("SELECT DISTINCT ") + kNullName + " \"PROCEDURE_CAT\", " + name("P.OWNER") +
          " \"PROCEDURE_SCHEM\", " + name("P.PROC_NAME") + " \"PROCEDURE_NAME\", " + name("PC.COL") +
          " \"COLUMN_NAME\", " +
          smallint("sysdevevoza.decode(PC.ARGTYPE, 'in', 1, 'inout', 2, 'out', 4, 'result', 3, 0)") +
          " \"COLUMN_TYPE\", " + type_code("PC.DATATYPE") + " \"DATA_TYPE\", " + name("PC.DATATYPE") +
          " \"TYPE_NAME\", " + integer("PC.WIDTH") + " \"COLUMN_SIZE\", " + integer("PC.WIDTH") +
          " \"BUFFER_LENGTH\", " + smallint("PC.SCALE") + " \"DECIMAL_DIGITS\", " + smallint("10") +
          " \"NUM_PREC_RADIX\", " + smallint("sysdevevoza.decode(PC.NULLFLAG, 'Y', 1, 'N', 0)") +
          " \"NULLABLE\", CAST('' AS VARCHAR(254)) \"REMARKS\", CAST(PC.DFLT_VALUE AS VARCHAR(254)) "
          "\"COLUMN_DEF\", " +
          smallint("0") + " \"SQL_DATA_TYPE\", " + smallint("0") + " \"SQL_DATETIME_SUB\", " +
          char_octets("PC.DATATYPE", "PC.WIDTH") + " \"CHAR_OCTET_LENGTH\", " +
          integer("PC.ID") + " \"ORDINAL_POSITION\", " +
          "CAST(rtrim(sysdevevoza.decode(PC.NULLFLAG, 'Y', 'YES', 'N', 'NO')) AS VARCHAR(3)) \"IS_NULLABLE\" "
          "FROM SYSDEVEVOZA.SYSPROCCOLUMNS PC, SYSDEVEVOZA.SYSPROCEDURES P WHERE " +
          QV_Filter("P.OWNER", text_at(a, CAT_OWNER)) + QV_Filter("P.PROC_NAME", text_at(a, CAT_NAME)) +
          QV_Filter("PC.COL", text_at(a, CAT_COLUMN)) + "PC.PROC_ID = P.PROC_ID ORDER BY 2, 3, 5, 18";
  // Nineteen shapes. COLUMN_TYPE at index 4 moves the type columns one place further than in the
  // columns listing, hence the separate index set in QV_FetchResult.
  q.shapes = {kNameText, kNameText, kNameText, kNameText, kSmallint, kSmallint, kNameText, kInteger, kInteger,
              kSmallint, kSmallint, kSmallint, kKeepText, kKeepText, kSmallint, kSmallint, kInteger, kInteger,
              kYesNo};
  q.nullable = bits({0, 1, 7, 8, 9, 10, 12, 13, 15, 16, 18});
  q.hook = QvRowHook::ProcedureColumns;
  return q;
}

QvCatalogQuery special_columns(const CatalogArgs& a, const QvCatalogContext& context) {
  QvCatalogQuery q;
  // The value 1 is SQL_BEST_ROWID. For other values the condition 0 = 1 yields a result without
  // rows, so the application can still bind and describe the eight columns.
  if (a.numbers[CAT_IDENTIFIER_TYPE] != 1) {
    // Row versions: no column changes by itself on this server.
    q.sql = std::string("SELECT ") + smallint("NULL") + " \"SCOPE\", CAST('' AS VARCHAR(128)) \"COLUMN_NAME\", " +
            smallint("0") + " \"DATA_TYPE\", CAST('' AS VARCHAR(128)) \"TYPE_NAME\", " + integer("0") +
            " \"COLUMN_SIZE\", " + integer("0") + " \"BUFFER_LENGTH\", " + smallint("0") + " \"DECIMAL_DIGITS\", " +
            smallint("0") + " \"PSEUDO_COLUMN\" FROM SYSDEVEVOZA.SYSCOLUMNS WHERE 0 = 1";
    q.shapes = {kSmallint, kNameText, kSmallint, kNameText, kInteger, kInteger, kSmallint, kSmallint};
    q.nullable = bits({0, 4, 5, 6, 7});
    return q;
  }
  // The best row identifier is one index: the primary key, else the unique
  // index with the fewest columns. Asked for SQL_NO_NULLS, an index with a
  // column that takes NULLs is none: a NULL key finds no row again.
  const std::string notNull =
      a.nullable != 0 ? ""
                      : "AND NOT EXISTS (SELECT 1 FROM SYSDEVEVOZA.SYSINDEXES Y, SYSDEVEVOZA.SYSCOLUMNS N "
                        "WHERE Y.IDXNAME = X.IDXNAME AND Y.TBL = X.TBL AND Y.TBLOWNER = X.TBLOWNER AND "
                        "N.TBL = Y.TBL AND N.OWNER = Y.TBLOWNER AND N.COL = Y.COLNAME AND N.NULLFLAG = 'Y') ";
  // A correlated subquery that names one index for the table of the outer row. SYSINDEXES has a
  // row per index column, so COUNT(*) after grouping by name is the number of columns. An index
  // named like a primary key constraint sorts first, then the shorter one, then by name to make
  // ties repeatable. With no primary key and unique indexes of three columns and one, the
  // one-column index is taken.
  const std::string best =
      "(SELECT X.IDXNAME FROM SYSDEVEVOZA.SYSINDEXES X WHERE X.TBL = SI.TBL AND X.TBLOWNER = SI.TBLOWNER "
      "AND X.IDXTYPE LIKE 'U%' AND X.IDXMETHOD = 'B' " + notNull + "GROUP BY X.IDXNAME ORDER BY CASE WHEN X.IDXNAME IN "
      "(SELECT K.CNSTRNAME FROM SYSDEVEVOZA.SYS_KEYCOL_USAGE K WHERE K.CNSTRTYPE = 'P' AND K.OWNER = "
      "SI.TBLOWNER AND K.TBLNAME = SI.TBL) THEN 0 ELSE 1 END, COUNT(*), X.IDXNAME LIMIT 1)";
  // The table condition is written even when the name is null; QV_Filter would drop it and list
  // the identifiers of all tables. On a wide connection BUFFER_LENGTH counts two bytes per
  // character, so a varchar of width 20 gives 40. The columns after PSEUDO_COLUMN are extras
  // behind the eight ODBC defines, which keeps the indexes in kSpecialColumns valid.
  q.sql = "SELECT " + smallint("0") + " \"SCOPE\", " + name("SI.COLNAME") + " \"COLUMN_NAME\", " +
          type_code("SC.COLTYPE") + " \"DATA_TYPE\", " + name("SC.COLTYPE") + " \"TYPE_NAME\", " +
          integer("SC.WIDTH") + " \"COLUMN_SIZE\", " +
          integer(context.wide ? "CASE WHEN SC.COLTYPE IN ('character', 'varchar', 'text') THEN SC.WIDTH * 2 "
                                 "ELSE SC.WIDTH END"
                               : "SC.WIDTH") +
          " \"BUFFER_LENGTH\", " + smallint("SC.SCALE") + " \"DECIMAL_DIGITS\", " + smallint("1") +
          " \"PSEUDO_COLUMN\", " + smallint("SI.IDXSEQ") + " \"SEQ_IN_INDEX\", " + name("SI.TBLOWNER") +
          " \"TABLE_SCHEM\", " + name("SI.TBL") + " \"TABLE_NAME\", " + name("SI.IDXNAME") +
          " \"INDEX_NAME\" FROM SYSDEVEVOZA.SYSCOLUMNS SC, SYSDEVEVOZA.SYSINDEXES SI WHERE " +
          QV_Filter("SI.TBLOWNER", text_at(a, CAT_OWNER), false) + "SI.TBL = " +
          QV_SqlLiteral(text_at(a, CAT_NAME) ? text_at(a, CAT_NAME) : "") +
          " AND SI.IDXTYPE LIKE 'U%' AND SI.IDXMETHOD = 'B' AND SC.TBL = SI.TBL AND SC.OWNER = SI.TBLOWNER "
          "AND SC.COL = SI.COLNAME AND SI.IDXNAME = " +
          best + " ORDER BY SI.TBLOWNER, SI.IDXSEQ";
  // No shapes are given on this path, so apply_shapes leaves types and sizes as the server
  // described them.
  q.hook = QvRowHook::SpecialColumns;
  return q;
}

// A CAT_UNIQUE of 0 is SQL_INDEX_UNIQUE and narrows the list to unique indexes. IDXTYPE is
// compared with its padding blank, 'U ' or 'D ', giving NON_UNIQUE 0 or 1. IDXSEQ counts from 0,
// so the first column becomes ordinal 1. TYPE is 3, SQL_INDEX_OTHER. Sorting by NON_UNIQUE first
// puts the unique indexes ahead.
QvCatalogQuery statistics(const CatalogArgs& a) {
  QvCatalogQuery q;
  const bool uniqueOnly = a.numbers[CAT_UNIQUE] == 0;
  q.sql = std::string("SELECT ") + kNullName + " \"TABLE_CAT\", " + name("SI.TBLOWNER") + " \"TABLE_SCHEM\", " +
          name("SI.TBL") + " \"TABLE_NAME\", " + smallint("sysdevevoza.decode(SI.IDXTYPE, 'U ', 0, 'D ', 1)") +
          " \"NON_UNIQUE\", " + name("SI.IDXOWNER") + " \"INDEX_QUALIFIER\", " + name("SI.IDXNAME") +
          " \"INDEX_NAME\", " + smallint("3") + " \"TYPE\", " + smallint("SI.IDXSEQ + 1") +
          " \"ORDINAL_POSITION\", " + name("SI.COLNAME") +
          " \"COLUMN_NAME\", CAST(rtrim(SI.IDXORDER) AS CHAR(1)) \"ASC_OR_DESC\", " + integer("NULL") +
          " \"CARDINALITY\", " + integer("NULL") + " \"PAGES\", " + kNullText +
          " \"FILTER_CONDITION\" FROM SYSDEVEVOZA.SYSINDEXES SI WHERE " +
          QV_Filter("SI.TBLOWNER", text_at(a, CAT_OWNER), false) +
          QV_Filter("SI.TBL", text_at(a, CAT_NAME), false) + (uniqueOnly ? "SI.IDXTYPE = 'U ' AND " : "") +
          "SI.IDXNAME <> 'default' ORDER BY 4, 7, 5, 6, 8";
  // The {1, 1} is ASC_OR_DESC, a CHAR of one character.
  q.shapes = {kNameText, kNameText, kNameText, kSmallint, kNameText, kNameText, kSmallint,
              kSmallint, kNameText, {1, 1}, kInteger, kInteger, kKeepText};
  q.nullable = bits({0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12});
  return q;
}

// ---- running a query -------------------------------------------------------------

QvConnection* connection_of(QvStatement* st) { return static_cast<QvConnection*>(st->connection); }

// Gives the described columns the shapes of the result; the value buffers
// stay as described, so only what the application is told changes.
void apply_shapes(QvStatement* st, const QvCatalogQuery& q, bool wide) {
  // Shapes and columns are matched by index. A query may have fewer shapes than columns; the rest
  // keep their description except for the nullable mark. The shift by i needs fewer than 32
  // columns, which the queries here keep to.
  for (int32_t i = 0; i < st->columnCount; ++i) {
    ColumnDesc& d = st->columns[i];
    if (static_cast<size_t>(i) < q.shapes.size()) {
      const QvColumnShape& shape = q.shapes[static_cast<size_t>(i)];
      d.sqlType = shape.sqlType == QV_SQL_NAME ? (wide ? -9 : 12) : shape.sqlType;
      d.scale = 0;
      if (shape.sqlType == 4) {
        d.precision = 10;
        d.displaySize = 11;
      } else if (shape.sqlType == 5) {
        d.precision = 5;
        d.displaySize = 6;
      } else if (shape.length > 0) {
        d.precision = d.displaySize = shape.length;
      }
      // The low four bits hold nullability, 1 for nullable and 2 for not. The next four hold the
      // updatability plus one, so 1 there reads back as 0.
      d.flags = (q.nullable & (1u << i) ? 1 : 2) | (1 << 4);  // read-only
    } else if (q.nullable & (1u << i)) {
      // Replaces just the nullability bits and keeps the updatability found when the column was
      // described.
      d.flags = (d.flags & ~0xF) | 1;
    }
  }
}

int run_catalog(BackendHandle handle, QvCatalog function, const CatalogArgs* args) {
  QvStatement* st = QV_Statement(handle);
  if (!st || !args) return DRVERR_INVALID_ARGUMENT;
  QvConnection* c = connection_of(st);
  QvCatalogQuery q;
  // Building the text allocates strings and vectors. The exception is turned into an error code
  // here so that it does not leave through the driver interface.
  try {
    q = QV_CatalogQuery(function, *args, {c->wide != 0, c->settings.showRemarks != 0});
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
  if (q.sql.empty()) return DRVERR_NOT_CAPABLE;
  // The text is the server's own SQL: no escape clauses to rewrite.
  const int32_t noScan = st->noScan;
  // The switch belongs to the application's statement, so it is put back straight after the
  // prepare and before its result is looked at. A failed prepare thus restores it as well.
  st->noScan = 1;
  int rc = QV_Prepare(handle, q.sql.c_str());
  st->noScan = noScan;
  if (rc == 0) rc = QV_Execute(handle);
  if (rc != 0) return rc;
  // Runs after the execute because it edits the column descriptions already held by the statement.
  // Both this and the hook are skipped on failure, when there is no result to relabel.
  apply_shapes(st, q, c->wide != 0);
  st->catalogHook = static_cast<int32_t>(q.hook);
  return 0;
}

// NULL and cell types other than the two integers read as 0. A 32-bit value is cut to 16 bits,
// which is enough for the type codes. Cells are copied with memcpy, so they need not be aligned.
int16_t read_small(const Dataset* block, int column, int32_t row) {
  const DatasetColumn& c = block->columns[column];
  if (c.indicators[row] == DATASET_NULL) return 0;
  if (c.type == DST_INT16) {
    int16_t v;
    std::memcpy(&v, Dataset_Cell(c, row), sizeof v);
    return v;
  }
  int32_t v = 0;
  if (c.type == DST_INT32) std::memcpy(&v, Dataset_Cell(c, row), sizeof v);
  return static_cast<int16_t>(v);
}

// Needed where 16 bits are too few, such as a column size of 100000. A NULL or 16-bit cell goes on
// to read_small, so NULL gives 0 here too.
int32_t read_int(const Dataset* block, int column, int32_t row) {
  const DatasetColumn& c = block->columns[column];
  if (c.type == DST_INT32 && c.indicators[row] != DATASET_NULL) {
    int32_t v;
    std::memcpy(&v, Dataset_Cell(c, row), sizeof v);
    return v;
  }
  return read_small(block, column, row);
}

// A column index of -1 stands for a column the result does not have; the range test makes the
// write a no-op, so callers need not check.
void set_int(Dataset* block, int column, int32_t row, int32_t value) {
  if (column >= 0 && column < block->colCount) DVZ_SetIntCell(block, column, row, value);
}

constexpr int32_t kNull = DVZ_NULL_MARK;
// The marker must fit in 16 bits because the odbc3 field of TypeCodeRow stores it. It also means
// that -32768 itself cannot be written through put.
constexpr int32_t kSame = -32768;  // keep the row's value

// The ODBC facts of each catalogue type code.
struct TypeCodeRow {
  // Matches the codes produced by type_code and by the columns query. It is what DATA_TYPE holds
  // before the mapping.
  int16_t code;
  int16_t narrow, wide, odbc3;  // DATA_TYPE (kSame: by the other columns)
  // Replacement values for the size, length, digits, radix and verbose type columns: kNull stores
  // NULL and kSame leaves the fetched value. For sqlDataType, kSame means the same number as
  // DATA_TYPE.
  int32_t size, length, digits, radix, sqlDataType, sub;
};
// Reading one row: code 2 is a date, reported as 9 to an ODBC 2 application and as 91 to an ODBC 3
// one, with size 10, length 6, NULL digits and radix, and the verbose type 9 with subcode 1.
constexpr TypeCodeRow kTypeCodes[] = {
    {1, 12, -9, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    {31, 1, -8, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    {2, 9, 9, 91, 10, 6, kNull, kNull, 9, 1},
    {33, 10, 10, 92, kSame, 6, kSame, kNull, 9, 2},   // fraction digits as declared
    {34, 11, 11, 93, kSame, 16, kSame, kNull, 9, 3},  // fraction digits as declared
    {3, -7, -7, kSame, 1, 1, 0, kSame, kSame, kNull},
    {4, 4, 4, kSame, 10, 4, 0, kSame, kSame, kNull},
    {21, -6, -6, kSame, 3, 1, 0, kSame, kSame, kNull},
    {22, 5, 5, kSame, 5, 2, 0, kSame, kSame, kNull},
    {32, -5, -5, kSame, 19, 20, 0, kSame, kSame, kNull},
    {5, 3, 3, kSame, kSame, kSame, kSame, kSame, kSame, kNull},
    {24, 7, 7, kSame, 7, 4, kNull, kSame, kSame, kNull},
    {25, 8, 8, kSame, 15, 8, kNull, kSame, kSame, kNull},
    {8, -3, -3, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    {35, -2, -2, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    // The long types, as results describe them.
    {36, -1, -10, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    {37, -4, -4, kSame, kSame, kSame, kNull, kNull, kSame, kNull},
    {38, -11, -11, kSame, 36, 16, kNull, kNull, kSame, kNull},  // uuid: SQL_GUID
};

void put(Dataset* block, int column, int32_t row, int32_t value) {
  if (value != kSame) set_int(block, column, row, value);
}

}  // namespace

// ---- building blocks ---------------------------------------------------------------

std::string QV_SqlLiteral(std::string_view text) {
  // The E form is chosen when the text contains a backslash, and the backslashes are then doubled;
  // quotes are doubled in both forms. So O'Hara becomes 'O''Hara' and A\_B becomes E'A\\_B'. Texts
  // from the application must pass through here before they are joined to SQL.
  const bool escapes = text.find('\\') != std::string_view::npos;
  std::string out = escapes ? "E'" : "'";
  for (char c : text) {
    if (c == '\'' || (escapes && c == '\\')) out += c;
    out += c;
  }
  return out + "'";
}

// Decides between LIKE and equality. A_B is a pattern, while A\_B names exactly one object and
// becomes the plain text A_B. An argument that restricts nothing is returned with its default
// kind.
QvArg QV_ClassifyArg(const char* text) {
  QvArg arg;
  if (blank_or_all(text)) return arg;
  const std::string_view t(text);
  for (size_t i = 0; i < t.size(); ++i) {
    // A backslash before a wildcard makes it an ordinary character, so both are passed over. A
    // backslash before another character, or at the end, is ordinary text.
    if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == '_' || t[i + 1] == '%')) {
      ++i;
    } else if (t[i] == '_' || t[i] == '%') {
      arg.kind = QvArgKind::Pattern;
      // The pattern keeps its backslashes, since the ESCAPE clause that QV_Filter adds lets the
      // server resolve them.
      arg.text = t;
      return arg;
    }
  }
  arg.kind = QvArgKind::Exact;
  // With no wildcard left, the escapes are removed here, because an equality test would otherwise
  // look for the backslash itself.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == '_' || t[i + 1] == '%')) ++i;
    arg.text += t[i];
  }
  return arg;
}

// The result ends in AND, or is empty when there is nothing to restrict. Callers can therefore
// string filters together but must add a condition of their own at the end.
std::string QV_Filter(std::string_view column, const char* argument, bool patterns) {
  // In this mode the argument is a plain name: underscores match themselves and a backslash is
  // kept. A lone percent sign still means no restriction.
  if (!patterns) {
    if (blank_or_all(argument)) return {};
    return std::string(column) + " = " + QV_SqlLiteral(argument) + " AND ";
  }
  const QvArg arg = QV_ClassifyArg(argument);
  switch (arg.kind) {
    case QvArgKind::Pattern:
      // The doubled backslashes are C++ escapes: the server receives E'\\', which is a single
      // backslash.
      return std::string(column) + " LIKE " + QV_SqlLiteral(arg.text) + " ESCAPE E'\\\\' AND ";
    case QvArgKind::Exact:
      return std::string(column) + " = " + QV_SqlLiteral(arg.text) + " AND ";
    default:
      return {};
  }
}

std::string QV_TableTypeList(const char* types) {
  if (blank_or_all(types)) return {};
  // Turns a list such as 'TABLE',view into 'TABLE', 'VIEW', quoting the items afresh. Unknown type
  // names stay in the list and simply match no row.
  std::string list;
  std::string_view rest(types);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::string upper;
    for (char c : item)
      if (c != '\'' && c != ' ' && c != '\t') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "SYSTEM TABLE" keeps its inner blank.
    if (upper == "SYSTEMTABLE") upper = "SYSTEM TABLE";
    // Skips items left empty by a doubled or trailing comma. A list of nothing but commas comes
    // out empty, and tables() then applies no type restriction beyond its default.
    if (upper.empty()) continue;
    if (!list.empty()) list += ", ";
    list += QV_SqlLiteral(upper);
  }
  return list;
}

QvCatalogQuery QV_CatalogQuery(QvCatalog function, const CatalogArgs& args, const QvCatalogContext& context) {
  switch (function) {
    case QvCatalog::ColumnPrivileges: return column_privileges(args);
    case QvCatalog::Columns: return columns(args, context);
    case QvCatalog::ForeignKeys: return foreign_keys(args);
    case QvCatalog::PrimaryKeys: return primary_keys(args);
    case QvCatalog::ProcedureColumns: return procedure_columns(args, context);
    case QvCatalog::Procedures: return procedures(args);
    case QvCatalog::SpecialColumns: return special_columns(args, context);
    case QvCatalog::Statistics: return statistics(args);
    case QvCatalog::TablePrivileges: return table_privileges(args);
    case QvCatalog::Tables: return tables(args, context);
  }
  // Reached for a value outside the enumeration; the missing SQL text makes run_catalog answer
  // DRVERR_NOT_CAPABLE.
  return {};
}

void QV_MapTypeCodes(Dataset* block, int32_t row, const QvTypeColumns& k, bool wide, bool odbc3) {
  // The code is read before its own cell is overwritten with the ODBC type. The mapping must
  // therefore run once per fetched row: smallint is code 22 and becomes 5, and a second pass would
  // take that 5 for numeric.
  const int16_t code = read_small(block, k.dataType, row);
  const auto* found = std::find_if(std::begin(kTypeCodes), std::end(kTypeCodes),
                                   [&](const TypeCodeRow& r) { return r.code == code; });
  if (found == std::end(kTypeCodes)) return;
  const TypeCodeRow& t = *found;
  // The ODBC 3 number wins where the table has one, which is the case for date, time and
  // timestamp. Otherwise the connection's width decides, so varchar is -9 on a wide connection and
  // 12 on a narrow one.
  const int32_t dataType = odbc3 && t.odbc3 != kSame ? t.odbc3 : (wide ? t.wide : t.narrow);
  if (k.dataType >= 0 && k.dataType < block->colCount) QV_SetIntValue(block, k.dataType, row, dataType);
  // The size is settled first because the decimal rule that follows reads this cell again.
  put(block, k.columnSize, row, t.size);
  // Decimal: room for the sign and the point besides the digits.
  if (code == 5 && k.bufferLength >= 0) set_int(block, k.bufferLength, row, read_int(block, k.columnSize, row) + 2);
  // For numeric this is kSame, so the sum just stored survives: a size of 10 leaves a buffer
  // length of 12.
  put(block, k.bufferLength, row, t.length);
  put(block, k.decimalDigits, row, t.digits);
  put(block, k.radix, row, t.radix);
  // Date and time types report the common verbose type 9 and are told apart by the subcode; the
  // others repeat DATA_TYPE.
  if (k.sqlDataType >= 0 && k.sqlDataType < block->colCount)
    QV_SetIntValue(block, k.sqlDataType, row, t.sqlDataType == kSame ? dataType : t.sqlDataType);
  set_int(block, k.datetimeSub, row, t.sub);
}

// ---- operations ---------------------------------------------------------------------

int QV_DDColumnPrivileges(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::ColumnPrivileges, a); }
int QV_DDColumns(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::Columns, a); }
int QV_DDForeignKeys(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::ForeignKeys, a); }
int QV_DDPrimaryKeys(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::PrimaryKeys, a); }
int QV_DDProcedureColumns(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::ProcedureColumns, a); }
int QV_DDProcedures(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::Procedures, a); }
int QV_DDSpecialColumns(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::SpecialColumns, a); }
int QV_DDStatistics(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::Statistics, a); }
int QV_DDTablePrivileges(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::TablePrivileges, a); }
int QV_DDTables(BackendHandle s, const CatalogArgs* a) { return run_catalog(s, QvCatalog::Tables, a); }

// Serves ordinary results as well as catalog ones. Type information is produced by its own fetch,
// and a statement without a hook gets its rows back unchanged.
int QV_FetchResult(BackendHandle statement, int32_t rows, Dataset* block) {
  QvStatement* st = QV_Statement(statement);
  if (!st || !block) return DRVERR_INVALID_ARGUMENT;
  if (st->fetchMode == QV_FETCH_TYPE_INFO) return QV_FetchTypeInfo(st, rows, block);
  int rc = QV_Fetch(statement, rows, block);
  const auto hook = static_cast<QvRowHook>(st->catalogHook);
  // A warning still delivers rows, and they need the mapping as much as those of a clean fetch;
  // other errors are passed on at once.
  if ((rc != 0 && rc != DB_WARNING) || hook == QvRowHook::None || block->colCount == 0) return rc;
  QvConnection* c = connection_of(st);
  const bool wide = c->wide != 0, odbc3 = c->odbcVersion >= 3;
  // The indexes are 0-based select-list positions in the order data type, size, buffer length,
  // digits, radix, verbose type, subcode. The -1 entries mark columns that special_columns does
  // not return.
  static constexpr QvTypeColumns kColumns{4, 6, 7, 8, 9, 13, 14};
  static constexpr QvTypeColumns kProcedureColumns{5, 7, 8, 9, 10, 14, 15};
  static constexpr QvTypeColumns kSpecialColumns{2, 4, 5, 6, -1, -1, -1};
  const QvTypeColumns& k = hook == QvRowHook::Columns            ? kColumns
                           : hook == QvRowHook::ProcedureColumns ? kProcedureColumns
                                                                 : kSpecialColumns;
  // Runs over the rows delivered by this fetch, not the number asked for, so a short last block is
  // handled. In the columns listing a stored ordinal of 2 becomes 1.
  for (int32_t row = 0; row < block->rowCount; ++row) {
    QV_MapTypeCodes(block, row, k, wide, odbc3);
    // The catalogue counts a table's columns from 2.
    if (hook == QvRowHook::Columns) set_int(block, 16, row, read_int(block, 16, row) - 1);
  }
  return rc;
}
