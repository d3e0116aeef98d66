// Sequence values, number reservation and the definition changes. Values
// lie in sequence blocks (u32 in machine order at 16 + 4 × (number mod N)
// of block number div N of the chain from master byte 616); every change
// of a block is a note whose fields are big-endian.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/engine.h"
#include "devevoza/dbmgr/seq/sequence_internal.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/dbut_strings.h"

namespace {

// writeSeqNote puts these types into the notes and seqNoteRedo picks its case by them, so a log
// must be replayed with the values it was written with.
constexpr uint8_t kRlSeIncType = 49;
constexpr uint8_t kRlSeSetType = 50;
// The starting size for a record buffer; seqCacheLoad enlarges its own when a record turns out
// longer.
constexpr int kRecordBufferBytes = 100;

// The `_Sequence` fields.
constexpr int kFieldName = 2;
constexpr int kFieldNumber = 3;
constexpr int kFieldInitial = 4;
constexpr int kFieldIncrement = 5;
constexpr int kFieldMinimum = 6;
constexpr int kFieldMaximum = 7;
constexpr int kFieldCycle = 8;
constexpr int kFieldMisc = 9;
constexpr int kFieldDbRecid = 10;

// With N = 2000, number 2003 has its value at 16 + 4 × 3 = 28 of the second block in the chain.
int valueOffset(DsmContext* context, int number) { return 16 + 4 * (number % seqPerBlock(context)); }

// The caller must hold the buffer of the right block: the offset is taken modulo N, so a wrong
// block would yield another sequence's value without any error.
int32_t blockValue(DsmContext* context, BufferControl* buffer, int number) {
  return static_cast<int32_t>(loadLE32(bmBlockAddress(context, buffer) + valueOffset(context, number)));
}

// An RL_SEASN note of this length only links a sequence block into the
// chain (no value word, no sequence reserved).
constexpr size_t kSeChainNoteLength = 24;

int noteNumber(const Note& note) { return getU16BE(note.bytes.data() + 20); }
// What a word means depends on the note type. Word 24 is the new value in an increment note, the
// old value in reserve, set and add notes, and the state (the record's dbkey) in delete and update
// notes. Word 28 is the new value in set and add notes.
int32_t noteWord(const Note& note, int offset) { return getU32BE(note.bytes.data() + offset); }

// A copy of an entry's definition taken under latch 10.
struct Snapshot {
  // Stays false for a number that is free, merely reserved or without an entry. The copied entry
  // holds the pointer to the name, not its text; seqNameOf fetches that.
  bool defined = false;
  SeqEntry entry{};
};

// A state above kSeqReserved is the dbkey of the sequence's `_Sequence` record, so this one test
// separates finished definitions from free and reserved entries. Working on a copy lets the
// callers lock blocks and write notes without holding the latch.
Snapshot snapshot(DsmContext* context, int number) {
  Snapshot s;
  latchLock(context, MTL_SEQ);
  if (const SeqEntry* e = seqEntryInSegment(context, number, false); e && e->state > kSeqReserved) {
    s.defined = true;
    s.entry = *e;
  }
  latchUnlock(context, MTL_SEQ);
  return s;
}

// -1 for a null or unknown name and for one that is only reserved. The callers may pass that -1
// straight on: seqEntryInSegment has no entry for a negative number, so it ends as kSeqNotFound.
int numberOfName(DsmContext* context, const char* name) {
  latchLock(context, MTL_SEQ);
  const SeqEntry* e = name ? seqLookupName(context, name) : nullptr;
  const int number = e && e->state > kSeqReserved ? e->number : -1;
  latchUnlock(context, MTL_SEQ);
  return number;
}

// The next link of a sequence block, or master byte 616 for the first.
BufferControl* takeNewBlock(DsmContext* context, uint8_t* link, BufferControl* holder) {
  // `holder` is the buffer that contains `link` and must be held exclusive, because the new
  // block's dbkey is stored there directly. Null, with the link unchanged, when the free chain
  // gives no block.
  BufferControl* made = bkFreeChainRemove(context, kAreaSchema, kBlockSequence, kFreeChain);
  if (!made) return nullptr;
  storeLE32(link, loadLE32(bmBlockAddress(context, made) + kBhDbkey));
  bmMarkModified(context, holder, 0);
  return made;
}

// The master block is held just for this one read, so the value is a copy that a later change of
// the master block does not reach.
uint32_t masterU32(DsmContext* context, int offset) {
  BufferControl* held = nullptr;
  const uint32_t value = loadLE32(bmMasterImage(context, kBmShare, &held) + offset);
  bmReleaseBuffer(context, held);
  return value;
}

// Each word's offset must leave four bytes within `length`. The callers do not store a new value
// in the block themselves: the case for this type in seqNoteRedo does that. They keep the block
// exclusive until the note is written, so the old value in the note still matches the block.
void writeSeqNote(DsmContext* context, uint8_t type, uint16_t flags, int length, int number,
                  std::initializer_list<std::pair<int, int32_t>> words, BufferControl* block) {
  Note note = noteMake(type, flags, length);
  putU16BE(note.bytes.data() + 20, static_cast<uint16_t>(number));
  for (const auto& [offset, value] : words) putU32BE(note.bytes.data() + offset, static_cast<uint32_t>(value));
  rlWriteNote(context, note, block);
}

// The stored key of the `_Sequence` index: the `_Db` record id and the name.
std::vector<uint8_t> sequenceKey(uint32_t dbRecid, const char* name) {
  DsmKeyComponent recid{};
  recid.type = kRecLong;
  recid.value.integer = static_cast<int32_t>(dbRecid);
  DsmKeyComponent text{};
  text.type = kRecCharacter;
  // The key component takes a pointer to writable bytes, so the name is copied; the copy must live
  // until keyBuild has run.
  std::string copy(name);
  text.value.bytes = RecBytes{reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()),
                              static_cast<uint32_t>(copy.size())};
  DsmKeyComponent* list[] = {&recid, &text};
  DsmKey key{};
  keyInitStructure(0, kSeqIndex, 2, -1, 0, 0, &key);
  if (keyBuild(kKeyFormStored, 0, list, -1, &key) != kKeyOk) return {};
  // The stored form is three bytes longer than key.length, and the users of the result drop those
  // first three. A failed build gives an empty vector, which their test for more than three bytes
  // catches.
  return {key.key, key.key + key.length + 3};
}

// The index entry request of a sequence's key; false when the index or
// the key cannot be had.
bool keyRequest(DsmContext* context, const char* name, uint32_t recordId, int flags, KeyRequest* request) {
  ObjectDescriptor index;
  if (omObjectLookup(context, kOmIndex, kSeqIndex, &index) != 0) return false;
  // The key starts with this database's `_Db` record id, so the index keeps the names of one
  // database together; seqCacheLoad walks exactly that group.
  const std::vector<uint8_t> stored = sequenceKey(masterU32(context, kMbDbRecid), name);
  if (stored.size() <= 3) return false;
  request->key.assign(stored.begin() + 3, stored.end());
  request->recordId = recordId;
  request->area = index.area;
  request->root = index.root;
  request->flags = flags | kCxUnique | kCxListEntry;
  return true;
}

// A definition takes 50 bytes: four integers, the cycle flag and 33 name bytes. The delete note
// has it at 32 to 81 and the tail length at 82. The update note has the old one at 28 to 77, the
// new one at 80 to 129, and the two tail lengths at 130 and 132. Moving one of these means
// changing the writers and the redo and undo cases together.
constexpr int kSeDelLength = 88;
constexpr int kSeUpdLength = 136;
constexpr int kUpdateBufferBytes = 512;
constexpr int kNoteNameBytes = 33;

// Copies the text under the latch, so the result stays valid when the entry is released
// afterwards. Empty when the entry or its name buffer does not exist.
std::string seqNameOf(DsmContext* context, int number) {
  latchLock(context, MTL_SEQ);
  const SeqEntry* e = seqEntryInSegment(context, number, false);
  std::string name = e && e->name ? seqEntryName(context, e) : "";
  latchUnlock(context, MTL_SEQ);
  return name;
}

// A definition in a note: initial, minimum, maximum, increment, cycle flag
// and the first 33 bytes of the name from `at`, the continuation's length
// at `tailLength`; the continuation itself goes to `tail` (a note's fixed
// part has one length byte, so longer names ride in its data).
void putDefinition(Note& note, int at, const SeqEntry& e, const std::string& name, int tailLength,
                   std::vector<uint8_t>* tail) {
  uint8_t* b = note.bytes.data();
  putU32BE(b + at, static_cast<uint32_t>(e.initial));
  putU32BE(b + at + 4, static_cast<uint32_t>(e.minimum));
  putU32BE(b + at + 8, static_cast<uint32_t>(e.maximum));
  putU32BE(b + at + 12, static_cast<uint32_t>(e.increment));
  b[at + 16] = e.cycle;
  // At most 32 characters go into the fixed part. A name of 40 characters leaves 8 for the tail,
  // and the length stored at `tailLength` is 8; a name that fits leaves an empty tail and 0.
  const size_t head = std::min(name.size(), size_t{kNoteNameBytes - 1});
  std::memcpy(b + at + 17, name.data(), head);
  tail->assign(name.begin() + static_cast<std::ptrdiff_t>(head), name.end());
  putU16BE(b + tailLength, static_cast<uint16_t>(tail->size()));
}

// The definition and name a note carries from `at`.
SeqDefinition noteDefinition(const Note& note, int at, int tailLength, size_t tailOffset) {
  const uint8_t* b = note.bytes.data();
  SeqDefinition d{};
  d.initial = getU32BE(b + at);
  d.minimum = getU32BE(b + at + 4);
  d.maximum = getU32BE(b + at + 8);
  d.increment = getU32BE(b + at + 12);
  d.cycle = b[at + 16];
  // The scan is bounded at 32 characters, since a full head must not run on into the bytes behind
  // it.
  std::string name(reinterpret_cast<const char*>(b + at + 17), strnlen(reinterpret_cast<const char*>(b + at + 17), kNoteNameBytes - 1));
  const size_t tail = getU16BE(b + tailLength);
  // The tail is added if the note's data really reaches that far; otherwise the name stays at its
  // first 32 characters. `tailOffset` is needed because an update note keeps two tails one after
  // the other.
  if (tailOffset + tail <= note.data.size()) {
    name.append(reinterpret_cast<const char*>(note.data.data() + tailOffset), tail);
  }
  std::strncpy(d.name, name.c_str(), kSeqSystemNameMax);
  d.number = noteNumber(note);
  return d;
}

// A `_Sequence` record's definition (its `_Db` record id in the state):
// false when the name or number is unknown.
bool readRecord(const uint8_t* record, int length, SeqDefinition* d) {
  const uint8_t* end = record + length;
  // Writes to `out` when the field has a value and leaves it alone otherwise, so a default set
  // before the call survives an unknown field.
  auto integer = [&](int field, int32_t* out) {
    RecFieldValue v{};
    v.type = kRecLong;
    if (recGetFieldLimit(record, field, 0, &v, end) != kRecOk || v.indicator != kRecValue) return v.indicator;
    *out = v.value.integer;
    return kRecValue;
  };
  uint8_t name[kSeqSystemNameMax + 1] = {};
  RecFieldValue text{};
  text.type = kRecCharacter;
  text.value.bytes = {name, kSeqSystemNameMax, 0};
  if (recGetFieldLimit(record, kFieldName, 0, &text, end) != kRecOk || text.indicator != kRecValue) return false;
  std::memcpy(d->name, name, text.value.bytes.length);
  d->name[text.value.bytes.length] = '\0';
  // seqLookupName upper-cases the name it is given and compares bytes, so a stored name in mixed
  // case would not be found otherwise.
  dbut_caps(d->name);
  int32_t number = 0;
  if (integer(kFieldNumber, &number) != kRecValue) return false;
  d->number = number;
  int32_t recid = 0;
  integer(kFieldDbRecid, &recid);
  // The state carries the `_Db` record id just as far as seqCacheLoad, which compares it with the
  // current database's and then puts the record's dbkey in its place.
  d->state = static_cast<uint32_t>(recid);
  // Limits that are unknown in the record fall back to the whole 32-bit range.
  d->maximum = INT32_MAX;
  d->minimum = INT32_MIN;
  integer(kFieldMaximum, &d->maximum);
  integer(kFieldMinimum, &d->minimum);
  const int initial = integer(kFieldInitial, &d->initial);
  const int increment = integer(kFieldIncrement, &d->increment);
  RecFieldValue cycle{};
  cycle.type = kRecBool;
  const bool cycleKnown = recGetFieldLimit(record, kFieldCycle, 0, &cycle, end) == kRecOk && cycle.indicator == kRecValue;
  d->cycle = cycleKnown ? cycle.value.logical : 0;
  // A sequence with an unknown increment, initial value or cycle flag is still loaded, but with
  // increment 0 and no cycling, so seqNextValue does not step it forward.
  if (increment != kRecValue || !cycleKnown || initial != kRecValue) {
    d->increment = 0;
    d->cycle = 0;
  }
  return true;
}

// Builds the `_Sequence` record of a definition.
bool buildRecord(DsmContext* context, const SeqDefinition& d, std::vector<uint8_t>* out) {
  std::vector<uint8_t> record(kRecordBufferBytes);
  int size = 0;
  auto* r = record.data();
  const int cap = static_cast<int>(record.size());
  if (recRecordInit(kSeqTable, r, cap, &size, 11) != 0) return false;
  // The array field has to be laid out with its 8 elements before the fields below are put into
  // the record.
  if (recInitArray(r, cap, &size, kFieldMisc, 8) != 0) return false;
  std::string name(d.name);
  RecBytes bytes{reinterpret_cast<uint8_t*>(name.data()), static_cast<uint32_t>(name.size()),
                 static_cast<uint32_t>(name.size())};
  // `size` is carried from one put to the next as the record grows; the first failing put ends the
  // chain and the record is given up.
  const bool ok = recPutBYTES(r, cap, &size, kFieldName, 0, &bytes, 0) == kRecOk &&
                  recPutBOOL(r, cap, &size, kFieldCycle, 0, d.cycle ? 1 : 0, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldNumber, 0, d.number, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldMaximum, 0, d.maximum, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldMinimum, 0, d.minimum, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldIncrement, 0, d.increment, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldInitial, 0, d.initial, 0) == kRecOk &&
                  recPutLONG(r, cap, &size, kFieldDbRecid, 0, static_cast<int32_t>(masterU32(context, kMbDbRecid)),
                             0) == kRecOk;
  if (!ok) return false;
  record.resize(static_cast<size_t>(size));
  *out = std::move(record);
  return true;
}

// The common way back for a failed create, the undo of a reservation and the redo of a delete. A
// number whose segment does not exist is passed over, since nothing is made here.
void releaseEntry(DsmContext* context, int number) {
  latchLock(context, MTL_SEQ);
  if (SeqEntry* e = seqEntryInSegment(context, number, false)) seqHashRemove(context, e);
  latchUnlock(context, MTL_SEQ);
}

// The sequence blocks before the one that holds `number`, made where the
// chain ends short of it (a "$" sequence made before any user sequence).
// Each new block gets a note of the chain-only length, whose redo links the
// block back and whose undo leaves it: no sequence is reserved by it.
bool chainTo(DsmContext* context, int number) {
  const int n = seqPerBlock(context);
  // Goes through the blocks in front of the one wanted: with N = 2000, number 4001 makes steps 0
  // and 1, asking for numbers 0 and 2000. The block of 4001 itself is left to reserveNumber.
  for (int step = 0; n > 0 && step < number / n; ++step) {
    BufferControl* block = seqBlockLocate(context, step * n, kBmExclusive, false);
    // Tried without `create` first, so that a chain note is written for a new block and not for
    // one that was there.
    if (!block) {
      block = seqBlockLocate(context, step * n, kBmExclusive, true);
      if (!block) return false;
      writeSeqNote(context, kRlSeAsn, kNoteTransaction | kNoteRedo, static_cast<int>(kSeChainNoteLength), step * n, {}, block);
    }
    bmReleaseBuffer(context, block);
  }
  return true;
}

// Reserves the definition's number (a given one, or the first free one):
// 0, -1241 or -1214.
int reserveNumber(DsmContext* context, SeqDefinition* d) {
  const bool system = d->name[0] == '$';
  // Held from before the entry is reserved until the note is written, and given back on each way
  // out.
  rlTXElock(context, kTxeShare, kTxeMisc);
  latchLock(context, MTL_SEQ);
  // -1 asks for the first free number. A given number must be free; it is refused rather than
  // replaced by another.
  SeqEntry* e = d->number == -1 ? seqFirstFree(context, system) : seqEntryInSegment(context, d->number, true);
  int status = 0;
  if (!e || (d->number != -1 && e->state != kSeqFree)) {
    status = kSeqNumberTaken;
  } else {
    // Marked while the latch is still held, so two users cannot get the same number. The latch is
    // dropped before the block work below; the reserved state keeps the number taken meanwhile.
    e->state = kSeqReserved;
    d->number = e->number;
  }
  latchUnlock(context, MTL_SEQ);
  if (status != 0) {
    rlTXEunlock(context);
    return status;
  }
  // seqBlockLocate adds one block at most, at the very end of the chain, so chainTo has to fill in
  // the blocks before it. If either fails the reservation is given up.
  BufferControl* block = chainTo(context, d->number) ? seqBlockLocate(context, d->number, kBmExclusive, true) : nullptr;
  if (!block) {
    releaseEntry(context, d->number);
    rlTXEunlock(context);
    return kSeqNotFound;
  }
  // The word at 24 is the value now in the slot, which undo puts back. With it the note is 28
  // bytes long, and that length is what tells a reservation from a 24-byte chain note.
  writeSeqNote(context, kRlSeAsn, kNoteTransaction | kNoteRedo, 28, d->number,
               {{24, blockValue(context, block, d->number)}}, block);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  return 0;
}

// Fills an entry from a definition and hashes it (latch 10 held).
void defineEntry(DsmContext* context, SeqEntry* e, uint32_t state, const SeqDefinition& d) {
  // The entry must come with a name buffer, that is from a call with `create`, and must be out of
  // its chain, because it is hashed anew at the end.
  e->state = state;
  e->initial = d.initial;
  e->minimum = d.minimum;
  e->maximum = d.maximum;
  e->increment = d.increment;
  e->cycle = d.cycle ? 1 : 0;
  // The name buffers differ in size between segment 0 and the "$" segments, so the number decides
  // how much may be copied; the explicit terminator covers a name that fills the whole room.
  const size_t room = e->number < seqPerBlock(context) ? kSeqUserNameMax : kSeqSystemNameMax;
  char* name = seqEntryName(context, e);
  std::strncpy(name, d.name, room);
  name[room] = '\0';
  e->next = -1;
  seqHashInsert(context, e);
}

// The `_Sequence` table and its index: without them no sequence can be
// defined (message and -1).
bool catalogueHere(DsmContext* context) {
  ObjectDescriptor index;
  int32_t area = 0;
  if (omObjectLookup(context, kOmIndex, kSeqIndex, &index) == 0 && omIdToArea(context, kOmTable, kSeqTable, &area) == 0) {
    return true;
  }
  dbLogMessage(context, "The database has no _Sequence table or index: sequences cannot be defined.");
  return false;
}

// Puts a definition from a note into the cache and hashes it anew.
void redefine(DsmContext* context, const SeqDefinition& d, uint32_t state) {
  latchLock(context, MTL_SEQ);
  if (SeqEntry* e = seqEntryInSegment(context, d.number, true)) {
    // An entry in use is unhooked before defineEntry overwrites its name, bucket and next field;
    // otherwise its old chain would still lead to it.
    if (e->state != kSeqFree) seqHashRemove(context, e);
    defineEntry(context, e, state, d);
  }
  latchUnlock(context, MTL_SEQ);
}

int createWork(DsmContext* context, SeqDefinition* d) {
  if (!catalogueHere(context)) return -1;
  if (d->increment == 0) return kSeqOutOfBounds;
  // The first value handed out is initial + increment, so that sum must lie within the limits, not
  // the initial value: initial 0, increment 1 and minimum 1 pass. The sum is taken in 64 bits so
  // that it cannot overflow.
  const int64_t first = int64_t{d->initial} + d->increment;
  if (first < d->minimum || first > d->maximum) return kSeqOutOfBounds;
  if (d->name[0] == '\0') return kSeqEmptyName;
  const int n = seqPerBlock(context);
  // A given number must not be negative, and one for a name without "$" must fall in segment 0, so
  // below N.
  if (d->number != -1 && (d->number < 0 || (d->name[0] != '$' && d->number >= n))) return kSeqNotFound;
  if (std::strlen(d->name) > static_cast<size_t>(d->name[0] == '$' ? kSeqSystemNameMax : kSeqUserNameMax)) {
    return kSeqOutOfBounds;
  }
  // Stored upper-cased, as the cache loads names at the next open.
  dbut_caps(d->name);
  if (numberOfName(context, d->name) >= 0) return kSeqExists;
  // From here on the number is reserved, so the error returns below release the entry first.
  if (const int reserved = reserveNumber(context, d); reserved != 0) return reserved;
  const int number = d->number;
  int32_t area = 0;
  if (omIdToArea(context, kOmTable, kSeqTable, &area) != 0) {
    releaseEntry(context, number);
    return -1;
  }
  // The definition goes into the cache with RL_SEADD's redo.
  BufferControl* block = seqBlockLocate(context, number, kBmExclusive, false);
  if (!block) {
    releaseEntry(context, number);
    return kSeqNotFound;
  }
  std::vector<uint8_t> record;
  if (!buildRecord(context, *d, &record)) {
    bmReleaseBuffer(context, block);
    releaseEntry(context, number);
    return -1;
  }
  latchLock(context, MTL_SEQ);
  SeqEntry* e = seqEntryInSegment(context, number, true);
  if (e->state != kSeqReserved) {
    latchUnlock(context, MTL_SEQ);
    dbFatalMessage(context, kMsgSeqAddState, {{number}});
  }
  // The entry is filled and hashed while its state is still reserved, so snapshot and numberOfName
  // treat the sequence as undefined until its record exists.
  defineEntry(context, e, kSeqReserved, *d);
  latchUnlock(context, MTL_SEQ);
  // The redo of this note stores the initial value in the slot; the old value at 24 is there for
  // undo.
  writeSeqNote(context, kRlSeAdd, kNoteTransaction | kNoteRedo, 32, number,
               {{24, blockValue(context, block, number)}, {28, d->initial}}, block);
  bmReleaseBuffer(context, block);
  // The block was released first, so it is not held while the record manager works. A result of 0
  // counts as a failure just like a negative code.
  const int32_t dbkey = rmRecordCreate(context, area, kSeqTable, std::span<const uint8_t>(record.data(), record.size() - 1), 1);
  if (dbkey <= 0) {
    releaseEntry(context, number);
    return dbkey < 0 ? dbkey : -1;
  }
  latchLock(context, MTL_SEQ);
  // This store makes the sequence defined: from now on its state is the record's dbkey.
  seqEntryInSegment(context, number, false)->state = static_cast<uint32_t>(dbkey);
  latchUnlock(context, MTL_SEQ);
  KeyRequest key;
  if (!keyRequest(context, d->name, static_cast<uint32_t>(dbkey), kCxInsert, &key)) {
    dbFatalMessage(context, 124);
  }
  // A result of 1 means the key is in the index already and becomes kSeqExists. On any failure the
  // entry is released and the record just created is deleted; if that fails too, it is reported
  // and the insert's result still goes back.
  if (const int inserted = cxInsertEntry(context, &key, 0); inserted != 0) {
    releaseEntry(context, number);
    if (rmDeleteLocked(context, area, dbkey) != 0) {
      dbMessageNumber(context, kMsgSeqRecord, {{inserted, int64_t{dbkey}}});
    }
    return inserted == 1 ? kSeqExists : inserted;
  }
  return 0;
}

// The link to a new sequence block is stored without a note of its own
// (master byte 616 for the first block, the previous block's next field
// otherwise): RL_SEASN's redo puts it back when it is missing.
void relinkBlock(DsmContext* context, int number, uint32_t dbkey) {
  const int n = seqPerBlock(context);
  BufferControl* holder = nullptr;
  // `link` is the field that should lead to the next block, first in the master block, then in
  // each block passed. For number 4001 with N = 2000 it ends at the next field of the second
  // block.
  uint8_t* link = bmMasterImage(context, kBmExclusive, &holder) + kMbSequenceBlock;
  for (int s = 0; s < number / n; ++s) {
    const auto next = static_cast<int32_t>(loadLE32(link));
    if (next == 0 || static_cast<uint32_t>(next) == dbkey) break;
    // The next block is locked before the current one is let go, so the chain cannot change
    // between the two.
    BufferControl* following = bmLockBuffer(context, kAreaSchema, next, kBmExclusive, 1);
    bmReleaseBuffer(context, holder);
    holder = following;
    link = bmBlockAddress(context, holder) + kBhNext;
  }
  // 0 means the link was lost and is stored now. If it already leads to this block nothing is
  // written, so the redo may run again over a finished change. A different block there is an
  // error.
  const uint32_t current = loadLE32(link);
  if (current == 0) {
    storeLE32(link, dbkey);
    bmMarkModified(context, holder, 0);
  } else if (current != dbkey) {
    bmReleaseBuffer(context, holder);
    dbLogMessage(context, "%GCan not find the previous seqblk.");
  }
  bmReleaseBuffer(context, holder);
}

}  // namespace

// Returns the block locked in `mode`, and the caller must release it. With `create` the mode has
// to be exclusive, because the link to a new block is written into the last block of the chain.
BufferControl* seqBlockLocate(DsmContext* context, int number, int mode, bool create) {
  const int n = seqPerBlock(context);
  if (number < 0 || n == 0) return nullptr;
  const int steps = number / n;
  BufferControl* master = nullptr;
  uint8_t* m = bmMasterImage(context, create ? kBmExclusive : kBmShare, &master);
  const auto first = static_cast<int32_t>(loadLE32(m + kMbSequenceBlock));
  BufferControl* block = nullptr;
  if (first == 0) {
    // Makes the first block when that is the one asked for; a higher number over an empty chain
    // gives null.
    block = create && steps == 0 ? takeNewBlock(context, m + kMbSequenceBlock, master) : nullptr;
    bmReleaseBuffer(context, master);
    return block;
  }
  bmReleaseBuffer(context, master);
  block = bmLockBuffer(context, kAreaSchema, first, mode, 1);
  for (int s = 0; s < steps; ++s) {
    uint8_t* image = bmBlockAddress(context, block);
    // The type is tested before the next field is followed, since in another kind of block that
    // field would lead out of the sequence chain.
    if (image[kBhType] != kBlockSequence) rlDamagedBlock(context, kAreaSchema, loadLE32(image), image[kBhType], 0);
    const auto next = static_cast<int32_t>(loadLE32(image + kBhNext));
    if (next == 0) {
      // A block is made if the missing one is the target itself. A chain that ends earlier gives
      // null even with `create`, which keeps each block at its place number / N.
      BufferControl* made = create && s == steps - 1 ? takeNewBlock(context, image + kBhNext, block) : nullptr;
      bmReleaseBuffer(context, block);
      return made;
    }
    BufferControl* following = bmLockBuffer(context, kAreaSchema, next, mode, 1);
    bmReleaseBuffer(context, block);
    block = following;
  }
  const uint8_t* image = bmBlockAddress(context, block);
  if (image[kBhType] != kBlockSequence) rlDamagedBlock(context, kAreaSchema, loadLE32(image), image[kBhType], 0);
  return block;
}

int seqCurrentValue(DsmContext* context, int number, int32_t* value) {
  // A block has slots for numbers that are not defined too, so finding the block proves nothing
  // about the sequence.
  if (!snapshot(context, number).defined) return kSeqNotFound;
  BufferControl* block = seqBlockLocate(context, number, kBmShare, false);
  if (!block) return kSeqNotFound;
  *value = blockValue(context, block, number);
  bmReleaseBuffer(context, block);
  return 0;
}

int seqNextValue(DsmContext* context, int number, int32_t* value) {
  rlTXElock(context, kTxeShare, kTxeSequenceUpdate);
  BufferControl* block = seqBlockLocate(context, number, kBmExclusive, false);
  // The definition is read after the block is locked. seqUpdate holds the same block while it
  // writes its note, so value and limits belong together here.
  const Snapshot s = block ? snapshot(context, number) : Snapshot{};
  if (!s.defined) {
    if (block) bmReleaseBuffer(context, block);
    rlTXEunlock(context);
    return kSeqNotFound;
  }
  const SeqEntry& e = s.entry;
  // An update may have raised the minimum above the stored value, so counting starts from the
  // minimum at least: stored 3, minimum 10 and increment 5 give 15.
  const int32_t current = std::max(blockValue(context, block, number), e.minimum);
  int64_t next = int64_t{current} + e.increment;
  // Both limits are tested because the increment may be negative. A cycling sequence goes on with
  // its initial value, not the minimum: at 9 with increment 3, maximum 10 and initial 1, the next
  // value is 1.
  if (next > e.maximum || next < e.minimum) {
    if (!e.cycle) {
      bmReleaseBuffer(context, block);
      rlTXEunlock(context);
      return kSeqOutOfBounds;
    }
    next = e.initial;
  }
  // Written without the transaction flag, and seqNoteUndoBlock has no case for this type: a number
  // handed out is not taken back when its transaction is backed out. The block stays locked from
  // the read to the note, so no two users get the same value.
  writeSeqNote(context, kRlSeIncType, kNoteRedo, 28, number, {{24, static_cast<int32_t>(next)}}, block);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  *value = static_cast<int32_t>(next);
  return 0;
}

int seqSetValue(DsmContext* context, int number, int32_t value) {
  const Snapshot s = snapshot(context, number);
  if (!s.defined) return kSeqNotFound;
  rlTXElock(context, kTxeShare, kTxeSequenceUpdate);
  BufferControl* block = seqBlockLocate(context, number, kBmExclusive, false);
  int status = 0;
  if (!block) {
    status = kSeqNotFound;
  } else if (value < s.entry.minimum || value > s.entry.maximum) {
    status = kSeqOutOfBounds;
  } else {
    // Carries the old value at 24 and the new one at 28. Like an increment it lacks the
    // transaction flag, so it does not belong to the caller's transaction.
    writeSeqNote(context, kRlSeSetType, kNoteRedo, 32, number, {{24, blockValue(context, block, number)}, {28, value}},
                 block);
  }
  if (block) bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  return status;
}

int seqCurrentValueByName(DsmContext* context, const char* name, int64_t* value) {
  int32_t v = 0;
  // An unknown name arrives as -1 and returns kSeqNotFound; `value` is left untouched on any
  // failure.
  const int status = seqCurrentValue(context, numberOfName(context, name), &v);
  if (status == 0) *value = v;
  return status;
}

int seqNextValueByName(DsmContext* context, const char* name, int64_t* value) {
  int32_t v = 0;
  const int status = seqNextValue(context, numberOfName(context, name), &v);
  if (status == 0) *value = v;
  return status;
}

int seqSetValueByName(DsmContext* context, const char* name, int64_t value) {
  // Tested before the cast, which would otherwise turn a large value into a different one that
  // might lie within the limits.
  if (value < INT32_MIN || value > INT32_MAX) return kSeqOutOfBounds;
  return seqSetValue(context, numberOfName(context, name), static_cast<int32_t>(value));
}

int seqTouchEntry(DsmContext* context, int sequence) {
  if (!snapshot(context, sequence).defined) return kSeqNotFound;
  rlTXElock(context, kTxeShare, kTxeSequenceUpdate);
  BufferControl* block = seqBlockLocate(context, sequence, kBmExclusive, false);
  if (!block) {
    rlTXEunlock(context);
    return kSeqNotFound;
  }
  const int32_t value = blockValue(context, block, sequence);
  // Old and new value are the same, so the sequence keeps its value while its block still gets a
  // set note.
  writeSeqNote(context, kRlSeSetType, kNoteRedo, 32, sequence, {{24, value}, {28, value}}, block);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  return 0;
}

int seqCreate(DsmContext* context, SeqDefinition* definition) {
  const int status = createWork(context, definition);
  // createWork may already have put a reserved number into the definition; after a failure that
  // number is not the caller's, so it is cleared.
  if (status != 0) definition->number = 0;
  return status;
}

int seqInfo(DsmContext* context, SeqDefinition* d) {
  // `d->number` is the input. The name is not filled in, and the state returned is the dbkey of
  // the `_Sequence` record.
  const Snapshot s = snapshot(context, d->number);
  if (!s.defined) return kSeqNotFound;
  d->state = s.entry.state;
  d->initial = s.entry.initial;
  d->minimum = s.entry.minimum;
  d->maximum = s.entry.maximum;
  d->increment = s.entry.increment;
  d->cycle = s.entry.cycle;
  return 0;
}

int seqGetId(DsmContext* context, const char* name, int* number) {
  const int found = numberOfName(context, name);
  if (found < 0) return kSeqNotFound;
  *number = found;
  return 0;
}

int seqDelete(DsmContext* context, int number) {
  const Snapshot s = snapshot(context, number);
  if (!s.defined) return kSeqNotFound;
  // Fetched before the entry is released by the note's redo, because both the index key and the
  // note need the name.
  const std::string name = seqNameOf(context, number);
  const auto dbkey = static_cast<int32_t>(s.entry.state);
  KeyRequest key;
  if (!keyRequest(context, name.c_str(), s.entry.state, kCxDelete, &key)) dbFatalMessage(context, 124);
  // The index entry goes first: if it cannot be removed, the record, the block and the cache are
  // still as they were. A record that cannot be deleted after it is reported, and the delete goes
  // on.
  if (const int removed = cxDeleteEntry(context, &key); removed != 0) return removed;
  int32_t area = kAreaSchema;
  omIdToArea(context, kOmTable, kSeqTable, &area);
  if (const int deleted = rmDeleteLocked(context, area, dbkey); deleted != 0) {
    dbMessageNumber(context, kMsgSeqRecord, {{deleted, int64_t{dbkey}}});
  }
  rlTXElock(context, kTxeShare, kTxeMisc);
  BufferControl* block = seqBlockLocate(context, number, kBmExclusive, false);
  if (!block) {
    rlTXEunlock(context);
    return kSeqNotFound;
  }
  // The note carries the whole definition, as its undo has to fill the cache entry again from the
  // note alone. Its redo is what releases the entry.
  Note note = noteMake(kRlSeDel, kNoteTransaction | kNoteRedo, kSeDelLength);
  putU16BE(note.bytes.data() + 20, static_cast<uint16_t>(number));
  putU32BE(note.bytes.data() + 24, s.entry.state);
  putU32BE(note.bytes.data() + 28, static_cast<uint32_t>(blockValue(context, block, number)));
  putDefinition(note, 32, s.entry, name, 82, &note.data);
  rlWriteNote(context, note, block);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  return 0;
}

int seqUpdate(DsmContext* context, const SeqDefinition* d) {
  const Snapshot s = snapshot(context, d->number);
  if (!s.defined) return kSeqNotFound;
  const std::string name = seqNameOf(context, d->number);
  const auto dbkey = static_cast<int32_t>(s.entry.state);
  // The record is locked before it is read, so that no other change falls between the read and the
  // write back.
  if (lkLockRecord(context, kSeqTable, dbkey, kLockX, "seqUpdate") != 0) return -1;
  int32_t area = kAreaSchema;
  omIdToArea(context, kOmTable, kSeqTable, &area);
  std::vector<uint8_t> record(kUpdateBufferBytes);
  const int length = rmRecordRead(context, area, dbkey, record);
  // rmRecordRead returns the whole length even when only part fitted the buffer, so a longer
  // record is refused here rather than written back cut short.
  if (length <= 0 || length > static_cast<int>(record.size())) return -1;
  int size = length;
  uint8_t* r = record.data();
  const int cap = static_cast<int>(record.size());
  // The limits, increment, initial value and cycle flag are replaced; the name and number in `d`
  // are not stored, so an update cannot rename a sequence.
  const bool stored = recPutBOOL(r, cap, &size, kFieldCycle, 0, d->cycle ? 1 : 0, 0) == kRecOk &&
                      recPutLONG(r, cap, &size, kFieldMaximum, 0, d->maximum, 0) == kRecOk &&
                      recPutLONG(r, cap, &size, kFieldMinimum, 0, d->minimum, 0) == kRecOk &&
                      recPutLONG(r, cap, &size, kFieldIncrement, 0, d->increment, 0) == kRecOk &&
                      recPutLONG(r, cap, &size, kFieldInitial, 0, d->initial, 0) == kRecOk;
  if (!stored) return -1;
  if (rmRecordUpdate(context, area, dbkey, std::span<const uint8_t>(r, static_cast<size_t>(size)), 0) != 0) return -1;
  rlTXElock(context, kTxeShare, kTxeMisc);
  BufferControl* block = seqBlockLocate(context, d->number, kBmExclusive, false);
  if (!block) {
    rlTXEunlock(context);
    return kSeqNotFound;
  }
  // Begins as a copy of the old entry, so the note holds a full old and a full new definition. The
  // cache itself is changed by the note's redo.
  SeqEntry changed = s.entry;
  changed.initial = d->initial;
  changed.minimum = d->minimum;
  changed.maximum = d->maximum;
  changed.increment = d->increment;
  changed.cycle = d->cycle ? 1 : 0;
  Note note = noteMake(kRlSeUpd, kNoteTransaction | kNoteRedo, kSeUpdLength);
  putU16BE(note.bytes.data() + 20, static_cast<uint16_t>(d->number));
  putU32BE(note.bytes.data() + 24, s.entry.state);
  std::vector<uint8_t> oldTail;
  std::vector<uint8_t> newTail;
  putDefinition(note, 28, s.entry, name, 130, &oldTail);
  putDefinition(note, 80, changed, name, 132, &newTail);
  // The old tail comes first and the new one right behind it. The old tail's length at 130
  // therefore also tells redo where the new tail starts.
  note.data = oldTail;
  note.data.insert(note.data.end(), newTail.begin(), newTail.end());
  rlWriteNote(context, note, block);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
  return 0;
}

int seqCreateOrUpdate(DsmContext* context, int sequence, const void* definition) {
  // Works on a copy, because creating writes the number and the upper-cased name into the
  // definition; the caller's stays as given.
  SeqDefinition d = *static_cast<const SeqDefinition*>(definition);
  d.number = sequence;
  if (snapshot(context, sequence).defined) return seqUpdate(context, &d);
  return seqCreate(context, &d);
}

int seqCacheLoad(DsmContext* context) {
  // Without a first sequence block no sequence has been made, so an empty cache is the right
  // result and the index is not needed.
  if (masterU32(context, kMbSequenceBlock) == 0) return 0;
  ObjectDescriptor index;
  if (omObjectLookup(context, kOmIndex, kSeqIndex, &index) != 0) {
    dbLogMessage(context, "The database has no _Sequence index: its sequences cannot be loaded.");
    return -1;
  }
  const uint32_t dbRecid = masterU32(context, kMbDbRecid);
  // The bracket is the leading part of the key, the `_Db` record id, so the walk stays with this
  // database's sequences. As in keyRequest the first three bytes are dropped.
  const std::vector<uint8_t> prefix = keyStoredIntegers(kSeqIndex, {static_cast<int32_t>(dbRecid)});
  if (prefix.size() <= 3) return -1;
  KeyRequest step;
  step.area = index.area;
  step.root = index.root;
  step.bracket.assign(prefix.begin() + 3, prefix.end());
  const int n = seqPerBlock(context);
  int users = 0;
  for (int kind = kCxFirst;; kind = kCxNext) {
    step.flags = kCxUnique | kCxListEntry | kCxBracket | kind;
    // Running off the end of the bracket is the normal way out; any other result is fatal, since a
    // cache loaded halfway would hide sequences that exist.
    if (const int found = cxFindKey(context, &step); found != 0) {
      if (found != kCxErrEnd) dbFatalMessage(context, kMsgSeqWalk, {{found}});
      return 0;
    }
    const auto dbkey = static_cast<int32_t>(step.recordId);
    std::vector<uint8_t> record(kRecordBufferBytes);
    int length = rmRecordRead(context, index.area, dbkey, record);
    // The length returned is the record's whole length, so it says how large the buffer must be
    // for the second read.
    if (length > static_cast<int>(record.size())) {
      record.resize(static_cast<size_t>(length));
      length = rmRecordRead(context, index.area, dbkey, record);
    }
    SeqDefinition d{};
    // One unreadable record is reported and skipped, and the walk goes on with the others.
    if (length <= 0 || !readRecord(record.data(), length, &d)) {
      dbMessageNumber(context, kMsgSeqRecord, {{length, int64_t{dbkey}}});
      continue;
    }
    if (d.state != dbRecid) continue;
    latchLock(context, MTL_SEQ);
    SeqEntry* e = seqEntryInSegment(context, d.number, true);
    if (e) {
      // The entry may be in use, for instance reserved by a note's redo, so it is unhooked before
      // it is filled. Its state becomes the record's dbkey, not the `_Db` id that readRecord left
      // there.
      if (e->state != kSeqFree) seqHashRemove(context, e);
      defineEntry(context, e, static_cast<uint32_t>(dbkey), d);
    }
    latchUnlock(context, MTL_SEQ);
    if (!e) return kSeqNotFound;
    // Counts the user sequences alone. When the N-th is loaded segment 0 has no room for another,
    // so the message is given and the walk ends with 0.
    if (d.number < n && ++users >= n) {
      dbMessageNumber(context, kMsgSeqTooMany);
      return 0;
    }
  }
}

// ---- Notes ------------------------------------------------------------------

void seqNoteRedo(DsmContext* context, const Note& note, BlockImage block) {
  const int number = noteNumber(note);
  // The same 250 values per 1024 bytes as seqPerBlock, but taken from the block at hand, so slot
  // and block always fit together.
  const int n = block.size() / 1024 * 250;
  if (block.empty() || n == 0 || block[kBhType] != kBlockSequence) {
    rlDamagedBlock(context, getU32BE(note.bytes.data() + kNhArea), getU32BE(note.bytes.data() + kNhDbkey),
                   note.type(), kCheckNoteField);
  }
  uint8_t* slot = block.data() + 16 + 4 * (number % n);
  switch (note.type()) {
    case kRlSeAsn: {
      // The link is restored before the length is looked at, because chain notes need it just as
      // reservations do.
      relinkBlock(context, number, static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey)));
      if (note.bytes.size() == kSeChainNoteLength) return;
      latchLock(context, MTL_SEQ);
      // Changes a free entry and leaves others alone: when reserveNumber has just written the note
      // the entry is reserved already, and a defined one must keep its dbkey.
      if (SeqEntry* e = seqEntryInSegment(context, number, true); e && e->state == kSeqFree) e->state = kSeqReserved;
      latchUnlock(context, MTL_SEQ);
      return;
    }
    case kRlSeIncType:
      storeLE32(slot, static_cast<uint32_t>(noteWord(note, 24)));
      return;
    case kRlSeSetType:
    case kRlSeAdd:
      // Both types carry the value to store at 28. The definition is not in an add note;
      // createWork puts it into the cache itself.
      storeLE32(slot, static_cast<uint32_t>(noteWord(note, 28)));
      return;
    case kRlSeDel:
      releaseEntry(context, number);
      return;
    case kRlSeUpd: {
      const size_t oldTail = getU16BE(note.bytes.data() + 130);
      const SeqDefinition d = noteDefinition(note, 80, 132, oldTail);
      // For a "$" sequence an update also sets the value to the new minimum; a user sequence keeps
      // its value.
      if (d.name[0] == '$') storeLE32(slot, static_cast<uint32_t>(d.minimum));
      redefine(context, d, static_cast<uint32_t>(noteWord(note, 24)));
      return;
    }
    default:
      // An unknown type is reported and skipped here, whereas seqNoteUndoBlock treats it as fatal.
      dbMessageNumber(context, kMsgSeqNoteKind, {{int{note.type()}}});
  }
}

void seqNoteUndoBlock(DsmContext* context, const Note& note, BlockImage block) {
  const int number = noteNumber(note);
  const int n = block.size() / 1024 * 250;
  if (block.empty() || n == 0) {
    rlDamagedBlock(context, getU32BE(note.bytes.data() + kNhArea), getU32BE(note.bytes.data() + kNhDbkey),
                   note.type(), kCheckNoteField);
  }
  uint8_t* slot = block.data() + 16 + 4 * (number % n);
  switch (note.type()) {
    case kRlSeAsn:
      // The new block stays in the chain, since other sequences may have come to use it since.
      if (note.bytes.size() == kSeChainNoteLength) return;
      releaseEntry(context, number);
      storeLE32(slot, static_cast<uint32_t>(noteWord(note, 24)));
      return;
    case kRlSeSetType:
    case kRlSeAdd:
      // Undoing an add puts back the value alone. The cache entry is given up by the undo of the
      // reservation, which was written earlier and so is undone later.
      storeLE32(slot, static_cast<uint32_t>(noteWord(note, 24)));
      return;
    case kRlSeDel:
      // The delete left the slot's value as it was, so bringing back the definition, with the
      // record's dbkey from 24 as its state, is enough.
      redefine(context, noteDefinition(note, 32, 82, 0), static_cast<uint32_t>(noteWord(note, 24)));
      return;
    case kRlSeUpd: {
      // The old definition lies at 28 and its tail at the start of the data, hence offset 0 here
      // where redo skips the old tail.
      const SeqDefinition d = noteDefinition(note, 28, 130, 0);
      if (d.name[0] == '$') storeLE32(slot, static_cast<uint32_t>(d.maximum));
      redefine(context, d, static_cast<uint32_t>(noteWord(note, 24)));
      return;
    }
    default:
      dbFatalMessage(context, kMsgSeqUndoType, {{int{note.type()}}});
  }
}

void seqNoteUndo(DsmContext* context, const Note& note) {
  const int number = noteNumber(note);
  rlTXElock(context, kTxeUpdate, kTxeMisc);
  BufferControl* block = seqBlockLocate(context, number, kBmExclusive, false);
  // The note was written against this block, and undo leaves sequence blocks in the chain, so it
  // has to be found; going on without it would lose the undo.
  if (!block) dbFatalMessage(context, kMsgSeqUndoType, {{int{note.type()}}});
  const AreaDescriptor* schema = bkAreaDescriptor(context, kAreaSchema);
  // The span's size must be the real block size, because the number of slots per block is worked
  // out from it.
  seqNoteUndoBlock(context, note, BlockImage(bmBlockAddress(context, block), schema->blockSize));
  // The undo stores into the block directly and no note is written here, so the buffer has to be
  // marked for the change to be kept.
  bmMarkModified(context, block, 0);
  bmReleaseBuffer(context, block);
  rlTXEunlock(context);
}
