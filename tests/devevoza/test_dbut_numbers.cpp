// The exported number, byte-order, date and check utilities: compact
// integers at their length limits, big-endian round trips, day numbers of
// both calendars and their statuses, number texts, times and the check text.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "devevoza/support/checksum.h"
#include "devevoza/support/dbut_numbers.h"
#include "runtime_fixture.h"

namespace {

// The cases call the helpers on small buffers owned by the test. Encoders are checked against
// exact bytes or known values as well as by decoding again, because two matching mistakes would
// survive a round trip alone. Dates and times are likewise joined to one number and split back.
// Most calls depend only on their arguments; the system time is the exception, and its case
// replaces the process-wide clock hook and resets it afterwards.
class DbutNumbers : public dvztest::RuntimeTest {};

TEST_F(DbutNumbers, CompactIntegersTakeTheFewestBytes) {
  struct Case {
    int32_t value;
    int length;
  };
  // The limits lie a little inside those of plain two's complement: 32511 is 0x7EFF and takes two
  // bytes, while 32512, 0x7F00, already takes three. In the same way 8323071 is 0x7EFFFF and
  // 8323072 is 0x7F0000.
  const Case cases[] = {{0, 0},         {127, 1},       {-127, 1},       {128, 2},         {32511, 2},
                        {32512, 3},     {-32512, 2},    {-32513, 3},     {8323071, 3},     {8323072, 4},
                        {INT32_MAX, 4}, {INT32_MIN, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t buffer[4] = {};
    ASSERT_EQ(dbut_slngv(buffer, c.value), c.length);
    // Zero takes no bytes at all, so there is nothing to read back; decoding length 0 is checked
    // at the end.
    if (c.length) {
      EXPECT_EQ(dbut_xlngv(buffer, c.length), c.value);
    }
  }
  const uint8_t ff[] = {0xFF};
  const uint8_t seven[] = {0x7F};
  EXPECT_EQ(dbut_xlngv(ff, 1), -1);
  EXPECT_EQ(dbut_xlngv(ff, 5), -1);
  EXPECT_EQ(dbut_xlngv(seven, 0), 0);
}

TEST_F(DbutNumbers, StoredValuesAreBigEndianAndRoundTrip) {
  uint8_t b[8];
  dbut_sct(b, -2);
  // The length is given because the buffer has no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 2), "\xFF\xFE");
  EXPECT_EQ(dbut_xct(b), -2);
  dbut_slng(b, 0x01020304);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "\x01\x02\x03\x04");
  EXPECT_EQ(dbut_xlng(b), 0x01020304);
  for (int64_t v : {INT64_C(0), INT64_C(-1), INT64_MIN, INT64_MAX, INT64_C(0x0102030405060708)}) {
    dbut_slng64(b, v);
    EXPECT_EQ(dbut_xlng64(b), v);
  }
  dbut_slng64(b, 0x0102030405060708);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  for (double v : {0.0, -1.5, 1e300, std::numeric_limits<double>::infinity()}) {
    dbut_sdbl(b, v);
    EXPECT_EQ(dbut_xdbl(b), v);
  }
  dbut_sdbl(b, 1.0);
  // As an IEEE double, 1.0 has the biased exponent 0x3FF and an empty fraction, hence 3F F0 and
  // six zero bytes. Without the explicit length the literal would end at its first NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), std::string("\x3F\xF0\0\0\0\0\0\0", 8));
  dbut_sflt(b, 1.0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x3F\x80\0\0", 4));
  dbut_sflt(b, 0.1);
  // The value is narrowed to float when stored, so it equals 0.1f and not the double 0.1.
  EXPECT_EQ(dbut_xflt(b), 0.1f);
}

TEST_F(DbutNumbers, DayNumbersAndTheirStatuses) {
  struct Case {
    DbutDate date;
    int status;
    int32_t day;  // checked when the status stores one
  };
  // Day numbers are the Julian Day plus one. 4 and 15 October 1582 get neighbouring numbers
  // because the calendar skips the dates between them. 29 February 1900 gets the number of 1
  // March. The failing rows show status 1 for the calendar letter, 3 for year 0, 4 for the month
  // and 5 for the day.
  const Case cases[] = {
      {{1600, 1, 1, 'g'}, 0, 2305449},
      {{1582, 10, 15, 'g'}, 0, 2299162},
      {{1582, 10, 4, 'g'}, 0, 2299161},  // Julian before the switch, whatever the letter
      {{-4713, 1, 1, 'j'}, 0, 1},        // Julian Day 0
      {{2000, 2, 29, 'g'}, 0, 2451605},
      {{1900, 2, 29, 'g'}, 5, 2415081},  // no leap day: stored all the same
      {{0, 1, 1, 'g'}, 3, 0},
      {{2000, 1, 1, 'x'}, 1, 0},
      {{2000, 13, 1, 'g'}, 4, 0},
      {{2000, 1, 0, 'g'}, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" + std::to_string(c.date.day));
    int32_t day = 0;
    EXPECT_EQ(dbut_utDateToLong(&day, &c.date), c.status);
    // A failing row with day 0 makes no claim about what was stored.
    if (c.status == 0 || c.day) {
      EXPECT_EQ(day, c.day);
    }
  }
}

TEST_F(DbutNumbers, DayNumbersTurnBackIntoDates) {
  DbutDate date{0, 0, 0, 'g'};
  EXPECT_EQ(dbut_utLongToDate(kDbutLastDay + 1, &date), 2);
  EXPECT_EQ(dbut_utLongToDate(kDbutFirstDay - 1, &date), 2);
  // The letter is input as well as output: an unknown one is refused with status 1, and a
  // successful call may change it. That is why it is set again before each further call.
  date.calendar = 'q';
  EXPECT_EQ(dbut_utLongToDate(2305449, &date), 1);
  date.calendar = 'g';
  ASSERT_EQ(dbut_utLongToDate(2299161, &date), 0);
  // The caller asked for 'g', but the day before the switch comes back as a Julian date.
  EXPECT_EQ(date.calendar, 'j');
  EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 15821004);
  date.calendar = 'g';
  ASSERT_EQ(dbut_utLongToDate(1, &date), 0);
  EXPECT_EQ(date.year, -4713);
  // Every day number of the range, in steps, comes back through its date.
  for (int64_t day = kDbutFirstDay; day <= kDbutLastDay; day += 997) {
    // A fresh date is needed in each pass, since the call may have turned the letter into 'j'. The
    // date then goes back with the letter it was given.
    DbutDate back{0, 0, 0, 'g'};
    ASSERT_EQ(dbut_utLongToDate(static_cast<int32_t>(day), &back), 0) << day;
    // There is no year 0: 1 BC is followed by AD 1, and dbut_utDateToLong refuses it.
    ASSERT_NE(back.year, 0) << day;
    int32_t again = 0;
    ASSERT_EQ(dbut_utDateToLong(&again, &back), 0) << day;
    ASSERT_EQ(again, day) << back.year << "-" << back.month << "-" << back.day;
  }
  date.calendar = 'g';
  // Steps of 997 can jump over the last day, so it is checked by itself.
  ASSERT_EQ(dbut_utLongToDate(kDbutLastDay, &date), 0);
  int32_t last = 0;
  EXPECT_EQ(dbut_utDateToLong(&last, &date), 0);
  EXPECT_EQ(last, kDbutLastDay);
}

TEST_F(DbutNumbers, NumberTexts) {
  char out[32];
  EXPECT_STREQ(dbut_hextoa(out, reinterpret_cast<const uint8_t*>("\x01\xAB"), 2), "01AB");
  EXPECT_STREQ(dbut_hextoa(out, nullptr, 0), "");
  // The filler shows how far each call writes: these two add no NUL, and they return the position
  // after their last character.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(dbut_utintnn(out, 7), out + 2);
  EXPECT_EQ(std::string(out, 3), "07#");
  EXPECT_EQ(dbut_utintbbn(out, 7), out + 3);
  EXPECT_EQ(std::string(out, 4), "  7#");
  dbut_utintbbn(out, 42);
  EXPECT_EQ(std::string(out, 3), " 42");
  EXPECT_STREQ(dbut_utitoa(-123, out), "-123");
  EXPECT_STREQ(dbut_utlltoa(INT64_MIN, out), "-9223372036854775808");
  // The result is the length, a sign and ten digits. INT32_MIN has no positive counterpart in 32
  // bits, which makes it the hard case.
  EXPECT_EQ(dbut_intoal(INT32_MIN, out), 11);
  EXPECT_STREQ(out, "-2147483648");
  char text[] = "abcd";
  // Only the first three characters are reversed; the "d" stays in place.
  dbut_reversen(text, 3);
  EXPECT_STREQ(text, "cbad");
  EXPECT_EQ(dbut_countl(0x12345678), 0x5678);
  struct Atoin {
    const char* text;
    int count;
    int32_t value;
    int reached;
  };
  // The count limits all characters, sign included: 3 of "+12345" give 12. The first text stops at
  // the "x" after 6 characters. A text without digits gives 0 and does not advance, and too large
  // a number is held at INT32_MAX while all its digits are consumed.
  for (const Atoin& c : {Atoin{" \t\n-42x", 10, -42, 6}, Atoin{"+12345", 3, 12, 3}, Atoin{"x", 1, 0, 0},
                         Atoin{"99999999999", 11, INT32_MAX, 11}}) {
    SCOPED_TRACE(c.text);
    const char* reached = nullptr;
    EXPECT_EQ(dbut_atoin(c.text, c.count, &reached), c.value);
    EXPECT_EQ(reached - c.text, c.reached);
  }
  struct Bytes {
    int64_t value;
    double scaled;
    char unit;
  };
  // Units change at powers of 1024: 1023 stays in bytes, and 1536 / 1024 gives 1.5 K.
  for (const Bytes& c : {Bytes{1023, 1023, 'B'}, Bytes{1536, 1.5, 'K'}, Bytes{INT64_C(3) << 20, 3, 'M'},
                         Bytes{INT64_C(1) << 30, 1, 'G'}, Bytes{INT64_C(5) << 40, 5, 'T'}}) {
    double scaled = 0;
    char unit = 0;
    EXPECT_EQ(dbut_utConvertBytes(c.value, &scaled, &unit), 0);
    EXPECT_EQ(scaled, c.scaled);
    EXPECT_EQ(unit, c.unit);
  }
}

TEST_F(DbutNumbers, TheCheckTextAndTheCrcAreTheRuntimes) {
  for (const std::string& text : {std::string(), std::string("a"), std::string("password"), std::string(100, 'x')}) {
    SCOPED_TRACE(text);
    char ours[kEncodeSize];
    char runtime[kEncodeSize];
    EXPECT_STREQ(dbut_utend(text.data(), text.size(), ours), utEncode(text.data(), text.size(), runtime));
  }
  // With length 0 the starting value comes back unchanged.
  EXPECT_EQ(dbut_calc_crc(0x1234, "x", 0), 0x1234);
  EXPECT_EQ(dbut_calc_crc(0, "123456789", 9), 0xBB3D);  // CRC-16/ARC check value
  EXPECT_EQ(dbut_calc_crc(0, std::string(40000, 'a').data(), 40000),
            crc16Arc(0, std::string(40000, 'a').data(), 40000))
      << "no 16-bit length rule";
}

int64_t g_now = 0;
// The hook takes no arguments, so the time it reports lives in a global.
int64_t fixed_clock() { return g_now; }

TEST_F(DbutNumbers, TimesSplitAndJoin) {
  const DbutTime time{13, 45, 30, 250};
  int32_t ms = 0;
  EXPECT_EQ(dbut_utTimeToLong(&ms, &time), 0);
  // 13 hours are 46800000 ms, 45 minutes 2700000 and 30 seconds 30000; with the 250 ms that makes
  // 49530250.
  EXPECT_EQ(ms, 49530250);
  DbutTime back{};
  dbut_utLongToTime(ms, &back);
  EXPECT_EQ(back.hours * 1000000 + back.minutes * 10000 + back.seconds * 100, 13453000);
  EXPECT_EQ(back.milliseconds, 250);
  char text[32];
  const time_t when = 0;
  EXPECT_EQ(std::strlen(dbut_uttime(when, text, sizeof text)), 24u);
  // Four bytes hold three characters and the NUL, so the text is cut to fit.
  EXPECT_EQ(std::strlen(dbut_uttime(when, text, 4)), 3u);
  ProcessHooks hooks{};
  hooks.clockSeconds = fixed_clock;
  rtSetHooks(hooks);
  g_now = 1000;
  int64_t stored = 0;
  EXPECT_EQ(dbut_utSysTime(0, &stored), 1000);
  // The first argument is added to the clock, 1000 + 60, and the sum is both returned and stored.
  EXPECT_EQ(dbut_utSysTime(60, &stored), 1060);
  EXPECT_EQ(stored, 1060);
  rtResetHooks();
  uint32_t milli = 0;
  // The value itself changes from run to run, so only the status is checked.
  EXPECT_EQ(dbut_utMilliTime(&milli), 0);
}

}  // namespace
