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
// Replaces the control value; 0.
int dbSetAreaControlLong(DsmContext* context, int32_t value);
// Backs out every active transaction: a replication agent only (-20087).
int dsmTransactionsUndoAll(DsmContext* context);
