// The tuning block every record phrase carries: query options meant for the
// database layer, stored in the action segment as a 28-byte record with an
// optional hint text and extension block. The compiler writes the session
// defaults only; the query runtime reads the stored record back and keeps a
// pooled copy. Both sides use these routines.
#pragma once

#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"

struct Pool;

// Option flags; each pair is exclusive.
inline constexpr uint32_t kQtDebug = 0x0001, kQtNoDebug = 0x0002;
inline constexpr uint32_t kQtLookahead = 0x0004, kQtNoLookahead = 0x0008;
inline constexpr uint32_t kQtSeparateConnection = 0x0010, kQtNoSeparateConnection = 0x0020;
inline constexpr uint32_t kQtJoinBySqlDb = 0x0040, kQtNoJoinBySqlDb = 0x0080;
inline constexpr uint32_t kQtBindWhere = 0x0100, kQtNoBindWhere = 0x0200;
inline constexpr uint32_t kQtIndexHint = 0x0400, kQtNoIndexHint = 0x0800;
inline constexpr uint32_t kQtCacheSize = 0x1000, kQtCacheRows = 0x2000, kQtCacheBytes = 0x4000;
inline constexpr uint32_t kQtHintFollows = 0x8000, kQtExtensionFollows = 0x10000;

// The in-memory block; from offset 4 on, the stored record has the same
// bytes.
struct QueryTuningBlock {
  uint32_t options;
  uint32_t cacheSize;
  uint16_t state;  // 0x80 CACHE-SIZE given
  int16_t debugKind;
  int32_t debugExtra;
  uint32_t cacheRows;
  uint32_t handles;  // 0 in memory
};
static_assert(sizeof(QueryTuningBlock) == 24);

inline constexpr uint16_t kQtStoredLength = sizeof(QueryTuningBlock);

// Results of qtReadBlock.
inline constexpr int kQtReadOk = 0;
inline constexpr int kQtReadNull = 1;
inline constexpr int kQtReadShort = 7;
inline constexpr int kQtReadLong = 8;

// The view that turns an action-segment handle into an address: the
// compile-time one (rcAcodePtrCompile) or the run-time one (rcAcodePtr).
using QtAcodeView = void* (*)(uint32_t handle);

// Clears the block: 0, or 1 for a null block.
int qtInitBlock(QueryTuningBlock* block);
// Sets what the session's startup parameters ask for where the block leaves
// the choice open: 0.
int qtApplyDefaults(QueryTuningBlock* block);
// Writes the companions and the 28-byte record into the action segment:
// the record, or null when the segment has no room.
QueryTuningRecord* qtWriteBlock(const QueryTuningBlock* block, QueryTuningHintHead* hint,
                                QueryTuningExtension* extension);
// Reads a stored record back (companion handles through the view): 0, 7 for
// a shorter record read as far as it goes, 8 for a longer one left unread,
// 1 for a null record.
int qtReadBlock(const QueryTuningRecord* record, QueryTuningBlock* out, QueryTuningHintHead** hint,
                QueryTuningExtension** extension, QtAcodeView view);
// One pool allocation holding the block, then the hint record, then the
// extension block; null for a null block.
QueryTuningBlock* qtCopyBlock(const QueryTuningBlock* block, const QueryTuningHintHead* hint,
                              const QueryTuningExtension* extension, Pool* pool);

// The text of a hint record.
inline char* qtHintText(QueryTuningHintHead* hint) { return reinterpret_cast<char*>(hint + 1); }
