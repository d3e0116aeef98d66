#include "devevoza/dbmgr/om/dsm_database.h"

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/block_chains.h"

namespace {

constexpr int kReplicationAgentHigh = 0xA00;

}  // namespace

int dsmSchemaGetStamp(DsmContext* context, int64_t* stamp) {
  if (!stamp) return -1;
  return dsmOperation(context, "dsmSchemaGetStamp", [&]() -> int {
    uint32_t value = 0;
    if (dbSchemaStampGet(context, &value) != 0) return -1;
    *stamp = value;
    return 0;
  });
}

int dsmSchemaPutStamp(DsmContext* context, int64_t) {
  return dsmOperation(context, "dsmSchemaPutStamp", [&]() -> int {
    dbSchemaStampPut(context);
    return 0;
  });
}

int dbGetAreaControlLong(DsmContext* context, int32_t* value) {
  if (!value) return -1;
  uint32_t read = 0;
  const int status = bkMasterBlockLong(context, &read);
  *value = static_cast<int32_t>(read);
  return status == 0 ? 0 : -1;
}

int dbGetAreaControlShort(DsmContext* context, int16_t* value) {
  if (!value) return -1;
  uint16_t read = 0;
  const int status = bkMasterBlockShort(context, &read);
  *value = static_cast<int16_t>(read);
  return status == 0 ? 0 : -1;
}

int dbSetAreaControlLong(DsmContext* context, int32_t value) {
  bkMasterBlockUpdate(context, static_cast<uint32_t>(value));
  return 0;
}

int dsmTransactionsUndoAll(DsmContext* context) {
  // The name is the one the refusals have always been reported under.
  return dsmOperation(context, "dsmTransactonsUndoAll", [&]() -> int {
    if ((context->user->userKind & 0xFF00) != kReplicationAgentHigh) return kDsmNotReplicationAgent;
    dbLogMessage(context, "%GdsmTransactionsUndoAll: undoing every transaction is not built yet");
    return 0;
  });
}
