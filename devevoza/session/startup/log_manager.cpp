// The client log manager (-clientlog): "CONN" entries and other log lines.
// The log library is built in: its six entries write the -clientlog file
// through util/log's file channel at the -logginglevel level.
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "devevoza/session/log_manager.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/messages/msg_context.h"
#include "devevoza/support/runtime_context.h"
#include "util/log.h"

namespace {

// The mask bit of the client log's channel: other logging of the process
// that names a mask does not reach it.
constexpr uint32_t kClientLogBit = 0x40000000;
constexpr int kChannelLevel = 6;  // every entry is written at the logger's info level

struct LogProperties {
  const char* file;
  int append;
  int level;
  int threshold;
  int entryTypes;
};

// The built-in log library: the six entries the log manager binds.
struct LogLibrary {
  int (*open)(LogChannel** context, const LogProperties& properties);
  void (*close)(LogChannel* context);
  void (*write)(LogChannel* context, int level, const char* process, const char* tag,
                const char* text);
  void (*dump)(LogChannel* context);
  int (*getProperties)(LogChannel* context, LogProperties* properties);
  int (*setProperties)(LogChannel* context, const LogProperties& properties);
};

int ehnLogOpen(LogChannel** context, const LogProperties& p) {
  if (!p.append) {
    // Without -logappend the log starts empty.
    int fd = ::open(p.file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    ::close(fd);
  }
  *context = log_channel_file(p.file, kChannelLevel, kClientLogBit,
                              LOG_STYLE_DATE_LINES | LOG_STYLE_TIMESTAMP);
  return *context ? 0 : -1;
}
void ehnLogClose(LogChannel* context) { log_channel_close(context); }
void ehnLogWrite(LogChannel*, int, const char* process, const char* tag, const char* text) {
  util_log_mask(kChannelLevel, nullptr, 0, kClientLogBit, "%s %-4s %s", process, tag, text);
}
void ehnLogDump(LogChannel*) {}
int ehnLogGetProperties(LogChannel*, LogProperties*) { return 0; }
int ehnLogSetProperties(LogChannel*, const LogProperties&) { return 0; }

constexpr LogLibrary kLibrary = {ehnLogOpen,          ehnLogClose,         ehnLogWrite,
                                 ehnLogDump,          ehnLogGetProperties, ehnLogSetProperties};

struct LogState {
  bool bound = false;
  int level = 0;
  int entryTypes = 0;
  const char* process = "";
  LogChannel* channel = nullptr;
};
LogState g_log;

void bindOnce() {
  if (!g_log.bound) logInit();
}

void writeEntry(int level, const char* tag, const char* text) {
  if (g_log.channel) kLibrary.write(g_log.channel, level, g_log.process, tag, text);
}

}  // namespace

int logInit() {
  g_log.bound = true;
  StartupParams& p = drargs();
  bool appServer = rtSession && rtSession->appServer;
  if (p.clientLog.empty() && !appServer && !p.web) {
    g_log.level = g_log.entryTypes = 0;
    drargsSet(StartupKey::LoggingLevel, "0");
    return 0;
  }
  if (!p.clientLog.empty()) {
    int level = drargsNumber(StartupKey::LoggingLevel);
    int result = 0;
    if (level != 0) {
      LogProperties properties{p.clientLog.c_str(), drargsNumber(StartupKey::LogAppend), level,
                               drargsNumber(StartupKey::LogThreshold), drargsNumber(StartupKey::LogEntryTypes)};
      result = kLibrary.open(&g_log.channel, properties) == 0 ? 0 : -1;
    }
    g_log.level = result == 0 ? level : 0;
    if (result != 0 || level == 0) drargsSet(StartupKey::LoggingLevel, "0");
    g_log.process = "4GL";
    return result;
  }
  // The web mode: its logger is an entry of the absent user-interface layer.
  g_log.level = drargsNumber(StartupKey::LoggingLevel);
  g_log.entryTypes = drargsNumber(StartupKey::LogEntryTypes);
  g_log.process = "WS";
  return 0;
}

void logMsgn(int level, const char* tag, int number, std::initializer_list<MsgArg> args) {
  bindOnce();
  if (g_log.level == 0 || level > g_log.level) return;
  char text[kMsgLineMax + 1];
  msgnText(rtContext, number, text, args);
  writeEntry(level, tag, text);
}

void logMsgt(int level, const char* tag, const char* format, std::initializer_list<MsgArg> args) {
  bindOnce();
  if (g_log.level == 0 || level > g_log.level) return;
  char text[kMsgLineMax + 1];
  MsgArgCursor cursor(MsgArgs(args.begin(), args.size()));
  msgFormat(text, format ? format : "", cursor, 0);
  writeEntry(level, tag, text);
}

void logWriteLine(const char* text) {
  bindOnce();
  if (g_log.level > 0) writeEntry(0, "--", text);
}

void logShutdown() {
  if (g_log.channel) kLibrary.close(g_log.channel);
  g_log = LogState{};
}

int lgLevel() {
  bindOnce();
  return g_log.level;
}

void lgMessage(const char* kind, int number, std::initializer_list<MsgArg> args) {
  constexpr int kConnLevel = 2;
  logMsgn(kConnLevel, kind, number, args);
}
