// Entry points of features this runtime is built without: each answers its
// fixed value, gives no message and changes nothing.
#include "devevoza/runtime/interpreter.h"

// The search path's web-fetch hook: the lookup is not handled here.
int nulPathHook(const char*, const char*, int, int) { return -1; }
