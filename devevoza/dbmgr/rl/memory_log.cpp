/*
 * Serves the log's method table from one live object, which the table's functions reach through a
 * file-level pointer, so one log is meant to be installed at a time. Writing gives each note an
 * end address and appends it; reading starts from such an address and steps back note by note.
 */
#include "devevoza/dbmgr/rl/memory_log.h"

#include <algorithm>

namespace {

RlMemoryLog* installed = nullptr;

}  // namespace

RlMemoryLog::RlMemoryLog(int blockBytes) : blockBytes_(blockBytes) {
  static const BiLogMethods methods{
      [](DsmContext*, std::span<const uint8_t> framed, BiAddress* end) { return installed->put(framed, end); },
      [](DsmContext*) { return installed->notes.empty() ? 0 : installed->notes.back().end.block; },
      [](DsmContext*) {
        const uint16_t flags = installed->pendingFlags;
        installed->pendingFlags = 0;
        return flags;
      },
      [](DsmContext*) { return &installed->txe; },
      [](DsmContext*, BiAddress* position, std::vector<uint8_t>* framed) {
        return installed->readPrev(position, framed);
      },
      [](DsmContext*, uint64_t sequence) {
        installed->flushedThrough = std::max(installed->flushedThrough, sequence);
        ++installed->flushes;
      },
  };
  installed = this;
  rlSetBiLog(&methods);
}

RlMemoryLog::~RlMemoryLog() {
  installed = nullptr;
  rlSetBiLog(nullptr);
}

// A note never straddles two blocks: one that does not fit the rest of a
// block starts the next.
uint64_t RlMemoryLog::put(std::span<const uint8_t> framed, BiAddress* end) {
  const auto size = static_cast<int64_t>(framed.size());
  // With blocks of 100 bytes and 80 written, a 30-byte note would reach 110, so the count is first
  // padded to 100 and then becomes 130. The note's end is block 2, offset 30; blocks and offsets
  // both count from 1.
  if (written_ % blockBytes_ + size > blockBytes_) written_ += blockBytes_ - written_ % blockBytes_;
  written_ += size;
  *end = {static_cast<int32_t>(1 + (written_ - 1) / blockBytes_), static_cast<int32_t>((written_ - 1) % blockBytes_ + 1)};
  notes.push_back({notes.size() + 1, *end, {framed.begin(), framed.end()}});
  return notes.back().sequence;
}

bool RlMemoryLog::readPrev(BiAddress* position, std::vector<uint8_t>* framed) const {
  const auto found = std::find_if(notes.rbegin(), notes.rend(), [&](const LoggedNote& logged) {
    return logged.end.block == position->block && logged.end.offset == position->offset;
  });
  if (found == notes.rend()) return false;
  *framed = found->framed;
  // The search runs from the newest note, so the next element is the one written before it. Past
  // the oldest note the position becomes an empty address.
  const auto before = std::next(found);
  *position = before == notes.rend() ? BiAddress{} : before->end;
  return true;
}

std::vector<Note> RlMemoryLog::unframed() const {
  std::vector<Note> out(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) rlUnframeNote(notes[i].framed, &out[i]);
  return out;
}
