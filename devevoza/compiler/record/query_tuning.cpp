// The tuning block of a record phrase: defaults, the stored form and its
// read-back.
#include "devevoza/compiler/record/query_tuning.h"

#include <cstring>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/support/pool.h"

namespace {

// A hint record's fixed bytes beyond its text: two words, the NUL and the
// spare word.
constexpr int32_t kHintOverhead = 13;

// Copies a companion into the action segment: its handle, or 0 when the
// segment has no room.
SegHandle storeCompanion(const void* bytes, size_t length) {
  void* copy = rcAcodeAlloc(length);
  if (!copy) return 0;
  std::memcpy(copy, bytes, length);
  return rcAcodeHandle(copy);
}

void copyExtensionWords(int16_t& toWord, uint32_t* toValues, int16_t fromWord, const uint32_t* fromValues) {
  toWord = fromWord;
  std::memcpy(toValues, fromValues, 3 * sizeof(uint32_t));
}

// A stored hint text's length, never read past the record's own bytes.
int32_t hintTextLength(QueryTuningHintHead* hint) {
  const int32_t room = hint->totalLength - kHintOverhead;
  if (room <= 0) return 0;
  return static_cast<int32_t>(strnlen(qtHintText(hint), static_cast<size_t>(room)));
}

}  // namespace

int qtInitBlock(QueryTuningBlock* block) {
  if (!block) return 1;
  std::memset(block, 0, sizeof *block);
  return 0;
}

int qtApplyDefaults(QueryTuningBlock* block) {
  const CompileSessionSettings& settings = cmpSessionSettings();
  if (!(block->options & (kQtJoinBySqlDb | kQtNoJoinBySqlDb)) && settings.noJoinBySqlDb)
    block->options |= kQtNoJoinBySqlDb;
  if (!(block->options & (kQtIndexHint | kQtNoIndexHint)) && settings.noIndexHints)
    block->options |= kQtNoIndexHint;
  return 0;
}

QueryTuningRecord* qtWriteBlock(const QueryTuningBlock* block, QueryTuningHintHead* hint,
                                QueryTuningExtension* extension) {
  SegHandle hintHandle = 0;
  SegHandle extensionHandle = 0;
  if (hint) {
    hintHandle = storeCompanion(hint, static_cast<size_t>(hint->totalLength));
    if (!hintHandle) return nullptr;
  }
  if (extension) {
    extension->last = 0;
    copyExtensionWords(extension->storedWord, &extension->storedOptions, extension->workingWord,
                       &extension->workingOptions);
    extensionHandle = storeCompanion(extension, sizeof *extension);
    if (!extensionHandle) return nullptr;
  }
  auto* record = static_cast<QueryTuningRecord*>(rcAcodeAlloc(sizeof(QueryTuningRecord)));
  if (!record) return nullptr;
  record->length = kQtStoredLength;
  record->reserved2 = 0;
  record->options = block->options;
  record->cacheSize = block->cacheSize;
  record->state = block->state;
  record->debugKind = block->debugKind;
  record->debugExtra = block->debugExtra;
  record->cacheRows = block->cacheRows;
  record->extension = extensionHandle;
  record->hint = hintHandle;
  return record;
}

int qtReadBlock(const QueryTuningRecord* record, QueryTuningBlock* out, QueryTuningHintHead** hint,
                QueryTuningExtension** extension, QtAcodeView view) {
  if (hint) *hint = nullptr;
  if (extension) *extension = nullptr;
  if (!record) return kQtReadNull;
  const uint16_t length = record->length;
  if (length > kQtStoredLength) return kQtReadLong;
  // The stored bytes from offset 4 are the block's; a shorter (older)
  // record is read as far as it goes and the rest reads as 0.
  QueryTuningBlock read{};
  const size_t blockBytes = offsetof(QueryTuningBlock, handles);
  std::memcpy(&read, reinterpret_cast<const uint8_t*>(record) + offsetof(QueryTuningRecord, options),
              length < blockBytes ? length : blockBytes);
  *out = read;
  if (length < kQtStoredLength) return kQtReadShort;
  if (hint && record->hint) {
    *hint = static_cast<QueryTuningHintHead*>(view(record->hint));
    if (*hint) (*hint)->textLength = hintTextLength(*hint);
  }
  if (extension && record->extension) {
    *extension = static_cast<QueryTuningExtension*>(view(record->extension));
    if (QueryTuningExtension* stored = *extension) {
      copyExtensionWords(stored->workingWord, &stored->workingOptions, stored->storedWord,
                         &stored->storedOptions);
      stored->readMark = 0;
    }
  }
  return kQtReadOk;
}

QueryTuningBlock* qtCopyBlock(const QueryTuningBlock* block, const QueryTuningHintHead* hint,
                              const QueryTuningExtension* extension, Pool* pool) {
  if (!block) return nullptr;
  const size_t hintBytes = hint ? static_cast<size_t>(hint->totalLength) : 0;
  const size_t extensionBytes = extension ? sizeof *extension : 0;
  auto* copy = static_cast<uint8_t*>(poolAllocZ(pool, sizeof *block + hintBytes + extensionBytes));
  std::memcpy(copy, block, sizeof *block);
  auto* head = reinterpret_cast<QueryTuningBlock*>(copy);
  // The reader finds the companions by these flags, so they say exactly
  // what follows.
  head->options &= ~(kQtHintFollows | kQtExtensionFollows);
  if (hint) {
    std::memcpy(copy + sizeof *block, hint, hintBytes);
    head->options |= kQtHintFollows;
  }
  if (extension) {
    std::memcpy(copy + sizeof *block + hintBytes, extension, extensionBytes);
    head->options |= kQtExtensionFollows;
  }
  return head;
}
