// The unsupported back end of the large-client libraries: registers a table
// in which every operation answers "Driver does not support this function".
#include "odbc/driver_ops.h"

namespace {

const DriverOps& unsupported_ops() {
  static const DriverOps ops = [] {
    DriverOps table{};
    DriverOps_FillUnsupported(table);
    return table;
  }();
  return ops;
}

}  // namespace

int backend_register(BackendRecord* record) {
  record->flags = 0;
  record->ops = &unsupported_ops();
  return 0;
}

int backend_detach() { return 1; }
