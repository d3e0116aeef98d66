// The key columns of a statement's tables: the columns by which a keyset
// cursor finds each row again. They come from the back end's best row
// identifier, else from the first unique index whose columns are all NOT
// NULL (a NULL key never finds its row), else from the primary key, and are
// cached per connection under the names of the FROM tables.
#pragma once

#include <cstdint>

#include "scrs/catalog_lookup.h"
#include "scrs/varray.h"

struct CursorContext;

inline constexpr int SCR_NO_KEY_COLUMNS = 84;  // IM909

// What a keyset cursor keeps: the FROM list's table count and the chosen
// key columns (a VArray of KeyColumn).
struct ScrStaticData;
struct ScrKeysetData {
  uint8_t tableCount;
  VArray* keyColumns;
  // The keys of an executed keyset-driven cursor, one row per result row in
  // the statement's order, and the status of each (SQL_ROW_* values).
  ScrStaticData* keyRows;
  uint16_t* statuses;
  int64_t keyCount;
  // Key groups of the re-select statement prepared on the cursor's own
  // statement (0: none prepared).
  int32_t refetchGroups;
  // The next key (1-based) a forward fetch (DRV_Fetch) reads.
  int64_t forwardNext;
};

int KS_DataNew(ScrKeysetData** data);
void KS_DataReset(ScrKeysetData* data);
void KS_DataFree(ScrKeysetData** data);
// Drops the keys of an executed cursor (the key columns stay).
void KS_KeysReset(ScrKeysetData* data);

// Chooses the key columns of the tables (a VArray of SqlTableRef, already
// resolved against the catalog) into the context's keyset: 0, 84 when a
// table has none, 15, 16 or the back end's code.
int KS_GetKeyColDescs(CursorContext* context, const VArray* tables);
// The primary-key step alone (forward-only statements with private options).
int KS_GetKeyColDescs_PKeys(CursorContext* context, const VArray* tables);

// Frees a connection's cache of key-column lists.
void KS_CacheFree(void* cache);
