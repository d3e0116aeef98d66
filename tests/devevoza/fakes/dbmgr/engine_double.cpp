// Test double of the storage engine's sequence entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/dbmgr/engine.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int seqTouchEntry(DsmContext* context, int sequence) {
  return static_cast<int>(answer("seqTouchEntry", 0, {arg(context), arg(sequence)}));
}

int seqCurrentValueByName(DsmContext* context, const char* name, int64_t* value) {
  return static_cast<int>(answer("seqCurrentValueByName", 0, {arg(context), arg(name), arg(value)}));
}

int seqNextValueByName(DsmContext* context, const char* name, int64_t* value) {
  return static_cast<int>(answer("seqNextValueByName", 0, {arg(context), arg(name), arg(value)}));
}

int seqSetValueByName(DsmContext* context, const char* name, int64_t value) {
  return static_cast<int>(answer("seqSetValueByName", 0, {arg(context), arg(name), arg(value)}));
}

int seqCreateOrUpdate(DsmContext* context, int sequence, const void* definition) {
  return static_cast<int>(answer("seqCreateOrUpdate", 0, {arg(context), arg(sequence), arg(definition)}));
}

extern "C" void dbut_utclex() {
  answer("dbut_utclex", 0, {});
}
