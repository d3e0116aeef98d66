// Error reporting of the regular-expression engine, kept in a module of its
// own so that the logged source position names it.
#include "util/log.h"
#include "util/regexp.h"

void re_error(const char* message) {
  util_log(5, __FILE__, __LINE__, "regexp: %s", message ? message : "(no message)");
}
