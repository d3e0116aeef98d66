/*
 * Finds the columns that identify a row in each table of a statement and keeps them as one flat
 * KeyColumn list in the context's keyset. KS_GetKeyColDescs looks in the connection's cache first,
 * then tries special columns, unique indexes and primary keys in turn, each step asking only about
 * tables that still have no keys. Keys that lack a type are described through a further catalog
 * call, which also rules out nullable columns. The finished list is stored in the keyset and a
 * separate copy goes into the cache. The remaining functions create, reset and free the keyset
 * data and the cache.
 */
#include "scrs/key_columns.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/catalog_args.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/identifiers.h"
#include "scrs/static_cursor.h"
#include "util/hash.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_s3";
// Inside the steps this code means "try the next source" rather than a failure; it reaches the
// caller only when the last step run still leaves a table without keys.
constexpr int kNoKeys = SCR_NO_KEY_COLUMNS;

// Result columns of the catalog calls.
constexpr int kSpecialName = 1, kSpecialType = 2, kSpecialSize = 4, kSpecialDigits = 6,
              kSpecialPseudo = 7;
// These positions count from 0, one below the ODBC column numbers: the ordinal is column 8 of
// SQLStatistics and is read here as 7.
constexpr int kStatsOrdinal = 7, kStatsColumn = 8;
constexpr int kPKeysColumn = 3;
constexpr int kColumnsType = 4, kColumnsSize = 6, kColumnsDigits = 8, kColumnsNullable = 10;
constexpr int64_t kPseudoColumn = 2;  // SQL_PC_PSEUDO

using Keys = std::vector<KeyColumn>;

const DriverOps& ops(const CursorContext* context) { return *context->state.operations->ops; }

// A null text becomes an empty string. Letter case is left alone, since only the quotes are
// removed.
std::string unquoted(const CursorContext* context, const char* text) {
  bool quoted = false;
  return scs_IdentUnquote(scs_IdentRules(*context), text ? text : "", &quoted);
}

// The catalog arguments naming one table (qualifier, owner, name unquoted).
struct TableArgs {
  // args points into these three strings, so the object must stay alive, and must not be copied,
  // while a catalog call uses its arguments.
  std::string qualifier, owner, name;
  CatalogArgs args{};
  TableArgs(const CursorContext* context, const SqlTableRef& table, bool ownerPattern)
      : qualifier(unquoted(context, table.qualifier)),
        owner(unquoted(context, table.owner)),
        name(unquoted(context, table.name)) {
    args.textCount = 3;
    // An empty qualifier is passed as null, while an empty owner stays an empty string unless the
    // call accepts a pattern, where "%" matches every owner.
    args.texts[CAT_QUALIFIER] = qualifier.empty() ? nullptr : qualifier.c_str();
    args.texts[CAT_OWNER] = owner.empty() && ownerPattern ? "%" : owner.c_str();
    args.texts[CAT_NAME] = name.c_str();
  }
};

// A catalog call's whole result; its failure is logged with the step's text.
int catalog(CursorContext* context, CatalogOp op, const CatalogArgs& args, bool firstBlock,
            const char* failure, Dataset* rows) {
  int rc = scs_CatalogRead(context, op, args, firstBlock, rows);
  if (rc != DRV_OK) util_log(3, kModule, __LINE__, "%s", failure);
  return rc;
}

// The column name comes from the catalog without quotes, so it is quoted here for use in SQL,
// except for a pseudo-column. The table, owner and qualifier are copied as the table reference
// holds them.
KeyColumn key_of(const CursorContext* context, const SqlTableRef& table, const std::string& column,
                 bool pseudo) {
  KeyColumn key{};
  const bool quote = context->quoteChar != 0 && !pseudo;
  scs_NameSet(key.names[KEY_COLUMN], quote ? scs_IdentQuote(context->quoteChar, column) : column);
  scs_NameSet(key.names[KEY_TABLE], table.name);
  scs_NameSet(key.names[KEY_CORRELATION], table.correlation);
  scs_NameSet(key.names[KEY_OWNER], table.owner);
  scs_NameSet(key.names[KEY_QUALIFIER], table.qualifier);
  return key;
}

void describe(KeyColumn* key, const Dataset& rows, int32_t row, int typeColumn, int sizeColumn,
              int digitsColumn) {
  int64_t type = 0, size = 0, digits = 0;
  bool null = false;
  scs_CellInt(rows, row, typeColumn, &type, &null);
  scs_CellInt(rows, row, sizeColumn, &size, &null);
  // 2 and 3 are SQL_NUMERIC and SQL_DECIMAL; for other types the digits stay 0.
  if (type == 2 || type == 3) scs_CellInt(rows, row, digitsColumn, &digits, &null);
  key->sqlType = static_cast<int16_t>(type);
  key->columnSize = static_cast<int32_t>(size);
  key->decimalDigits = static_cast<int16_t>(digits);
}

// All named rows together form one key. They are described from the same result, so no SQLColumns
// call follows, and the request itself asks for columns without NULLs.
int special_columns(CursorContext* context, const SqlTableRef& table, Keys* keys) {
  TableArgs t(context, table, false);
  t.args.numbers[CAT_IDENTIFIER_TYPE] = 1;  // SQL_BEST_ROWID
  t.args.numbers[CAT_SCOPE] = 0;            // SQL_SCOPE_CURROW
  t.args.nullable = 0;                      // SQL_NO_NULLS
  Dataset rows{};
  int rc = catalog(context, ops(context).DRV_DDSpecialColumns, t.args, false,
                   "KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.", &rows);
  for (int32_t r = 0; rc == DRV_OK && r < rows.rowCount; ++r) {
    std::string name;
    bool null = false;
    int64_t pseudo = 0;
    if ((rc = scs_CellText(rows, r, kSpecialName, &name, &null)) != DRV_OK) break;
    if (name.empty()) continue;
    scs_CellInt(rows, r, kSpecialPseudo, &pseudo, &null);
    KeyColumn key = key_of(context, table, name, pseudo == kPseudoColumn);
    describe(&key, rows, r, kSpecialType, kSpecialSize, kSpecialDigits);
    keys->push_back(key);
  }
  DatasetFree(&rows);
  // A failed read takes precedence over an empty list, so an error is not mistaken for a table
  // without keys.
  return rc != DRV_OK ? rc : keys->empty() ? kNoKeys : DRV_OK;
}

// Describes one key column with SQLColumns; *nullable tells whether it
// takes NULLs.
int describe_column(CursorContext* context, const SqlTableRef& table, KeyColumn* key,
                    bool* nullable) {
  TableArgs t(context, table, true);
  const std::string column = unquoted(context, key->names[KEY_COLUMN]);
  t.args.textCount = 4;
  t.args.texts[CAT_COLUMN] = column.c_str();
  Dataset rows{};
  int rc = catalog(context, ops(context).DRV_DDColumns, t.args, true,
                   "KS_GetKeyColDescs: DRV_DDColumns failed.", &rows);
  // Exactly one row is accepted. With none or several, the column's type cannot be settled, and
  // the general error ends the whole search instead of moving on to another key.
  if (rc == DRV_OK && rows.rowCount != 1) {
    util_log(3, kModule, __LINE__, "KS_GetKeyColDescs: Too many column descriptors!");
    rc = DRVERR_GENERAL;
  } else if (rc == DRV_OK) {
    describe(key, rows, 0, kColumnsType, kColumnsSize, kColumnsDigits);
    int64_t value = 1;
    bool null = false;
    scs_CellInt(rows, 0, kColumnsNullable, &value, &null);
    *nullable = value != 0;  // SQL_NO_NULLS is 0; unknown counts as nullable
  }
  DatasetFree(&rows);
  return rc;
}

// Describes the columns of one candidate key; 84 when one takes NULLs.
int describe_all(CursorContext* context, const SqlTableRef& table, Keys* keys) {
  for (KeyColumn& key : *keys) {
    // key_of leaves sqlType at 0, so a nonzero type marks a column that is already described and
    // needs no further catalog call.
    if (key.sqlType != 0) continue;
    bool nullable = false;
    if (int rc = describe_column(context, table, &key, &nullable); rc != DRV_OK) return rc;
    if (nullable) {
      util_log(7, kModule, __LINE__, "KS_GetKeyColDescs: Index column %s takes NULLs: no key.",
               key.names[KEY_COLUMN]);
      return kNoKeys;
    }
  }
  return DRV_OK;
}

// The unique indexes of a table, each a list of its columns in order.
int unique_indexes(CursorContext* context, const SqlTableRef& table, std::vector<Keys>* indexes) {
  // Only collects names; types and nullability are checked later by describe_all, so indexes that
  // are never tried cost no extra catalog calls.
  TableArgs t(context, table, false);
  t.args.numbers[CAT_UNIQUE] = 0;    // SQL_INDEX_UNIQUE
  t.args.numbers[CAT_ACCURACY] = 1;  // SQL_ENSURE
  Dataset rows{};
  int rc = catalog(context, ops(context).DRV_DDStatistics, t.args, false,
                   "KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.", &rows);
  for (int32_t r = 0; rc == DRV_OK && r < rows.rowCount; ++r) {
    std::string name;
    bool null = false;
    int64_t ordinal = 0;
    if ((rc = scs_CellText(rows, r, kStatsColumn, &name, &null)) != DRV_OK) break;
    if (null) continue;  // the table's statistics row
    if ((rc = scs_CellInt(rows, r, kStatsOrdinal, &ordinal, &null)) != DRV_OK) break;
    // Ordinal 1 opens a new index, which relies on the rows arriving index by index in column
    // order. Ordinals 1, 2, 1 give one list of two columns and one of a single column. The empty
    // check ensures that back() has a list to return even if the first ordinal is not 1.
    if (ordinal == 1 || indexes->empty()) indexes->emplace_back();
    indexes->back().push_back(key_of(context, table, name, false));
  }
  DatasetFree(&rows);
  return rc;
}

// The first unique index whose columns are all NOT NULL.
int unique_index(CursorContext* context, const SqlTableRef& table, Keys* keys) {
  std::vector<Keys> indexes;
  if (int rc = unique_indexes(context, table, &indexes); rc != DRV_OK) return rc;
  for (Keys& index : indexes) {
    int rc = describe_all(context, table, &index);
    // A nullable column disqualifies only this index, so the next one is tried; any other failure
    // ends the search.
    if (rc == kNoKeys) continue;
    if (rc == DRV_OK) *keys = index;
    return rc;
  }
  return kNoKeys;
}

// Primary key columns also pass through describe_all, because this catalog result supplies only
// their names, and a column reported as nullable rejects the key here as well.
int primary_key(CursorContext* context, const SqlTableRef& table, Keys* keys) {
  TableArgs t(context, table, false);
  Dataset rows{};
  int rc = catalog(context, ops(context).DRV_DDPrimaryKeys, t.args, false,
                   "KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed.", &rows);
  for (int32_t r = 0; rc == DRV_OK && r < rows.rowCount; ++r) {
    std::string name;
    bool null = false;
    if ((rc = scs_CellText(rows, r, kPKeysColumn, &name, &null)) == DRV_OK && !name.empty())
      keys->push_back(key_of(context, table, name, false));
  }
  DatasetFree(&rows);
  if (rc == DRV_OK && keys->empty()) rc = kNoKeys;
  if (rc == DRV_OK) rc = describe_all(context, table, keys);
  return rc;
}

using Step = int (*)(CursorContext*, const SqlTableRef&, Keys*);

// Runs one step for every table still without keys: 0 when all have keys
// now, 84 when one has none, else the first failure.
int run_step(CursorContext* context, const VArray* tables, Step step, std::vector<Keys>* found) {
  // A table without keys does not stop the loop, so the others still get their chance. If the
  // first of two tables finds keys and the second does not, the result is 84 and the next step
  // asks only about the second. A back end that lacks the catalog call counts as having found
  // nothing.
  int result = DRV_OK;
  for (int32_t t = 0; t < tables->count; ++t) {
    if (!(*found)[t].empty()) continue;
    Keys keys;
    int rc = step(context, VArray_Item<SqlTableRef>(tables, t), &keys);
    if (rc == DRV_OK) (*found)[t] = std::move(keys);
    else if (rc == kNoKeys || rc == DRVERR_NOT_CAPABLE) result = kNoKeys;
    else return rc;
  }
  return result;
}

std::string cache_key(const VArray* tables) {
  std::string key;
  for (int32_t t = 0; t < tables->count; ++t) {
    const SqlTableRef& table = VArray_Item<SqlTableRef>(tables, t);
    key += std::string(table.qualifier) + table.owner + table.name;
  }
  return key;
}

// Returns null when there is no back end connection or it has no cache; the callers then simply
// work without one.
hash_Table* cache_of(const CursorContext* context) {
  BackendConnection* connection = Backend_Connection(context->state.connection);
  return connection ? connection->scrKeyColumns : nullptr;
}

// On failure *copy is not touched and the partial list is freed. On success the caller owns the
// new list.
int list_copy(const VArray* source, VArray** copy) {
  VArray* made = VArray_New(sizeof(KeyColumn));
  if (!made || VArray_AppendAll(made, source) != DRV_OK) {
    VArray_Free(&made, nullptr);
    return DRVERR_MEMORY;
  }
  *copy = made;
  return DRV_OK;
}

// Flattens the keys in table order, so the columns of one table stay together.
int keys_store(CursorContext* context, const VArray* tables, const std::vector<Keys>& found) {
  ScrKeysetData* keyset = context->keyset;
  VArray_Free(&keyset->keyColumns, nullptr);
  if (!(keyset->keyColumns = VArray_New(sizeof(KeyColumn)))) return DRVERR_MEMORY;
  for (const Keys& keys : found)
    for (KeyColumn key : keys) {
      key.orderByPosition = 0;
      if (VArray_Append(keyset->keyColumns, &key) != DRV_OK) return DRVERR_MEMORY;
    }
  hash_Table* cache = cache_of(context);
  VArray* cached = nullptr;
  // The keyset already has its list at this point, so a missing cache or a failed copy is no
  // error. The cache needs its own copy because the keyset's list is freed with the keyset or when
  // the next one is stored.
  if (!cache || list_copy(keyset->keyColumns, &cached) != DRV_OK) return DRV_OK;
  const std::string key = cache_key(tables);
  if (auto* old = static_cast<VArray*>(hash_Get(cache, key.c_str()))) VArray_Free(&old, nullptr);
  // If the table does not take the copy, it still belongs to this function and is freed here.
  if (!hash_Put(cache, key.c_str(), cached)) VArray_Free(&cached, nullptr);
  return DRV_OK;
}

}  // namespace

// Allocated with calloc, so the fields start as zero and KS_DataFree must release the record with
// std::free.
int KS_DataNew(ScrKeysetData** data) {
  *data = static_cast<ScrKeysetData*>(std::calloc(1, sizeof(ScrKeysetData)));
  return *data ? DRV_OK : DRVERR_MEMORY;
}

// Drops the rows read so far but leaves keyColumns and tableCount, so the same key description can
// serve another read. statuses is released with std::free and must therefore come from the malloc
// family.
void KS_KeysReset(ScrKeysetData* data) {
  if (!data) return;
  SS_DataFree(&data->keyRows);
  std::free(data->statuses);
  data->statuses = nullptr;
  data->keyCount = 0;
  data->refetchGroups = 0;
  data->forwardNext = 1;
}

// keyColumns survives this reset too; it is replaced by the next lookup or freed by KS_DataFree.
void KS_DataReset(ScrKeysetData* data) {
  if (!data) return;
  data->tableCount = 0;
  KS_KeysReset(data);
}

// Accepts a null *data, and clears the pointer afterwards so that a second call does nothing. The
// key rows go first because they are reached through the record.
void KS_DataFree(ScrKeysetData** data) {
  if (!*data) return;
  KS_KeysReset(*data);
  VArray_Free(&(*data)->keyColumns, nullptr);
  std::free(*data);
  *data = nullptr;
}

int KS_GetKeyColDescs(CursorContext* context, const VArray* tables) {
  ScrKeysetData* keyset = context->keyset;
  // Set before the cache lookup, so that a hit, which returns early, has the count as well.
  keyset->tableCount = static_cast<uint8_t>(tables->count);
  if (hash_Table* cache = cache_of(context))
    if (auto* cached = static_cast<VArray*>(hash_Get(cache, cache_key(tables).c_str()))) {
      VArray_Free(&keyset->keyColumns, nullptr);
      return list_copy(cached, &keyset->keyColumns);
    }
  std::vector<Keys> found(static_cast<size_t>(tables->count));
  int rc = run_step(context, tables, &special_columns, &found);
  // Each later step runs only after 84. A real failure skips the remaining steps and is returned,
  // and nothing is then stored or cached.
  if (rc == kNoKeys) rc = run_step(context, tables, &unique_index, &found);
  if (rc == kNoKeys) rc = run_step(context, tables, &primary_key, &found);
  if (rc != DRV_OK) return rc;
  return keys_store(context, tables, found);
}

// Goes straight to the primary keys without consulting the cache, but stores its result there, so
// a later KS_GetKeyColDescs for the same tables can receive these keys.
int KS_GetKeyColDescs_PKeys(CursorContext* context, const VArray* tables) {
  std::vector<Keys> found(static_cast<size_t>(tables->count));
  context->keyset->tableCount = static_cast<uint8_t>(tables->count);
  if (int rc = run_step(context, tables, &primary_key, &found); rc != DRV_OK) return rc;
  return keys_store(context, tables, found);
}

void KS_CacheFree(void* cache) {
  auto* table = static_cast<hash_Table*>(cache);
  if (!table) return;
  // The lists must be freed before the table, since its entries are the way to reach them.
  hash_ForEach(
      table,
      [](void* value, const void*, void*) {
        auto* list = static_cast<VArray*>(value);
        VArray_Free(&list, nullptr);
      },
      nullptr);
  hash_Free(table);
}
