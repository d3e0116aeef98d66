// Test double of the procedure runtime entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

TransactionContext* rcCurrentTransactionContext = nullptr;
TransactionContext* rcTransactionContexts = nullptr;
ConditionRecord* rnConditionCurrent = nullptr;
// The session's language list: none until a test sets a source.
const char* (*rcLanguageListSource)() = nullptr;

bool crIsLibPath(const char* path) {
  return answer("crIsLibPath", 0, {arg(path)}) != 0;
}

bool crLibMemberSplit(const char* name, int* open, int* close) {
  return answer("crLibMemberSplit", 0, {arg(name), arg(open), arg(close)}) != 0;
}

int crLibOpenMember(const char* name, int options, LibSearchResult* result) {
  return static_cast<int>(answer("crLibOpenMember", 0, {arg(name), arg(options), arg(result)}));
}

void crDvzpathSync(const char* oldPath, const char* newPath) {
  answer("crDvzpathSync", 0, {arg(oldPath), arg(newPath)});
}

void crCloseMappedLibs() {
  answer("crCloseMappedLibs", 0, {});
}

void rcProcManagerInit() {
  answer("rcProcManagerInit", 0, {});
}

void rcProcManagerShutdown() {
  answer("rcProcManagerShutdown", 0, {});
}

void rcProcUnloadIdle() {
  answer("rcProcUnloadIdle", 0, {});
}

void rnStackInit() {
  answer("rnStackInit", 0, {});
}

const char* rcTextPtr(uint32_t handle) {
  answer("rcTextPtr", 0, {arg(handle)});
  return dvzfake::scripted_c_text("rcTextPtr");
}

void* rcAcodePtr(uint32_t handle) {
  answer("rcAcodePtr", 0, {arg(handle)});
  return nullptr;
}

void* rcAcodePtrCompile(uint32_t handle) {
  answer("rcAcodePtrCompile", 0, {arg(handle)});
  return nullptr;
}

void* rcEcodePtr(uint16_t handle) {
  answer("rcEcodePtr", 0, {arg(handle)});
  return nullptr;
}

void* rcEcodePtrCompile(uint16_t handle) {
  answer("rcEcodePtrCompile", 0, {arg(handle)});
  return nullptr;
}

uint16_t rcEcodeHandle(const void* address) {
  return static_cast<uint16_t>(answer("rcEcodeHandle", 0, {arg(address)}));
}

