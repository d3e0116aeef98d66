#include "platform/login/login_dialog.h"

#include <cstdlib>

int KvaLOGIN(void*, const char*, const char*, char** out, int) {
  if (out) *out = nullptr;
  return 0;  // no user interface: always cancelled
}

void KvaLOGIN_Free(char* text) { std::free(text); }
