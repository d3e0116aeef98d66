// The double of the connection manager's use-count operations: records each
// operation and answers what the test scripted.
#include "devevoza/session/conn_manager.h"
#include "fake_calls.h"

int dbUseOpAll(int operation) {
  return static_cast<int>(dvzfake::answer("dbUseOpAll", 0, {operation}));
}
