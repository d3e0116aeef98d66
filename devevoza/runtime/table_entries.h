// Table entries of a running procedure's buffers: the checksum check that
// sends a procedure compiled against an older table back to the compiler,
// and the numbering of the temp-table entries a database keeps.
#pragma once

#include <cstdint>

struct DbCacheEntry;
struct TableCacheEntry;
struct TableEntry;

inline constexpr int kMsgTableChecksum = 482;
inline constexpr int kMsgTableIdentity = 1896;
inline constexpr int kMsgNoTableNumber = 9287;
// The session error that asks the caller to compile the procedure again.
inline constexpr int32_t kSessionErrorRecompile = -11;
// The highest table number a temp-table can take.
inline constexpr int16_t kTempTableNumberMax = 32767;
// TableEntry::flags: compare identities when the checksums differ.
inline constexpr int16_t kTableDescCompareIdentity = 0x200;

// Set while the caller compiles procedures on demand: a stale procedure
// then gives the session error -11 instead of a message.
extern bool rnCompileOnDemand;

// Checks a table entry against the compiled description of the running
// procedure: 0, or -1 after message 1001, 482 or 1896 (or the session
// error -11 when compiling on demand).
int rcCheckTableCrc(const TableCacheEntry* entry, const TableEntry* description, const DbCacheEntry* database);

// Numbers a new temp-table entry of the database and links it into the
// database's list: after the last entry, or, once the last has the
// highest number, into the first gap of the numbering. False after
// message 9287 when no number is left.
bool scTempTableLink(DbCacheEntry* database, TableCacheEntry* entry, const char* name);
// Unlinks an entry from its database's list, keeping first and last right.
void scTableUnlink(DbCacheEntry* database, TableCacheEntry* entry);
