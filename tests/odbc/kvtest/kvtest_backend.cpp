// The test back end: a small in-memory back end that grows with the ODBC
// layer, so the layer can be tested through a real driver library. For now
// it registers its operations table (every operation left empty answers
// "not capable") and has a detach hook that leaves a mark a test can see.
#include <cstdio>
#include <cstdlib>

#include "odbc/driver_load.h"
#include "odbc/driver_ops.h"

namespace {

const DriverOps kvtest_ops{};

}  // namespace

const char* driver_product_name() { return "Kestrova Vexa Test Driver"; }

int backend_register(BackendRecord* record) {
  record->flags = 0;
  record->ops = &kvtest_ops;
  return 0;
}

// With KVTEST_DETACH_MARK naming a file, appends "detached" to it, so a test
// can see that unloading reached the back end.
int backend_detach() {
  if (const char* mark = std::getenv("KVTEST_DETACH_MARK"); mark && *mark) {
    if (FILE* file = std::fopen(mark, "ae")) {
      std::fputs("detached\n", file);
      std::fclose(file);
    }
  }
  return 1;
}
