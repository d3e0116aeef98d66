// The calendar of date values: a date is the Julian Day Number plus one,
// reckoned in the Julian calendar before 1582-10-15 and in the Gregorian
// calendar from then on; there is no year 0 (the year before 1 is -1).
#pragma once

#include <cstdint>

inline constexpr int32_t kFirstDayNumber = -10247087;  // -32768-01-01
inline constexpr int32_t kLastDayNumber = 13689326;    // 32767-12-31

struct CalendarDate {
  int year;
  int month;
  int day;
  char calendar;  // 'g' (Gregorian where it applies) or 'j'
  // Filled by dateFromJulian.
  int monthLength = 0;
  int dayOfYear = 0;
  bool leap = false;
};

// 0; 3 year 0 (or outside -32768..32767), 4 month outside 1..12, 5 day
// below 1 or beyond the month. A date before 1582-10-15 is Julian whatever
// was asked.
int dateToJulian(int32_t* day, const CalendarDate* date);
// 0, or 2 for a day number outside the valid range.
int dateFromJulian(CalendarDate* date, int32_t day);
