// The option entry of the embedded-SQL double, an object of its own: a
// program that links the real embedded-SQL layer ahead of the double takes
// the layer's. Options 1 and 2 make the callback and its value the active
// pair at once, so that tests of the lock wait need no request.
#include "devevoza/esql/esql.h"
#include "fake_calls.h"

int esqlSetOption(int option, intptr_t value) {
  const int result = static_cast<int>(dvzfake::answer("esqlSetOption", 0, {option, static_cast<int64_t>(value)}));
  EsqlSession* session = esqlSession();
  if (!session) return result;
  if (option == 1) session->lockWait = reinterpret_cast<EsqlLockWait>(value);
  if (option == 2) session->lockWaitMode = static_cast<int>(value);
  return result;
}
