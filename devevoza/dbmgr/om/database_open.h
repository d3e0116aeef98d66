// The normal open of a database's areas: the control area from the ".db"
// file, then every other area and extent as the `_Area` and `_AreaExtent`
// records of the control area list them, the extent headers checked
// against the control file's and stamped with the open time.
#pragma once

#include "devevoza/dbmgr/block/open_flags.h"

struct DsmContext;

inline constexpr int kMsgControlExtentPath = 598;
inline constexpr int kMsgAreaRecordLength = 7108;
inline constexpr int kMsgExtentRecordLength = 7112;

// Opens every area of the environment's database (its path names it, with
// or without ".db"), builds the buffer pool, loads the master block and
// installs the object manager's reader. A structure-only open goes to
// bkOpenStructure. 0, or non-zero after its message: -1 for a read-only
// open of a database that needs crash recovery (refused before anything is
// written) unless the flags skip recovery.
int bkOpenAreas(DsmContext* context, int flags);
// Stamps every extent header with this open's time: the open that leaves
// the times to the log calls it once the log's checks have passed. 0, or
// message 539's number.
int bkOpenStampExtents(DsmContext* context);
