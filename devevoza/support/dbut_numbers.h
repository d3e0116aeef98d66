// The exported number, byte-order, date, time and check utilities the
// storage manager calls: stored integers and reals are big-endian, dates
// are day numbers (the Julian Day Number plus 1). The compact integers,
// the CRC and the check text are the runtime's own, not second copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" {

void dbut_sct(uint8_t* buffer, int16_t value);
int16_t dbut_xct(const uint8_t* buffer);
void dbut_slng(uint8_t* buffer, int32_t value);
int32_t dbut_xlng(const uint8_t* buffer);
void dbut_slng64(uint8_t* buffer, int64_t value);
int64_t dbut_xlng64(const uint8_t* buffer);
// The compact form: 0 to 4 bytes; returns the length.
int dbut_slngv(uint8_t* buffer, int32_t value);
// Lengths 1 to 4; another length gives 0 or -1 by the first byte's sign.
int32_t dbut_xlngv(const uint8_t* buffer, int length);
void dbut_sdbl(uint8_t* buffer, double value);
double dbut_xdbl(const uint8_t* buffer);
// Stored in single precision.
void dbut_sflt(uint8_t* buffer, double value);
float dbut_xflt(const uint8_t* buffer);

uint16_t dbut_countl(int32_t count);
// Two upper-case hexadecimal digits per byte and a NUL.
char* dbut_hextoa(char* out, const uint8_t* bytes, int count);
// Two digits (tens and units), no NUL; the position after them.
char* dbut_utintnn(char* out, int value);
// Three characters, hundreds and tens blank below 100 and 10; no NUL.
char* dbut_utintbbn(char* out, int value);
char* dbut_utitoa(int32_t value, char* out);
char* dbut_utlltoa(int64_t value, char* out);
// The length of the text.
int dbut_intoal(int32_t value, char* out);
void dbut_reversen(char* text, int count);
// A decimal integer from at most `count` characters (blanks, tabs and line
// feeds skipped, one sign); *reached is where reading stopped.
int32_t dbut_atoin(const char* text, int count, const char** reached);
// The count scaled to B, K, M, G or T; 0.
int dbut_utConvertBytes(int64_t value, double* scaled, char* unit);

// CRC-16/ARC of `count` bytes from `start`; 0 bytes give the start.
uint16_t dbut_calc_crc(uint16_t start, const void* data, size_t count);
// The 16-letter check text and a NUL (17 bytes).
char* dbut_utend(const void* data, size_t count, char* out);

struct DbutDate {
  int16_t year;  // -1 is the year before 1; there is no year 0
  int16_t month;
  int16_t day;
  char calendar;  // 'g' Gregorian, 'j' Julian
};
inline constexpr int32_t kDbutFirstDay = -10247087;
inline constexpr int32_t kDbutLastDay = 13689326;
inline constexpr int32_t kDbutFirstGregorianDay = 2299162;  // 1582-10-15

// 0; 3 year 0; 1 calendar letter; 4 month; 5 day 0 or beyond the month
// (the day number is stored all the same).
int dbut_utDateToLong(int32_t* dayNumber, const DbutDate* date);
// 0; 2 outside the valid range; 1 a calendar letter other than g or j.
// Day numbers before 1582-10-15 always give a Julian date.
int dbut_utLongToDate(int32_t dayNumber, DbutDate* date);

struct DbutTime {
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
  int32_t milliseconds;
};
// Milliseconds since midnight; 0.
int dbut_utTimeToLong(int32_t* milliseconds, const DbutTime* time);
void dbut_utLongToTime(int32_t milliseconds, DbutTime* time);
// The C library's text of the time without its line feed, cut to size - 1.
char* dbut_uttime(time_t value, char* out, size_t size);
// "hh:mm:ss" (no NUL); years since 1900 times 65536 plus the day of year.
int32_t dbut_uthms(char* out);
// The current time in seconds plus the addend, also stored in *out.
int64_t dbut_utSysTime(int64_t addend, int64_t* out);
// Seconds times 1000 plus milliseconds, wrapping at 32 bits; 0.
int dbut_utMilliTime(uint32_t* out);

}  // extern "C"
