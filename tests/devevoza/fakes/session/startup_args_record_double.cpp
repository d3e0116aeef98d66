// Test double of the session's argument record, for programs that link the
// session's start-up steps as doubles; a program with the real steps takes
// their record.
#include "devevoza/session/session_state.h"

StartupArgs& rtStartupArgsRecord() {
  static StartupArgs args;
  return args;
}
