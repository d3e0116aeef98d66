// The entry points of every built-in virtual table, for the dispatch table.
#pragma once

#include "devevoza/dbmgr/vst/vst.h"

// Connections, status and configuration.
int vstConnectFetch(DsmContext*, int32_t, uint8_t*, int);
// The table number is not passed to these fetches, unlike vstActivityFetch below, which names the
// parameters that follow the context: row, buffer and capacity.
int vstMstrBlkFetch(DsmContext*, int32_t, uint8_t*, int);
int vstDbStatusFetch(DsmContext*, int32_t, uint8_t*, int);
int vstBuffStatusFetch(DsmContext*, int32_t, uint8_t*, int);
int vstLoggingFetch(DsmContext*, int32_t, uint8_t*, int);
int vstSegmentsFetch(DsmContext*, int32_t, uint8_t*, int);
int vstServersFetch(DsmContext*, int32_t, uint8_t*, int);
int vstStartupFetch(DsmContext*, int32_t, uint8_t*, int);
int vstFilelistFetch(DsmContext*, int32_t, uint8_t*, int);
int vstUserStatusFetch(DsmContext*, int32_t, uint8_t*, int);
int vstMyConnectionFetch(DsmContext*, int32_t, uint8_t*, int);
int vstAreaStatusFetch(DsmContext*, int32_t, uint8_t*, int);
// The row functions with a lone context parameter share one type, so a single function-pointer
// type can hold each of them.
int32_t vstUserSlotRows(DsmContext*);
int32_t vstSegmentRows(DsmContext*);
int32_t vstServerRows(DsmContext*);
int32_t vstExtentRows(DsmContext*);
int32_t vstAreaRows(DsmContext*);
int32_t vstOneRow(DsmContext*);
// An update has exactly the parameter list of a fetch. A dispatch entry that swaps the two still
// compiles, so the compiler gives no help in keeping them apart.
int vstStartupUpdate(DsmContext*, int32_t, uint8_t*, int);
int vstMyConnectionUpdate(DsmContext*, int32_t, uint8_t*, int);

// Activity counters.
int vstActivityFetch(DsmContext* context, int table, int32_t row, uint8_t* buffer, int capacity);
// The extra table parameter lets one function answer for several tables, but it also gives this
// pair types of its own: a pointer meant for the other fetch or row functions cannot hold them
// directly.
int32_t vstActivityRows(DsmContext* context, int table);

// Locks, latches, transactions, blocks and statistics.
int vstUserLockFetch(DsmContext*, int32_t, uint8_t*, int);
int vstLockFetch(DsmContext*, int32_t, uint8_t*, int);
int vstLockRequestFetch(DsmContext*, int32_t, uint8_t*, int);
int vstUserIoFetch(DsmContext*, int32_t, uint8_t*, int);
int vstLatchFetch(DsmContext*, int32_t, uint8_t*, int);
int vstResourceFetch(DsmContext*, int32_t, uint8_t*, int);
int vstTxeLockFetch(DsmContext*, int32_t, uint8_t*, int);
int vstTransFetch(DsmContext*, int32_t, uint8_t*, int);
int vstCheckpointFetch(DsmContext*, int32_t, uint8_t*, int);
int vstBlockFetch(DsmContext*, int32_t, uint8_t*, int);
int vstTableStatFetch(DsmContext*, int32_t, uint8_t*, int);
int vstIndexStatFetch(DsmContext*, int32_t, uint8_t*, int);
int vstStatBaseFetch(DsmContext*, int32_t, uint8_t*, int);
int32_t vstLockRows(DsmContext*);
int32_t vstTransRows(DsmContext*);
int32_t vstBlockRows(DsmContext*);
int32_t vstTableStatRows(DsmContext*);
int32_t vstIndexStatRows(DsmContext*);
int32_t vstCheckpointRows(DsmContext*);
int32_t vstLatchRows(DsmContext*);
int32_t vstResourceRows(DsmContext*);
// Same type as the fetches here too, so the position in a dispatch entry, not the signature, tells
// an update from a fetch.
int vstTxeLockUpdate(DsmContext*, int32_t, uint8_t*, int);
int vstStatBaseUpdate(DsmContext*, int32_t, uint8_t*, int);

// The number of fields the table's rows are formatted with.
int vstFieldCount(int table);
