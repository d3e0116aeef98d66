// The test double of the embedded-SQL layer. Its start-up entry runs the
// layer's start-up sequence over whatever doubles or real subsystems the
// test links, and its try block is the recovery point: an unwind from
// anywhere in the sequence lands here and is recorded as "recovery" with
// its status.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/startup.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"

using dvzfake::answer;

std::atomic<uint32_t> esqlModeWord{0};

namespace {

std::unique_ptr<EsqlSession> g_session;
// The runtime's one static context record, bound at start-up.
RuntimeContext g_contextRecord{};
RuntimeContext* g_context = &g_contextRecord;
MsgnEntry g_msgnCell = nullptr;

void writeNothing(RuntimeContext*, int, const char*, int, const char*, int) {}

// The message callbacks the layer registers: the display routine, the exit
// and the event-log sink; the primary output writes nothing.
void registerCallbacks() {
  MsgCallbacks callbacks{};
  callbacks.primary = writeNothing;
  callbacks.display = msgDisplayText;
  callbacks.exit = drexit;
  callbacks.secondary = eventLogSink;
  MsgRegistration block{rtSession, 1, &g_msgnCell, nullptr};
  rtSetCallbacks(&callbacks, &block, 0);
}

constexpr size_t kMaxOptionWords = 100;
constexpr int kStatusFailed = -1;

}  // namespace

EsqlSession* esqlSession() { return g_session.get(); }

bool esqlSessionBusy() {
  return esqlModeWord.load() != 0 && g_session && (g_session->flags & kEsqlInCall) != 0;
}

int rtStartup(int argc, char** argv, const char* optionText, size_t length, int restart) {
  dvzfake::record("rtStartup", {argc, std::string(optionText ? optionText : "", length), restart});
  // The caller's words, then at most 100 words of the option text.
  std::vector<std::string> words;
  std::istringstream text(std::string(optionText ? optionText : "", length));
  for (std::string word; words.size() < kMaxOptionWords && text >> word;) words.push_back(word);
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
  if (failed) drexit(kDrexitStartup, kExitError);

  static const StatementHandlerRow kEsqlRow{esqlStatementHandler, kEsqlStatementCode};
  rnSetFunctionEntries(&kEsqlRow, 1);
  if (dbSlotsInit(1) != 0) return -1;
  ncsInit(nullptr, drargs().databases + 2, drargs().messageBuffer);
  if (drConnectStartupDbs("", -1, 1) != 0) return -1;
  return 0;
}

int esqlStartup(int argc, char** argv, const char* optionText, const char* application,
                int restart) {
  dvzfake::record("esqlStartup", {argc, optionText, application, restart});
  rtCtxInit(&g_context, false, false);
  registerCallbacks();
  g_session = std::make_unique<EsqlSession>();
  g_session->flags |= kEsqlInCall;
  esqlModeWord |= kEsqlModeStarted;
  int result = 0;
  try {
    size_t length = optionText ? std::strlen(optionText) : 0;
    result = rtStartup(argc, argv, optionText, length, restart);
    g_session->status = result == 0 ? 0 : kStatusFailed;
  } catch (const RuntimeUnwind& unwind) {
    dvzfake::record("recovery", {unwind.status});
    g_session->status = kEsqlStatusUnwound;
    result = -3;
  }
  g_session->flags &= ~kEsqlInCall;
  return result;
}

int esqlConnect(const char* text) {
  if (rtCheckSessionUsable() != 0) return -1;
  return static_cast<int>(answer("esqlConnect", 0, {text}));
}

namespace dvzfake {
// Gives a test the embedded-SQL session without the start-up (its lock-wait
// callback, its mode); false takes it away.
EsqlSession* esql_session(bool open) {
  if (!open) g_session.reset();
  else if (!g_session) g_session = std::make_unique<EsqlSession>();
  return g_session.get();
}
}  // namespace dvzfake

int DVZ_LockWait(int mode, const char* holder, const char* place) {
  return static_cast<int>(answer("DVZ_LockWait", -mode, {mode, holder, place}));
}

int esqlStatementHandler(CompiledStatement* statement) {
  return static_cast<int>(
      answer("esqlStatementHandler", 0, {static_cast<const void*>(statement)}));
}
