// The shared table of the mandatory fields of each table: 53 chains of
// entries in the database's shared pool, created on first use, entries
// never removed.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/shm_ptr.h"

struct DsmContext;

inline constexpr int kMandatoryChains = 53;
inline constexpr int kMandatoryByTable = 1;

// An entry: 24 bytes, then the field list (8 bytes a field, plus 8).
struct MandatoryEntry {
  ShmPtr next;
  int32_t key;
  int16_t table;
  int16_t count;
  int16_t value;
  uint8_t reserved14[10];
  uint8_t* fields() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(MandatoryEntry) == 24);

// What the schema code passes to enter a table.
struct MandatoryTemplate {
  int32_t key;
  int16_t table;
  int16_t count;
  int16_t value;
};

inline constexpr int kMandatoryCopyFields = 1;
inline constexpr int kMandatoryClearTwoWords = 2;

// Looks a table up by number (search flag 1) or by key; with the copy flag
// its field list (8 × count + 8 bytes) goes to `destination`. The entry, or
// null, goes to `entry`. 0.
int dsmMandatoryFieldsGet(DsmContext* context, MandatoryEntry** entry, int32_t key, int table,
                          int search, int copy, void* destination);
// Enters a table unless its key is present: an entry of `byteCount` + 24
// bytes with the template and, for a mode other than 0, the field list;
// mode 2 also clears two words of `clearRecord`. 0.
int dsmMandatoryFieldsPut(DsmContext* context, const MandatoryTemplate* entryTemplate,
                          uint32_t* clearRecord, int, int, int, int byteCount, int mode,
                          const void* fields);
