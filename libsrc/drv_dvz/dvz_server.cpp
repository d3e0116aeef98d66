/*
 * Runs the process's one embedded-SQL session and answers the option calls of the ODBC layer. The
 * first DVZ_SrvOpen starts the session and registers a single server record; later opens share
 * that record by count, and the last DVZ_SrvClose drops it while the session stays started.
 * DVZ_GetInfo and DVZ_SetOption split an option id, resolve the handle for its level and pass the
 * request to a connection or statement helper. DVZ_Session() holds what these parts share: the
 * status word, the lock-wait counters and the isolation answers.
 */
#include "drv_dvz/dvz_server.h"
#include "drv_dvz/dvz_setup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/release.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_shared.h"
#include "odbc/dataset.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

constexpr char kServerLog[] = "dvz-server";

// The single server record of the process and how many opens share it.
DvzServer* g_server = nullptr;
// Set and cleared together with g_server, so a shared open can hand out the handle without
// registering a second record.
BackendHandle g_serverHandle = 0;
int g_serverOpens = 0;

// The application name the session is started under.
constexpr char kApplication[] = "KV";
// Lock-wait callback modes of the session (option 2).
constexpr int kLockWaitOn = 1;
constexpr int kLockWaitOff = 2;
// From this many seconds on, install_lock_wait switches the callback off. It is also the limit for
// an absent DeadLockTimeout, so no text means no time-out.
constexpr int kLockWaitNoTimeout = 3600;

// The SQLGetInfo answers that do not depend on the connection, by type.
struct FixedInfo {
  // The search key. A non-null text makes the answer a text; otherwise the number is the answer.
  uint16_t code;
  int32_t number;
  const char* text;
};
constexpr FixedInfo kFixedInfo[] = {
    {2, 0, " "},          {7, 0, "1.16"},      {8, 191, nullptr},    {9, 1, nullptr},
    {10, 0, "03.50.0000"}, {11, 0, "N"},       {12, 1, nullptr},     {13, 0, "DEVEVOZA 8"},
    {14, 0, "\\"},        {15, 1, nullptr},    {18, 0, "08.01.0000"}, {19, 0, "Y"},
    {20, 0, "N"},         {21, 0, "N"},        {23, 1, nullptr},     {24, 1, nullptr},
    {27, 0, "Y"},         {28, 4, nullptr},    {30, 32, nullptr},    {31, 32, nullptr},
    {32, 32, nullptr},    {33, 32, nullptr},   {34, 32, nullptr},    {35, 32, nullptr},
    {36, 0, "Y"},         {37, 0, "N"},        {38, 0, "Y"},         {39, 0, "Owner"},
    {40, 0, "Stored Procedure"}, {41, 0, "."}, {43, 11, nullptr},    {45, 0, "Table"},
    {46, 1, nullptr},     {48, 1, nullptr},    {49, 12799233, nullptr}, {50, 97500, nullptr},
    {51, 3, nullptr},     {52, 814, nullptr},  {73, 0, "N"},         {74, 1, nullptr},
    {75, 1, nullptr},     {77, 0, "03.50"},    {78, 1, nullptr},     {79, 31, nullptr},
    {81, 7, nullptr},     {82, 74, nullptr},   {85, 4, nullptr},     {86, 3, nullptr},
    {87, 0, "N"},         {88, 3, nullptr},    {90, 0, "N"},         {91, 1, nullptr},
    {92, 1, nullptr},     {93, 4, nullptr},    {95, 4, nullptr},     {96, 3, nullptr},
    {97, 16, nullptr},    {98, 10, nullptr},   {99, 16, nullptr},    {103, 0, "Y"},
    {107, 32, nullptr},   {111, 0, "Y"},       {113, 0, "N"},        {114, 1, nullptr},
    {115, 119, nullptr},  {116, 1, nullptr},   {118, 1, nullptr},    {131, 3, nullptr},
    {132, 1025, nullptr}, {134, 3, nullptr},   {141, 1, nullptr},    {143, 1, nullptr},
    {144, 7749, nullptr}, {145, 24827, nullptr}, {146, 7745, nullptr}, {147, 20611, nullptr},
    {150, 7759, nullptr}, {151, 20715, nullptr}, {152, 1, nullptr},  {153, 2, nullptr},
    {154, 1, nullptr},    {158, 7408, nullptr}, {160, 7687, nullptr}, {161, 80, nullptr},
    {162, 29600, nullptr}, {163, 1, nullptr},  {164, 6, nullptr},    {167, 1615, nullptr},
    {168, 20619, nullptr}, {169, 64, nullptr}, {170, 3, nullptr},    {172, 7, nullptr},
    {10002, 0, "Y"},      {10003, 0, "Y"},     {10005, 32, nullptr}, {10021, 2, nullptr},
    {65003, 119, nullptr},
};

// Equal neighbours fail as well as descending ones, so a duplicate code stops the build just as an
// entry out of order does.
constexpr bool fixed_info_sorted() {
  for (size_t i = 1; i < std::size(kFixedInfo); ++i)
    if (kFixedInfo[i - 1].code >= kFixedInfo[i].code) return false;
  return true;
}
static_assert(fixed_info_sorted(), "fixed_info searches the table by code");

// lower_bound gives the first entry not below the code, so an absent code lands on its higher
// neighbour: 16 finds the entry for 18 and must be turned away by the comparison. The end test
// comes first because a code above 65003 finds no entry to read.
std::optional<FixedInfo> fixed_info(uint16_t code) {
  const auto* found = std::lower_bound(std::begin(kFixedInfo), std::end(kFixedInfo), code,
                                       [](const FixedInfo& a, uint16_t c) { return a.code < c; });
  if (found == std::end(kFixedInfo) || found->code != code) return std::nullopt;
  return *found;
}

// Types above the last ODBC 3 type that still answer empty.
constexpr uint16_t kEmptyHighTypes[] = {10000, 10001, 10004, 10022};

int capability_item(DvzConnection* c, uint32_t item, const OptionAnswer& out) {
  switch (item) {
    case 0x01: return out.number(0x2A39FF);
    case 0x02: case 0x03: case 0x0d: return out.number(0);
    case 0x04: case 0x06: case 0x0a: case 0x0e: return out.number(1);
    // Asking has a side effect: from now on statements of this connection may keep cursor type 2
    // and a non-zero keyset size without DRVERR_OPTION_CHANGED from the checks here. Item 0x11
    // does the same.
    case 0x08: c->mixedCursorsAsked = true; return out.number(1);
    case 0x09: return out.number(100);
    case 0x0b: return out.number(c->settings.sensitivity == 1 ? 1 : 0);
    case 0x11:
      c->mixedCursorsAsked = true;
      return out.number(static_cast<int32_t>(DVZ_CapabilityWord(c->settings.noAutoCommit != 0)));
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// Answers that depend on the connection or session come first, then the fixed table, then the
// empty answers. A type added to the switch therefore hides a table entry with the same code.
int information_type(DvzConnection* c, uint32_t type, const OptionAnswer& out) {
  // A connection without a server record counts as opened without -Q2 and gets 5 for type 72.
  const bool q2 = c->server && c->server->q2;
  switch (type) {
    case 6: return out.text(DVZ_LibraryName().c_str());
    case 16: return out.text(c->logicalName.c_str());
    case 17: return out.text(c->settings.sqlDbmsName.empty() ? "DEVEVOZA" : c->settings.sqlDbmsName.c_str());
    case 25: return out.text(c->readOnly ? "Y" : "N");
    case 26: return out.number(DVZ_Session().defaultIsolation);
    case 29: return out.text(c->settings.spaceQuoteChar ? " " : "");
    case 44: return out.number(DVZ_ScrollOptions(c->settings.sensitivity));
    case 47: return out.text(c->user.c_str());
    case 72: return out.number(q2 ? 8 : 5);
    default: break;
  }
  if (auto fixed = fixed_info(static_cast<uint16_t>(type)))
    return fixed->text ? out.text(fixed->text) : out.number(fixed->number);
  // Has to stand before the range test below, which would answer 171 with an empty value.
  if (type == 171) return DRVERR_NOT_SUPPORTED;
  // Type 42 is in no table and answers empty, as does 10004; 173 and 10006 are refused.
  if (type <= 172 || std::find(std::begin(kEmptyHighTypes), std::end(kEmptyHighTypes), type) !=
                         std::end(kEmptyHighTypes))
    return out.empty();
  return DRVERR_NOT_SUPPORTED;
}

int connection_info(DvzConnection* c, const OptionRequest& r, const OptionAnswer& out) {
  switch (r.cls) {
    case OPT_CLASS_BACKEND: return capability_item(c, r.item, out);
    case OPT_CLASS_ATTRIBUTE:
      switch (r.item) {
        case 0x00: return out.number(c->autocommit);
        case 0x01: return out.number(c->readOnly);
        // Read from the session and not from the connection, so connections of the process share
        // this answer.
        case 0x6c: return out.number(DVZ_Session().reportedIsolation);
        default: return DRVERR_NOT_SUPPORTED;
      }
    case OPT_CLASS_INFO: return information_type(c, r.item, out);
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// The statement options stored as given, by item.
int32_t* stored_option(DvzStatement* st, uint32_t item) {
  // Hands out the field's address so that one mapping serves both statement_info for reading and
  // statement_option for writing. Null means the item is not a plainly stored option.
  DvzStatementOptions& o = st->options;
  switch (item) {
    case 0x02: return &o.noScan;
    case 0x06: return &o.cursorType;
    case 0x07: return &o.concurrency;
    case 0x08: return &o.keysetSize;
    case 0x09: return &o.rowsetSize;
    case 0x0a: return &o.simulateCursor;
    case 0x0b: return &o.retrieveData;
    case 0x0c: return &o.useBookmarks;
    case 0x41a: return &o.option41a;
    case 0x41c: return &o.option41c;
    case 0x41e: return &o.option41e;
    default: return nullptr;
  }
}

int statement_info(DvzStatement* st, const OptionRequest& r, const OptionAnswer& out) {
  // The row count is reported for DML only; a statement of another kind answers -1.
  if (r.cls == OPT_CLASS_BACKEND && r.item == 0)
    return out.number(st->text.kind == DVZ_SQL_DML ? static_cast<int32_t>(st->rowCount) : -1);
  if (r.cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_SUPPORTED;
  switch (r.item) {
    case 0x01: return out.number(st->maxRows);
    case 0x03: return out.number(static_cast<int32_t>(st->maxLength));
    // These two can be read, as 0, but statement_option refuses to set them.
    case 0x0d: case 0x0e: return out.number(0);
    default: break;
  }
  if (int32_t* stored = stored_option(st, r.item)) return out.number(*stored);
  return DRVERR_NOT_SUPPORTED;
}

// A cursor type or concurrency the cursor library offers: a dynamic cursor
// needs a layer that asked about mixed cursors; then the cursor library's
// own offer settles it.
int choose_cursor_option(DvzStatement* st, int32_t option, int32_t* value) {
  auto* c = static_cast<DvzConnection*>(st->connection);
  int changed = 0;
  // A request for type 2 becomes 1 here and is reported as changed, so the caller learns that it
  // did not get what it asked for.
  if (option == 6 && *value == 2 && !c->mixedCursorsAsked) {
    *value = 1;
    changed = DRVERR_OPTION_CHANGED;
  }
  // Without cursor operations there is no one to ask, and the value stands as adjusted so far.
  if (!st->cursor || !st->cursor->state.operations) return changed;
  BackendHandle connection = st->cursor->state.connection;
  int rc = DVZ_ChooseOption(st->cursor->state.operations, connection, option, value);
  // A non-zero result of DVZ_ChooseOption wins; on 0 the earlier replacement must still be
  // reported, or the caller would believe its type 2 was kept.
  return rc != 0 ? rc : changed;
}

// Requests above these limits are lowered and reported with DRVERR_OPTION_CHANGED, not refused.
constexpr int32_t kKeysetLimit = 5000;
constexpr int32_t kRowsetLimit = 100;

int statement_option(DvzStatement* st, const OptionRequest& r, const void* value) {
  if (!value) return DRVERR_NOT_CAPABLE;
  if (r.cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_CAPABLE;
  int32_t number;
  // Copied bytewise because the caller's pointer carries no type and need not be aligned for an
  // int32_t.
  std::memcpy(&number, value, sizeof number);
  auto* c = static_cast<DvzConnection*>(st->connection);
  DvzStatementOptions& o = st->options;
  switch (r.item) {
    case 0x01:
      // A data source's MaxRows is a ceiling no statement can lift.
      if (c->settings.maxRows != 0 && (number == 0 || number > c->settings.maxRows)) {
        // With a ceiling of 500, a request for 800 or for 0 stores 500 and reports the change,
        // while 200 is kept. Zero is caught too because it stands for no limit.
        st->maxRows = c->settings.maxRows;
        return DRVERR_OPTION_CHANGED;
      }
      st->maxRows = number;
      return 0;
    case 0x03: st->maxLength = number; return 0;
    case 0x06:
    case 0x07: {
      int rc = choose_cursor_option(st, static_cast<int32_t>(r.item), &number);
      // A real failure leaves the old option in place; DRVERR_OPTION_CHANGED goes on, because
      // number then holds the replacement to be stored.
      if (rc != 0 && rc != DRVERR_OPTION_CHANGED) return rc;
      (r.item == 6 ? o.cursorType : o.concurrency) = number;
      return rc;
    }
    case 0x08: {
      // A size of 6000 is stored as 5000 and reported as changed. Until the layer has asked about
      // mixed cursors, a size of 100 is stored as given but still reported as changed.
      const bool cut = number > kKeysetLimit;
      o.keysetSize = cut ? kKeysetLimit : number;
      return cut || (!c->mixedCursorsAsked && number != 0) ? DRVERR_OPTION_CHANGED : 0;
    }
    case 0x09: {
      // Rowsets above the limit need the data source's NoRowsetSizeLimit.
      const bool cut = !c->settings.noRowsetSizeLimit && number > kRowsetLimit;
      // A request for 250 rows becomes 100, or stays 250 when the data source lifts the limit.
      o.rowsetSize = cut ? kRowsetLimit : number;
      return cut ? DRVERR_OPTION_CHANGED : 0;
    }
    case 0x41a:
      if (number != 1 && number != 2) return DRVERR_INVALID_ARGUMENT;
      o.option41a = number;
      return 0;
    default: break;
  }
  if (r.item == 0x0d || r.item == 0x0e) return DRVERR_NOT_CAPABLE;
  // Items 6 to 9 and 0x41a have returned above, so only the options kept exactly as given get this
  // far.
  int32_t* stored = stored_option(st, r.item);
  if (!stored) return DRVERR_NOT_CAPABLE;
  *stored = number;
  return 0;
}

int connection_option(DvzConnection* c, const OptionRequest& r, const void* value) {
  if (r.cls != OPT_CLASS_ATTRIBUTE || !value) return DRVERR_NOT_CAPABLE;
  int32_t number;
  std::memcpy(&number, value, sizeof number);
  switch (r.item) {
    // Reduced to 0 or 1 because connection_info hands the field back as the answer.
    case 0x00: c->autocommit = number != 0 ? 1 : 0; return 0;
    case 0x01: c->readOnly = number != 0 ? 1 : 0; return 0;
    case 0x6c: return DVZ_SetConcurrency(c, number);
    default: return DRVERR_NOT_CAPABLE;
  }
}

// Logs every message the session queued (the reasons a start failed).
void log_queued_messages() {
  while (const char* text = esqlNextMessage()) util_log(3, kServerLog, __LINE__, "%s", text);
}

// Reads lockWaitLimit once, when the session starts: a limit of 120 turns the callback on, 3600 or
// 5000 turns it off. Changing the limit later alters when DVZ_LockWaitCallback gives up, but not
// whether it is called.
void install_lock_wait() {
  esqlSetOption(1, reinterpret_cast<intptr_t>(&DVZ_LockWaitCallback));
  const int limit = DVZ_Session().lockWaitLimit;
  if (limit >= kLockWaitNoTimeout) {
    esqlSetOption(2, kLockWaitOff);
    util_log(7, kServerLog, __LINE__, "Disabled timeout lock callback");
  } else {
    esqlSetOption(2, kLockWaitOn);
    util_log(7, kServerLog, __LINE__, "Enabled lock callback with %d second timeout", limit);
  }
}

// Set by an exit handler registered once the session has started: it runs
// before the destructors of the runtime's static objects made until then
// and, like every exit handler the process registered later, before the
// ODBC layer ends its connections at exit.
bool g_processEnding = false;

void mark_process_ending() { g_processEnding = true; }

// Starts the process's one session; a failure is logged and not retried.
int start_session(const std::string& startup) {
  DvzSessionState& session = DVZ_Session();
  if (session.startTried) return 0;
  // Set before the attempt, so that a failed start also uses up the one try.
  session.startTried = true;
  if (esqlStartup(0, nullptr, startup.c_str(), kApplication, 0) != 0) {
    // The messages must be read before the queue is freed, since they hold the reasons for the
    // failure.
    log_queued_messages();
    esqlFreeMsgQueue();
    return DRVERR_CONNECTION_REJECTED;
  }
  esqlFreeMsgQueue();
  install_lock_wait();
  std::atexit(mark_process_ending);
  return 0;
}

}  // namespace

// DVZ_SessionCall asks this before each call and returns 0 without making it once the flag is set.
bool DVZ_ProcessEnding() { return g_processEnding; }

// The state is built on first use, so callers do not depend on the order in which static objects
// of different files are initialised.
DvzSessionState& DVZ_Session() {
  static DvzSessionState state;
  return state;
}

// "30" gives 30; "0", "-5" and a text that is no number give 120. "5000" is returned as it is and,
// being above 3600, means no time-out.
int DVZ_LockWaitLimit(const char* text) {
  if (!text || !*text) return kLockWaitNoTimeout;
  const int seconds = std::atoi(text);
  return seconds < 1 ? 120 : seconds;
}

// "-Q2" becomes "-Q2 -d mdy", while "-d dmy" is left alone. If the text cannot be split into
// words, the default date order is appended as well.
std::string DVZ_StartupText(const char* options) {
  std::string text = options ? options : "";
  if (text.empty()) return " -d mdy";
  int count = 0;
  char** words = nullptr;
  bool dateOrderGiven = false;
  // Only the option -d itself sets the date order: a longer option that
  // starts with the letter (-db) is another option.
  if (str_to_argv(text.c_str(), &count, &words) == 0) {
    for (int i = 0; i < count && !dateOrderGiven; ++i) dateOrderGiven = std::strcmp(words[i], "-d") == 0;
    argv_free(words);
  }
  if (!dateOrderGiven) text += " -d mdy";
  return text;
}

std::string DVZ_LibraryName() {
  std::string name = "libkvlarge";
  // The periods of the version are dropped and its letters lowered, so a version text "X.1A" gives
  // libkvlargex1a.so. The cast keeps tolower defined for characters with negative values.
  for (const char* p = rtRelease().version; *p; ++p)
    if (*p != '.') name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return name + ".so";
}

// Comparing with g_server keeps a server handle that belongs to another back end from being taken
// for this one's record.
DvzServer* DVZ_Server(BackendHandle handle) {
  BackendServer* server = Backend_Server(handle);
  return server && server == g_server ? g_server : nullptr;
}

int DVZ_SrvOpen(const SrvOpenArgs* args, BackendHandle* server) {
  if (!server) return DRVERR_INVALID_ARGUMENT;
  if (g_serverOpens > 0 && g_server) {
    // The arguments of a shared open are not looked at: the options of the first open hold until
    // the last close.
    ++g_serverOpens;
    *server = g_serverHandle;
    return 0;
  }
  backend_maps();
  auto* made = new (std::nothrow) DvzServer;
  if (!made) return DRVERR_MEMORY;
  // Missing arguments and a null option text both read as no options.
  made->options = args && args->serverOptions ? args->serverOptions : "";
  DvzSessionState& session = DVZ_Session();
  made->q2 = made->options.find("-Q2") != std::string::npos;
  // Information type 26 answers the default value and connection item 0x6c the reported one: 8 and
  // 8 after -Q2, otherwise 1 and 4.
  session.defaultIsolation = made->q2 ? 8 : 1;
  session.reportedIsolation = made->q2 ? 8 : 4;
  // The start is made outside DVZ_SessionCall, so the status area has to be set here beforehand.
  esqlSetStatusArea(&session.status, nullptr);
  // The data source's DeadLockTimeout sets the limit for the session's one start.
  if (const std::string limit = DVZ_DeadLockTimeoutText(); !session.startTried && !limit.empty())
    session.lockWaitLimit = DVZ_LockWaitLimit(limit.c_str());
  // Must follow the limit above, because a successful start installs the lock-wait mode from it.
  if (int rc = start_session(DVZ_StartupText(made->options.c_str())); rc != 0) {
    delete made;
    return rc;
  }
  BackendHandle handle = 0;
  if (int rc = Backend_AddServer(made, &handle); rc != 0) {
    delete made;
    return rc;
  }
  // The globals are set only after both the start and the registration succeeded. A failed open
  // thus leaves the count at 0, and the record, still owned here, has been deleted.
  g_server = made;
  g_serverHandle = handle;
  g_serverOpens = 1;
  *server = handle;
  return 0;
}

int DVZ_SrvClose(BackendHandle server) {
  DvzServer* s = DVZ_Server(server);
  if (!s) return DRVERR_INVALID_ARGUMENT;
  // Three opens need three closes; only the third goes on to remove the record.
  if (--g_serverOpens > 0) return 0;
  // The handle is taken out before the record is deleted, so that no lookup can return a freed
  // record.
  Backend_Remove(server);
  DVZ_ClearErrors(&s->diag);
  delete s;
  g_server = nullptr;
  g_serverHandle = 0;
  g_serverOpens = 0;
  esqlFreeMsgQueue();
  return 0;
}

int DVZ_LockWaitCallback(int kind, const char* user, const char* place) {
  // Only kind 1 is a lock wait; another kind is answered with its negative, 2 with -2.
  if (kind != 1) return -kind;
  DvzSessionState& session = DVZ_Session();
  // Counts before it compares: starting from 0 with a limit of 120, the first 120 calls wait and
  // the 121st gives up.
  ++session.lockWaitSeconds;
  // The log's %s needs a string, so null names are replaced by empty ones.
  const char* who = user ? user : "";
  const char* where = place ? place : "";
  if (session.lockWaitSeconds > session.lockWaitLimit) {
    util_log(3, kServerLog, __LINE__, "User %s at %s has a record locked: Timeout occurred.", who, where);
    session.lockWaitSeconds = -1;
    rtHooks().sleepMillis(1000);
    return 0;
  }
  if (session.lockWaitSeconds % 10 == 0)
    util_log(5, kServerLog, __LINE__, "User %s at %s has a record locked: Waiting ...", who, where);
  // This pause is what makes one call last about a second and lets the counter stand for seconds.
  // It blocks the calling thread.
  rtHooks().sleepMillis(1000);
  return -1;
}

int DVZ_GetInfo(BackendHandle handle, OptionId option, void* value, int32_t bufferLength,
                int16_t* outLength) {
  const OptionRequest r = DVZ_SplitOption(option);
  // Checked first because the answer object is built for a text or a number only.
  if (r.kind != OPT_KIND_TEXT && r.kind != OPT_KIND_NUMBER) return DRVERR_NOT_SUPPORTED;
  const OptionAnswer out(r.kind, value, bufferLength, outLength);
  switch (r.level) {
    // A valid server handle has nothing to query, but it is told apart from an unknown handle by
    // its error code.
    case OPT_LEVEL_SERVER: return DVZ_Server(handle) ? DRVERR_NOT_SUPPORTED : DRVERR_INVALID_ARGUMENT;
    case OPT_LEVEL_CONNECTION: {
      DvzConnection* c = DVZ_Connection(handle);
      return c ? connection_info(c, r, out) : DRVERR_INVALID_ARGUMENT;
    }
    case OPT_LEVEL_STATEMENT: {
      DvzStatement* st = DVZ_Statement(handle);
      return st ? statement_info(st, r, out) : DRVERR_INVALID_ARGUMENT;
    }
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// Unlike DVZ_GetInfo, this does not look at the option's kind: the helpers read the value as a
// 32-bit number. A refused option gives DRVERR_NOT_CAPABLE here, where a query gives
// DRVERR_NOT_SUPPORTED.
int DVZ_SetOption(BackendHandle handle, OptionId option, const void* value) {
  const OptionRequest r = DVZ_SplitOption(option);
  switch (r.level) {
    case OPT_LEVEL_SERVER: return DVZ_Server(handle) ? DRVERR_NOT_CAPABLE : DRVERR_INVALID_ARGUMENT;
    case OPT_LEVEL_CONNECTION: {
      DvzConnection* c = DVZ_Connection(handle);
      return c ? connection_option(c, r, value) : DRVERR_INVALID_ARGUMENT;
    }
    case OPT_LEVEL_STATEMENT: {
      DvzStatement* st = DVZ_Statement(handle);
      return st ? statement_option(st, r, value) : DRVERR_INVALID_ARGUMENT;
    }
    default: return DRVERR_NOT_SUPPORTED;
  }
}
