// The engine's single-user open and close of a database: its areas and
// buffer pool, then the before-image log; the close writes every block and
// marks the database closed cleanly.
#pragma once

struct DsmContext;

// 0, or non-zero after its message (the areas' result, or -1 when the log
// cannot be brought up; nothing stays open then).
int dbEngineOpen(DsmContext* context, int flags);
void dbEngineClose(DsmContext* context);
