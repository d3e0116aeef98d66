// Test double of the local before-image file's entries the session and the
// access layer call, apart from the other record-runtime entries: a program
// that links the real record runtime never pulls this object in.
#include "devevoza/runtime/records.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int lbiOpen() {
  return static_cast<int>(answer("lbiOpen", 0, {}));
}

void lbiClose() {
  answer("lbiClose", 0, {});
}

void lbiNoteCreate(RecordBuffer* buffer, int64_t tempRecid) {
  answer("lbiNoteCreate", 0, {arg(buffer), arg(tempRecid)});
}

void lbiNoteRecordUpdate(RecordBuffer* buffer, int flag) {
  answer("lbiNoteRecordUpdate", 0, {arg(buffer), arg(flag)});
}

void lbiUndo(TransLevel* level) {
  answer("lbiUndo", 0, {arg(level)});
}

void lbiRollback(TransLevel* level) {
  answer("lbiRollback", 0, {arg(level)});
}

void lbiTruncate(int64_t position) {
  answer("lbiTruncate", 0, {arg(position)});
}
