// The calendar conversions of the exported utilities, apart from the rest
// so that the stored formats link them without the runtime's services.
#include <cstdint>

#include "devevoza/support/dbut_numbers.h"

namespace {

// ---- Calendars ------------------------------------------------------------

constexpr int kCumulativeDays[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Whole Julian 4-year cycles added so that day numbers before the epoch of
// the conversion stay positive (40000 years).
constexpr int64_t kJulianShiftCycles = 10000;
constexpr int64_t kJulianCycleDays = 1461;

// Rounds toward minus infinity where / truncates: floorDiv(-1, 4) is -1, not 0. Astronomical years
// can be zero or negative, and their leap days would otherwise be miscounted.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int64_t astronomicalYear, bool julian) {
  if (julian) return floorDiv(astronomicalYear, 4) * 4 == astronomicalYear;
  return (astronomicalYear % 4 == 0 && astronomicalYear % 100 != 0) || astronomicalYear % 400 == 0;
}

int monthLength(int64_t astronomicalYear, int month, bool julian) {
  return kCumulativeDays[month] - kCumulativeDays[month - 1] + (month == 2 && isLeap(astronomicalYear, julian));
}

// 15 October 1582 is the first Gregorian day; the skipped 5 to 14 October count as Julian.
bool beforeGregorian(int year, int month, int day) {
  if (year != 1582) return year < 1582;
  return month < 10 || (month == 10 && day < 15);
}

// The Julian Day Number of a date of the proleptic calendar.
int64_t julianDayNumber(int64_t year, int month, int day, bool julian) {
  // a is 1 for January and February, which moves them to the end of the previous year so the leap
  // day comes last. For 1 January 2000, a = 1, y = 6799, m = 10 and the Gregorian result is
  // 2451545.
  const int64_t a = (14 - month) / 12;
  const int64_t y = year + 4800 - a;
  const int64_t m = month + 12 * a - 3;
  const int64_t days = day + (153 * m + 2) / 5 + 365 * y + floorDiv(y, 4);
  return julian ? days - 32083 : days - floorDiv(y, 100) + floorDiv(y, 400) - 32045;
}

void dateOfJulianDayNumber(int64_t jdn, bool julian, int64_t* year, int* month, int* day) {
  int64_t shiftYears = 0;
  if (julian) {
    jdn += kJulianShiftCycles * kJulianCycleDays;
    shiftYears = 4 * kJulianShiftCycles;
  }
  int64_t f = jdn + 1401;
  // Adds the days by which the two calendars differ: 13 for 2451545, since 68 * 3 / 4 = 51 and 51
  // - 38 = 13.
  if (!julian) f += (((4 * jdn + 274277) / 146097) * 3) / 4 - 38;
  const int64_t e = 4 * f + 3;
  const int64_t g = (e % 1461) / 4;
  const int64_t h = 5 * g + 2;
  *day = static_cast<int>((h % 153) / 5 + 1);
  *month = static_cast<int>(((h / 153 + 2) % 12) + 1);
  *year = e / 1461 - 4716 + (12 + 2 - *month) / 12 - shiftYears;
}

}  // namespace

extern "C" {

int dbut_utDateToLong(int32_t* dayNumber, const DbutDate* date) {
  if (date->year == 0) return 3;
  if (date->calendar != 'g' && date->calendar != 'j') return 1;
  if (date->month < 1 || date->month > 12) return 4;
  if (date->day == 0) return 5;
  const bool julian = date->calendar == 'j' || beforeGregorian(date->year, date->month, date->day);
  // The caller's years skip 0: -1 becomes 0, the astronomical number the leap rule needs.
  const int64_t year = date->year < 0 ? date->year + 1 : date->year;
  *dayNumber = static_cast<int32_t>(julianDayNumber(year, date->month, date->day, julian) + 1);
  // The number is already stored here, so a result of 5 for a day past the month's end still
  // changes dayNumber.
  return date->day > monthLength(year, date->month, julian) ? 5 : 0;
}

int dbut_utLongToDate(int32_t dayNumber, DbutDate* date) {
  if (dayNumber < kDbutFirstDay || dayNumber > kDbutLastDay) return 2;
  if (date->calendar != 'g' && date->calendar != 'j') return 1;
  // Rewrites the caller's calendar: a day before the changeover comes back as Julian even when 'g'
  // was asked for.
  if (dayNumber < kDbutFirstGregorianDay) date->calendar = 'j';
  int64_t year = 0;
  int month = 0;
  int day = 0;
  // Takes back the 1 that dbut_utDateToLong adds to the Julian Day Number.
  dateOfJulianDayNumber(int64_t{dayNumber} - 1, date->calendar == 'j', &year, &month, &day);
  date->year = static_cast<int16_t>(year <= 0 ? year - 1 : year);
  date->month = static_cast<int16_t>(month);
  date->day = static_cast<int16_t>(day);
  return 0;
}

int dbut_utTimeToLong(int32_t* milliseconds, const DbutTime* time) {
  *milliseconds = time->milliseconds + 1000 * time->seconds + 60000 * time->minutes + 3600000 * time->hours;
  return 0;
}

// Hours are not wrapped at 24. 3723004 gives 1 hour, 2 minutes, 3 seconds and 4 milliseconds.
void dbut_utLongToTime(int32_t milliseconds, DbutTime* time) {
  time->hours = milliseconds / 3600000;
  time->minutes = milliseconds / 60000 % 60;
  time->seconds = milliseconds / 1000 % 60;
  time->milliseconds = milliseconds % 1000;
}

}  // extern "C"
