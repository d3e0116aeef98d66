// Virtual system tables: read-only tables numbered -16385 downward whose
// rows are built at each fetch from the database's live shared structures
// (users, locks, latches, buffers, logs, areas, transactions, activity
// counters) into ordinary record images. A dispatch table holds five entry
// points per table; the record calls and the index cursor's steps reach the
// tables only through the routines below.
#pragma once

#include <cstdint>

struct DsmContext;

// A fetch returns the size of the built record; -1 when the row is past the
// table's last; another negative value is a failure of the record routines.
// A size larger than the capacity is the size needed (nothing written past
// the capacity). Row 0 is the table's template (every field unknown).
using VstFetch = int (*)(DsmContext* context, int32_t row, uint8_t* buffer, int capacity);
// The number of rows (numbered from 1).
using VstGetLast = int32_t (*)(DsmContext* context);
using VstCreate = int (*)(DsmContext* context, uint8_t* buffer, int size);
using VstDelete = int (*)(DsmContext* context, int32_t row);
using VstUpdate = int (*)(DsmContext* context, int32_t row, uint8_t* buffer, int size);

struct VstEntry {
  VstFetch fetch;
  VstGetLast getLast;
  VstCreate create;
  VstDelete remove;
  VstUpdate update;
};

inline constexpr int kVstFirstTable = -16385;
inline constexpr int kVstLastTable = -16426;
inline constexpr int kVstEntries = kVstFirstTable - kVstLastTable + 1;
// A table number without an entry, a row past the last, a refused change.
inline constexpr int kVstNone = -1;
inline constexpr int kVstLibraryNotLoaded = -30019;

// The numbers -28767 to -16385 are virtual; only the catalogue's have
// entries.
bool vstIsVirtualTable(int table);
// The table's entry of the dispatch table, or false without one.
bool vstEntryOf(int table, VstEntry* entry);

int vstFetch(DsmContext* context, int table, int32_t row, uint8_t* buffer, int capacity);
int32_t vstGetHighRow(DsmContext* context, int table);
int vstCreate(DsmContext* context, int table, uint8_t* buffer, int size);
int vstDelete(DsmContext* context, int table, int32_t row);
// -1 after the refusal message for a table that is not updatable.
int vstUpdate(DsmContext* context, int table, int32_t row, uint8_t* buffer, int size);

// The table's name in the generated catalogue, as `kvdb show` gives it (""
// for a number without an entry).
const char* vstTableName(int table);

// The name the schema cached for the context's database gives a table, or
// null (or "") when none is cached. The access layer, which knows the
// database of a context and holds its schema, registers it when it
// connects; this library calls nothing of the schema cache directly.
using VstTableNamer = const char* (*)(DsmContext* context, int table);
void vstSetTableNamer(VstTableNamer namer);
// The name a refusal message gives the table: the cached schema's, else
// the catalogue's.
const char* vstRefusalName(DsmContext* context, int table);

// Binds the five entry points named `names` (fetch, get-last, create,
// delete, update) of a plug-in library into the table's entry: 0, or
// -30019 after a message when the library cannot be loaded. A name the
// library lacks leaves that entry refusing with -1.
int vstLoadPluginLibrary(DsmContext* context, const char* file, int table, const char* const names[5]);

// Seconds the statistics-base update waits between telling the other
// processes of the reset and changing the bases (60 by default).
void vstSetStatisticsResetDelay(int seconds);
