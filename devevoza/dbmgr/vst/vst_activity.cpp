// The activity tables: maps of the shared control's activity counters, the
// latch table's granted and wait counters by wait code, the server slots'
// and the extents' own counters into row records.
#include <ctime>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/vst/vst_rows.h"
#include "devevoza/dbmgr/vst/vst_tables.h"

namespace {

// These two tables have several rows, one per server slot or extent. Their numbers are therefore
// tested by name when rows are counted and when a row's own counters are filled in; the other
// tables here exist only as entries of the map below.
constexpr int kActServer = -16396;
constexpr int kActIoFile = -16403;

// Where a field's value comes from.
enum class Source : uint8_t {
  Control,           // D a: the control's 32-bit counter at offset a
  Granted,           // G a: the latch table's granted counter of wait code a
  Waited,            // W a: its wait counter
  GrantedPlus,       // G a + G b
  GrantedMinus,      // G a - D b
  ControlMinus,      // D a - D b
  Transactions,      // T: D 580
  SecondsOpen,       // U
};

// One rule for filling a field: `position` is the field's number in the row, and `source` decides
// how `a` and `b` are read, as a control offset or as a wait code. Sources that need fewer
// operands leave the rest at 0, and valueOf ignores them.
struct Field {
  int position;
  Source source;
  int a = 0;
  int b = 0;
};

struct ActivityTable {
  int table;
  std::vector<Field> fields;
};

Field D(int position, int offset) { return {position, Source::Control, offset}; }
Field G(int position, int code) { return {position, Source::Granted, code}; }
Field W(int position, int code) { return {position, Source::Waited, code}; }
Field T(int position) { return {position, Source::Transactions}; }
Field U(int position) { return {position, Source::SecondsOpen}; }

// The single-row tables, and the fields every row of `_ActServer` and
// `_ActIOFile` takes from the control.
const std::vector<ActivityTable>& activityTables() {
  // Built once, at the first call, and constant afterwards, so the pointers activityTable hands
  // out stay valid. Positions must not collide with those the row routines fill: for `_ActServer`
  // they take 3 to 10 and the map 11 and 12; for `_ActIOFile` they take 3 to 6 and 8 to 11, the
  // map 7 and 12.
  static const std::vector<ActivityTable> tables = {
      {-16395,
       {T(3), D(4, 696), D(5, 668), D(6, 684), D(7, 676), D(8, 660), G(9, 1), W(10, 1), G(11, 6), G(12, 7),
        G(13, 13), G(14, 14), G(15, 16), D(16, 544), D(17, 492), T(18), U(19), {20, Source::GrantedPlus, 10, 9}}},
      {kActServer, {T(11), U(12)}},
      {-16397,
       {G(3, 9), D(4, 508), D(5, 520), G(6, 7), D(7, 544), D(8, 728), D(9, 492), D(10, 512), D(11, 500),
        D(12, 528), D(13, 800), T(14), U(15)}},
      {-16398,
       {G(3, 7), D(4, 488), D(5, 868), D(6, 796), D(7, 864), D(8, 524), D(9, 484), D(10, 724), D(11, 544),
        D(12, 728), D(13, 492), T(14), U(15)}},
      {-16399,
       {G(3, 14), D(4, 532), D(5, 564), D(6, 540), G(7, 13), D(8, 560), D(9, 536), D(10, 544), D(11, 576),
        D(12, 556), D(13, 548), D(14, 752), D(15, 568), T(16), U(17)}},
      {-16400, {G(3, 16), D(4, 632), D(5, 472), D(6, 464), D(7, 480), D(8, 636), D(9, 476), D(10, 468), T(11), U(12)}},
      {-16401,
       {D(3, 804), D(4, 828), D(5, 816), D(6, 840), D(7, 812), D(8, 836), D(9, 824), D(10, 848), D(11, 808),
        D(12, 832), D(13, 820), D(14, 844), D(15, 856), D(16, 852), D(17, 860), T(18), U(19), D(20, 596),
        D(21, 592)}},
      {-16402,
       {D(3, 620), {4, Source::GrantedMinus, 6, 620}, G(5, 13), G(6, 15), D(7, 624),
        {8, Source::GrantedMinus, 7, 624}, G(9, 14), G(10, 16), T(11), U(12)}},
      {kActIoFile, {T(7), U(12)}},
      {-16404,
       {D(3, 588), D(4, 604), D(5, 600), D(6, 640), D(7, 648), {8, Source::ControlMinus, 640, 648}, D(9, 788),
        D(10, 644), D(11, 680), D(12, 652), D(13, 656), D(14, 664), D(15, 672), T(16), U(17)}},
      {-16405, {D(3, 612), D(4, 616), D(5, 608), D(6, 584), D(7, 732), D(8, 736), T(9), U(10)}},
      {-16406,
       {D(3, 668), D(4, 684), D(5, 676), D(6, 660), D(7, 772), D(8, 784), D(9, 776), D(10, 780), D(11, 688),
        D(12, 768), D(13, 760), D(14, 764), T(15), U(16)}},
      {-16407, {T(3), D(4, 696), D(5, 692), D(6, 628), T(7), U(8)}},
  };
  return tables;
}

const ActivityTable* activityTable(int table) {
  for (const ActivityTable& t : activityTables()) {
    if (t.table == table) return &t;
  }
  return nullptr;
}

// The unsigned cast keeps a counter past 2147483647 positive in 64 bits, so sums and differences
// are formed before asLong narrows them.
int64_t controlCounter(DsmContext* context, int offset) {
  return static_cast<uint32_t>(vstAt32(vstControl(context), offset));
}

// Without a latch table the counter reads 0, so a GrantedMinus field then shows the control
// counter negated: 0 - 5 gives -5. The code indexes the arrays unchecked and must come from the
// map.
int64_t latchCounter(DsmContext* context, bool granted, int code) {
  const LatchTable* latches = vstLatches(context);
  if (!latches) return 0;
  return granted ? latches->grantCounters[code] : latches->waitCounters[code];
}

int64_t valueOf(DsmContext* context, const Field& f) {
  switch (f.source) {
    case Source::Control: return controlCounter(context, f.a);
    case Source::Granted: return latchCounter(context, true, f.a);
    case Source::Waited: return latchCounter(context, false, f.a);
    case Source::GrantedPlus: return latchCounter(context, true, f.a) + latchCounter(context, true, f.b);
    case Source::GrantedMinus: return latchCounter(context, true, f.a) - controlCounter(context, f.b);
    case Source::ControlMinus: return controlCounter(context, f.a) - controlCounter(context, f.b);
    case Source::Transactions: return controlCounter(context, kActivityCommits);
    case Source::SecondsOpen: return vstSecondsOpen(context);
  }
  return 0;
}

// A counter is stored as the LONG field it is shown as.
int64_t asLong(int64_t value) { return static_cast<int32_t>(value); }

// Rows count from 1 and server slots from 0, hence `row - 1`. When there is no entry, fields 3 to
// 10 stay unset, yet the caller still fills the fields from the map.
void serverCounters(DsmContext* context, int32_t row, VstRow& r) {
  const uint8_t* e = vstServerEntry(context, row - 1);
  if (!e) return;
  constexpr int kOffsets[] = {76, 84, 92, 96, 100, 104, 108, 112};
  // The offsets are in field order: the first, 76, goes to field 3 and the last, 112, to field 10.
  for (int n = 0; n < 8; ++n) r.putLong(3 + n, vstAt32(e, kOffsets[n]));
}

// Field 3 is left unset when the extent has no path. Field 7 is skipped because the map supplies
// it.
void extentCounters(DsmContext* context, const VstExtent& x, VstRow& r) {
  const ExtentDescriptor* e = x.extent;
  if (const char* path = bkExtentPath(context, e); path && *path) r.putText(3, path);
  r.putLong(4, asLong(e->reads));
  r.putLong(5, asLong(e->writes));
  r.putLong(6, asLong(e->timesGrown));
  r.putLong(8, asLong(e->ioCounters[kIoCounterBufferedWrite]));
  r.putLong(9, asLong(e->ioCounters[kIoCounterDirectWrite]));
  r.putLong(10, asLong(e->ioCounters[kIoCounterBufferedRead]));
  r.putLong(11, asLong(e->ioCounters[kIoCounterDirectRead]));
}

}  // namespace

int32_t vstActivityRows(DsmContext* context, int table) {
  if (table == kActServer) return vstServerSlots(context);
  if (table == kActIoFile) return static_cast<int32_t>(vstExtents(context).size());
  return 1;
}

// Builds one row in layers: the row number, then the server's or extent's own counters, then the
// fields from the map. The extent is looked up before the record is begun, so a row whose extent
// can't be found ends as kVstNone with nothing built.
int vstActivityFetch(DsmContext* context, int table, int32_t row, uint8_t* buffer, int capacity) {
  VstExtent extent{};
  if (row > vstActivityRows(context, table)) return kVstNone;
  if (table == kActIoFile && row > 0 && !vstExtentAt(context, row, &extent)) return kVstNone;
  VstRow r(table, vstFieldCount(table), buffer, capacity);
  // Row 0 is finished with no field set, which makes it the template; a record that failed to
  // start also ends here, and finish gives the result.
  if (row == 0 || r.failed()) return r.finish();
  r.number(row);
  if (table == kActServer) serverCounters(context, row, r);
  if (table == kActIoFile) extentCounters(context, extent, r);
  if (const ActivityTable* t = activityTable(table)) {
    for (const Field& f : t->fields) r.putLong(f.position, asLong(valueOf(context, f)));
  }
  return r.finish();
}
