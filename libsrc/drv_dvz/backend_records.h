// What every back end of this system lays out the same way: its three
// handle maps and the head of its server, connection and statement records.
//
// Exactly one back end is linked into a driver library, so the maps are
// process-wide. The cursor library looks every back-end handle it receives
// up in them and keeps its own state in the records' shared heads; the
// shared back-end helpers (cursor names, parameter datasets, descriptor
// copies, message lists) work on the same heads. A back end derives its
// records from these and stores pointers to the base in the maps.
#pragma once

#include <cstdint>

#include "drv_dvz/dae.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "odbc/handle_map.h"

inline constexpr uint32_t TAG_BACKEND_SERVER = 0xAAAA;
inline constexpr uint32_t TAG_BACKEND_CONNECTION = 0xBBBB;
inline constexpr uint32_t TAG_BACKEND_STATEMENT = 0xCCCC;

struct DvzDiagRecord;
struct hash_Table;
struct ScrConnEntry;
struct CursorContext;

// A handle's pending diagnostics. While keep is set a posting appends to
// the list instead of replacing it.
struct DvzDiagList {
  int32_t keep = 0;
  DvzDiagRecord* head = nullptr;
};

struct BackendServer {
  ScrConnEntry* scrConnections = nullptr;  // the cursor library's connection entries
  DvzDiagList diag;
};

struct BackendConnection {
  DvzDiagList diag;
  BackendHandle scrServer = 0;         // set by the cursor library at connect
  hash_Table* scrKeyColumns = nullptr;  // the cursor library's key-column cache
};

struct BackendStatement {
  BackendConnection* connection = nullptr;
  DvzDiagList diag;
  CursorContext* cursor = nullptr;  // the cursor library's context, made at allocation
  char* cursorName = nullptr;       // heap text
  Dataset* params = nullptr;        // the parameter dataset attached by DRV_SetParams (owned)
  ColumnDesc* columns = nullptr;    // result descriptors (owned)
  int32_t columnCount = 0;
  ColumnDesc* paramDescs = nullptr;  // parameter descriptors (owned)
  int32_t paramCount = 0;
  int64_t maxLength = 0;  // SQL_ATTR_MAX_LENGTH, 0 for none; applied to fetched rows
  DaeExchange dae;        // the data-at-execution exchange (owned data)
};

struct BackendMaps {
  HandleMap servers;
  HandleMap connections;
  HandleMap statements;
};

// The three maps, created on first use (without locks of their own: every
// back-end call runs under the global driver lock).
BackendMaps& backend_maps();

// Lookups; null for an unknown handle.
BackendServer* Backend_Server(BackendHandle handle);
BackendConnection* Backend_Connection(BackendHandle handle);
BackendStatement* Backend_Statement(BackendHandle handle);

// Handing out and withdrawing handles. Insert returns 0, 16 or 131.
int Backend_AddServer(BackendServer* server, BackendHandle* handle);
int Backend_AddConnection(BackendConnection* connection, BackendHandle* handle);
int Backend_AddStatement(BackendStatement* statement, BackendHandle* handle);
void Backend_Remove(BackendHandle handle);

// Frees what the shared statement head owns (cursor name, parameter
// dataset, data-at-execution exchange, descriptors, diagnostics); the
// cursor context is the cursor library's and must be gone already.
void BackendStatement_FreeShared(BackendStatement* statement);
