// Interval values between text and SQL_INTERVAL_STRUCT, for the interval C
// types (SQL_C_INTERVAL_YEAR ... SQL_C_INTERVAL_MINUTE_TO_SECOND).
//
// Text read into a C interval may be an interval literal ("INTERVAL -'1-2'
// YEAR TO MONTH"), the value of the C type's own fields ("1-2" for YEAR TO
// MONTH, "3 04:05:06.5" for DAY TO SECOND, "3" for DAY) or the server's
// form ("1 year 2 mons", "-1 days +02:00:00"). The value's leading field
// takes the whole amount ("3 days 04:00:00" is 76 as HOUR), fields after
// the type's last are cut (01S07 when not zero). Fractions are in
// microseconds (seconds precision 6).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sqltypes.h>

// True for the interval C types (101 to 113).
bool Interval_IsCType(int16_t cType);

// Reads text into the structure of cType. 0; 1 with 104 (01S07) pending
// when a non-zero part after the type's last field was cut; -1 with 121
// (22018) for text that is no interval of the type's class (year-month or
// day-time), or 120 (22015) when the leading field needs more than
// `leadingPrecision` digits (0: ODBC's default, 2).
int Interval_FromText(std::string_view text, int16_t cType, int leadingPrecision, SQL_INTERVAL_STRUCT* out,
                      int* pending);

// The structure's value, read by the fields of cType, as text the server
// reads without regard to the column's qualifier ("-1 years -2 mons",
// "3 days 4 hours 5 mins 6.500000 secs"). -1 with 120 (22015) pending when
// a field after the leading one is beyond its range (13 months, 60
// minutes, a fraction of a million microseconds or more).
int Interval_ToServerText(const SQL_INTERVAL_STRUCT& value, int16_t cType, std::string* text, int* pending);
