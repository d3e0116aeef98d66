// The sequences that hand out the change ids of a replicated table's
// change records: made when the replication tables name a new id range.
#pragma once

struct DsmContext;
struct DsmRecordDesc;

// For a new record of the id-range table (name in field 2, range [field 3,
// field 5], next value field 6): the sequence "$" + field 2 (upper-cased,
// at most 128 characters) when that name begins "$PDC" and no such
// sequence exists yet, starting at field 6, bounded by fields 3 and 5,
// step 1, no cycling. 0, the sequence manager's status, or -1 after
// message 10243 for a field that cannot be read.
int pdrGUIDCreate(DsmContext* context, const DsmRecordDesc* record);
