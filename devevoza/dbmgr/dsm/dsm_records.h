// Records and index keys through the exported calls: each call runs in the
// frame, refuses a user that may not update, counts itself in the table
// statistics and goes to the record or index manager.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/format/key_format.h"

struct DsmContext;

inline constexpr int kDsmNoUpdate = -20083;
inline constexpr int kDsmRecordBufferTooSmall = -20000;
inline constexpr int kMsgKeyRecordIdZero = 122;
inline constexpr int kMsgKeyAddOutsideTransaction = 421;
inline constexpr int kMsgKeyDeleteOutsideTransaction = 422;

// Flag 1 of create and update: the table number comes from the image.
inline constexpr int kDsmTableFromImage = 1;

// A record descriptor: the fields a call reads or fills (the layout of the
// storage manager's interface header).
struct DsmRecordDesc {
  int64_t recordId;
  int32_t table;      // or lock flags for a get
  uint8_t* image;
  uint32_t length;
  uint32_t bufferSize;
};

// True for a user that may not update (the user flag of tag 1000012); a
// self-service client ends in the not-built-yet message (its changes
// would not be logged).
bool dsmMayNotUpdate(DsmContext* context);
// The per-table statistics counters, in the order of their tags.
enum TableCounter { kTableRead = 0, kTableUpdate = 1, kTableCreate = 2, kTableDelete = 3 };
inline constexpr int kTableCounters = 4;
void dsmCountTable(DsmContext* context, int table, TableCounter counter);

// The replication triggers a database whose master block enables
// replication runs before a create, update or delete and after a read of an
// ordinary table's record (the replication library hands them over); a
// trigger's error stops the call before its work.
struct DsmReplicationTriggers {
  int (*insert)(DsmContext* context, DsmRecordDesc* record);
  int (*update)(DsmContext* context, DsmRecordDesc* record);
  int (*remove)(DsmContext* context, DsmRecordDesc* record);
  int (*read)(DsmContext* context, DsmRecordDesc* record);
};
void dsmSetReplicationTriggers(const DsmReplicationTriggers* triggers);

int dsmRecordCreate(DsmContext* context, DsmRecordDesc* record, int flags);
int dsmRecordGet(DsmContext* context, DsmRecordDesc* record, int ignored);
int dsmRecordUpdate(DsmContext* context, DsmRecordDesc* record, int flags, const char* lockLabel);
int dsmRecordDelete(DsmContext* context, DsmRecordDesc* record, int ignored, const char* lockLabel);

int dsmKeyCreate(DsmContext* context, DsmKey* key, int table, int64_t recordId, const char* lockLabel);
int dsmKeyDelete(DsmContext* context, DsmKey* key, int table, int64_t recordId, int ignored,
                 const char* lockLabel);
// One stored entry (the stored key with its 3-byte header) added or
// removed under the record lock; the key gives area, root and flags.
int cxKeyAddLocked(DsmContext* context, const DsmKey* key, const uint8_t* entry, int64_t recordId,
                   const char* lockLabel);
int cxKeyDeleteLocked(DsmContext* context, const DsmKey* key, const uint8_t* entry, int64_t recordId,
                      const char* lockLabel);
