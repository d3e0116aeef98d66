// The calendar: day numbers across the 1582 gap, the leap rules of both
// calendars, the range and the fields dateFromJulian fills.
#include <gtest/gtest.h>

#include "devevoza/runtime/calendar.h"
#include "values_fixture.h"

namespace {

class Calendar : public dvztest::ValuesTest {};

TEST_F(Calendar, DayNumbersAndRefusals) {
  struct Case {
    int year, month, day;
    int status;
    int32_t number;
  };
  // October 4 and 15 of 1582 have neighbouring numbers, 2299161 and 2299162. The skipped October
  // 10 counts on from the 4th by six days to 2299167. Status 3 refuses the year, including year 0,
  // 4 the month and 5 the day; February 29 is refused in 1900 but accepted in 1500, which is still
  // Julian.
  const Case cases[] = {
      {2000, 1, 1, 0, 2451546},    {1600, 1, 1, 0, 2305449},      {1582, 10, 4, 0, 2299161},
      {1582, 10, 15, 0, 2299162},  {1582, 10, 10, 0, 2299167},    // a skipped day read as Julian
      {-4713, 1, 1, 0, 1},         {-32768, 1, 1, 0, kFirstDayNumber}, {32767, 12, 31, 0, kLastDayNumber},
      {1900, 2, 29, 5, 0},         {1500, 2, 29, 0, 2268993},     {2000, 2, 29, 0, 2451605},
      {0, 1, 1, 3, 0},             {2000, 13, 1, 4, 0},           {2000, 0, 1, 4, 0},
      {2000, 4, 31, 5, 0},         {2000, 4, 0, 5, 0},            {40000, 1, 1, 3, 0},
  };
  for (const Case& c : cases) {
    CalendarDate date{c.year, c.month, c.day, 'g'};
    int32_t number = 0;
    EXPECT_EQ(dateToJulian(&number, &date), c.status) << c.year << "-" << c.month << "-" << c.day;
    if (c.status == 0) {
      EXPECT_EQ(number, c.number) << c.year << "-" << c.month << "-" << c.day;
    }
  }
}

TEST_F(Calendar, FieldsFromDayNumbers) {
  struct Case {
    int32_t number;
    int status;
    int year, month, day, monthLength, dayOfYear;
    bool leap;
    char calendar;
  };
  // Day 2451546 is January 1, 2000; the 31 days of January and 29 of February lead to March 1, the
  // 61st day. October 1582 keeps a month length of 31 in spite of the gap.
  const Case cases[] = {
      {2451546 + 60, 0, 2000, 3, 1, 31, 61, true, 'g'},
      {2415080, 0, 1900, 2, 28, 28, 59, false, 'g'},
      {2268993, 0, 1500, 2, 29, 29, 60, true, 'j'},
      {2299161, 0, 1582, 10, 4, 31, 277, false, 'j'},
      {1, 0, -4713, 1, 1, 31, 1, true, 'j'},
      {kLastDayNumber + 1, 2, 0, 0, 0, 0, 0, false, 0},
      {kFirstDayNumber - 1, 2, 0, 0, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    // The calendar letter starts as g, so a j afterwards must come from the function.
    CalendarDate date{0, 0, 0, 'g'};
    ASSERT_EQ(dateFromJulian(&date, c.number), c.status) << c.number;
    // A number outside the range has only a status; the fields are not compared.
    if (c.status) continue;
    EXPECT_EQ(date.year, c.year) << c.number;
    EXPECT_EQ(date.month, c.month) << c.number;
    EXPECT_EQ(date.day, c.day) << c.number;
    EXPECT_EQ(date.monthLength, c.monthLength) << c.number;
    EXPECT_EQ(date.dayOfYear, c.dayOfYear) << c.number;
    EXPECT_EQ(date.leap, c.leap) << c.number;
    EXPECT_EQ(date.calendar, c.calendar) << c.number;
  }
}

}  // namespace
