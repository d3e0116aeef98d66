// Record buffers as the compiler sees them: one BufferEntry per buffer name
// placed in the scope of one block, the named entries (temp-table,
// work-table and named-buffer definitions) of a routine, and the lookups
// that turn a table or buffer name written in a statement into a buffer:
// default buffers, scope placement and promotion, table names across the
// connected databases with their tie-breaks, and USE-INDEX.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"

struct TableCacheEntry;
struct DbCacheEntry;

// Messages.
inline constexpr int kMsgIndexNotFound = 229;
inline constexpr int kMsgTableNotReadable = 234;
inline constexpr int kMsgBufferConflict = 243;
inline constexpr int kMsgBufferBarrier = 244;
inline constexpr int kMsgTableAmbiguous = 425;
inline constexpr int kMsgTableNotFound = 725;
inline constexpr int kMsgDatabaseNotConnected = 855;
inline constexpr int kMsgNamedEntryOtherDb = 1832;
inline constexpr int kMsgUseIndexSpecialTerms = 3316;
inline constexpr int kMsgIndexInactive = 3594;

// Modes of cmpFindRecordBuffer.
inline constexpr int kFindFree = 0;       // a free reference: find, else a default buffer
inline constexpr int kFindBlockList = 1;  // a block's buffer list: a new buffer of the block
inline constexpr int kFindPhrase = 2;     // a block's record phrase
inline constexpr int kFindTransient = 3;  // a transient table lookup
inline constexpr int kFindLookup = 4;     // lookup only, nothing created
inline constexpr int kFindJoin = 6;       // join collection, silent

// Scope states of a BufferEntry.
inline constexpr uint8_t kScopeUsable = 0;     // scoped at the scope that lists it
inline constexpr uint8_t kScopeCandidate = 1;  // a copy a later free reference promotes
inline constexpr uint8_t kScopeBarrier = 2;    // a copy a reference may not pass

// Bindings of a BufferEntry.
inline constexpr int32_t kBindingNew = 0;
inline constexpr int32_t kBindingBound = 1;
inline constexpr int32_t kBindingTransient = -10;

// NamedEntry flags.
inline constexpr uint16_t kNamedUsed = 0x1;
inline constexpr uint16_t kNamedDefinition = 0x2;  // a temp-table or work-table definition

// TableEntry flag of an entry made for a transient lookup.
inline constexpr int16_t kTableEntryTransient = 0x1000;

// A temp-table, work-table or named-buffer definition of a routine.
struct NamedEntry {
  NamedEntry* next;
  const char* name;
  const char* qualifier;  // the database written in the definition, or null
  TableCacheEntry* table;
  int16_t tableId;
  uint16_t flags;  // kNamed*
  int16_t sharingState;
  int16_t lockMode;
  struct TempTableDefinition* definition;  // a temp-table or work-table's own definition
};

// One item of a buffer's link list: a block that refers to the buffer.
struct BufferLink {
  BufferLink* next;
  BlockRecord* block;
};

// One item of a buffer's dependants list: a scope that uses the buffer.
struct ScopeItem {
  ScopeItem* next;
  ScopeRecord* scope;
};

// One record buffer in one scope. Entries live in the compile arena (a
// transient entry in the compile context's pool) and are never freed one
// by one.
struct BufferEntry {
  BufferEntry* next;              // in the same scope list
  BufferLink* links;              // the first names the block whose scope holds it
  void* whereCode;                // the record phrase's compiled WHERE
  void* secondCondition;
  struct TermNode* termTree;      // root of the phrase's WHERE term tree
  void* iteration;                // the iteration record of the phrase
  ScopeItem* dependants;
  void* records;
  TableEntry* tableEntry;
  NamedEntry* namedEntry;         // null for a database table
  void* sortList;
  TableCacheEntry* table;
  const char* name;               // the buffer name
  const char* qualifier;          // the database as written, when not its logical name
  int64_t tableRecid;
  int16_t tableId;                // -1 until set, -1 again as a barrier
  int16_t tableNumber;
  int16_t openIterations;
  int16_t useIndex;               // -1 when none
  int16_t tempTableId;            // -1, or the definition's table id
  int16_t recordPhraseSlot;       // -1 until the record phrase sets it
  int16_t lockCode;
  uint8_t canWrite;
  uint8_t scopeState;             // kScope*
  uint8_t phraseMark;
  uint8_t findMark;
  int32_t binding;                // kBinding*
  intptr_t phraseCandidate;       // 1: a candidate made for a record phrase or a join
  uint8_t sharing;
  uint8_t blockMark;
  int16_t indexNumber;            // the index selection chose (-1: several, a word index or none)
};

// ---- Buffers ---------------------------------------------------------------------

// The buffer for a record-reference node (child 0 the name leaf, child 1
// the database qualifier leaf) in `block` (null: the current block), or
// null after a message; in join mode nonzero when a table was collected.
BufferEntry* cmpFindRecordBuffer(BlockRecord* block, ParseNode* reference, int mode);
// A new buffer of the table, prepended to the block's scope when a block
// is given; null after message 234 (table not readable).
BufferEntry* cmpNewBufferEntry(BlockRecord* block, NamedEntry* named, TableCacheEntry* table,
                               bool transient, const char* qualifier);
// A copy of the source prepended to the scope's list.
BufferEntry* cmpCopyBufferEntry(ScopeRecord* scope, const BufferEntry* source);
// Makes the candidate the usable buffer of `block`.
void cmpPromoteBuffer(BlockRecord* block, BufferEntry* candidate, const char* qualifier);
// The table of that name: 0, -1 (not found or ambiguous), or the schema
// cache's status. `report` 1 gives the messages (425, 855); `at` is the
// leaf whose position they take; `reported`, when given, tells whether one
// was given, so that a caller adds no second message for the same fault.
int cmpLookupTableByName(const char* database, const char* name, TableCacheEntry** table, int report,
                         BlockRecord* block, int allowAbbreviation, ParseNode* at, bool* reported = nullptr);
// SQL mode: the buffer of the statement's FROM lists that the reference
// names: 0 (out null when none), -1 after message 425.
int cmpResolveTableName(ParseNode* reference, BufferEntry** buffer);
// USE-INDEX: 0, or -1 after a message.
int cmpUseIndex(BufferEntry* buffer, ParseNode* indexName);
// The table a reference names, looked up through a transient buffer that
// is unlinked again; null on failure.
TableCacheEntry* cmpTableOfRecordRef(ParseNode* reference);
// The named entry of that name in the block context; `qualifier` in/out,
// `passedOver` set when names matched only for another database.
NamedEntry* cmpLookupNamedEntry(const char** qualifier, const char* name, BlockContext* routine,
                                bool* passedOver);

// Whether a block keeps its own record scope (the procedure block, REPEAT,
// FOR and a SELECT loop; DO does not).
bool cmpBlockScopesRecords(const ScopeRecord* scope);
// The database name a buffer answers to: its qualifier, else the logical
// name of its table's database.
const char* cmpBufferDbName(const BufferEntry* buffer);
// The number an action names the buffer by: its table entry's id.
int16_t sqlsmBufferNumber(const BufferEntry* buffer);
