// Test double of the procedure cache's directory entries: descriptors made
// on the heap and registered by name, each call recorded. Apart from the
// runtime double, so that a program linking the real procedure runtime
// never meets it.
#include <map>
#include <memory>
#include <string>

#include "devevoza/runtime/proc_cache.h"
#include "fake_calls.h"

namespace {

struct Directory {
  std::map<std::string, ProcDesc*> byName;
  uint32_t stamp = 0;
  ~Directory() {
    for (auto& [name, proc] : byName) {
      delete[] proc->name;
      delete proc;
    }
  }
};
Directory& directory() {
  static Directory instance;
  return instance;
}

}  // namespace

ProcDesc* rcProcNew() {
  dvzfake::record("rcProcNew");
  auto* proc = new ProcDesc{};
  proc->cr_lastuse = ++directory().stamp;
  return proc;
}

uint32_t rcProcStamp() { return ++directory().stamp; }

int crEntrySetNames(ProcDesc* proc, const char* name, const char* path) {
  dvzfake::record("crEntrySetNames", {name, path});
  // As the cache: both names are needed, and names once set stay.
  if (!name || !path || proc->name) return 0;
  proc->name = new char[std::string(name).size() + 1];
  std::string(name).copy(proc->name, std::string::npos);
  proc->name[std::string(name).size()] = '\0';
  return 0;
}

void rcProcRegister(ProcDesc* proc) {
  dvzfake::record("rcProcRegister", {proc->name});
  proc->registered = true;
  directory().byName[proc->name] = proc;
}

ProcDesc* rcProcLookup(const char* name) {
  dvzfake::record("rcProcLookup", {name});
  auto held = directory().byName.find(name);
  return held == directory().byName.end() ? nullptr : held->second;
}

void rcProcUnload(ProcDesc** proc) {
  ProcDesc* unloaded = *proc;
  dvzfake::record("rcProcUnload", {unloaded->name, unloaded->cr_use_count});
  if (unloaded->name) directory().byName.erase(unloaded->name);
  delete[] unloaded->name;
  delete unloaded;
  *proc = nullptr;
}
