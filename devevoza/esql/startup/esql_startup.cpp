// The embedded-SQL layer's start of the runtime and its connect: the
// process's one session, the mode word, the start-up sequence over the
// session's steps and the connect of the databases a text names. A library
// of its own, so that test programs keep the recording double of this file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/esql/esql.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/runtime/session_hooks.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/startup.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text_4gl.h"

std::atomic<uint32_t> esqlModeWord{0};

namespace {

std::unique_ptr<EsqlSession> g_esqlSession;
// The runtime's one static context record, bound at start-up.
RuntimeContext g_esqlContextRecord{};
RuntimeContext* g_esqlContext = &g_esqlContextRecord;
MsgnEntry g_esqlMsgnCell = nullptr;

void writeNoPrimary(RuntimeContext*, int, const char*, int, const char*, int) {}

// The message callbacks: the primary output writes nothing (the messages
// reach the caller through the queue), the display routine, the exit and
// the event-log sink.
void registerEsqlCallbacks() {
  MsgCallbacks callbacks{};
  callbacks.primary = writeNoPrimary;
  callbacks.display = msgDisplayText;
  callbacks.exit = drexit;
  callbacks.secondary = eventLogSink;
  MsgRegistration block{rtSession, 1, &g_esqlMsgnCell, nullptr};
  rtSetCallbacks(&callbacks, &block, 0);
}

constexpr size_t kMaxStartupWords = 100;
constexpr int kStartupStatusFailed = -1;
// Database parameters only, in a new database context without a startup file.
constexpr int kConnectParseFlags = 0x10c;
constexpr int kConnectCheck = 1;
// The application whose start-up runs the pre-scan on its argument vector.
constexpr const char* kPrescanApplication = "VUZED";

// The session's own slot is current while its temp-table database is made:
// the dummy entry that stands for the session, then the VUDURURER database
// every procedure refers to as database 0. False when it cannot connect.
bool connectSessionTempTables() {
  dbPushCurrent(0);
  dbCreateSessionDb();
  const DbCacheEntry* temp =
      dbConnectLogical(nullptr, 0, -1, 0, kTempTablesName, kTempTablesName, nullptr, nullptr);
  dbPopCurrent();
  return temp != nullptr;
}

// The databases connected before a connect starts.
std::vector<const DbConnEntry*> connectedDatabases() {
  std::vector<const DbConnEntry*> entries;
  for (const DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next) entries.push_back(entry);
  return entries;
}

// Undoes what a failed connect did: the databases of its text that opened
// before one failed are disconnected. The caller gets no connection for
// them, so nothing else would ever close them.
void undoPartialConnect(const std::vector<const DbConnEntry*>& before) {
  std::vector<std::string> opened;
  bool others = false;
  for (const DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next) {
    if (std::find(before.begin(), before.end(), entry) == before.end())
      opened.emplace_back(entry->logicalName);
    else if (!(entry->flags & kConnTempTables))
      others = true;
  }
  if (opened.empty()) return;
  // The connect read them in the session's transaction, which keeps a
  // database until it ends. With no other database connected it holds
  // nothing else and is undone now, so they close at once; otherwise they
  // close when it ends (the next commit or rollback).
  if (!others) esqlUndoLevel();
  for (const std::string& name : opened) dbDisconnectByName(name.c_str());
}

}  // namespace

EsqlSession* esqlSession() { return g_esqlSession.get(); }

bool esqlSessionBusy() {
  return esqlModeWord.load() != 0 && g_esqlSession && (g_esqlSession->flags & kEsqlInCall) != 0;
}

int rtStartup(int argc, char** argv, const char* optionText, size_t length, int restart) {
  (void)restart;
  // The caller's words, then at most 100 words of the option text.
  std::vector<std::string> words;
  std::istringstream text(std::string(optionText ? optionText : "", length));
  for (std::string word; words.size() < kMaxStartupWords && text >> word;) words.push_back(word);
  std::vector<char*> vector(argv, argv + argc);
  for (std::string& word : words) vector.push_back(word.data());
  vector.push_back(nullptr);
  if (rtStartupArgs(static_cast<int>(vector.size() - 1), vector.data()) != 0) return 1;

  // The session runs embedded from here on, in batch mode.
  constexpr uint8_t kSessionEmbedded = 4;
  if (rtContext && rtContext->sessionMode) *rtContext->sessionMode = kSessionEmbedded;
  drargs().batch = true;
  bool failed = false;
  if (length > 0) failed = drargsParseString(optionText, length, kParseStartupFile) != 0;
  if (!failed)
    failed = drargsParse(vector.data(), length > 0 ? kParseFromText
                                                   : kParseFromText | kParseStartupFile) != 0;
  if (!failed) failed = drargsCheck(0) != 0;
  if (!failed) failed = rtStartupEnv() != 0;
  rnSessionStart(nullptr);
  rnInstallSessionHooks();
  if (failed) drexit(kDrexitStartup, kExitError);

  static const StatementHandlerRow kEsqlRow{esqlStatementHandler, kEsqlStatementCode};
  rnSetFunctionEntries(&kEsqlRow, 1);
  if (dbSlotsInit(1) != 0) return -1;
  ncsInit(nullptr, drargs().databases + 2, drargs().messageBuffer);
  if (drConnectStartupDbs("", -1, 1) != 0) return -1;
  dbctxInitSession();
  if (!connectSessionTempTables()) return -1;
  utNopStartup();
  rnSessionInitFiles();
  return 0;
}

int esqlStartup(int argc, char** argv, const char* optionText, const char* application,
                int restart) {
  rtCtxInit(&g_esqlContext, false, false);
  registerEsqlCallbacks();
  if (application && std::strcmp(application, kPrescanApplication) == 0)
    rtStartupArgsRecord().prescan = true;
  g_esqlSession = std::make_unique<EsqlSession>();
  g_esqlSession->flags |= kEsqlInCall;
  esqlModeWord |= kEsqlModeStarted;
  int result = 0;
  try {
    size_t length = optionText ? std::strlen(optionText) : 0;
    result = rtStartup(argc, argv, optionText, length, restart);
    if (result == 0) {
      rnEtime(true);
      g_esqlSession->transactionLevel = tmPushLevel(true);
      drargs().batch = true;
    }
    g_esqlSession->status = result == 0 ? 0 : kStartupStatusFailed;
  } catch (const RuntimeUnwind&) {
    g_esqlSession->status = kEsqlStatusUnwound;
    result = -3;
  }
  g_esqlSession->flags &= ~kEsqlInCall;
  return result;
}

int esqlConnect(const char* text) {
  const std::string connectText = text ? text : "";
  return esqlOperation([&] {
    esqlErrorWord = kEsqlErrorNone;
    const std::vector<const DbConnEntry*> before = connectedDatabases();
    bool ok = drargsParseString(connectText.c_str(), connectText.size(), kConnectParseFlags) == 0 &&
              drargsCheck(kConnectCheck) == 0 && drConnectStartupDbs("", -1, 1) == 0;
    if (!ok) undoPartialConnect(before);
    return esqlFinish(ok);
  });
}

// Statement code 127: running a compiled embedded-SQL statement through the
// interpreter's statement table is not there yet; it ends the session's
// call rather than answer success for a statement it did not run.
int esqlStatementHandler(CompiledStatement*) {
  msgt("%BFatal: esqlStatementHandler: running embedded-SQL statements is not built yet.", {});
  rtUnwind(2);
}
