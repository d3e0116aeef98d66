// The runtime's context record and the session record: the two records of
// session-wide state every runtime routine reaches through a process-wide
// pointer. The session's start-up fills them; the support library reads the
// directory lists, the stream list and the write-error state from the
// context.
#pragma once

#include <cstdint>

struct Pool;
struct Stream;
struct DbConnectRecord;

// Called with message 291 when a stream's buffered output cannot be
// written; the session installs it at start-up.
using StreamWriteErrorHook = void (*)(int message);

struct RuntimeContext {
  char* dlc;                      // installation directory (one entry), session pool text
  char* dvzpath;                  // comma-separated directory list
  char* dlcdb;                    // database directory, or null
  DbConnectRecord** currentDb;    // the cell holding the current connection record
  Pool* pool;                     // the session pool the texts come from
  void** optionBlock;             // the cell holding the current option block
  uint8_t* sessionMode;           // 4 once the embedded session runs
  void* networkSettings;          // -Ma, -Mp, -Gw, -Nb and their relatives
  uint32_t* esqlMode;             // the embedded-SQL mode word
  void* pendingFirst;             // pending database contexts
  void* pendingLast;
  char* msgPath;                  // directory the message file was found in, set once
  char* dvzpathTail;              // the default tail dvzpathSet appends
  Stream* streams;                // head of the stream list (stdin, stdout, stderr first)
  int writeErrorReported;         // set by the first failing descriptor write
  StreamWriteErrorHook streamWriteError;
  // The user-collation library's exit hook: armed once, run at exit.
  bool collationExitArmed;
  void (*collationExit)(void* argument);
  void* collationExitArgument;
};

// The RETURN-VALUE buffer: a header, then the NUL-terminated text in at
// least capacity + 1 bytes.
struct ReturnValueBuffer {
  int16_t length;
  uint16_t zero;
  uint16_t capacity;
  uint16_t flags;  // 2: the unknown value
  char* text() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(ReturnValueBuffer) == 8);

struct SessionRecord {
  int* statusArea;        // the caller's status word
  void* messageGroup;     // the message-group stack, newest first
  void* sqlState;         // current SQLSTATE area
  void* defaultSqlState;  // default SQLSTATE area
  void* appServer;        // application-server record; none in this system
  // The procedure, statement and query runtime keep their state behind
  // these fields; it starts at zero.
  Pool* pool;                        // the interpreter's session pool
  ReturnValueBuffer* returnValue;
  int32_t returnValueCount;          // RETURN-VALUE assignments
  void* errorStatusGroup;            // the group the ERROR-STATUS handle reads
  int16_t errorStatus;               // -20 after an interrupt
  int32_t statusWord;
  int32_t sessionError;              // -1 after an interrupt when it was set
  int shutdownRequest;               // the session must end before the next statement
  int quiet;                         // no message when it does
};

// The current context (null until one is bound) and the session record.
extern RuntimeContext* rtContext;
extern SessionRecord* rtSession;
