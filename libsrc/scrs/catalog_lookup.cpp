/*
 * Resolves the tables and select list of a cursor's statement against the back end's catalog. A
 * table name is looked up and replaced by the catalog's own spelling, with owner and qualifier
 * filled in; the columns of the tables are read to expand a star in the select list. The catalog
 * calls share one auxiliary statement, made on first use and kept in the context, so each read has
 * to finish and close its cursor before the next. Cell readers turn catalog rows into plain text
 * and integers on the way.
 */
#include "scrs/catalog_lookup.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dvz_messages.h"
#include "odbc/catalog_args.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/identifiers.h"
#include "util/log.h"
#include "util/utf8.h"

namespace {

constexpr int kBlock = 10;
constexpr int kTableMissing = 10;    // 42S02
constexpr int kDuplicateTable = 97;  // IM918
constexpr const char* kModule = "sc_s";

// Catalog result columns read here.
constexpr int kTablesCatalog = 0, kTablesOwner = 1, kTablesName = 2;
// Positions count from 0 in the order of ODBC's SQLColumns result, so 6 is COLUMN_SIZE, the
// seventh column there.
constexpr int kColumnsName = 3, kColumnsType = 4, kColumnsSize = 6, kColumnsDigits = 8;

const DriverOps& ops(const CursorContext* context) { return *context->state.operations->ops; }

bool long_type(int64_t sqlType) { return sqlType == -10 || sqlType == -4 || sqlType == -1; }
bool scaled_type(int64_t sqlType) { return sqlType == 2 || sqlType == 3; }

const char* or_null(const char* text) { return text && *text ? text : nullptr; }

std::string unquoted(const CursorContext* context, const char* text) {
  bool quoted = false;
  return scs_IdentUnquote(scs_IdentRules(*context), text ? text : "", &quoted);
}

std::string requoted(const CursorContext* context, const std::string& name) {
  return context->quoteChar && !name.empty() ? scs_IdentQuote(context->quoteChar, name) : name;
}

// Replaces a heap string of a table entry.
int replace(char** slot, const std::string& text) {
  // Copies before freeing, so running out of memory leaves the entry with its old name.
  char* copy = strdup(text.c_str());
  if (!copy) return DRVERR_MEMORY;
  std::free(*slot);
  *slot = copy;
  return DRV_OK;
}

// Makes at most two passes. Without an owner the first searches under "%"; if that finds several
// tables, the second searches under the user's name. One match rewrites the entry, no match on the
// first pass means a missing table, and several matches that cannot be narrowed further end as an
// ambiguous name.
int resolve_table(CursorContext* context, SqlTableRef* table) {
  const ScrIdentRules rules = scs_IdentRules(*context);
  const std::string owner = scs_IdentNormalise(rules, table->owner, false, false);
  const std::string name = scs_IdentNormalise(rules, table->name, false, false);
  const std::string qualifier = unquoted(context, table->qualifier);
  bool retried = false;
  for (;;) {
    const std::string ownerPattern =
        !owner.empty() ? owner : retried && context->userName ? context->userName : "%";
    CatalogArgs args{};
    args.textCount = 4;
    args.texts[CAT_QUALIFIER] = or_null(qualifier.c_str());
    args.texts[CAT_OWNER] = ownerPattern.c_str();
    args.texts[CAT_NAME] = name.c_str();
    Dataset rows{};
    // One block of up to 10 rows is enough to tell none, one and several apart.
    int rc = scs_CatalogRead(context, ops(context).DRV_DDTables, args, true, &rows);
    if (rc != DRV_OK) {
      util_log(3, kModule, __LINE__, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", name.c_str());
      DatasetFree(&rows);
      return rc;
    }
    const int32_t found = rows.rowCount;
    if (found == 1) {
      std::string catalog, schema, table_name;
      bool null = false;
      rc = scs_CellText(rows, 0, kTablesCatalog, &catalog, &null);
      if (rc == DRV_OK) rc = scs_CellText(rows, 0, kTablesOwner, &schema, &null);
      if (rc == DRV_OK) rc = scs_CellText(rows, 0, kTablesName, &table_name, &null);
      DatasetFree(&rows);
      if (rc != DRV_OK) return rc;
      if (!catalog.empty()) rc = replace(&table->qualifier, requoted(context, catalog));
      if (rc == DRV_OK && !schema.empty()) rc = replace(&table->owner, requoted(context, schema));
      if (rc == DRV_OK) rc = replace(&table->name, requoted(context, table_name));
      return rc;
    }
    DatasetFree(&rows);
    // The retry under the user's name finding nothing leaves the name
    // ambiguous, not missing.
    if (found == 0 && retried) return kDuplicateTable;
    if (found == 0) {
      util_log(7, kModule, __LINE__, "scs_p_GetTblDescs: Table %s does not exist.", name.c_str());
      if (BackendStatement* statement = Backend_Statement(context->state.statement))
        DVZ_PostError(&statement->diag, kTableMissing);
      return kTableMissing;
    }
    util_log(7, kModule, __LINE__,
             "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.",
             name.c_str());
    if (retried || !owner.empty()) return kDuplicateTable;
    util_log(7, kModule, __LINE__, "Trying current username (%s) as owner qualifier.",
             context->userName ? context->userName : "");
    retried = true;
  }
}

}  // namespace

void scs_ColumnEntryFree(void* item) {
  auto* entry = static_cast<ScrColumnEntry*>(item);
  std::free(entry->text);
  entry->text = nullptr;
}

// Text longer than the field is cut without an error. The array is one longer than SQL_NAME_MAX,
// which leaves room for the terminator.
void scs_NameSet(char (&part)[SQL_NAME_MAX + 1], const std::string& text) {
  const size_t n = utf8_FitPrefix(text, SQL_NAME_MAX);
  std::memcpy(part, text.data(), n);
  part[n] = '\0';
}

// A null cell gives DRV_OK with empty text and *isNull true, so callers that must tell null from
// empty text look at the flag. A column that is not a text type is refused rather than converted.
int scs_CellText(const Dataset& data, int32_t row, int column, std::string* text, bool* isNull) {
  text->clear();
  *isNull = true;
  if (row < 0 || row >= data.rowCount || column < 0 || column >= data.colCount) return DRVERR_GENERAL;
  const DatasetColumn& c = data.columns[column];
  const bool wide = c.type == DST_WCHAR || c.type == DST_WSTRING || c.type == DST_LONG_WCHAR ||
                    c.type == DST_WCHAR_LEN4;
  const bool narrow = c.type == DST_CHAR || c.type == DST_LONG_CHAR || c.type == DST_CSTRING ||
                      (c.type >= DST_CHAR_LEN1 && c.type <= DST_CHAR_LEN4);
  if (!wide && !narrow) return DRVERR_GENERAL;
  if (c.indicators[row] == DATASET_NULL) return DRV_OK;
  *isNull = false;
  // The first call passes no buffer and only learns the length in bytes; the second copies the
  // value. The two spare bytes leave room for a UTF-16 terminator.
  int64_t bytes = INT32_MAX;
  std::vector<char> buffer;
  // Sized from the value's own length first.
  if (DatasetGetValue(&data, row, column, nullptr, &bytes) != DRV_OK) return DRVERR_GENERAL;
  buffer.resize(static_cast<size_t>(bytes) + 2);
  if (DatasetGetValue(&data, row, column, buffer.data(), &bytes) != DRV_OK) return DRVERR_GENERAL;
  if (wide) {
    *text = utf8_StringWN(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<long>(bytes / 2));
  } else {
    text->assign(buffer.data(), static_cast<size_t>(bytes));
    // 8-bit text is UTF-8 on this platform; invalid bytes become U+FFFD.
    std::vector<char> utf8(text->size() * 3 + 1);
    // The buffer has three bytes for each input byte, as U+FFFD takes 3 bytes in UTF-8: 4 invalid
    // bytes need 12, plus 1 for the terminator.
    ansi_ToUtf8Buf(utf8.data(), text->c_str(), static_cast<long>(utf8.size()));
    *text = utf8.data();
  }
  // Fixed-width types come padded with blanks. "EMP   " becomes "EMP"; a value of nothing but
  // blanks becomes empty, since npos + 1 is 0.
  if (c.type == DST_CHAR || c.type == DST_WCHAR)
    text->erase(text->find_last_not_of(' ') + 1);
  text->resize(utf8_FitPrefix(*text, SQL_NAME_MAX));
  return DRV_OK;
}

// Widens the supported integer types to 64 bits, so a large unsigned 32-bit value stays positive.
// On a bad position or a null cell *value is 0 and *isNull true; a type outside the list fails
// with *isNull false.
int scs_CellInt(const Dataset& data, int32_t row, int column, int64_t* value, bool* isNull) {
  *value = 0;
  *isNull = true;
  if (row < 0 || row >= data.rowCount || column < 0 || column >= data.colCount) return DRVERR_GENERAL;
  const DatasetColumn& c = data.columns[column];
  if (c.indicators[row] == DATASET_NULL) return DRV_OK;
  *isNull = false;
  const uint8_t* cell = Dataset_Cell(c, row);
  auto read = [&](auto sample) {
    decltype(sample) v;
    std::memcpy(&v, cell, sizeof v);
    *value = static_cast<int64_t>(v);
    return DRV_OK;
  };
  switch (c.type) {
    case DST_UINT8: case DST_UTINYINT: return read(uint8_t{});
    case DST_INT8: return read(int8_t{});
    case DST_INT16: return read(int16_t{});
    case DST_INT32: return read(int32_t{});
    case DST_UINT16: return read(uint16_t{});
    case DST_UINT32: return read(uint32_t{});
    default: return DRVERR_GENERAL;
  }
}

// A handle of 0 stands for none. auxA is reset on failure so that the next call tries again, and a
// call that reports success but yields 0 counts as a failure.
int scs_AuxReady(CursorContext* context) {
  if (context->auxA != 0) return DRV_OK;
  int rc = ops(context).DRV_AllocStmt(context->state.connection, &context->auxA);
  if (rc != DRV_OK) context->auxA = 0;
  return rc != DRV_OK ? rc : context->auxA == 0 ? DRVERR_GENERAL : DRV_OK;
}

// rows must come in empty: the first block goes straight into it and later ones are appended.
// After a failed fetch it may hold some rows, which the caller still has to free.
int scs_CatalogRead(CursorContext* context, CatalogOp op, const CatalogArgs& args, bool firstBlock,
                    Dataset* rows) {
  if (int rc = scs_AuxReady(context); rc != DRV_OK) return rc;
  const BackendHandle aux = context->auxA;
  int rc = op(aux, &args);
  if (rc != DRV_OK) return rc;
  for (;;) {
    Dataset block{};
    Dataset* into = rows->colCount == 0 ? rows : &block;
    rc = scs_FetchOwnRows(ops(context), aux, kBlock, into);
    const int32_t got = into->rowCount;
    if (rc == DRV_OK && into == &block && got > 0) rc = DatasetAppendRows(rows, &block);
    DatasetFree(&block);
    // A short block ends the read. 23 rows come as 10, 10 and 3; 20 rows need a third, empty fetch
    // to show the end.
    if (rc != DRV_OK || firstBlock || got < kBlock) break;
  }
  // Closed after a failed fetch too, so that the shared statement is free for the next catalog
  // call.
  ops(context).DRV_CloseCursor(aux);
  return rc;
}

int scs_p_GetTblDescs(CursorContext* context, VArray* tables) {
  for (int32_t i = 0; i < tables->count; ++i)
    if (int rc = resolve_table(context, &VArray_Item<SqlTableRef>(tables, i)); rc != DRV_OK)
      return rc;
  return DRV_OK;
}

int scs_p_GetTblColDescs(CursorContext* context, const VArray* tables, bool skipLong,
                         VArray* out) {
  for (int32_t t = 0; t < tables->count; ++t) {
    const SqlTableRef& table = VArray_Item<SqlTableRef>(tables, t);
    const std::string qualifier = unquoted(context, table.qualifier);
    const std::string owner = unquoted(context, table.owner);
    const std::string name = unquoted(context, table.name);
    CatalogArgs args{};
    args.textCount = 4;
    args.texts[CAT_QUALIFIER] = or_null(qualifier.c_str());
    args.texts[CAT_OWNER] = owner.empty() ? "%" : owner.c_str();
    args.texts[CAT_NAME] = name.empty() ? "%" : name.c_str();
    args.texts[CAT_COLUMN] = "%";
    Dataset rows{};
    int rc = scs_CatalogRead(context, ops(context).DRV_DDColumns, args, false, &rows);
    if (rc != DRV_OK) {
      util_log(3, kModule, __LINE__, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
      DatasetFree(&rows);
      return rc;
    }
    if (rows.rowCount == 0) rc = DRVERR_GENERAL;
    for (int32_t r = 0; rc == DRV_OK && r < rows.rowCount; ++r) {
      int64_t type = 0, size = 0, digits = 0;
      bool null = false;
      std::string column;
      rc = scs_CellInt(rows, r, kColumnsType, &type, &null);
      if (rc != DRV_OK || (skipLong && long_type(type))) continue;
      if ((rc = scs_CellText(rows, r, kColumnsName, &column, &null)) != DRV_OK) break;
      scs_CellInt(rows, r, kColumnsSize, &size, &null);
      // Only NUMERIC and DECIMAL take their digits from the catalog; the rest keep 0.
      if (scaled_type(type)) scs_CellInt(rows, r, kColumnsDigits, &digits, &null);
      ScrColumnEntry entry{};
      scs_NameSet(entry.column.names[KEY_COLUMN], requoted(context, column));
      scs_NameSet(entry.column.names[KEY_TABLE], table.name);
      scs_NameSet(entry.column.names[KEY_CORRELATION], table.correlation);
      scs_NameSet(entry.column.names[KEY_OWNER], table.owner);
      scs_NameSet(entry.column.names[KEY_QUALIFIER], table.qualifier);
      entry.column.sqlType = static_cast<int16_t>(type);
      entry.column.columnSize = static_cast<int32_t>(size);
      entry.column.decimalDigits = static_cast<int16_t>(digits);
      entry.kind = SQL_ITEM_COLUMN;
      rc = VArray_Append(out, &entry);
    }
    DatasetFree(&rows);
    if (rc != DRV_OK) return rc;
  }
  return DRV_OK;
}

// Walks the select list in order, so out follows the order of the result's columns. "*" adds the
// columns of the tables in list order, "t.*" those of one table, and a plain column or expression
// adds one entry. On failure out may hold the entries added so far.
int scs_p_SelectColsGet(CursorContext* context, VArray* out, VArray** itemsOut) {
  VArray* items = VArray_New(sizeof(SqlSelectItem));
  if (!items) return DRVERR_MEMORY;
  int rc = SCR_SelectListGet(context->analysis, items);
  const ScrIdentRules rules = scs_IdentRules(*context);
  for (int32_t i = 0; rc == DRV_OK && i < items->count; ++i) {
    SqlSelectItem& item = VArray_Item<SqlSelectItem>(items, i);
    if (item.kind == SQL_ITEM_ALL) {
      rc = scs_p_GetTblColDescs(context, context->tables, false, out);
    } else if (item.kind == SQL_ITEM_TABLE_ALL) {
      const char* wanted = item.names[SQL_NAME_TABLE];
      int32_t match = -1;
      for (int32_t t = 0; match < 0 && t < context->tables->count; ++t) {
        const SqlTableRef& table = VArray_Item<SqlTableRef>(context->tables, t);
        // A correlation name hides the table name: with "emp e" in the list, "e.*" matches and
        // "emp.*" does not.
        if (scs_IdentEqual(rules, wanted, *table.correlation ? table.correlation : table.name))
          match = t;
      }
      if (match < 0) {
        util_log(7, kModule, __LINE__,
                 "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s", wanted);
        rc = DRVERR_GENERAL;
        break;
      }
      // A one-element view onto the context's array. It owns nothing and must not be freed.
      VArray one{1, 1, VArray_At(context->tables, match), sizeof(SqlTableRef)};
      rc = scs_p_GetTblColDescs(context, &one, false, out);
    } else if (item.kind == SQL_ITEM_EXPRESSION || item.kind == SQL_ITEM_COLUMN) {
      ScrColumnEntry entry{};
      scs_NameSet(entry.column.names[KEY_COLUMN], item.names[SQL_NAME_COLUMN]);
      scs_NameSet(entry.column.names[KEY_TABLE], item.names[SQL_NAME_TABLE]);
      scs_NameSet(entry.column.names[KEY_OWNER], item.names[SQL_NAME_OWNER]);
      entry.kind = item.kind;
      if (item.text && !(entry.text = strdup(item.text))) rc = DRVERR_MEMORY;
      if (rc == DRV_OK) rc = VArray_Append(out, &entry);
      if (rc != DRV_OK) scs_ColumnEntryFree(&entry);
    } else {
      rc = DRVERR_GENERAL;
    }
  }
  if (rc != DRV_OK) util_log(7, kModule, __LINE__, "scs_p_SelectColsGet failed");
  // The item list goes to the caller on success when one is asked for, and is freed otherwise.
  if (rc == DRV_OK && itemsOut) *itemsOut = items;
  else VArray_Free(&items, SCR_SelectItemFree);
  return rc;
}

// With one table the bare column is enough. With more, a correlation name gives "e.id", and
// without one the owner and table give "hr.emp.id", or "emp.id" when the owner is empty.
std::string scs_QualifiedName(const KeyColumn& column, int tableCount) {
  std::string name;
  if (tableCount > 1) {
    if (*column.names[KEY_CORRELATION]) {
      name = std::string(column.names[KEY_CORRELATION]) + ".";
    } else {
      if (*column.names[KEY_OWNER]) name = std::string(column.names[KEY_OWNER]) + ".";
      name += std::string(column.names[KEY_TABLE]) + ".";
    }
  }
  return name + column.names[KEY_COLUMN];
}
