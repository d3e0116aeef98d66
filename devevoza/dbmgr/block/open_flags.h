// The flags of a database open, in one list: the engine's open passes them
// on to the areas' open and to the before-image log's, so each has a bit of
// its own.
#pragma once

// The before-image area may have no extents.
inline constexpr int kOpenBiWithoutExtents = 0x01;
inline constexpr int kOpenReadOnly = 0x10;
inline constexpr int kOpenVersionZero = 0x40;  // a version word of 0 passes
// Crash recovery is not run (roll-forward).
inline constexpr int kOpenNoCrashRecovery = 0x1000;
inline constexpr int kOpenStructureOnly = 0x8000;
// The master block's open times are left to the before-image log's open
// stamp, which compares them with the log's own.
inline constexpr int kOpenTimesByLog = 0x100000;
// A broker's open: its lock file says multi-user (mode 2).
inline constexpr int kOpenLockMultiUser = 0x200000;
// The force setting: a database that cannot be recovered (its log damaged
// or lost) opens as it stands, marked damaged.
inline constexpr int kOpenForce = 0x400000;

// Single bits add up to their union only when no two share one.
static_assert((kOpenBiWithoutExtents | kOpenReadOnly | kOpenVersionZero | kOpenNoCrashRecovery |
               kOpenStructureOnly | kOpenTimesByLog | kOpenLockMultiUser | kOpenForce) ==
                  kOpenBiWithoutExtents + kOpenReadOnly + kOpenVersionZero + kOpenNoCrashRecovery +
                      kOpenStructureOnly + kOpenTimesByLog + kOpenLockMultiUser + kOpenForce,
              "two open flags share a bit");
