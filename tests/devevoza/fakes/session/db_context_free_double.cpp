// Test doubles of the database connect records, for programs that link the
// connection manager over the parameter parser's double; a program with the
// real parser takes its records. A new record lives as long as the program.
#include <deque>

#include "devevoza/session/db_connect.h"
#include "fake_calls.h"

namespace {

std::deque<DbConnectRecord>& madeRecords() {
  static std::deque<DbConnectRecord> records;
  return records;
}

}  // namespace

DbConnectRecord* dbctxNew() {
  DbConnectRecord* record = &madeRecords().emplace_back();
  dvzfake::record("dbctxNew", {static_cast<const void*>(record)});
  return record;
}
bool dbctxUnlink(DbConnectRecord* record) {
  dvzfake::record("dbctxUnlink", {static_cast<const void*>(record)});
  return true;
}
void dbctxInitSession() { dvzfake::record("dbctxInitSession"); }
void dbctxFree(DbConnectRecord* record) { dvzfake::record("dbctxFree", {static_cast<const void*>(record)}); }
