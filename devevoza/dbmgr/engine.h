// The storage engine's sequence entries that the database types call, and
// the exported no-op utility entries.
#pragma once

#include <cstdint>

struct DsmContext;

// Marks the sequence's cache entry changed and logs a note of its value.
int seqTouchEntry(DsmContext* context, int sequence);
int seqCurrentValueByName(DsmContext* context, const char* name, int64_t* value);
int seqNextValueByName(DsmContext* context, const char* name, int64_t* value);
int seqSetValueByName(DsmContext* context, const char* name, int64_t value);
int seqCreateOrUpdate(DsmContext* context, int sequence, const void* definition);

// Does nothing; also exported as dbut_utsetuid and utcncel.
extern "C" void dbut_utclex();
