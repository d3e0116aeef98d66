// DISABLE TRIGGERS FOR DUMP or LOAD (67 by buffer-table entry, 144 with the
// buffer itself): the running procedure registers each table once, the
// table's counters say how many procedures disabled its triggers, and the
// procedure's end takes its registrations back.
#include <cstring>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kMsgDisableInPersistent = 1808;
constexpr int kMsgDumpNotDisableable = 3227;
constexpr int kMsgLoadNotDisableable = 3228;
constexpr uint8_t kDisableDump = 0x02;
constexpr uint8_t kDisableAllowReplication = 0x04;
constexpr uint8_t kRegisteredDump = 1;
constexpr uint8_t kRegisteredLoad = 2;
constexpr uint8_t kCodeDisableWithBuffer = 144;

// The list holds at most one entry for an activation and table, because disableTriggers looks for
// one before it adds another; kinds is a bit set, so 3 means both dump and load are registered.
// Both pointers are borrowed.
struct TriggerDisable {
  Activation* activation;
  TableCacheEntry* table;
  uint8_t kinds;
};

// One list serves all running procedures. A pointer into it, such as registrationOf returns, holds
// only until the next push_back or erase.
std::vector<TriggerDisable>& disables() {
  static std::vector<TriggerDisable> registrations;
  return registrations;
}

TriggerDisable* registrationOf(Activation* activation, TableCacheEntry* table) {
  for (TriggerDisable& r : disables())
    if (r.activation == activation && r.table == table) return &r;
  return nullptr;
}

// Falls back from the buffer's name to the table's and then to an empty text, so the message
// argument is never null.
const char* disableName(const BufferDesc* buffer, const TableCacheEntry* table) {
  if (buffer->name) return buffer->name;
  return table->name ? table->name : "";
}

// Code 144's node: the buffer itself at 8.
#pragma pack(push, 1)
struct DisableWithBuffer {
  StatementHead head;
  uint16_t reserved6;
  RecordBuffer* buffer;
};
#pragma pack(pop)

// Gives null when the statement bytes, the running activation or its buffer table cannot be had,
// or when no buffer matches; disableTriggers turns that into a bad-statement error.
BufferDesc* disableTarget(CompiledStatement* statement) {
  const auto* head = reinterpret_cast<const StatementHead*>(rnStatementBytes(statement, sizeof(StatementHead)));
  if (!head) return nullptr;
  Activation* activation = rnActivationCurrent;
  if (!activation || !activation->buffers) return nullptr;
  if (head->code == kCodeDisableWithBuffer) {
    // The buffer written into the node is taken only when it is one of the
    // running procedure's buffers: an address read from a statement is
    // never used unchecked.
    const auto* node = reinterpret_cast<const DisableWithBuffer*>(rnStatementBytes(statement, sizeof(DisableWithBuffer)));
    RecordBuffer* given = nullptr;
    // The pointer is copied out bytewise because the packed node promises no alignment for it.
    if (node) std::memcpy(&given, &node->buffer, sizeof given);
    // The buffer table ends at the entry whose end mark is set; a null pointer skips the search
    // altogether.
    for (int i = 0; given && !activation->buffers[i].end; ++i)
      if (activation->buffers[i].buffer == given) return bfDesc(given);
    return nullptr;
  }
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  return node ? rnBufferAt(node->operand) : nullptr;
}

}  // namespace

namespace {

int disableTriggers(CompiledStatement* statement) {
  BufferDesc* buffer = disableTarget(statement);
  auto* table = buffer ? static_cast<TableCacheEntry*>(buffer->tableEntry) : nullptr;
  Activation* activation = rnActivationCurrent;
  if (!table || !activation) return rnBadStatement(statement);
  // A table was found, so disableTarget has already obtained the head through rnStatementBytes and
  // the flags can be read directly.
  const uint8_t flags = reinterpret_cast<const StatementHead*>(statement)->flags;
  // Refused before any counter moves, so a persistent procedure leaves nothing for
  // rnDisabledTriggersRestore to undo.
  if (activation->kindFlags & kActPersistent) {
    msgn(kMsgDisableInPersistent, {rnProcedureName()});
    return kStatusError;
  }
  TriggerDisable* registration = registrationOf(activation, table);
  const uint8_t registered = registration ? registration->kinds : 0;
  if (flags & kDisableDump) {
    // The permission test comes before the count, so a refused statement leaves neither a raised
    // counter nor a registration.
    if (!(table->permissions & kPermDump)) {
      msgn(kMsgDumpNotDisableable, {disableName(buffer, table)});
      return kStatusError;
    }
    // The counter counts procedures, not statements: repeating the statement in the same procedure
    // leaves it unchanged, and the one decrement at the procedure's end balances it.
    if (!(registered & kRegisteredDump)) ++table->dumpDisabled;
  } else {
    if (!(table->permissions & kPermLoad)) {
      msgn(kMsgLoadNotDisableable, {disableName(buffer, table)});
      return kStatusError;
    }
    const bool replication = flags & kDisableAllowReplication;
    if (!(registered & kRegisteredLoad)) {
      if (replication) {
        // Replication-only holds just while loadDisabled is 0, so the full disables already
        // counted move over along with this new one. With loadDisabled 2 and
        // replicationLoadDisabled 1, the result is 0 and 4.
        table->replicationLoadDisabled = static_cast<int16_t>(table->replicationLoadDisabled + table->loadDisabled + 1);
        table->loadDisabled = 0;
      } else {
        ++table->loadDisabled;
      }
    } else if (replication) {
      // This procedure is already counted, so the full disables move over without the extra one: 2
      // and 1 become 0 and 3.
      table->replicationLoadDisabled = static_cast<int16_t>(table->replicationLoadDisabled + table->loadDisabled);
      table->loadDisabled = 0;
    }
  }
  const uint8_t kind = (flags & kDisableDump) ? kRegisteredDump : kRegisteredLoad;
  // A later statement of the other kind adds its bit to the same entry, which keeps one entry for
  // the pair.
  if (registration) registration->kinds |= kind;
  else disables().push_back({activation, table, kind});
  return 0;
}

}  // namespace

// Code 144 is no simple statement: it ends itself.
int rnDisableTriggersStmt(CompiledStatement* statement) {
  const int status = disableTriggers(statement);
  if (reinterpret_cast<const StatementHead*>(statement)->code == kCodeDisableWithBuffer) {
    if (ChainFrame* chain = rnCurrentChain()) {
      // The chain gets the status before rnStatementEnd runs; with no current chain the status is
      // only returned.
      chain->status = static_cast<int16_t>(status);
      rnStatementEnd();
    }
  }
  return status;
}

// Walks the whole list and undoes each entry of the ending activation, one decrement for each
// registered kind. The table entries must still exist at this point, since their counters are
// written.
void rnDisabledTriggersRestore(Activation* activation) {
  std::vector<TriggerDisable>& all = disables();
  for (auto it = all.begin(); it != all.end();) {
    if (it->activation != activation) {
      ++it;
      continue;
    }
    TableCacheEntry* table = it->table;
    if ((it->kinds & kRegisteredDump) && table->dumpDisabled > 0) --table->dumpDisabled;
    if (it->kinds & kRegisteredLoad) {
      // An entry does not record which load counter holds it, as a replication disable may have
      // moved it. If A disables fully and B then allows replication, the counters go from 1 and 0
      // to 0 and 2; A's end finds loadDisabled at 0 and lowers the other to 1.
      if (table->loadDisabled > 0) --table->loadDisabled;
      else if (table->replicationLoadDisabled > 0) --table->replicationLoadDisabled;
    }
    // erase returns the following entry, so the iterator is not advanced here as well.
    it = all.erase(it);
  }
}
