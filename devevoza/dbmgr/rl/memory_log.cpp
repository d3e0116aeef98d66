#include "devevoza/dbmgr/rl/memory_log.h"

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
  if (written_ % blockBytes_ + size > blockBytes_) written_ += blockBytes_ - written_ % blockBytes_;
  written_ += size;
  *end = {static_cast<int32_t>(1 + (written_ - 1) / blockBytes_), static_cast<int32_t>((written_ - 1) % blockBytes_ + 1)};
  notes.push_back({notes.size() + 1, *end, {framed.begin(), framed.end()}});
  return notes.back().sequence;
}

std::vector<Note> RlMemoryLog::unframed() const {
  std::vector<Note> out(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) rlUnframeNote(notes[i].framed, &out[i]);
  return out;
}
