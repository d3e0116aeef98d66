// Where message lines end: the display routine (the embedded-SQL queue and
// the database log), the event-log sink and the client log.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "devevoza/support/msg_args.h"

struct RuntimeContext;
struct DbConnectRecord;

// Callback 1 of the message layer: queues the line for the embedded-SQL
// caller, and writes logged lines to the database log. 0, or the result of
// the databases' log entries.
int msgDisplayText(RuntimeContext* context, int route, const char* text, int length,
                   const char* end);
// A database-log line through the current connection's own log file: 0, or
// -1 without an open log file.
int dbLogWriteClient(const char* text);
// The 11-character label that starts a database-log line ("Usr    12: "),
// or "" for a connection of no listed kind.
std::string dbLogLabel(const DbConnectRecord* record);
// The event category of a connection (14: none or any other).
int eventCategory(const DbConnectRecord* record);

// Callback 7 of the message layer.
void eventLogSink(int flags, int number, const char* text);
// Reports one event as the level ("none", "brief", "normal", "full"; empty
// is "normal") asks; the second text may be null.
void eventLogWrite(const char* prefix, int category, const char* level, int flags, int eventId,
                   const char* first, const char* second);
// Where events go: syslog by default, or appended to a file as
// "source|type|category|id|first|second" lines (null: back to syslog).
void eventLogSetFile(const char* path);

// The client log (-clientlog).
int logInit();
void logMsgn(int level, const char* tag, int number, std::initializer_list<MsgArg> args = {});
void logMsgt(int level, const char* tag, const char* format, std::initializer_list<MsgArg> args = {});
void logWriteLine(const char* text);
void logShutdown();
