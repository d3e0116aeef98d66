/*
 * Fills the install directory, the database install directory and the message path in the runtime
 * context. Each is set at most once, as a session-pool copy, and a field already set is left
 * alone. The settings source must be chosen first, because the two directories may come from the
 * Startup section.
 */
#include "devevoza/session/install_dirs.h"

#include <cstring>
#include <memory>
#include <string>

#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/os_env.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace {

// A session-pool copy; null when the pool refuses.
char* poolCopy(std::string_view text) {
  char* copy = static_cast<char*>(poolAllocRawNoFail(&sessionPool, text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The [Startup] setting, else the environment variable of the same name.
std::string settingOrEnvironment(const char* name) {
  if (std::unique_ptr<std::string> setting = iniGetStartup(name)) return *setting;
  const char* value = osGetEnv(name);
  return value ? value : "";
}

}  // namespace

void envGetDlc(RuntimeContext* context) {
  if (!context || context->dlc) return;
  std::string dlc = drargs().zdlc;
  if (dlc.empty()) dlc = settingOrEnvironment("DLC");
  // One trailing separator goes, so "/opt/dlc/" becomes "/opt/dlc" and joins cleanly with "/bin";
  // the size test keeps a lone "/".
  if (dlc.size() > 1 && (dlc.back() == '/' || dlc.back() == '\\')) dlc.pop_back();
  if (dlc.empty()) dlc = kDefaultDlc;
  context->dlc = poolCopy(dlc);
}

void envGetDlcDb(RuntimeContext* context) {
  if (!context || context->dlcdb) return;
  std::string dlcdb = settingOrEnvironment("DLCDB");
  // There is no default here: the field stays null when neither source names a directory.
  if (!dlcdb.empty()) context->dlcdb = poolCopy(dlcdb);
}

void envSetMsgPath(RuntimeContext* context, const char* path) {
  if (!context || context->msgPath || !path || !*path) return;
  context->msgPath = poolCopy(path);
}
