// A before-image log held in memory: the framed notes in the order written,
// each with its sequence number and address, in blocks of a fixed size. It
// stands in for the log on disk, and lets a test replay what was written.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"

struct LoggedNote {
  uint64_t sequence;
  BiAddress end;
  std::vector<uint8_t> framed;
};

class RlMemoryLog {
 public:
  // Installs itself as the log; the destructor removes it.
  explicit RlMemoryLog(int blockBytes = 8192);
  ~RlMemoryLog();
  RlMemoryLog(const RlMemoryLog&) = delete;
  RlMemoryLog& operator=(const RlMemoryLog&) = delete;

  std::vector<LoggedNote> notes;
  TxeControl txe{};
  uint16_t pendingFlags = 0;
  // The highest sequence number a flush was asked for, and how many flushes.
  uint64_t flushedThrough = 0;
  int flushes = 0;

  // The notes themselves, in the order written.
  std::vector<Note> unframed() const;

 private:
  uint64_t put(std::span<const uint8_t> framed, BiAddress* end);
  bool readPrev(BiAddress* position, std::vector<uint8_t>* framed) const;
  int blockBytes_;
  int64_t written_ = 0;
};
