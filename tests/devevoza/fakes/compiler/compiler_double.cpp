// Test double of the compiler entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/compiler/compiler.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

CompiledExpr* cmpGetFieldTypeInfo(RecordPhrase* phrase, int field) {
  answer("cmpGetFieldTypeInfo", 0, {arg(phrase), arg(field)});
  return nullptr;
}

CompiledExpr* cmpCheckFieldType(CompiledExpr* field, int type) {
  answer("cmpCheckFieldType", 0, {arg(field), arg(type)});
  return nullptr;
}

CompiledExpr* cmpAddDbReference(CompiledExpr* field, int slot) {
  answer("cmpAddDbReference", 0, {arg(field), arg(slot)});
  return nullptr;
}

int cmpSequenceReference(void* statement, const char* name, int kind) {
  return static_cast<int>(answer("cmpSequenceReference", 0, {arg(statement), arg(name), arg(kind)}));
}
