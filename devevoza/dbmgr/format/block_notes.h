// Recovery notes as far as they touch a block image: the 20-byte header,
// the bodies of the block, chain, record and index notes, their builders,
// and the routines that apply a note to a block (redo) or take it back
// (undo). The log, the buffers, locks and the area descriptor's copies are
// the engine's; these routines change only the image they are given, and
// check every field they follow against it first (a negative check and no
// change otherwise).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/format/index_block.h"

// Note header: all big-endian.
inline constexpr int kNhLength = 0;   // u8: header plus fixed body
inline constexpr int kNhType = 1;     // u8
inline constexpr int kNhFlags = 2;    // u16
inline constexpr int kNhTrans = 4;    // u32
inline constexpr int kNhArea = 8;     // u32
inline constexpr int kNhDbkey = 12;   // u32
inline constexpr int kNhCounter = 16; // u32: the block's update counter + 1
inline constexpr int kNoteHeaderSize = 20;

inline constexpr uint16_t kNoteTransaction = 0x0001;
inline constexpr uint16_t kNoteRedo = 0x0002;
inline constexpr uint16_t kNoteBackout = 0x0004;

enum NoteType : uint8_t {
  kRlIxMstr = 1,
  kRlIxDblk = 6,
  kRlIxIblk = 7,
  kRlBkRepl = 8,
  kRlBkFrm = 9,
  kRlBkFrb = 10,
  kRlBkFam = 11,
  kRlBkFab = 12,
  kRlRmCr = 25,
  kRlRmDel = 26,
  kRlRmNxtf = 32,
  kRlBk2Em = 33,
  kRlBk2Eb = 34,
  kRlBkMbot = 35,
  kRlBkBbot = 36,
  kRlRmChg = 37,
  kRlCxIns = 42,
  kRlCxRem = 43,
  kRlCxSp1 = 44,
  kRlCxSp2 = 45,
  kRlBkFormat = 55,
  kRlBkMake = 56,
  kRlBkHwm = 57,
  kRlIdxBlockCopy = 67,
  kRlIdxBlockUncopy = 68,
};

// A note: its header and fixed body, and the data passed beside it.
struct Note {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> data;
  uint8_t type() const { return bytes[kNhType]; }
};

// A note of `length` bytes (header included), body cleared.
Note noteMake(uint8_t type, uint16_t flags, int length);
void noteSetU8(Note& note, int offset, uint32_t value);
void noteSetU16(Note& note, int offset, uint32_t value);  // machine order
void noteSetU32(Note& note, int offset, uint32_t value);  // machine order

// Builders of the notes whose writers live with the block layouts.
Note noteBkMake(uint32_t area, uint32_t dbkey);
Note noteBkFormat(uint8_t blockType);
Note noteBkHwm(uint32_t highWater);
// Chain-head notes on the object block: chain, the added/removed block, the
// other dbkey (old head for BKFAM, successor for BKFRM).
Note noteBkFam(int chain, uint32_t block, uint32_t oldHead);
Note noteBkFrm(int chain, uint32_t block, uint32_t successor);
Note noteBkFab(uint32_t next, uint8_t newChain, uint8_t newType, uint8_t oldType);
Note noteBkFrb(uint32_t oldNext, uint8_t oldChain, uint8_t oldType, uint8_t newType);
Note noteRmCreate(uint16_t flags, int slot, uint32_t next, int remaining, std::span<const uint8_t> fragment);
Note noteRmDelete(uint16_t flags, int slot, uint32_t next, int deleted, std::span<const uint8_t> fragment);
Note noteRmNextFragment(int slot, uint32_t next, uint32_t oldNext);
Note noteRmChange(int slot, int oldLength, int newLength, std::span<const uint8_t> changes);
Note noteIxMaster(int indexNumber, bool leaf);
// Entry notes: `value` is the entry's info as a big-endian number (record
// id or child dbkey); `cs` 255 adds or removes only the record-id low byte
// (the low byte of `value`). The data is the full entry.
struct EntryNoteFields {
  uint32_t value = 0;
  uint32_t root = 0;
  int offset = 0;
  int cs = 0;
  int shift = 0;
  int keyKind = 0;  // kEntryKeyUnique for an entry of a unique index
};
// An entry note's key-kind byte, and its value for a unique index.
inline constexpr int kEntryNoteKeyKind = 32;
inline constexpr int kEntryKeyUnique = 1;
Note noteCxEntry(uint8_t type, const EntryNoteFields& fields, std::span<const uint8_t> fullKey, int infoLength);
// The entry notes an index manager writes for one stored key and record id
// in a leaf: the entry's key is the stored key followed by the record id's
// three high bytes, its info the low byte. RL_CXINS adds the low byte to the
// entry of the same key, or inserts a new entry where the key belongs;
// RL_CXREM removes the low byte, or the whole entry when it holds no other.
// Negative check for a damaged block; 1 when the insert finds the record id
// present or the remove finds it absent.
int noteCxInsertFor(ConstBlockImage leaf, std::span<const uint8_t> key, uint32_t recordId, uint32_t root,
                    Note* out);
int noteCxRemoveFor(ConstBlockImage leaf, std::span<const uint8_t> key, uint32_t recordId, uint32_t root,
                    Note* out);
// RL_CXINS for the full leaf key where `search` (cxSearchBlock of that key
// in the leaf) places it: 0, 1 when the record id is there already, or a
// negative check.
int noteCxInsertAt(ConstBlockImage leaf, const BlockSearch& search, std::span<const uint8_t> full, uint32_t recordId,
                   uint32_t root, Note* out);
// A leaf entry's full key: the stored key and the record id's high bytes.
std::vector<uint8_t> ixLeafKey(std::span<const uint8_t> key, uint32_t recordId);
// The record id of a leaf entry whose full key is `full`: the key's last
// three bytes, then `low`, a low byte of the entry's info.
uint32_t ixLeafRecordId(std::span<const uint8_t> full, int low);
Note noteBkReplace(int offset, std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes);
// A block image note (IXDBLK: bytes 16-27 and the used entries; IXIBLK: the
// whole block from byte 16).
Note noteIxBlockImage(uint8_t type, ConstBlockImage block);
// The split note of an index block whose entries from `splitOffset` on move
// to a new block: logged as RL_CXSP1 on the old block, then with only its
// type changed as RL_CXSP2 on the new one. Negative check when the offset
// is not an entry boundary.
int noteCxSplit(ConstBlockImage oldBlock, int splitOffset, Note* split);

// Change list of an in-place record change.
std::vector<uint8_t> rmDiff(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes);
// Builds the new image from the old one (direction 1) or the old from the
// new (direction 0). `length` is the length built; `overflow` is set when
// the output would pass `out`'s size (what was built is kept).
struct ChangeResult {
  int status = 0;  // 0, or -kCheckNoteField for a change list that does not fit its source
  int length = 0;
  bool overflow = false;
};
ChangeResult rmApplyChanges(int direction, std::span<const uint8_t> source, std::span<const uint8_t> changes,
                            std::span<uint8_t> out);

// Apply (redo) or take back (undo) a note on its block. `recordBits` is the
// block's area's; the block's size is the image's. Types without a block
// routine here give -kCheckNoteField.
int noteRedo(const Note& note, BlockImage block, int recordBits);
int noteUndo(const Note& note, BlockImage block, int recordBits);
// True for the types this module applies.
bool noteHasBlockRoutines(int type);

// The apply step of the log without a log: completes the header for the
// block (area, dbkey, counter), runs the redo and raises the block's update
// counter; RL_BKMAKE sets it to 0 instead.
int noteApply(Note& note, uint32_t area, BlockImage block, int recordBits);
