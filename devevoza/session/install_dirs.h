// The installation directories the session start records in the runtime
// context: DLC, DLCDB and the directory the message file was found in.
#pragma once

struct RuntimeContext;

// The installation directory when the default applies.
inline constexpr char kDefaultDlc[] = "/usr/dlc";

// Sets DLC (nothing when set): -zdlc, else the [Startup] setting "DLC", else
// the environment variable DLC, else the default; one trailing "/" or "\"
// is removed.
void envGetDlc(RuntimeContext* context);
// Sets DLCDB (nothing when set): the [Startup] setting "DLCDB", else the
// environment variable; stays unset without either.
void envGetDlcDb(RuntimeContext* context);
// Remembers the message file's directory once; null or empty is ignored.
void envSetMsgPath(RuntimeContext* context, const char* path);
