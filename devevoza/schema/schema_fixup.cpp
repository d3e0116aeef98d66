// The schema fix-up after DDL, which applies a replayed change set.
#include "devevoza/schema/change_log.h"
#include "devevoza/session/messages.h"

int sffix(int, int64_t) {
  msgt("%BFatal: sffix: the schema fix-up after DDL is not built yet.", {});
  return -1;
}
