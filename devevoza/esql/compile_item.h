// The compile of the current item of a request into the current procedure,
// the compiler's step of the statement procedures.
#pragma once

struct EsqlRequest;
struct ProcDesc;

// Compiles the request's current item: its host variables' DEFINE
// statements and its statement, then finishes the procedure. The finish's
// result, or -202 when the compile failed.
int esqlCompileItem(EsqlRequest* request, ProcDesc* proc);
