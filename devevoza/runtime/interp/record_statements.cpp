// The statements that bring one record into a buffer of the running
// procedure (FIND by RECID 60, FIND CURRENT 70) or change what a buffer
// holds (CREATE 57, DELETE 58, RELEASE 56, VALIDATE 61). No trigger is due
// yet, so each statement finishes in place: its status goes to the chain
// and the statement ends.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/esql/esql.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"

namespace {

constexpr int kMsgFindNotFound = 138;
constexpr int kMsgFindLocked = 445;
constexpr int kMsgRecidNotUsable = 552;
constexpr uint8_t kWalkNothingToFind = 0x80;
constexpr uint8_t kFindExistenceTest = 0x10;
constexpr uint32_t kTableTakesRecid = 0x80;
constexpr int kErrorModeRaise = 1;
constexpr int kErrorModeQuiet = 2;
constexpr int kStatusNotFoundRaised = 20;
constexpr int kStatusNotFoundQuiet = 10;

BufferDesc* findBufferAt(int16_t number) {
  Activation* activation = rnActivationCurrent;
  if (!activation || !activation->buffers || number < 0) return nullptr;
  for (int i = 0; !activation->buffers[i].end; ++i)
    if (i == number) return activation->buffers[i].buffer ? bfDesc(activation->buffers[i].buffer) : nullptr;
  return nullptr;
}

const char* findTableName(const BufferDesc* buffer) {
  if (buffer->name) return buffer->name;
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  return entry && entry->name ? entry->name : "";
}

void findNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

// The status of a find that gave no record: reported unless the statement
// is quiet; in error mode 0 the statement's message group is marked (the
// chain turns -1111 into 0 when it closes the group).
int findMissed(const FetchSpec& node, const BufferDesc* buffer, int result) {
  if (result == kBfStop) return kBfStop;
  if (node.errorMode != kErrorModeQuiet && !(node.findFlags & kFindExistenceTest)) {
    if (result == kBfNotFound) msgn(kMsgFindNotFound, {findTableName(buffer)});
    if (result == kBfLockConflict) msgn(kMsgFindLocked, {findTableName(buffer)});
  }
  if (node.errorMode == kErrorModeRaise) return kStatusNotFoundRaised;
  if (node.errorMode == kErrorModeQuiet) return kStatusNotFoundQuiet;
  return kStatusError;
}

// The record of the RECID expression: a find status, kBfNotFound after the
// buffer's record was let go when the value names no record it can take.
int findByRecid(const FetchSpec& node, BufferDesc* buffer) {
  int64_t recordId = 0;
  const int kind = rnEvalRecid(node.recidExpr, &recordId);
  if (kind == kRecidFailed) return kStatusError;
  if (kind == kRecidRowid) {
    findNotBuilt("FIND by ROWID");
    return kStatusError;
  }
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  const bool takesRecid = entry && (entry->flags & kTableTakesRecid);
  if (kind == kRecidUnknown || !takesRecid) {
    bfRelease(buffer);
    if (!takesRecid) msgn(kMsgRecidNotUsable);
    return kBfNotFound;
  }
  return bfFindRecid(buffer, recordId, static_cast<uint32_t>(node.lock), 0, nullptr);
}

int findOne(const FetchSpec& node) {
  if (node.walkFlags & kWalkNothingToFind) return 0;
  if (node.querySlot != 0 || node.keyValueCount != 0 || node.keyRecordCount != 0) {
    findNotBuilt("FIND within a query or with pre-evaluated values");
    return kStatusError;
  }
  BufferDesc* buffer = findBufferAt(node.buffer);
  if (!buffer) {
    msgn(kMsgBadStatement, {node.buffer});
    return kStatusError;
  }
  int result;
  if (node.head.code == kActFindCurrent) {
    if (!buffer->image) {
      msgn(kMsgNoRecord, {findTableName(buffer)});
      result = -1;
    } else {
      result = bfRelock(buffer, static_cast<uint32_t>(node.lock), 0);
    }
  } else {
    result = findByRecid(node, buffer);
    if (result == kStatusError) return kStatusError;
  }
  int status = result == kBfFound ? 0 : findMissed(node, buffer, result);
  if (status == 0 && node.head.code != kActFindCurrent && node.whereExpr) {
    const int holds = rnEvalCondition(node.whereExpr);
    if (holds == kStatusError) status = kStatusError;
    if (holds == kStatusFalse) {
      bfRelease(buffer);
      status = findMissed(node, buffer, kBfNotFound);
    }
  }
  // A FIND that failed leaves no record behind (but never the OLD record
  // of a write trigger).
  if (status != 0 && buffer->image && !buffer->busyCount && !(buffer->image->secondFlags & kImageBeforeCopy))
    bfRelease(buffer);
  return status;
}

}  // namespace

int rnFindByRecidStmt(CompiledStatement* statement) {
  ChainFrame* chain = rnCurrentChain();
  const auto* node = reinterpret_cast<const FetchSpec*>(rnStatementBytes(statement, sizeof(FetchSpec)));
  if (!node || !chain) return rnBadStatement(statement);
  chain->status = static_cast<int16_t>(findOne(*node));
  rnStatementEnd();
  return 0;
}

// ---- CREATE, DELETE, RELEASE, VALIDATE ------------------------------------------

namespace {

constexpr int kMsgCreateInItsTrigger = 3168;
constexpr int kMsgDeleteInItsTrigger = 3169;
constexpr int kMsgReleaseInItsTrigger = 6026;
constexpr int kMsgWorkTableValidate = 680;
constexpr uint8_t kNodeOwnLevel = 0x01;
constexpr size_t kValidationTextRoom = 3000;

int endStatement(int status) {
  ChainFrame* chain = rnCurrentChain();
  chain->status = static_cast<int16_t>(status);
  rnStatementEnd();
  return 0;
}

// A buffer operation's result as the statement's status.
int statusOf(int result) {
  if (result == kBfStop) return kBfStop;
  return result == 0 ? 0 : kStatusError;
}

// Runs the statement's work inside a transaction level of its own when the
// node asks for one: undone on a nonzero status, ended otherwise.
template <typename Work>
int withOwnLevel(const StatementHead& head, Work work) {
  if (!(head.flags & kNodeOwnLevel)) return work();
  const int level = tmPushLevel(false);
  int status = work();
  if (status != 0) {
    bfrej(0, level);
  } else if (const int ended = tmBlockEnd(level); ended != 0) {
    status = ended == kBfStop ? kBfStop : kStatusError;
  }
  return status;
}

bool insideItsTrigger(const BufferDesc* buffer) { return buffer->image && buffer->image->triggerCount > 0; }

}  // namespace

int rnCreateStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? findBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (insideItsTrigger(buffer)) {
    msgn(kMsgCreateInItsTrigger, {findTableName(buffer), rnProcedureName()});
    condSetBit10();
    return endStatement(kStatusStop);
  }
  return endStatement(withOwnLevel(node->head, [&] { return statusOf(bfCreate(buffer, 0)); }));
}

int rnDeleteStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const DeleteAction*>(rnStatementBytes(statement, sizeof(DeleteAction)));
  BufferDesc* buffer = node ? findBufferAt(node->buffer) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (insideItsTrigger(buffer)) {
    msgn(kMsgDeleteInItsTrigger, {findTableName(buffer), rnProcedureName()});
    condSetBit10();
    return endStatement(kStatusStop);
  }
  return endStatement(withOwnLevel(node->head, [&] {
    // The table's delete validation: a record it refuses stays, and the
    // table's own message says why.
    if (node->validation && buffer->image && rnEvalCondition(node->validation) != 0) {
      char text[kValidationTextRoom];
      const int length = node->message ? rnEvalText(node->message, text, sizeof text) : 0;
      if (length > 0) {
        if (node->head.flags & kNodeOwnLevel)
          msgt("%s", {text});
        else
          esqlQueueMsg(text, static_cast<size_t>(length));
      }
      return kStatusError;
    }
    return statusOf(bfDelete(buffer));
  }));
}

int rnReleaseStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? findBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (!buffer->image) {
    buffer->findStatus = 0;
    return endStatement(0);
  }
  if (buffer->busyCount) {
    msgn(kMsgReleaseInItsTrigger, {findTableName(buffer)});
    return endStatement(kStatusError);
  }
  return endStatement(withOwnLevel(node->head, [&] { return statusOf(bfRelease(buffer)); }));
}

int rnValidateStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? findBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (!buffer->image) return endStatement(0);
  return endStatement(withOwnLevel(node->head, [&] {
    if (buffer->workTableBuffer) {
      msgn(kMsgWorkTableValidate, {findTableName(buffer)});
      return kStatusError;
    }
    return statusOf(bfFlushRecord(buffer->image));
  }));
}
