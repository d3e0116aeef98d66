// The large-client back end of the kvlarge libraries: registers the
// operations that work through the embedded session of the runtime the
// library carries, and makes that runtime's statement procedures compile
// with the compiler the library carries and run on its interpreter.
#include "devevoza/esql/compile_item.h"
#include "devevoza/esql/runtime_steps.h"
#include "devevoza/esql/statement_procs.h"
#include "drv_dvz/dvz_operations.h"

namespace {

const EsqlProcSteps& libraryProcSteps() {
  static const EsqlProcSteps steps = [] {
    EsqlProcSteps out = esqlRuntimeSteps();
    out.compileItem = esqlCompileItem;
    return out;
  }();
  return steps;
}

}  // namespace

int backend_register(BackendRecord* record) {
  esqlProcSteps = &libraryProcSteps();
  return DVZ_RegisterLargeClient(record);
}

int backend_detach() { return 1; }
