/*
 * Passes growth of an ordinary database on to bkExtendArea; for the temporary one it raises the
 * last extent's size in place.
 */
#include "devevoza/dbmgr/rl/area_growth.h"

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"

int rlAreaGrow(DsmContext* context, int area, int n) {
  if (context->environment->databaseKind != kDatabaseTemporary) return bkExtendArea(context, area, n);
  ExtentDescriptor* extents = nullptr;
  if (bkAreaDescriptorGet(context, area, &extents) != 0) return 0;
  ExtentDescriptor* last = extents;
  while ((last + 1)->flags != 0) ++last;
  const int blocks = n == 0 ? kTempAreaGrowth : n;
  // With a blockShift of 12, 256 blocks add 1048576.
  last->size += int64_t{blocks} << last->blockShift;
  return blocks;
}
