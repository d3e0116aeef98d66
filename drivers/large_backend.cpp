// The large-client back end of the kvlarge libraries: registers the
// operations that work through the embedded session of the runtime the
// library carries.
#include "drv_dvz/dvz_operations.h"

int backend_register(BackendRecord* record) { return DVZ_RegisterLargeClient(record); }

int backend_detach() { return 1; }
