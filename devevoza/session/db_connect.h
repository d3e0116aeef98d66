// Database connection records: what the startup parameters say about each
// database to connect. The parameter parser opens a record per -db and
// fills it; the records wait on the pending list until they are connected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CollationTable;
struct CpCharTable;
struct CpTable;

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
  std::string connText;     // the database parameters as given (no password)
  bool singleUser = false;  // -1
  bool readOnly = false;    // -RO
  bool remote = false;      // -S or -DirectConnect
  uint32_t processKind = 0; // process-kind flags of the connection
  // The other database parameters by name: the option block.
  std::map<std::string, std::string, std::less<>> options;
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
  DbConnectRecord* next = nullptr;
};

// A new record appended to the pending list; it becomes the current one.
DbConnectRecord* dbctxNew();
// The session's current record (null before the first).
DbConnectRecord* dbctxCurrent();
void dbctxSetCurrent(DbConnectRecord* record);
// The first pending record, or null.
DbConnectRecord* dbctxFirst();
// Frees every pending record (a session that starts over, and tests).
void dbctxReset();
