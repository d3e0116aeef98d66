// The back end's own descriptor areas: allocate and free, and the host-type
// table every check of an entry goes through.
#include <cstring>

#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/esql/esql.h"
#include "devevoza/esql/host_convert.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/sqlcode.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/runtime_context.h"

namespace {

// Host storage by type: a fixed size, or a size from the entry's length or
// precision plus the extra bytes (terminator; sign, point and terminator).
struct HostStorage {
  int type;
  int fixed;
  enum class From { Fixed, Length, Precision } from;
  int extra;
};
constexpr HostStorage kHostStorage[] = {
    {kHostChar, 0, HostStorage::From::Length, 1},
    {kHostNumText, 0, HostStorage::From::Precision, 3},
    {kHostNumText3, 0, HostStorage::From::Precision, 3},
    {kHostInt, 4, HostStorage::From::Fixed, 0},
    {kHostSmallInt, 2, HostStorage::From::Fixed, 0},
    {kHostFloat, 4, HostStorage::From::Fixed, 0},
    {kHostFloat7, 4, HostStorage::From::Fixed, 0},
    {kHostDouble, 8, HostStorage::From::Fixed, 0},
    {kHostDate, kHostDateLength, HostStorage::From::Fixed, 0},
    {kHostLogical, 1, HostStorage::From::Fixed, 0},
};

const HostStorage* findHostStorage(int type) {
  for (const HostStorage& row : kHostStorage)
    if (row.type == type) return &row;
  return nullptr;
}

void setAllocState(const char* state) { sqlSetState(sqlStateToCode(state), kSqlStateForce); }

}  // namespace

void esqlCopyDescription(SqldaEntry* to, const SqldaEntry* from) {
  to->length = from->length;
  to->type = from->type;
  to->scale = from->scale;
  to->precision = from->precision;
  to->nullable = from->nullable;
  std::memcpy(to->name, from->name, sizeof to->name);
  to->describedType = from->describedType;
}

bool esqlHostTypeListed(int type) { return findHostStorage(type) != nullptr; }

int esqlHostStorage(int type, int length, int precision) {
  const HostStorage* row = findHostStorage(type);
  if (!row) return -1;
  switch (row->from) {
    case HostStorage::From::Length: return length + row->extra;
    case HostStorage::From::Precision: return precision + row->extra;
    case HostStorage::From::Fixed: break;
  }
  return row->fixed;
}

Sqlda* sqldynalloc(int count) {
  EsqlEntry entry(kEntryNoCheck);
  if (!entry.entered()) return nullptr;
  if (count < kSqldaMinEntries || count > kSqldaMaxEntries) {
    msgn(kMsgSqldaEntryCount, {count, kSqldaMinEntries, kSqldaMaxEntries});
    esqlSetSqlcode(-1);
    setAllocState("07009");
    return nullptr;
  }
  auto* sqlda = static_cast<Sqlda*>(utHeapAlloc(sqldaBytes(count)));
  if (!sqlda) return nullptr;
  esqlSqldaInit(sqlda, count);
  esqlSetSqlcode(0);
  setAllocState("00000");
  return sqlda;
}

int sqldynfree(Sqlda* sqlda) {
  // Freeing is no operation of the session: a busy or dead session still
  // gets its areas back, and the previous operation's messages stay.
  int result = 0;
  if (!esqlSession()) {
    esqlSetSqlcode(-1);
    setAllocState("50000");
    result = -2;
  } else if (sqlda) {
    utHeapFree(sqlda);
  }
  esqlSetStatusArea(nullptr, static_cast<char*>(rtSession ? rtSession->defaultSqlState : nullptr));
  return result;
}
