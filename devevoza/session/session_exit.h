// The one routine that ends the embedded session.
#pragma once

// drexit flags.
inline constexpr int kDrexitAbnormal = 0x02;  // abnormal end: the fatal trace is raised
// An end during start-up, or one that must not shut a shared database down.
inline constexpr int kDrexitStartup = 0x08;

// Process exit statuses, also the value that reaches the recovery point.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitError = 2;

// The status the embedded-SQL entry reports after its recovery point caught
// an unwind.
inline constexpr int kEsqlStatusUnwound = -99;

// Ends the session: disconnects the databases, closes the logs and the
// message file. Inside a busy embedded-SQL call a status of 0 returns to the
// caller; any other status unwinds to the recovery point (RuntimeUnwind).
// Outside one, the process-exit hook runs and the runtime unwinds.
void drexit(int flags, int status);
