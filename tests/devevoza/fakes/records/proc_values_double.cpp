// The double of the PROC-HANDLE and PROC-STATUS values the record runtime
// keeps: each answers what the test scripted, else 0.
#include "devevoza/runtime/record_buffers.h"
#include "fake_calls.h"

int rnProcHandleValue() { return static_cast<int>(dvzfake::answer("rnProcHandleValue", 0)); }
int rnProcStatusValue() { return static_cast<int>(dvzfake::answer("rnProcStatusValue", 0)); }
