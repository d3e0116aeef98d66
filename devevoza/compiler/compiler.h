// The compiler's entries the database access layer calls: key brackets,
// index selection, field references of key components, sequence
// references, and the compiled query blocks sent to a server unchanged.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/dsm.h"

struct RecordPhrase;
struct CompiledExpr;
struct TermNode;
struct BufferEntry;
struct FetchSpec;
struct QueryEntry;
struct BracketBlock;

struct KeyValue;

// A key bracket: the low and high keys of the index entries that begin with
// a key value, the index and its table (negative: a meta-schema table, -1
// _File, -2 _Field). Every builder clears the words it does not name.
struct KeyBracket {
  KeyValue* low;
  KeyValue* high;
  int16_t index;
  int16_t reserved;        // 0
  int16_t cleared[4];
  int16_t table;
  int32_t trailing[2];     // cleared
};

// A new bracket, taken zero-filled from the temporary stack, over the index
// entries whose first component is the record id of the key value (a RECID
// value cell); all entries of the index when no key value is given.
KeyBracket* smNewKeyBracket(int table, int index, const void* keyValue);

// Writes the bracket plan of a record's reduced term tree (the node), its
// key records and key list into the bracket block (the database type's
// bracket entry allocates it beside the companion action): 0, or -1 after
// a message.
int cmpIndexSelect(TermNode* node, BufferEntry* buffer, FetchSpec* companion, const char* typeName,
                   QueryEntry* query, BracketBlock* block);
CompiledExpr* cmpGetFieldTypeInfo(RecordPhrase* phrase, int field);
CompiledExpr* cmpCheckFieldType(CompiledExpr* field, int type);
CompiledExpr* cmpAddDbReference(CompiledExpr* field, int slot);
// The sequence-reference compilation a database type offers.
int cmpSequenceReference(void* statement, const char* name, int kind);

// A compiled bracket block starts with its length in bytes; its inner layout
// is the compiler's.
inline uint16_t compiledBlockLength(const void* block) {
  return *static_cast<const uint16_t*>(block);
}
