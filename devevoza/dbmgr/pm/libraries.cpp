// Loading a plug-in's shared library and binding its entry points by name.
#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "devevoza/dbmgr/pm/plugin_manager.h"

// RTLD_NOW resolves all symbols at load, so a library with an unresolved function fails here
// instead of at its first call. The saved errno goes to `error`, while the text prefers dlerror's
// reason.
void* utLoadLibrary(const char* file, int* error, char* text, size_t textSize) {
  errno = 0;
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library) return library;
  const int code = errno;
  const char* reason = ::dlerror();
  if (error) *error = code;
  if (text && textSize > 0) {
    const char* shown = reason ? reason : std::strerror(code);
    std::strncpy(text, shown, textSize - 1);
    text[textSize - 1] = 0;
  }
  return nullptr;
}

void* utGetProcAddress(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

int utGetProcAddresses(void* library, const UtProcName* list) {
  for (; list->name; ++list) {
    void* address = utGetProcAddress(library, list->name);
    // Entries before the missing name are already bound, so after this return the caller holds a
    // partly filled table.
    if (!address) return kPmMissingEntryPoint;
    *list->slot = address;
  }
  return 0;
}

int utFreeLibrary(void* library) {
  if (library) ::dlclose(library);
  return 0;
}
