// The SQL-92 back end's catalog queries, expanded with sample arguments, run
// on the test server's catalogue and fixture schema (tests/drv_dvz9/server).
//
// The builders below spell the queries the way the back end's templates
// expand them: an argument that is absent, blank or the lone "%" adds no
// filter; one with an unescaped "_" or "%" adds a LIKE ... ESCAPE '\'
// filter; any other adds an equality with its escapes removed. Equality
// filters take the argument as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pg_session.h"

namespace kv::test {
namespace {

using Arg = std::optional<std::string>;

// An empty string counts as absent too, because the search for a character other than a space
// finds nothing in it. Callers also use this for their "Y" flags, where any text but blanks or "%"
// switches the flag on.
bool given(const Arg& arg) {
  return arg && *arg != "%" && arg->find_first_not_of(' ') != std::string::npos;
}

bool is_wildcard(char c) { return c == '_' || c == '%'; }

// Looks for a wildcard that is not escaped. In "staff\_view" the backslash and underscore are
// skipped together and nothing is left, so it is no pattern; in "SYS\_%" the escaped pair is
// skipped but the "%" after it makes it one. A backslash before any other character, or at the
// end, is an ordinary character.
bool is_pattern(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_wildcard(text[i + 1]))
      ++i;
    else if (is_wildcard(text[i]))
      return true;
  }
  return false;
}

// Drops a backslash only where it stands before "_" or "%", so "staff\_view" becomes "staff_view"
// while any other backslash stays. The test must match the one in is_pattern, or a text judged to
// be plain could still carry an escape into the equality.
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_wildcard(text[i + 1])) ++i;
    out += text[i];
  }
  return out;
}

// "schema filter on X" and its kin.
std::string filter(const std::string& column, const Arg& arg) {
  // A filter that is present ends in " AND ", so whoever concatenates filters must put one more
  // condition after the last. An absent argument gives an empty string, and that closing condition
  // then stands alone in the WHERE clause.
  if (!given(arg)) return "";
  // A pattern keeps its backslashes because the ESCAPE clause has the server interpret them; the
  // equality has no such clause and needs them removed first.
  if (is_pattern(*arg)) return column + " LIKE '" + *arg + "' ESCAPE '\\' AND ";
  return column + " = '" + unescaped(*arg) + "' AND ";
}

// "equality filter on X".
std::string equal(const std::string& column, const Arg& arg) {
  // Unlike filter, this neither looks for wildcards nor removes escapes: "staff\_view" would be
  // compared with its backslash and a "%" inside a name is just a character. A lone "%" still
  // drops the condition, since given() treats it as absent. The trailing " AND " follows the same
  // rule as in filter.
  return given(arg) ? column + " = '" + *arg + "' AND " : "";
}

// The inside of a DECODE call after its first argument: pairs of type name and code, then a lone
// NULL as the default for a name not listed. New pairs must go before that NULL, or the pairing
// shifts.
const char* const kTypeCode =
    "'varchar', 1, 'date', 2, 'bit', 3, 'integer', 4, 'numeric', 5, 'varbinary', 8, "
    "'tinyint', 21, 'smallint', 22, 'real', 24, 'float', 25, 'character', 31, 'bigint', 32, "
    "'time', 33, 'timestamp', 34, 'binary', 35, 'text', 36, 'bytea', 37, NULL";

// DISTINCT over rows whose other columns are NULL leaves one row per owner. The five columns keep
// the names and order of the full table listing, so only the second carries data and the sort is
// on it.
std::string tables_schema_list() {
  return "SELECT DISTINCT cast (null as varchar) TABLE_CAT, \"_Owner\" TABLE_SCHEM, "
         "cast (null as varchar) TABLE_NAME, cast (null as varchar) TABLE_TYPE, "
         "cast (null as varchar) REMARKS FROM PUB.\"_File\" "
         "WHERE \"_Tbl-Type\" IN ('T','V','S') ORDER BY 2";
}

// The sort is on the decoded fourth column, so rows follow the words and not the one-letter codes:
// SYSTEM TABLE, TABLE, VIEW.
std::string tables_type_list() {
  return "SELECT DISTINCT cast (null as varchar) TABLE_CAT, cast (null as varchar) TABLE_SCHEM, "
         "cast (null as varchar) TABLE_NAME, "
         "decode(\"_Tbl-Type\", 'T', 'TABLE', 'S', 'SYSTEM TABLE', 'V', 'VIEW') TABLE_TYPE, "
         "cast (null as varchar) REMARKS FROM PUB.\"_File\" "
         "WHERE \"_Tbl-Type\" IN ('T', 'V', 'S') ORDER BY 4";
}

// catalog, schema, table, types, "Y" for remarks.
std::string tables(Arg, Arg schema, Arg table, Arg types, Arg remarks) {
  // The types argument is pasted inside the parentheses as it stands, so it must already be a
  // quoted list such as 'TABLE','SYSTEM TABLE', and it is compared with the decoded words. Without
  // it the condition falls back to the three codes. One of the two is always there, which closes
  // the " AND " left by the filters before it.
  return "SELECT NULL TABLE_CAT, \"_Owner\" TABLE_SCHEM, \"_File-Name\" TABLE_NAME, "
         "rtrim (decode(\"_Tbl-Type\", 'S', 'SYSTEM TABLE', 'T', 'TABLE', 'V', 'VIEW')) TABLE_TYPE, " +
         std::string(given(remarks) ? "\"_Desc\"" : "NULL") + " REMARKS FROM PUB.\"_File\" WHERE " +
         filter("\"_Owner\"", schema) + filter("\"_File-Name\"", table) +
         (given(types) ? "decode(\"_Tbl-Type\", 'T', 'TABLE', 'S', 'SYSTEM TABLE','V', 'VIEW') in (" +
                             *types + ")"
                       : "\"_Tbl-Type\" IN ('T','V','S')") +
         " ORDER BY 2, 3";
}

// catalog, schema, table, column, "Y" for remarks, "Y" on a wide connection.
std::string columns(Arg, Arg schema, Arg table, Arg column, Arg remarks, Arg wide) {
  // The doubled width goes into CHAR_OCTET_LENGTH alone; COLUMN_SIZE and BUFFER_LENGTH stay at the
  // plain width. In the wide case below, the staff name column has width 40 and is expected as 80,
  // while badge, not a character type, stays NULL.
  std::string width = given(wide) ? "c1.\"_Width\" * 2" : "c1.\"_Width\"";
  // DATA_TYPE is decided in two steps: a field whose extent is not 0 gets 1 whatever its element
  // type, and otherwise a recid gets 4 and the rest their own "_dtype". The rowid join at the end
  // ties each field to its table and also closes the filters. Rows of one table are sorted by
  // field position, not by name.
  return "SELECT CAST (NULL AS VARCHAR) \"TABLE_CAT\", c2.\"_Owner\" \"TABLE_SCHEM\", "
         "c2.\"_File-Name\" \"TABLE_NAME\", c1.\"_Field-Name\" \"COLUMN_NAME\", "
         "CAST (DECODE (c1.\"_Extent\", 0, CAST (DECODE (c1.\"_Data-Type\", 'recid', 4, \"_dtype\") "
         "AS SMALLINT),1) AS SMALLINT) \"DATA_TYPE\", "
         "c1.\"_Fetch-type\" \"TYPE_NAME\", c1.\"_Width\" \"COLUMN_SIZE\", "
         "c1.\"_Width\" \"BUFFER_LENGTH\", CAST (c1.\"_Decimals\" AS SMALLINT) \"DECIMAL_DIGITS\", "
         "CAST (10 AS SMALLINT) \"NUM_PREC_RADIX\", "
         "CAST (DECODE (\"_Mandatory\", 1, 0, 0, 1) AS SMALLINT) \"NULLABLE\", " +
         std::string(given(remarks) ? "c1.\"_Desc\"" : "CAST (NULL AS VARCHAR)") + " \"REMARKS\", "
         "c1.\"_Initial\" \"COLUMN_DEF\", CAST (0 AS SMALLINT) \"SQL_DATA_TYPE\", "
         "CAST (0 AS SMALLINT) \"SQL_DATETIME_SUB\", "
         "CAST (DECODE (c1.\"_Fetch-type\", 'character', " + width + ", 'char', " + width +
         ", 'varchar', " + width + ", 'text', " + width + ", NULL) AS INTEGER) \"CHAR_OCTET_LENGTH\", "
         "CAST (c1.\"_field-rpos\" AS INTEGER) \"ORDINAL_POSITION\", "
         "rtrim (DECODE (c1.\"_Mandatory\", 1, 'NO', 'YES')) \"IS_NULLABLE\" "
         "FROM pub.\"_Field\" c1, pub.\"_File\" c2 WHERE " +
         filter("c2.\"_Owner\"", schema) + filter("c2.\"_File-Name\"", table) +
         filter("c1.\"_Field-Name\"", column) +
         "c2.rowid = c1.\"_File-recid\" ORDER BY 2, 3, c1.\"_field-rpos\"";
}

// catalog, schema, table, column.
std::string column_privileges(Arg, Arg schema, Arg table, Arg column) {
  // Builds one SELECT per privilege, because each privilege is a flag column of the same catalogue
  // row: a row with two flags set must come out as two rows. The filters are repeated in every
  // branch, and the flag test closes them.
  std::string sql;
  const std::pair<const char*, const char*> privileges[] = {
      {"REFERENCES", "REF"}, {"UPDATE", "UPD"}, {"SELECT", "SEL"}};
  for (const auto& [name, flag] : privileges) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += "SELECT CAST (NULL AS VARCHAR) \"TABLE_CAT\", TBLOWNER \"TABLE_SCHEM\", TBL \"TABLE_NAME\", "
           "COL \"COLUMN_NAME\", GRANTOR \"GRANTOR\", GRANTEE \"GRANTEE\", '" +
           std::string(name) + "' \"PRIVILEGE\", CAST (NULL AS VARCHAR) \"IS_GRANTABLE\" "
           "FROM SYSDEVEVOZA.SYSCOLAUTH WHERE " +
           filter("TBLOWNER", schema) + filter("TBL", table) + filter("COL", column) + flag + " = 'y'";
  }
  // One ORDER BY sorts the whole union, by schema, table and grantee. Column and privilege are not
  // part of it, so rows of one grantee may come in any order, and the cases that use this query
  // compare without order.
  return sql + " ORDER BY 2, 3, 6";
}

// catalog, schema, table.
std::string table_privileges(Arg, Arg schema, Arg table) {
  // The same union as for columns, but here a flag has two positive values: 'y' gives IS_GRANTABLE
  // NO and 'g' gives YES, so both must be selected. The parentheses around the OR matter: AND
  // binds tighter, and without them the 'g' half would escape the schema and table filters and
  // return other tables' rows.
  std::string sql;
  const std::pair<const char*, const char*> privileges[] = {
      {"REFERENCES", "REF"}, {"INSERT", "INS"}, {"DELETE", "DEL"}, {"UPDATE", "UPD"}, {"SELECT", "SEL"}};
  for (const auto& [name, flag] : privileges) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += "SELECT CAST (NULL AS VARCHAR) \"TABLE_CAT\", TBLOWNER \"TABLE_SCHEM\", TBL \"TABLE_NAME\", "
           "GRANTOR \"GRANTOR\", GRANTEE \"GRANTEE\", '" +
           std::string(name) + "' \"PRIVILEGE\", RTRIM ( DECODE (" + flag +
           ", 'y', 'NO', 'g', 'YES', NULL) ) \"IS_GRANTABLE\" FROM SYSDEVEVOZA.SYSTABAUTH WHERE " +
           filter("TBLOWNER", schema) + filter("TBL", table) + "(" + flag + " = 'y' OR " + flag +
           " = 'g')";
  }
  // Column 6 is the privilege here, not the grantee as in the column query. Two grantees holding
  // SELECT on one table therefore tie, and their order is not fixed.
  return sql + " ORDER BY 2, 3, 6";
}

// catalog, schema, table. Only primary key constraints are the table's key
// (the constraint view also lists unique and foreign key constraints).
std::string primary_keys(Arg, Arg schema, Arg table) {
  // Used twice: once to select the constraint rows and once inside NOT EXISTS. Both must use the
  // same conditions, since the second half of the union, which reads the table's prime index, may
  // add rows only when the first half finds no primary key constraint. Otherwise a key could be
  // listed from both sources.
  std::string key_rows = equal("OWNER", schema) + equal("TBLNAME", table) + "CNSTRTYPE = 'P'";
  // COLPOSITION counts from 0 and KEY_SEQ from 1, hence the + 1: country at position 0 of
  // region_office is expected as 1 and office_no as 2. The index half takes "_Index-Seq" without
  // adding anything. The sort on 5 after schema and table puts key columns in key order.
  return "SELECT CAST (NULL AS VARCHAR) \"TABLE_CAT\", OWNER \"TABLE_SCHEM\", TBLNAME \"TABLE_NAME\", "
         "COLNAME \"COLUMN_NAME\", CAST (COLPOSITION + 1 AS SMALLINT) \"KEY_SEQ\", "
         "CNSTRNAME \"PK_NAME\" FROM SYSDEVEVOZA.SYS_KEYCOL_USAGE WHERE " +
         key_rows +
         " UNION SELECT CAST (NULL AS VARCHAR), \"_Owner\", \"_File-Name\", \"_Field-Name\", "
         "CAST (\"_Index-Seq\" AS SMALLINT), \"_Index-Name\" "
         "FROM PUB.\"_File\", PUB.\"_Index-Field\", PUB.\"_Field\", PUB.\"_Index\" WHERE " +
         equal("\"_Owner\"", schema) + equal("\"_File-Name\"", table) +
         "\"_Index\".rowid = \"_File\".\"_Prime-Index\" "
         "AND CAST (\"_Index-Field\".\"_Index-Recid\" AS INT) = CAST (\"_File\".\"_Prime-Index\" AS INT) "
         "AND \"_Field\".rowid = \"_Index-Field\".\"_Field-Recid\" "
         "AND \"_Field\".\"_Field-Name\" <> '' "
         "AND NOT EXISTS (SELECT 1 FROM SYSDEVEVOZA.SYS_KEYCOL_USAGE WHERE " +
         key_rows + ") ORDER BY 2,3,5";
}

// pk catalog, schema, table, fk catalog, schema, table. Key and
// foreign-key columns pair up on their position.
std::string foreign_keys(Arg, Arg pk_schema, Arg pk_table, Arg, Arg fk_schema, Arg fk_table) {
  // The usage view is joined twice, once for each side of the reference. Matching on constraint
  // name as well as table is essential: staff has staff_id first in staff_pkey and country first
  // in staff_office_fk, so with table and position alone staff_id would also be paired with the
  // referenced country column. The sort follows the side that was not asked for: with a primary
  // key table given, rows are grouped by foreign key table, otherwise by primary key table, and
  // then by KEY_SEQ, column 9.
  return "SELECT CAST (NULL AS VARCHAR) \"PKTABLE_CAT\", RC.REFOWNER \"PKTABLE_SCHEM\", "
         "RC.REFTBLNAME \"PKTABLE_NAME\", PK.COLNAME \"PKCOLUMN_NAME\", "
         "CAST (NULL AS VARCHAR) \"FKTABLE_CAT\", RC.OWNER \"FKTABLE_SCHEM\", "
         "RC.TBLNAME \"FKTABLE_NAME\", FK.COLNAME \"FKCOLUMN_NAME\", "
         "CAST (FK.COLPOSITION + 1 AS SMALLINT) \"KEY_SEQ\", CAST (3 AS SMALLINT) \"UPDATE_RULE\", "
         "CAST (3 AS SMALLINT) \"DELETE_RULE\", RC.CNSTRNAME \"FK_NAME\", "
         "RC.REFCNSTRNAME \"PK_NAME\", CAST (0 AS SMALLINT) \"DEFERRABILITY\" "
         "FROM SYSDEVEVOZA.SYS_REF_CONSTRS RC, SYSDEVEVOZA.SYS_KEYCOL_USAGE PK, "
         "SYSDEVEVOZA.SYS_KEYCOL_USAGE FK WHERE " +
         equal("RC.REFOWNER", pk_schema) + equal("RC.REFTBLNAME", pk_table) +
         equal("RC.OWNER", fk_schema) + equal("RC.TBLNAME", fk_table) +
         "PK.OWNER = RC.REFOWNER AND PK.TBLNAME = RC.REFTBLNAME AND PK.CNSTRNAME = RC.REFCNSTRNAME "
         "AND FK.OWNER = RC.OWNER AND FK.TBLNAME = RC.TBLNAME AND FK.CNSTRNAME = RC.CNSTRNAME "
         "AND PK.COLPOSITION = FK.COLPOSITION ORDER BY " +
         (given(pk_table) ? "5,6,7,9" : "1,2,3,9");
}

// catalog, schema, procedure.
std::string procedures(Arg, Arg schema, Arg procedure) {
  // Neither name filter need be present and no join follows them, so "1 = 1" is there to close a
  // trailing " AND " or to fill an otherwise empty WHERE clause. PROCEDURE_TYPE comes from the
  // return flag: raise_salary without a return value is expected as 1, staff_count with one as 2.
  return "SELECT CAST (NULL AS VARCHAR) \"PROCEDURE_CAT\", OWNER \"PROCEDURE_SCHEM\", "
         "PROC_NAME \"PROCEDURE_NAME\", CAST (-1 AS INTEGER) \"NUM_INPUT_PARAMETERS\", "
         "CAST (-1 AS INTEGER) \"NUM_OUTPUT_PARAMETERS\", CAST (-1 AS INTEGER) \"NUM_RESULT_SETS\", "
         "'' \"REMARKS\", CAST (DECODE (HAS_RETURN_VAL, 'Y', 2, 'N', 1, 0) AS SMALLINT) "
         "\"PROCEDURE_TYPE\" FROM SYSDEVEVOZA.SYSPROCEDURES WHERE " +
         filter("OWNER", schema) + filter("PROC_NAME", procedure) + "1 = 1 ORDER BY 2, 3";
}

// catalog, schema, procedure, column, "Y" on a wide connection.
std::string procedure_columns(Arg, Arg schema, Arg procedure, Arg column, Arg wide) {
  // As with table columns, doubling touches CHAR_OCTET_LENGTH alone, and only for character and
  // varchar. The wide case expects 16000 for p_country, which is a width of 8000.
  std::string width = given(wide) ? "WIDTH * 2" : "WIDTH";
  // Parameter rows carry only a procedure id, so the join on PROC_ID is what supplies owner and
  // name; it also closes the filters. Column 18 of the sort is ORDINAL_POSITION, which is NULL in
  // every row, so parameters of the same kind have no fixed order. That is why the case with both
  // p_staff and p_percent is compared unordered.
  return "SELECT DISTINCT CAST (NULL AS VARCHAR) \"PROCEDURE_CAT\", P.OWNER \"PROCEDURE_SCHEM\", "
         "P.PROC_NAME \"PROCEDURE_NAME\", COL \"COLUMN_NAME\", "
         "CAST (DECODE (ARGTYPE, 'in', 1, 'out', 4, 'result', 3, 0) AS SMALLINT) \"COLUMN_TYPE\", "
         "CAST (DECODE (DATATYPE, " + std::string(kTypeCode) + ") AS SMALLINT) \"DATA_TYPE\", "
         "DATATYPE \"TYPE_NAME\", WIDTH \"COLUMN_SIZE\", WIDTH \"BUFFER_LENGTH\", "
         "CAST (SCALE AS SMALLINT) \"DECIMAL_DIGITS\", CAST (10 AS SMALLINT) \"NUM_PREC_RADIX\", "
         "CAST (DECODE (NULLFLAG, 'Y', 1, 'N', 0) AS SMALLINT) \"NULLABLE\", '' \"REMARKS\", "
         "DFLT_VALUE \"COLUMN_DEF\", CAST (0 AS SMALLINT) \"SQL_DATA_TYPE\", "
         "CAST (0 AS SMALLINT) \"SQL_DATETIME_SUB\", "
         "CAST (DECODE (DATATYPE, 'character', " + width + ", 'varchar', " + width +
         ", NULL) AS INTEGER) \"CHAR_OCTET_LENGTH\", CAST (NULL AS INTEGER) \"ORDINAL_POSITION\", "
         "RTRIM (DECODE (NULLFLAG, 'Y', 'YES', 'N', 'NO')) \"IS_NULLABLE\" "
         "FROM SYSDEVEVOZA.SYSPROCCOLUMNS PC, SYSDEVEVOZA.SYSPROCEDURES P WHERE " +
         filter("P.OWNER", schema) + filter("P.PROC_NAME", procedure) + filter("COL", column) +
         "PC.PROC_ID = P.PROC_ID ORDER BY 2,3,5,18";
}

// Best row identifier: catalog, schema, table, "Y" on a wide connection.
std::string special_columns(Arg, Arg schema, Arg table, Arg wide) {
  // Only character types are doubled for the buffer: in the wide case country has width 2 and
  // buffer 4, while office_no, a smallint, stays at 5 for both.
  std::string buffer = given(wide)
      ? "DECODE (SC.COLTYPE, 'character', SC.WIDTH * 2, 'varchar', SC.WIDTH * 2, SC.WIDTH)"
      : "SC.WIDTH";
  // Lists the columns of every matching unique index, not just the primary key, so staff yields
  // both badge and staff_id. The join to SYSCOLUMNS on owner, table and column supplies type and
  // width. The table is compared in all cases: unlike in the other builders, "%" would be taken as
  // a literal name here. The sort is by index name alone, so the columns of one index have no
  // fixed order, and SEQ_IN_INDEX is the raw position, counted from 0.
  return "SELECT CAST (0 AS SMALLINT) \"SCOPE\", SI.COLNAME \"COLUMN_NAME\", "
         "CAST (DECODE (SC.COLTYPE, " + std::string(kTypeCode) + ") AS SMALLINT) \"DATA_TYPE\", "
         "SC.COLTYPE \"TYPE_NAME\", SC.WIDTH \"COLUMN_SIZE\", " + buffer + " \"BUFFER_LENGTH\", "
         "CAST (SC.SCALE AS SMALLINT) \"DECIMAL_DIGITS\", CAST (1 AS SMALLINT) \"PSEUDO_COLUMN\", "
         "CAST (SI.IDXSEQ AS SMALLINT) \"SEQ_IN_INDEX\", SI.TBLOWNER \"TABLE_SCHEM\", "
         "SI.TBL \"TABLE_NAME\", SI.IDXNAME \"INDEX_NAME\" "
         "FROM SYSDEVEVOZA.SYSCOLUMNS SC, SYSDEVEVOZA.SYSINDEXES SI "
         "WHERE SI.IDXTYPE like 'U%' AND SI.IDXMETHOD = 'B' AND SC.TBL = SI.TBL "
         "AND SC.OWNER = SI.TBLOWNER AND SC.COL = SI.COLNAME AND SI.TBL = '" +
         table.value_or("") + "'" + (given(schema) ? " AND SI.TBLOWNER = '" + *schema + "'" : "") +
         " ORDER BY SI.IDXNAME";
}

// Any other identifier type.
std::string special_columns_empty() {
  // The condition is never true, so the query returns column headings and no rows. The test can
  // still check it, because the column count is known without a row.
  return "SELECT CAST (NULL AS SMALLINT) \"SCOPE\", CAST ('' AS VARCHAR) \"COLUMN_NAME\", "
         "CAST (0 AS SMALLINT) \"DATA_TYPE\", CAST ('' AS VARCHAR) \"TYPE_NAME\", 0 \"PRECISION\", "
         "0 \"LENGTH\", CAST (0 AS SMALLINT) \"SCALE\", CAST (0 AS SMALLINT) \"PSEUDO_COLUMN\" "
         "FROM SYSDEVEVOZA.SYSCOLUMNS WHERE 0 = 1";
}

// catalog, schema, table, "UNIQUE" for unique indexes only.
std::string statistics(Arg, Arg schema, Arg table, Arg unique) {
  // IDXTYPE is compared with a trailing blank, 'U ' or 'D ', and the blank belongs to the value.
  // The test on 'default' leaves out entries of that name and closes the equality filters. Sorting
  // starts with NON_UNIQUE, so staff lists staff_badge_ux and staff_pkey before staff_name_ix, and
  // ends with the column position, which fixes the order inside an index of several columns.
  // IDXSEQ counts from 0, hence the + 1.
  return "SELECT CAST (NULL AS VARCHAR) \"TABLE_CAT\", SI.TBLOWNER \"TABLE_SCHEM\", "
         "SI.TBL \"TABLE_NAME\", CAST (DECODE (SI.IDXTYPE, 'U ', 0, 'D ', 1) AS SMALLINT) \"NON_UNIQUE\", "
         "SI.IDXOWNER \"INDEX_QUALIFIER\", SI.IDXNAME \"INDEX_NAME\", CAST (3 AS SMALLINT) \"TYPE\", "
         "CAST (SI.IDXSEQ + 1 AS SMALLINT) \"ORDINAL_POSITION\", SI.COLNAME \"COLUMN_NAME\", "
         "RTRIM (SI.IDXORDER) \"ASC_OR_DESC\", CAST (NULL AS INTEGER) \"CARDINALITY\", "
         "CAST (NULL AS INTEGER) \"PAGES\", CAST (NULL AS VARCHAR) \"FILTER_CONDITION\" "
         "FROM SYSDEVEVOZA.SYSINDEXES SI WHERE " +
         equal("SI.TBLOWNER", schema) + equal("SI.TBL", table) +
         (given(unique) ? "SI.IDXTYPE = 'U ' AND " : "") +
         "SI.IDXNAME <> 'default' ORDER BY 4,7,5,6,8";
}

struct CatalogCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
  // digits and underscores, as GoogleTest requires.
  std::string name;
  std::string sql;
  int columns;                    // result columns the query must have
  // Indexes count from 0, while the ORDER BY numbers in the queries count from 1: {3} shows the
  // column that ORDER BY 4 sorts on.
  std::vector<int> shown;         // columns compared (all when empty)
  std::vector<std::string> rows;  // expected rows, see row_text
  // Set to false where the sort leaves ties among the expected rows; the test then sorts both
  // sides before comparing.
  bool ordered;                   // whether the ORDER BY fixes the row order
};

// An empty optional, so given() is false for it and the builder leaves the filter or option out.
const Arg none;

// Rows are written as row_text gives them, with "~" for NULL. Several arguments differ in case
// from the stored names, such as "KvTest" for kvtest; the builders pass them on unchanged, so
// these cases rely on the server's comparison ignoring case. The names staff_view and staffXview
// exist as a pair to tell a wildcard underscore, which matches both, from an escaped one, which
// matches only the first.
std::vector<CatalogCase> catalog_cases() {
  return {
      // Tables: the two listing forms, then the full form.
      {"TablesSchemaList", tables_schema_list(), 5, {1},
       {"information_schema", "kvtest", "pg_catalog", "pub", "public", "sysdevevoza"}, true},
      {"TablesTypeList", tables_type_list(), 5, {3}, {"SYSTEM TABLE", "TABLE", "VIEW"}, true},
      {"TablesExactMixedCase", tables(none, "KvTest", "STAFF", none, none), 5, {},
       {"~|kvtest|staff|TABLE|~"}, true},
      {"TablesWithRemarks", tables(none, "kvtest", "staff", none, "Y"), 5, {},
       {"~|kvtest|staff|TABLE|People on the payroll"}, true},
      {"TablesPercentPatterns", tables(none, "KV%", "%", none, none), 5, {2, 3},
       {"all_types|TABLE", "region_office|TABLE", "staff|TABLE", "staff_view|VIEW",
        "staffXview|TABLE"},
       true},
      {"TablesUnderscoreWildcard", tables(none, "kvtest", "STAFF_VIEW", none, none), 5, {2, 3},
       {"staff_view|VIEW", "staffXview|TABLE"}, true},
      {"TablesEscapedUnderscore", tables(none, "kvtest", "staff\\_view", none, none), 5, {2, 3},
       {"staff_view|VIEW"}, true},
      {"TablesEscapedUnderscoreInPattern", tables(none, "SYSDEVEVOZA", "SYS\\_%", none, none), 5,
       {1, 2, 3}, {"sysdevevoza|sys_keycol_usage|SYSTEM TABLE", "sysdevevoza|sys_ref_constrs|SYSTEM TABLE"},
       true},
      {"TablesOfOneType", tables(none, "kvtest", none, "'VIEW'", none), 5, {2, 3},
       {"staff_view|VIEW"}, true},
      {"TablesOfSystemType", tables(none, "PUB", none, "'TABLE','SYSTEM TABLE'", none), 5, {1, 2, 3},
       {"pub|_Field|SYSTEM TABLE", "pub|_File|SYSTEM TABLE", "pub|_Index|SYSTEM TABLE",
        "pub|_Index-Field|SYSTEM TABLE"},
       true},
      {"TablesNoMatch", tables(none, "kvtest", "nosuch%", none, none), 5, {}, {}, true},

      // Columns: every mapped type, then remarks, defaults, wide lengths and patterns.
      {"ColumnsOfEveryType", columns(none, "kvtest", "all_types", "%", none, none), 18, {},
       {"~|kvtest|all_types|id|4|integer|10|10|0|10|0|~|~|0|0|~|2|NO",
        "~|kvtest|all_types|c_char|31|character|10|10|0|10|1|~|~|0|0|10|3|YES",
        "~|kvtest|all_types|c_varchar|1|varchar|20|20|0|10|1|~|~|0|0|20|4|YES",
        "~|kvtest|all_types|c_text|36|text|1073741823|1073741823|0|10|1|~|~|0|0|1073741823|5|YES",
        "~|kvtest|all_types|c_numeric|5|numeric|10|10|2|10|1|~|~|0|0|~|6|YES",
        "~|kvtest|all_types|c_bigint|5|numeric|19|19|0|10|1|~|~|0|0|~|7|YES",
        "~|kvtest|all_types|c_integer|4|integer|10|10|0|10|1|~|~|0|0|~|8|YES",
        "~|kvtest|all_types|c_smallint|22|smallint|5|5|0|10|1|~|~|0|0|~|9|YES",
        "~|kvtest|all_types|c_real|24|real|7|7|0|10|1|~|~|0|0|~|10|YES",
        "~|kvtest|all_types|c_double|25|float|15|15|0|10|1|~|~|0|0|~|11|YES",
        "~|kvtest|all_types|c_bit|3|bit|1|1|0|10|1|~|~|0|0|~|12|YES",
        "~|kvtest|all_types|c_varbinary|37|bytea|1073741823|1073741823|0|10|1|~|~|0|0|~|13|YES",
        "~|kvtest|all_types|c_date|2|date|10|10|0|10|1|~|~|0|0|~|14|YES",
        "~|kvtest|all_types|c_time|33|time|15|15|6|10|1|~|~|0|0|~|15|YES",
        "~|kvtest|all_types|c_timestamp|34|timestamp|26|26|6|10|1|~|~|0|0|~|16|YES"},
       true},
      {"ColumnsUnderscorePatternWideRemarks", columns(none, "kvtest", "staff", "_A%", "Y", "Y"), 18,
       {3, 11, 12, 15, 16}, {"badge|Badge number|~|24|3", "name|~|~|80|4", "salary|~|0|~|5"}, true},
      {"ColumnsEscapedUnderscore", columns(none, "KVTEST", "staff\\_view", none, none, none), 18,
       {2, 3, 16}, {"staff_view|staff_id|2", "staff_view|name|3", "staff_view|city|4"}, true},
      {"ColumnsMixedCaseNames", columns(none, "kvtest", "STAFFXVIEW", "id", none, none), 18, {2, 3},
       {"staffXview|Id"}, true},

      // Privileges.
      {"ColumnPrivilegesOfOneColumn", column_privileges(none, "kvtest", "region_office", "CITY"), 8, {},
       {"~|kvtest|region_office|city|kvadmin|kvadmin|REFERENCES|~",
        "~|kvtest|region_office|city|kvadmin|kvadmin|SELECT|~",
        "~|kvtest|region_office|city|kvadmin|kvadmin|UPDATE|~",
        "~|kvtest|region_office|city|kvadmin|kvuser|SELECT|~",
        "~|kvtest|region_office|city|kvadmin|kvuser|UPDATE|~"},
       false},
      {"ColumnPrivilegesPattern", column_privileges(none, "kvtest", "region_office", "c%"), 8,
       {3, 5, 6},
       {"city|kvadmin|REFERENCES", "city|kvadmin|SELECT", "city|kvadmin|UPDATE", "city|kvuser|SELECT",
        "city|kvuser|UPDATE", "country|kvadmin|REFERENCES", "country|kvadmin|SELECT",
        "country|kvadmin|UPDATE", "country|kvuser|SELECT"},
       false},
      {"TablePrivilegesWithGrantOption", table_privileges(none, "kvtest", "region_office"), 7, {},
       {"~|kvtest|region_office|kvadmin|kvadmin|DELETE|NO",
        "~|kvtest|region_office|kvadmin|kvadmin|INSERT|NO",
        "~|kvtest|region_office|kvadmin|kvadmin|REFERENCES|NO",
        "~|kvtest|region_office|kvadmin|kvadmin|SELECT|NO",
        "~|kvtest|region_office|kvadmin|kvadmin|UPDATE|NO",
        "~|kvtest|region_office|kvadmin|kvuser|SELECT|YES"},
       false},
      {"TablePrivilegesMixedCase", table_privileges(none, "KVTEST", "Staff"), 7, {4, 5, 6},
       {"kvadmin|DELETE|NO", "kvadmin|INSERT|NO", "kvadmin|REFERENCES|NO", "kvadmin|SELECT|NO",
        "kvadmin|UPDATE|NO", "kvuser|INSERT|NO", "kvuser|SELECT|NO"},
       false},

      // Keys.
      {"PrimaryKeyOverTwoColumns", primary_keys(none, "kvtest", "REGION_OFFICE"), 6, {},
       {"~|kvtest|region_office|country|1|region_office_pkey",
        "~|kvtest|region_office|office_no|2|region_office_pkey"},
       true},
      {"PrimaryKeyBesideForeignKeyAndUniqueIndex", primary_keys(none, "kvtest", "staff"), 6, {},
       {"~|kvtest|staff|staff_id|1|staff_pkey"}, true},
      {"PrimaryKeyMissing", primary_keys(none, "kvtest", "staffXview"), 6, {}, {}, true},
      {"ForeignKeysOfPrimaryKeyTable",
       foreign_keys(none, "kvtest", "region_office", none, none, none), 14, {},
       {"~|kvtest|region_office|country|~|kvtest|staff|country|1|3|3|staff_office_fk|region_office_pkey|0",
        "~|kvtest|region_office|office_no|~|kvtest|staff|office_no|2|3|3|staff_office_fk|region_office_pkey|0"},
       true},
      {"ForeignKeysOfForeignKeyTable", foreign_keys(none, none, none, none, "KvTest", "STAFF"), 14,
       {3, 7, 8}, {"country|country|1", "office_no|office_no|2"}, true},
      {"ForeignKeysBetweenUnrelatedTables",
       foreign_keys(none, "kvtest", "staff", none, "kvtest", "region_office"), 14, {}, {}, true},

      // Procedures.
      {"ProceduresOfUsersOnly", procedures(none, none, none), 8, {},
       {"~|kvtest|raise_salary|-1|-1|-1||1", "~|kvtest|staff_count|-1|-1|-1||2"}, true},
      {"ProceduresEscapedUnderscore", procedures(none, "%", "RAISE\\_SALARY"), 8, {2, 7},
       {"raise_salary|1"}, true},
      {"ProcedureColumnsInAndOut", procedure_columns(none, "kvtest", "raise_salary", "%", none), 19,
       {3, 4, 5, 6, 7, 9, 13, 16},
       {"p_staff|1|4|integer|10|0|~|~", "p_percent|1|5|numeric|28|6|~|~",
        "p_new_salary|4|5|numeric|28|6|~|~"},
       false},
      {"ProcedureColumnsDefaultWide",
       procedure_columns(none, "KVTEST", "staff_count", "P\\_COUNTRY", "Y"), 19,
       {2, 3, 4, 5, 6, 13, 16, 18}, {"staff_count|p_country|1|31|character|'DE'::bpchar|16000|YES"},
       true},

      // Row identifiers and indexes.
      {"SpecialColumnsOfUniqueIndexes", special_columns(none, "kvtest", "staff", none), 12, {},
       {"0|badge|1|varchar|12|12|0|1|0|kvtest|staff|staff_badge_ux",
        "0|staff_id|4|integer|10|10|0|1|0|kvtest|staff|staff_pkey"},
       true},
      {"SpecialColumnsWideWithoutSchema", special_columns(none, none, "region_office", "Y"), 12,
       {1, 2, 4, 5, 8},
       {"country|31|2|4|0", "office_no|22|5|5|1"}, false},
      {"SpecialColumnsOtherIdentifier", special_columns_empty(), 8, {}, {}, true},
      {"StatisticsAllIndexes", statistics(none, "kvtest", "staff", none), 13, {},
       {"~|kvtest|staff|0|kvtest|staff_badge_ux|3|1|badge|A|~|~|~",
        "~|kvtest|staff|0|kvtest|staff_pkey|3|1|staff_id|A|~|~|~",
        "~|kvtest|staff|1|kvtest|staff_name_ix|3|1|name|D|~|~|~"},
       true},
      {"StatisticsUniqueOnly", statistics(none, "kvtest", "staff", "UNIQUE"), 13, {5, 8},
       {"staff_badge_ux|badge", "staff_pkey|staff_id"}, true},
      {"StatisticsMixedCaseKeyOrder", statistics(none, "KvTest", "Region_Office", none), 13, {5, 7, 8},
       {"region_office_pkey|1|country", "region_office_pkey|2|office_no"}, true},
  };
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CatalogCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base class; it gives the parameterised test and its instantiation a common
// suite name.
class CatalogQuery : public ::testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogQuery, ReturnsTheFixtureRows) {
  const CatalogCase& c = GetParam();
  auto facts = load_pg_server_facts();
  // The loader has already recorded the reason; this stops the test before the empty optional is
  // dereferenced below.
  ASSERT_TRUE(facts);
  PgSession session = PgSession::user(*facts);
  ASSERT_TRUE(session.connected()) << session.error();

  PgResult result = session.run(c.sql);
  ASSERT_TRUE(result.ok) << result.error << "\n" << c.sql;
  // Checked apart from the rows, because a case that expects no rows would otherwise pass with the
  // wrong columns. A mismatch does not stop the test, but if a shown index then lies outside the
  // row, row_text throws and the test fails there.
  EXPECT_EQ(result.columns, c.columns) << c.sql;
  std::vector<std::string> got;
  for (const auto& row : result.rows) got.push_back(row_text(row, c.shown));
  std::vector<std::string> want = c.rows;
  // Both sides are sorted as text, so only the order is ignored: a missing, extra or repeated row
  // still makes the vectors differ.
  if (!c.ordered) {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
  }
  EXPECT_EQ(got, want) << c.sql;
}

// The last argument names each test after its case instead of its index, so a single query can be
// picked with a filter such as *TablesNoMatch, and inserting a case does not rename the others.
INSTANTIATE_TEST_SUITE_P(Fixture, CatalogQuery, ::testing::ValuesIn(catalog_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kv::test
