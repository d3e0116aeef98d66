// Roll-forward: a backup (a copy of a cleanly closed database, put back
// in place) is brought up to date from the after-image extents written
// since. Every extent is checked first (sequence, reference date,
// version), so a refused extent changes nothing; then each extent's notes
// are redone in order, block update counters passing over what the backup
// already holds, and the transactions the last extent leaves open are
// backed out. After-imaging is then off: the extents belong to the lost
// database, not to the one rolled forward.
#include <cstring>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/ai_messages.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace rollforward {
namespace {

constexpr int kChecks = kAiCheckNotEmpty | kAiCheckSequence | kAiCheckReference;

// Notes that only mark a log: the checkpoints and extent switches of the
// lost database's logs, its jump notes and the bounds of its backouts,
// whose addresses are of its before-image log.
bool markOnly(uint8_t type) {
  return type == kRlInmem || type == kRlAiext || type == kRlJmp || type == kRlPbkout || type == kRlPbkend;
}

void setExpected(DsmContext* context, uint32_t sequence) {
  bilog::masterChange(context, [&](uint8_t* m) { storeLE32(m + kMbAiExpected, sequence); }, false);
}

// Opens every extent in turn as the roll-forward will: 0 when all pass.
int checkAll(DsmContext* context, const std::vector<std::string>& extents) {
  const uint32_t start = bilog::masterU32(context, kMbAiExpected);
  uint32_t expected = start == 0 ? 1 : start;
  int result = 0;
  for (const std::string& path : extents) {
    setExpected(context, expected);
    if (rlaiOpen(context, kAiReading, path.c_str(), kChecks) < 0) {
      result = -1;
      break;
    }
    ++expected;
    rlaiDrop(context);
  }
  setExpected(context, start);
  return result;
}

}  // namespace
}  // namespace rollforward

int rlRollForward(DsmContext* context, const std::vector<std::string>& extents) {
  if (!rlaiEnabled(context)) {
    dbLogMessage(context, "%BThe database %s has after-imaging off: it is not a backup to roll forward.",
                 {{context->environment->path}});
    return -1;
  }
  if (extents.empty() || rollforward::checkAll(context, extents) != 0) return -1;
  TmControl* tm = tmControl(context);
  if (tm != nullptr) tm->recovering = 1;
  int result = 0;
  int64_t notes = 0, applied = 0;
  for (const std::string& path : extents) {
    const uint32_t start = bilog::masterU32(context, kMbAiExpected);
    const uint32_t sequence = start == 0 ? 1 : start;
    if (rlaiOpen(context, kAiReading, path.c_str(), rollforward::kChecks) < 0) {
      result = -1;
      break;
    }
    const AiExtentNotes read = rlaiReadExtent(context);
    rlaiDrop(context);
    for (const std::vector<uint8_t>& framed : read.framed) {
      Note note;
      if (!rlUnframeNote(framed, &note)) break;
      ++notes;
      if (rollforward::markOnly(note.type())) continue;
      if (rlRollForwardNote(context, note, framed)) ++applied;
    }
    rollforward::setExpected(context, sequence + 1);
    dbLogMessage(context, "%BRoll-forward read %l notes of the after-image extent %s.",
                 {{static_cast<int64_t>(read.framed.size()), path}});
    if (read.framingError) {
      dbLogMessage(context,
                   "%BThe after-image extent %s has a damaged note at offset %l: the roll-forward ends at the "
                   "last whole note before it.",
                   {{path, read.errorOffset}});
      result = 1;
      break;
    }
  }
  if (result >= 0) rlUndoAllTransactions(context);
  if (tm != nullptr) tm->recovering = 0;
  if (result < 0) return -1;
  bilog::masterChange(context, [](uint8_t* m) { rlAiMasterClear(m); });
  dbLogMessage(context,
               "%BRoll-forward done: %l notes read, %l applied; after-imaging is off in the rolled-forward "
               "database.",
               {{notes, applied}});
  return result;
}
