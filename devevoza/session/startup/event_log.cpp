// The event-log sink: messages reported as events as -evtlevel asks. This
// platform has no event service: an event goes to syslog under its source
// name (or to a file the tests name), so registering a source only names it.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

#include "devevoza/session/db_connect.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/path.h"
#include "devevoza/support/runtime_context.h"

namespace {

constexpr int kEventError = 1;
constexpr int kEventWarning = 2;
constexpr int kEventInformation = 4;
constexpr size_t kEventTextMax = 594;
constexpr int kMsgDatabasePath = 5199;
constexpr size_t kEventPathMax = 4096;

bool g_sinkRunning = false;
bool g_writerRunning = false;
std::string g_file;

struct Reentry {
  explicit Reentry(bool& flag) : flag_(flag) { flag_ = true; }
  ~Reentry() { flag_ = false; }
  bool& flag_;
};

int eventType(int flags) {
  if (flags & kMsgWarning) return kEventWarning;
  if (flags & kMsgFatal) return kEventError;
  return kEventInformation;
}

bool reported(const std::string& level, int type, int flags) {
  if (level == "none") return false;
  if (type != kEventInformation) return true;
  return level == "full" || (level == "normal" && (flags & kMsgLogRoute));
}

void report(const std::string& source, int type, int category, int eventId, const char* first,
            const char* second) {
  if (!g_file.empty()) {
    if (std::FILE* file = std::fopen(g_file.c_str(), "ae")) {
      std::fprintf(file, "%s|%d|%d|%d|%s|%s\n", source.c_str(), type, category, eventId, first,
                   second);
      std::fclose(file);
    }
    return;
  }
  // The source leads the text: openlog would change the host application's
  // own syslog name.
  int priority = type == kEventError ? LOG_ERR : type == kEventWarning ? LOG_WARNING : LOG_INFO;
  syslog(LOG_USER | priority, "%s: %s %s", source.c_str(), first, second);
}

// The database file name without its directory, upper-cased.
std::string sourcePrefix(const DbConnectRecord* record) {
  if (!record || record->dbName.empty()) return "";
  std::string name = record->dbName.substr(record->dbName.find_last_of("/\\") + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

void eventLogSetFile(const char* path) { g_file = path ? path : ""; }

void eventLogWrite(const char* prefix, int category, const char* level, int flags, int eventId,
                   const char* first, const char* second) {
  if (g_writerRunning) return;
  Reentry running(g_writerRunning);
  std::string wanted = level && *level ? level : "normal";
  int type = eventType(flags);
  if (!reported(wanted, type, flags)) return;
  std::string source = prefix && *prefix ? std::string(prefix) + "_DEVEVOZA" : "DEVEVOZA";
  // Two strings always travel: a lone text is followed by one blank.
  report(source, type, category, eventId, first ? first : "", second ? second : " ");
}

void eventLogSink(int flags, int number, const char* text) {
  if (g_sinkRunning) return;
  Reentry running(g_sinkRunning);
  DbConnectRecord* record = dbctxCurrent();
  std::string event = dbLogLabel(record) + (text ? text : "");
  if (event.size() > kEventTextMax) event.resize(kEventTextMax);
  std::string prefix = sourcePrefix(record);
  const std::string& level = drargs().eventLevel;
  if (record && !record->dbName.empty()) {
    char path[kEventPathMax];
    if (!pathMakeAbsolute(path, sizeof path, record->dbName.c_str(), ""))
      std::snprintf(path, sizeof path, "%s", record->dbName.c_str());
    char where[kMsgLineMax + 1];
    msgnText(rtContext, kMsgDatabasePath, where, {path});
    eventLogWrite(prefix.c_str(), eventCategory(record), level.c_str(), flags, number, where,
                  event.c_str());
    return;
  }
  eventLogWrite(prefix.c_str(), eventCategory(record), level.c_str(), flags, number,
                event.c_str(), nullptr);
}
