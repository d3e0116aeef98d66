/*
 * Answers SQLGetInfo from fixed values, from the connection's type table or from the back end,
 * whose answers are cached per connection. A request first passes the types that need no open
 * connection, then the conversion masks, and only then the connection check. What remains is
 * mapped to a slot in either the text cache or the number cache, and an empty slot is filled by
 * one DRV_GetInfo call. All successful answers leave through put_text or put_number, which apply
 * the buffer and length rules.
 */
#include "odbc/info.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "odbc/copy_out.h"
#include "odbc/diagnostics.h"
#include "odbc/error_table.h"

namespace {

// An inclusive range of information types; a single type has first equal to last.
struct Range {
  uint16_t first, last;
};

// The information types of each kind, as ranges. A type's slot is its
// position in the expanded list of its kind.
constexpr Range kTextRanges[] = {
    {2, 2},   {6, 7},   {10, 11},   {13, 14},   {16, 21},   {25, 25},       {27, 27},
    {29, 29}, {36, 42}, {45, 45},   {47, 47},   {73, 73},   {77, 77},       {87, 87},
    {89, 90}, {94, 94}, {103, 103}, {111, 111}, {113, 113}, {10000, 10000}, {10002, 10004}};
// These types are returned as 16-bit values, those in kNumberRanges as 32-bit ones. Both kinds
// share one cache. Inserting a range shifts the slots after it, which is harmless because slots
// are computed afresh from these lists and live only in memory.
constexpr Range kSmallRanges[] = {{0, 1},     {9, 9},         {12, 12},      {15, 15},   {22, 24},
                                  {28, 28},   {30, 35},       {46, 46},      {74, 75},   {84, 85},
                                  {88, 88},   {93, 93},       {97, 101},     {106, 107}, {114, 114},
                                  {116, 116}, {10005, 10005}, {10022, 10022}};
constexpr Range kNumberRanges[] = {
    {3, 5},         {8, 8},         {26, 26},      {43, 44},   {48, 72},   {76, 76},
    {78, 83},       {86, 86},       {91, 92},      {95, 96},   {102, 102}, {104, 105},
    {108, 110},     {112, 112},     {115, 115},    {117, 170}, {172, 172}, {1750, 1750},
    {10001, 10001}, {10021, 10021}, {65003, 65003}};

// The position of type in the expanded ranges, or -1.
constexpr int position_in(std::span<const Range> ranges, int type) {
  int base = 0;
  for (const Range& r : ranges) {
    if (type >= r.first && type <= r.last) return base + (type - r.first);
    base += r.last - r.first + 1;
  }
  return -1;
}
constexpr int count_of(std::span<const Range> ranges) {
  int n = 0;
  for (const Range& r : ranges) n += r.last - r.first + 1;
  return n;
}
// Number types are placed after the small ones in the shared cache. There are 33 small types, so
// type 3, the first number type, gets slot 33.
constexpr int kSmallCount = count_of(kSmallRanges);

// Conversion types answered here unless the back end declared capability
// 0x200 (then it answers them as 32-bit numbers).
constexpr bool is_conversion(int type) {
  return (type >= SQL_CONVERT_BIGINT && type <= SQL_CONVERT_LONGVARBINARY) ||
         type == SQL_CONVERT_WCHAR || type == SQL_CONVERT_WLONGVARCHAR ||
         type == SQL_CONVERT_WVARCHAR;
}

constexpr char kDriverOdbcVersion[] = "03.50";
constexpr uint32_t kWideCharConversions = SQL_CVT_WCHAR | SQL_CVT_WLONGVARCHAR | SQL_CVT_WVARCHAR;
constexpr int kBackendTextRoom = 4096;
// "Information type out of range" (S1096).
constexpr int kInfoTypeOutOfRange = 31;

bool odbc3(const Connection& conn) { return conn.environment && Env_IsOdbc3(*conn.environment); }

// True when the type table was delivered and its row for the C type has any
// of the conversion bits.
bool type_row_has(const Connection& conn, int cType, uint32_t bits) {
  // Each row is three 32-bit integers, with the C type in the first and the conversion bits in the
  // third. The first row for the C type decides; without a table or a matching row the answer is
  // false.
  const TypeTable& table = conn.typeTable;
  if (table.type != 1 || !table.rows) return false;
  for (int32_t i = 0; i < table.count; ++i) {
    const int32_t* row = table.rows + 3 * i;
    if (row[0] == cType) return (static_cast<uint32_t>(row[2]) & bits) != 0;
  }
  return false;
}

// The masks of the conversion types: the binary and date-time types only
// when the back end's type table says it converts them.
uint32_t conversion_mask(const Connection& conn, int type) {
  // ODBC 2 and ODBC 3 use different C type codes for date, time and timestamp, so the row is
  // searched under the code that fits the environment's version.
  bool v3 = odbc3(conn);
  switch (type) {
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_LONGVARBINARY:
      // All bits set means that a binary row with any conversion at all is enough, whereas the
      // date and time cases ask for one particular bit.
      return type_row_has(conn, SQL_C_BINARY, ~0u) ? 0x40F01 : 0;
    case SQL_CONVERT_DATE:
      return type_row_has(conn, v3 ? SQL_C_TYPE_DATE : SQL_C_DATE, 512) ? 0x28301 : 0;
    case SQL_CONVERT_TIME:
      return type_row_has(conn, v3 ? SQL_C_TYPE_TIME : SQL_C_TIME, 1024) ? 0x30301 : 0;
    case SQL_CONVERT_TIMESTAMP:
      return type_row_has(conn, v3 ? SQL_C_TYPE_TIMESTAMP : SQL_C_TIMESTAMP, 2048) ? 0x38301 : 0;
    default:
      return 0x73FF;
  }
}

// The ODBC length field is a signed 16-bit number. Without the limit, a length of 40000 would
// reach the application as -25536.
SQLSMALLINT clamp_length(int64_t length) {
  return static_cast<SQLSMALLINT>(std::min<int64_t>(length, 32767));
}

// Copies text out as wide characters when mark is 'W', otherwise as narrow ones. Text that does
// not fit gives SQL_SUCCESS_WITH_INFO with the truncation code pending, and the length is still
// stored.
SQLRETURN put_text(Connection* conn, std::string_view text, SQLPOINTER value,
                   SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int mark) {
  // A negative buffer length counts as no room.
  long room = std::max<SQLSMALLINT>(bufferLength, 0);
  int64_t length = 0;
  int cut;
  if (mark == 'W') {
    // Buffer and reported lengths are in bytes while the wide copy counts 2-byte units. A 9-byte
    // buffer therefore offers 4 units, and a length of 10 units is reported as 20.
    cut = CopyOutTextW(text, static_cast<unsigned short*>(value), room / 2, &length);
    length *= 2;
  } else {
    cut = CopyOutText(text, static_cast<char*>(value), room, &length);
  }
  if (stringLength) *stringLength = clamp_length(length);
  if (cut != 0) {
    conn->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Writes 2 or 4 bytes depending on small and takes no buffer length, so the application's buffer
// must be large enough for the type. Either pointer may be null. Copying with memcpy puts no
// alignment demand on the buffer.
SQLRETURN put_number(uint32_t number, bool small, SQLPOINTER value, SQLSMALLINT* stringLength) {
  if (small) {
    auto n = static_cast<SQLUSMALLINT>(number);
    if (value) std::memcpy(value, &n, sizeof n);
    if (stringLength) *stringLength = sizeof n;
  } else {
    if (value) std::memcpy(value, &number, sizeof number);
    if (stringLength) *stringLength = sizeof number;
  }
  return SQL_SUCCESS;
}

SQLRETURN backend_failed(Connection* conn, int rc) {
  conn->diag.pendingError = rc;
  Conn_CopyDrvMessages(conn, nullptr);
  return SQL_ERROR;
}

// Creates the empty slots on first use and again after Conn_ResetInfoCache. Caches that already
// have slots keep their answers.
void size_caches(Connection* conn) {
  if (conn->infoTexts.empty()) conn->infoTexts.resize(Info_TextSlots());
  if (conn->infoNumbers.empty()) conn->infoNumbers.resize(Info_NumberSlots());
}

}  // namespace

// Tries the three lists in turn. The kind selects the cache and the output width, and the slot is
// an index into that cache; an unlisted type gives kind None and slot -1.
InfoSlot Info_Slot(int type) {
  if (int p = position_in(kTextRanges, type); p >= 0) return {InfoKind::Text, p};
  if (int p = position_in(kSmallRanges, type); p >= 0) return {InfoKind::Small, p};
  if (int p = position_in(kNumberRanges, type); p >= 0) return {InfoKind::Number, kSmallCount + p};
  return {InfoKind::None, -1};
}

int Info_TextSlots() { return count_of(kTextRanges); }
int Info_NumberSlots() { return kSmallCount + count_of(kNumberRanges); }

// Drops the slots along with the answers, so the next request that needs the back end sizes the
// caches anew and asks again.
void Conn_ResetInfoCache(Connection* conn) {
  conn->infoNumbers.clear();
  conn->infoTexts.clear();
}

SQLRETURN Conn_GetInfo(Connection* conn, SQLUSMALLINT type, SQLPOINTER value,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int mark) {
  bool connected = conn->state == 2;
  // Answered here whether or not the connection is open.
  switch (type) {
    case SQL_DATA_SOURCE_NAME:
      return put_text(conn, conn->dsn, value, bufferLength, stringLength, mark);
    case SQL_ODBC_API_CONFORMANCE:
      return put_number(SQL_OAC_LEVEL1, true, value, stringLength);
    case SQL_DRIVER_ODBC_VER:
      return put_text(conn, kDriverOdbcVersion, value, bufferLength, stringLength, mark);
    case SQL_DTC_TRANSITION_COST:
      return put_number(SQL_DTC_ENLIST_EXPENSIVE | SQL_DTC_UNENLIST_EXPENSIVE, false, value,
                        stringLength);
    default:
      break;
  }
  // Conversion types are answered here even without a connection. When an open back end has the
  // capability, they go on to the number cache instead, and the wide-character bits are not added
  // to its answer.
  if (is_conversion(type) && !(connected && conn->caps.cap200)) {
    uint32_t mask = conversion_mask(*conn, type);
    if (mark == 'W') mask |= kWideCharConversions;
    return put_number(mask, false, value, stringLength);
  }

  if (!connected) {
    conn->diag.pendingError = DRVERR_CONNECTION_NOT_OPEN;
    return SQL_ERROR;
  }
  InfoSlot slot = Info_Slot(type);
  if (slot.kind == InfoKind::None) {
    conn->diag.pendingError = kInfoTypeOutOfRange;
    return SQL_ERROR;
  }
  // Must come before the slot accesses below, because at() throws on a cache that has not been
  // sized.
  size_caches(conn);

  if (slot.kind == InfoKind::Text) {
    // The cache holds the full narrow text, whatever the caller's buffer or mark. After a
    // truncated answer, a second call with a larger buffer is served without asking the back end
    // again.
    std::optional<std::string>& cached = conn->infoTexts.at(slot.slot);
    if (!cached) {
      std::string buffer(kBackendTextRoom, '\0');
      int16_t length = 0;
      int rc = conn->ops.DRV_GetInfo(conn->backendConnection, OPT_INFO_TEXT + type, buffer.data(),
                                     kBackendTextRoom, &length);
      // The slot stays empty on failure, so the next request asks the back end again.
      if (rc != 0) return backend_failed(conn, rc);
      // The text ends at its first null byte, or at the end of the buffer if there is none; the
      // length the back end reports is not used.
      buffer.resize(strnlen(buffer.data(), buffer.size()));
      cached = std::move(buffer);
    }
    return put_text(conn, *cached, value, bufferLength, stringLength, mark);
  }

  std::optional<uint32_t>& cached = conn->infoNumbers.at(slot.slot);
  if (!cached) {
    uint32_t answer = 0;
    int16_t length = 0;
    int rc = conn->ops.DRV_GetInfo(conn->backendConnection, OPT_INFO_NUMBER + type, &answer,
                                   sizeof answer, &length);
    if (rc != 0) return backend_failed(conn, rc);
    // Small answers are cut to the 16 bits that put_number will write.
    cached = slot.kind == InfoKind::Small ? answer & 0xFFFF : answer;
  }
  return put_number(*cached, slot.kind == InfoKind::Small, value, stringLength);
}
