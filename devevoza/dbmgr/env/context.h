// The records every layer of the storage environment works through: the
// per-user context with its message and exit callbacks, and the
// process-private record of one open database. They sit below the message
// routines, the segment table, the pools and the environment's creation,
// so that each of those reads them without reaching up.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/support/msg_args.h"

struct DbEnvironment;
struct DbSharedControl;
struct UserControl;
struct StoragePool;
struct SegmentTable;
struct ShmDescriptor;
struct LatchTable;
struct SemTable;
struct PrivateArena;
struct PoolArea;
struct ExtentFileTable;
struct BufferPool;
struct BufferRecency;
struct ObjectCache;
struct TmControl;
struct BiControl;
struct BiLogMethods;
struct TmInDoubtAnswer;

// The message callback: user data, kind (1 numbered, 2 format), the origin
// label, the number (0 for a format) and the arguments (a format's first
// argument is the format itself).
using DsmMessageCallback = int (*)(void* userData, int kind, const char* origin, int number,
                                   MsgArgs args);
// The exit callback of the fatal exit: flags and status.
using DsmExitCallback = void (*)(int flags, int status);
// Reads a plug-in's entry of the plug-in properties file: (file name,
// plug-in name, result record, 0, work record); 0 when read.
using DsmPropertiesReader = int (*)(void* fileName, const char* plugin, const char* result, int flags,
                                    void* work);
// Builds the collation sort key of a character value.
using DsmCollationCallback = int (*)(void* data, const uint8_t* text, int length, uint8_t* key,
                                     int size);
// The environment's callback of tag 8 (the database access layer passes one
// that returns 0).
using DsmEnvironmentCallback = int (*)();

inline constexpr int kMessageNumbered = 1;
inline constexpr int kMessageFormat = 2;

// One user of one database in this process.
struct DsmContext {
  DbEnvironment* environment;
  UserControl* user;
  uint32_t incarnation;   // the slot's incarnation at connect
  void* userData;         // first argument of the message callback
  DsmMessageCallback messageCallback;
  DsmExitCallback exitCallback;
  int32_t inCall;         // 1 while a call can unwind to its recovery point
  int32_t loginHolds;     // nesting of the context's holds on the login semaphore
  void* pluginContext;
  DsmContext* next;       // the process's context list
  DsmPropertiesReader propertiesReader;
  void* collationData;
  DsmCollationCallback collationCallback;
  // The caller's decisions for transactions a crash left in doubt, read by
  // the open's crash recovery (ready_table.h); none: they are listed.
  TmInDoubtAnswer* inDoubtAnswers;
  int32_t inDoubtAnswerCount;
};

// Process kind bits.
inline constexpr uint16_t kProcessBroker = 0x01;
inline constexpr uint16_t kProcessServer = 0x02;
inline constexpr uint16_t kProcessSelfService = 0x04;
inline constexpr uint16_t kProcessShuttingDown = 0x10;

// The broker and the processes of kinds 0x600 to 0x6FF go on napping and
// waiting through a shutdown; every other process leaves at once.
inline bool processOutlastsShutdown(uint16_t kind) {
  return (kind & kProcessBroker) || (kind >= 0x600 && kind <= 0x6FF);
}

inline constexpr int kDatabaseOrdinary = 1;
inline constexpr int kDatabaseTemporary = 27;

// One database open in this process.
struct DbEnvironment {
  DbSharedControl* control;      // the private copy before open, then the shared one
  bool privateControl;           // control is the private copy (global pool)
  SegmentTable* segments;
  StoragePool* pool;             // the environment's private pool
  PrivateArena* arena;           // where the private pool's areas come from
  PrivateArena* databaseArena;   // a private database's memory, sized for its settings
  ShmDescriptor* shm;            // the creator's (or attacher's) shared-memory descriptor
  LatchTable* latches;
  UserControl* userTable;        // total-slots entries
  uint8_t* serverTable;
  uint8_t* serverEntry;          // this process's server-table entry (120 bytes), if any
  SemTable* semaphores;          // the slot semaphores
  UserControl* currentUser;
  UserControl* ownUser;
  std::string path;              // the database path (absolute)
  std::string poolName;          // named by message 6497
  uint16_t processKind;
  bool singleUser;
  bool privateMemory;
  bool readOnly;
  bool stop;                     // the environment's stop flag
  bool released;
  bool closing;
  bool semaphoresMarked;         // a semaphore post failed
  int environmentKind;           // 1, 2, 4 or 16
  int databaseKind;              // 1 ordinary, 27 temporary
  uint32_t databaseFlags;        // bit 1: new object numbers start at 200
  int connectCount;
  int callsInDvz;
  int tag14;
  int tag58;
  int tag59;
  int spare[2];                  // the two further integers, -1 at creation
  // Adds a segment to the shared pool for a request of `request` bytes and
  // gives the segment's pool area, or null when this process cannot grow
  // the shared memory. Set by the shared-memory layer when it creates the
  // segments, so that the pools below it grow the shared pool without
  // calling up into it.
  PoolArea* (*growSharedPool)(DsmContext* context, uint32_t request);
  uint32_t* areaTable;           // the areas: u32 count, then one ShmPtr per area number
  ExtentFileTable* extentFiles;  // this process's open extent files (block I/O)
  BufferPool* bufferPool;        // the database's buffer pool
  BufferRecency* bufferRecency;  // this process's LRU stamps (private pool), made on first use
  ObjectCache* objectCache;      // the object cache (shared pool)
  TmControl* transactions;       // the transaction table and its state (shared pool)
  // The settings of the context's tags that the environment keeps.
  char* databaseName;            // tag 1, from the environment's pool
  char* nameSettings[3];         // tags 9, 10 and 11
  bool open;                     // the database is open: tag 1 is refused
  bool keep;                     // the close leaves the lock file and the logs
  bool tag31;
  int tag4;
  int16_t tag15to18[4];
  int serverNumber;              // tag 57
  int wordBreakTable;            // tag 65
  int openValues[6];             // read by tags 67 to 72
  uint8_t masterByte198;         // read by tag 85, copied at open
  int16_t areaValues[2];         // read by tags 86 and 87
  DsmEnvironmentCallback callback8;
  uintptr_t watchdogThread;
  int32_t (*perUserTable)[5];    // three settings and two words a user, when present
  void* wordBreak;               // the word-break table (tag 63)
  // Sets the user's private read-ahead buffers (tag 1000008); installed by
  // the buffer pool, which owns them. Until then the count is only stored.
  int (*privateBuffersSet)(DsmContext* context, int count);
  // Disconnects the context's user with the flags (closing the database
  // with its last user); installed by the open, which owns what the close
  // undoes. Without it the context only forgets its user.
  int (*userDisconnect)(DsmContext* context, int flags);
  int logFile;                   // the ".lg" file's descriptor while logOpen
  bool logOpen;
  std::string connectText;       // the connect's text (31 characters)
  // The database's own before-image log: the log layer keeps the one in use
  // process-wide, so each call through the frame makes this database's log
  // the one in use first (`activate`, installed by the open).
  BiControl* biLog;
  const BiLogMethods* biLogMethods;
  void (*activate)(DsmContext* context);
  void* temporaryLog;            // the temporary database's log in memory
  DbSharedControl* settings;     // the control's settings as the first connect found them
};
