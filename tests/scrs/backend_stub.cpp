// The test program is a driver library's process too: the ODBC layer's load
// step registers this back end, the recording fake, through the shared
// registration path, so the cursor library wraps the fake from the start.
#include "drv_dvz/dvz_shared.h"
#include "odbc/driver_load.h"
#include "recording_backend.h"

const char* driver_product_name() { return "Kestrova cursor library tests"; }
int backend_register(BackendRecord* record) { return DVZ_RegisterBackEnd(record, &fake::table()); }
int backend_detach() { return 1; }
