#include "devevoza/session/record_image_log.h"

#include <cstring>
#include <vector>

#include "devevoza/session/messages.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/support/temp_file.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr size_t kHeader = sizeof(BfcHeader);

// The log: the file (none until the first append), the open levels, where
// the next entry goes and the size when the transaction's level was entered.
struct LogState {
  int fd = -1;
  char name[16] = {};
  int levels = 0;
  int64_t size = 0;
  int64_t mark = 0;
};
LogState g_log;

bool readAt(int64_t offset, void* out, size_t length) {
  return dbut_utReadFromFile(g_log.fd, offset, out, static_cast<int64_t>(length), nullptr, nullptr) == 0;
}

// The bytes written: all, or those before the system refused.
int64_t writeAt(int64_t offset, const void* data, size_t length) {
  int64_t done = 0;
  dbut_utWriteToFile(g_log.fd, offset, data, static_cast<int64_t>(length), &done, nullptr);
  return done;
}

int64_t entrySize(const BfcHeader& header) {
  return static_cast<int64_t>(2 * kHeader) + header.length1 + header.length2;
}

// One entry met by the walk.
struct Entry {
  BfcHeader header;
  int64_t start;  // the offset of its first header
};

// Reads the entry that starts (forwards) or ends (backwards) at `position`
// and checks that it lies between the limits; false after message 1390.
bool readEntry(int64_t position, int direction, int64_t low, int64_t high, Entry* entry) {
  int64_t headerAt = direction == kBfcForwards ? position : position - static_cast<int64_t>(kHeader);
  bool ok = headerAt >= low && readAt(headerAt, &entry->header, kHeader) &&
            entry->header.length1 >= 0 && entry->header.length2 >= 0;
  if (ok) {
    int64_t size = entrySize(entry->header);
    entry->start = direction == kBfcForwards ? position : position - size;
    ok = entry->start >= low && entry->start + size <= high;
  }
  if (!ok) msgn(kMsgBfcDamaged, {static_cast<int32_t>(position)});
  return ok;
}

// A part of an entry (1 or 2) into `out`; false after message 1390.
bool readPart(const Entry& entry, int part, std::vector<uint8_t>& out) {
  int64_t offset = entry.start + static_cast<int64_t>(kHeader);
  if (part == 2) offset += entry.header.length1;
  out.resize(static_cast<size_t>(part == 1 ? entry.header.length1 : entry.header.length2));
  if (out.empty() || readAt(offset, out.data(), out.size())) return true;
  msgn(kMsgBfcDamaged, {static_cast<int32_t>(offset)});
  return false;
}

// The search of one walk: the current key (the caller's, then the last
// result) and the nesting count of marked entries.
struct Search {
  const void* key;
  int* keyLength;
  void* result = nullptr;  // the temporary-stack copy, replaced by each result
  int nesting = 0;

  bool matches(const std::vector<uint8_t>& bytes) const {
    return static_cast<int>(bytes.size()) == *keyLength &&
           (bytes.empty() || std::memcmp(bytes.data(), key, bytes.size()) == 0);
  }
  void take(const std::vector<uint8_t>& bytes) {
    if (result) tstkRelease(result);
    result = tstkAlloc(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(result, bytes.data(), bytes.size());
    key = result;
    *keyLength = static_cast<int>(bytes.size());
  }
};

// One entry of the walk's tag; false when the walk must end.
bool visit(const Entry& entry, int direction, Search& search) {
  std::vector<uint8_t> bytes;
  uint8_t mark = entry.header.mark;
  if (search.nesting != 0) {
    if (mark == kBfcDelete) ++search.nesting;
    if (mark == kBfcUndelete) --search.nesting;
    if (mark != kBfcPlain && search.nesting == 0) {
      if (!readPart(entry, 1, bytes)) return false;
      search.take(bytes);
    }
    return true;
  }
  bool plain = mark == kBfcPlain;
  int compared = direction == kBfcForwards || !plain ? 1 : 2;
  if (!readPart(entry, compared, bytes)) return false;
  if (!search.matches(bytes)) return true;
  if (plain) {
    if (!readPart(entry, compared == 1 ? 2 : 1, bytes)) return false;
    search.take(bytes);
  } else if (mark == kBfcDelete) {
    ++search.nesting;
    if (direction == kBfcBackwards) msgn(kMsgBfcMarked, {"DELETE"});
  } else {
    --search.nesting;
    if (direction == kBfcForwards) msgn(kMsgBfcMarked, {"UNDELETE"});
  }
  return true;
}

}  // namespace

int bfcOpen() {
  std::strcpy(g_log.name, "bfcXXXXXX");
  g_log.fd = utTempOpen(g_log.name);
  if (g_log.fd < 0) return -1;
  msgSetDescriptorName(g_log.name, g_log.fd);
  g_log.size = 0;
  return 0;
}

void bfcClose() {
  if (g_log.fd >= 0) {
    msgSetDescriptorName(g_log.name, -1);
    utTempClose(g_log.fd, g_log.name);
  }
  g_log = LogState{};
}

void bfcAppend(int tag, const void* data, int length, int mark) {
  if (length < 0 || length > INT16_MAX) return;
  if (g_log.fd < 0 && bfcOpen() != 0) return;
  BfcHeader header{static_cast<uint8_t>(mark), static_cast<uint8_t>(tag),
                   static_cast<int16_t>(length), 0};
  g_log.size += writeAt(g_log.size, &header, kHeader);
  g_log.size += writeAt(g_log.size, data, static_cast<size_t>(length));
  g_log.size += writeAt(g_log.size, &header, kHeader);
}

const void* bfcFind(int64_t position, int tag, const void* key, int* keyLength, int direction) {
  if (g_log.fd < 0) return key;
  Search search{key, keyLength};
  if (direction == kBfcForwards) {
    for (int64_t at = position; at < g_log.size;) {
      Entry entry{};
      if (!readEntry(at, direction, 0, g_log.size, &entry)) break;
      at = entry.start + entrySize(entry.header);
      if (entry.header.tag == tag && !visit(entry, direction, search)) break;
    }
  } else if (position <= g_log.size) {
    for (int64_t at = position; at > g_log.mark;) {
      Entry entry{};
      if (!readEntry(at, direction, g_log.mark, g_log.size, &entry)) break;
      at = entry.start;
      if (entry.header.tag == tag && !visit(entry, direction, search)) break;
    }
  }
  return search.key;
}

void bfcLevelEnter(bool transaction) {
  if (transaction) g_log.mark = g_log.size;
  ++g_log.levels;
}

void bfcLevelLeave() {
  if (g_log.levels > 0) --g_log.levels;
  if (g_log.levels == 0) g_log.size = g_log.mark = 0;
}

int64_t bfcSize() { return g_log.size; }

void bfcRewindToMark() { g_log.size = g_log.mark; }
