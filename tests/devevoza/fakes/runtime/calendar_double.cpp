// Test double of the calendar, in a file of its own so that a program links
// it or the real calendar (kv_dvz_values) without the two clashing.
#include "devevoza/runtime/calendar.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int dateToJulian(int32_t* day, const CalendarDate* date) {
  return static_cast<int>(answer("dateToJulian", 0, {arg(day), arg(date)}));
}

int dateFromJulian(CalendarDate* date, int32_t day) {
  return static_cast<int>(answer("dateFromJulian", 0, {arg(date), arg(day)}));
}
