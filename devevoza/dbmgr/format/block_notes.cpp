/*
 * Builds recovery notes and applies them to block images, forwards (redo) or backwards (undo). A
 * note has a fixed part in `bytes` and a variable part in `data`; builders fill both, and the
 * routines read the same offsets back, so the two sides must change together. The run function
 * checks a note's length and the block's size, then picks the routine from a table by note type.
 * For a new change, noteApply stamps the note's header, redoes the note on the block and steps the
 * block's update counter. The index planners read a leaf and work out the note that inserts or
 * removes a key, and rmDiff and rmApplyChanges make and replay the change lists of record updates.
 */
#include "devevoza/dbmgr/format/block_notes.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/rm_block.h"

namespace {

// Fixed body offsets (from the note's start).
constexpr int kAt20 = 20, kAt24 = 24, kAt25 = 25, kAt26 = 26, kAt28 = 28, kAt30 = 30, kAt31 = 31,
              kAt32 = 32, kAt40 = 40, kAt42 = 42, kAt44 = 44;
constexpr int kSplitOld = 20;      // old block's bytes 16-27
constexpr int kSplitNew = 32;      // new block's bytes 16-27
constexpr int kSplitHeader = 12;   // bytes 16-27 of an index block
constexpr int kReplaceOld = 22;    // RL_BKREPL: the old bytes
// A note's length is kept in one byte, so its fixed part ends at 255 at the latest; with the old
// bytes starting at 22, one note replaces up to 233 bytes.
constexpr int kReplaceMax = 255;
// Entry notes: the big-endian info value at 20-23 ends with the record id's low byte.
constexpr int kRecordIdLow = 23;

const uint8_t* body(const Note& note) { return note.bytes.data(); }
// These readers do not check the offset. On the redo and undo path, run has already held the note
// against the minimum length in its table row.
uint8_t u8At(const Note& note, int offset) { return note.bytes[static_cast<size_t>(offset)]; }
uint16_t u16At(const Note& note, int offset) { return loadLE16(body(note) + offset); }
uint32_t u32At(const Note& note, int offset) { return loadLE32(body(note) + offset); }
std::span<const uint8_t> dataOf(const Note& note) { return note.data; }

RmGeometry geometryOf(BlockImage b, int recordBits) { return rmGeometry(static_cast<int>(b.size()), recordBits); }

int requireType(ConstBlockImage b, uint8_t type) { return bkType(b) == type ? 0 : -kCheckBlockType; }

// --- plain block notes

int bkFormatDo(const Note& note, BlockImage b, int recordBits) {
  // Just the body is cleared: the dbkey, the next dbkey and the counters in the header stay as
  // they are.
  bkClearBody(b);
  bkSetChain(b, kChainNone);
  bkSetType(b, u8At(note, kAt20));
  if (bkType(b) == kBlockRm) rmBlockFormat(b, geometryOf(b, recordBits));
  return 0;
}

// The former contents are not in the note, so undo leaves an empty block that keeps its dbkey and
// counters.
int bkFormatUndo(const Note&, BlockImage b, int) {
  bkClearBody(b);
  bkSetType(b, kBlockEmpty);
  bkSetChain(b, kChainNone);
  bkSetNext(b, 0);
  return 0;
}

// The new block's old contents are never read: the whole image is cleared.
int bkMakeDo(const Note& note, BlockImage b, int) {
  std::memset(b.data(), 0, b.size());
  // The dbkey has to come from the note, since the image was just cleared and held nothing to rely
  // on before.
  bkSetDbkey(b, u32At(note, kAt24));
  bkSetType(b, kBlockEmpty);
  bkSetChain(b, kChainNone);
  return 0;
}

int bkHwmDo(const Note& note, BlockImage b, int) {
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  // The mark is only ever raised here, so redoing an older note does no harm: with 40 stored, a
  // note for 32 changes nothing.
  if (loadLE32(b.data() + kObHwm) < u32At(note, kAt20)) storeLE32(b.data() + kObHwm, u32At(note, kAt20));
  return 0;
}

// Undo for making a block and for raising the high-water mark: both stay in effect when the work
// that caused them is undone.
int nothing(const Note&, BlockImage, int) { return 0; }

int bkReplace(const Note& note, BlockImage b, std::span<const uint8_t> bytes) {
  const int offset = u16At(note, kAt20);
  // A replacement may end exactly at the block's end: 192 bytes at offset 8000 fit an 8192-byte
  // block, 193 do not.
  if (offset + bytes.size() > b.size()) return -kCheckNoteField;
  if (!bytes.empty()) std::memcpy(b.data() + offset, bytes.data(), bytes.size());
  return 0;
}

int bkReplaceDo(const Note& note, BlockImage b, int) {
  // The new bytes must be as many as the old ones after byte 22, so that redo and undo cover the
  // same range of the block.
  if (note.data.size() != note.bytes.size() - kReplaceOld) return -kCheckNoteField;
  return bkReplace(note, b, dataOf(note));
}

int bkReplaceUndo(const Note& note, BlockImage b, int) {
  return bkReplace(note, b, std::span<const uint8_t>(note.bytes).subspan(kReplaceOld));
}

// --- chains: heads on the object block, links on the blocks that move

int chainOf(const Note& note, int offset) {
  // The number indexes the three-element head, count and bottom arrays, so anything from 3 up,
  // kChainNone included, becomes -1, which the callers refuse.
  const int c = u8At(note, offset);
  return c < kChainCount ? c : -1;
}

void setHead(BlockImage b, int c, uint32_t v) { storeLE32(b.data() + kObHead + 4 * c, v); }
void setBottom(BlockImage b, int c, uint32_t v) { storeLE32(b.data() + kObBottom + 4 * c, v); }
// A delta of -1 is converted to 0xFFFFFFFF, and the unsigned sum wraps to one less. Callers that
// pass -1 first refuse a count of 0.
void addCount(BlockImage b, int c, int delta) {
  storeLE32(b.data() + kObCount + 4 * c, obChainCount(b, c) + static_cast<uint32_t>(delta));
}

// RL_BKFAM redo, RL_BKFRM undo: the block at 24 becomes the head.
int chainHeadAdd(const Note& note, BlockImage b, int) {
  const int c = chainOf(note, kAt20);
  if (c < 0) return -kCheckChain;
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  setHead(b, c, u32At(note, kAt24));
  addCount(b, c, 1);
  // Bytes 28-31 hold the head without this block; 0 there means the chain was empty, so the block
  // is its bottom as well as its head.
  if (u32At(note, kAt28) == 0) setBottom(b, c, u32At(note, kAt24));
  return 0;
}

// RL_BKFRM redo, RL_BKFAM undo: the dbkey at 28 becomes the head.
int chainHeadRemove(const Note& note, BlockImage b, int) {
  const int c = chainOf(note, kAt20);
  if (c < 0) return -kCheckChain;
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  // A chain that counts no blocks cannot lose one, and without this test the count would wrap to
  // 0xFFFFFFFF.
  if (obChainCount(b, c) == 0) return -kCheckChain;
  setHead(b, c, u32At(note, kAt28));
  addCount(b, c, -1);
  // No successor means that the last block leaves, so the bottom goes to 0 along with the head.
  if (u32At(note, kAt28) == 0) setBottom(b, c, 0);
  return 0;
}

// RL_BKFAB redo, RL_BKFRB undo: next := 20, chain := 24, type := 25; a
// record block that becomes free is cleared.
int chainBlockJoin(const Note& note, BlockImage b, int) {
  bkSetNext(b, u32At(note, kAt20));
  bkSetChain(b, u8At(note, kAt24));
  bkSetType(b, u8At(note, kAt25));
  // Byte 25 is the type on the chain and byte 26 the type off it. With 4 and 3 there, a record
  // block turns free and its fragments are wiped.
  if (u8At(note, kAt26) == kBlockRm && u8At(note, kAt25) == kBlockFree) bkClearBody(b);
  return 0;
}

// RL_BKFRB redo, RL_BKFAB undo: off its chain, type := 26; a free block
// that becomes a record block is formatted as one.
int chainBlockLeave(const Note& note, BlockImage b, int recordBits) {
  bkSetNext(b, 0);
  bkSetChain(b, kChainNone);
  bkSetType(b, u8At(note, kAt26));
  // The reverse of the clearing in chainBlockJoin. It yields an empty record block; fragments
  // wiped by the join do not come back, as the note does not carry them.
  if (u8At(note, kAt26) == kBlockRm && u8At(note, kAt25) == kBlockFree) {
    bkClearBody(b);
    rmBlockFormat(b, geometryOf(b, recordBits));
  }
  return 0;
}

// The record chain's head moves to its bottom: bytes 20-23 name the moved block and 24-27 the new
// head. The count stays, since no block joins or leaves. The blocks' own next fields are not
// touched here.
int headToBottomDo(const Note& note, BlockImage b, int) {
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  setHead(b, kChainRm, u32At(note, kAt24));
  setBottom(b, kChainRm, u32At(note, kAt20));
  return 0;
}

int headToBottomUndo(const Note& note, BlockImage b, int) {
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  setHead(b, kChainRm, u32At(note, kAt20));
  // The bottom before the move is at 28, where the redo does not need it.
  setBottom(b, kChainRm, u32At(note, kAt28));
  return 0;
}

// Bytes 24-27 hold the new next dbkey and bytes 20-23 the old one, which nextUndo puts back.
int nextDo(const Note& note, BlockImage b, int) {
  bkSetNext(b, u32At(note, kAt24));
  return 0;
}

int nextUndo(const Note& note, BlockImage b, int) {
  bkSetNext(b, u32At(note, kAt20));
  return 0;
}

int bottomAddDo(const Note& note, BlockImage b, int) {
  const int c = chainOf(note, kAt28);
  if (c < 0) return -kCheckChain;
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  // Bytes 24-27 hold the bottom before the change; 0 means the chain was empty, so the block at 20
  // also becomes the head.
  if (u32At(note, kAt24) == 0) setHead(b, c, u32At(note, kAt20));
  setBottom(b, c, u32At(note, kAt20));
  addCount(b, c, 1);
  return 0;
}

int bottomAddUndo(const Note& note, BlockImage b, int) {
  const int c = chainOf(note, kAt28);
  if (c < 0) return -kCheckChain;
  if (int status = requireType(b, kBlockObject); status != 0) return status;
  if (obChainCount(b, c) == 0) return -kCheckChain;
  // The block was alone on the chain when there was no earlier bottom, so the head goes too, and
  // the next line stores 0 as the bottom.
  if (u32At(note, kAt24) == 0) setHead(b, c, 0);
  setBottom(b, c, u32At(note, kAt24));
  addCount(b, c, -1);
  return 0;
}

int bottomBlockDo(const Note&, BlockImage b, int) {
  bkSetNext(b, 0);
  // The note does not carry the chain: a record block goes to the record chain, a block of another
  // type to the index delete chain. The next dbkey is 0 because the block is the last one.
  bkSetChain(b, bkType(b) == kBlockRm ? kChainRm : kChainIndexDelete);
  return 0;
}

int bottomBlockUndo(const Note& note, BlockImage b, int) {
  bkSetNext(b, 0);
  bkSetChain(b, kChainNone);
  // Redo leaves the type alone, but it may have changed since; the note's byte 20 holds the one to
  // return to.
  bkSetType(b, u8At(note, kAt20));
  return 0;
}

// --- record fragments

int fragmentInsert(const Note& note, BlockImage b, int recordBits) {
  // Serves as the redo of a create and the undo of a delete, which is why both notes carry the
  // whole fragment with its flags, slot and next dbkey.
  if (int status = requireType(b, kBlockRm); status != 0) return status;
  return rmFragmentInsert(b, geometryOf(b, recordBits), u8At(note, kAt26), u16At(note, kAt24),
                          u32At(note, kAt20), dataOf(note));
}

int fragmentRemove(const Note& note, BlockImage b, int recordBits) {
  if (int status = requireType(b, kBlockRm); status != 0) return status;
  const RmGeometry g = geometryOf(b, recordBits);
  RecordLocation loc;
  const int status = rmDirEntryDecode(b, g, u8At(note, kAt26), &loc);
  // A positive status becomes -kCheckNoteField, so that callers see either 0 or a negated check.
  if (status != 0) return status < 0 ? status : -kCheckNoteField;
  // A fragment of another length than the note's is not the one the note was written for, so it is
  // left in place.
  if (loc.length != static_cast<int>(note.data.size())) return -kCheckNoteField;
  return rmFragmentRemove(b, g, loc.slot);
}

// Redo and undo differ only in the offset of the dbkey they store: 20 for the new one, 24 for the
// old one.
int nextFragment(const Note& note, BlockImage b, int recordBits, int valueAt) {
  if (int status = requireType(b, kBlockRm); status != 0) return status;
  return rmFragmentSetNext(b, geometryOf(b, recordBits), u8At(note, kAt28), u32At(note, valueAt));
}

int nextFragmentDo(const Note& note, BlockImage b, int recordBits) { return nextFragment(note, b, recordBits, kAt20); }
int nextFragmentUndo(const Note& note, BlockImage b, int recordBits) {
  return nextFragment(note, b, recordBits, kAt24);
}

// RL_RMCHG: rebuild the fragment through the change list; same length in
// place, otherwise removed and stored again in the same slot.
int fragmentChange(const Note& note, BlockImage b, int recordBits, int direction) {
  if (int status = requireType(b, kBlockRm); status != 0) return status;
  const RmGeometry g = geometryOf(b, recordBits);
  RecordLocation loc;
  const int status = rmDirEntryDecode(b, g, u8At(note, kAt26), &loc);
  if (status != 0) return status < 0 ? status : -kCheckNoteField;
  // The lengths are read as signed 16-bit values, so 40000 turns up as -25536 and is refused
  // below.
  const int oldLength = static_cast<int16_t>(u16At(note, kAt28));
  const int newLength = static_cast<int16_t>(u16At(note, kAt30));
  // Direction 1 goes from the old fragment to the new one, any other value back. The stored
  // fragment must have the length of the side it starts from.
  const int from = direction == 1 ? oldLength : newLength;
  const int to = direction == 1 ? newLength : oldLength;
  if (from != loc.length || to < 0) return -kCheckNoteField;
  // The rebuilt fragment: on the stack when it is small, as most are.
  uint8_t small[1024];
  std::vector<uint8_t> large;
  if (static_cast<size_t>(to) > sizeof small) large.resize(static_cast<size_t>(to));
  // The result is built outside the block because loc.data points into the block: the source must
  // stay intact until the whole list has been applied and checked.
  const std::span<uint8_t> image(large.empty() ? small : large.data(), static_cast<size_t>(to));
  const ChangeResult built =
      rmApplyChanges(direction, std::span<const uint8_t>(loc.data, static_cast<size_t>(loc.length)), dataOf(note),
                     image);
  if (built.status != 0 || built.overflow || built.length != to) return -kCheckNoteField;
  if (from == to) {
    // loc.data is a pointer to const, so its distance from the block's start is used to reach the
    // same place through the writable image.
    if (to > 0) std::memcpy(b.data() + (loc.data - b.data()), image.data(), image.size());
    return 0;
  }
  // Flags and next dbkey are carried over to the new fragment, which also goes back into the same
  // slot, so a reference to the record by slot still holds.
  const uint16_t flags = loc.flags;
  const uint32_t next = loc.next;
  // Checked before the fragment leaves, so that a change that cannot fit
  // changes nothing.
  if (rmFragmentSize(to, (flags & kRmHasNext) != 0) - loc.space > loadLE16s(b.data() + kRmFree)) {
    return -kCheckDirectory;
  }
  if (int removed = rmFragmentRemove(b, g, loc.slot); removed != 0) return removed;
  return rmFragmentInsert(b, g, loc.slot, flags, next, image);
}

int fragmentChangeDo(const Note& note, BlockImage b, int recordBits) { return fragmentChange(note, b, recordBits, 1); }
int fragmentChangeUndo(const Note& note, BlockImage b, int recordBits) {
  return fragmentChange(note, b, recordBits, 0);
}

// --- index blocks

int ixMasterDo(const Note& note, BlockImage b, int) {
  // Byte 26 tells a leaf from a branch block; the index number is at 24.
  ixRootFormat(b, u16At(note, kAt24), u8At(note, kAt26) != 0);
  return 0;
}

int clearBody(const Note&, BlockImage b, int) {
  bkClearBody(b);
  return 0;
}

// The data is an index block from byte 16: its used count (block byte 26)
// must fit the block before anything is copied.
int copyImage(const Note& note, BlockImage b, int) {
  // 26 - 16 gives 10, so the data must have at least 12 bytes before the used count can be read.
  // The length tests stand first in the condition for that reason.
  constexpr size_t kUsedInData = kIxUsed - kBlockHeaderSize;
  if (note.data.size() > b.size() - kBlockHeaderSize || note.data.size() < kUsedInData + 2 ||
      loadLE16(note.data.data() + kUsedInData) > b.size() - kIxEntries) {
    return -kCheckNoteField;
  }
  // The image may be shorter than the body; clearing first leaves zeros behind it instead of the
  // old entries.
  bkClearBody(b);
  std::memcpy(b.data() + kBlockHeaderSize, note.data.data(), note.data.size());
  return 0;
}

// The key is a view into the note's data and lives no longer than that data.
struct EntryData {
  std::span<const uint8_t> key;
  int infoLength = 0;
};

// The entry carried as data: u8 size, u8 full key length, u8 info length, key[, info].
int entryData(const Note& note, EntryData* out) {
  const auto data = dataOf(note);
  // The first test must pass before data[1] and data[2] are read. The info length is limited
  // because entryInsert takes that many bytes from the end of a 4-byte value.
  if (data.size() < kIxEntryHead || kIxEntryHead + static_cast<size_t>(data[1]) > data.size() ||
      data[2] > kIxChildSize) {
    return -kCheckNoteField;
  }
  out->key = data.subspan(kIxEntryHead, data[1]);
  out->infoLength = data[2];
  return 0;
}

// In a leaf, 255 in the note's shared-bytes field (byte 30) means that the key's entry stays and a
// single record id joins or leaves its list. In a branch block 255 has no such meaning.
bool onlyLowByte(const Note& note, ConstBlockImage b) { return ixIsLeaf(b) && u8At(note, kAt30) == 255; }

int entryInsert(const Note& note, BlockImage b, int) {
  if (int status = requireType(b, kBlockIndex); status != 0) return status;
  const int offset = u16At(note, kAt28);
  if (onlyLowByte(note, b)) return ixLowByteAdd(b, offset, u8At(note, kRecordIdLow));
  const auto value = std::span<const uint8_t>(note.bytes).subspan(kAt20, 4);
  EntryData entry;
  if (int status = entryData(note, &entry); status != 0) return status;
  // The value is big-endian, so its last bytes are its low ones: for record id 0x00012345 an info
  // length of 1 takes 0x45, while 4 takes the whole value.
  const auto info = value.last(static_cast<size_t>(entry.infoLength));
  // Byte 30 is the number of key bytes shared with the entry before, byte 31 how many more the
  // entry after will share once this one stands between them.
  return ixEntryInsert(b, offset, u8At(note, kAt30), entry.key, info, u8At(note, kAt31));
}

int entryRemove(const Note& note, BlockImage b, int) {
  if (int status = requireType(b, kBlockIndex); status != 0) return status;
  const int offset = u16At(note, kAt28);
  IndexEntry e;
  if (int status = ixEntryAt(b, offset, &e); status != 0) return status;
  // With one info byte there is no second id to keep the entry alive, so the entry is removed
  // whole even when the note says 255.
  if (onlyLowByte(note, b) && e.is > 1) return ixLowByteRemove(b, offset, u8At(note, kRecordIdLow));
  return ixEntryRemove(b, offset, u8At(note, kAt31));
}

int dataLengthOf(const Note& note) { return u16At(note, kAt42); }
int sharedOf(const Note& note) { return u8At(note, kAt44); }

int splitCheck(const Note& note, ConstBlockImage b) {
  if (bkType(b) != kBlockIndex) return -kCheckBlockType;
  // Both split routines subtract the shared length from the data length, so a larger shared length
  // must be refused first.
  if (dataLengthOf(note) != static_cast<int>(note.data.size()) || sharedOf(note) > dataLengthOf(note)) {
    return -kCheckNoteField;
  }
  return 0;
}

int splitOldDo(const Note& note, BlockImage b, int) {
  if (int status = splitCheck(note, b); status != 0) return status;
  // The value at 30 is the split offset within the entry area: with 600 bytes used and 320 kept,
  // the last 280 are zeroed.
  const int kept = u16At(note, kAt30);
  const int used = ixUsed(b);
  // Without this test a larger value would make the length of the memset negative, and so huge
  // once converted.
  if (kept > used) return -kCheckNoteField;
  std::memset(b.data() + kIxEntries + kept, 0, static_cast<size_t>(used - kept));
  storeLE16(b.data() + kIxUsed, static_cast<uint32_t>(kept));
  storeLE16(b.data() + kIxCount, u16At(note, kAt28));
  // After the split the old block is no longer the root; splitOldUndo takes the flag back from the
  // note's copy of the old header.
  b[kIxRootFlag] = 0;
  return 0;
}

int splitOldUndo(const Note& note, BlockImage b, int) {
  if (int status = splitCheck(note, b); status != 0) return status;
  // The shared bytes at the end of the data are for the new block only. With 290 bytes of data and
  // 10 shared, 280 go back at offset 320 and the used count is 600 again.
  const int moved = dataLengthOf(note) - sharedOf(note);
  const int at = u16At(note, kAt30);
  // The block must still end exactly at the split point; if entries were added or removed since,
  // the moved ones cannot simply be appended.
  if (at != ixUsed(b) || at + moved > static_cast<int>(b.size()) - kIxEntries) return -kCheckNoteField;
  if (moved > 0) std::memcpy(b.data() + kIxEntries + at, note.data.data(), static_cast<size_t>(moved));
  storeLE16(b.data() + kIxUsed, static_cast<uint32_t>(at + moved));
  storeLE16(b.data() + kIxCount, ixCount(b) + u16At(note, kAt40));
  b[kIxRootFlag] = u8At(note, kSplitOld);
  return 0;
}

// The new block takes the moved entries; the first of them is stored with
// its whole key (cs 0), the shared bytes coming from the data's end.
int splitNewDo(const Note& note, BlockImage b, int) {
  if (int status = splitCheck(note, b); status != 0) return status;
  // The data holds the moved entries just as they stood in the old block, then the key bytes that
  // the first of them shared with its predecessor.
  const int n = sharedOf(note);
  const auto data = dataOf(note);
  const auto moved = data.first(data.size() - static_cast<size_t>(n));
  const auto shared = data.last(static_cast<size_t>(n));
  std::vector<uint8_t> area;
  // A split at the very end of the old block moves nothing, and the new block is then left without
  // entries.
  if (!moved.empty()) {
    if (moved.size() < kIxEntryHead) return -kCheckNoteField;
    const int ks = moved[1];
    const int is = moved[2];
    // The first entry's own shared length must match the note, and its full key length must fit
    // one byte.
    if (moved[0] != n || kIxEntryHead + static_cast<size_t>(ks + is) > moved.size() || n + ks > 255) {
      return -kCheckNoteField;
    }
    // The first entry has no predecessor here to share with. If it had 4 shared and 6 own key
    // bytes, it is stored with 0 shared and 10 own, the 4 coming from the data's end.
    area = {0, static_cast<uint8_t>(n + ks), static_cast<uint8_t>(is)};
    area.insert(area.end(), shared.begin(), shared.end());
    area.insert(area.end(), moved.begin() + kIxEntryHead, moved.end());
  }
  // Last test before the block is changed: a note that fails any check leaves the block as it was.
  if (area.size() > b.size() - kIxEntries) return -kCheckNoteField;
  bkClearBody(b);
  // Note bytes 32-43 land on block bytes 16-27, which gives the new block its entry count from
  // note bytes 40-41. The root flag copied with them is cleared next.
  std::memcpy(b.data() + kBlockHeaderSize, note.bytes.data() + kSplitNew, kSplitHeader);
  b[kIxRootFlag] = 0;
  if (!area.empty()) std::memcpy(b.data() + kIxEntries, area.data(), area.size());
  storeLE16(b.data() + kIxUsed, static_cast<uint32_t>(area.size()));
  return 0;
}

using Routine = int (*)(const Note&, BlockImage, int);

// One row per note type. The minimum length must reach past the highest fixed offset that either
// routine reads, because the field readers do not check.
struct NoteRoutines {
  uint8_t type;
  int minLength;  // header and fixed body
  Routine redo;
  Routine undo;
};

// Notes with opposite effects share two routines with redo and undo swapped, as kRlCxIns and
// kRlCxRem do; such a pair must therefore keep the same field offsets. A type without a row here
// is refused by run.
constexpr NoteRoutines kRoutines[] = {
    {kRlIxMstr, 28, ixMasterDo, clearBody},
    {kRlIxDblk, 24, clearBody, copyImage},
    {kRlIxIblk, 24, copyImage, clearBody},
    {kRlBkRepl, kReplaceOld, bkReplaceDo, bkReplaceUndo},
    {kRlBkFrm, 32, chainHeadRemove, chainHeadAdd},
    {kRlBkFrb, 28, chainBlockLeave, chainBlockJoin},
    {kRlBkFam, 32, chainHeadAdd, chainHeadRemove},
    {kRlBkFab, 28, chainBlockJoin, chainBlockLeave},
    {kRlRmCr, 32, fragmentInsert, fragmentRemove},
    {kRlRmDel, 32, fragmentRemove, fragmentInsert},
    {kRlRmNxtf, 32, nextFragmentDo, nextFragmentUndo},
    {kRlBk2Em, 32, headToBottomDo, headToBottomUndo},
    {kRlBk2Eb, 28, nextDo, nextUndo},
    {kRlBkMbot, 32, bottomAddDo, bottomAddUndo},
    {kRlBkBbot, 24, bottomBlockDo, bottomBlockUndo},
    {kRlRmChg, 32, fragmentChangeDo, fragmentChangeUndo},
    {kRlCxIns, 36, entryInsert, entryRemove},
    {kRlCxRem, 36, entryRemove, entryInsert},
    {kRlCxSp1, 48, splitOldDo, splitOldUndo},
    {kRlCxSp2, 48, splitNewDo, clearBody},
    {kRlBkFormat, 24, bkFormatDo, bkFormatUndo},
    {kRlBkMake, 28, bkMakeDo, nothing},
    {kRlBkHwm, 24, bkHwmDo, nothing},
    {kRlIdxBlockCopy, 24, copyImage, clearBody},
    {kRlIdxBlockUncopy, 24, clearBody, copyImage},
};

const NoteRoutines* routinesOf(int type) {
  const auto* found = std::find_if(std::begin(kRoutines), std::end(kRoutines),
                                   [type](const NoteRoutines& row) { return row.type == type; });
  return found == std::end(kRoutines) ? nullptr : found;
}

int run(const Note& note, BlockImage block, int recordBits, bool redo) {
  // The length byte in the header must agree with the bytes held, which catches a note that was
  // cut short or joined wrongly.
  if (note.bytes.size() < kNoteHeaderSize || note.bytes[kNhLength] != note.bytes.size()) return -kCheckNoteField;
  const NoteRoutines* routines = routinesOf(note.type());
  if (routines == nullptr || static_cast<int>(note.bytes.size()) < routines->minLength) return -kCheckNoteField;
  // The minimum size keeps the fixed header fields of the block types within the image, and the
  // range of record bits keeps the dbkey shifts defined.
  if (block.size() < static_cast<size_t>(kBlockSizeMin) || recordBits < 0 || recordBits > kRecordBitsMax) {
    return -kCheckBlockSize;
  }
  return (redo ? routines->redo : routines->undo)(note, block, recordBits);
}

void appendU16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

bool noteHasBlockRoutines(int type) { return routinesOf(type) != nullptr; }

// Unlike noteApply, this neither stamps the note nor steps the block's update counter.
int noteRedo(const Note& note, BlockImage block, int recordBits) { return run(note, block, recordBits, true); }

int noteUndo(const Note& note, BlockImage block, int recordBits) { return run(note, block, recordBits, false); }

// Applies a new change and completes its note in one step. The header fields are written before
// the redo, so they are set even when it fails; the block's counter moves only on success.
int noteApply(Note& note, uint32_t area, BlockImage block, int recordBits) {
  const bool make = note.type() == kRlBkMake;
  putU32BE(note.bytes.data() + kNhArea, area);
  // The image of a block being made has no dbkey to read yet, so the one in the note's body is
  // used.
  putU32BE(note.bytes.data() + kNhDbkey, make ? u32At(note, kAt24) : bkDbkey(block));
  // The note records the counter the block will have after the change: a block at 7 gives a note
  // with 8, and then goes to 8 itself. A made block starts at 0.
  putU32BE(note.bytes.data() + kNhCounter, make ? 0 : bkUpdates(block) + 1);
  const int status = noteRedo(note, block, recordBits);
  if (status == 0 && !make) storeLE32(block.data() + kBhUpdates, bkUpdates(block) + 1);
  return status;
}

// --- builders

Note noteMake(uint8_t type, uint16_t flags, int length) {
  // The length must be at most 255, as it is stored in one byte. The zero fill means that a field
  // no builder sets reads as 0, and `data` starts empty.
  Note note;
  note.bytes.assign(static_cast<size_t>(length), 0);
  note.bytes[kNhLength] = static_cast<uint8_t>(length);
  note.bytes[kNhType] = type;
  putU16BE(note.bytes.data() + kNhFlags, flags);
  return note;
}

void noteSetU8(Note& note, int offset, uint32_t value) { note.bytes[static_cast<size_t>(offset)] = static_cast<uint8_t>(value); }
void noteSetU16(Note& note, int offset, uint32_t value) { storeLE16(note.bytes.data() + offset, value); }
void noteSetU32(Note& note, int offset, uint32_t value) { storeLE32(note.bytes.data() + offset, value); }

// The area is recorded in the body as well as in the header that noteApply fills; redo itself
// reads only the dbkey.
Note noteBkMake(uint32_t area, uint32_t dbkey) {
  Note note = noteMake(kRlBkMake, kNoteRedo, 28);
  noteSetU32(note, kAt20, area);
  noteSetU32(note, kAt24, dbkey);
  return note;
}

Note noteBkFormat(uint8_t blockType) {
  Note note = noteMake(kRlBkFormat, kNoteRedo, 24);
  noteSetU8(note, kAt20, blockType);
  return note;
}

Note noteBkHwm(uint32_t highWater) {
  Note note = noteMake(kRlBkHwm, kNoteRedo, 24);
  noteSetU32(note, kAt20, highWater);
  return note;
}

namespace {

// `other` is the head when the block is not on the chain: the old head for an add, the successor
// for a removal. This lets the two types undo each other.
Note chainHeadNote(uint8_t type, int chain, uint32_t block, uint32_t other) {
  Note note = noteMake(type, kNoteRedo, 32);
  noteSetU8(note, kAt20, static_cast<uint32_t>(chain));
  noteSetU32(note, kAt24, block);
  noteSetU32(note, kAt28, other);
  return note;
}

// type25 is the block's type on the chain and type26 its type off the chain, for joining and
// leaving alike.
Note chainBlockNote(uint8_t type, uint32_t next, uint8_t chain, uint8_t type25, uint8_t type26) {
  Note note = noteMake(type, kNoteRedo, 28);
  noteSetU32(note, kAt20, next);
  noteSetU8(note, kAt24, chain);
  noteSetU8(note, kAt25, type25);
  noteSetU8(note, kAt26, type26);
  return note;
}

Note fragmentNote(uint8_t type, uint16_t noteFlags, uint16_t flags, int slot, uint32_t next, int length,
                  std::span<const uint8_t> fragment) {
  Note note = noteMake(type, noteFlags, 32);
  noteSetU32(note, kAt20, next);
  noteSetU16(note, kAt24, flags);
  noteSetU8(note, kAt26, static_cast<uint32_t>(slot));
  noteSetU16(note, kAt28, static_cast<uint32_t>(length));
  note.data.assign(fragment.begin(), fragment.end());
  return note;
}

}  // namespace

Note noteBkFam(int chain, uint32_t block, uint32_t oldHead) { return chainHeadNote(kRlBkFam, chain, block, oldHead); }
Note noteBkFrm(int chain, uint32_t block, uint32_t successor) {
  return chainHeadNote(kRlBkFrm, chain, block, successor);
}
Note noteBkFab(uint32_t next, uint8_t newChain, uint8_t newType, uint8_t oldType) {
  return chainBlockNote(kRlBkFab, next, newChain, newType, oldType);
}
// The types come in the other order than in noteBkFab: here the old type is the one on the chain,
// so it goes to byte 25.
Note noteBkFrb(uint32_t oldNext, uint8_t oldChain, uint8_t oldType, uint8_t newType) {
  return chainBlockNote(kRlBkFrb, oldNext, oldChain, oldType, newType);
}

Note noteRmCreate(uint16_t flags, int slot, uint32_t next, int remaining, std::span<const uint8_t> fragment) {
  // Only a record's first fragment carries the transaction flag; continuation fragments are marked
  // for redo alone.
  const uint16_t noteFlags = (flags & kRmContinuation) != 0 ? kNoteRedo : kNoteRedo | kNoteTransaction;
  return fragmentNote(kRlRmCr, noteFlags, flags, slot, next, remaining, fragment);
}

Note noteRmDelete(uint16_t flags, int slot, uint32_t next, int deleted, std::span<const uint8_t> fragment) {
  return fragmentNote(kRlRmDel, kNoteRedo | kNoteTransaction, flags, slot, next, deleted, fragment);
}

// The old dbkey is kept beside the new one so that undo can restore it, which moves the slot to
// byte 28 here.
Note noteRmNextFragment(int slot, uint32_t next, uint32_t oldNext) {
  Note note = noteMake(kRlRmNxtf, kNoteRedo, 32);
  noteSetU32(note, kAt20, next);
  noteSetU32(note, kAt24, oldNext);
  noteSetU8(note, kAt28, static_cast<uint32_t>(slot));
  return note;
}

// The lengths are read back as signed 16-bit values, so they must not exceed 32767. The change
// list holds both old and new bytes and so serves redo and undo.
Note noteRmChange(int slot, int oldLength, int newLength, std::span<const uint8_t> changes) {
  Note note = noteMake(kRlRmChg, kNoteRedo | kNoteTransaction, 32);
  noteSetU8(note, kAt26, static_cast<uint32_t>(slot));
  noteSetU16(note, kAt28, static_cast<uint32_t>(oldLength));
  noteSetU16(note, kAt30, static_cast<uint32_t>(newLength));
  note.data.assign(changes.begin(), changes.end());
  return note;
}

Note noteIxMaster(int indexNumber, bool leaf) {
  Note note = noteMake(kRlIxMstr, kNoteRedo, 28);
  noteSetU16(note, kAt24, static_cast<uint32_t>(indexNumber));
  noteSetU8(note, kAt26, leaf ? 1 : 0);
  return note;
}

Note noteCxEntry(uint8_t type, const EntryNoteFields& fields, std::span<const uint8_t> fullKey, int infoLength) {
  Note note = noteMake(type, kNoteRedo | kNoteTransaction, 36);
  // Big-endian, unlike the fields around it: it puts a record id's low byte at 23, where the
  // routines for single ids read it.
  putU32BE(note.bytes.data() + kAt20, fields.value);
  noteSetU32(note, kAt24, fields.root);
  noteSetU16(note, kAt28, static_cast<uint32_t>(fields.offset));
  noteSetU8(note, kAt30, static_cast<uint32_t>(fields.cs));
  noteSetU8(note, kAt31, static_cast<uint32_t>(fields.shift));
  noteSetU8(note, kAt32, static_cast<uint32_t>(fields.keyKind));
  // A 10-byte key with one info byte gives the head 14, 10, 1, the size counting the 3 head bytes.
  // The sum must fit in one byte.
  note.data = {static_cast<uint8_t>(kIxEntryHead + fullKey.size() + infoLength), static_cast<uint8_t>(fullKey.size()),
               static_cast<uint8_t>(infoLength)};
  note.data.insert(note.data.end(), fullKey.begin(), fullKey.end());
  uint8_t value[4];
  putU32BE(value, fields.value);
  const auto info = std::span<const uint8_t>(value).last(static_cast<size_t>(std::min(infoLength, 4)));
  note.data.insert(note.data.end(), info.begin(), info.end());
  return note;
}

Note noteBkReplace(int offset, std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes) {
  // What does not fit is left out, so the note may cover less than the caller passed: of 300
  // changed bytes it takes 233, and the other 67 need a further note. The size of `data` tells how
  // many were taken.
  const size_t n = std::min({oldBytes.size(), newBytes.size(), static_cast<size_t>(kReplaceMax - kReplaceOld)});
  Note note = noteMake(kRlBkRepl, kNoteRedo, kReplaceOld + static_cast<int>(n));
  noteSetU16(note, kAt20, static_cast<uint32_t>(offset));
  std::copy_n(oldBytes.begin(), n, note.bytes.begin() + kReplaceOld);
  note.data.assign(newBytes.begin(), newBytes.begin() + static_cast<ptrdiff_t>(n));
  return note;
}

Note noteIxBlockImage(uint8_t type, ConstBlockImage block) {
  Note note = noteMake(type, kNoteRedo, 24);
  noteSetU16(note, kAt20, static_cast<uint32_t>(ixIndexNumber(block)));
  // A kRlIxDblk note carries the index header and the used entries, enough for its undo to rebuild
  // the block. Other types carry the whole body. The min keeps a damaged used count from reading
  // past the block.
  const size_t length =
      type == kRlIxDblk ? kIxEntries - kBlockHeaderSize + std::min<size_t>(ixUsed(block), block.size() - kIxEntries)
                        : block.size() - kBlockHeaderSize;
  // Replaces the index number stored above, as both begin at byte 20.
  if (type == kRlIxDblk) noteSetU32(note, kAt20, bkDbkey(block));
  note.data.assign(block.begin() + kBlockHeaderSize, block.begin() + kBlockHeaderSize + static_cast<ptrdiff_t>(length));
  return note;
}

// Describes a split without changing the block. `splitOffset` must be the start of an entry, or
// the used length when nothing moves; on failure `*split` is left alone.
int noteCxSplit(ConstBlockImage oldBlock, int splitOffset, Note* split) {
  int kept = 0;
  std::vector<uint8_t> shared;
  bool found = false;
  const int status = ixForEachEntry(oldBlock, [&](const IndexEntry& e, std::span<const uint8_t> key) {
    if (e.offset == splitOffset) {
      // The first moved entry stores its key without these leading bytes, and only the walk from
      // the block's start knows them.
      shared.assign(key.begin(), key.begin() + e.cs);
      found = true;
      // Stops the walk with a positive status, so only a negative one is treated as an error
      // below.
      return 1;
    }
    // The block's count is in record ids for a leaf, not in entries: leaf entries with 3, 1 and 5
    // ids before the split make 9 kept. A branch entry counts as 1.
    kept += ixIsLeaf(oldBlock) ? std::max(1, ixInfoIdCount({e.info, static_cast<size_t>(e.is)})) : 1;
    return 0;
  });
  if (status < 0) return status;
  if (!found && splitOffset != ixUsed(oldBlock)) return -kCheckNoteField;
  Note note = noteMake(kRlCxSp1, kNoteRedo, 48);
  std::copy_n(oldBlock.begin() + kBlockHeaderSize, kSplitHeader, note.bytes.begin() + kSplitOld);
  // Both header copies start out equal. The stores below then overwrite the count and used fields
  // in each: 28 and 30 for the old block, 40 and 42 for the new one.
  std::copy_n(oldBlock.begin() + kBlockHeaderSize, kSplitHeader, note.bytes.begin() + kSplitNew);
  noteSetU16(note, kAt28, static_cast<uint32_t>(kept));
  noteSetU16(note, kAt30, static_cast<uint32_t>(splitOffset));
  noteSetU16(note, kAt40, static_cast<uint32_t>(ixCount(oldBlock) - kept));
  // The moved entries must come first and the shared bytes last, since both split routines find
  // the border by subtracting the shared length from the end.
  note.data.assign(oldBlock.begin() + kIxEntries + splitOffset, oldBlock.begin() + kIxEntries + ixUsed(oldBlock));
  note.data.insert(note.data.end(), shared.begin(), shared.end());
  noteSetU16(note, kAt42, static_cast<uint32_t>(note.data.size()));
  noteSetU8(note, kAt44, static_cast<uint32_t>(shared.size()));
  *split = std::move(note);
  return 0;
}

std::vector<uint8_t> ixLeafKey(std::span<const uint8_t> key, uint32_t recordId) {
  std::vector<uint8_t> full(key.begin(), key.end());
  // Only the upper three bytes of the record id join the key, most significant first: 0x00012345
  // adds 00 01 23, and 45 goes to the entry's info. Ids that differ only in the low byte thus
  // share one entry.
  for (int shift = 24; shift >= 8; shift -= 8) full.push_back(static_cast<uint8_t>(recordId >> shift));
  return full;
}

// The inverse of ixLeafKey: `full` must have at least the 3 bytes added there, and `low` is an id
// from the entry's info.
uint32_t ixLeafRecordId(std::span<const uint8_t> full, int low) {
  const size_t n = full.size();
  return (uint32_t{full[n - 3]} << 24) | (uint32_t{full[n - 2]} << 16) | (uint32_t{full[n - 1]} << 8) |
         static_cast<uint32_t>(low & 0xFF);
}

namespace {

struct PlannedEntry {
  BlockSearch search;
  IndexEntry entry;      // the entry of the key when found
  IndexEntry following;  // the entry after the key's place or entry
  bool hasFollowing = false;
};

// The search result must already be in the plan. The following entry is the one after the key's
// entry, or, when the key is absent, the one now at the place where it would go.
int planFrom(ConstBlockImage b, PlannedEntry* plan) {
  int next = plan->search.offset;
  if (plan->search.found) {
    if (int status = ixEntryAt(b, next, &plan->entry); status != 0) return status;
    next += plan->entry.size();
  }
  plan->hasFollowing = next < ixUsed(b);
  if (plan->hasFollowing) return ixEntryAt(b, next, &plan->following);
  return 0;
}

int planEntry(ConstBlockImage b, std::span<const uint8_t> fullKey, PlannedEntry* plan) {
  if (int status = cxSearchBlock(b, fullKey, &plan->search); status != 0) return status;
  return planFrom(b, plan);
}

std::span<const uint8_t> infoSpan(const IndexEntry& e) { return {e.info, static_cast<size_t>(e.is)}; }

}  // namespace

// Returns 0 with a note, 1 when the record id is already under the key, or a negated check.
int noteCxInsertFor(ConstBlockImage leaf, std::span<const uint8_t> key, uint32_t recordId, uint32_t root,
                    Note* out) {
  const std::vector<uint8_t> full = ixLeafKey(key, recordId);
  BlockSearch search;
  if (int status = cxSearchBlock(leaf, full, &search); status != 0) return status;
  return noteCxInsertAt(leaf, search, full, recordId, root, out);
}

// For a caller that has searched already: `search` must be the result for this same full key on
// the leaf as it is now, because the offset goes into the note unchecked.
int noteCxInsertAt(ConstBlockImage leaf, const BlockSearch& search, std::span<const uint8_t> full, uint32_t recordId,
                   uint32_t root, Note* out) {
  PlannedEntry plan;
  plan.search = search;
  if (int status = planFrom(leaf, &plan); status != 0) return status;
  EntryNoteFields fields;
  fields.value = recordId;
  fields.root = root;
  fields.offset = plan.search.offset;
  if (plan.search.found) {
    if (cxDbkeyListSearch(infoSpan(plan.entry), recordId & 0xFF, kListExact) == 0) return 1;
    // The key has an entry, so only the id's low byte is added and no neighbour's shared length
    // changes.
    fields.cs = 255;
  } else {
    fields.cs = plan.search.previousShares;
    // The following entry may share more with the new key than with its old predecessor. Putting
    // abxy between abcd and abxz raises its shared bytes from 2 to 3, so the shift is 1.
    if (plan.hasFollowing) fields.shift = std::max(0, plan.search.nextShares - plan.following.cs);
  }
  *out = noteCxEntry(kRlCxIns, fields, full, 1);
  return 0;
}

int noteCxRemoveFor(ConstBlockImage leaf, std::span<const uint8_t> key, uint32_t recordId, uint32_t root,
                    Note* out) {
  const std::vector<uint8_t> full = ixLeafKey(key, recordId);
  PlannedEntry plan;
  if (int status = planEntry(leaf, full, &plan); status != 0) return status;
  // Returns 1, with no note, when the key or the id under it is absent, just as an insert does for
  // an id already there.
  if (!plan.search.found || cxDbkeyListSearch(infoSpan(plan.entry), recordId & 0xFF, kListExact) != 0) return 1;
  EntryNoteFields fields;
  fields.value = recordId;
  fields.root = root;
  fields.offset = plan.search.offset;
  if (ixInfoIdCount(infoSpan(plan.entry)) > 1) {
    fields.cs = 255;
  } else {
    fields.cs = plan.entry.cs;
    // The bytes that the following entry shared only with the removed key must be given back to
    // it. Removing abxy between abcd and abxz gives 3 - 2 = 1, the same shift as its insert, so
    // either note undoes the other.
    if (plan.hasFollowing) fields.shift = std::max(0, plan.following.cs - plan.entry.cs);
  }
  *out = noteCxEntry(kRlCxRem, fields, full, 1);
  return 0;
}

// --- change lists

std::vector<uint8_t> rmDiff(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes) {
  // An empty list has no item count either; rmApplyChanges reads it as no changes.
  if (oldBytes.empty() && newBytes.empty()) return {};
  const size_t common = std::min(oldBytes.size(), newBytes.size());
  size_t prefix = 0;
  while (prefix < common && oldBytes[prefix] == newBytes[prefix]) ++prefix;
  size_t suffix = 0;
  // The suffix is limited to what the prefix left over, or the two could overlap: for aaa and aa
  // the prefix is 2, the suffix 0, and one old byte is removed.
  while (suffix < common - prefix &&
         oldBytes[oldBytes.size() - 1 - suffix] == newBytes[newBytes.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t oldMiddle = oldBytes.size() - prefix - suffix;
  const size_t newMiddle = newBytes.size() - prefix - suffix;
  std::vector<uint8_t> list;
  list.reserve(10 + oldMiddle + newMiddle);
  // A single item covers everything between the common ends. For abcXYdef and abcZdef it has
  // offsets 3 and 3 and lengths 2 and 1, and the list takes 10 + 3 = 13 bytes. Equal inputs give
  // an item with both lengths 0.
  appendU16(list, 1);
  appendU16(list, static_cast<uint32_t>(prefix));
  appendU16(list, static_cast<uint32_t>(prefix));
  appendU16(list, static_cast<uint32_t>(oldMiddle));
  appendU16(list, static_cast<uint32_t>(newMiddle));
  list.insert(list.end(), oldBytes.begin() + static_cast<ptrdiff_t>(prefix),
              oldBytes.begin() + static_cast<ptrdiff_t>(prefix + oldMiddle));
  list.insert(list.end(), newBytes.begin() + static_cast<ptrdiff_t>(prefix),
              newBytes.begin() + static_cast<ptrdiff_t>(prefix + newMiddle));
  return list;
}

ChangeResult rmApplyChanges(int direction, std::span<const uint8_t> source, std::span<const uint8_t> changes,
                            std::span<uint8_t> out) {
  ChangeResult result;
  size_t from = 0;
  auto put = [&](std::span<const uint8_t> bytes) {
    // Copies only what fits in `out` and notes the overflow instead of writing past its end.
    const size_t room = out.size() - static_cast<size_t>(result.length);
    const size_t n = std::min(room, bytes.size());
    std::copy_n(bytes.begin(), n, out.begin() + result.length);
    result.length += static_cast<int>(n);
    if (n < bytes.size()) result.overflow = true;
  };
  const int items = changes.size() >= 2 ? loadLE16(changes.data()) : 0;
  size_t at = 2;
  for (int i = 0; i < items && !result.overflow; ++i) {
    // Each item's 8-byte head, and then its two byte strings, must lie inside the list before they
    // are read.
    if (at + 8 > changes.size()) return {-kCheckNoteField, result.length, result.overflow};
    const uint8_t* item = changes.data() + at;
    const size_t oldOffset = loadLE16(item), newOffset = loadLE16(item + 2);
    const size_t oldLength = loadLE16(item + 4), newLength = loadLE16(item + 6);
    at += 8;
    if (at + oldLength + newLength > changes.size()) return {-kCheckNoteField, result.length, result.overflow};
    const auto oldPart = changes.subspan(at, oldLength);
    const auto newPart = changes.subspan(at + oldLength, newLength);
    at += oldLength + newLength;
    // Offsets refer to the bytes being read, so going back uses the new side's offset and length
    // and puts the old bytes in.
    const size_t offset = direction == 1 ? oldOffset : newOffset;
    const size_t skip = direction == 1 ? oldLength : newLength;
    // Items must come in rising order without overlap; an offset before `from` would otherwise
    // make the length of the copied gap wrap.
    if (offset < from || offset + skip > source.size()) return {-kCheckNoteField, result.length, result.overflow};
    put(source.subspan(from, offset - from));
    put(direction == 1 ? newPart : oldPart);
    from = offset + skip;
  }
  // The rest of the source follows the last item. Forward over abcXYdef with the list that turns
  // XY into Z, this adds def after abc and Z, 7 bytes in all.
  if (!result.overflow) put(source.subspan(from));
  return result;
}
