// The runtime routines the large-client libraries reach that are not built
// yet, as weak definitions: a built routine of the same name replaces its
// entry here without a change to this file. A routine that answers
// something ends the call with a fatal "not built yet" message, so nothing
// answers success for work it did not do; the set-up and release steps of
// the session and the transaction (pools, word lists, cached databases)
// have nothing of theirs to set up or release while their subsystem is
// absent and do nothing.
#include <cstdint>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"

#define KV_NOT_BUILT __attribute__((weak))

namespace {

[[noreturn]] void routineNotBuilt(const char* routine) {
  msgt("%BFatal: %s is not built yet.", {routine});
  rtUnwind(2);
}

}  // namespace

KV_NOT_BUILT TransactionContext* rcCurrentTransactionContext = nullptr;
KV_NOT_BUILT InterpreterSession* rnInterpreterSession = nullptr;

// Set-up and release steps with nothing to do while their subsystem is absent.
KV_NOT_BUILT void rnSessionBuffersInit() {}
KV_NOT_BUILT void scSessionListsFree() {}
KV_NOT_BUILT void scDatabaseFree() {}
KV_NOT_BUILT void scFreeAll() {}

// Meta-schema record edits, field tracking, the index notes of changed
// records and the expression and key helpers.
KV_NOT_BUILT int bfDeleteRecord(RecordBuffer*) { routineNotBuilt("bfDeleteRecord"); }
KV_NOT_BUILT int bfCreateRecord(RecordBuffer*) { routineNotBuilt("bfCreateRecord"); }
KV_NOT_BUILT int bfCreateObjectRecord(RecordBuffer*, int, int, int*) { routineNotBuilt("bfCreateObjectRecord"); }
KV_NOT_BUILT void bfSetFieldMark(RecordBuffer*, int, int) { routineNotBuilt("bfSetFieldMark"); }
KV_NOT_BUILT int bfCheckAvailable(RecordBuffer*) { routineNotBuilt("bfCheckAvailable"); }
KV_NOT_BUILT int recRecordCheck(RecordBuffer*) { routineNotBuilt("recRecordCheck"); }
KV_NOT_BUILT void wbNoteFieldUpdate(RecordBuffer*, int) { routineNotBuilt("wbNoteFieldUpdate"); }
KV_NOT_BUILT int wbNoteRecordUpdate(RecordBuffer*) { routineNotBuilt("wbNoteRecordUpdate"); }
KV_NOT_BUILT int wbNoteRecordDelete(RecordBuffer*) { routineNotBuilt("wbNoteRecordDelete"); }
KV_NOT_BUILT void txtSlotSet(ValueCell*, const char*) { routineNotBuilt("txtSlotSet"); }
KV_NOT_BUILT ValueCell* exprEval(CompiledExpr*) { routineNotBuilt("exprEval"); }
KV_NOT_BUILT void keyEncodeComponentCp(void*, const ValueCell*, const void*, const void*) {
  routineNotBuilt("keyEncodeComponentCp");
}
