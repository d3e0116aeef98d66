// Test double of the stored record format's routines the access layer
// calls. In a file of its own, so that a program that links the real format
// library ahead of the storage-manager double never pulls it in.
#include "devevoza/dbmgr/format/record_format.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int recGetTableNum(const uint8_t* record) {
  return static_cast<int>(answer("recGetTableNum", 0, {arg(record)}));
}

// The scripted position (an address given as an integer), null by default.
const uint8_t* recFieldFind(const uint8_t* record, int field) {
  return reinterpret_cast<const uint8_t*>(answer("recFieldFind", 0, {arg(record), arg(field)}));
}

const uint8_t* recArrayElementFind(const uint8_t* field, int element) {
  return reinterpret_cast<const uint8_t*>(answer("recArrayElementFind", 0, {arg(field), arg(element)}));
}

int recFieldReplace(uint8_t* record, int length, int startLength, uint8_t* field, const uint8_t* newEnd) {
  return static_cast<int>(answer("recFieldReplace", 0, {arg(record), arg(length), arg(startLength), arg(field), arg(newEnd)}));
}

int recFieldPut(uint8_t* record, uint8_t* field, int length, int startLength, uint8_t* element, const uint8_t* newEnd) {
  return static_cast<int>(answer("recFieldPut", 0, {arg(record), arg(field), arg(length), arg(startLength), arg(element), arg(newEnd)}));
}

uint8_t* recEncodeBytes(uint8_t* out, int room, const uint8_t* bytes, int length, int flags) {
  answer("recEncodeBytes", 0, {arg(out), arg(room), arg(bytes), arg(length), arg(flags)});
  return nullptr;
}

int recPutLONG(uint8_t* record, int capacity, int* length, int field, int element, int32_t value, int flags) {
  return static_cast<int>(answer("recPutLONG", 0, {arg(record), arg(capacity), arg(length), arg(field), arg(element), arg(value), arg(flags)}));
}

int recFieldCount(const uint8_t* record, int size) {
  return static_cast<int>(answer("recFieldCount", 0, {arg(record), arg(size)}));
}
