// The test double of the access layer's dispatch wrappers and type
// information that the schema cache calls: each records its call and answers
// what the test scripted, else success (or no capability).
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dispatch.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int dbdMandatoryFields(int slot, void* table) {
  return static_cast<int>(answer("dbdMandatoryFields", 0, {arg(slot), arg(table)}));
}

int dbdSchemaStamp(int slot, int64_t* stamp) {
  // A test scripts the stamp as the result of "dbdSchemaStampValue".
  *stamp = answer("dbdSchemaStampValue", 0, {});
  return static_cast<int>(answer("dbdSchemaStamp", 0, {arg(slot)}));
}

int dbdFindByNameKey(int slot, void* request) {
  return static_cast<int>(answer("dbdFindByNameKey", 0, {arg(slot), arg(request)}));
}

// A scripted non-zero answer finds the type's information (one shared record).
const DbTypeInfo* dbtypeInfoByName(const char* typeName) {
  static DbTypeInfo found{};
  return answer("dbtypeInfoByName", 0, {arg(typeName)}) ? &found : nullptr;
}

int dbtypeInfoByte15(const DbTypeInfo* info) { return static_cast<int>(answer("dbtypeInfoByte15", 0, {arg(info)})); }
int dbtypeInfoByte16(const DbTypeInfo* info) { return static_cast<int>(answer("dbtypeInfoByte16", 0, {arg(info)})); }
int dbtypeInfoFlag17(const DbTypeInfo* info) { return static_cast<int>(answer("dbtypeInfoFlag17", 0, {arg(info)})); }

// The transaction id is scripted as the result of "dbdTransactionInfoNumber".
int dbdTransactionInfo(int slot, DbTransactionRecord* out) {
  *out = DbTransactionRecord{};
  out->number = static_cast<int32_t>(answer("dbdTransactionInfoNumber", 0, {}));
  return static_cast<int>(answer("dbdTransactionInfo", 0, {arg(slot)}));
}
