// The user connect of the storage manager and what it runs: the first
// connect of a process opens the database in a private environment
// (single-user), a further one claims another slot; the disconnect of the
// last user closes the environment. Attaching to a database that a broker
// serves comes with the multi-process work: until then a shared connect
// fails with message 1423 and leaves nothing open.
#pragma once

#include <string>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/shm_ptr.h"

inline constexpr int kConnectOpen = 0x01;
inline constexpr int kConnectLogs = 0x02;
inline constexpr int kConnectExclusive = 0x04;
inline constexpr int kConnectNoDlcCheck = 0x10;
inline constexpr int kConnectSingleUser = 39;
inline constexpr int kConnectTemporary = 0x4007;
inline constexpr int kConnectServerless = 32;
// With kConnectSingleUser: the open of a backup to roll forward (no crash
// recovery, the after-image log not written).
inline constexpr int kConnectRollForward = 0x100000;
// Added by a broker whose replication plug-in is enabled.
inline constexpr int kConnectReplicationPlugin = 0x1000;
// Replication roles, and the flag that skips the replication check.
inline constexpr int kConnectReplicationSource = 0x20000;
inline constexpr int kConnectReplicationTarget = 0x40000;
inline constexpr int kConnectNoReplicationCheck = 0x80000;

inline constexpr int kDisconnectShutdownFlag = 2;
inline constexpr int kDisconnectAbnormalFlag = 8;

inline constexpr int kMsgReadOnlyProcessKind = 1689;
inline constexpr int kMsgInInstallDir = 1379;
inline constexpr int kMsgOpenMultiUser = 333;
inline constexpr int kMsgOpenLogin = 451;
inline constexpr int kMsgCloseSingleUser = 334;
inline constexpr int kMsgLogout = 453;
inline constexpr int kMsgBackoutAtCleanup = 2252;
inline constexpr int kMsgBackedOutAtCleanup = 2253;
inline constexpr int kMsgNoUserSlot = 5291;
inline constexpr int kMsgShuttingDownAtConnect = 1384;
inline constexpr int kMsgControlValue = 8406;
inline constexpr int kMsgControlValueHigh = 9141;
inline constexpr int kMsgReplicationPluginWithout = 10519;
inline constexpr int kMsgReplicationMismatch = 10356;  // database path
inline constexpr int kMsgPluginsPending = 10545;

int dsmUserConnect(DsmContext* context, const char* text, int flags);
int dsmUserDisconnect(DsmContext* context, int flags);
int dsmUserReset(DsmContext* context);

// The first connect of the process for the environment's database: 0, or
// the failure after the half-connected user was disconnected.
int dbConnectFirst(DsmContext* context, const char* text, int flags);
// Opens the database in this process (a private environment): 0 or a
// failure status.
int dbOpenPrimary(DsmContext* context, const char* text, int flags);
// Areas, logs and recovery of the open, then its messages and the open
// marker: 0 or a failure status.
int dbOpenDatabase(DsmContext* context, const char* text, int flags);
// 1 after message 1379 when the database lies in the installation
// directory named by DLC (any case, any slash), unless `override` or a
// read-only environment.
int dbDlcCheck(DsmContext* context, const std::string& path, bool override);
// Checks the master block's replication bits (byte 198, bits 1 and 2)
// against the enabled replication plug-ins (20 and 21) and the connect's
// replication roles: 0, or 255 after message 10519 or 10356.
int dbReplCheck(DsmContext* context, int flags);
// A broker whose open kept the login semaphore because plug-ins it waits
// for had not started: releases it once the plug-in manager allows
// connections. 0 when released (or nothing was held), 1 while still held.
int dbConnectionsReady(DsmContext* context);
// The login message, once per user (nothing for a single user).
void dbLoginMessage(DsmContext* context, const char* name, const char* device);

// Claims a slot for the context (a single-user environment: slot 0); the
// slot, or null after message 5291 (none free) or 1384 (the shared
// database is shutting down).
UserControl* dbGetUsrctl(DsmContext* context, int userKind);
// Frees a slot, keeping its identity fields.
void dbDelUsrctl(DsmContext* context, UserControl* slot);
// Disconnects the context's user: the last user of the process closes the
// environment. 0 or the close's status.
int dbUserDisconnect(DsmContext* context, int flags);
// Ends the user's work without disconnecting: its transaction backed out
// (messages 2252 and 2253). 0 or -1.
int dbUserCleanup(DsmContext* context);
// What a layer above this one frees of a user at its cleanup and its
// disconnect (the index cursors), run with the context whose user leaves.
// The layer registers it when it first holds something of a user, so this
// library calls nothing of it directly.
using DbUserCleanupHook = void (*)(DsmContext* context);
void dbSetUserCleanupHook(DbUserCleanupHook hook);
// 1 adds a user, 2 takes one away, other values read the count.
int dbUserCount(DsmContext* context, int change);
// Closes the environment after its last user: logs, extents, the log file.
int dbEnvironmentClose(DsmContext* context, int flags);
