// Database connection records: what the startup parameters say about each
// database to connect. The parameter parser opens a record per -db and
// fills it; the records wait on the pending list until they are connected,
// and are completed and checked (drargsCheckDb) on the way to the
// connection manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CollationTable;
struct CpCharTable;
struct CpTable;
struct DsmContext;

// Process-kind flags of a record (low byte; the high byte is a utility kind).
inline constexpr uint32_t kDbKindBroker = 0x01;
inline constexpr uint32_t kDbKindServer = 0x02;
inline constexpr uint32_t kDbKindSelfService = 0x04;
inline constexpr uint32_t kDbKindRemote = 0x08;
inline constexpr uint32_t kDbKindShutdown = 0x10;
inline constexpr uint32_t kDbKindBatch = 0x40;

// The most database buffers (-B) a database takes.
inline constexpr int kDbMaxBuffers = 125000000;

// Server-type word: what kind of server a remote connection asks for.
inline constexpr int kDbServerSql = 1;
inline constexpr int kDbServer4gl = 2;
inline constexpr int kDbServerAny = 3;

// The storage-engine settings of one database, as the connect hands them to
// the storage manager: the defaults until drargsCheckDb completes them from
// the parameters given.
struct DbOptionBlock {
  int buffers = 0;            // -B; completed from -n
  int bufferPoolMax = 64;     // -Bpmax
  int groupTimeout = 60;      // -G
  int locks = 8192;           // -L
  int cursors = 0;            // -c; completed from -n
  int users = 20;             // -n
  int usersTotal = 0;         // users and servers
  int serversPlusOne = 5;     // -Mn plus 1
  uint8_t recovery = 1;       // -R, -r; cleared by -i and -RO
  uint8_t integrity = 1;      // cleared by -i
  int flushTimeout = -1;      // -Mf; -1 until completed
  int recordBuffer = 1012;    // -Mr
  int messageBuffer = 1024;   // -Mm
  int clientsPerServer = 0;   // -Ma; completed from -n and -Mn
  int cursorStack = 8;        // -cs
  int biBuffers = 3;          // -bibufs
  int nap = 10;               // -nap
  int napIncrement = 10;      // -napinc
  int napMax = 5000;          // -napmax
  int napStep = 5;            // -napstep
  int indexLru = 0;           // -ixlru
  int hash = 0;               // -hash; completed from -B
  int spin = 0;               // -spin
  uint8_t directIo = 0;       // -directio
  int pwScan = 0;             // -pwscan
  int pwScanDelay = 0;        // -pwsdelay
  int pwWriteMax = 0;         // -pwwmax
  int pwQueueDelay = 0;       // -pwqdelay
  int pwQueueMin = 0;         // -pwqmin
  int aiBuffers = 5;          // -aibufs
  int lockHash = 0;           // -lkhash; completed from -L
  uint8_t aiStall = 0;        // -aistall
  int mux = 1;                // -mux
  int bwDelay = 0;            // -bwdelay
  int groupDelay = 10;        // -groupdelay
  uint8_t pinShm = 0;         // -pinshm
  int omSize = 1024;          // -omsize
  int omHash = 0;             // hash size of the -omsize cache
  int maxXids = 0;            // -maxxids
  int reserved[4] = {-1, -1, -1, -1};
};

struct DbConnectRecord {
  std::string dbName;       // -db without a ".db" suffix
  std::string fullName;     // -db as given
  std::string logicalName;  // -ld, AS; else the base name of -db
  std::string serviceName;  // -S
  std::string hostName;     // -H
  std::string network;      // -N
  std::string user;         // -U
  std::string password;     // -P
  std::string dbType;       // -dt
  std::string paramFile;    // -pf, -PF, -pF
  std::string triggers;     // -trig
  bool triggersLibrary = false; // -trig names a procedure library (".pl")
  std::string connText;     // the database parameters as given (no password)
  bool singleUser = false;  // -1
  bool readOnly = false;    // -RO
  bool noSharedMemory = false; // -noshm; also every single-user connection
  bool directConnect = false;  // -DirectConnect
  bool remote = false;      // the connect goes through the network
  uint32_t processKind = 0; // process-kind flags of the connection
  int minClientsPerServer = 1; // -Mi
  int serverType = kDbServerAny; // -ServerType
  // The database parameters as given, by name ("" for a flag): the source
  // drargsCheckDb completes the option block from.
  std::map<std::string, std::string, std::less<>> options;
  DbOptionBlock block;      // the completed storage-engine settings
  bool ownsBlock = true;    // the block is this record's own
  // The database's code page and collation, set up at connect.
  std::string codePage;
  std::string collationName;
  const CollationTable* collation = nullptr;
  const CpCharTable* chars = nullptr;
  const CpTable* toInternal = nullptr;    // database to internal code page
  const CpTable* fromInternal = nullptr;  // internal to database code page
  // The database's own weights when it has them, kept until its collation
  // is set up: case-insensitive, case-sensitive, then the two kind bytes.
  std::vector<uint8_t> collateData;
  // Set by the connect (the dispatch layer) and read by the connection
  // manager.
  uint8_t modeFlags = 0;    // 0x01: transaction ends wait for the server
  int protocolVersion = 0;  // the protocol version the server accepted
  uint8_t serverStatus2 = 0; // the server's second status byte
  bool serverNoUpdate = false; // the server refuses this client's updates
  // What the session's exit and log sinks read of the connection, set by
  // its connect.
  DsmContext* dsm = nullptr;  // the storage-manager context of a local connection
  bool sharedLog = false;     // its log lines go through the storage manager's log
  int logFd = -1;             // a client's own database-log file, or -1
  int logDay = -1;            // day of the year of the last line written there
  int userNumber = -1;        // the connected user's number; -1 without one
  bool serverRecord = false;  // a broker or server connection has its server record
  DbConnectRecord* next = nullptr;  // the next pending record
};

// Sets the defaults into a record and its option block and makes both the
// session's current ones.
void dbctxInit(DbConnectRecord& record, DbOptionBlock& block);
// A new record appended to the pending list; it becomes the current one.
DbConnectRecord* dbctxNew();
// Frees a record (taking it off the pending list when it is still there).
void dbctxFree(DbConnectRecord* record);
// Appends a record to the pending list.
void dbctxAppend(DbConnectRecord* record);
// Takes the first record off the pending list; null when it is empty.
DbConnectRecord* dbctxPop();
// Takes a record off the pending list wherever it is; false when it was not
// on it (a record the connection manager makes for itself never waits).
bool dbctxUnlink(DbConnectRecord* record);
// Makes the first pending record and its block the current ones.
void dbctxFirstCurrent();
// Creates the session's own record: never pending, logical name " ".
void dbctxInitSession();
// The session's own record, or null before dbctxInitSession.
DbConnectRecord* dbctxSessionRecord();
// The session's current record (null before the first) and option block.
DbConnectRecord* dbctxCurrent();
DbOptionBlock* dbctxCurrentBlock();
void dbctxSetCurrent(DbConnectRecord* record);
// The first pending record, or null.
DbConnectRecord* dbctxFirst();
// Frees every record (a session that starts over, and tests).
void dbctxReset();
// The number of live records, pending or not (tests).
size_t dbctxCount();

// The hash-table size for a wanted size: the first entry of the ascending
// table of prime sizes not below it, or the largest one.
int dbctxHashSize(int wanted);
// The smallest hash-table size the completion accepts.
int dbctxHashSizeMin();

// Completes a record's values from the parameters given and checks them:
// 0, or 1 when the record is refused (message 300 without a database name,
// 448 for a base name of 12 characters or more).
int drargsCheckDb(DbConnectRecord& record);
