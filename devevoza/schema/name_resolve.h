// Field and buffer name resolution for the compiler: every field of a name
// in the connected databases (an unqualified name), the field of a given
// buffer or table (a qualified one), and the record buffer of a name among
// the buffers in scope. Ambiguity is the compiler's business; this module
// reports what it finds and issues the "not found" messages.
#pragma once

#include <cstdint>

#include "devevoza/schema/field_desc.h"

struct DbConnEntry;
struct Pool;
struct ParseNode;

// One candidate: a _Field record and the cached table it belongs to.
struct FieldCandidate {
  int64_t fieldRecid;
  TableCacheEntry* table;
};

// A _Field record and its table's _File record, as the database's lookup
// by name and the _Field scan find them.
struct FieldRecidPair {
  int64_t fieldRecid;
  int64_t tableRecid;
};

// The request of the database type's lookup of fields by name
// (dbdFindByNameKey): the type writes up to `capacity` pairs and sets
// `count` to the number it found, which may be larger.
struct FieldNameKeyRequest {
  const char* name;
  int64_t tableRecid;  // 0: every table
  FieldRecidPair* pairs;
  int capacity;
  int count;
};
inline constexpr int kNameKeyPairs = 100;  // the lookup's room; more found means a scan

// ---- What the compile context tells name resolution -----------------------------

// A work or temp table's compiled field list: names in field order and the
// field entries (positions from 2).
struct WorkTableField {
  int16_t position;
  int16_t dataType;
  int16_t extent;
  int64_t tableRecid;
};
struct WorkTableDesc {
  const char* const* names;
  int nameCount;
  const WorkTableField* fields;
  int fieldCount;
};

// A record buffer in scope. `handle` is the compiler's own buffer record,
// handed back as the answer.
struct ScopeBuffer {
  void* handle;
  const char* name;
  TableCacheEntry* table;
  // A work or temp table's compiled description in the current query (null
  // when the query has none for this buffer).
  const WorkTableDesc* workTable;
};

// The target of a trigger being compiled: references to its field are
// rewritten to the trigger's own value.
struct TriggerTarget {
  TableCacheEntry* table;
  const char* schemaName;  // the logical name of the table's schema
  const char* fieldName;
  int16_t kind;
};

struct ResolveScope {
  const ScopeBuffer* buffers;  // the buffers in scope, in search order
  int bufferCount;
  // The current query: its buffers and the name used in messages; a null
  // name means no query, and `current` is the one buffer tried.
  const ScopeBuffer* queryBuffers;
  int queryBufferCount;
  const char* queryName;
  const ScopeBuffer* current;
  bool exactNames;               // abbreviated field names are refused
  const TriggerTarget* trigger;  // null when no trigger is compiled
};

// The compile context hands its scope to name resolution before it asks
// (null: nothing in scope).
void scSetResolveScope(const ResolveScope* scope);
const ResolveScope* scResolveScope();

// Node codes the trigger target's kind rewrites a field reference to.
inline constexpr int16_t kNodeFrameValue = 6308;

// Messages.
inline constexpr int kMsgNoBuffer = 7327;       // qualifier, name, query name
inline constexpr int kMsgNoFieldInBuffer = 7328;  // database, table, field, query name
inline constexpr int kMsgWorkTableField = 7329;   // the name

// ---- Entries -------------------------------------------------------------------------

// Every candidate of the name in the connected databases (or in the given
// table's database only), in `pairs` of room *capacity; when that is full a
// new array twice the size is taken from the pool (*out and *capacity say
// which). *out is `pairs` until then. The number of candidates.
int scResolveFieldName(const char* name, FieldCandidate* pairs, TableCacheEntry* table,
                       FieldCandidate** out, int* capacity, Pool* pool);
// The _Field records of the slot's database whose name is the name or
// begins with it (of the table's fields only, with a table), in *pairs of
// room *capacity, grown from the pool by doubling. The count, or -1 after
// a read failure (the error condition is raised).
int scFieldCandidatesScan(DbConnEntry* slot, const char* name, TableCacheEntry* table, Pool* pool,
                          FieldRecidPair** pairs, int* capacity);
// The buffer named by the node (slot 0 the name, slot 1 an optional
// database qualifier) among the current query's buffers: 0, with *buffer
// the match or null after message 7327.
int scFindBufferByName(ParseNode* node, const ScopeBuffer** buffer);
// A field reference (slot 0 the field name, 1 the table or buffer name, 5
// the database name; 1 and 5 optional) resolved among the buffers in
// scope, or in `wanted` only: 0, with *buffer the match (its field in
// *info) or null; with `report` a miss gives message 7328.
int scResolveTableRef(ParseNode* node, FieldInfo* info, const ScopeBuffer* wanted,
                      const ScopeBuffer** buffer, int report);
// The field of a work or temp table by name, from the compiled description
// or else the table's compiled name list: 0 found (*info filled), -1 not.
int scWorkTableField(const WorkTableDesc* description, TableCacheEntry* table, const char* name,
                     FieldInfo* info);
