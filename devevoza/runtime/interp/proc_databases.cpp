// The databases a procedure refers to: connected by logical name and used
// for the length of the call, bound by whoever runs the procedure by name
// before it pushes the procedure's frame.
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

namespace {

// A use that met a stop.
constexpr int kUseStopped = -1218;

// Whether a request runs the procedure; its table then lives in the
// request's pool.
bool requestRuns() {
  return rnEsqlRequest && rtContext && rtContext->sessionMode && (*rtContext->sessionMode & kSessionModeRequest);
}

Pool* tablePool() { return requestRuns() ? rnEsqlRequest->pool : &sessionPool; }

// Gives back the uses taken so far and frees the table.
void dropTable(int count, DbConnEntry*** table) {
  for (int i = 1; i < count; ++i)
    if ((*table)[i]) dbUseCountOp(kUseOpRelease, (*table)[i]);
  if (!requestRuns()) poolFree(&sessionPool, *table);
  *table = nullptr;
}

}  // namespace

int rnBindProcDatabases(const ProcedureHeader* header, DbConnEntry*** table, const char* name) {
  const int count = header->dbRefCounter;
  *table = nullptr;
  if (count == 0) return 0;
  *table = static_cast<DbConnEntry**>(poolAllocBlkZ(tablePool(), sizeof(DbConnEntry*) * static_cast<size_t>(count)));
  int walked = 0;
  constexpr int kMostReferences = static_cast<int>(kRcSegmentLimit / sizeof(DbRefEntry));
  for (uint16_t handle = header->dbRefChain; handle != 0 && walked < kMostReferences; ++walked) {
    const auto* reference = reinterpret_cast<const DbRefEntry*>(rnInitValRecord(handle, sizeof(DbRefEntry)));
    if (!reference || reference->id >= count || reference->name[sizeof reference->name - 1] != '\0' ||
        reference->typeName[sizeof reference->typeName - 1] != '\0') {
      // A reference outside the segment or the table, or a name without its end.
      msgn(kMsgTableNotFound, {name, "", ""});
      dropTable(count, table);
      condSetBit10();
      return rnCheckConditions();
    }
    handle = reference->next;
    if (reference->id == 0) continue;  // the session's default database
    if (!dbConnectLogical(nullptr, 0, -1, 0, reference->name, reference->typeName, nullptr, nullptr)) {
      dropTable(count, table);
      condSetBit10();
      return rnCheckConditions();
    }
    DbConnEntry* entry = dbFindByLogicalName(reference->name);
    const int used = entry ? dbUseCountOp(kUseOpTransactionStart, entry) : 0;
    if (used == kBindConnectFirst) {
      dropTable(count, table);
      return kBindConnectFirst;
    }
    if (used == kReleaseDbGone) {
      dropTable(count, table);
      condSetBit10();
      return rnCheckConditions();
    }
    if (used == kUseStopped) {
      dbUseCountOp(kUseOpRelease, entry);
      dropTable(count, table);
      return kUseStopped;
    }
    (*table)[reference->id] = entry;
  }
  return 0;
}

void rnUnbindProcDatabases(int count, DbConnEntry*** table) {
  if (!*table) return;
  if (requestRuns() && rnEsqlRequest->activation) {
    rnEsqlRequest->dbRefCount = count;
    return;
  }
  dropTable(count, table);
}
