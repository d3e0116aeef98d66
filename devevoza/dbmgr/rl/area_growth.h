// Growing an area by a number of blocks: the temporary database only
// raises its extent's usable size (its file grows when a block is written);
// any other database appends formatted blocks to the area's last extent.
#pragma once

struct DsmContext;

// Blocks added (0 when the area cannot grow); n 0 takes the growth step
// (256 blocks in the temporary database).
int rlAreaGrow(DsmContext* context, int area, int n);

inline constexpr int kTempAreaGrowth = 256;
