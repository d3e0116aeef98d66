/*
 * Holds the process-wide pointers; the context starts null, the session record zeroed.
 */
#include "devevoza/support/runtime_context.h"

namespace {
SessionRecord g_session{};
}  // namespace

RuntimeContext* rtContext = nullptr;
SessionRecord* rtSession = &g_session;
