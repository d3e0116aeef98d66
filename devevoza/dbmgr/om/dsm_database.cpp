#include "devevoza/dbmgr/om/dsm_database.h"

#include <string>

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

namespace {

// The frame of a sequence call: a change is refused for a user that may
// not update; anything else ends in the fatal message naming the call.
int sequenceCall(DsmContext* context, const char* operation, bool change) {
  return dsmOperation(context, operation, [&]() -> int {
    if (change && context->user->noUpdate) return kDsmUserMayNotUpdate;
    const std::string text = std::string("%G") + operation + ": sequences are not built yet";
    dbLogMessage(context, text.c_str());
    return 0;
  });
}

}  // namespace

int dsmSeqCreate(DsmContext* context, DsmSequence* sequence) {
  if (sequence) sequence->number = -1;
  return sequenceCall(context, "dsmSeqCreate", true);
}
int dsmSeqDelete(DsmContext* context, int) { return sequenceCall(context, "dsmSeqDelete", true); }
int dsmSeqUpdate(DsmContext* context, DsmSequence*) {
  return sequenceCall(context, "dsmSeqUpdate", true);
}
int dsmSeqInfo(DsmContext* context, DsmSequence*) { return sequenceCall(context, "dsmSeqInfo", false); }
int dsmSeqGetValue(DsmContext* context, int, int current, int32_t*) {
  return sequenceCall(context, "dsmSeqGetValue", current == 0);
}
int dsmSeqSetValue(DsmContext* context, int, int32_t) {
  return sequenceCall(context, "dsmSeqSetValue", true);
}
int dsmSeqGetID(DsmContext* context, const char*, int*) {
  return sequenceCall(context, "dsmSeqGetID", true);
}

int dsmGetAIBLKInfo(DsmContext* context, int, DsmAiItem*) {
  if (!context || !context->environment) return kDsmNoContext;
  return kDsmNoAfterImageLog;
}
