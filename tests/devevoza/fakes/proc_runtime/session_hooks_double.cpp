// The start-up's installation of the runtime's hooks, recorded.
#include "devevoza/runtime/session_hooks.h"
#include "fake_calls.h"

void rnInstallSessionHooks() { dvzfake::answer("rnInstallSessionHooks", 0, {}); }
