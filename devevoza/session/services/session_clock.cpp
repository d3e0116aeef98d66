// The session clock: TODAY and TIME from the current database's date and
// time, ETIME from the process's millisecond clock.
#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

enum TimeField { kSecond, kMinute, kHour, kDay, kMonth, kYear, kTimeFields };
constexpr int kYearBase = 1900;

// The millisecond clock when ETIME was last reset.
int64_t g_etimeBase = 0;

// The reported time, asked twice; all zero when both asks fail.
void reportedTime(int16_t time[kTimeFields]) {
  if (dbdGetTime(time) == 0 || dbdGetTime(time) == 0) return;
  std::memset(time, 0, sizeof(int16_t) * kTimeFields);
}

}  // namespace

void rnToday(ValueCell* cell) {
  int16_t time[kTimeFields];
  reportedTime(time);
  CalendarDate date{time[kYear] + kYearBase, time[kMonth] + 1, time[kDay], 'g'};
  int32_t day = 0;
  if (dateToJulian(&day, &date) != 0) {
    msgn(kMsgBadToday);
    cell->type = kTypeDate;
    cell->flags = kCellUnknown;
    return;
  }
  cellSetScalar(cell, kTypeDate, day);
}

void rnTime(ValueCell* cell) {
  int16_t time[kTimeFields];
  reportedTime(time);
  cellSetScalar(cell, kTypeInteger, time[kSecond] + 60 * time[kMinute] + 3600 * time[kHour]);
}

int64_t rnEtime(bool reset) {
  const int64_t now = rtHooks().clockMillis();
  const int64_t elapsed = now - g_etimeBase;
  if (reset) g_etimeBase = now;
  return elapsed;
}

int rnYear() {
  int16_t time[kTimeFields];
  reportedTime(time);
  return time[kYear] + kYearBase;
}
