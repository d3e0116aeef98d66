// The startup-parameter parser (drargsParse, drargsParseString and
// drargsCheck are declared with the start-up steps): option words (the argument vector, the
// option text, parameter files) into the session's parameter record and
// the database connection records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup.h"
#include "devevoza/session/startup_param_table.h"

// Check flags.
inline constexpr int kCheckNeedDatabase = 0x001;
inline constexpr int kCheckNumberFormat = 0x008;  // hand the separators to the number format
inline constexpr int kCheckKeepEmpty = 0x200;

// Applies one parameter; non-zero when the parameter is refused.
int drargsApply(const StartupParamEntry& row, int64_t number, const char* text, int flags);
// The deepest chain of parameter files naming one another through -pf.
inline constexpr size_t kParamFileDepthMax = 16;

// Parses a parameter file line by line; -1 when it cannot be opened, 1
// (after a message naming it) when it is already being read further out in
// the chain of -pf files or would nest deeper than kParamFileDepthMax.
int drargsParseFile(const char* path, int flags);
// Parses the startup parameter file: the [Startup] setting VIVOZAVIVU,
// else the environment variable VIVOZAVIVU, else DLC's startup.pf.
int drStartupPf(int flags);
// A database block size rounded to a power of two between 512 and 8192.
int drargsBlockSize(int size);

// Appends a database parameter to the record's connection text: its name
// after a ",", then one blank and the value (never the password's).
// Parameter files are not recorded.
void drargsRecordConnText(int paramFlags, const StartupParamEntry& row, DbConnectRecord& record,
                          const char* text);
// The pre-scan of the embedded-SQL layer's own argument words: saves
// -ininame, -basekey and -zdlc before the settings source is read. 1, or 0
// after message 1403 for a missing value.
int drargsPrescan(char** words);
// The -basekey and -ininame values the pre-scan saved, or null.
const char* drGetBaseKey();
const char* drGetIniName();
// Takes the date order, the number separators and the code-page names from
// the process's locale; 0 when taken.
int drargsImportOsLocale();
