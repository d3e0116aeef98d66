// Installing the cursor library over a back end: the back end's table is
// copied once per process, a fixed set of its slots is replaced by the
// cursor library's operations, and the copy is handed to the ODBC layer in
// place of the back end's table. Every other slot passes straight to the
// back end.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "platform/lock.h"

// A binding record with a name (DRV_ExecDirectBound, DRV_BindCols): the
// first 16 bytes have the ParamBindInfo layout.
struct ParamBindNamed {
  ParamBindInfo info;
  const char* name;
};

// What DRV_BindCols receives through its generic argument.
struct ScrBindColsArgs {
  int32_t count;  // the low 16 bits are the number of records
  const ParamBindNamed* records;
};

// One per open connection: a copy of what the connection was opened with
// (texts duplicated; the two reserved words and the application name are
// left zero) and its back-end connection handle.
struct ScrConnEntry {
  ConnectParams params;
  BackendHandle connection;
  ScrConnEntry* next;
};

// Wraps a registration's table. The first call in the process copies the
// table, saves the back end's record and writes the overrides; every call
// then points record->ops at the cursor library's table. The flags word is
// left as the back end set it.
void SCR_WrapDriverOps(BackendRecord* record);

// The back end's record as saved by the first wrap ({0, null} before): its
// flags and its operations, with every slot it left empty answering 43.
// The cursor library calls the back end only through this record.
const BackendRecord* SCR_BackendOps();

// Process-wide locks created at installation.
kv::platform::RankedMutex& SCR_ConnListLock();
