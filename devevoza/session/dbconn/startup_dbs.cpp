// Connecting the databases that the startup parameters (or a run-time
// CONNECT's) left on the pending list.
#include <string>

#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/text.h"

namespace {

// Only a startup database may hand its collation to the session: the mark
// goes on every way out.
struct ClearCollationMark {
  ~ClearCollationMark() { drargs().firstDbSetsCollation = false; }
};

bool skipped(const DbConnectRecord& record) {
  return record.dbName.empty() || utStrCmpNoCaseTrim(record.dbName.c_str(), "DEVEVOZA OID") == 0;
}

}  // namespace

// The caller's text names the caller; its number goes to the slot.
int drConnectStartupDbs(const char* /*text*/, int number, int flags) {
  ClearCollationMark clearMark;
  while (DbConnectRecord* record = dbctxPop()) {
    if (skipped(*record)) {
      dbctxFree(record);
      continue;
    }
    if (drargsCheckDb(*record) != 0) {
      dbctxFree(record);
      return 1;
    }
    // The manager may free the record: its names are copied first.
    const std::string logical = record->logicalName;
    const std::string type = record->dbType;
    const std::string physical = record->dbName;
    if (!dbConnectLogical(record, flags, number, 0, logical.c_str(), type.c_str(),
                          physical.c_str(), nullptr))
      return 1;
  }
  return 0;
}
