// BUFFER-COMPARE (133): the compiler has resolved the field pairs into the
// statement's pair table, so the statement reads each pair's source and
// target values (array elements last to first) and notes the name of each
// field whose values differ. The result, when the statement saves one, is
// a LOGICAL (no difference) or the differing names separated by commas;
// then the statement's chain runs and each COMPARES clause whose WHEN
// condition holds runs its block, each in a frame of its own.
#include <cstring>
#include <string>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/session/messages.h"

namespace {

constexpr uint8_t kFrameKindCompare = 46;
constexpr int kMsgCompareNoSource = 5369;
constexpr int kMsgCompareNoTarget = 5370;
constexpr int kMsgCompareSourceField = 5371;
constexpr int kMsgCompareTargetField = 5372;
constexpr int kMsgCompareResultTooLong = 5373;
constexpr int kMsgCompareStore = 142;

struct CompareFrame {
  const BufferCompareAction* node;
  const ComparesClause* clauses;
  void* mark;
  int16_t nextClause;
  int32_t status;
};

CompareFrame* compareOf(RunFrame* frame) { return static_cast<CompareFrame*>(frame->body()); }

// The name the compiler recorded for pair `i`.
const char* comparePairName(const BufferCompareAction& node, int i) {
  const uint8_t* names =
      node.names ? rnAcodeRecord(node.names, sizeof(uint16_t) * static_cast<size_t>(i + 1)) : nullptr;
  if (!names) return "";
  uint16_t handle = 0;
  std::memcpy(&handle, names + sizeof(uint16_t) * static_cast<size_t>(i), sizeof handle);
  const char* text = handle ? rcTextPtr(handle) : nullptr;
  return text ? text : "";
}

// 0 when every element of the pair is equal, 1 at the first that is not,
// or -1111 after a message.
int comparePair(BufferDesc* source, BufferDesc* target, const BufferComparePair& pair, const char* name,
                uint8_t flags) {
  const int last = pair.extent > 0 ? 1 : 0;
  for (int element = pair.extent; element >= last; --element) {
    void* mark = rnTempMark();
    int result = 0;
    ValueCell* left =
        rnFieldFetchElement(bfRecordBuffer(source), pair.sourceField, element, pair.dataType, &result);
    ValueCell* right =
        left ? rnFieldFetchElement(bfRecordBuffer(target), pair.targetField, element, pair.dataType, &result)
             : nullptr;
    if (!right) {
      msgn(left ? kMsgCompareTargetField : kMsgCompareSourceField, {name});
      rnTempRelease(mark);
      return kStatusError;
    }
    const bool same = rnValuesMatch(left, right, flags & kCompareCaseSensitive, flags & kCompareBinary);
    rnTempRelease(mark);
    if (!same) return 1;
  }
  return 0;
}

// Walks the pairs and saves the result: 0, or -1111 after a message.
int compareAndSave(const BufferCompareAction& node, const BufferComparePair* pairs) {
  BufferDesc* source = rnBufferAt(node.source);
  BufferDesc* target = rnBufferAt(node.target);
  if (!source->image) {
    msgn(kMsgCompareNoSource, {source->name ? source->name : ""});
    return kStatusError;
  }
  if (!target->image) {
    msgn(kMsgCompareNoTarget, {target->name ? target->name : ""});
    return kStatusError;
  }
  const uint8_t flags = node.head.flags;
  std::string differing;
  bool differs = false;
  for (int i = 0; i < node.pairCount; ++i) {
    const BufferComparePair& pair = pairs[i];
    if (pair.sourceField < 0 || pair.targetField < 0) {
      msgt("%BFatal: %s is not built yet.", {"BUFFER-COMPARE of a field named by a reference record"});
      return kStatusError;
    }
    const char* name = comparePairName(node, i);
    const int compared = comparePair(source, target, pair, name, flags);
    if (compared < 0) return compared;
    if (compared == 0) continue;
    if (differs) differing += ',';
    differing += name;
    differs = true;
    if (flags & kCompareLogical) break;
  }
  if (!(flags & kCompareSaveResult)) return 0;
  ValueCell* value =
      (flags & kCompareLogical) ? rnLogicalValue(!differs) : rnTextValue(differing.data(), differing.size());
  if (!value) {
    msgn(kMsgCompareResultTooLong);
    return kStatusError;
  }
  BufferDesc* result = rnBufferAt(node.resultBuffer);
  if (!result || fldSetValueArgs(bfRecordBuffer(result), node.resultField, value, 0) != 0) {
    msgn(kMsgCompareStore, {"Compare"});
    return kStatusError;
  }
  return 0;
}

void compareEnd(RunFrame* frame) {
  CompareFrame* compare = compareOf(frame);
  const int16_t tag = compare->node->lineTag;
  if (rnCalls.top && tag != 0 && tag != -1) rnCalls.top->lineTag = tag;
  rnTempRelease(compare->mark);
  rnFramePop(compare->status);
}

// Runs `chain` in a frame of its own; this frame's routine takes its
// status when it ends.
void compareRunChain(RunFrame* frame, uint16_t chain) {
  frame->flags |= kFrameTakesResult;
  rnChainPush(chain, true);
}

// The next COMPARES clause whose WHEN condition holds runs its block; after
// the last the statement ends.
void compareClauses() {
  RunFrame* frame = rnFrames.current;
  CompareFrame* compare = compareOf(frame);
  if (frame->flags & kFrameTakesResult) {
    frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
    if (frame->result != 0 && compare->status == 0) compare->status = frame->result;
    frame->result = 0;
  }
  while (compare->status == 0 && compare->nextClause < compare->node->comparesCount) {
    const ComparesClause& clause = compare->clauses[compare->nextClause++];
    const int holds = rnEvalCondition(clause.when);
    if (holds == kStatusFalse) continue;
    if (holds != 0) {
      compare->status = kStatusError;
      break;
    }
    if (clause.block != 0) {
      compareRunChain(frame, clause.block);
      return;
    }
  }
  compareEnd(frame);
}

}  // namespace

int rnBufferCompareStmt(CompiledStatement* statement) {
  const auto* node =
      reinterpret_cast<const BufferCompareAction*>(rnStatementBytes(statement, sizeof(BufferCompareAction)));
  if (!node || !rnBufferAt(node->source) || !rnBufferAt(node->target) || node->pairCount < 0 ||
      node->comparesCount < 0)
    return rnBadStatement(statement);
  const size_t pairBytes = sizeof(BufferComparePair) * static_cast<size_t>(node->pairCount);
  const uint8_t* pairs = node->pairCount > 0 ? rnAcodeRecord(node->pairs, pairBytes) : nullptr;
  const size_t clauseBytes = sizeof(ComparesClause) * static_cast<size_t>(node->comparesCount);
  const uint8_t* clauses = node->comparesCount > 0 ? rnAcodeRecord(node->compares, clauseBytes) : nullptr;
  if ((node->pairCount > 0 && !pairs) || (node->comparesCount > 0 && !clauses)) return rnBadStatement(statement);

  // The statement ends when the compare frame hands back its status.
  RunFrame* chain = rnFrames.current;
  chain->step = rnRunResume;
  chain->flags |= kFrameTakesResult;
  auto* compare = static_cast<CompareFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(CompareFrame)));
  RunFrame* frame = RunFrame::ofBody(compare);
  frame->kind = kFrameKindCompare;
  frame->step = compareClauses;
  compare->node = node;
  compare->clauses = reinterpret_cast<const ComparesClause*>(clauses);
  compare->mark = rnTempMark();
  compare->status = compareAndSave(*node, reinterpret_cast<const BufferComparePair*>(pairs));
  if (compare->status == 0 && node->afterSave != 0) compareRunChain(frame, node->afterSave);
  return 0;
}
