// The session's startup-parameter values: every value the rest of the
// runtime reads, with its default. The parameter parser fills the record;
// until a session parses its parameters the defaults are in force.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Statistics flags (-y, -yc, -yd, -yx).
inline constexpr uint32_t kStatsStack = 0x01;     // -y
inline constexpr uint32_t kStatsDeferStop = 0x02; // -yc: a console stop only sets the deferred flag

struct StartupParams {
  int tempStackKb = 40;         // -s; the temporary stack treats values below 9 as 9
  int heapLimitKb = 0;          // -hs; 0 when not given
  bool keepTempFiles = false;   // -t: temporary files stay visible
  std::string tempDir;          // -T; empty: $TMPDIR or the system temporary directory
  uint32_t statsFlags = 0;      // -y, -yc, -yd, -yx
  bool noCore = false;          // -nocore: no fatal trace
  bool batch = false;           // -b
  int databases = 5;            // -h (1 to 240)
  int centuryYear = 1950;       // -yy
  int sqlCompliance = 0;        // 0; 1 after -Q, 2 after -Q2
  std::string dateOrder = "mdy";// -d
  int tokenLimit = 1024;        // -tok
  int recordBuffer = 1012;      // -Mr (88 to 32000)
  int messageBuffer = 1024;     // -Mm (350 to 32600)
  int procDirectory = 100;      // -D (5 to 500)
  bool baseKeyGiven = false;    // -basekey given
  std::string baseKey;          // -basekey: "INI" or a hive name
  std::string iniName;          // -ininame; empty when not given
  bool baseAdeGiven = false;    // -baseADE given
  std::string baseAde;          // -baseADE: the base directory; empty means none
  bool web = false;             // -web in force
  std::string zdlc;             // -zdlc: the installation directory; empty when not given
  std::vector<std::string> wrapperArgs; // the arguments after -Wa
  int pendingMessageBuffer = 0; // -Mm as parsed; drargsCheck validates it
  char thousandsSep = ',';      // -E, -,, -numsep
  char decimalPoint = '.';      // -E, -,, -numdec
  int inputBuffer = 0;          // -inp; 0 when not given
  int tempTableBuffers = 0;     // -Bt; 0 when not given
  std::string eventLevel;       // -evtlevel
  int opaque = 0;               // -opaque (0 or 1)
  int lbiMode = 0;              // -lbimod (0, 1 or 2)
  std::string clientLog;        // -clientlog, -OUTPUT
  bool bareWordsInteractive = false; // -C: bare words go to the interactive mode
  bool bareWordsQueryAnswer = false; // -QA: bare words go to the query-answer mode
  // Every other session-wide parameter as given, by name ("" for a flag).
  // The parser stores here by the name of the parameter's row; the runtime
  // reads and writes through a StartupKey, never by a name of its own.
  std::map<std::string, std::string, std::less<>> others;
  int clientsPerServer = 0;     // -Ma as the last database record completed it
  // Cleared by -cpcoll: the first connected database's collation no longer
  // becomes the session's.
  bool firstDbSetsCollation = true;
  int sqlWord = 10;             // 15 once a quote mode is set (drargsCheck)
};

// The session-wide parameters the runtime reads from `others`. Each key's
// row (startup_params.cpp) holds its name and its default, so a name is
// written once and a misspelt key does not compile.
enum class StartupKey : int {
  ConvMap,        // -convmap: the code-page table file
  CpInternal,     // -cpinternal
  Charset,        // -charset: read where -cpinternal is not given
  CpStream,       // -cpstream
  CpTerm,         // -cpterm; default: the stream code page
  CpPrint,        // -cpprint; default: the stream code page
  CpLog,          // -cplog; default: the stream code page
  CpCase,         // -cpcase
  CpColl,         // -cpcoll
  Procedure,      // -p: the startup procedure
  Language,       // -lng
  NoWeb,          // -znw: cancels -web
  NoBrowser,      // -znb
  NoLockCounter,  // -nolkctr: no message for a use count below 0
  LevelStack,     // -nb; default and range: trans_levels.h
  HardLimit,      // -hardlimit
  ServerType,     // -ServerType
  Gateway,        // -Gw
  BatchNoInput,   // -bn
  BatchYes,       // -by
  LoggingLevel,   // -logginglevel
  LogAppend,      // -logappend
  LogThreshold,   // -logthreshold
  LogEntryTypes,  // -logentrytypes
  NoTwoPhase,     // -ntp: no two-phase commit across databases
  FieldListDisable, // -fldisable: records are read whole
  LocalBuffer,    // -l: the record images' budget in KB
  BufferReleaseLocks, // -brl: records stay locked after a release
  RereadNoLock,   // -rereadnolock: unlocked cached copies are read again
  FieldListTrace, // -zfl: message 4164 before a re-read
  QuickRequest,   // -q: cached r-code is not checked against its file
  NeverRcode,     // -zr: every procedure is compiled from source
  CheckSystemNames, // -zn: names beginning with "_" are checked like others
  MergeFanIn,     // -TM: result-list runs merged at once (2 to 32)
  RowidEdits,     // -zbfs: TO ROWID keys -3, -2 insert a result-list row, -1 deletes it
  Count
};

struct StartupKeyRow {
  StartupKey key;
  const char* name;      // the parameter's name in the parser's table
  const char* fallback;  // the value when not given (or given empty)
};

// The row of a key.
const StartupKeyRow& startupKeyRow(StartupKey key);
// True when the parameter was given (with or without a value).
bool drargsHas(StartupKey key);
// The value given, when given and not empty.
std::optional<std::string> drargsValue(StartupKey key);
// The value given, else the row's default.
std::string drargsText(StartupKey key);
// The value as a decimal number (leading digits; 0 without any).
int drargsNumber(StartupKey key);
// The stored value, for a change in place; null when not given.
std::string* drargsStored(StartupKey key);
// Sets the parameter as if given with `value` ("" for a flag).
void drargsSet(StartupKey key, std::string value);

// The session's record.
StartupParams& drargs();
// Puts every default back (a parse that starts over, and tests).
void drargsReset();
