#include "devevoza/session/startup_params.h"

namespace {
StartupParams g_params;
}

StartupParams& drargs() { return g_params; }

void drargsReset() { g_params = StartupParams{}; }
