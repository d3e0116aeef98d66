// The double of the startup databases' connect. A file of its own, so that a
// test program of the real connection manager still takes the other doubles.
#include "devevoza/session/startup.h"
#include "fake_calls.h"

int drConnectStartupDbs(const char* text, int number, int flags) {
  return static_cast<int>(dvzfake::answer("drConnectStartupDbs", 0, {text, number, flags}));
}
