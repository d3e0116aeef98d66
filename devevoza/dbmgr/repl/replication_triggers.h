// The replication triggers: the change records of the replicated tables
// (one per source record: when it was made and how, when and by which site
// it was last changed, per fragment), the queue of commands for the
// replication agent, and the replication tables' own changes.
#pragma once

#include <cstdint>
#include <string>

struct DsmContext;
struct DsmRecordDesc;

inline constexpr int kMsgReplFieldWrite = 10245;     // routine, step, field
inline constexpr int kMsgReplRecordCreate = 10256;   // routine, step, status
inline constexpr int kMsgReplRecordUpdate = 10259;   // routine, step, status
inline constexpr int kMsgReplRecordDelete = 10260;   // routine, step, status
inline constexpr int kMsgReplQueueInsert = 10262;    // routine, step, status
inline constexpr int kMsgReplRecordUpgrade = 10267;  // routine, step, status
inline constexpr int kMsgReplChangeId = 10407;       // routine, step, status

// Modes of pdrGetGUID.
inline constexpr int kPdrNextValue = 0;
inline constexpr int kPdrCurrentValue = 1;

// Before a record create, update (the buffer holds the new image) and
// delete, after a record read: 0 or the error that stops the call.
int pdrTriggerInsert(DsmContext* context, DsmRecordDesc* record);
int pdrTriggerUpdate(DsmContext* context, DsmRecordDesc* record);
int pdrTriggerDelete(DsmContext* context, DsmRecordDesc* record);
int pdrTriggerRead(DsmContext* context, DsmRecordDesc* record);

// A change id from sequence `sequence` (-1: the seconds since 1970), the
// next value or the current one; a used-up range is refilled from the
// id-range records of the sequence's name.
int pdrGetGUID(DsmContext* context, uint32_t sequenceRecordId, int sequence, int site, int32_t* value, int mode);
// A dQueue record with the time stamp and the command text.
int dQueueInsert(DsmContext* context, int64_t stamp, const std::string& text);
// Whether the current user's changes go unrecorded (the user-name filter).
bool pdrSkipUser(DsmContext* context);

// Hands the triggers to the storage manager's record calls.
void pdrInstallTriggers();

// Brings a stored image of `table` to its table's current layout (the
// database access layer's record upgrade, registered at connect): 0 or an
// error. Without one, images are taken as stored.
using PdrRecordUpgrade = int (*)(DsmContext* context, int table, uint8_t* image, int capacity, int* length);
void pdrSetRecordUpgrade(PdrRecordUpgrade upgrade);
