// What a back end hands over through DRV_GetErrors: its pending message
// texts for one of its handles, oldest first, each formatted
// "[Source]text[SQLSTATE:xxxxx]". The texts and the array come from malloc;
// the receiver (the ODBC layer) takes them over and frees them with free().
// An entry may be null (a message the back end could not format).
#pragma once

#include <cstdint>

struct DrvMessages {
  int32_t nativeError;  // of the first message; goes with every message made from it
  int32_t count;
  char** texts;
};
