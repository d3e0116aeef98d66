// Data-type mapping, image comparison and time stamps of the replication
// change records.
#include "devevoza/dbmgr/repl/replication_fields.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

constexpr int64_t kTimestampDayBase = 2433405;
// The first read offers one byte less than this, so values up to 200 bytes fit without a second
// pass.
constexpr uint32_t kFirstRoom = 201;

struct TypeMapping {
  int recordType;
  std::initializer_list<int> fieldTypes;
};
// `_Field` data types by the record data type they are stored as.
const TypeMapping kTypeMappings[] = {
    {kRecCharacter, {1, 31, 35}},
    {kRecDate, {2}},
    {kRecLong, {3, 4, 7, 22, 23, 26, 29}},
    {kRecDecimal, {5, 28}},
    {kRecFloat, {6, 24}},
    {kRecRaw, {8, 18}},
    {kRecTiny, {21, 27}},
    {kRecDouble, {25}},
    {kRecBig, {32, 34}},
    {kRecTime, {33}},
};

// The type a record data type is read as for the comparison; 0 for one that
// cannot be compared.
int comparedAs(int dataType) {
  // Integer-like types all come back as kRecLong and time stamps as kRecBig, so sameValue needs
  // just one comparison for each group.
  switch (dataType) {
    case kRecCharacter:
    case kRecRaw:
      return dataType;
    case kRecBig:
    case kRecTimestamp:
      return kRecBig;
    case kRecBool:
    case kRecFloat:
    case kRecDouble:
    case kRecDecimal:
    case kRecDate:
      return dataType;
    case kRecTiny:
    case kRecSmall:
    case kRecLong:
    case kRecTime:
      return kRecLong;
    default:
      return 0;
  }
}

// One element of a field read as `type`; a byte string or decimal gets room
// of its own, grown until the value fits.
struct Read {
  RecFieldValue value{};
  std::vector<uint8_t> room;
};

// Gives kRecOk or the first status other than kRecCut. The value's pointers lead into out->room,
// so the two must be used together.
int readElement(const uint8_t* record, int position, int element, int type, Read* out) {
  out->room.assign(kFirstRoom, 0);
  for (;;) {
    // The value is set up afresh on each pass, because the read before has changed its length and
    // the room may have moved.
    out->value = RecFieldValue{};
    out->value.type = type;
    if (type == kRecDecimal) {
      out->room.resize(std::max<size_t>(out->room.size(), kRecDecimalDigitsMax));
      out->value.value.decimal.digits = out->room.data();
    } else if (type == kRecCharacter || type == kRecRaw) {
      out->value.value.bytes = {out->room.data(), static_cast<uint32_t>(out->room.size() - 1), 0};
    }
    const int status = recGetField(record, position, element, &out->value);
    if (status != kRecCut) return status;
    // This relies on a cut read reporting the full length. A 500-byte value is cut at 200, the
    // room becomes 501, and the next pass offers exactly 500.
    out->room.assign(out->value.value.bytes.length + 1, 0);
  }
}

// Both values must be present, since nulls are settled by the caller. Text is compared byte by
// byte, so a change of case alone counts, and a decimal counts as changed when only its scale
// differs.
bool sameValue(int type, const RecFieldValue& a, const RecFieldValue& b) {
  const RecValue& x = a.value;
  const RecValue& y = b.value;
  switch (type) {
    case kRecCharacter:
    case kRecRaw:
      return x.bytes.length == y.bytes.length && std::memcmp(x.bytes.data, y.bytes.data, x.bytes.length) == 0;
    case kRecBig:
      return x.big == y.big;
    case kRecBool:
      return x.logical == y.logical;
    case kRecFloat:
      return x.real == y.real;
    case kRecDouble:
      return x.dbl == y.dbl;
    case kRecDecimal:
      return x.decimal.sign == y.decimal.sign && x.decimal.scale == y.decimal.scale &&
             x.decimal.digitCount == y.decimal.digitCount &&
             std::memcmp(x.decimal.digits, y.decimal.digits, x.decimal.digitCount) == 0;
    case kRecDate:
      return x.date.year == y.date.year && x.date.month == y.date.month && x.date.day == y.date.day &&
             x.date.calendar == y.date.calendar;
    // Only kRecLong gets here, the one type of comparedAs without a case of its own.
    default:
      return x.integer == y.integer;
  }
}

}  // namespace

int pdrConvertDataType(DsmContext* context, int fieldType) {
  for (const TypeMapping& m : kTypeMappings) {
    if (std::find(m.fieldTypes.begin(), m.fieldTypes.end(), fieldType) != m.fieldTypes.end()) return m.recordType;
  }
  dbMessageNumber(context, kMsgReplDataType, {{"pdrConvertDataType", 1, fieldType}});
  return -1;
}

int pdrCompareFields(DsmContext* context, int position, int dataType, int elements, const uint8_t* newRecord,
                     const uint8_t* oldRecord, bool* changed) {
  *changed = false;
  const int type = comparedAs(dataType);
  if (type == 0) {
    dbMessageNumber(context, kMsgReplDataType, {{"pdrCompareFields", 1, dataType}});
    return -1;
  }
  // A plain field is read once as element 0, an array from element 1 on: with elements 3 the loop
  // reads 1, 2 and 3.
  const int first = elements > 0 ? 1 : 0;
  const int last = elements > 0 ? elements : 0;
  for (int element = first; element <= last; ++element) {
    Read now;
    Read before;
    if (readElement(newRecord, position, element, type, &now) != kRecOk ||
        readElement(oldRecord, position, element, type, &before) != kRecOk) {
      dbMessageNumber(context, kMsgReplFieldRead, {{"pdrCompareFields", 2, position}});
      return -1;
    }
    // Two nulls are equal whatever their value holds, while null against a value is a change. The
    // contents are compared only when both sides have one.
    if (now.value.indicator != before.value.indicator ||
        (now.value.indicator == kRecValue && !sameValue(type, now.value, before.value))) {
      *changed = true;
      return 0;
    }
  }
  return 0;
}

int pdrCompareFieldList(DsmContext* context, const uint8_t* newRecord, const uint8_t* oldRecord,
                        const PdrIndexBlock* block, bool* changed) {
  *changed = false;
  // The stored count is capped so that it cannot lead past the components array.
  const int count = std::min<int>(block->componentCount, kPdrMaxComponents);
  for (int i = 0; i < count && !*changed; ++i) {
    const PdrComponent& c = block->components[i];
    // Key components are compared as plain fields, hence 0 elements. The call resets *changed each
    // time, so the loop has to stop at the first difference to keep it.
    if (pdrCompareFields(context, c.position, c.dataType, 0, newRecord, oldRecord, changed) != 0) {
      dbMessageNumber(context, kMsgReplFieldCompare, {{"pdrCompareFieldList", 1, c.position}});
      return -1;
    }
  }
  return 0;
}

int64_t pdrTimestamp() {
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  const DbutDate date{static_cast<int16_t>(local.tm_year + 1900), static_cast<int16_t>(local.tm_mon + 1),
                      static_cast<int16_t>(local.tm_mday), 'g'};
  const DbutTime time{local.tm_hour, local.tm_min, local.tm_sec, 0};
  int32_t day = 0;
  int32_t milliseconds = 0;
  dbut_utDateToLong(&day, &date);
  dbut_utTimeToLong(&milliseconds, &time);
  // With the day in the high half, stamps compare as plain numbers, first by day and then by time.
  // Day 10 at one second past midnight gives (10 << 32) | 1000. Two calls within the same second
  // give the same stamp.
  return (static_cast<int64_t>(day - kTimestampDayBase) << 32) | static_cast<uint32_t>(milliseconds);
}
