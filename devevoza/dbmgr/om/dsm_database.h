// The small exported operations on the database as a whole: the schema
// change stamp, the master block's control value, and the operations whose
// managers are not built yet (they end in a fatal message naming
// themselves, which the frame turns into -20033).
#pragma once

#include <cstdint>

struct DsmContext;

inline constexpr int kDsmNotReplicationAgent = -20087;

// The schema change stamp; -1 for a null address (before the frame) or a
// failure.
int dsmSchemaGetStamp(DsmContext* context, int64_t* stamp);
// Advances the stamp; 0.
int dsmSchemaPutStamp(DsmContext* context, int64_t stamp);
// The master block's control value (bytes 20 to 23) and version word
// (bytes 16 and 17): -1 without an address, else 0.
int dbGetAreaControlLong(DsmContext* context, int32_t* value);
int dbGetAreaControlShort(DsmContext* context, int16_t* value);
// The record id of the database's _Db record (from the schema area's
// master block): 0, or -1 without an address or when it cannot be read.
int dsmDbRecordId(DsmContext* context, int64_t* recordId);
// Replaces the control value; 0.
int dbSetAreaControlLong(DsmContext* context, int32_t value);
// Backs out every active transaction: a replication agent only (-20087).
int dsmTransactionsUndoAll(DsmContext* context);

// ---- Sequences and the after-image block query ---------------------------------
// Sequences: after the frame's entry check and the refusal of a change for
// a user that may not update (-20083), the sequence manager's status mapped
// to the -1000xx codes (dsmSeqGetID: unmapped).

inline constexpr int kDsmUserMayNotUpdate = -20083;
inline constexpr int kDsmNoAfterImageLog = -20018;

struct DsmSequence {
  int32_t recordId;
  int32_t initial;
  int32_t minimum;
  int32_t maximum;
  int32_t increment;
  int16_t number;  // -1 asks for a free one; -1 after a failed create
  uint8_t cycle;
  char name[33];
};

int dsmSeqCreate(DsmContext* context, DsmSequence* sequence);
int dsmSeqDelete(DsmContext* context, int number);
int dsmSeqUpdate(DsmContext* context, DsmSequence* sequence);
int dsmSeqInfo(DsmContext* context, DsmSequence* sequence);
int dsmSeqGetValue(DsmContext* context, int number, int current, int32_t* value);
int dsmSeqSetValue(DsmContext* context, int number, int32_t value);
int dsmSeqGetID(DsmContext* context, const char* name, int* number);

// One item of the after-image block query: {code, capacity, result}, the
// list ended by code -1.
struct DsmAiItem {
  int code;
  int capacity;
  void* result;
};
// -20017 without a context or environment; -20018 without an after-image
// log, which this engine does not keep.
int dsmGetAIBLKInfo(DsmContext* context, int buffer, DsmAiItem* items);
