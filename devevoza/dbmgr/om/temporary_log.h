// The session's temporary database's own before-image log: the framed
// notes kept in the process's memory, never synced and never recovered
// (the database's file is deleted at the close), so that a backout there
// undoes the work. A note's address is its place in the log, so reading
// backward costs one step a note. The notes go when no transaction of the
// database is live any more.
#pragma once

struct DsmContext;
struct DbEnvironment;
struct BiLogMethods;

// Creates the environment's log; its methods, to be installed as the log.
const BiLogMethods* dbTemporaryLogOpen(DbEnvironment* environment);
void dbTemporaryLogClose(DbEnvironment* environment);
// Forgets every note once no transaction is live (after a transaction end).
void dbTemporaryLogTrim(DsmContext* context);
