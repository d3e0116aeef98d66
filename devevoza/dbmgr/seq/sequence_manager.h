// Database sequences: named 32-bit counters whose definitions are records
// of the `_Sequence` meta table, whose values lie in sequence blocks (type
// 6) of the schema area chained from the master block, and which every
// process of the database finds through one cache in the shared pool.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;
struct BufferControl;

inline constexpr int kSeqNotFound = -1214;
inline constexpr int kSeqOutOfBounds = -1242;
inline constexpr int kSeqNumberTaken = -1241;
inline constexpr int kSeqExists = -1235;
inline constexpr int kSeqEmptyName = -20103;

inline constexpr int kSeqBlockType = 6;
inline constexpr int kSeqTable = -67;
inline constexpr int kSeqIndex = 1025;
inline constexpr int kSeqBuckets = 97;
inline constexpr int kSeqUserNameMax = 32;
inline constexpr int kSeqSystemNameMax = 128;

// Entry states beside a record dbkey.
inline constexpr uint32_t kSeqFree = 0;
inline constexpr uint32_t kSeqReserved = 1;

// One cache entry (32 bytes, shared by every process).
struct SeqEntry {
  int16_t next;       // 0: next entry index in its hash chain, -1 at the end
  int16_t bucket;     // 2
  uint32_t state;     // 4: free, reserved or the `_Sequence` record's dbkey
  int32_t initial;    // 8
  int32_t minimum;    // 12
  int32_t maximum;    // 16
  int32_t increment;  // 20
  int16_t number;     // 24
  uint8_t cycle;      // 26
  uint8_t spare;      // 27
  ShmPtr name;        // 28: the name buffer
};
static_assert(sizeof(SeqEntry) == 32);

// A cache segment: its header, then N entries.
struct SeqSegment {
  uint32_t spare;                 // 0
  ShmPtr next;                    // 4: the next segment, 0 at the end
  int16_t heads[kSeqBuckets];     // 8: hash-chain heads, -1 empty
  uint8_t pad[2];                 // 202
};
static_assert(sizeof(SeqSegment) == 204);

// What the API passes in and seqInfo gives back.
struct SeqDefinition {
  uint32_t state;
  int32_t initial;
  int32_t minimum;
  int32_t maximum;
  int32_t increment;
  int32_t number;  // -1 asks for a free one
  uint8_t cycle;
  char name[kSeqSystemNameMax + 1];
};

// Sequence values per sequence block, entries per cache segment and user
// sequences a database holds: 250 per kilobyte of block.
int seqPerBlock(DsmContext* context);
// The bucket of a name; every process hashes alike.
int seqNameHash(const char* name);

size_t seqCacheSize(DsmContext* context);
// Builds segment 0 in the shared pool: 0, or -1 when the pool has no room.
int seqCacheInit(DsmContext* context);
// Fills the cache from the `_Sequence` records: 0, -1, -1214.
int seqCacheLoad(DsmContext* context);

SeqEntry* seqFindByName(DsmContext* context, const char* name);
SeqEntry* seqFindByNumber(DsmContext* context, int number, bool create);
// The entry's name buffer.
char* seqEntryName(DsmContext* context, const SeqEntry* entry);

int seqCurrentValue(DsmContext* context, int number, int32_t* value);
int seqNextValue(DsmContext* context, int number, int32_t* value);
int seqSetValue(DsmContext* context, int number, int32_t value);
// The engine entries that the database types call, declared alike in
// devevoza/dbmgr/engine.h (which clashes with the block headers, so the
// storage engine's own files see them here). seqCreateOrUpdate takes a
// SeqDefinition.
int seqTouchEntry(DsmContext* context, int sequence);
int seqCurrentValueByName(DsmContext* context, const char* name, int64_t* value);
int seqNextValueByName(DsmContext* context, const char* name, int64_t* value);
int seqSetValueByName(DsmContext* context, const char* name, int64_t value);
int seqCreateOrUpdate(DsmContext* context, int sequence, const void* definition);

int seqCreate(DsmContext* context, SeqDefinition* definition);
int seqDelete(DsmContext* context, int number);
int seqUpdate(DsmContext* context, const SeqDefinition* definition);
int seqInfo(DsmContext* context, SeqDefinition* definition);
int seqGetId(DsmContext* context, const char* name, int* number);

// The locked sequence block that holds the number, or null.
BufferControl* seqBlockLocate(DsmContext* context, int number, int mode, bool create);

// Note routines of the catalogue (redo and undo of the sequence notes) and
// the logical undo of a backout.
void seqNoteRedo(DsmContext* context, const Note& note, BlockImage block);
void seqNoteUndoBlock(DsmContext* context, const Note& note, BlockImage block);
void seqNoteUndo(DsmContext* context, const Note& note);
