/*
 * Reads startup parameters from a word vector, a string or a parameter file and stores them in the
 * connection records and the session-wide values. These sources meet in drargsParse; its Parse
 * state finds the table row for a word, fetches the value and hands both to drargsApply, which
 * picks an action or the general store. A parameter file is itself a parameter, so the path can
 * lead back into drargsParse. The record made current before an action runs decides which database
 * the parameter belongs to. drargsCheck tests and completes session-wide values once they are
 * stored.
 */
#include "devevoza/session/startup_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "devevoza/esql/esql.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/arg_split.h"
#include "devevoza/support/path.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"

namespace {

constexpr size_t kWordMax = 300;       // longest option word
constexpr size_t kFileLineMax = 256;   // a parameter-file line, its NUL included
constexpr size_t kTempDirMax = 246;    // longest -T value
constexpr int64_t kMaxTempTableBuffers = 12500000;
constexpr int64_t kMinTempTableBuffers = 10;

// Message numbers.
constexpr int kMsgUnknownParam = 301;
constexpr int kMsgMissingValue = 1403;
constexpr int kMsgZeroValue = 1404;
constexpr int kMsgNotAllowedHere = 1402;
constexpr int kMsgNotAvailable = 1610;
constexpr int kMsgBadNumber = 5049;
constexpr int kMsgWordTooLong = 5901;

// Accepted and consumed, without effect here (some act through the pre-scan).
constexpr std::string_view kNoEffect[] = {
    "-ASID", "-I", "-Mms", "-basekey", "-e", "-ininame", "-logfile", "-pp", "-rbP",
    "-rbcpreportin", "-rbcpreportout", "-rbcpudfin", "-rbcpudfout", "-rbdel", "-rbfile",
    "-rbstatfile", "-rbtable", "-rbtabledb", "-rbtag", "-rbupds", "-ws", "-wss", "-zdlc"};

// Parameters of components this system does not contain: a warning, and
// parsing goes on.
constexpr std::string_view kNotAvailable[] = {
    "-AS", "-AppService", "-Mv", "-SQLMa", "-SQLMi", "-URL", "-cl", "-con", "-dis",
    "-dosnames", "-g", "-nohostverify", "-ovl", "-pmpf", "-pwdelay", "-pwmax", "-qsize",
    "-rft", "-rptint", "-synchronous", "-trace", "-usrcount", "-v", "-wrttries",
    "-wrttrypause", "-wx"};

bool listed(const std::string_view* first, const std::string_view* last, std::string_view name) {
  return std::find(first, last, name) != last;
}

// What an action sees of one parameter.
struct Given {
  const StartupParamEntry& row;
  int64_t number;
  const char* text;  // null for a numeric or no value
  int flags;
  DbConnectRecord& context;

  // A value already there is kept only under kParseKeepExisting; without that flag the later one
  // wins.
  bool keepHeld(bool held) const { return held && (flags & kParseKeepExisting); }
  std::string value() const { return text ? std::string(text) : std::to_string(number); }
};

using Action = int (*)(const Given&);

// A database parameter into the option block, any other into the
// session-wide values; "" records a parameter without value.
int storeGeneric(const Given& g) {
  std::string value = paramTakesValue(g.row) ? g.value() : std::string();
  auto& values = paramIsDatabase(g.row) ? g.context.options : drargs().others;
  auto held = values.find(g.row.name);
  if (held != values.end() && paramIsDatabase(g.row) && g.keepHeld(true)) return 0;
  values[g.row.name] = value;
  return 0;
}

// For text parameters only: the null text of a numeric one cannot be assigned to a string.
void storeText(const Given& g, std::string& field) {
  if (!g.keepHeld(!field.empty())) field = g.text;
}

int setOption(const Given& g, int64_t value) {
  auto& options = g.context.options;
  if (g.keepHeld(options.count(g.row.name) != 0)) return 0;
  options[g.row.name] = std::to_string(value);
  return 0;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Keeps the name in two shapes: fullName and the -db option as given, dbName without a closing
// ".db", so "sports.db" is stored as "sports". A name that is just ".db" stays whole. The logical
// name is derived only if none is held, so an earlier -ld survives.
int applyDb(const Given& g) {
  DbConnectRecord& c = g.context;
  if (g.keepHeld(!c.fullName.empty())) return 0;
  std::string name = g.text;
  c.fullName = name;
  if (name.size() > 3 && endsWith(name, ".db")) name.resize(name.size() - 3);
  c.dbName = name;
  c.options["-db"] = g.text;
  if (c.logicalName.empty()) c.logicalName = pathBaseName(name.c_str());
  return 0;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeping held values, the logical name -db derived is not one given, and a
// logical name that only repeats the database name (as given or without
// ".db") is not taken.
int applyLogicalName(const Given& g) {
  DbConnectRecord& c = g.context;
  if (g.flags & kParseKeepExisting) {
    // With -db sports.db read before, -ld SPORTS is dropped under the keep flag, as it equals the
    // database name without regard to case; -ld work is taken.
    if (!c.logicalName.empty() && !equalNoCase(c.logicalName, pathBaseName(c.dbName.c_str()))) return 0;
    if (equalNoCase(g.text, c.dbName) || equalNoCase(g.text, c.fullName)) return 0;
  }
  c.logicalName = g.text;
  return 0;
}

constexpr uint32_t kKindNoSingleUser = 0x02 | 0x10;

// A service name rules out single-user mode here, and applyService clears it, so -1 and -S give
// the same result in either order.
int applySingleUser(const Given& g) {
  DbConnectRecord& c = g.context;
  if (!(c.processKind & kKindNoSingleUser) && c.serviceName.empty()) c.singleUser = true;
  return 0;
}

int applyService(const Given& g) {
  storeText(g, g.context.serviceName);
  g.context.singleUser = false;
  return 0;
}

int applyReadOnly(const Given& g) {
  g.context.readOnly = true;
  return 0;
}

int applyDirectConnect(const Given& g) {
  DbConnectRecord& c = g.context;
  // Fills in the service only when none is given, from the database type read so far; -dt has to
  // come before this parameter for its type to count.
  if (c.serviceName.empty()) {
    static const std::pair<const char*, const char*> kServices[] = {
        {"MSS", "4446"}, {"ODBC", "4444"}, {"ORA", "4445"}};
    for (const auto& [type, service] : kServices)
      if (equalNoCase(c.dbType, type)) c.serviceName = service;
  }
  c.directConnect = true;
  c.remote = true;
  return 0;
}

// Too many buffers end the parse, whereas applyTempTableBuffers reports a value out of range and
// goes on with the nearest limit.
int applyBuffers(const Given& g) {
  if (g.number > kDbMaxBuffers) {
    msgn(3659, {g.number, kDbMaxBuffers});
    return 1;
  }
  return setOption(g, g.number);
}

int applyTempTableBuffers(const Given& g) {
  int64_t value = g.number;
  if (value > kMaxTempTableBuffers) {
    msgn(3660, {value, kMaxTempTableBuffers});
    value = kMaxTempTableBuffers;
  } else if (value < kMinTempTableBuffers) {
    msgn(5160, {value, kMinTempTableBuffers});
    value = kMinTempTableBuffers;
  }
  drargs().tempTableBuffers = static_cast<int>(value);
  return 0;
}

int applyBiThreshold(const Given& g) {
  int64_t value = g.number;
  if (value < 3) {
    msgt("%BBefore Image Threshold must be at least 3MB.");
    msgt("%BResetting Before Image Threshold to 3MB.");
    value = 3;
  }
  return setOption(g, value);
}

// Before-image and after-image block sizes are given in KB.
int applyLogBlockSize(const Given& g) {
  // 0 selects 4096 bytes and anything above 16 becomes 16384; between them 8 gives 8192, with no
  // rounding to a power of two.
  int64_t bytes = g.number == 0 ? 4096 : g.number > 16 ? 16384 : g.number * 1024;
  return setOption(g, bytes);
}

int applyBlockSize(const Given& g) {
  int size = static_cast<int>(std::min<int64_t>(g.number, std::numeric_limits<uint16_t>::max()));
  return setOption(g, drargsBlockSize(size));
}

int64_t clamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

int applyTempStack(const Given& g) {
  drargs().tempStackKb = static_cast<int>(std::max<int64_t>(g.number, 9));
  return 0;
}

// Values out of range move to the nearest limit without a message: 500 becomes 240.
int applyDatabases(const Given& g) {
  drargs().databases = static_cast<int>(clamp(g.number, 1, 240));
  return 0;
}

int applyProcDirectory(const Given& g) {
  drargs().procDirectory = static_cast<int>(clamp(g.number, 5, 500));
  return 0;
}

int applyInputBuffer(const Given& g) {
  if (g.number > 32000) {
    msgn(1701, {g.number});
    return 1;
  }
  drargs().inputBuffer = static_cast<int>(g.number);
  return 0;
}

int applyEuropean(const Given&) {
  drargs().thousandsSep = '.';
  drargs().decimalPoint = ',';
  return 0;
}

// The number is the character's code, so 46 sets a period. Together with -E the later parameter
// decides.
int applyNumSep(const Given& g) {
  drargs().thousandsSep = static_cast<char>(g.number);
  return 0;
}

int applyNumDec(const Given& g) {
  drargs().decimalPoint = static_cast<char>(g.number);
  return 0;
}

// -T: the runtime writes paths with "/".
int applyTempDir(const Given& g) {
  std::string dir = g.text;
  if (dir.size() > kTempDirMax) {
    msgn(296, {g.text});
    return 1;
  }
  std::replace(dir.begin(), dir.end(), '\\', '/');
  drargs().tempDir = dir;
  return 0;
}

int applyQuote(const Given& g) {
  drargs().sqlCompliance = std::strcmp(g.row.name, "-Q2") == 0 ? 2 : 1;
  return 0;
}

// The level is compared without case but stored as typed, so eventLevel can hold "Full" as well as
// "full".
int applyEventLevel(const Given& g) {
  for (const char* level : {"none", "full", "normal", "brief"})
    if (equalNoCase(g.text, level)) {
      drargs().eventLevel = g.text;
      return 0;
    }
  msgn(5994, {g.text});
  return 1;
}

// A small setting of 0 to `highest`; a value above it is refused with the text.
int applyChoice(const Given& g, int64_t highest, const char* refusal, int& field) {
  if (g.number > highest) {
    msgt(refusal);
    return 1;
  }
  field = static_cast<int>(g.number);
  return 0;
}

int applyOpaque(const Given& g) {
  return applyChoice(g, 1, "Invalid argument given to -opaque, use 0 (off) or 1 (on)", drargs().opaque);
}

int applyLbiMode(const Given& g) {
  return applyChoice(g, 2, "Invalid argument given to -lbimod, use 0,1 or 2", drargs().lbiMode);
}

int applyClientLog(const Given& g) {
  std::string name = g.text;
  // A name of blanks alone yields npos, and npos + 1 wraps to 0, so the whole text is erased;
  // otherwise just the trailing blanks go.
  name.erase(name.find_last_not_of(' ') + 1);
  drargs().clientLog = name;
  return 0;
}

int applyWeb(const Given&) {
  drargs().web = true;
  if (rtHooks().sleepMillis) rtHooks().sleepMillis(1000);
  return 0;
}

int applyServerGroup(const Given& g) {
  std::string group = g.text;
  group.erase(std::remove(group.begin(), group.end(), '"'), group.end());
  // -properties is a database parameter: the record's option block holds
  // it (a mend: it was looked for among the session-wide values).
  auto given = g.context.options.find("-properties");
  const std::string file = given != g.context.options.end() ? given->second : "properties/conmgr.properties";
  msgt("Error reading server group %s out of %r file %s, error %s",
       {group.c_str(), file.c_str(), "no properties reader"});
  return 1;
}

int applyUnquoted(const Given& g) {
  std::string value = g.text;
  // Needs two characters so that a lone quote is not taken for both ends; quotes are removed only
  // as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  auto& values = paramIsDatabase(g.row) ? g.context.options : drargs().others;
  if (!g.keepHeld(values.count(g.row.name) != 0)) values[g.row.name] = value;
  return 0;
}

int applyTriggers(const Given& g) {
  DbConnectRecord& c = g.context;
  if (g.keepHeld(!c.triggers.empty())) return 0;
  c.triggers = g.text;
  c.triggersLibrary = endsWith(c.triggers, ".pl");
  return 0;
}

// The session collation named here wins over the first database's.
int applyCollation(const Given& g) {
  drargs().firstDbSetsCollation = false;
  return storeGeneric(g);
}

// Only a session run by the embedded-SQL layer has its mode word.
int setEsqlMode(uint32_t bit) {
  // A bit set in a zero word would make it non-zero, which completeFlushTimeout, for one, reads as
  // an embedded-SQL session.
  if (esqlModeWord.load() != 0) esqlModeWord |= bit;
  return 0;
}

// Writes the keyword list and ends the session: the parameter asks for
// nothing else.
int applyKeywordList(const Given&) {
  kwListGenerate();
  drexit(0, kExitNormal);
  return 0;
}

int applyParamFile(const Given& g) {
  // Runs the whole parse again for the file's lines, with the same flags. Further databases named
  // in the file get records of their own, while g.context still refers to the record that was
  // current when the file was named.
  if (drargsParseFile(g.text, g.flags) != 0) return 1;
  g.context.paramFile = g.text;
  return 0;
}

// Holds the parameters that need more than the general store; a row missing here falls to
// storeGeneric. Keys match exactly, case included, so each spelling of -pf needs its own entry.
// The short actions use the comma operator to yield 0 after their assignment.
const std::map<std::string_view, Action>& actions() {
  static const std::map<std::string_view, Action> table = {
      {"-db", applyDb},
      {"-ld", applyLogicalName},
      {"AS", applyLogicalName},
      {"-1", applySingleUser},
      {"-S", applyService},
      {"-H", [](const Given& g) { return storeText(g, g.context.hostName), 0; }},
      {"-N", [](const Given& g) { return storeText(g, g.context.network), 0; }},
      {"-U", [](const Given& g) { return storeText(g, g.context.user), 0; }},
      {"-P", [](const Given& g) { return storeText(g, g.context.password), 0; }},
      {"-dt", [](const Given& g) { return storeText(g, g.context.dbType), 0; }},
      {"-trig", applyTriggers},
      {"-Mi", [](const Given& g) { return g.context.minClientsPerServer = static_cast<int>(g.number), 0; }},
      // Server counts belong to the database the parameters describe.
      {"-Ma", [](const Given& g) { return setOption(g, g.number); }},
      {"-Mn", [](const Given& g) { return setOption(g, g.number); }},
      {"-RO", applyReadOnly},
      {"-DirectConnect", applyDirectConnect},
      {"-pf", applyParamFile},
      {"-PF", applyParamFile},
      {"-pF", applyParamFile},
      {"-B", applyBuffers},
      {"-Bt", applyTempTableBuffers},
      {"-bithold", applyBiThreshold},
      {"-biblocksize", applyLogBlockSize},
      {"-aiblocksize", applyLogBlockSize},
      {"-blocksize", applyBlockSize},
      {"-s", applyTempStack},
      {"-h", applyDatabases},
      {"-D", applyProcDirectory},
      {"-inp", applyInputBuffer},
      {"-E", applyEuropean},
      {"-,", applyEuropean},
      {"-numsep", applyNumSep},
      {"-numdec", applyNumDec},
      {"-T", applyTempDir},
      {"-Q", applyQuote},
      {"-Q2", applyQuote},
      {"-evtlevel", applyEventLevel},
      {"-opaque", applyOpaque},
      {"-lbimod", applyLbiMode},
      {"-clientlog", applyClientLog},
      {"-OUTPUT", applyClientLog},
      {"-web", applyWeb},
      {"-servergroup", applyServerGroup},
      {"-classpath", applyUnquoted},
      {"-properties", applyUnquoted},
      {"-proxyhost", applyUnquoted},
      {"-proxyUserid", applyUnquoted},
      {"-proxyPassword", applyUnquoted},
      {"-Mm", [](const Given& g) { return drargs().pendingMessageBuffer = static_cast<int>(g.number), 0; }},
      {"-Mr", [](const Given& g) { return drargs().recordBuffer = static_cast<int>(g.number), 0; }},
      {"-d", [](const Given& g) { return drargs().dateOrder = g.text, 0; }},
      {"-yy", [](const Given& g) { return drargs().centuryYear = static_cast<int>(g.number), 0; }},
      {"-tok", [](const Given& g) { return drargs().tokenLimit = static_cast<int>(g.number), 0; }},
      {"-hs", [](const Given& g) { return drargs().heapLimitKb = static_cast<int>(g.number), 0; }},
      {"-t", [](const Given&) { return drargs().keepTempFiles = true, 0; }},
      {"-b", [](const Given&) { return drargs().batch = true, 0; }},
      {"-nocore", [](const Given&) { return drargs().noCore = true, 0; }},
      {"-y", [](const Given&) { return drargs().statsFlags |= kStatsStack, 0; }},
      {"-yc", [](const Given&) { return drargs().statsFlags |= kStatsDeferStop, 0; }},
      {"-useOsLocale", [](const Given&) {
         if (drargsImportOsLocale() == 0) return 0;
         msgn(9379);
         return 1;
       }},
      {"-k", [](const Given& g) { return kwLoadKeywordFile(g.text), 0; }},
      {"-zgenkwlist", applyKeywordList},
      {"-cpcoll", applyCollation},
      {"-esqllog", [](const Given&) { return setEsqlMode(kEsqlModeLog); }},
      {"-esqlnopad", [](const Given&) { return setEsqlMode(kEsqlModeNoPad); }},
      {"-C", [](const Given&) { return drargs().bareWordsInteractive = true, 0; }},
      {"-QA", [](const Given&) { return drargs().bareWordsQueryAnswer = true, 0; }},
  };
  return table;
}

// A numeric value: hexadecimal when the second character is "x", else
// decimal (at most 20 digits read). A value that does not fit a 32-bit
// field is refused rather than wrapped; -1 marks it.
int64_t readNumber(const char* word) {
  // The "x" is looked for at index 1 and must be lower case, so "0x1F" reads as 31.
  const bool hex = word[0] != '\0' && word[1] == 'x';
  const int base = hex ? 16 : 10;
  const char* p = hex ? word + 2 : word;
  const size_t limit = hex ? std::strlen(p) : 20;
  int64_t value = 0;
  for (size_t n = 0; n < limit && std::isxdigit(static_cast<unsigned char>(p[n])); ++n) {
    int digit = std::isdigit(static_cast<unsigned char>(p[n])) ? p[n] - '0'
                                                               : std::tolower(static_cast<unsigned char>(p[n])) - 'a' + 10;
    // isxdigit also admits letters in a decimal word; this ends the number there, so "12ab" gives
    // 12.
    if (digit >= base) break;
    value = value * base + digit;
    // Tested after each digit, before the next multiplication, so the 64-bit value itself cannot
    // overflow: 2147483647 passes and 2147483648 returns -1.
    if (value > std::numeric_limits<int32_t>::max()) return -1;
  }
  return value;
}

bool allZeros(const char* word) {
  for (; *word; ++word)
    if (*word != '0') return false;
  return true;
}

// The value of a numeric parameter, or a refusal with its message.
bool numericValue(const StartupParamEntry& row, const char* word, int64_t& value) {
  value = readNumber(word);
  if (value < 0) {
    msgn(kMsgBadNumber, {row.name, word});
    return false;
  }
  // This kind of row refuses 0, and the message depends on the word: "00" is a real zero, while
  // "abc" also reads as 0 but is no number.
  if (paramValueKind(row) == kParamPositive && value < 1) {
    msgn(allZeros(word) ? kMsgZeroValue : kMsgBadNumber, {row.name, word});
    return false;
  }
  return true;
}

// For these two rows the next word is the value even if it begins with a dash; for others such a
// word means that the value is missing.
bool takesDashValue(const StartupParamEntry& row) {
  return std::strcmp(row.name, "-param") == 0 || std::strcmp(row.name, "-icfparam") == 0;
}

constexpr uint8_t kSessionEmbedded = 4;

bool sessionIsEmbedded() {
  return rtContext && rtContext->sessionMode && *rtContext->sessionMode == kSessionEmbedded;
}

bool isParamFile(const char* name) {
  return std::strcmp(name, "-pf") == 0 || std::strcmp(name, "-PF") == 0 || std::strcmp(name, "-pF") == 0;
}

// The parser's state over one word vector.
struct Parse {
  // The vector is null-ended, and next is the first word not yet read. drargsParse moves next past
  // each word and parameter past each value, so a value is not read again as a word.
  char** words;
  size_t next;
  int flags;
  DbConnectRecord* context;
  bool ended = false;  // -Wa was met: the words behind it are not read

  // The row a bare word names ("AS", compared without case), or null.
  static const StartupParamEntry* bareRow(const char* word) {
    const KeywordTable& table = startupParamRows();
    for (int i = 0; i < table.count; ++i)
      if (table.rows[i].name[0] != '-' && equalNoCase(word, table.rows[i].name)) return &table.rows[i];
    return nullptr;
  }

  // Looked up once and compared by address in parameter, so rows passed there must come from the
  // same table. The table has to keep its "-db" row.
  static const StartupParamEntry& dbRow() {
    static const StartupParamEntry* row = kwTableFind("-db", startupParamRows().rows, startupParamRows().count,
                                                      kKwExactBytes);
    return *row;
  }

  // One parameter whose value, if it takes one, is `value` or the next word.
  int parameter(const StartupParamEntry& row, char* value) {
    // A database name on a record that already has one opens a further record, and the parameters
    // after it describe that one: in "-db a -H x -db b -H y" host x goes to a and host y to b.
    if (&row == &dbRow() && !context->dbName.empty()) context = dbctxNew();
    if (std::strcmp(row.name, "-SV") == 0) {
      msgn(kMsgNotAvailable, {row.name});
      return 1;
    }
    // drargsApply takes the record from dbctxCurrent, so it has to be set before any action runs.
    dbctxSetCurrent(context);
    const bool takesValue = paramTakesValue(row);
    if ((flags & kParseRestricted) && !paramIsDatabase(row) && std::strcmp(row.name, "-DirectConnect") != 0) {
      msgn(kMsgNotAllowedHere, {row.name});
      // The value of a refused parameter is skipped with it, or it would be read next as a bare
      // word and perhaps as a database name.
      if (takesValue && !value && words[next]) ++next;
      return 0;
    }
    if (takesValue && !value) {
      value = words[next];
      if (!value || (value[0] == '-' && !takesDashValue(row))) {
        msgn(kMsgMissingValue, {row.name});
        return 1;
      }
      ++next;
    }
    int64_t number = 0;
    const char* text = nullptr;
    if (paramValueKind(row) == kParamText) {
      text = value;
    } else if (takesValue && !numericValue(row, value, number)) {
      return 1;
    }
    if (sessionIsEmbedded() && (paramIsDatabase(row) || std::strcmp(row.name, "-DirectConnect") == 0))
      drargsRecordConnText(0, row, *context, text ? text : (takesValue ? value : nullptr));
    // text points into value, so the copy has to be made before the word of -P is overwritten with
    // blanks; the action receives the copy.
    std::string kept = text ? text : "";
    if (std::strcmp(row.name, "-P") == 0 && value) std::memset(value, ' ', std::strlen(value));
    return drargsApply(row, number, text ? kept.c_str() : nullptr, flags);
  }

  // The -C and -QA switches are tested first and so hide the other readings. Otherwise a word that
  // names a row, such as "as", wins over a database name; then a free word names the database,
  // provided the record has none, and any other is refused.
  int bareWord(char* word) {
    if (drargs().bareWordsInteractive) {
      msgn(kMsgNotAvailable, {"-C"});
      return 0;
    }
    if (drargs().bareWordsQueryAnswer) {
      msgn(3656, {word});
      return 1;
    }
    if (const StartupParamEntry* row = bareRow(word)) return parameter(*row, nullptr);
    if (context->dbName.empty()) return parameter(dbRow(), word);
    msgn(kMsgUnknownParam, {word});
    return 1;
  }

  // One word of the vector; several parameters may share a dash word.
  int word(const char* given) {
    char buffer[kWordMax + 1];
    // Fits because drargsParse has measured the word against kWordMax. The copy is worked on so
    // that a message can still show the word as given.
    std::strcpy(buffer, given);
    if (buffer[0] != '-') return bareWord(buffer);
    // The loop relies on the lookup taking each recognised name out of buffer until nothing or a
    // lone dash is left. Parameters that need values take the following words in the same order.
    while (buffer[0] != '\0' && std::strcmp(buffer, "-") != 0) {
      char prefix[17];
      const StartupParamEntry* row = optPrefixLookup(buffer, prefix, &startupParamRows(), false);
      if (!row) {
        msgn(kMsgUnknownParam, {given});
        return 1;
      }
      if (std::strcmp(row->name, "-Wa") == 0) {
        ended = true;
        return 0;
      }
      if (int result = parameter(*row, nullptr)) return result;
    }
    return 0;
  }
};

}  // namespace

// Names that are not available or have no effect are answered before a record is looked up, so
// they do not create one here. Returning 0 lets the parse go on; any other result stops it.
int drargsApply(const StartupParamEntry& row, int64_t number, const char* text, int flags) {
  if (listed(std::begin(kNotAvailable), std::end(kNotAvailable), row.name)) {
    msgn(kMsgNotAvailable, {row.name});
    return 0;
  }
  if (listed(std::begin(kNoEffect), std::end(kNoEffect), row.name)) return 0;
  DbConnectRecord* context = dbctxCurrent();
  if (!context) context = dbctxNew();
  const Given given{row, number, text, flags, *context};
  auto action = actions().find(row.name);
  return action != actions().end() ? action->second(given) : storeGeneric(given);
}

// Returns 0 or 1, whatever code the word loop met. A first parse, or one that reads the startup
// file, begins with a new record; other calls go on filling the current one.
int drargsParse(char** words, int flags) {
  startupParamTable = &startupParamRows();
  DbConnectRecord* saved = dbctxCurrent();
  DbConnectRecord* context = saved;
  if ((flags & kParseStartupFile) || !context) context = dbctxNew();
  if ((flags & kParseStartupFile) && !(flags & kParseNoStartupFile)) {
    dbctxSetCurrent(context);
    // The startup file comes before the words, so that a later word can replace its values. Taking
    // kParseStartupFile off the flags keeps the nested parse from reading the file again.
    if (drStartupPf(flags & ~kParseStartupFile) != 0) {
      dbctxSetCurrent(saved ? saved : context);
      return 1;
    }
  }
  // Word 0 of a command line is the program's name and is passed over; in split text it is already
  // a parameter.
  Parse parse{words, (flags & kParseFromText) ? 0u : 1u, flags, context};
  // An empty vector has its end at index 0, and starting at 1 would read past it.
  if (!(flags & kParseFromText) && !words[0]) parse.next = 0;
  int result = 0;
  while (result == 0 && !parse.ended && words[parse.next]) {
    const char* word = words[parse.next++];
    if (word[0] == '\0') continue;
    if (std::strlen(word) > kWordMax) {
      msgn(kMsgWordTooLong, {static_cast<int>(kWordMax)});
      result = 1;
      break;
    }
    result = parse.word(word);
  }
  // The caller's record stays current; a first parse leaves its own.
  dbctxSetCurrent(saved ? saved : parse.context);
  return result != 0 ? 1 : 0;
}

// Returns 1 at the first failed test, after its message, so values tested earlier may already be
// completed by then.
int drargsCheck(int flags) {
  StartupParams& p = drargs();
  const bool gateway = drargsHas(StartupKey::Gateway);
  // Only a broker or a shut-down process runs as a gateway.
  const uint8_t mode = rtContext && rtContext->sessionMode ? *rtContext->sessionMode : 0;
  if (gateway && !(mode & (kDbKindBroker | kDbKindShutdown))) {
    msgn(3663);
    return 1;
  }
  if (p.pendingMessageBuffer != 0) {
    if (p.pendingMessageBuffer < 350 || p.pendingMessageBuffer > 32600) {
      msgn(1109, {350, 32600});
      return 1;
    }
    p.messageBuffer = p.pendingMessageBuffer;
  }
  DbConnectRecord* context = dbctxCurrent();
  if (!gateway && (!context || context->dbName.empty())) {
    if (flags & kCheckNeedDatabase) {
      msgn(940);
      return 1;
    }
    // Parameters that named no database leave no record to connect.
    if (context && context->logicalName.empty() && !(flags & kCheckKeepEmpty)) dbctxFree(context);
  }
  if (p.recordBuffer < 88 || p.recordBuffer > 32000) {
    msgn(1108, {88, 32000});
    return 1;
  }
  const std::string& order = p.dateOrder;
  // Three characters that include m, d and y leave no room for a repeat, so exactly the six orders
  // of these letters pass.
  if (order.size() != 3 || order.find('m') == std::string::npos || order.find('d') == std::string::npos ||
      order.find('y') == std::string::npos) {
    msgn(299, {order});
    return 1;
  }
  if (flags & kCheckNumberFormat) {
    const char thousands[2] = {p.thousandsSep, '\0'};
    const char decimal[2] = {p.decimalPoint, '\0'};
    // A refused pair of separators is not an error: the fields fall back to comma and period and
    // the check goes on.
    if (!numFormatSet(thousands, decimal)) {
      p.thousandsSep = ',';
      p.decimalPoint = '.';
    }
  }
  p.sqlWord = p.sqlCompliance != 0 ? 15 : 10;
  return 0;
}

int drargsParseString(const char* text, size_t length, int flags) {
  // The words are written to, -P being blanked in place, so they must lie in a private copy; it
  // outlives the parse, which stores strings of its own.
  std::vector<char> copy(text, text + length);
  copy.push_back('\0');
  // One pointer more than there are characters, so that a null closes the vector however many
  // words are split off.
  std::vector<char*> words(length + 1, nullptr);
  int count = utSplitArgs(copy.data(), length, words.data(), static_cast<int>(length));
  if (count == kSplitTooMany) {
    msgn(1248);
    return -1;
  }
  if (count == kSplitOpen) {
    msgn(1249);
    return -1;
  }
  return drargsParse(words.data(), flags | kParseFromText);
}

namespace {

// The parameter files being read, outermost first, by device and inode so
// that two spellings of one path are one file. A file that names itself or
// an open one would otherwise recurse until the stack overflows.
struct OpenParamFile {
  dev_t device;
  ino_t inode;
};
std::vector<OpenParamFile>& openParamFiles() {
  static std::vector<OpenParamFile> files;
  return files;
}

// Enters a file into the chain, or refuses it with a message naming it.
class ParamFileEntry {
 public:
  ParamFileEntry(std::FILE* file, const char* path) {
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0) status = {};
    auto& files = openParamFiles();
    const bool open = std::any_of(files.begin(), files.end(), [&](const OpenParamFile& f) {
      return f.device == status.st_dev && f.inode == status.st_ino;
    });
    if (open) {
      msgt("** The parameter file %s is already being read: -pf files may not name themselves or each other.",
           {path});
    } else if (files.size() >= kParamFileDepthMax) {
      msgt("** The parameter file %s would nest more than %i parameter files deep.",
           {path, static_cast<int>(kParamFileDepthMax)});
    } else {
      files.push_back({status.st_dev, status.st_ino});
      entered_ = true;
    }
  }
  ~ParamFileEntry() {
    // Only an admitted file is taken off, and nested files leave before the one that named them,
    // so the last entry is this one. After that the same file may be read again, so naming it
    // twice in a row is allowed.
    if (entered_) openParamFiles().pop_back();
  }
  ParamFileEntry(const ParamFileEntry&) = delete;
  ParamFileEntry& operator=(const ParamFileEntry&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

}  // namespace

int drargsParseFile(const char* path, int flags) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), std::fclose);
  if (!file) {
    msgn(1247, {path, errno});
    return -1;
  }
  // Has to live until the last line is parsed, since nested files are checked against the open
  // ones.
  const ParamFileEntry entry(file.get(), path);
  if (!entry.entered()) return 1;
  int result = 0;
  char line[kFileLineMax];
  // Each line is parsed by itself, so a parameter and its value belong on the same line; an error
  // ends the reading there.
  while (result == 0 && std::fgets(line, sizeof line, file.get()))
    result = drargsParseString(line, std::strlen(line), flags);
  return result;
}

int drargsBlockSize(int size) {
  // Too small a size gives 4096, not the lower limit of 512.
  if (size < 512) {
    msgn(5991, {512, 4096});
    return 4096;
  }
  if (size > 8192) {
    msgn(5992, {8192, 8192});
    return 8192;
  }
  // Doubles while the result still fits, which rounds down to a power of two: 3000 gives 2048, and
  // the message reports the change.
  int power = 512;
  while (power * 2 <= size) power *= 2;
  if (power != size) msgn(5993, {power});
  return power;
}

// Builds one comma-separated text, such as "-db sports,-H host". Parameter-file names are left
// out, as what such a file holds passes through here when its lines are parsed, and -P enters
// without its value.
void drargsRecordConnText(int, const StartupParamEntry& row, DbConnectRecord& record, const char* text) {
  if (isParamFile(row.name)) return;
  std::string& conn = record.connText;
  if (!conn.empty()) conn += ',';
  conn += row.name;
  if (text && std::strcmp(row.name, "-P") != 0) {
    conn += ' ';
    conn += text;
  }
}

// Returns 1 on success and 0 on failure, the reverse of drargsParse. It collects the values that
// drargsApply passes over, and skips words it does not know, which are left for drargsParse to
// judge.
int drargsPrescan(char** words) {
  constexpr size_t kSavedMax = 260;
  for (size_t i = 0; words[i]; ++i) {
    const char* word = words[i];
    if (word[0] != '-' || word[1] == '\0') continue;
    char buffer[kWordMax + 1];
    char prefix[17];
    std::snprintf(buffer, sizeof buffer, "%.16s", word);
    const StartupParamEntry* row = optPrefixLookup(buffer, prefix, &startupParamRows(), true);
    if (!row) continue;
    std::string* target = std::strcmp(row->name, "-ininame") == 0   ? &drargs().iniName
                          : std::strcmp(row->name, "-basekey") == 0 ? &drargs().baseKey
                          : std::strcmp(row->name, "-zdlc") == 0    ? &drargs().zdlc
                                                                     : nullptr;
    if (!target) continue;
    const char* value = words[i + 1];
    if (!value || value[0] == '-') {
      msgn(kMsgMissingValue, {row->name});
      return 0;
    }
    *target = std::string(value).substr(0, kSavedMax);
    if (target == &drargs().baseKey) drargs().baseKeyGiven = true;
    ++i;
  }
  return 1;
}

const char* drGetBaseKey() { return drargs().baseKeyGiven ? drargs().baseKey.c_str() : nullptr; }
const char* drGetIniName() { return drargs().iniName.empty() ? nullptr : drargs().iniName.c_str(); }

namespace {

// The date order of a date format such as "%m/%d/%y": the order in which
// month, day and year appear; empty unless it names all three.
std::string dateOrderOf(const char* format) {
  std::string order;
  for (const char* p = format; *p; ++p) {
    if (*p != '%' || !p[1]) continue;
    // The character after the percent sign is consumed with it, so the "d" in "%%d" is not read as
    // a day. "%d.%m.%Y" gives "dmy", and "%m/%d" gives an empty order for want of a year.
    char c = *++p;
    if (c == 'm') order += 'm';
    else if (c == 'd' || c == 'e') order += 'd';
    else if (c == 'y' || c == 'Y') order += 'y';
    else if (c == 'D') order += "mdy";
    else if (c == 'F') order += "ymd";
  }
  return order.size() == 3 ? order : std::string();
}

// The code-page name of a locale's character set, or null for a set the
// runtime has no name for. Plain ASCII is read as its ISO 8859-1 superset.
const char* codePageOf(const char* codeset) {
  static const std::pair<const char*, const char*> kCodePages[] = {
      {"UTF-8", "UTF-8"},           {"ANSI_X3.4-1968", "ISO8859-1"}, {"ISO-8859-1", "ISO8859-1"},
      {"ISO-8859-15", "ISO8859-15"}, {"CP1252", "1252"},             {"CP850", "IBM850"},
      {"IBM850", "IBM850"}};
  for (const auto& [name, codePage] : kCodePages)
    if (codeset && equalNoCase(codeset, name)) return codePage;
  return nullptr;
}

}  // namespace

// The locale library is not available on this platform: the process's
// locale answers in its place.
int drargsImportOsLocale() {
  StartupParams& p = drargs();
  // Where the format gives no full order, the present one stays. nl_langinfo answers for the
  // locale chosen through setlocale, which is the C locale until the program selects another.
  std::string order = dateOrderOf(nl_langinfo(D_FMT));
  if (!order.empty()) p.dateOrder = order;
  const char* radix = nl_langinfo(RADIXCHAR);
  // Only single-byte separators fit the char fields; an empty or multi-byte one leaves the setting
  // as it is. Each result is used before the next nl_langinfo call, which may overwrite it.
  if (radix && radix[0] && !radix[1]) p.decimalPoint = radix[0];
  const char* thousands = nl_langinfo(THOUSEP);
  if (thousands && thousands[0] && !thousands[1]) p.thousandsSep = thousands[0];
  // The locale's character set is what streams and the terminal carry.
  if (const char* codePage = codePageOf(nl_langinfo(CODESET))) {
    drargsSet(StartupKey::CpStream, codePage);
    drargsSet(StartupKey::CpTerm, codePage);
  }
  return 0;
}

// The setting from iniGetStartup comes first, then the environment, then startup.pf under the dlc
// directory; an empty variable counts as unset. The first source found decides, and a file that
// cannot be opened does not lead on to the next.
int drStartupPf(int flags) {
  std::string path;
  if (std::unique_ptr<std::string> setting = iniGetStartup("VIVOZAVIVU")) {
    path = *setting;
  } else if (const char* variable = std::getenv("VIVOZAVIVU"); variable && *variable) {
    path = variable;
  } else {
    path = std::string(rtContext && rtContext->dlc ? rtContext->dlc : "") + "/startup.pf";
  }
  return drargsParseFile(path.c_str(), flags | kParseFromText);
}
