// BUFFER-COPY (132): the compiler has resolved the field pairs (EXCEPT and
// USING lists, matching names) into the statement's pair table, so the
// statement walks the pairs and copies each source field into its target
// field. A target buffer without a record gets a new one first; the
// elements of an array field are copied last to first.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"

namespace {

constexpr uint8_t kCopyOwnLevel = 0x01;

void copyNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

int copyStatusOf(int result) {
  if (result == kBfStop) return kBfStop;
  return result == 0 ? 0 : kStatusError;
}

// One field (element `element`, 0 for a scalar) from source to target.
int copyField(BufferDesc* source, BufferDesc* target, const BufferCopyPair& pair, int element) {
  void* mark = rnTempMark();
  int result = 0;
  const ValueCell* cell =
      rnFieldFetchElement(bfRecordBuffer(source), pair.sourceField, element, pair.dataType, &result);
  if (cell) result = fldSetValueArgs(bfRecordBuffer(target), pair.targetField, cell, element);
  rnTempRelease(mark);
  return copyStatusOf(result);
}

int copyPairs(BufferDesc* source, BufferDesc* target, const BufferCopyPair* pairs, int count) {
  for (int i = 0; i < count; ++i) {
    const BufferCopyPair& pair = pairs[i];
    if (pair.sourceField < 0 || pair.targetField < 0) {
      copyNotBuilt("BUFFER-COPY of a field named by a reference record");
      return kStatusError;
    }
    if (pair.extent == 0) {
      if (const int status = copyField(source, target, pair, 0); status != 0) return status;
      continue;
    }
    for (int element = pair.extent; element >= 1; --element)
      if (const int status = copyField(source, target, pair, element); status != 0) return status;
  }
  return 0;
}

int copyBuffers(const BufferCopyAction& node, const BufferCopyPair* pairs) {
  BufferDesc* source = rnBufferAt(node.source);
  BufferDesc* target = rnBufferAt(node.target);
  if (!source->image) {
    msgn(kMsgNoRecord, {source->name ? source->name : ""});
    return kStatusError;
  }
  if (!target->image) {
    if (const int created = copyStatusOf(bfCreate(target, 0)); created != 0) return created;
  }
  return copyPairs(source, target, pairs, node.pairCount);
}

int copyEnd(int status) {
  rnCurrentChain()->status = static_cast<int16_t>(status);
  rnStatementEnd();
  return 0;
}

}  // namespace

int rnBufferCopyStmt(CompiledStatement* statement) {
  const auto* node =
      reinterpret_cast<const BufferCopyAction*>(rnStatementBytes(statement, sizeof(BufferCopyAction)));
  if (!node || !rnBufferAt(node->source) || !rnBufferAt(node->target) || node->pairCount < 0)
    return rnBadStatement(statement);
  const size_t tableBytes = sizeof(BufferCopyPair) * static_cast<size_t>(node->pairCount);
  const uint8_t* table = node->pairCount > 0 ? rnAcodeRecord(node->pairs, tableBytes) : nullptr;
  if (node->pairCount > 0 && !table) return rnBadStatement(statement);
  if (node->assignChain != 0) {
    copyNotBuilt("the ASSIGN phrase of BUFFER-COPY");
    return copyEnd(kStatusError);
  }
  const auto* pairs = reinterpret_cast<const BufferCopyPair*>(table);
  if (!(node->head.flags & kCopyOwnLevel)) return copyEnd(copyBuffers(*node, pairs));
  const int level = tmPushLevel(false);
  int status = copyBuffers(*node, pairs);
  if (status != 0) {
    bfrej(0, level);
  } else if (const int ended = tmBlockEnd(level); ended != 0) {
    status = ended == kBfStop ? kBfStop : kStatusError;
  }
  return copyEnd(status);
}
