// Liveness of the processes that share a database: whether a process id
// still names the process that registered it, and the end of one.
#pragma once

#include <cstdint>

struct DsmContext;

// 1 when the process has ended (gone, a zombie, or its id now names a
// process started after `notBefore` seconds since 1970 when that is
// nonzero), 0 when it runs or its state cannot be read (message 1194).
int utProcessGone(DsmContext* context, int32_t pid, int64_t notBefore = 0);
// Ends the process (SIGKILL); ids 0 and 1 are ignored.
void utKillProcess(int32_t pid);
