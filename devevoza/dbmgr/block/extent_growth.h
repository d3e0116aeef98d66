// Extent growth: formatted blocks appended to an area's last extent in
// steps that grow with use and within a size limit, log areas reset to
// their header blocks, and the making of a new extent file.
#pragma once

#include <cstdint>

struct DsmContext;
struct ExtentDescriptor;

// Blocks added to the area (0 when it cannot grow); n 0 takes the growth
// step, which then rises by 16 up to 128.
int bkExtendArea(DsmContext* context, int area, int n);
// Blocks added to the extent; n 0 only pads the file to a whole block.
int bkExtentGrow(DsmContext* context, ExtentDescriptor* extent, int n);
// Resets a before-image or after-image area's extents to their headers.
void bkExtentTruncate(DsmContext* context, int area);
void bkScratchFree(DsmContext* context);
// Creates (or checks) extent `number` of a data or log area: 0 or an open
// error. `blocks` asks for a size and receives the file's blocks.
int bkExtentCreateFile(DsmContext* context, ExtentDescriptor* extent, uint32_t* blocks,
                       int number, int recordBits);
// Writes a new block's header: its dbkey and type, no chain, and a backup
// counter of 1; the rest of the block is left as it is.
void bkBlockHeaderFormat(uint8_t* block, uint32_t dbkey, uint8_t type);

inline constexpr int64_t kExtentLimitSmall = 2147483647;
inline constexpr int64_t kExtentLimitLarge = 1099511626752;  // 1 TB less 1024
