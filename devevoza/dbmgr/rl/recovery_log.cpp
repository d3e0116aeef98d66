/*
 * Carries a change from a prepared note to the block: the header is completed from the block's
 * present state, the note is framed and put into the installed log, and then it is applied and the
 * buffer marked with the log's sequence number. A transaction's change passes through rlWriteNote,
 * rlNoteLogAndApply and rlputnote in that order. The user control keeps the sequence and end
 * address of the user's last note, which decides when a jump note must precede the next one. Where
 * both latches are needed, MTL_MTX is taken before MTL_BIB.
 */
#include "devevoza/dbmgr/rl/recovery_log.h"

#include <algorithm>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace {

const BiLogMethods* biLog = nullptr;

constexpr int kJumpNoteLength = 32;
// Areas whose changes are never logged: the control area and the
// before-image area.
bool unloggedArea(int area) { return area == 1 || area == 5; }

void completeHeader(Note& note, int area, std::span<const uint8_t> block) {
  uint8_t* header = note.bytes.data();
  if (note.type() == kRlBkMake) {
    // Written without a block: the header names the block the body names.
    putU32BE(header + kNhArea, loadLE32(header + 20));
    putU32BE(header + kNhDbkey, loadLE32(header + 24));
    putU32BE(header + kNhCounter, 0);
    return;
  }
  // The area field is left as the caller set it, since without a block there is nothing better to
  // take it from.
  if (block.empty()) {
    putU32BE(header + kNhDbkey, 0);
    putU32BE(header + kNhCounter, 0);
    return;
  }
  putU32BE(header + kNhArea, static_cast<uint32_t>(area));
  putU32BE(header + kNhDbkey, loadLE32(block.data() + kBhDbkey));
  // The counter is the one the block will have once the change is in: a block at 41 gives a note
  // with 42, and rlNoteLogAndApply raises the block to 42 after applying it. The header must
  // therefore be completed before that step.
  putU32BE(header + kNhCounter, loadLE32(block.data() + kBhUpdates) + 1);
}

// The frame's length; fatal 3820 beyond kFramedNoteMax.
size_t frameLength(DsmContext* context, const Note& note) {
  // The 4 bytes are the two u16 lengths around the note: 32 bytes of note with 10 of data make a
  // frame of 46.
  const size_t total = note.bytes.size() + note.data.size() + 4;
  if (total > static_cast<size_t>(kFramedNoteMax)) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgNoteTooLong, {{int{note.type()}, static_cast<int64_t>(total)}});
  }
  return total;
}

// The caller provides room for `total` bytes as counted by frameLength. The length stands at both
// ends, so a frame can be measured from its start or from its end.
void frameInto(const Note& note, uint8_t* out, size_t total) {
  putU16BE(out, static_cast<uint16_t>(total));
  std::copy(note.bytes.begin(), note.bytes.end(), out + 2);
  std::copy(note.data.begin(), note.data.end(), out + 2 + note.bytes.size());
  putU16BE(out + total - 2, static_cast<uint16_t>(total));
}

// Notes are framed on the stack up to this size (every block and record
// note of a small record); a longer one in a vector.
constexpr size_t kStackFrame = 512;

// The frame lives only until this function returns, so the log's put must be done with the bytes
// by then.
uint64_t putFramed(DsmContext* context, const Note& note, BiAddress* end) {
  const size_t total = frameLength(context, note);
  if (total <= kStackFrame) {
    uint8_t framed[kStackFrame];
    frameInto(note, framed, total);
    return biLog->put(context, std::span<const uint8_t>(framed, total), end);
  }
  std::vector<uint8_t> framed(total);
  frameInto(note, framed.data(), total);
  return biLog->put(context, framed, end);
}

// The 64-bit sequence is split over two 32-bit fields: 0x100000002 is kept as low 2, high 1.
void setUserLastNote(UserControl* user, uint64_t sequence, BiAddress end) {
  user->noteSeqLow = static_cast<uint32_t>(sequence);
  user->noteSeqHigh = static_cast<uint32_t>(sequence >> 32);
  user->biBlock = end.block;
  user->biOffset = end.offset;
}

// Writes the jump note; latch 4 is held.
void writeJump(DsmContext* context) {
  UserControl* user = context->user;
  Note jump = noteMake(kRlJmp, kNoteTransaction, kJumpNoteLength);
  putU32BE(jump.bytes.data() + kNhTrans, static_cast<uint32_t>(user->transaction));
  // This is still the address of the user's previous note; setUserLastNote replaces it only after
  // the note that follows the jump is written.
  putU32BE(jump.bytes.data() + 24, static_cast<uint32_t>(user->biBlock));
  putU32BE(jump.bytes.data() + 28, static_cast<uint32_t>(user->biOffset));
  BiAddress end;
  putFramed(context, jump, &end);
}

}  // namespace

void rlSetBiLog(const BiLogMethods* log) { biLog = log; }
const BiLogMethods* rlBiLog() { return biLog; }

std::vector<uint8_t> rlFrameNote(DsmContext* context, const Note& note) {
  const size_t total = frameLength(context, note);
  std::vector<uint8_t> framed(total);
  frameInto(note, framed.data(), total);
  return framed;
}

bool rlUnframeNote(std::span<const uint8_t> framed, Note* note) {
  // This minimum keeps the reads of both the leading length and the header's length byte inside
  // the span.
  if (framed.size() < kNoteHeaderSize + 4u) return false;
  const size_t total = getU16BE(framed.data());
  const size_t length = framed[2 + kNhLength];
  // Both lengths must equal the span's size, and the note with its 4 framing bytes must fit in it.
  // With a total of 46 and a note length of 32, the note is bytes 2 to 33 and the data bytes 34 to
  // 43. On failure `note` is left untouched.
  if (total != framed.size() || getU16BE(framed.data() + total - 2) != total || length < kNoteHeaderSize ||
      length + 4 > total) {
    return false;
  }
  note->bytes.assign(framed.begin() + 2, framed.begin() + 2 + static_cast<ptrdiff_t>(length));
  note->data.assign(framed.begin() + 2 + static_cast<ptrdiff_t>(length), framed.end() - 2);
  return true;
}

uint64_t rlputnote(DsmContext* context, Note& note, int area, std::span<const uint8_t> block) {
  // Done before the test for a log, so that the note applied afterwards has its header completed
  // even when nothing is logged.
  completeHeader(note, area, block);
  if (biLog == nullptr) return 0;
  UserControl* user = context->user;
  const uint16_t flags = getU16BE(note.bytes.data() + kNhFlags);
  latchLock(context, MTL_MTX);
  uint64_t sequence = 0;
  // With integrity off, a note without kNoteTransaction is not written, the user's last address
  // stays and the result is 0.
  if (context->environment->control->integrity != 0 || (flags & kNoteTransaction) != 0) {
    // An aborted or operator-ended transaction's note names its own
    // transaction; every other note the user's.
    if (note.type() != kRlTabrt && note.type() != kRlRtend) {
      putU32BE(note.bytes.data() + kNhTrans, static_cast<uint32_t>(user->transaction));
    }
    latchLock(context, MTL_BIB);
    // Taking the flags clears them in the log, so it waits until the note is certain to be put and
    // the log's latch is held.
    putU16BE(note.bytes.data() + kNhFlags, flags | biLog->takePendingFlags(context));
    // A user whose last note is in block 7 while the log's last is in block 9 gets a jump note
    // first. No jump is needed within the same block, or when a zero address shows that the user
    // has no earlier note.
    if (user->biBlock != 0 && user->biOffset != 0 && user->biBlock != biLog->lastBlock(context)) {
      writeJump(context);
    }
    BiAddress end;
    sequence = putFramed(context, note, &end);
    latchUnlock(context, MTL_BIB);
    setUserLastNote(user, sequence, end);
  }
  latchUnlock(context, MTL_MTX);
  return sequence;
}

void rlWriteJumpNote(DsmContext* context) {
  if (biLog == nullptr) return;
  latchLock(context, MTL_BIB);
  writeJump(context);
  latchUnlock(context, MTL_BIB);
}

void rlNoteLogAndApply(DsmContext* context, Note& note, BufferControl* buffer) {
  std::span<uint8_t> block;
  int area = static_cast<int>(getU32BE(note.bytes.data() + kNhArea));
  if (buffer != nullptr) {
    area = bmBufferArea(context, buffer);
    const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
    block = {bmBlockAddress(context, buffer), descriptor ? descriptor->blockSize : 0u};
  } else if (note.type() == kRlBkMake) {
    // The header's area is not filled yet for this note type, so the area comes from the body, as
    // in completeHeader.
    area = static_cast<int>(loadLE32(note.bytes.data() + 20));
  }
  uint64_t sequence = 0;
  // In an unlogged area the sequence stays 0, but the change is applied and the buffer marked as
  // for any other.
  if (unloggedArea(area)) {
    if (note.type() != kRlBkMake) completeHeader(note, area, block);
  } else {
    sequence = rlputnote(context, note, area, block);
  }
  // The block is touched only after the log call, so a note too long to frame is stopped while the
  // block is still unchanged.
  rlNoteRedo(context, note, block);
  if (buffer != nullptr) {
    storeLE32(block.data() + kBhUpdates, loadLE32(block.data() + kBhUpdates) + 1);
    bmMarkModified(context, buffer, sequence);
  }
}

void rlWriteNote(DsmContext* context, Note& note, BufferControl* buffer) {
  // Callers that go straight to rlNoteLogAndApply skip this step, and with it the begin note it
  // may have to write.
  tmBeforeChange(context, note, buffer);
  rlNoteLogAndApply(context, note, buffer);
}
