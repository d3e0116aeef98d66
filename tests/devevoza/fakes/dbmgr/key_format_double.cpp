// Test double of the index-key routines the access layer calls. In a file
// of its own, so that a program that links the real format library ahead of
// the storage-manager double never pulls it in.
#include "devevoza/dbmgr/format/key_format.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int keyInitStructure(int kind, int index, int components, int areaSize, int managerByte, int leadByte, DsmKey* key) {
  return static_cast<int>(answer("keyInitStructure", 0, {arg(kind), arg(index), arg(components), arg(areaSize), arg(managerByte), arg(leadByte), arg(key)}));
}

int keyConvertIxToCx(DsmKey* key, int index, int leadByte, int wordIndex, const uint8_t* source, int capacity) {
  return static_cast<int>(answer("keyConvertIxToCx", 0, {arg(key), arg(index), arg(leadByte), arg(wordIndex), arg(source), arg(capacity)}));
}

int keyConvertCxToIxComponent(uint8_t* out, const uint8_t* component) {
  return static_cast<int>(answer("keyConvertCxToIxComponent", 0, {arg(out), arg(component)}));
}
