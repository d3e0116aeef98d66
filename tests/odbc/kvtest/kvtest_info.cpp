/*
 * Answers option reads and writes for one connection from a state object that info_open fills from
 * the data source's odbc.ini section. Reads choose between fixed answers and stored values by the
 * high half of the option id; writes log, then refuse, substitute or store, so that a later read
 * of a stored attribute returns what was set. The same section can replace the type table and
 * widen the cursor answers. info_open must come first, since the other calls work on the state it
 * returns.
 */
#include "kvtest_info.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/error_table.h"
#include "platform/installer.h"

namespace kvtest {

struct InfoState {
  std::string user;
  std::string database = "kvtest";
  std::string logFile;
  std::vector<OptionId> refused;
  // Option id to the number stored in place of the one the caller sets.
  std::map<OptionId, int32_t> substitutes;
  // Tells a TypeRows entry that yields no rows from one that is absent; info_type_table answers
  // the two differently.
  bool typeRowsGiven = false;
  std::vector<int32_t> typeRows;  // 3 values a row
  // Keyed by the whole option id, class bits included, and filled only by info_set.
  std::map<OptionId, int32_t> numbers;
  std::map<OptionId, std::string> texts;
  bool scrolls = false;  // UpdatableCursors: every fetch direction
};

namespace {

// The high 16 bits select the class and the low 16 bits carry the ODBC item number, so
// SQL_FETCH_DIRECTION (8) is asked for as 0x22040008.
constexpr OptionId kInfoText = 0x21040000;
constexpr OptionId kInfoNumber = 0x22040000;
constexpr OptionId kAttrText = 0x21030000;
constexpr OptionId kAttrNumber = 0x22030000;
constexpr OptionId kCurrentDatabase = 0x2101000D;
// Shares the class of kAttrText, but info_set stores it in the database field, where
// kCurrentDatabase and SQL_DATABASE_NAME read it.
constexpr OptionId kSetCurrentDatabase = 0x21030000 + SQL_CURRENT_QUALIFIER;

// Longer than the buffers the tests give, to show truncation.
constexpr char kKeywords[] =
    "ALPHA,BRAVO,CHARLIE,DELTA,ECHO,FOXTROT,GOLF,HOTEL,INDIA,JULIETT,KILO,LIMA,MIKE,NOVEMBER,"
    "OSCAR,PAPA,QUEBEC,ROMEO,SIERRA,TANGO";

// SQLGetInfo text items; the user name and the database come from the
// connection. Types absent here (SQL_ROW_UPDATES among them) are not
// answered.
std::optional<std::string> info_text(const InfoState& s, uint16_t type) {
  switch (type) {
    case SQL_DRIVER_NAME:
      return "libkvtest.so";
    case SQL_DRIVER_VER:
      return "01.00.0000";
    case SQL_SERVER_NAME:
      return "kvtest-server";
    case SQL_SEARCH_PATTERN_ESCAPE:
      return "\\";
    case SQL_DATABASE_NAME:
      return s.database;
    case SQL_DBMS_NAME:
      return "KvTest";
    case SQL_DBMS_VER:
      return "01.00.0000";
    case SQL_DATA_SOURCE_READ_ONLY:
      return "N";
    case SQL_IDENTIFIER_QUOTE_CHAR:
      return "\"";
    case SQL_SCHEMA_TERM:
      return "schema";
    case SQL_CATALOG_NAME_SEPARATOR:
      return ".";
    case SQL_CATALOG_TERM:
      return "database";
    case SQL_TABLE_TERM:
      return "table";
    case SQL_USER_NAME:
      return s.user;
    case SQL_KEYWORDS:
      return kKeywords;
    case SQL_SPECIAL_CHARACTERS:
      // An empty string is still an answer; only nullopt makes info_get report the item as not
      // supported.
      return "";
    case SQL_DESCRIBE_PARAMETER:
      return "N";
    default:
      return std::nullopt;
  }
}

// SQLGetInfo number items (the ODBC layer keeps the low 16 bits of the
// 16-bit ones). SQL_CONVERT_CHAR is here for a back end that declares it
// answers the conversion types; SQL_CONVERT_FUNCTIONS is not answered.
std::optional<int32_t> info_number(uint16_t type) {
  switch (type) {
    case SQL_MAX_DRIVER_CONNECTIONS:
      return 0;
    case SQL_MAX_CONCURRENT_ACTIVITIES:
      return 1;
    case SQL_FETCH_DIRECTION:
      return SQL_FD_FETCH_NEXT;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
      return SQL_CB_CLOSE;
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return SQL_CB_CLOSE;
    case SQL_DEFAULT_TXN_ISOLATION:
      return SQL_TXN_READ_COMMITTED;
    case SQL_IDENTIFIER_CASE:
      return SQL_IC_MIXED;
    case SQL_MAX_COLUMN_NAME_LEN:
      return 128;
    case SQL_MAX_CURSOR_NAME_LEN:
      return 18;
    case SQL_MAX_SCHEMA_NAME_LEN:
      return 128;
    case SQL_MAX_CATALOG_NAME_LEN:
      return 128;
    case SQL_MAX_TABLE_NAME_LEN:
      return 128;
    case SQL_SCROLL_CONCURRENCY:
      return SQL_SCCO_READ_ONLY;
    case SQL_SCROLL_OPTIONS:
      return SQL_SO_FORWARD_ONLY | SQL_SO_STATIC;
    case SQL_TXN_CAPABLE:
      return SQL_TC_ALL;
    case SQL_TXN_ISOLATION_OPTION:
      return 0xF;
    case SQL_GETDATA_EXTENSIONS:
      return SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return SQL_CA1_NEXT;
    case SQL_ASYNC_MODE:
      return SQL_AM_NONE;
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
      return 0;
    case SQL_CONVERT_CHAR:
      return 0x1;
    case SQL_NULL_COLLATION:
      return 0x10000;  // more than 16 bits
    default:
      return std::nullopt;
  }
}

// Opens and closes the file for each line, so a test can read the line as soon as the call
// returns. Without InfoLog, or if the file can't be opened, nothing is written and the call goes
// on.
void log_line(const InfoState& s, const char* what, OptionId option, const char* extra = "") {
  if (s.logFile.empty()) return;
  if (FILE* f = std::fopen(s.logFile.c_str(), "ae")) {
    std::fprintf(f, "%s %08X%s\n", what, option, extra);
    std::fclose(f);
  }
}

// The parts are views into the caller's text, which must outlive them. "a,,b" gives three parts,
// the middle one empty, while "a," gives just "a".
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

// Accepts the text only if all of it is a number in range. Empty text, spaces and trailing
// characters give nullopt, and so does "0x21" in base 16, because parsing stops at the x.
template <typename T>
std::optional<T> parse(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// bufferLength includes the terminator, while outLength gets the full text length. "kvtest" into 4
// bytes writes "kvt" and reports 6; the return is 0 even then, so the caller finds truncation by
// comparing lengths.
int put_text(const std::string& text, void* value, int32_t bufferLength, int16_t* outLength) {
  if (value && bufferLength > 0) {
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(bufferLength) - 1);
    std::memcpy(value, text.data(), n);
    static_cast<char*>(value)[n] = '\0';
  }
  if (outLength) *outLength = static_cast<int16_t>(std::min<size_t>(text.size(), 32767));
  return 0;
}

// A buffer under 4 bytes is left untouched, yet the length is still reported as 4.
int put_number(int32_t number, void* value, int32_t bufferLength, int16_t* outLength) {
  if (value && bufferLength >= static_cast<int32_t>(sizeof number))
    std::memcpy(value, &number, sizeof number);
  if (outLength) *outLength = sizeof number;
  return 0;
}

}  // namespace

std::shared_ptr<InfoState> info_open(const char* dsn, const char* user) {
  auto value = [&](const char* key) {
    return kv::platform::installer::profile_string(dsn ? dsn : "", key);
  };
  auto s = std::make_shared<InfoState>();
  s->user = user ? user : "";
  s->logFile = value("InfoLog").value_or("");
  // Held in a named string because split returns views into it; the same goes for the substitutes
  // below.
  const std::string refused = value("RefuseOptions").value_or("");
  for (std::string_view id : split(refused))
    if (auto n = parse<uint32_t>(id, 16)) s->refused.push_back(*n);
  const std::string substitutes = value("SubstituteOptions").value_or("");
  for (std::string_view pair : split(substitutes)) {
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    auto id = parse<uint32_t>(pair.substr(0, eq), 16);
    // The id is hexadecimal and the value decimal: "2203006C=10" maps 0x2203006C to ten. A pair
    // with either half malformed is skipped.
    auto number = parse<int32_t>(pair.substr(eq + 1));
    if (id && number) s->substitutes[*id] = *number;
  }
  const std::string updatable = value("UpdatableCursors").value_or("");
  s->scrolls = updatable == "1";
  if (auto rows = value("TypeRows")) {
    s->typeRowsGiven = true;
    if (*rows != "none") {
      for (std::string_view row : split(*rows)) {
        size_t colon = row.find(':');
        if (colon == std::string_view::npos) continue;
        auto type = parse<int32_t>(row.substr(0, colon));
        auto mask = parse<int32_t>(row.substr(colon + 1));
        // "4:7" becomes the row 4, 0, 7.
        if (type && mask) s->typeRows.insert(s->typeRows.end(), {*type, 0, *mask});
      }
    }
  }
  return s;
}

int info_get(const InfoState& s, OptionId option, void* value, int32_t bufferLength,
             int16_t* outLength) {
  log_line(s, "get", option);
  auto item = static_cast<uint16_t>(option & 0xFFFF);
  switch (option & 0xFFFF0000u) {
    case kInfoText:
      if (auto text = info_text(s, item)) return put_text(*text, value, bufferLength, outLength);
      return DRVERR_NOT_SUPPORTED;
    case kInfoNumber:
      // Tested before info_number, whose fixed answer for this item is forward fetching only.
      if (item == SQL_FETCH_DIRECTION && s.scrolls)
        return put_number(SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR |
                              SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE | SQL_FD_FETCH_BOOKMARK,
                          value, bufferLength, outLength);
      if (item == SQL_BOOKMARK_PERSISTENCE && s.scrolls)
        return put_number(SQL_BP_SCROLL | SQL_BP_UPDATE | SQL_BP_DELETE, value, bufferLength, outLength);
      if (auto n = info_number(item)) return put_number(*n, value, bufferLength, outLength);
      return DRVERR_NOT_SUPPORTED;
    case kAttrNumber:
      // Attributes have no defaults here: one that was never set is not supported.
      if (auto it = s.numbers.find(option); it != s.numbers.end())
        return put_number(it->second, value, bufferLength, outLength);
      return DRVERR_NOT_SUPPORTED;
    case kAttrText:
      if (auto it = s.texts.find(option); it != s.texts.end())
        return put_text(it->second, value, bufferLength, outLength);
      return DRVERR_NOT_SUPPORTED;
    default:
      // Compared as a whole id, since its class has no case of its own. An unknown class gets a
      // different error from an unknown item.
      if (option == kCurrentDatabase) return put_text(s.database, value, bufferLength, outLength);
      return DRVERR_NOT_CAPABLE;
  }
}

// The low digit of the top byte gives the value's type: 0x21 means a terminated string, 0x22 a
// 32-bit integer. The value must not be null, as it is read even for options that are then
// refused.
int info_set(InfoState& s, OptionId option, const void* value) {
  bool text = ((option >> 24) & 0xF) == 1;
  std::string shown;
  if (text) {
    shown = std::string(" ") + static_cast<const char*>(value);
  } else {
    int32_t number;
    std::memcpy(&number, value, sizeof number);
    shown = " " + std::to_string(number);
  }
  log_line(s, "set", option, shown.c_str());
  // Comes after logging, so refused attempts still show in the log, and before substitution, so an
  // id in both lists is refused.
  for (OptionId refused : s.refused)
    if (refused == option) return DRVERR_NOT_CAPABLE;
  if (auto it = s.substitutes.find(option); it != s.substitutes.end()) {
    // The substitute is stored, so a later read of a number attribute returns it and not the
    // caller's value.
    s.numbers[option] = it->second;
    return DRVERR_OPTION_CHANGED;
  }
  if (option == kSetCurrentDatabase) {
    s.database = static_cast<const char*>(value);
  } else if (text) {
    s.texts[option] = static_cast<const char*>(value);
  } else {
    int32_t number;
    std::memcpy(&number, value, sizeof number);
    s.numbers[option] = number;
  }
  return 0;
}

// Gives -1 when TypeRows is absent and an error when it yields no rows. The table borrows the
// state's vector, so its rows are valid only while that state lives.
int info_type_table(const InfoState& s, TypeTable* table) {
  if (!s.typeRowsGiven) return -1;
  if (s.typeRows.empty()) return DRVERR_NOT_CAPABLE;
  table->count = static_cast<int32_t>(s.typeRows.size() / 3);
  table->rows = s.typeRows.data();
  return 0;
}

}  // namespace kvtest
