// Per-index statistics: five counters for each index of the counted range
// (the shared control's first index number and count of indexes), kept in
// the shared index-statistics array; nothing is counted while a change of
// the ranges is in progress or when the array is missing. Also the
// database's activity counters of index entries inserted and deleted.
#pragma once

struct DsmContext;

enum IndexCounter { kIxStatFind = 0, kIxStatInsert = 1, kIxStatDelete = 2, kIxStatSplit = 3, kIxStatBlockFreed = 4 };
inline constexpr int kIxStatCounters = 5;

void cxCountIndex(DsmContext* context, int indexNumber, IndexCounter counter);
// Activity: one index entry inserted or deleted.
void cxCountEntryInserted(DsmContext* context);
void cxCountEntryDeleted(DsmContext* context);
