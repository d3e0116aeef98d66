// Index selection and the bracket plan of one record of a record phrase.
//
// The WHERE walk turns every comparison of a field of the record with a value
// that does not depend on the record into a comparison term; terms hang in a
// tree of AND and OR groups. Index selection matches the terms against the
// table's indexes, reduces the tree to index candidates, chooses the index or
// indexes and fills one bracket per candidate. The bracket plan then writes
// the reduced tree and the low and high key record of every candidate into
// r-code, and leaves the comparisons the published bracket covers out of the
// WHERE code. Every node lives in the compile arena.
//
// Fields of one table are told apart by their position: a term's field and
// an index component match when their positions are equal; the RECID and
// ROWID pseudo-fields have position 0, which no component has.
#pragma once

#include <cstdint>

#include "devevoza/compiler/compiler.h"
#include "devevoza/rcode/rcode_layout.h"

struct ParseNode;
struct BufferEntry;
struct TableCacheEntry;
struct IndexCacheEntry;
struct QueryEntry;

// ---- Term tree ------------------------------------------------------------------

enum TermKind : uint16_t { kTermOr = 1, kTermAnd = 2, kTermComparison = 4, kTermCandidate = 8 };

// Node flags (low byte).
inline constexpr uint16_t kTermWordIndex = 0x01;   // CONTAINS; a group: some child
inline constexpr uint16_t kTermDirect = 0x02;      // RECID or ROWID equality; a group: every child
inline constexpr uint16_t kTermUniqueFull = 0x04;  // unique index fully matched by equalities
inline constexpr uint16_t kTermAllEqual = 0x08;    // every component bound by an equality
inline constexpr uint16_t kTermUnusable = 0x10;    // no bracket: the node means a scan
inline constexpr uint16_t kTermConsumed = 0x20;    // taken by a choice step, or covered by the bracket
inline constexpr uint16_t kTermMultiIndex = 0x40;  // member of a chosen set of indexes

// Costs: entries the runtime visits (lower is better).
inline constexpr uint16_t kCostSingle = 1;
inline constexpr uint16_t kCostScan = 256;
inline constexpr uint16_t kCostOrLimit = 512;

// Comparison operators of a term (token codes; the key-constant and USING
// equality is the 16-bit form of -1030).
inline constexpr uint16_t kOpEq = 1030;
inline constexpr uint16_t kOpGe = 1031;
inline constexpr uint16_t kOpGt = 1032;
inline constexpr uint16_t kOpLe = 1033;
inline constexpr uint16_t kOpLt = 1034;
inline constexpr uint16_t kOpBegins = 6098;
inline constexpr uint16_t kOpContains = 3536;
inline constexpr uint16_t kOpKeyEq = 64506;

inline constexpr int kBracketComponents = 16;
inline constexpr int kMultiIndexCandidates = 15;
// Index entries flagged so take no terms.
inline constexpr uint8_t kIndexNoTerms = 0x10;

// Node code that takes a bracketed comparison out of the WHERE code.
inline constexpr int16_t kNodeBracketed = 111;

// Messages.
inline constexpr int kMsgWordIndexUseIndex = 3316;
inline constexpr int kMsgWordIndexType = 3317;
inline constexpr int kMsgWordIndexSingle = 3318;
inline constexpr int kMsgNoWordIndex = 3319;
inline constexpr int kMsgKeyValueType = 46;

// The head every node of the tree starts with.
struct TermNode {
  TermNode* next;
  uint16_t kind;
  uint16_t flags;
  uint16_t cost;
};

struct TermGroup : TermNode {
  TermNode* first;
};

// One comparison of a field of the record with a value.
struct WhereTerm : TermNode {
  const void* field;   // the field's entry, as the walk found it
  int16_t dataType;    // the field's
  int16_t position;    // 0 for RECID and ROWID
  SegHandle value;     // the value's compiled Ecode cell (keyOrdinal 0)
  int16_t valueType;   // the value's data type
  ParseNode* comparison;
  int16_t keyOrdinal;  // the precompiled key value used, or 0
  uint16_t op;
  int16_t containsOrdinal;
  int16_t length;
  uint8_t caseSensitive;
};

// The work record of one index against the terms of one AND group (or of a
// lone term).
struct IndexMatch {
  const IndexCacheEntry* index;
  int16_t matched;  // one past the last component that took a term
  uint8_t primary;
  uint8_t unique;
  int16_t components;
  int16_t equalities;
  int16_t ranges;  // a BEGINS counts 2
  int16_t sortMatches;
  char order[kBracketComponents];  // 'i' ascending, 'j' descending, 'k' unsorted
  uint8_t caseSensitive[kBracketComponents];
  WhereTerm* low[kBracketComponents];
  WhereTerm* high[kBracketComponents];
  WhereTerm* equal[kBracketComponents];
};

// What the plan writer reads of a candidate's bracket.
struct IndexBracket {
  uint8_t unique;
  uint8_t partial;  // the last component is matched by prefix
  int16_t index;    // -1 none
  int16_t count;
  char order[kBracketComponents + 1];
  uint8_t caseSensitive[kBracketComponents + 1];
  WhereTerm* low[kBracketComponents + 1];
  WhereTerm* high[kBracketComponents + 1];
  WhereTerm* equal[kBracketComponents + 1];
};

// One index as the code generators see it.
struct IndexInfo {
  uint8_t unique;
  uint8_t abbreviated;
  int16_t index;  // -1 when the index does not exist
  int16_t components;
  int32_t fields[kBracketComponents];  // field positions
  char order[kBracketComponents];
};

struct IndexCandidate : TermNode {
  IndexMatch match;
  int16_t index;  // -1 for a direct fetch
  IndexInfo* info;
  IndexBracket* bracket;
};

// The leading BY fields of the record, from the BY phrase.
struct IndexSortList {
  const TableCacheEntry* table;
  int16_t count;   // leading BY fields that are plain fields of this record
  int16_t behind;  // BY entries behind them
  int32_t fields[kBracketComponents];  // field positions
  char direction[kBracketComponents];  // 'i' or 'j'
  int16_t subscript[kBracketComponents];
};

// ---- Index selection ----------------------------------------------------------------

// Results of cmpIndexBrackets.
inline constexpr int kSelectBrackets = 0;
inline constexpr int kSelectNoIndexList = -1;
inline constexpr int kSelectDirect = -2;
inline constexpr int kSelectNoIndex = -3;
inline constexpr int kSelectFailed = -8;

// Chooses the index or indexes of the buffer's record and builds the
// brackets; the buffer's index number becomes the published index (-1 for
// several indexes, a word index or none).
int cmpIndexBrackets(BufferEntry* buffer, const IndexSortList* sort, int* singleIndex);
int cmpIndexCandidatesWalk(TermNode** root, BufferEntry* buffer, const IndexSortList* sort);
int cmpIndexCandidates(int groupMode, TermNode** first, TermGroup* group, BufferEntry* buffer,
                       const IndexSortList* sort);
void cmpMatchIndexTerms(const IndexCacheEntry* index, const TableCacheEntry* table, TermNode* first,
                        IndexMatch* match, int groupMode);
// The best node of the list, cut from it.
TermNode* cmpBestCandidate(TermNode** list, int useCost);
// 1 the USE-INDEX candidate, 2 a direct fetch or unique full equality, 3 the best.
IndexCandidate* cmpPickCandidate(BufferEntry* buffer, int mode);
void cmpReduceTermTree(TermNode** node, BufferEntry* buffer, int allowSeveral);
void cmpBuildBrackets(BufferEntry* buffer, TermNode** root, int topLevel, const IndexSortList* sort);
void cmpFillBracket(IndexBracket* bracket, IndexCandidate* candidate, int markUsed);
// How many candidates of the list were chosen (marked kTermMultiIndex).
int cmpMultiIndexSet(TermNode* candidates, int threshold);
int cmpIndexForSort(const TableCacheEntry* table, const IndexSortList* sort);
int cmpSortMatchCount(const TableCacheEntry* table, const IndexCacheEntry* index, const IndexSortList* sort,
                      const IndexMatch* match);
int cmpWordIndexForField(const TableCacheEntry* table, int position);
// Whether the field is a component of some word index (or, without the
// flag, of some other index) of the table; fields by position, as the
// terms name them.
bool cmpFieldInIndexes(const TableCacheEntry* table, int position, bool wordIndex);
void cmpIndexInfoGet(const TableCacheEntry* table, int number, IndexInfo* info);
// The field position of an index component. A database table's components
// name slots of its index-field list; a temp-table definition's table has
// no such list, its components name the field positions themselves.
int cmpIndexComponentField(const TableCacheEntry* table, const IndexCacheEntry* index, int component);

// ---- Bracket plan and key records ----------------------------------------------------------

// cmpIndexSelect (compiler.h) writes the plan of the reduced tree, its key
// records and key list into the bracket block.

// The Ecode cell that reads the term's precompiled key value by its ordinal.
SegHandle cmpKeyValueCell(const WhereTerm* term);

// The low and high key record of one bracket: 0, or -1 after a message.
int cmpKeyRecords(KeyRecordHead** low, KeyRecordHead** high, const char* typeName, BufferEntry* buffer,
                  const IndexBracket* bracket, QueryEntry* query);

// The database family of a type name: 0 this system's and unlisted types,
// 1 the file-system types, 2 the server types.
int cmpDbFamily(const char* typeName);
