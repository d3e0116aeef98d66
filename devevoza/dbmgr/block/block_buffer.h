// What block I/O needs of a buffer: the block it names (kind, area,
// number), where that block lies (extent and byte offset, set when it is
// read or made) and its image.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/format/block_layout.h"

struct DsmContext;
struct ExtentDescriptor;

inline constexpr uint8_t kBlockKindAfterImage = 0;
inline constexpr uint8_t kBlockKindDatabase = 1;
inline constexpr uint8_t kBlockKindBeforeImage = 2;
inline constexpr uint8_t kBlockKindTwoPhase = 3;

inline constexpr uint32_t kBufferModified = 0x01;

struct BufferControl {
  uint8_t kind;
  uint16_t area;
  int32_t number;             // a database block's dbkey, else the block number from 0
  uint32_t flags;
  ExtentDescriptor* extent;   // set by bkBlockToExtentOffset
  int64_t offset;             // byte offset in the extent's file
  int32_t mapped;             // -1 once the extent and offset are set
  uint8_t* image;
};

void bkBlockToExtentOffset(DsmContext* context, BufferControl* buffer);
void bkRead(DsmContext* context, BufferControl* buffer);
void bkWrite(DsmContext* context, BufferControl* buffer, int buffered);

// The log-only dump of a buffer and its block.
void bmDumpBuffer(DsmContext* context, const BufferControl* buffer);
