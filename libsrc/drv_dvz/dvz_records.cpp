/*
 * Turns handles into this back end's records and manages what a statement produced.
 * DVZ_SetResultColumns gives a statement its result descriptors, and DVZ_ResetStatement releases
 * them with the TableView selection.
 */
#include "drv_dvz/dvz_records.h"

#include <cstdio>

#include "odbc/error_table.h"

// The maps hold only this back end's records when it is linked, so a
// handle found in them is one of ours.
DvzConnection* DVZ_Connection(BackendHandle handle) {
  return static_cast<DvzConnection*>(Backend_Connection(handle));
}

DvzStatement* DVZ_Statement(BackendHandle handle) {
  return static_cast<DvzStatement*>(Backend_Statement(handle));
}

void DVZ_ResetStatement(DvzStatement* statement) {
  ColDescArrayFree(statement->columns, statement->columnCount);
  statement->columns = nullptr;
  statement->columnCount = 0;
  statement->fetchSource = DVZ_FETCH_REQUEST;
  statement->fetchArgument = 0;
  statement->position = 0;
  // The selected array lies in this arena, so it is released here and its pointer only needs
  // clearing.
  mpl_free(&statement->selection);
  statement->selected = nullptr;
  statement->selectedCount = 0;
  statement->text = DvzSqlText{};
}

int DVZ_SetResultColumns(DvzStatement* statement, const DvzResultColumn* columns, int count) {
  // The new array is allocated before the old one is freed, so a failure leaves the statement's
  // descriptors as they were.
  ColumnDesc* descs = ColDescArrayAlloc(count);
  if (!descs) return DRVERR_MEMORY;
  for (int i = 0; i < count; ++i) {
    const DvzResultColumn& c = columns[i];
    ColumnDesc& d = descs[i];
    // A name longer than the field is cut, still terminated.
    std::snprintf(d.name, sizeof d.name, "%s", c.name);
    d.sqlType = c.sqlType;
    d.flags = 1;  // nullable
    d.precision = c.size;
    d.displaySize = c.displaySize;
    d.internalType = c.internalType;
    d.declaredSize = c.width;
  }
  ColDescArrayFree(statement->columns, statement->columnCount);
  statement->columns = descs;
  statement->columnCount = count;
  return 0;
}
