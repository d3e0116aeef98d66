// The console handler: console events set condition bits. This platform
// has no console events; with the ConsoleSignals setting the signals that
// stand for them are caught (SIGINT for CTRL_C, SIGTERM and SIGHUP for
// CTRL_CLOSE and CTRL_SHUTDOWN), and the handler chains to the one it
// replaced.
#include <atomic>
#include <csignal>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>

#include "devevoza/session/session_state.h"
#include "devevoza/session/settings.h"
#include "devevoza/support/condition.h"

namespace {

std::atomic<bool> g_logoff{false};
std::atomic<bool> g_installed{false};

struct Caught {
  int signal;
  int event;
  struct sigaction previous;
};
Caught g_caught[] = {{SIGINT, kCtrlC, {}}, {SIGTERM, kCtrlClose, {}}, {SIGHUP, kCtrlShutdown, {}}};

void onSignal(int signal, siginfo_t* info, void* context) {
  for (Caught& c : g_caught) {
    if (c.signal != signal) continue;
    consoleCtrlHandler(c.event);
    if (c.previous.sa_flags & SA_SIGINFO) {
      if (c.previous.sa_sigaction) c.previous.sa_sigaction(signal, info, context);
    } else if (c.previous.sa_handler != SIG_DFL && c.previous.sa_handler != SIG_IGN) {
      c.previous.sa_handler(signal);
    }
  }
}

bool settingOn(const std::unique_ptr<std::string>& value) {
  return value && !value->empty() && *value != "0" && strcasecmp(value->c_str(), "no") != 0 &&
         strcasecmp(value->c_str(), "off") != 0;
}

}  // namespace

int consoleCtrlHandler(int event) {
  switch (event) {
    case kCtrlC:
      condSetBit10();
      break;
    case kCtrlBreak:
    case kCtrlClose:
    case kCtrlShutdown:
      // A log-off before the event only clears its mark.
      if (g_logoff.exchange(false)) break;
      condSetBit10OrDefer();
      break;
    case kCtrlLogoff:
      g_logoff = true;
      break;
    default:
      break;
  }
  return 1;
}

bool rtLogoffMark() { return g_logoff.load(); }

void osSetCtrlHandler() {
  if (g_installed.exchange(true)) return;
  if (!settingOn(iniGetStartup(kConsoleSignalsSetting))) return;
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (Caught& c : g_caught) ::sigaction(c.signal, &action, &c.previous);
}
