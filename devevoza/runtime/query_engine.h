// The query engine of local databases: selections that one index bracket
// cannot answer (brackets joined by AND and OR, a bracket on a RECID) are
// built into a tree of nodes in a query slot and walked one RECID at a time
// through the storage manager's index cursors, taking record locks as they
// go and removing duplicate RECIDs with RECID sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/runtime/recid_set.h"
#include "devevoza/support/pool.h"

struct DsmContext;
struct WordBreakRules;

// Navigation modes of a move (the access layer's codes).
inline constexpr uint32_t kQrNext = 8;
inline constexpr uint32_t kQrPrev = 16;
inline constexpr uint32_t kQrFirst = 32;
inline constexpr uint32_t kQrLast = 64;

// Statuses.
inline constexpr int kQrNone = -1215;
inline constexpr int kQrLockWait = -1216;
inline constexpr int kQrLockBusy = -1217;
inline constexpr int kQrStopped = -1218;
inline constexpr int kQrLockFailed = -1221;
inline constexpr int kQrBadSlot = -1231;
inline constexpr int kQrYield = -1239;
inline constexpr int kQrNoOperand = -2102;
inline constexpr int kQrUnopenedClose = -2103;
inline constexpr int kQrMisplacedOperator = -2104;
inline constexpr int kQrUnclosedOpen = -2105;
inline constexpr int kQrTooManyContains = -2106;
inline constexpr int kQrModeNotServed = -2107;
inline constexpr int kQrMisplacedStar = -2108;
inline constexpr int kQrNoWorkArray = -2202;
inline constexpr int kQrNoNodeStorage = -2203;

// Node flags: the low three bits are the node type.
inline constexpr uint8_t kQrTypeMask = 0x07;
inline constexpr uint8_t kQrTypeLeaf = 0;
inline constexpr uint8_t kQrTypeAnd = 1;
inline constexpr uint8_t kQrTypeOr = 2;
inline constexpr uint8_t kQrTypeDistinct = 3;
inline constexpr uint8_t kQrTypeContains = 4;
inline constexpr uint8_t kQrTypeRecid = 5;
inline constexpr uint8_t kQrDuplicates = 0x08;
inline constexpr uint8_t kQrWholeIndex = 0x10;
inline constexpr uint8_t kQrWord = 0x20;
inline constexpr uint8_t kQrSingleRecid = 0x40;
inline constexpr uint8_t kQrSetPending = 0x80;

// Slot states.
inline constexpr uint8_t kQrHoldsLock = 0x01;
inline constexpr uint8_t kQrFresh = 0x04;
inline constexpr uint8_t kQrWasStopped = 0x40;
inline constexpr uint8_t kQrYielded = 0x80;

inline constexpr uint16_t kQrHandleBit = 0x4000;
inline constexpr uint16_t kQrHandleMask = 0x3FFF;
inline constexpr int16_t kQrNoHandle = -1;
inline constexpr int kQrSlotGrowth = 8;
// Index operations a server serves in one call before it yields, and the
// operations between two condition polls of a client.
inline constexpr int kQrOperationsPerCall = 5;

struct QueryNode {
  uint8_t flags;
  uint8_t firstKind;  // first/next and back
  uint8_t belongsKind;
  uint8_t fgeKind;
};

struct QueryLeaf : QueryNode {
  const DsmKey* low;
  const DsmKey* high;  // null for an open bracket
  int16_t cursor;      // -1 none
  uint8_t indexInfo;   // 255 until looked up
  bool replay;         // stepped back: the next move delivers lastRecid again
  int32_t lastRecid;   // the RECID this leaf delivered last
  DsmKey lowCopy;
  DsmKey highCopy;
};

struct QueryRecidLeaf : QueryNode {
  int32_t recid;
  int16_t position;  // -1 before, 0 on, 1 after the RECID
};

struct QueryAnd : QueryNode {
  QueryNode* first;
  QueryNode* second;
  int32_t mergeRecid;  // -1 none
  RecidSet* set;       // the collected second child (set AND only)
};

struct QueryContains : QueryNode {
  QueryNode* child;    // null for an empty CONTAINS text
  uint16_t condition;  // 1 to 16: its word bit is condition - 1
};

struct QueryOr : QueryNode {
  QueryNode* first;
  QueryNode* second;
};

struct QueryDistinct : QueryNode {
  QueryNode* child;
  RecidSet set;  // root -1 until opened
};

struct QuerySlot {
  int16_t queryFlags;  // 1 the tree is a word query
  DsmContext* owner;
  QueryNode* root;  // null free; kQrTakenNoTree taken without a tree
  int16_t table;
  int32_t currentRecid;
  int16_t user;
  Pool pool;
  uint32_t mode;
  uint32_t lock;
  uint16_t operations;
  uint16_t wordBits;
  uint8_t state;
  uint8_t pollCounter;
};

// A key of the key array that comes with a query description: a RECID or
// ROWID value, an index bracket key in the storage manager's form, or a
// CONTAINS text (data) whose key names the word index.
inline constexpr uint8_t kQrKeyRecid = 7;
inline constexpr uint8_t kQrKeyRowid = 13;
inline constexpr uint8_t kQrKeyIndex = 0;
inline constexpr uint8_t kQrKeyUnknown = 2;
struct QueryKey {
  uint8_t type;
  uint8_t flags;
  uint16_t length;     // bytes of data
  const uint8_t* data;  // RECID or ROWID bytes
  const DsmKey* key;    // an index key
};

// Description item flags.
inline constexpr uint8_t kQdLeaf = 0;
inline constexpr uint8_t kQdAnd = 1;
inline constexpr uint8_t kQdOr = 2;
inline constexpr uint8_t kQdRecid = 0x10;
inline constexpr uint8_t kQdContains = 0x20;
inline constexpr uint8_t kQdWholeIndex = 0x40;
inline constexpr uint8_t kQdFge = 0x80;
inline constexpr uint16_t kQdNoKey = 0xFFFF;

struct QueryOpenRequest {
  int16_t* handle;          // the slot handle cell
  const uint8_t* description;
  const QueryKey* keys;
  size_t keyCount;
  int16_t table;
  DsmContext* context;  // the connection's storage-manager context
  int16_t user;
  const WordBreakRules* rules;  // the connection's, for CONTAINS texts
};

// A move's flag: the access layer rejected the record last delivered.
inline constexpr uint32_t kQrRejected = 2;
struct QueryMove {
  int16_t handle;
  uint32_t mode;
  uint32_t lock;
  uint32_t flags;
  int32_t recid;      // out
  uint16_t wordBits;  // out
};

int qrQueryOpen(QueryOpenRequest* request);
int qrQueryPosition(QueryMove* move);
void qrQueryRoot(int16_t handle);
// The index cursor of a slot whose tree is one index leaf (the access
// layer then finds within it); null otherwise.
int16_t* qrQueryKeyPos(int16_t handle);
void qrSlotFree(int16_t* handle);
void qrCloseUserQueries(DsmContext* context, int16_t user);
void qrFreeSlots();
// Server accounting (index operations counted, yields after 5) instead of
// client polling; decided at the first slot allocation.
void qrSetServerMode(bool server);

QuerySlot* qrSlotOf(int16_t handle);
int qrSlotAlloc(int16_t* handle, DsmContext* context, int16_t user);
int qrSlotCapacity();

int qrNodeBack(QuerySlot* slot, QueryNode* node);
int qrNodeBelongs(QuerySlot* slot, QueryNode* node);
int qrNodeFge(QuerySlot* slot, QueryNode* node);
int qrNodeNext(QuerySlot* slot, QueryNode* node);

// Tree build from a description item; the status goes to *status.
QueryNode* qrBuildNode(QuerySlot* slot, const uint8_t* item, const QueryKey* keys, size_t keyCount,
                       int* status);
QueryNode* qrNewAnd(QuerySlot* slot, QueryNode* a, QueryNode* b);
QueryNode* qrNewOr(QuerySlot* slot, QueryNode* a, QueryNode* b);
// The word tree of a CONTAINS text; null for an empty text or an error
// (in *status).
QueryNode* qrParseContains(QuerySlot* slot, const QueryKey& key, const WordBreakRules* rules, int* status);
