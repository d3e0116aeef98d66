#include "drv_dvz/dvz_records.h"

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
  mpl_free(&statement->selection);
  statement->selected = nullptr;
  statement->selectedCount = 0;
  statement->text = DvzSqlText{};
}
