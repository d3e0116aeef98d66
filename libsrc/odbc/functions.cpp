/*
 * Answers which ODBC functions exist from two constant tables built at compile time, so a call
 * only copies a table or picks out one entry. Both tables are filled from the same predicates,
 * which makes those predicates the single place to change when a function is added or dropped. The
 * connection is never looked at, so the answer does not depend on its state.
 */
#include "odbc/functions.h"

#include <sqlext.h>

#include <array>
#include <cstring>

namespace {

constexpr bool implemented_below_100(int id) {
  return (id >= 1 && id <= 24) || (id >= 40 && id <= 54) || id == 56 || (id >= 58 && id <= 68) ||
         id == 70 || id == 72;
}

constexpr bool implemented(int id) {
  if (id < 100) return implemented_below_100(id);
  for (int other : {1001, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016,
                    1017, 1018, 1019, 1020, 1021})
    if (id == other) return true;
  return false;
}

constexpr std::array<SQLUSMALLINT, 100> kOdbc2 = [] {
  std::array<SQLUSMALLINT, 100> a{};
  for (int id = 0; id < 100; ++id) a[id] = implemented_below_100(id) ? 1 : 0;
  return a;
}();

constexpr std::array<SQLUSMALLINT, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE> kOdbc3 = [] {
  std::array<SQLUSMALLINT, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE> a{};
  // Sets bit id % 16 of word id / 16; id 1001, for example, is bit 9 of word 62.
  for (int id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id)
    if (implemented(id)) a[id / 16] |= static_cast<SQLUSMALLINT>(1u << (id % 16));
  return a;
}();

}  // namespace

SQLRETURN Conn_GetFunctions(Connection*, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  if (!supported) return SQL_SUCCESS;
  // The two special ids need their own tests first, since 0 would otherwise be read as an ordinary
  // array entry.
  if (id == SQL_API_ALL_FUNCTIONS) {
    std::memcpy(supported, kOdbc2.data(), sizeof kOdbc2);
  } else if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memcpy(supported, kOdbc3.data(), sizeof kOdbc3);
  } else if (id <= 100) {
    *supported = id < 100 ? kOdbc2[id] : 0;
  } else {
    *supported =
        id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16 ? (kOdbc3[id / 16] >> (id % 16)) & 1 : 0;
  }
  return SQL_SUCCESS;
}
