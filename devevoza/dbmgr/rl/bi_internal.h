// What the before-image log's files share among themselves: the master
// block's fields, the damage exit and the file flush.
#pragma once

#include <cstdint>
#include <functional>

#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/support/msg_args.h"

struct DsmContext;
struct DbEnvironment;
struct BufferControl;

namespace bilog {

BiControl& control();
// Makes `control` (null: none) the log this process writes to and reads,
// the log of `environment`.
void setControl(BiControl* control, DbEnvironment* environment);
// The installed log's buffers, the block buffer of one and its image.
BiBuffer& buffer(int index);
BufferControl* blockBuffer(const BiBuffer& b);
uint8_t* imageOf(const BiBuffer& b);

uint32_t masterU32(DsmContext* context, int offset);
uint16_t masterU16(DsmContext* context, int offset);
uint8_t masterU8(DsmContext* context, int offset);
// Changes the master block under an exclusive lock, then (unless told
// not to) flushes it.
void masterChange(DsmContext* context, const std::function<void(uint8_t*)>& change, bool flush = true);

// Sets the abnormal-end flag, then the fatal message.
[[noreturn]] void damage(DsmContext* context, int number, MsgArgs args = {});
[[noreturn]] void damageFormat(DsmContext* context, const char* format, MsgArgs args = {});

// fdatasync of every open extent file.
void flushAllFiles(DsmContext* context);
// The log area's size in blocks.
int64_t areaBlocks(DsmContext* context);
// The first block of a block's cluster, and a block's first note offset.
inline int32_t clusterOf(const BiControl& c, int32_t block) { return block - block % c.clusterBlocks; }
inline int firstOffsetOf(const BiControl& c, int32_t block) {
  return block % c.clusterBlocks == 0 ? kBiClusterHeader : kBiBlockHeader;
}
// Starts the clock at 0 (a new log) or at the master block's value.
void clockInit(DsmContext* context, bool resume);
// The log methods installed while the log is up.
void install(DsmContext* context);

}  // namespace bilog

namespace bilog {
// Continues writing in `block` at `offset` of the cluster `cluster`
// (whose counter the control holds): the open of an existing log.
void resumeAt(DsmContext* context, int32_t cluster, int32_t block, int32_t offset);
// Frees every buffer (nothing of the log is held in memory afterwards).
void buffersReset(BiControl& c);
}  // namespace bilog
