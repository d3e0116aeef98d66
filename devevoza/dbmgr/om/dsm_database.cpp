/*
 * Carries calls on the database as a whole to the managers that do the work. Result addresses are
 * tested first, then most calls run their body as a lambda inside dsmOperation, under the name
 * that refusals are reported with. The three area-control calls skip that frame and go straight to
 * the master block functions. Sequence calls pass through sequenceCall, which adds the refusal of
 * changes, and all but the lookup by name translate the manager's status through one table. The
 * after-image query tests the log's state before it enters the frame.
 */
#include "devevoza/dbmgr/om/dsm_database.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"

namespace {

// Compared with the user's kind after masking with 0xFF00, so the low byte is free: 0xA07 passes,
// 0xB00 does not.
constexpr int kReplicationAgentHigh = 0xA00;

}  // namespace

int dsmSchemaGetStamp(DsmContext* context, int64_t* stamp) {
  if (!stamp) return -1;
  return dsmOperation(context, "dsmSchemaGetStamp", [&]() -> int {
    uint32_t value = 0;
    // The stamp is read as an unsigned 32-bit number and then widened, so 0xFFFFFFFF arrives as
    // 4294967295 and not as -1. On a failure the caller's variable keeps its old value.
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
  // The result is stored whatever the status, so a caller must test the return value before using
  // it. The cast keeps the bits: 0xFFFFFFFF reads as -1.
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

int dsmDbRecordId(DsmContext* context, int64_t* recordId) {
  if (!recordId) return -1;
  return dsmOperation(context, "dsmDbRecordId", [&]() -> int {
    *recordId = omBlockOneU32(context, kAreaSchema, kMbDbRecid, false);
    return 0;
  });
}

int dbSetAreaControlLong(DsmContext* context, int32_t value) {
  bkMasterBlockUpdate(context, static_cast<uint32_t>(value));
  return 0;
}

int dsmTransactionsUndoAll(DsmContext* context) {
  // The name is the one the refusals have always been reported under.
  return dsmOperation(context, "dsmTransactonsUndoAll", [&]() -> int {
    // Tested inside the frame, so the user is looked at only once the frame has let the call in.
    if ((context->user->userKind & 0xFF00) != kReplicationAgentHigh) return kDsmNotReplicationAgent;
    rlUndoAllTransactions(context);
    return 0;
  });
}

namespace {

struct SeqStatusRow {
  int manager;
  int dsm;
};
// A manager status without a row here becomes kSeqOtherFailure, so a new manager status needs its
// own row to be told apart.
constexpr SeqStatusRow kSeqStatus[] = {
    {0, 0},
    {kSeqOutOfBounds, -100009},
    {kSeqNumberTaken, -100011},
    {kSeqExists, -100012},
    {kSeqNotFound, -100010},
};
constexpr int kSeqOtherFailure = -100008;
// Create and set-value report an out-of-bounds status with this code; the other mapped calls take
// -100009 from the table.
constexpr int kSeqOutOfBoundsOnChange = -100013;

int seqStatus(int status) {
  for (const SeqStatusRow& row : kSeqStatus) {
    if (row.manager == status) return row.dsm;
  }
  return kSeqOtherFailure;
}

// The frame of a sequence call: a change is refused for a user that may
// not update; the manager's status is mapped.
template <typename Work>
int sequenceCall(DsmContext* context, const char* operation, bool change, Work work) {
  return dsmOperation(context, operation, [&]() -> int {
    if (change && context->user->noUpdate) return kDsmUserMayNotUpdate;
    return work();
  });
}

// The record id travels in the definition's `state`, and dsmSeqInfo takes it back from there. The
// whole name array is copied and its last byte forced to zero, so a name filling all 33 bytes is
// cut to 32 characters.
SeqDefinition definitionOf(const DsmSequence& s) {
  SeqDefinition d{};
  d.state = static_cast<uint32_t>(s.recordId);
  d.initial = s.initial;
  d.minimum = s.minimum;
  d.maximum = s.maximum;
  d.increment = s.increment;
  d.number = s.number;
  d.cycle = s.cycle;
  std::memcpy(d.name, s.name, sizeof s.name);
  d.name[sizeof s.name - 1] = '\0';
  return d;
}

}  // namespace

int dsmSeqCreate(DsmContext* context, DsmSequence* sequence) {
  if (!sequence) return -1;
  return sequenceCall(context, "dsmSeqCreate", true, [&]() -> int {
    SeqDefinition d = definitionOf(*sequence);
    const int status = seqCreate(context, &d);
    // The number goes back to the caller even on failure, as -1. When the frame or the update
    // check refuses the call, this line is not reached and the caller's number stays as it was.
    sequence->number = static_cast<int16_t>(status == 0 ? d.number : -1);
    return status == kSeqOutOfBounds ? kSeqOutOfBoundsOnChange : seqStatus(status);
  });
}
int dsmSeqDelete(DsmContext* context, int number) {
  return sequenceCall(context, "dsmSeqDelete", true, [&] { return seqStatus(seqDelete(context, number)); });
}
int dsmSeqUpdate(DsmContext* context, DsmSequence* sequence) {
  if (!sequence) return -1;
  return sequenceCall(context, "dsmSeqUpdate", true, [&] {
    const SeqDefinition d = definitionOf(*sequence);
    return seqStatus(seqUpdate(context, &d));
  });
}
int dsmSeqInfo(DsmContext* context, DsmSequence* sequence) {
  if (!sequence) return -1;
  return sequenceCall(context, "dsmSeqInfo", false, [&] {
    SeqDefinition d = definitionOf(*sequence);
    const int status = seqInfo(context, &d);
    // Only a successful lookup overwrites the caller's fields. The number and name are not copied
    // back, so they stay as the caller passed them.
    if (status == 0) {
      sequence->recordId = static_cast<int32_t>(d.state);
      sequence->initial = d.initial;
      sequence->minimum = d.minimum;
      sequence->maximum = d.maximum;
      sequence->increment = d.increment;
      sequence->cycle = d.cycle;
    }
    return seqStatus(status);
  });
}
int dsmSeqGetValue(DsmContext* context, int number, int current, int32_t* value) {
  if (!value) return -1;
  // Asking for the next value moves the sequence on and so counts as a change; reading the current
  // one does not. A user that may not update can therefore read the current value but gets -20083
  // for the next.
  return sequenceCall(context, "dsmSeqGetValue", current == 0, [&] {
    return seqStatus(current ? seqCurrentValue(context, number, value) : seqNextValue(context, number, value));
  });
}
int dsmSeqSetValue(DsmContext* context, int number, int32_t value) {
  return sequenceCall(context, "dsmSeqSetValue", true, [&] {
    const int status = seqSetValue(context, number, value);
    return status == kSeqOutOfBounds ? kSeqOutOfBoundsOnChange : seqStatus(status);
  });
}
// The manager's status comes back unmapped.
int dsmSeqGetID(DsmContext* context, const char* name, int* number) {
  if (!name || !number) return -1;
  return sequenceCall(context, "dsmSeqGetID", true, [&] { return seqGetId(context, name, number); });
}

namespace {

// The after-image block query's items: {code, minimum capacity}.
struct AiItemRow {
  int code;
  int minimum;
};
// Each minimum is the width of the store made for that code below: 2 bytes for storeLE16, 4 for
// storeLE32. Keep the two in step when adding an item.
constexpr AiItemRow kAiItems[] = {{1000, 2}, {1001, 2}, {1002, 4}, {1003, 4}};

}  // namespace

int dsmGetAIBLKInfo(DsmContext* context, int buffer, DsmAiItem* items) {
  if (!context || !context->environment) return kDsmNoContext;
  AiControl* ai = rlaiControlOf(context);
  if (ai == nullptr || ai->state != kAiWriting) return kDsmNoAfterImageLog;
  return dsmOperation(context, "dsmGetAIBLKInfo", [&]() -> int {
    // Buffer -1 means the one the log is filling now; any other number must lie in 0 to
    // bufferCount - 1.
    const int index = buffer == -1 ? ai->current : buffer;
    if (index < 0 || index >= ai->bufferCount) return kDsmAiNoBuffer;
    const AiBuffer& b = rlaiBuffer(context, *ai, index);
    const uint8_t* image = rlaiImage(context, b);
    // Items are answered in list order, so those before a refused one have already been filled
    // when the call returns its error. A null list is accepted and gives 0.
    for (DsmAiItem* item = items; item != nullptr && item->code != -1; ++item) {
      if (item->capacity <= 0) return kDsmAiBadCapacity;
      if (item->result == nullptr) return kDsmAiNoResult;
      const auto* row = std::find_if(std::begin(kAiItems), std::end(kAiItems),
                                     [&](const AiItemRow& r) { return r.code == item->code; });
      if (row == std::end(kAiItems)) return kDsmAiUnknownItem;
      if (item->capacity < row->minimum) return kDsmNoContext;
      switch (item->code) {
        case 1000: storeLE16(static_cast<uint8_t*>(item->result), loadLE16(image)); break;
        case 1001: storeLE16(static_cast<uint8_t*>(item->result), loadLE16(image + 2)); break;
        case 1002: {
          // Works out to the block number plus the whole blocks in `used`. With block 5 and size
          // 8192, used 100 gives 41060 / 8192 = 5, while used 8192 gives 6. The product is taken
          // in 64 bits because it can pass 32: block 600000 of that size starts at 4915200000.
          const uint64_t position = static_cast<uint64_t>(ai->block) * static_cast<uint64_t>(ai->blockSize) +
                                    static_cast<uint64_t>(ai->used);
          storeLE32(static_cast<uint8_t*>(item->result), static_cast<uint32_t>(position / static_cast<uint64_t>(ai->blockSize)));
          break;
        }
        // Only code 1003 gets here, since the table search has already turned away unknown codes.
        default: storeLE32(static_cast<uint8_t*>(item->result), static_cast<const BufferControl*>(stAddress(context, b.control))->image); break;
      }
    }
    return 0;
  });
}
