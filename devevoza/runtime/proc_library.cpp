// Procedure libraries: the memory-mapped ones the session keeps open.
#include "devevoza/runtime/procedures.h"

// No library is mapped by this runtime yet, so there is nothing to close.
void crCloseMappedLibs() {}
