// Test double of the query runtime, word-index, local before-image and
// sort-file entries, and of the record entries not built yet.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int bfCheckAvailable(RecordBuffer* buffer) {
  return static_cast<int>(answer("bfCheckAvailable", 0, {arg(buffer)}));
}

void rnMarkFieldsChanged(RecordBuffer* buffer, int mode) {
  answer("rnMarkFieldsChanged", 0, {arg(buffer), arg(mode)});
}

// Makes a fresh condition record the current one, as the interpreter's
// session set-up does.
void rnSessionBuffersInit() {
  static ConditionRecord record;
  record = ConditionRecord{};
  rnConditionCurrent = &record;
  answer("rnSessionBuffersInit", 0, {});
}

int recRecordCheck(RecordBuffer* buffer) {
  return static_cast<int>(answer("recRecordCheck", 0, {arg(buffer)}));
}

void keyEncodeComponentCp(void* component, const ValueCell* value, const void* collation, const void* codePage) {
  answer("keyEncodeComponentCp", 0, {arg(component), arg(value), arg(collation), arg(codePage)});
}








void wbSetRules(const uint8_t* buffer, int bytes, int length, int byte) {
  answer("wbSetRules", 0, {arg(buffer), arg(bytes), arg(length), arg(byte)});
}

void wbNoteFieldUpdate(RecordBuffer* buffer, int position) {
  answer("wbNoteFieldUpdate", 0, {arg(buffer), arg(position)});
}

int wbNoteRecordUpdate(RecordBuffer* buffer) {
  return static_cast<int>(answer("wbNoteRecordUpdate", 0, {arg(buffer)}));
}

int wbBufferKeysRefresh(RecordBuffer* buffer, int node) {
  return static_cast<int>(answer("wbBufferKeysRefresh", 0, {arg(buffer), arg(node)}));
}

void bfMarkIndexes(picb* image, int clear) {
  answer("bfMarkIndexes", 0, {arg(image), arg(clear)});
}

int wbNoteRecordDelete(RecordBuffer* buffer) {
  return static_cast<int>(answer("wbNoteRecordDelete", 0, {arg(buffer)}));
}

int wbUpdatePendingRecords() {
  return static_cast<int>(answer("wbUpdatePendingRecords", 0, {}));
}

void wbInitConnection(int codePage) {
  answer("wbInitConnection", 0, {arg(codePage)});
}

void wbPoolsInit() {
  answer("wbPoolsInit", 0, {});
}

void wbWordListsReset() {
  answer("wbWordListsReset", 0, {});
}

void wbPoolsFree() {
  answer("wbPoolsFree", 0, {});
}
