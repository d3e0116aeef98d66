/*
 * Adds to shared counters of index activity: cxCountIndex to the per-index array, the other two to
 * database-wide counters at fixed offsets. All reach the shared control through controlOf and do
 * nothing when the context has no environment.
 */
#include "devevoza/dbmgr/ix/index_statistics.h"

#include <atomic>
#include <cstdint>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"

namespace {

constexpr int kActEntriesDeleted = 608;
constexpr int kActEntriesInserted = 616;

DbSharedControl* controlOf(DsmContext* context) {
  return context != nullptr && context->environment != nullptr ? context->environment->control : nullptr;
}

}  // namespace

void cxCountIndex(DsmContext* context, int indexNumber, IndexCounter counter) {
  DbSharedControl* control = controlOf(context);
  if (control == nullptr || control->indexStats == 0 ||
      std::atomic_ref<int32_t>(control->statsReset).load(std::memory_order_relaxed) != 0) {
    return;
  }
  // With a range of four indexes from number 10, index 12 gets slot 2, and its split counter is
  // element 2 * 5 + 3 = 13. Numbers outside the range are ignored.
  const int64_t slot = int64_t{indexNumber} - control->statsRanges[2];
  if (slot < 0 || slot >= control->statsRanges[3]) return;
  auto* counters = static_cast<uint32_t*>(shmAddress(context->environment->segments, control->indexStats));
  // Statistics only: a relaxed increment that other processes never tear.
  std::atomic_ref<uint32_t>(counters[slot * kIxStatCounters + counter]).fetch_add(1, std::memory_order_relaxed);
}

void cxCountEntryInserted(DsmContext* context) {
  if (DbSharedControl* control = controlOf(context)) dbActivityAdd(control, kActEntriesInserted);
}

void cxCountEntryDeleted(DsmContext* context) {
  if (DbSharedControl* control = controlOf(context)) dbActivityAdd(control, kActEntriesDeleted);
}
