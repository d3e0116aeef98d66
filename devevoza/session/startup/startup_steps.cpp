// The two start-up steps of the session that the embedded-SQL layer's
// start-up sequence calls: the arguments, the settings source, the
// installation directories and the message file first; then the code
// pages, the temporary stack and DVZPATH.
#include <cstring>
#include <string>

#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/dvzpath.h"
#include "devevoza/session/install_dirs.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup.h"
#include "devevoza/session/startup_args.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace {

StartupArgs g_args;
std::string g_user;
std::string g_terminal;
const char* g_language = "?";

int absentEntry(...) { return 0; }

char* poolCopy(const std::string& text) {
  char* copy = static_cast<char*>(poolAllocRaw(&sessionPool, text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

AbsentEntry rtAbsentEntries[kAbsentEntryCount];

StartupArgs& rtStartupArgsRecord() { return g_args; }
const char* rtSessionUser() { return g_user.c_str(); }
const char* rtTerminalName() { return g_terminal.c_str(); }
const char* rtLanguage() { return g_language; }

void rtFillAbsentEntries() {
  for (AbsentEntry& entry : rtAbsentEntries) entry = absentEntry;
}

int rtStartupArgs(int argc, char** argv) {
  g_args.count = argc;
  g_args.vector = argv;
  g_args.cutIndex = 0;
  // The words after "-Wa" belong to the application: every later reader of
  // the stored vector stops there, and they are kept for the settings-file
  // lookup (-name) below.
  drargs().wrapperArgs.clear();
  for (int i = 0; argv && i < argc && argv[i]; ++i) {
    if (std::strcmp(argv[i], "-Wa") == 0) {
      argv[i] = nullptr;
      g_args.cutIndex = i;
      for (int j = i + 1; j < argc && argv[j]; ++j) drargs().wrapperArgs.emplace_back(argv[j]);
      break;
    }
  }
  if (g_args.prescan && argv && drargsPrescan(argv) == 0) drexit(kDrexitStartup, kExitError);
  if (iniLocateFile() == 0) drexit(kDrexitStartup, kExitError);

  *rtSession = SessionRecord{};
  envGetDlc(rtContext);
  envGetDlcDb(rtContext);
  osSetCtrlHandler();

  if (msgOpen(nullptr) != 0) {
    if (esqlModeWord.load() == 0) drexit(kDrexitStartup, kExitError);
    return 1;  // the failure message has been queued for the caller
  }

  rtFillAbsentEntries();
  g_user = osUserName();
  const char* console = osConsoleName(0);
  g_terminal = console ? console : "batch";
  return 0;
}

int rtStartupEnv() {
  if (cpSessionInit() != 0) return -1;
  tstkCreate();
  dvzpathBuild(rtContext, 0);
  StartupParams& p = drargs();
  if (p.web && drargsHas(StartupKey::NoWeb)) p.web = false;
  if (p.web) drargsSet(StartupKey::NoBrowser, "");
  g_language = poolCopy(drargsText(StartupKey::Language));
  return 0;
}
