// Test double of the record runtime entries (record images, field edits
// and buffers) for programs that do not link the record runtime.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

// Lives outside the recorder's state, so dvzfake::reset does not restore it; a test that sets it
// must put it back to null itself.
picb* bfImageList = nullptr;

// The scripted result is dropped and null is returned whatever the test scripts. A scripted action
// still runs, and may throw to imitate an unwind.
picb* bfget(int size, int level) {
  answer("bfget", 0, {arg(size), arg(level)});
  return nullptr;
}

picb* bfgetlarger(picb* image, int size) {
  answer("bfgetlarger", 0, {arg(image), arg(size)});
  return nullptr;
}

void bfFreeImage(picb* image) {
  answer("bfFreeImage", 0, {arg(image)});
}

picb* bfAcceptRecord(picb* image, int length, int database, int table, int lockWord, int bufferFlags) {
  answer("bfAcceptRecord", 0, {arg(image), arg(length), arg(database), arg(table), arg(lockWord), arg(bufferFlags)});
  return nullptr;
}

// Finds nothing, whatever bfAcceptRecord was given before: the double keeps no images, only the
// log of calls.
picb* bfFindImage(int database, int table, int64_t recordId) {
  answer("bfFindImage", 0, {arg(database), arg(table), arg(recordId)});
  return nullptr;
}

// Hands the replacement straight back, so a caller that stores the result goes on with the new
// image. The old one is neither freed nor changed.
picb* bfImageReplace(picb* old, picb* replacement) {
  answer("bfImageReplace", 0, {arg(old), arg(replacement)});
  return replacement;
}

void bfMergeUseCount(picb* image) {
  answer("bfMergeUseCount", 0, {arg(image)});
}

int bfMaxRecordSize() {
  return static_cast<int>(answer("bfMaxRecordSize", 0, {}));
}

int bfFlushRecord(picb* image) {
  return static_cast<int>(answer("bfFlushRecord", 0, {arg(image)}));
}

void bfReleaseLock(picb* image) {
  answer("bfReleaseLock", 0, {arg(image)});
}

// Logs the address of the caller's pointer, not the image it points to. The pointer itself is left
// as it was unless a scripted action changes it.
int bfrfsh(picb** image, int lockMode) {
  return static_cast<int>(answer("bfrfsh", 0, {arg(image), arg(lockMode)}));
}

int recMarkFieldEnd(RecordBuffer* buffer) {
  return static_cast<int>(answer("recMarkFieldEnd", 0, {arg(buffer)}));
}

void recAppendFields(RecordBuffer* buffer, int count) {
  answer("recAppendFields", 0, {arg(buffer), arg(count)});
}

int recFieldUpdateInPlace(RecordBuffer* buffer, int field, const ValueCell* value, int element) {
  return static_cast<int>(answer("recFieldUpdateInPlace", 0, {arg(buffer), arg(field), arg(value), arg(element)}));
}

void recConvertFields(picb* image) {
  answer("recConvertFields", 0, {arg(image)});
}

// The text is logged as a C string up to its terminator, with length as a separate argument, so it
// must be terminated even when length is given.
void recFieldWriteInPlace(picb* image, const char* text, int length, int field, int element) {
  answer("recFieldWriteInPlace", 0, {arg(image), arg(text), arg(length), arg(field), arg(element)});
}

// The cell is not written, even when the answer is 0. A test that needs a value in it fills it
// from a scripted action.
int fldGetValue(ValueCell* cell, RecordBuffer* buffer, int position) {
  return static_cast<int>(answer("fldGetValue", 0, {arg(cell), arg(buffer), arg(position)}));
}

int fldSetValueArgs(RecordBuffer* buffer, int position, const ValueCell* value, int element) {
  return static_cast<int>(answer("fldSetValueArgs", 0, {arg(buffer), arg(position), arg(value), arg(element)}));
}
