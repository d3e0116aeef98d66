// Block chains and area growth: the free chain (0), the record chain (1) and
// the index-delete chain (2) of a data area, headed, counted and ended in
// the area's object block and mirrored in its area descriptor. Every change
// is a recovery note on the moving block and one on the object block; the
// object block is always locked after the moving block and read again
// after that lock, and a chain that changed in between is read again.
// Also the blocks made above the high-water mark, the growth of an area,
// the small in-place changes of a block and the master block's fields.
#pragma once

#include <cstdint>
#include <span>

struct BufferControl;
struct DsmContext;

inline constexpr int kFreeChain = 0;
inline constexpr int kRecordChain = 1;
inline constexpr int kIndexDeleteChain = 2;

// The dbkey of block n of an area.
int32_t bkBlockDbkey(DsmContext* context, int area, int64_t block);

void bkFreeChainAdd(DsmContext* context, BufferControl* buffer, int chain);
// The head of a chain locked exclusively, taken off the chain and given the
// new type; from an empty free chain a block made above the high-water mark
// (the area grown first when it is full). Null for the index-delete chain
// when it is empty or its head is busy.
BufferControl* bkFreeChainRemove(DsmContext* context, int area, uint8_t newType, int chain);
void bkRmChainUnlink(DsmContext* context, BufferControl* buffer);
void bkChainHeadToBottom(DsmContext* context, BufferControl* buffer);
void bkChainToBottom(DsmContext* context, BufferControl* buffer);
void bkAreaExtend(DsmContext* context, int area, BufferControl* objectBlock);
BufferControl* bkMakeBlock(DsmContext* context, int area, int32_t dbkey, BufferControl* objectBlock,
                           uint8_t type);

// Logs and applies RL_BKREPL: the bytes at `offset` become `bytes` (fatal
// 4133 when the note would pass 255 bytes).
void bkReplaceBytes(DsmContext* context, BufferControl* buffer, int offset, std::span<const uint8_t> bytes);

// The master block's bytes 20-23, then a checkpoint that writes.
void bkMasterBlockUpdate(DsmContext* context, uint32_t value);
// 0 the master flag 0x20 set now, 2 already set, 1 not single-user.
int bkMasterFlagSet(DsmContext* context);
// The schema change stamp: 0.
int dbSchemaStampGet(DsmContext* context, uint32_t* stamp);
void dbSchemaStampPut(DsmContext* context);
