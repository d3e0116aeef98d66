// The test program's back end, registered by the ODBC layer's load step
// through the shared registration path: a table of the shared statement
// operations, so the tests see what the cursor library does with it.
#include "backend_stub.h"

#include "drv_dvz/dvz_shared.h"
#include "odbc/driver_load.h"

const DriverOps& stub_table() {
  static const DriverOps ops = [] {
    DriverOps t{};
    t.DRV_GetCursorName = &DVZ_GetCursorName;
    t.DRV_SetCursorName = &DVZ_SetCursorName;
    t.DRV_SetParams = &DVZ_SetParams;
    t.reserved14 = &DVZ_Reserved14;
    t.DRV_DescribeCols = &DVZ_DescribeCols;
    t.DRV_DescribeParams = &DVZ_DescribeParams;
    t.DRV_BindParams = &DVZ_BindParamsNothing;
    t.DRV_GetData = &DVZ_GetDataNotCapable;
    t.DRV_Cancel = &DVZ_CancelNothing;
    return t;
  }();
  return ops;
}

const char* driver_product_name() { return "Kestrova back-end helper tests"; }
int backend_register(BackendRecord* record) { return DVZ_RegisterBackEnd(record, &stub_table()); }
int backend_detach() { return 1; }
