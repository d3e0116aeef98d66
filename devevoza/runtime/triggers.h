// Record and field triggers: when a table's trigger is due for a buffer's
// record, which schema procedures one event runs and in what order, and the
// stack of running trigger contexts through which a trigger of a record is
// kept from firing again inside itself.
#pragma once

#include <cstdint>

struct BufferDesc;
struct ProcDesc;
struct TableCacheEntry;
struct TriggerEntry;
struct picb;

// Events: the index of a table's trigger slot and the bit of its trigger
// byte (the first field byte of the cached table).
inline constexpr int kTriggerCreate = 0;
inline constexpr int kTriggerDelete = 1;
inline constexpr int kTriggerFind = 2;
inline constexpr int kTriggerWrite = 3;
inline constexpr int kTriggerReplicationCreate = 4;
inline constexpr int kTriggerReplicationDelete = 5;
inline constexpr int kTriggerReplicationWrite = 6;
inline constexpr int kTriggerAssign = 10;
inline constexpr uint8_t kTriggerEventBits[7] = {0x01, 0x02, 0x04, 0x08, 0x20, 0x40, 0x80};
inline constexpr uint8_t kTriggerFieldsHaveAssign = 0x10;

// TriggerEntry flags.
inline constexpr uint8_t kTriggerSchema = 0x01;
inline constexpr uint8_t kTriggerOverridable = 0x02;
inline constexpr uint8_t kTriggerChecksum = 0x08;

// TriggerContext flags.
inline constexpr uint8_t kTriggerCheckChecksum = 0x01;

// One running trigger. The records are kept and reused: each keeps the
// record above it once the stack has grown that far.
struct TriggerContext {
  TriggerContext* previous;
  TriggerContext* above;
  BufferDesc* buffer;
  ProcDesc* running;
  int16_t fieldReference;
  uint16_t checksum;
  uint8_t event;
  uint8_t flags;
  int32_t fieldNumber;
  const void* subscript;
};
// The newest running trigger's context, none outside triggers.
extern TriggerContext* rnTriggerContextTop;
TriggerContext* rnTriggerContextPush(BufferDesc* buffer, int event);
void rnTriggerContextPop();
// True when an ASSIGN trigger of field `field` of this image is running.
bool rnAssignTriggerRunning(const picb* image, int32_t field);

// The table's switches that keep triggers from running.
bool rnTriggersDisabled(const TableCacheEntry* table);
bool rnTriggersReplicationOnly(const TableCacheEntry* table);
bool rnFindTriggersDisabled(const TableCacheEntry* table);

// Whether the event's triggers are due for the buffer's record (never for
// a work-table buffer or a buffer without a record). FIND is not due
// inside a FIND trigger of the same image.
bool rnCreateTriggerDue(const BufferDesc* buffer);
bool rnDeleteTriggerDue(const BufferDesc* buffer);
bool rnFindTriggerDue(const BufferDesc* buffer);
// WRITE: true when the table has a WRITE trigger due (or its replication
// form). Otherwise a record marked write-pending is committed locally: its
// before-image copy is written to the local before-image file and let go
// (freed when no buffer holds it), the commit is noted and the mark
// cleared; false. Callers ask only for a modified record.
bool rnWriteTriggerDueElseCommitLocally(BufferDesc* buffer);

// What a running procedure defined for a table event: whether a session
// trigger exists, and whether it overrides the schema trigger.
struct SessionTriggers {
  bool present;
  bool overrides;
};
// The triggers one event runs, in order (at most 3): the session trigger
// (entry none) and the schema procedure of the event's slot, the schema
// one first for FIND and second otherwise, the schema one left out when
// the session trigger overrides it; the event's replication form takes
// its place when the table has neither for the event itself; after CREATE,
// DELETE and WRITE the replication slot's procedure runs when the table
// has that trigger. The number of steps.
struct TriggerStep {
  const TriggerEntry* entry;  // none: the session trigger
  int event;
};
int rnTriggerPlan(const TableCacheEntry* table, int event, SessionTriggers session, TriggerStep steps[3]);

// ---- Running triggers ------------------------------------------------------------------

struct RecordBuffer;
struct ValueCell;

inline constexpr uint8_t kFrameKindTriggers = 25;
inline constexpr uint8_t kFrameKindAssignTriggers = 20;

inline constexpr int kMsgAssignTriggerStore = 3236;
inline constexpr int kMsgFieldTriggerMissing = 3262;
inline constexpr int kMsgFieldTriggerValue = 3263;

// Runs the triggers of one event (CREATE, DELETE, FIND or WRITE) for the
// buffer's record. Called from a frame routine that has already set its
// next step: that frame takes the status in its result (0 when every
// trigger succeeded). The trigger frame is pushed, or, when the table's
// triggers cannot be loaded, the result is -1111 at once. A WRITE runs in
// a transaction level of its own, undone when a trigger fails, with the
// record's before-image copy in an OLD buffer beside the record's.
void rnRunTriggers(BufferDesc* buffer, int event);

// One assigned field whose ASSIGN triggers are to run: the buffer, the
// field's value before the assignment, and the field (element 0 for a
// scalar).
struct AssignTriggerItem {
  BufferDesc* buffer;
  ValueCell* oldValue;
  int16_t fieldReference;
  int32_t fieldNumber;
  int32_t element;
};
// Pushes the ASSIGN-trigger frame over the items (which the caller keeps
// until the frame pops), called like rnRunTriggers: the calling frame
// takes the status. Each item runs its field's schema ASSIGN trigger, and
// the value the trigger leaves is stored back into the field.
void rnAssignTriggersRun(const AssignTriggerItem* items, int count);

// The block's commit hooks: whether the WRITE triggers of a record its
// level changed are due (else a record marked write-pending is committed
// locally), and running them.
bool rnRecordWriteDue(RecordBuffer* buffer);
int rnWriteTriggersRun(RecordBuffer* buffer);
