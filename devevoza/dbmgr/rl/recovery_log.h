// Writing recovery notes: every change to a database block is described by a
// note that goes to the before-image log first and is then applied to the
// locked block by its catalogue routine; the block's buffer carries the
// note's sequence number so that it is written only after the log. The log
// is reached through a table of entry points.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;
struct BufferControl;
struct TxeControl;

// The largest framed note.
inline constexpr int kFramedNoteMax = 30720;

// A position in the before-image log: the block and the offset of a note's
// last byte.
struct BiAddress {
  int32_t block = 0;
  int32_t offset = 0;
};

struct BiLogMethods {
  // Writes one framed note: its sequence number; `end` receives its address.
  uint64_t (*put)(DsmContext* context, std::span<const uint8_t> framed, BiAddress* end);
  // The block of the last note written, 0 before the first.
  int32_t (*lastBlock)(DsmContext* context);
  // Flag bits the log asks to be set on the next note, cleared by the call.
  uint16_t (*takePendingFlags)(DsmContext* context);
  // The transaction-end lock's state, kept with the log.
  TxeControl* (*txe)(DsmContext* context);
  // Reads the framed note that ends at `position` (a note's end address)
  // into `framed` and moves `position` to the end of the note before it
  // ({0, 0} before the first). False when no note ends there.
  bool (*readPrev)(DsmContext* context, BiAddress* position, std::vector<uint8_t>* framed);
  // Makes the log durable up to and including the note of `sequence`.
  void (*flushTo)(DsmContext* context, uint64_t sequence);
};
// Installs the before-image log (null: there is none, nothing is logged).
void rlSetBiLog(const BiLogMethods* log);
const BiLogMethods* rlBiLog();

// A note framed for a log: big-endian u16 total length, the note, its data,
// the same u16 again. Fatal 3820 beyond kFramedNoteMax.
std::vector<uint8_t> rlFrameNote(DsmContext* context, const Note& note);
// The note of a framed one; false when the frame does not hold together.
bool rlUnframeNote(std::span<const uint8_t> framed, Note* note);

// Logs the note and applies it to the buffer's block; the first change of
// a transaction writes its begin note first, and the first change after
// the open the last-modified note before that.
void rlWriteNote(DsmContext* context, Note& note, BufferControl* buffer);
void rlNoteLogAndApply(DsmContext* context, Note& note, BufferControl* buffer);
// Completes the header and writes the note into the log: its sequence
// number, 0 when nothing was written.
uint64_t rlputnote(DsmContext* context, Note& note, int area, std::span<const uint8_t> block);
// Writes RL_JMP for the calling user: a backward link to its previous note.
void rlWriteJumpNote(DsmContext* context);
