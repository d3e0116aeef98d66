// What the evaluator's RETRY, PROC-HANDLE and PROC-STATUS read of the
// running blocks and procedures, which the compiler tests never run: no
// block is running and both values are 0.
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/record_buffers.h"

ConditionRecord* rnConditionCurrent = nullptr;
int rnProcHandleValue() { return 0; }
int rnProcStatusValue() { return 0; }
