// Environment variables and local time as the runtime reads them.
#pragma once

#include <cstdint>
#include <ctime>

// The value of an environment variable, looked up by its upper-cased name
// in a copy of the environment taken at the first lookup (later changes are
// not seen; the process environment itself is never touched). Of two
// variables whose names differ only in case the first wins. Null for an
// empty name, one of 128 characters or more, or an unknown one.
const char* osGetEnv(const char* name);

// The nine fields of a broken-down local time.
struct LocalTimeRecord {
  int32_t seconds;
  int32_t minutes;
  int32_t hours;
  int32_t dayOfMonth;
  int32_t month;        // 0 to 11
  int32_t yearsSince1900;
  int32_t dayOfWeek;
  int32_t dayOfYear;
  int32_t daylightSaving;
};

// Fills the record (zeroed first) with the local time of `when`; null when
// the time cannot be converted.
LocalTimeRecord* osLocalTime(std::time_t when, LocalTimeRecord* record);
