/*
 * Brings the interpreter session up and down, and serves it while it runs. Starting opens the
 * session files, prepares the pool and fills the table of statement handlers, which later calls
 * may extend. While statements run, pending bits in ConditionWord are turned into a status on the
 * current condition record, and a reset clears both again. The SQLSTATE area and the return value
 * buffer hang off rtSession, so the session context must exist before a start. The last part
 * writes initial texts into the fields of a record image.
 */
#include "devevoza/session/session_services.h"

#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/stand_ins.h"
#include "devevoza/support/temp_stack.h"

// Null until the first session start. The table is then kept and refilled by later starts, which
// drops handlers installed in between.
StatementTable* rnStatementTable = nullptr;

namespace {

constexpr int16_t kInterruptStatus = -20;
constexpr size_t kSqlStateLength = 5;

InterpreterSession g_interpreterSession;
// The pool of a start that was given none.
Pool g_ownPool;

void fillStatementTable() {
  if (!rnStatementTable) {
    rnStatementTable = static_cast<StatementTable*>(utHeapAlloc(sizeof(StatementTable)));
    if (!rnStatementTable) poolOutOfMemory();
  }
  // Each slot gets rnBadStatement first, so a code that no row names still has a handler to call.
  for (StatementHandler& handler : rnStatementTable->handlers) handler = rnBadStatement;
  rnSetFunctionEntries(rnBuiltinStatements, kBuiltinStatementRows);
}

// The temporary stack's overflow hook: the absent user interface's default
// callback.
void overflowDefault(int, int, int) { uiDefaultCallback(); }

void sessionFilesOpen() {
  tmStackInit();
  lbiOpen();
}

void sessionFilesClose() {
  scSessionListsFree();
  lbiClose();
  scChangeLogClose();
}

ConditionRecord* condition() { return rnConditionCurrent; }

// Both reset forms end the same way: no action or undo target, no status.
void clearStatusWords(ConditionRecord* record) {
  // The value is -1 because 0 is a real target: rnCheckConditions uses it for the outermost block.
  if (record) {
    record->actionTarget = -1;
    record->undoTarget = -1;
  }
  rtSession->errorStatus = 0;
  rtSession->statusWord = 0;
}

}  // namespace

int rnSessionStart(Pool* pool) {
  sessionFilesOpen();
  wbPoolsInit();
  rnStackInit();
  g_interpreterSession = InterpreterSession{};
  rnInterpreterSession = &g_interpreterSession;
  rtSession->pool = pool ? pool : &g_ownPool;
  poolInit(rtSession->pool, kPoolZeroed);
  rnSessionBuffersInit();
  fillStatementTable();
  if (uiStartCheck1() != 0) drexit(kDrexitStartup, kExitError);
  // The pool has just been initialised, so a buffer left from an earlier start must not reach the
  // poolFree in rnAllocWorkArea.
  rtSession->returnValue = nullptr;
  rnAllocWorkArea(kReturnValueStartCapacity);
  rtSession->returnValue->flags = kReturnValueUnknown;
  rtSession->returnValueCount = 0;
  uiStartCheck2();
  nulStartupTermHook();
  tstkSetOverflowHook(overflowDefault);
  return 0;
}

void rnSessionInitFiles() {
  srtFileName();
  rcProcManagerInit();
}

void rnSessionShutdown() {
  uiShutdownHook();
  nulProfilerStop();
  scFreeAll();
  sessionFilesClose();
  rcProcManagerShutdown();
  srtFileClose();
}

// Rows with a code outside 0 to kStatementCodes - 1 are skipped, and for a repeated code the later
// row wins. Before the table exists the call does nothing.
void rnSetFunctionEntries(const StatementHandlerRow* rows, int count) {
  if (!rnStatementTable) return;
  for (int i = 0; i < count; ++i)
    if (rows[i].code >= 0 && rows[i].code < kStatementCodes)
      rnStatementTable->handlers[rows[i].code] = rows[i].handler;
}

// The old buffer is freed and its value is not carried over. The capacity is held in 16 bits, so
// it must not exceed 65535; a capacity of 100 allocates the buffer header plus 101 bytes.
void rnAllocWorkArea(int capacity) {
  Pool* pool = rtSession->pool ? rtSession->pool : &g_ownPool;
  if (rtSession->returnValue) poolFree(pool, rtSession->returnValue);
  auto size = static_cast<uint16_t>(capacity);
  auto* buffer = static_cast<ReturnValueBuffer*>(
      poolAllocBlkZ(pool, sizeof(ReturnValueBuffer) + size_t{size} + 1));
  *buffer = ReturnValueBuffer{};
  buffer->capacity = size;
  rtSession->returnValue = buffer;
}

// A kResetRequest clears the whole record and renews the ERROR-STATUS group. The other mode keeps
// the record's flags and the message groups, and does not reset the databases.
void rnResetConditions(int mode) {
  ConditionRecord* record = condition();
  if (mode == kResetRequest) {
    if (record) {
      // The link to the enclosing record stays: the chain is not ours.
      ConditionRecord* outer = record->outer;
      *record = ConditionRecord{};
      record->outer = outer;
    }
    // The poll has to come before the word is cleared, since its result decides whether the
    // databases are reset.
    if (condPoll() != 0) dbResetAll();
    ConditionWord.store(0);
    msgGroupResetErrorStatus();
  } else {
    if (record) {
      record->code = 0;
      record->status = 0;
      record->errorMark = 0;
    }
    condClearAllButInterrupt();
  }
  clearStatusWords(record);
}

void rnMarkCondition() {
  if (ConditionRecord* record = condition()) record->flags |= kCondRecordMarked;
}

// The soft interrupt is tested first, then the interrupt, then the error mark; the one that
// matches clears the whole word, so the others are dropped with it. With nothing pending, the
// status already in the record is returned.
int rnCheckConditions() {
  ConditionRecord* record = condition();
  if (!record) return 0;
  uint16_t pending = condPoll();
  if (pending & kCondSoftInterrupt) {
    ConditionWord.store(0);
    record->status = kCondStop;
  } else if (pending & kCondInterrupt) {
    // A LEAVE aimed at the outermost block, which also undoes it.
    record->code = kCondLeave;
    record->actionTarget = 0;
    record->undoTarget = 0;
    rtSession->errorStatus = kInterruptStatus;
    ConditionWord.store(0);
    if (rtSession->sessionError != 0) rtSession->sessionError = -1;
    dbResetAll();
    record->status = kCondLeave;
  } else if (ConditionWord.load() & kCondErrorMark) {
    ConditionWord.store(0);
    record->status = kCondError;
  }
  return record->status;
}

void rnAbortIfShutdown() {
  if (!rtSession->shutdownRequest) return;
  if (!rtSession->quiet) msgn(kMsgShuttingDown);
  drexit(0, kExitError);
}

void sqlSetState(SqlStateCode code, int mode) {
  uint32_t layer = esqlModeWord.load();
  if (code == kSqlState42000 && (layer & kEsqlModePreparing) && !(layer & kEsqlModeExistsStates))
    code = kSqlState37000;
  if (!rtSession || !rtSession->sqlState) return;
  char* area = static_cast<char*>(rtSession->sqlState);
  if (mode != kSqlStateForce) {
    // Without kSqlStateForce the first state that is not a success stays. An area holding 00000
    // takes 42000, but a following 22003 is then ignored.
    bool unset = std::strncmp(area, "UNSET", kSqlStateLength) == 0;
    bool success = area[0] == '0' && area[1] == '0';
    if (!unset && !success) return;
  }
  // The area holds five characters and a NUL: a code past five base-36
  // digits is written as a failure rather than past the area.
  char text[16];
  if (sqlStateFromCode(text, code) != static_cast<int>(kSqlStateLength))
    std::memcpy(text, "55000", kSqlStateLength + 1);
  std::memcpy(area, text, kSqlStateLength + 1);
}

namespace {

// Replaces a field's (or an element's) value by the encoded text. The
// encoding goes after the record's end, within the image's data area, where
// the record functions take it from.
void replaceField(picb* record, const InitialTextEntry& entry, const char* text, int length,
                  int* recordLength) {
  uint8_t* data = record->data;
  auto* field = const_cast<uint8_t*>(recFieldFind(data, entry.field));
  if (!field) return;
  uint8_t* element = nullptr;
  if (entry.element != 0) {
    element = const_cast<uint8_t*>(recArrayElementFind(field, entry.element));
    if (!element) return;
  }
  // The encoding needs free space behind the record: with 400 data bytes and 390 in use, room is
  // 10. Without room, or when encoding fails, the field keeps its old value.
  int room = record->size - kImageHeaderSize - *recordLength;
  if (room > kEncodedValueMax) room = kEncodedValueMax;
  if (room <= 0) return;
  const uint8_t* end = recEncodeBytes(data + *recordLength, room,
                                      reinterpret_cast<const uint8_t*>(text), length, 0);
  if (!end) return;
  *recordLength = element ? recFieldPut(data, field, *recordLength, *recordLength, element, end)
                          : recFieldReplace(data, *recordLength, *recordLength, field, end);
}

}  // namespace

// On entry recordLength must hold the record's current length. Each replacement updates it, so the
// next entry encodes behind the new end.
void rnInitSharedEntries(picb* record, const InitialTextEntry* entries, int count,
                         bool checkLength, int* recordLength) {
  for (int i = 0; i < count; ++i) {
    const InitialTextEntry& entry = entries[i];
    const char* text = entry.textHandle ? rcTextPtr(static_cast<uint16_t>(entry.textHandle)) : "";
    if (!text) text = "";
    int length = static_cast<int>(std::strlen(text));
    // The text is written in place when its length equals the entry's or no check is asked for.
    // With an entry length of 3, the text "abcd" goes to replaceField instead.
    if (!checkLength || length == entry.length)
      recFieldWriteInPlace(record, text, length, entry.field, entry.element);
    else
      replaceField(record, entry, text, length, recordLength);
  }
}
