// The control record of a database: a private record of the startup
// settings before the open, then the copy in shared memory that every
// process of the database reads. Its byte positions are shared with the
// broker's processes and fixed by static_assert; machine byte order is
// little-endian.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;

// A 64-bit word aligned as the record's 32-bit fields, so that the record
// keeps its size; the control is carved 8-aligned, where the word is read
// and written as one atomic.
using ShmWord64 [[gnu::aligned(4)]] = uint64_t;

struct DbSharedControl {
  ShmPtr paths[3];              // 0: the database path and two more, absolute
  int32_t bufferCount;          // 12, tag 26
  int32_t value16;              // 16 (64)
  int32_t tag24;                // 20 (60)
  int32_t lockEntries;          // 24, tag 29
  uint8_t reserved28[4];
  int32_t userSlots;            // 32, tag 47
  int32_t totalSlots;           // 36, users + servers
  uint8_t reserved40[4];
  int32_t serverSlots;          // 44, tag 13
  int32_t globalTxnEntries;     // 48
  uint8_t reliableWrite;        // 52, tag 23
  uint8_t integrity;            // 53, tag 27
  int16_t delayedCommit;        // 54, tag 25
  uint8_t reserved56[4];
  ShmPtr sharedPool;            // 60
  ShmPtr userTable;             // 64
  ShmPtr serverTable;           // 68
  uint8_t reserved72[4];
  ShmPtr lockTable;             // 76
  // 80: the holder of the login semaphore, 0 none or unknown: its process
  // id (low half) and the second it took the semaphore (high half), one
  // word so that a waiter reads both at once.
  ShmWord64 loginHolder;
  uint8_t foreignDbType;        // 88
  uint8_t reserved89[11];
  ShmPtr latchTable;            // 100
  int32_t loginCount;           // 104
  int32_t environmentValue;     // 108
  uint8_t reserved112[24];
  int32_t objectLockCounts[3];  // 136
  ShmPtr transactionWaitQueue;  // 148
  ShmPtr databaseLockWaitQueue; // 152
  uint8_t reserved156[156];
  uint8_t indexCheck;           // 312, tag 62
  uint8_t masterByte136;        // 313
  uint8_t reserved314[2];
  int32_t value316;             // 316 (2048)
  int32_t tag19;                // 320 (1024)
  int32_t tag12;                // 324 (5)
  int32_t value328;             // 328 (8)
  ShmPtr freedChainCache;       // 332
  int16_t biBuffers;            // 336, tag 22
  int16_t firstNap;             // 338, tag 40
  int16_t value340;             // 340 (10)
  int16_t maxNap;               // 342, tag 41
  int32_t value344;             // 344 (5)
  int32_t bufferHash;           // 348, tag 30
  int32_t spinCount;            // 352, tag 38
  int32_t value356;             // 356
  uint8_t reserved360[4];
  int32_t unbufferedIo;         // 364, tag 28
  uint8_t abnormalEnd;          // 368: set by damage found in a block or log; no block is written after
  uint8_t networkWarningOff;    // 369: no message 9466 for extents on network file systems
  uint8_t reserved370[2];
  int32_t privateAllowance;     // 372: private read-ahead buffers one user may have
  int32_t privateTotal;         // 376: private buffers of all users
  uint8_t reserved380[84];
  uint32_t activity[102];       // 464 to 868: activity counters
  uint8_t reserved872[184];
  int16_t value1056;            // 1056
  int16_t aiBuffers;            // 1058, tag 20
  int32_t lockHash;             // 1060
  int32_t value1064;            // 1064 (-1)
  int32_t connectedUsers;       // 1068
  uint8_t reserved1072[12];
  int32_t value1084;            // 1084 (-1)
  uint8_t reserved1088[16];
  int32_t value1104;            // 1104 (-1), reported with message 4777
  uint8_t reserved1108[4];
  int32_t userCounts[9];        // 1112 to 1144
  char codePage[20];            // 1148
  int32_t lastLogDay;           // 1168
  int32_t brokerPid;            // 1172: the process that formatted the latch table
  uint8_t shutdownState;        // 1176, tag 45
  uint8_t reserved1177[3];
  int32_t lockFileOpen;         // 1180
  uint8_t reserved1184[12];
  int32_t lockHashGrouping;     // 1196, tag 39
  uint8_t reserved1200[4];
  int32_t objectCacheEntries;   // 1204
  int32_t objectCacheHash;      // 1208
  int16_t blockSize;            // 1212
  int16_t recordSpace1;         // 1214
  int16_t recordSpace2;         // 1216
  uint8_t reserved1218[8];
  int16_t value1226;            // 1226 (1)
  int16_t indexBlockValue;      // 1228
  int16_t value1230;            // 1230
  int32_t fixedPoolSize;        // 1232, tag 37 (-1 computed)
  uint8_t reserved1236[4];
  int32_t tempBufferCount;      // 1240
  uint8_t reserved1244[5];
  uint8_t largeFiles;           // 1249
  uint8_t reserved1250[2];
  int32_t statsReset;           // 1252: nonzero while the statistics bases change
  int32_t statsRanges[4];       // 1256: first table, tables, first index, indexes
  ShmPtr tableStats;            // 1272
  ShmPtr indexStats;            // 1276
  int32_t semSetFactor;         // 1280, tag 48
  uint8_t reserved1284[8];
  ShmPtr crashTestTable;        // 1292
  // 1296 to 1343: the settings of the tags no other offset names.
  int32_t tag35;                // 1296
  int32_t tag36;                // 1300 (25)
  int32_t tag51;                // 1304
  int32_t tag52;                // 1308
  int32_t tag80;                // 1312
  int32_t biThreshold;          // 1316, tag 60
  int16_t tag32to34[3];         // 1320 (100, 1, 1)
  uint8_t tag21;                // 1326
  uint8_t biStall;              // 1327, tag 61
  uint8_t tag78;                // 1328
  uint8_t tag79;                // 1329
  uint8_t tag82;                // 1330
  uint8_t reserved1331;
  int32_t value49;              // 1332
  int32_t value50;              // 1336
  int16_t value83;              // 1340
  uint8_t reserved1342[2];
  ShmPtr mandatoryFields;       // 1344: the mandatory-field table (53 chains), 0 until used
  // Where an attaching process finds what the opener made in shared memory.
  ShmPtr bufferPool;            // 1348: the buffer pool (its first word names the area table)
  ShmPtr objectCache;           // 1352: the object cache
  ShmPtr sequenceCache;         // 1356: segment 0 of the sequence cache, 0 until built
  ShmPtr biControl;             // 1360: the before-image log's control and buffers
  ShmPtr transactions;          // 1364: the transaction manager's record and its table
  ShmPtr aiControl;             // 1368: the after-image log's control and buffers
  ShmPtr xaTable;               // 1372: the XA global transaction table's control
  ShmPtr tlControl;             // 1376: the two-phase log's control and block
  uint8_t reserved1380[132];
  ShmPtr pluginManager;         // 1512: the plug-in manager's control, 0 until set up
  int32_t pluginMessages;       // 1516: bytes of plug-in messages
  int32_t pluginSlots;          // 1520: plug-in slots
  char pluginList[68];          // 1524: plug-ins the broker pre-registers, comma-separated
  uint8_t replicationEnabled;   // 1592, tag 74
  uint8_t tag77;                // 1593
  uint8_t reserved1594[46];
  ShmPtr twoPhaseTable;         // 1640
};

static_assert(sizeof(DbSharedControl) == 1644);
static_assert(offsetof(DbSharedControl, bufferCount) == 12);
static_assert(offsetof(DbSharedControl, bufferPool) == 1348);
static_assert(offsetof(DbSharedControl, objectCache) == 1352);
static_assert(offsetof(DbSharedControl, sequenceCache) == 1356);
static_assert(offsetof(DbSharedControl, biControl) == 1360);
static_assert(offsetof(DbSharedControl, aiControl) == 1368);
static_assert(offsetof(DbSharedControl, transactions) == 1364);
static_assert(offsetof(DbSharedControl, xaTable) == 1372);
static_assert(offsetof(DbSharedControl, tlControl) == 1376);
static_assert(offsetof(DbSharedControl, value16) == 16);
static_assert(offsetof(DbSharedControl, tag24) == 20);
static_assert(offsetof(DbSharedControl, lockEntries) == 24);
static_assert(offsetof(DbSharedControl, loginHolder) == 80);
static_assert(alignof(DbSharedControl) == 4);
static_assert(offsetof(DbSharedControl, userSlots) == 32);
static_assert(offsetof(DbSharedControl, totalSlots) == 36);
static_assert(offsetof(DbSharedControl, serverSlots) == 44);
static_assert(offsetof(DbSharedControl, globalTxnEntries) == 48);
static_assert(offsetof(DbSharedControl, reliableWrite) == 52);
static_assert(offsetof(DbSharedControl, integrity) == 53);
static_assert(offsetof(DbSharedControl, delayedCommit) == 54);
static_assert(offsetof(DbSharedControl, sharedPool) == 60);
static_assert(offsetof(DbSharedControl, userTable) == 64);
static_assert(offsetof(DbSharedControl, serverTable) == 68);
static_assert(offsetof(DbSharedControl, lockTable) == 76);
static_assert(offsetof(DbSharedControl, foreignDbType) == 88);
static_assert(offsetof(DbSharedControl, latchTable) == 100);
static_assert(offsetof(DbSharedControl, loginCount) == 104);
static_assert(offsetof(DbSharedControl, environmentValue) == 108);
static_assert(offsetof(DbSharedControl, objectLockCounts) == 136);
static_assert(offsetof(DbSharedControl, transactionWaitQueue) == 148);
static_assert(offsetof(DbSharedControl, databaseLockWaitQueue) == 152);
static_assert(offsetof(DbSharedControl, indexCheck) == 312);
static_assert(offsetof(DbSharedControl, masterByte136) == 313);
static_assert(offsetof(DbSharedControl, value316) == 316);
static_assert(offsetof(DbSharedControl, tag19) == 320);
static_assert(offsetof(DbSharedControl, tag12) == 324);
static_assert(offsetof(DbSharedControl, value328) == 328);
static_assert(offsetof(DbSharedControl, freedChainCache) == 332);
static_assert(offsetof(DbSharedControl, biBuffers) == 336);
static_assert(offsetof(DbSharedControl, firstNap) == 338);
static_assert(offsetof(DbSharedControl, value340) == 340);
static_assert(offsetof(DbSharedControl, maxNap) == 342);
static_assert(offsetof(DbSharedControl, value344) == 344);
static_assert(offsetof(DbSharedControl, bufferHash) == 348);
static_assert(offsetof(DbSharedControl, spinCount) == 352);
static_assert(offsetof(DbSharedControl, value356) == 356);
static_assert(offsetof(DbSharedControl, unbufferedIo) == 364);
static_assert(offsetof(DbSharedControl, abnormalEnd) == 368);
static_assert(offsetof(DbSharedControl, activity) == 464);
static_assert(offsetof(DbSharedControl, activity) + 4 * 101 == 868);
static_assert(offsetof(DbSharedControl, value1056) == 1056);
static_assert(offsetof(DbSharedControl, aiBuffers) == 1058);
static_assert(offsetof(DbSharedControl, lockHash) == 1060);
static_assert(offsetof(DbSharedControl, value1064) == 1064);
static_assert(offsetof(DbSharedControl, connectedUsers) == 1068);
static_assert(offsetof(DbSharedControl, value1084) == 1084);
static_assert(offsetof(DbSharedControl, value1104) == 1104);
static_assert(offsetof(DbSharedControl, userCounts) == 1112);
static_assert(offsetof(DbSharedControl, userCounts) + 4 * 8 == 1144);
static_assert(offsetof(DbSharedControl, codePage) == 1148);
static_assert(offsetof(DbSharedControl, lastLogDay) == 1168);
static_assert(offsetof(DbSharedControl, brokerPid) == 1172);
static_assert(offsetof(DbSharedControl, shutdownState) == 1176);
static_assert(offsetof(DbSharedControl, lockFileOpen) == 1180);
static_assert(offsetof(DbSharedControl, lockHashGrouping) == 1196);
static_assert(offsetof(DbSharedControl, objectCacheEntries) == 1204);
static_assert(offsetof(DbSharedControl, objectCacheHash) == 1208);
static_assert(offsetof(DbSharedControl, blockSize) == 1212);
static_assert(offsetof(DbSharedControl, recordSpace1) == 1214);
static_assert(offsetof(DbSharedControl, recordSpace2) == 1216);
static_assert(offsetof(DbSharedControl, value1226) == 1226);
static_assert(offsetof(DbSharedControl, indexBlockValue) == 1228);
static_assert(offsetof(DbSharedControl, value1230) == 1230);
static_assert(offsetof(DbSharedControl, fixedPoolSize) == 1232);
static_assert(offsetof(DbSharedControl, tempBufferCount) == 1240);
static_assert(offsetof(DbSharedControl, largeFiles) == 1249);
static_assert(offsetof(DbSharedControl, statsReset) == 1252);
static_assert(offsetof(DbSharedControl, statsRanges) == 1256);
static_assert(offsetof(DbSharedControl, tableStats) == 1272);
static_assert(offsetof(DbSharedControl, indexStats) == 1276);
static_assert(offsetof(DbSharedControl, semSetFactor) == 1280);
static_assert(offsetof(DbSharedControl, crashTestTable) == 1292);
static_assert(offsetof(DbSharedControl, tag35) == 1296);
static_assert(offsetof(DbSharedControl, biThreshold) == 1316);
static_assert(offsetof(DbSharedControl, tag32to34) == 1320);
static_assert(offsetof(DbSharedControl, tag21) == 1326);
static_assert(offsetof(DbSharedControl, value49) == 1332);
static_assert(offsetof(DbSharedControl, value83) == 1340);
static_assert(offsetof(DbSharedControl, mandatoryFields) == 1344);
static_assert(offsetof(DbSharedControl, pluginManager) == 1512);
static_assert(offsetof(DbSharedControl, replicationEnabled) == 1592);
static_assert(offsetof(DbSharedControl, tag77) == 1593);
static_assert(offsetof(DbSharedControl, twoPhaseTable) == 1640);

// The activity counter of committed transactions.
inline constexpr int kActivityCommits = 580;

// Adds `n` to the activity counter at byte `offset` of the control (464 to
// 867). Statistics only: relaxed increments that other processes never tear.
inline void dbActivityAdd(DbSharedControl* control, int offset, uint32_t n = 1) {
  uint32_t& counter = control->activity[(offset - static_cast<int>(offsetof(DbSharedControl, activity))) / 4];
  std::atomic_ref<uint32_t>(counter).fetch_add(n, std::memory_order_relaxed);
}

// Fills a cleared control with the defaults of a new environment.
void dbSharedControlDefaults(DbSharedControl* control);

// Sets the four block-size dependent values (1214, 1216, 1228, 1230).
void dbBlockSizeValues(DbSharedControl* control, int blockSize);

// Fills the defaults and hash sizes of the private control before the open:
// code page, buffer count, buffer and lock hash sizes, semaphore-set factor.
void dbSettingsNormalize(DsmContext* context);

// The first prime of the fixed table not below the argument (the last,
// 98407, for larger arguments).
int32_t utNextPrime(int64_t value);
