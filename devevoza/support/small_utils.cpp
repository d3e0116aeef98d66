/*
 * Links and splices nodes whose first word is their next pointer, searches sorted rows of words,
 * packs sparse arrays into runs and formats the clock. The list routines take no ownership of the
 * nodes. utSparsePack builds on the temporary stack the layout that utSparseGet walks, so both
 * must change together.
 */
#include "devevoza/support/small_utils.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int16_t kRunEndFirst = 0x7FFF;
constexpr int16_t kRunEndLast = 0x7FFE;
constexpr int kAbsentRunBreak = 3;

void*& nextOf(void* node) { return *static_cast<void**>(node); }

}  // namespace

void** utListAppend(void** firstLink, void* node) {
  if (!node) return nullptr;
  void** link = firstLink;
  while (*link) link = &nextOf(*link);
  *link = node;
  return link;
}

void utListPrepend(void* record, void* chain) {
  if (!chain) return;
  void* last = chain;
  while (nextOf(last)) last = nextOf(last);
  // The chain's tail takes over the old first node before the record's word is overwritten; the
  // other order would lose the old list.
  nextOf(last) = nextOf(record);
  nextOf(record) = chain;
}

// A miss also returns an index, so the caller must check it against count and compare the row.
// With rows starting 10, 20 and 30, key 25 gives 2.
int utBsearchInt(int32_t key, const int32_t* table, int shift, int count) {
  int low = 0;
  int high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const int32_t word = table[static_cast<size_t>(middle) << shift];
    if (word == key) return middle;
    if (word < key) low = middle + 1;
    else high = middle;
  }
  return low;
}

int16_t* utSparsePack(const int16_t* values, int count) {
  // At worst every present element is a run of its own: 3 words each.
  const size_t room = sizeof(int16_t) * (3 + 3 * static_cast<size_t>(count > 0 ? count : 0));
  auto* packed = static_cast<int16_t*>(tstkAlloc(room));
  int16_t* out = packed + 1;
  int i = 0;
  while (i < count) {
    if (values[i] == kSparseAbsent) {
      ++i;
      continue;
    }
    int16_t* header = out;
    out += 2;
    const int first = i;
    int last = i;
    // For 5, absent, absent, 7, absent, absent, absent, 9 the gap reaches 3 at index 6, so the
    // first run is 0 to 3 with its two absent values stored. The next run is 7 to 7, and the size
    // is 12 words, 24 bytes.
    for (int gap = 0; i < count; ++i) {
      if (values[i] == kSparseAbsent) {
        if (++gap == kAbsentRunBreak) break;
        continue;
      }
      gap = 0;
      last = i;
    }
    for (int k = first; k <= last; ++k) *out++ = values[k];
    header[0] = static_cast<int16_t>(first);
    header[1] = static_cast<int16_t>(last);
    i = last + 1;
  }
  *out++ = kRunEndFirst;
  *out++ = kRunEndLast;
  const size_t size = static_cast<size_t>(out - packed) * sizeof(int16_t);
  packed[0] = static_cast<int16_t>(size);
  tstkRelease(reinterpret_cast<uint8_t*>(packed) + size);
  return packed;
}

int16_t utSparseGet(const int16_t* packed, int index) {
  const int16_t* run = packed + 1;
  while (run[0] != kRunEndFirst) {
    const int first = run[0];
    const int last = run[1];
    // Runs ascend, so an index before this run lies in a gap.
    if (index < first) return kSparseAbsent;
    if (index <= last) return run[2 + index - first];
    run += 2 + (last - first + 1);
  }
  return kSparseAbsent;
}

int32_t utTimeText(char* buffer) {
  const time_t now = static_cast<time_t>(rtHooks().clockSeconds());
  struct tm local {};
  if (!localtime_r(&now, &local)) return 0;
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  std::memcpy(buffer, text, 8);
  return (local.tm_year << 16) + local.tm_yday;
}
