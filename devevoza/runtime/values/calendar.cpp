// Day numbers of dates, through the calendar conversions the exported
// utilities already carry (the same anchors and rules).
#include "devevoza/runtime/calendar.h"

#include "devevoza/support/dbut_numbers.h"

namespace {

// Converts between calendar dates and day numbers, with dbut_utDateToLong and dbut_utLongToDate
// doing the arithmetic. dateToJulian checks the fields before it narrows them to 16 bits, and
// dateFromJulian calls it again for 1 January to get the day of the year. The table holds the days
// before each month of a common year, so neighbouring entries give a month's length.
constexpr int kCumulativeDays[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool leapYear(int year, bool julian) {
  // There is no year 0, so years before it move up by one: -1 becomes 0 and -5 becomes -4, both
  // leap.
  int astronomical = year < 0 ? year + 1 : year;
  if (julian) return astronomical % 4 == 0;
  return (astronomical % 4 == 0 && astronomical % 100 != 0) || astronomical % 400 == 0;
}

}  // namespace

int dateToJulian(int32_t* day, const CalendarDate* date) {
  if (date->year == 0 || date->year < -32768 || date->year > 32767) return 3;
  if (date->month < 1 || date->month > 12) return 4;
  if (date->day < 1 || date->day > 31) return 5;
  DbutDate d{static_cast<int16_t>(date->year), static_cast<int16_t>(date->month), static_cast<int16_t>(date->day),
             date->calendar == 'j' ? 'j' : 'g'};
  int32_t number = 0;
  int status = dbut_utDateToLong(&number, &d);
  if (status != 0) return status == 1 ? 5 : status;
  *day = number;
  return 0;
}

int dateFromJulian(CalendarDate* date, int32_t day) {
  DbutDate d{0, 0, 0, 'g'};
  if (dbut_utLongToDate(day, &d) != 0) return 2;
  date->year = d.year;
  date->month = d.month;
  date->day = d.day;
  date->calendar = d.calendar;
  bool julian = d.calendar == 'j';
  date->leap = leapYear(d.year, julian);
  // February in a leap year: 59 - 31 + 1 = 29.
  date->monthLength = kCumulativeDays[d.month] - kCumulativeDays[d.month - 1] + (d.month == 2 && date->leap);
  CalendarDate first{d.year, 1, 1, d.calendar};
  int32_t start = day;
  // The + 1 makes 1 January day 1.
  if (dateToJulian(&start, &first) == 0) date->dayOfYear = day - start + 1;
  return 0;
}
