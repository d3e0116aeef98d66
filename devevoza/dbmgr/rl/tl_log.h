// The two-phase commit log: while two-phase commit is enabled, the number
// of every transaction this database commits as a coordinator (its RL_CTEND
// note with action 'A') goes into a ring of 16 KB blocks in area 4, so that
// participants can learn the outcome later. One block is kept in memory;
// it is written when it is full, at every checkpoint and at the close, and
// its place is saved in the master block at the close and in every
// checkpoint of the transaction table.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

inline constexpr int kAreaTwoPhase = 4;

struct TlControl {
  ShmPtr buffer;   // the block's buffer (kind two-phase)
  int32_t block;   // its number in the ring
  int32_t offset;  // where the next number goes
  int32_t blocks;  // the ring's blocks: area 4's
};

// RL_TL_ON: u8 enable at 20, u8 mode at 21, the 12-byte nickname at 22.
inline constexpr int kTlOnEnable = 20;
inline constexpr int kTlOnMode = 21;
inline constexpr int kTlOnNickname = 22;
inline constexpr int kTlOnNoteBytes = 36;

inline constexpr int kMsgTlNoArea = 7157;

TlControl* tlControl(DsmContext* context);
// The control and the block the master block names (its saved place):
// 0, or -1 when area 4 has no extents or the place lies outside it.
int tlOpen(DsmContext* context);
// The same at a given place (the master block held by the caller).
int tlOpenAt(DsmContext* context, int32_t block, int32_t offset);
// Writes the block and saves its place in the master block; the control
// goes.
void tlClose(DsmContext* context);
// Drops the control without writing (an abandoned open).
void tlDrop(DsmContext* context);
// Moves to another block of the ring, read from disk; offset 0 means the
// block's start (16).
void tlPositionSet(DsmContext* context, int32_t block, int32_t offset);
// Records a coordinator's commit; nothing without a control.
void tlWriteCommit(DsmContext* context, uint32_t transaction);
// The checkpoint: the block is written so that the place a checkpoint
// records holds every number before it.
void tlCheckpoint(DsmContext* context);

// RL_TL_ON applied to the master block.
void rlTlOnApply(DsmContext* context, const Note& note, BlockImage block);
// RL_CTEND redo: the transaction ends, and a commit is recorded.
void tmNoteCoordinatorEndRedo(DsmContext* context, const Note& note, BlockImage block);
