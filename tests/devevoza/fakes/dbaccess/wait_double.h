// The runtime's lock-wait routine as a double: it calls the poll with the
// scripted mode (2, the polling loop, unless set) until the poll answers
// something other than 1, and returns that answer, as the real routine does
// without a host callback or time-out of its own.
#pragma once

namespace dvzfake {

void waitDoubleSetMode(int mode);
// Calls of the routine and of its poll since the last reset.
int waitDoubleCalls();
int waitDoublePolls();
void waitDoubleReset();

}  // namespace dvzfake
