// kvdb show: the rows of a virtual table of a database, read through the
// storage manager's record calls as any client reads them. It attaches as
// a self-service client when a broker serves the database, else opens it
// single-user and read-only.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "kvdb.h"
#include "meta_catalogue.h"

namespace {

// The two values tried for kTagAccessKind, self-service first. The value in use also decides the
// connect flags and whether the environment is set read-only.
constexpr int kAccessSelfService = 2;
constexpr int kAccessSingleUser = 3;

// Contexts hold a pointer to this through kTagUserData, so it has to outlive them; kvdbShow
// declares it before connecting and deletes the context before returning.
struct ShowMessages {
  std::vector<std::string> lines;
};

int keepShowMessage(void* data, int kind, const char*, int number, MsgArgs args) {
  std::string line = "message " + std::to_string(number);
  // A format message whose first argument is text is kept as that text. Anything else falls back
  // to its number, such as "message 43".
  if (kind == kMessageFormat && !args.empty() && args[0].kind == MsgArgKind::Text) line = args[0].text;
  static_cast<ShowMessages*>(data)->lines.push_back(line);
  return 0;
}

// A connected context, or null with the messages of both tries kept.
DsmContext* connectTo(const std::string& db, ShowMessages* messages) {
  // Both tries add to the same message list, so when neither connects the user sees why each was
  // refused. After a success the lines of an earlier failed try are not printed.
  for (const int access : {kAccessSelfService, kAccessSingleUser}) {
    DsmContext* context = nullptr;
    if (dsmContextCreate(&context) != 0) return nullptr;
    dsmContextSetVoidPointer(context, kTagUserData, messages);
    dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(keepShowMessage));
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, access);
    int flags = kConnectServerless;
    if (access == kAccessSingleUser) {
      // Looking changes nothing: the database is opened read-only.
      context->environment->readOnly = true;
      flags = kConnectSingleUser;
    }
    // On success the context passes to the caller, who has to disconnect the user and then delete
    // the context. After a failed try it is deleted here, and the next try starts from a fresh
    // one.
    if (dsmUserConnect(context, "kvdb show", flags) == 0 && context->user) return context;
    dsmContextDelete(context);
  }
  return nullptr;
}

// The table a name or number names: 0 when none.
int tableOf(const std::string& name) {
  int number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The text counts as a number only when all of it was read. "-16385" gives that table, "-16414"
  // gives 0 because the list has no such entry, and "12abc" goes on to the exact, case-sensitive
  // name comparison.
  if (error == std::errc() && end == name.data() + name.size()) {
    return meta::virtualTableByNumber(number) ? number : 0;
  }
  for (const meta::VirtualTableDef& t : meta::kVirtualTables) {
    if (t.name == name) return t.number;
  }
  return 0;
}

// A field's value as text: a character value when every byte is
// printable (and it has at least two, or none), else an integer.
std::string valueText(const std::vector<uint8_t>& record, int field, int element) {
  // The field is read as character first, whatever its declared type, because the record is shown
  // without consulting field types. "?" stands for unreadable or unknown and cannot be mistaken
  // for a value: text comes back in quotes and numbers as digits.
  uint8_t bytes[20000];
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {bytes, sizeof bytes, 0};
  const uint8_t* end = record.data() + record.size();
  if (recGetFieldLimit(record.data(), field, element, &v, end) != kRecOk) return "?";
  if (v.indicator == kRecUnknown) return "?";
  const uint32_t length = v.value.bytes.length;
  // A single byte is shown as an integer even when printable. Bytes 0x41 0x42 show as "AB", and a
  // length of 0 shows as an empty pair of quotes.
  bool printable = length != 1;
  for (uint32_t i = 0; i < length && printable; ++i) printable = std::isprint(bytes[i]) != 0;
  if (printable) {
    std::string quoted(1, '"');
    quoted.append(reinterpret_cast<const char*>(bytes), length);
    quoted += '"';
    return quoted;
  }
  RecFieldValue n{};
  n.type = kRecBig;
  if (recGetFieldLimit(record.data(), field, element, &n, end) != kRecOk) return "?";
  return std::to_string(n.value.big);
}

void printRow(const std::vector<uint8_t>& record, FILE* out) {
  const int fields = recFieldCount(record.data(), static_cast<int>(record.size()));
  std::string line;
  // Starts at 2 because field 1 is the record header. Fields without a value are left out, so the
  // number printed before each value is what identifies it.
  for (int field = 2; field <= fields; ++field) {
    const uint8_t* at = recFieldFindLimit(record.data(), field, record.data() + record.size());
    if (at && *at == kRecLeadArray) {
      std::string elements;
      for (int element = 1;; ++element) {
        // The array ends where no further element is found. An unknown element is skipped but
        // still counted, so values in elements 1 and 4 of field 9 print as 9=[1:5,4:7].
        if (!recArrayElementFind(at, element)) break;
        const std::string value = valueText(record, field, element);
        if (value == "?") continue;
        if (!elements.empty()) elements += ',';
        elements.append(std::to_string(element)).append(":").append(value);
      }
      if (!elements.empty()) line.append(" ").append(std::to_string(field)).append("=[").append(elements).append("]");
      continue;
    }
    const std::string value = valueText(record, field, 0);
    if (value != "?") line.append(" ").append(std::to_string(field)).append("=").append(value);
  }
  // Each item was added with a space in front, so printing starts one character in; an empty line
  // has no such space to skip.
  std::fprintf(out, "%s\n", line.empty() ? "" : line.c_str() + 1);
}

// Reads a row, growing the buffer to the size the first read asks for.
int readRow(DsmContext* context, int table, int32_t row, std::vector<uint8_t>* record) {
  record->assign(4096, 0);
  for (int tries = 0; tries < 3; ++tries) {
    DsmRecordDesc d{row, table, record->data(), 0, static_cast<uint32_t>(record->size())};
    const int status = dsmRecordGet(context, &d, 0);
    if (status == kDsmRecordBufferTooSmall) {
      // The failed read left the needed size in d.length. If the row has grown again by the next
      // read there is one more try, and after three short buffers the result is -1.
      record->assign(d.length, 0);
      continue;
    }
    if (status == 0) record->resize(d.length);
    return status;
  }
  return -1;
}

}  // namespace

int kvdbShow(const std::string& db, const std::string& name, long row, FILE* out, FILE* err) {
  const int table = tableOf(name);
  if (table == 0 || !meta::virtualTableByNumber(table)) {
    std::fprintf(err, "kvdb: %s is no virtual table\n", name.c_str());
    return 1;
  }
  ShowMessages messages;
  DsmContext* context = connectTo(db, &messages);
  if (!context) {
    for (const std::string& line : messages.lines) std::fprintf(err, "%s\n", line.c_str());
    std::fprintf(err, "kvdb: cannot open %s\n", db.c_str());
    return 1;
  }
  const int32_t last =
      dsmOperation(context, "vstGetHighRow", [&]() -> int { return vstGetHighRow(context, table); });
  int status = 0;
  std::vector<uint8_t> record;
  // A row above 0 makes the loop run once, for that row; otherwise it runs from 1 to the table's
  // high row, and a high row of 0 prints nothing and still succeeds.
  for (int32_t n = row > 0 ? static_cast<int32_t>(row) : 1; n <= (row > 0 ? row : last); ++n) {
    const int read = readRow(context, table, n, &record);
    if (read != 0) {
      std::fprintf(err, "kvdb: row %d of %s: %d\n", n, vstTableName(table), read);
      status = 1;
      // A failed read ends the listing, but rows already printed stay, and control still reaches
      // the disconnect and delete below.
      break;
    }
    std::fprintf(out, "%s %d: ", vstTableName(table), n);
    printRow(record, out);
  }
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status;
}
