// Integer attributes read into the caller's variable. Attributes whose own
// width is SQLULEN are written as 8 bytes, unless the caller says its
// variable is a 4-byte SQLUINTEGER or SQLINTEGER (BufferLength
// SQL_IS_UINTEGER or SQL_IS_INTEGER): those get 4 bytes, so a neighbouring
// variable is never overwritten.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Writes `v`; false when it did not fit the caller's 4 bytes (the largest
// value that fits was written; the caller reports 01004).
inline bool Attr_WriteLen(SQLPOINTER value, SQLINTEGER bufferLength, SQLULEN v, SQLINTEGER* stringLength) {
  if (bufferLength == SQL_IS_UINTEGER || bufferLength == SQL_IS_INTEGER) {
    const SQLULEN largest = bufferLength == SQL_IS_UINTEGER ? UINT32_MAX : INT32_MAX;
    const auto narrow = static_cast<SQLUINTEGER>(std::min(v, largest));
    if (value) std::memcpy(value, &narrow, sizeof narrow);
    if (stringLength) *stringLength = sizeof narrow;
    return v <= largest;
  }
  if (value) std::memcpy(value, &v, sizeof v);
  if (stringLength) *stringLength = sizeof v;
  return true;
}
