// The virtual tables of who is connected and how the database is set up and
// running: connections, the master block, database and buffer status,
// logging, shared-memory segments, servers, startup values, files, the
// caller's own connection and the areas.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/vst/vst_rows.h"
#include "devevoza/dbmgr/vst/vst_tables.h"

namespace {

// These numbers are negative, but a record stores them as unsigned 16-bit values: -16385 is
// written as 49151.
constexpr int kConnect = -16385;
constexpr int kMstrBlk = -16386;
constexpr int kDbStatus = -16387;
constexpr int kBuffStatus = -16388;
constexpr int kLogging = -16389;
constexpr int kSegments = -16390;
constexpr int kServers = -16391;
constexpr int kStartup = -16392;
constexpr int kFilelist = -16393;
constexpr int kUserStatus = -16421;
constexpr int kMyConnection = -16422;
constexpr int kAreaStatus = -16423;

// A row past the table's last gives -1; every other row starts with the
// template, and row 0 is the template alone.
template <typename Build>
int buildRow(int table, int32_t row, uint8_t* buffer, int capacity, Build&& build) {
  VstRow r(table, vstFieldCount(table), buffer, capacity);
  // Row 0 returns before the build callable runs, so the callables below can use row - 1 as an
  // index without testing for the template row.
  if (row == 0 || r.failed()) return r.finish();
  r.number(row);
  build(r);
  return r.finish();
}

// A row number checked against the table's get-last value.
bool pastLast(DsmContext* context, int table, int32_t row) { return row > vstGetHighRow(context, table); }

// The master block's first bytes, copied under a share lock.
std::array<uint8_t, kMasterCopySize> masterCopy(DsmContext* context) {
  // Copying lets the lock go before any put is made, and gives all the master block fields of a
  // row the same moment. Each offset read from the copy, such as the four bytes at 628, must lie
  // below kMasterCopySize.
  std::array<uint8_t, kMasterCopySize> copy{};
  BufferControl* master = bmLockMasterBlock(context, kBmShare);
  std::memcpy(copy.data(), bmBlockAddress(context, master), copy.size());
  bmReleaseBuffer(context, master);
  return copy;
}

// The counts of a data area's object block (block 2).
struct ObjectCounts {
  int64_t total = 0;
  int64_t highWater = 0;
  // The two words are named by their byte offset in the object block and are passed on to the rows
  // unchanged.
  int64_t word36 = 0;
  int64_t word40 = 0;
};
// An area that is absent or has no extents gives zero counts. Otherwise the block is held under a
// share lock just while its four words are read.
ObjectCounts objectCounts(DsmContext* context, int area) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  ObjectCounts c;
  if (!descriptor || descriptor->extentCount == 0) return c;
  // The buffer is asked for by dbkey, which is the block number shifted left by the area's record
  // bits: with 5 record bits, block 2 has dbkey 64. The mask keeps the shift below 32.
  BufferControl* object =
      bmLockBuffer(context, area, static_cast<int32_t>(kObjectBlockNumber << (descriptor->recordBits & 0x1F)), kBmShare, 1);
  const uint8_t* block = bmBlockAddress(context, object);
  c = {loadLE32(block + kObTotal), loadLE32(block + kObHwm), loadLE32(block + 36), loadLE32(block + 40)};
  bmReleaseBuffer(context, object);
  return c;
}

// Areas present, in area-number order.
std::vector<int> areasPresent(DsmContext* context) {
  // The position in this list decides the area's row number: the first entry is row 1 of the area
  // status table, and an absent area takes up no row.
  std::vector<int> out;
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t area = 1; table && area < table[0]; ++area) {
    if (bkAreaDescriptor(context, static_cast<int>(area))) out.push_back(static_cast<int>(area));
  }
  return out;
}

// ---- _Connect -----------------------------------------------------------------------

struct Code {
  int value;
  const char* text;
};
// Values below 256 are matched without bit 0x40, and larger ones are multiples of 256, matched on
// the high byte alone. userType() reduces the word to that form before the search.
constexpr Code kUserTypes[] = {{1, "BROK"},    {2, "SERV"},    {4, "SELF"},    {8, "REMC"},    {16, "SHUT"},
                               {32, "MVUT"},   {256, "MON "},  {512, "BKUP"},  {768, "BIW "},  {1024, "AIW "},
                               {1280, "APW "}, {1536, "WDOG"}, {2304, "RPLS"}, {2560, "RPLA"}, {2816, "FMA "},
                               {3072, "RPLU"}};
// Codes 11, 12 and 17 have no entry here, so waitName() shows them as UNKN.
constexpr Code kWaitNames[] = {{0, " -- "}, {1, "REC "},  {2, "SCH "},  {3, "TRAN"},  {4, "DBSI"},  {5, "RGET"},
                               {6, "DBRD"}, {7, "DBWR"},  {8, "DBBK"},  {9, "BKSH"},  {10, "BKEX"}, {13, "BIRD"},
                               {14, "BIWR"}, {15, "AIRD"}, {16, "AIWR"}, {18, "TXS "}, {19, "TXB "}, {20, "TXE "},
                               {21, "TXX "}};

// Gives null for a code that is not listed, and each caller chooses its own fallback text.
template <size_t N>
const char* codeText(const Code (&codes)[N], int value) {
  for (const Code& c : codes) {
    if (c.value == value) return c.text;
  }
  return nullptr;
}

// The word 66 (0x42) loses bit 0x40 and becomes 2, SERV; 832 (0x340) keeps its high byte, 768, and
// becomes BIW. A kind not in the table is shown as the whole word in decimal, so 70 gives "70".
std::string userType(uint16_t word) {
  const int kind = word < 256 ? (word & ~0x40) : (word & 0xFF00);
  const char* text = codeText(kUserTypes, kind);
  return text ? text : std::to_string(word);
}

std::string waitName(int code) {
  const char* text = codeText(kWaitNames, code);
  return text ? text : "UNKN";
}

}  // namespace

// Counts the slots in use and the free ones alike, because row n stands for slot n - 1 whether or
// not anyone is connected there.
int32_t vstUserSlotRows(DsmContext* context) { return vstUserSlots(context); }
int32_t vstOneRow(DsmContext*) { return 1; }

int vstConnectFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kConnect, row)) return kVstNone;
  return buildRow(kConnect, row, buffer, capacity, [&](VstRow& r) {
    const UserControl* u = vstUserSlot(context, row - 1);
    // A free slot still gives a row, holding just the table and row numbers, so the numbering of
    // the others does not move when a user leaves.
    if (!vstSlotInUse(u)) return;
    // Taken as unsigned so that a kind with its top bit set is not negative and does not pass
    // userType()'s test for values below 256.
    const auto word = static_cast<uint16_t>(u->userKind);
    r.putLong(3, u->userNumber);
    r.putText(4, userType(word));
    // An empty text is not put, which leaves the field as the template has it instead of storing
    // an empty string.
    if (const std::string_view name = vstSharedText(context, u->userName); !name.empty()) r.putText(5, name);
    if (const std::string_view device = vstSharedText(context, u->deviceName); !device.empty()) r.putText(6, device);
    // Going through an unsigned 32-bit value keeps a stamp above 2147483647 from being widened to
    // a negative time.
    r.putTime(7, static_cast<uint32_t>(u->loginTime));
    r.putLong(8, u->processId);
    // The slot holds a shared pointer to its server entry, which must be turned into an address of
    // this process first. Zero means no server, and the field is then left out.
    if (u->serverEntry != 0) r.putLong(9, vstAt16(stAddress(context, u->serverEntry), 2));
    r.putLong(10, u->awaited[1]);
    r.putText(11, waitName(u->waitCode));
    r.putLong(12, u->transaction);
    r.putLong(13, u->semSet);
    r.putLong(14, u->semId);
    r.putBool(15, u->toldToLeave != 0);
    r.putBool(16, u->cleanupInDvz != 0);
    r.putBool(17, vstAt8(u, 299) != 0);
    r.putBool(18, u->slotFlags != 0);
    // Bit 0x40 is shown here on its own, since userType() drops it from words below 256.
    r.putText(19, (word & 0x40) ? "Yes " : "No  ");
  });
}

// ---- _MstrBlk --------------------------------------------------------------------

int vstMstrBlkFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kMstrBlk, row)) return kVstNone;
  // Except for the constant and the block total, the fields come from one copy of the master
  // block, read as little-endian values at fixed offsets.
  return buildRow(kMstrBlk, row, buffer, capacity, [&](VstRow& r) {
    const auto m = masterCopy(context);
    const uint8_t* b = m.data();
    r.putLong(3, loadLE16s(b + 16));
    r.putLong(4, loadLE16s(b + 28));
    r.putBool(5, b[32] != 0);
    r.putBool(6, b[33] != 0);
    r.putLong(7, bkDataAreaBlocksTotal(context));
    r.putLong(8, 0);
    r.putLong(9, loadLE16s(b + 224));
    r.putLong(10, loadLE16s(b + 128));
    r.putLong(11, loadLE16s(b + 226));
    r.putLong(12, loadLE32s(b + 40));
    r.putLong(13, loadLE16s(b + 30));
    r.putLong(14, loadLE16s(b + 134));
    r.putLong(15, loadLE32s(b + 164));
    // The offsets are listed in field order from 16: field 16 reads offset 144, field 21 reads 628
    // and field 22 reads 116. Changing their order would move times to other fields.
    constexpr int kTimes[] = {144, 148, 152, 156, 160, 628, 116};
    for (int n = 0; n < 7; ++n) r.putTime(16 + n, loadLE32(b + kTimes[n]));
    // Zero leaves the field without a value, so a row never shows the text "0" here.
    if (const uint32_t v = loadLE32(b + 124); v != 0) r.putText(23, std::to_string(v));
    r.putTime(24, loadLE32(b + 120));
  });
}

// ---- _DbStatus -------------------------------------------------------------------

namespace {

// The creation and open stamps of the current slot of area 1's first
// extent header, read from the file: false when it cannot be read.
bool controlStamps(DsmContext* context, uint32_t* creation, uint32_t* open) {
  // The stamps come from the extent file itself, not from the shared descriptor. On failure
  // neither output is written.
  AreaDescriptor* control = bkAreaDescriptor(context, kAreaControl);
  if (!control || control->extentCount == 0) return false;
  ExtentDescriptor* extent = control->extents();
  // The read brings in one whole block, so the room must be a full block although just a few
  // header bytes are used.
  std::vector<uint8_t> header(static_cast<size_t>(extent->blockSize), 0);
  if (bkioRead(context, bkExtentFileOf(context, extent), extent->ioCounters, 0, header.data(), 1,
               extent->blockShift, kHandleBuffered) != 1) {
    return false;
  }
  // The header keeps each stamp twice, four bytes apart, and the low bit of the slot word tells
  // which is current: an odd slot word reads the second copy.
  const int slot = loadLE16(header.data() + kEhSlot) & 1;
  *creation = loadLE32(header.data() + kEhCreation + 4 * slot);
  *open = loadLE32(header.data() + kEhOpen + 4 * slot);
  return true;
}

}  // namespace

int vstDbStatusFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kDbStatus, row)) return kVstNone;
  uint32_t creation = 0;
  uint32_t opened = 0;
  // The stamps are read before the record is begun, so that a failed read ends the fetch with no
  // row. The template row needs no stamps and makes no file access.
  if (row > 0 && !controlStamps(context, &creation, &opened)) return kVstNone;
  return buildRow(kDbStatus, row, buffer, capacity, [&](VstRow& r) {
    const auto m = masterCopy(context);
    const uint8_t* b = m.data();
    const DbSharedControl* c = vstControl(context);
    int64_t total = 0, empty = 0, word36 = 0, word40 = 0, dataAreas = 0;
    // The object block of each data area is locked and released in turn, so in a busy database the
    // sums are not a picture of one instant.
    for (const int area : areasPresent(context)) {
      const AreaDescriptor* d = bkAreaDescriptor(context, area);
      if (d->type != kAreaTypeData) continue;
      const ObjectCounts o = objectCounts(context, area);
      ++dataAreas;
      // Each extent adds one block to the area's own total. An area with a total of 1000, 2
      // extents and a high-water mark of 600 adds 1002 blocks to the total and 402 to the empty
      // ones.
      total += o.total + d->extentCount;
      empty += o.total + d->extentCount - o.highWater;
      word36 += o.word36;
      word40 += o.word40;
    }
    r.putLong(3, loadLE16s(b + 28));
    r.putBool(4, b[32] != 0);
    // False only when reliable writes and integrity are both on; either one being zero makes the
    // field true.
    r.putBool(5, !(c->reliableWrite != 0 && c->integrity != 0));
    r.putLong(6, c->blockSize);
    r.putLong(7, total);
    r.putLong(8, empty);
    r.putLong(9, word36);
    r.putLong(10, word40);
    r.putLong(11, loadLE32s(b + 40));
    r.putLong(12, 0);
    r.putLong(13, loadLE16s(b + 16));
    r.putLong(14, loadLE32s(b + 20));
    r.putLong(15, loadLE32s(b + 24));
    r.putLong(16, 9118);
    r.putBool(17, b[133] != 0);
    r.putLong(18, loadLE32s(b + 164));
    r.putText(19, c->integrity == 1 ? "enabled" : "Not enabled");
    r.putLong(20, 0);
    r.putLong(21, loadLE16s(b + 224));
    r.putLong(22, loadLE16s(b + 128));
    r.putLong(23, loadLE16s(b + 226));
    const BufferPool* pool = context->environment->bufferPool;
    // This time comes from the buffer pool in memory, while the next field holds the open stamp
    // read from the extent header. Without a pool the zero leaves the field unset.
    r.putTime(24, pool ? static_cast<uint32_t>(pool->openTime) : 0);
    r.putTime(25, opened);
    // Fields 26 to 29 in order; a zero stamp leaves its field unset, as putTime() skips it.
    constexpr int kTimes[] = {152, 628, 156, 160};
    for (int n = 0; n < 4; ++n) r.putTime(26 + n, loadLE32(b + kTimes[n]));
    r.putTime(30, creation);
    r.putTime(31, loadLE32(b + 116));
    // 32: the before-image log's control is this process's own memory, not
    // a shared record: no value to show.
    if (const uint32_t v = loadLE32(b + 124); v != 0) r.putText(33, std::to_string(v));
    r.putLong(36, dataAreas);
    const LockTableHeader* locks = lkTable(context);
    // Without a lock table both lock counts read as 0, whereas the segment version below falls
    // back to -1.
    r.putLong(37, locks ? locks->inUse : 0);
    r.putLong(38, locks ? locks->highWater : 0);
    const ShmDescriptor* shm = context->environment->shm;
    r.putLong(39, shm && shm->first ? shm->first->version : -1);
    r.putLong(40, c->loginCount);
  });
}

// ---- _BuffStatus -----------------------------------------------------------------

int vstBuffStatusFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kBuffStatus, row)) return kVstNone;
  return buildRow(kBuffStatus, row, buffer, capacity, [&](VstRow& r) {
    const BufferPool* pool = context->environment->bufferPool;
    // Without a pool the row holds only its number and the counters stay as in the template.
    if (!pool) return;
    // Byte offsets into BufferPool for fields 3 to 11. The reads bypass the member names, so a
    // change to the structure's layout must be carried over here by hand; the compiler will not
    // notice a mismatch.
    constexpr int kOffsets[] = {12, 612, 28, 124, 220, 232, 100, 96, 76};
    for (int n = 0; n < 9; ++n) r.putLong(3 + n, vstAt32(pool, kOffsets[n]));
  });
}

// ---- _Logging --------------------------------------------------------------------

int vstLoggingFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kLogging, row)) return kVstNone;
  return buildRow(kLogging, row, buffer, capacity, [&](VstRow& r) {
    const auto m = masterCopy(context);
    const uint8_t* b = m.data();
    const DbSharedControl* c = vstControl(context);
    r.putBool(3, c->integrity != 0);
    r.putLong(4, c->delayedCommit);
    r.putText(5, c->reliableWrite ? "Reliable" : "*** BUFFERED ***");
    r.putLong(6, c->tag24);
    r.putLong(7, loadLE16s(b + 224));
    // The stored value counts units of 16384 bytes: 32 gives 524288. It is widened first so that
    // the product cannot overflow 32 bits.
    r.putLong(8, int64_t{loadLE16s(b + 128)} * 16384);
    const AreaDescriptor* bi = bkAreaDescriptor(context, kAreaBeforeImage);
    r.putLong(9, bi ? bi->extentCount : 0);
    // A negative result from the size call counts as zero blocks.
    const int64_t biBlocks = bi ? std::max<int64_t>(bkAreaExtentsSize(context, kAreaBeforeImage), 0) : 0;
    // Kilobytes, rounded down and then raised by one: 2000 blocks of 8192 bytes give 16001.
    // Without the area, or with no blocks, the field is 1.
    r.putLong(10, bi ? biBlocks * bi->blockSize / 1024 + 1 : 1);
    // The before-image log's control is process memory of the opener, not
    // a shared record: its figures read as without a control.
    r.putLong(11, 0);
    r.putLong(13, 0);
    r.putLong(14, 0);
    // After-imaging has no control in this engine: it reads as off.
    r.putText(15, "No");
    r.putText(16, "---");
    for (int p = 17; p <= 19; ++p) r.putText(p, "---");
    r.putLong(20, 0);
    // Counts the after-image areas that are set up, which is independent of the fixed "off" values
    // in the fields around it.
    int aiAreas = 0;
    for (const int area : areasPresent(context)) {
      if (bkAreaDescriptor(context, area)->type == kAreaTypeAfterImage) ++aiAreas;
    }
    r.putLong(21, aiAreas);
    for (int p = 22; p <= 25; ++p) r.putLong(p, 0);
    // The name has room for 12 bytes and need not end in a NUL, so the length is bounded. An empty
    // name gives "No " and "None" in the next two fields.
    const std::string nickname(reinterpret_cast<const char*>(b + kMbCoordinator), strnlen(reinterpret_cast<const char*>(b + kMbCoordinator), 12));
    r.putText(26, nickname.empty() ? "No " : "Yes");
    r.putText(27, nickname.empty() ? "None" : nickname);
    r.putBool(28, b[197] != 0);
  });
}

// ---- _Segments -------------------------------------------------------------------

namespace {

// The shared-memory segment records in chain order (none in a private
// database).
std::vector<const SegmentHeader*> segmentChain(DsmContext* context) {
  std::vector<const SegmentHeader*> out;
  const ShmDescriptor* shm = context->environment->shm;
  // The count limit ends the walk even if the links form a loop. Each next link is a shared
  // pointer that has to be translated before it is followed, and zero ends the chain.
  for (const SegmentHeader* s = shm ? shm->first : nullptr; s && out.size() < kMaxSharedSegments;
       s = s->next ? static_cast<const SegmentHeader*>(stAddress(context, s->next)) : nullptr) {
    out.push_back(s);
  }
  return out;
}

}  // namespace

int32_t vstSegmentRows(DsmContext* context) { return static_cast<int32_t>(segmentChain(context).size()); }

int vstSegmentsFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  // The row check and the builder use the same chain, so a segment added during the fetch cannot
  // make the index disagree with the check.
  const std::vector<const SegmentHeader*> chain = segmentChain(context);
  if (row > static_cast<int32_t>(chain.size())) return kVstNone;
  return buildRow(kSegments, row, buffer, capacity, [&](VstRow& r) {
    const SegmentHeader* s = chain[static_cast<size_t>(row) - 1];
    const int64_t free = vstAt32(s, 348);
    r.putLong(3, s->number);
    r.putLong(4, s->size);
    // Used space is the size less the free bytes: a segment of 1048576 bytes with 48576 free shows
    // 1000000.
    r.putLong(5, int64_t{s->size} - free);
    r.putLong(6, free);
  });
}

// ---- _Servers --------------------------------------------------------------------

int32_t vstServerRows(DsmContext* context) { return vstServerSlots(context); }

int vstServersFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kServers, row)) return kVstNone;
  return buildRow(kServers, row, buffer, capacity, [&](VstRow& r) {
    const uint8_t* e = vstServerEntry(context, row - 1);
    // The builder looks the entry up again after the row check, and leaves the row with just its
    // number when there is none.
    if (!e) return;
    const int32_t pid = vstAt32(e, 12);
    r.putLong(3, vstAt16(e, 0));
    r.putLong(4, pid);
    constexpr const char* kTypes[] = {"Broker", "Auto    ", "Manual  ", "Login   "};
    const int type = vstAt16(e, 38);
    // A zero process id marks an entry with no running server, and its stored type is then not
    // shown.
    if (pid == 0) {
      r.putText(5, "Inactive");
    } else {
      // Types 0 to 3 have names and others are shown as a number. The text put here is a temporary
      // string that lives until the call ends, which is long enough because putText() copies it
      // into the record.
      r.putText(5, type >= 0 && type < 4 ? kTypes[type] : std::to_string(type));
    }
    // Eight bytes may fill the name completely with no NUL, hence the bounded length.
    const std::string name(reinterpret_cast<const char*>(e + 68), strnlen(reinterpret_cast<const char*>(e + 68), 8));
    r.putText(6, name.empty() ? "Default" : name);
    r.putLong(7, vstAt32(e, 116));
    r.putLong(8, vstAt16(e, 20));
    r.putLong(9, vstAt16(e, 58));
    r.putLong(10, vstAt16(e, 18));
  });
}

// ---- Startup values --------------------------------------------------------------

namespace {

constexpr int kSpinPosition = 20;
// The startup values a user may change: field, control offset, width and
// the range a new value must lie in.
struct StartupValue {
  // One entry serves both directions: the fetch reads the field from the same offset and width
  // that the update writes, so the two cannot drift apart.
  int position;
  int offset;
  bool small;
  int32_t low;
  int32_t high;
};
// The offsets count bytes from the start of DbSharedControl and must follow its layout. Fields 16
// and 17 are two bytes wide, 18 and 19 four; the limits themselves are accepted, so field 17 takes
// both 0 and 60.
constexpr StartupValue kStartupValues[] = {
    {16, 1052, true, 10, 999},
    {17, 1044, true, 0, 60},
    {18, 1040, false, 1, 99999},
    {19, 1048, false, 1, 99999},
};

// Gives writable bytes of the live shared control, so a store through it is at once visible to the
// other processes attached to it.
uint8_t* controlBytes(DsmContext* context) { return reinterpret_cast<uint8_t*>(vstControl(context)); }

// An integer field of a row record the caller sent, or false when it is
// missing or unknown.
bool recordInteger(const uint8_t* image, int size, int position, int32_t* out) {
  // The end of the image is passed along so that the search stays inside the bytes received. On
  // false the output keeps its old value.
  RecFieldValue v{};
  v.type = kRecLong;
  if (recGetFieldLimit(image, position, 0, &v, image + size) != kRecOk || v.indicator != kRecValue) return false;
  *out = v.value.integer;
  return true;
}

}  // namespace

int vstStartupFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kStartup, row)) return kVstNone;
  return buildRow(kStartup, row, buffer, capacity, [&](VstRow& r) {
    const DbSharedControl* c = vstControl(context);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c);
    // Fields 3 and 4 exclude each other: a path in slot 2 is shown as text, and only without one
    // is the buffer count given.
    if (c->paths[2] != 0) {
      r.putText(3, vstSharedText(context, c->paths[2]));
    } else {
      r.putLong(4, c->bufferCount);
    }
    r.putLong(5, c->aiBuffers);
    r.putLong(6, 0);
    if (c->paths[1] != 0) r.putText(7, vstSharedText(context, c->paths[1]));
    r.putLong(8, c->tag24);
    r.putBool(9, c->integrity != 0);
    r.putLong(10, c->lockEntries);
    r.putLong(11, c->tag12);
    r.putLong(12, c->delayedCommit);
    // One less than the number of slots in the server table, so a table of 5 slots shows 4.
    r.putLong(13, c->serverSlots - 1);
    r.putLong(14, c->userSlots);
    r.putBool(15, c->reliableWrite != 0);
    for (const StartupValue& v : kStartupValues) {
      r.putLong(v.position, v.small ? loadLE16s(bytes + v.offset) : loadLE32s(bytes + v.offset));
    }
    const LatchTable* latches = vstLatches(context);
    // The spin count lives in the latch table, not in the control, which is why it has no entry in
    // kStartupValues.
    r.putLong(kSpinPosition, latches ? static_cast<int16_t>(latches->spinCount) : 0);
    r.putLong(21, c->unbufferedIo);
  });
}

int vstStartupUpdate(DsmContext* context, int32_t, uint8_t* image, int size) {
  LatchTable* latches = vstLatches(context);
  // Without latches or with private memory there is no shared state to change, so the whole update
  // is refused before anything is stored.
  if (!latches || context->environment->privateMemory) return vstRefuse(context, kStartup);
  // A spin count of zero stays zero whatever the record holds. A nonzero one takes the value sent,
  // and a missing or unknown field turns it to 0.
  if (latches->spinCount != 0) {
    int32_t spin = 0;
    latches->spinCount = recordInteger(image, size, kSpinPosition, &spin) ? spin : 0;
  }
  uint8_t* bytes = controlBytes(context);
  for (const StartupValue& v : kStartupValues) {
    int32_t value = 0;
    // Each value stands alone: one that is missing, unknown or out of range is passed over without
    // a message and the rest are still stored. Sending 5 for field 16 keeps the old value, as the
    // lowest accepted is 10, and the update still returns 0.
    if (!recordInteger(image, size, v.position, &value) || value < v.low || value > v.high) continue;
    if (v.small) {
      storeLE16(bytes + v.offset, static_cast<uint16_t>(value));
    } else {
      storeLE32(bytes + v.offset, static_cast<uint32_t>(value));
    }
  }
  return 0;
}

// ---- _Filelist -------------------------------------------------------------------

int32_t vstExtentRows(DsmContext* context) { return static_cast<int32_t>(vstExtents(context).size()); }

int vstFilelistFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  VstExtent x{};
  // Row 0 skips the lookup and leaves x empty, which does no harm because buildRow() returns
  // before the builder reads it.
  if (row > 0 && !vstExtentAt(context, row, &x)) return kVstNone;
  return buildRow(kFilelist, row, buffer, capacity, [&](VstRow& r) {
    const ExtentDescriptor* e = x.extent;
    // A block size of zero would otherwise divide by zero in the start field.
    const int64_t blockSize = std::max(e->blockSize, 1);
    // Bytes to kilobytes, rounded down plus one: 1048576 gives 1025.
    r.putLong(3, e->size / 1024 + 1);
    // The step is counted in blocks: 64 blocks of 8192 bytes show as 512 kilobytes. The product is
    // made in 64 bits.
    r.putLong(4, int64_t{e->growthStep} * e->blockSize / 1024);
    r.putLong(5, e->start / blockSize);
    r.putLong(6, e->blockSize);
    constexpr const char* kModes[] = {"BUFIO", "BUFONLY", "BOTHIO", "UNBUFIO", "UNBUFONLY"};
    // Modes count from 1 and the array from 0, so mode 3 is BOTHIO; a mode outside 1 to 5 is shown
    // as its number.
    r.putText(7, e->ioMode >= 1 && e->ioMode <= 5 ? kModes[e->ioMode - 1] : std::to_string(e->ioMode));
    if (const char* path = bkExtentPath(context, e); path && *path) r.putText(8, path);
  });
}

// ---- _UserStatus -----------------------------------------------------------------

int vstUserStatusFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kUserStatus, row)) return kVstNone;
  return buildRow(kUserStatus, row, buffer, capacity, [&](VstRow& r) {
    const UserControl* u = vstUserSlot(context, row - 1);
    // A slot in use whose second utility value is zero gives a row with only its number, the same
    // as a free slot.
    if (!vstSlotInUse(u) || u->utilityValues[1] == 0) return;
    r.putLong(3, u->utilityStatus);
    for (int n = 0; n < 4; ++n) r.putLong(4 + n, u->utilityValues[n]);
    // The text may fill its array without a NUL, so the array's own size bounds it.
    r.putText(8, std::string_view(u->utilityText, strnlen(u->utilityText, sizeof u->utilityText)));
  });
}

// ---- The caller's own connection -------------------------------------------------

namespace {
constexpr int kPrivateBuffersPosition = 5;
}

int vstMyConnectionFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (pastLast(context, kMyConnection, row)) return kVstNone;
  return buildRow(kMyConnection, row, buffer, capacity, [&](VstRow& r) {
    // The row describes the calling context's own slot, and the row number plays no part in
    // finding it.
    const UserControl* u = context->user;
    if (!u) return;
    r.putLong(3, u->userNumber);
    r.putLong(4, u->processId);
    // The slot keeps the user's private read-ahead allowance at 32.
    r.putLong(kPrivateBuffersPosition, static_cast<int16_t>(u->privateBuffers));
    r.putLong(6, 0);
  });
}

// The row number is ignored, since the change applies to the calling user. An unknown or missing
// count is logged and changes nothing, yet the update still returns 0.
int vstMyConnectionUpdate(DsmContext* context, int32_t, uint8_t* image, int size) {
  int32_t count = 0;
  if (!recordInteger(image, size, kPrivateBuffersPosition, &count)) {
    dbLogMessage(context, "User requested UNKNOWN number of seq reader buffers.");
    return 0;
  }
  // Cut to the same 16 bits that the fetch shows.
  count = static_cast<int16_t>(count);
  // When the environment has a handler, it alone receives the count; otherwise the value goes
  // directly into the user's slot, and without a slot nothing is stored.
  if (auto set = context->environment->privateBuffersSet) {
    set(context, count);
  } else if (context->user) {
    context->user->privateBuffers = count;
  }
  return 0;
}

// ---- Area status -----------------------------------------------------------------

namespace {

constexpr int kAreaNameField = 4;
// Room for the whole area record. A longer one makes areaName() fail rather than decode a partial
// record.
constexpr int kAreaRecordRoom = 288;
constexpr int kMsgAreaRecordMissing = 6985;

// The area's name from its `_Area` record (found through index 1027 by the
// area number); false when there is none.
bool areaName(DsmContext* context, int area, std::string* name) {
  // The index root is read from block 1 of the control area on every call, and the buffer is
  // released before the key search takes locks of its own.
  BufferControl* b = bmLockBuffer(context, kAreaControl, bkBlockDbkey(context, kAreaControl, 1), kBmShare, 1);
  const auto root = static_cast<int32_t>(loadLE32(bmBlockAddress(context, b) + kCbAreaRoot));
  bmReleaseBuffer(context, b);
  const std::vector<uint8_t> stored = keyStoredIntegers(kIndexArea, {area});
  KeyRequest find;
  find.area = kAreaControl;
  find.root = root;
  // The search bracket takes the stored key without its first three bytes.
  find.bracket.assign(stored.begin() + 3, stored.end());
  find.flags = kCxUnique | kCxListEntry | kCxBracket | kCxFirst;
  if (cxFindKey(context, &find) != 0) {
    dbMessageNumber(context, kMsgAreaRecordMissing, {{area}});
    return false;
  }
  std::vector<uint8_t> record(kAreaRecordRoom, 0);
  const int length = rmRecordRead(context, kAreaControl, static_cast<int32_t>(find.recordId), record);
  // Zero or a negative length means no record was read; a length above the room means it did not
  // fit.
  if (length <= 0 || length > kAreaRecordRoom) return false;
  uint8_t text[256];
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {text, 255, 0};
  if (recGetFieldLimit(record.data(), kAreaNameField, 0, &v, record.data() + length) != kRecOk ||
      v.indicator != kRecValue) {
    return false;
  }
  // The reported length is limited to the 255 bytes offered, so a longer name cannot lead to
  // reading past the text buffer.
  name->assign(reinterpret_cast<const char*>(text), std::min<uint32_t>(v.value.bytes.length, 255));
  return true;
}

// The extent a block of the area lies in: the extents' sizes are taken in
// order until the block falls inside one; the last one when it lies beyond.
const ExtentDescriptor* extentOfBlock(const AreaDescriptor* d, int64_t block) {
  // With extents of 100 and 50 blocks, blocks 0 to 100 give the first, 101 gives the second, and
  // 500, beyond both, also gives the second. An area without extents in use gives null.
  const ExtentDescriptor* extents = const_cast<AreaDescriptor*>(d)->extents();
  const ExtentDescriptor* last = nullptr;
  int64_t end = 0;
  for (uint32_t n = 0; n < d->extentCount && extents[n].flags != 0; ++n) {
    last = &extents[n];
    end += extents[n].size / std::max(extents[n].blockSize, 1);
    if (block <= end) return last;
  }
  return last;
}

}  // namespace

int32_t vstAreaRows(DsmContext* context) { return static_cast<int32_t>(areasPresent(context).size()); }

int vstAreaStatusFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  // The list is taken once, so the row check and the area number chosen from it agree.
  const std::vector<int> areas = areasPresent(context);
  if (row > static_cast<int32_t>(areas.size())) return kVstNone;
  std::string name;
  const int area = row > 0 ? areas[static_cast<size_t>(row) - 1] : 0;
  // A name that cannot be read ends the fetch.
  if (row > 0 && !areaName(context, area, &name)) return kVstNone;
  return buildRow(kAreaStatus, row, buffer, capacity, [&](VstRow& r) {
    const AreaDescriptor* d = bkAreaDescriptor(context, area);
    r.putText(3, name);
    r.putLong(4, area);
    // -1 stands for unknown and is replaced only for data areas, whose object block holds the
    // mark.
    int64_t highWater = -1;
    if (d->type == kAreaTypeData) {
      const ObjectCounts o = objectCounts(context, area);
      r.putLong(5, o.total);
      highWater = o.highWater;
      r.putLong(9, o.word36);
      r.putLong(10, o.word40);
    } else if (d->type == kAreaTypeBeforeImage || d->type == kAreaTypeTwoPhase || d->type == kAreaTypeAfterImage) {
      // Log areas have no object counts to show, so their size is the sum over the extents, with a
      // negative result taken as 0.
      r.putLong(5, std::max<int64_t>(bkAreaExtentsSize(context, area), 0));
    } else {
      r.putLong(5, 0);
    }
    // The log controls hold no shared high-water mark here: unknown.
    if (highWater != -1) r.putLong(6, highWater);
    r.putLong(7, d->extentCount);
    // An unknown mark is treated as block 0, so for areas other than data areas the path shown is
    // that of the first extent; for a data area it is the extent its high-water mark has reached.
    if (const ExtentDescriptor* e = extentOfBlock(d, std::max<int64_t>(highWater, 0))) {
      if (const char* path = bkExtentPath(context, e); path && *path) r.putText(8, path);
    }
  });
}
