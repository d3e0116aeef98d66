// Test double of the field-tracking allocation: records the buffer and the
// kind it was asked for and allocates nothing.
#include "devevoza/runtime/records.h"
#include "fake_calls.h"

void rnFieldTrackAlloc(RecordBuffer* buffer, int kind) {
  dvzfake::answer("rnFieldTrackAlloc", 0, {dvzfake::arg(buffer), dvzfake::arg(kind)});
}
