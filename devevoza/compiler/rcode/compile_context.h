// The compile state of one procedure and the r-code it becomes: the
// session's compile context, the block state of the routine being compiled,
// the blocks and their compile-time scopes, UNDO phrases and their default
// condition actions, the procedure header's tables and the procedure finish.
// Compile records live in the session's compile arena (reset after every
// compile); r-code lives in the segment lists of the runtime.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/rcode/rcode_layout.h"

struct DbCacheEntry;
struct TableCacheEntry;
struct IndexCacheEntry;

// Messages.
inline constexpr int kMsgNoDefaultBlocks = 196;
inline constexpr int kMsgUndoNeedsUndoable = 169;
inline constexpr int kMsgNextNeedsIterating = 170;
inline constexpr int kMsgRetryOtherBlock = 168;
inline constexpr int kMsgNoBlockLabel = 209;
inline constexpr int kMsgNestedTransaction = 214;

// Keyword ids of the UNDO phrase.
inline constexpr int16_t kKwUndo = 6042;
inline constexpr int16_t kKwLeave = 6016;
inline constexpr int16_t kKwNext = 6015;
inline constexpr int16_t kKwRetry = 6043;
inline constexpr int16_t kKwReturn = 6219;
// Branch codes of the default ENDKEY and STOP actions.
inline constexpr int16_t kBranchEndkey = -2222;
inline constexpr int16_t kBranchStop = -6666;
inline constexpr int16_t kBranchQuit = -7777;

// Statement node codes that open blocks.
inline constexpr int16_t kNodeRepeat = 20003;
inline constexpr int16_t kNodeDo = 20006;
inline constexpr int16_t kNodeFor = 20007;
inline constexpr int16_t kNodeSelectLoop = 20038;

struct FrameEntry;
struct VariableEntry;
struct BufferEntry;

// A compile-time companion of a BlockRecord; lives until the arena reset.
struct ScopeRecord {
  ScopeRecord* nextSibling;
  ScopeRecord* outerScope;
  const char* label;
  FrameEntry* defaultFrame;
  const char* sourceName;
  int sourceLine;
  int16_t blockNode;
  void* breakGroups;
  BufferEntry* buffers;  // the buffer entries scoped here
  struct FrameNode* frames;
  ScopeRecord* children;
  void* bufferScopeNodes;
  uint8_t explicitTransaction;
  BlockRecord* block;
  void* savedPhraseContext;
  int16_t scopeBits;
};

// A frame as the compiler keeps it: its fields, number, name and where it
// is scoped. No screen is drawn from it; the frame table rows name it.
struct FrameField;
struct FrameEntry {
  FrameEntry* next;  // in the compile context's list, by number
  int16_t number;    // the frame's number within its routine
  ScopeRecord* scope;
  struct FrameAggregates* aggregates;  // labels and group nodes of its aggregates
  FrameField* fields;            // the body's fields, in the order added
  FrameField* headerFields;
  FrameField* backgroundFields;
  FrameField* hiddenFields;
  int16_t frameTag;              // 2: created by the frame lookup
  int16_t fieldCount;
  const char* name;              // "" for an unnamed frame
  int16_t headerFieldCount;
  uint16_t frameFlags;           // kFrame* bits
  uint32_t scopeFlags;           // kFrameScope* bits
  int16_t borrowCount;
  int16_t routineId;
  int16_t frameNumberAtCreation;
};
struct FrameNode {
  FrameNode* next;
  FrameEntry* frame;
  int16_t borrowedNumber;  // the frame's number in the borrowing routine
  uint8_t flags;           // 1: borrowed
};

// The compile state of one routine (here always the procedure itself).
struct BlockContext {
  BlockRecord* procedureBlock;
  ScopeRecord* procedureScope;
  ScopeRecord* currentScope;
  BlockRecord* currentBlock;
  void* currentPhraseContext;
  SegHandle* currentChain;
  const char* pendingLabel;
  int16_t nextBlockId;
  int16_t blockDepth;
  int16_t routineKind;  // 0 the procedure
  int16_t routineId;
  int16_t frameCount;
  int16_t recordPhraseCount;
  int16_t sharedObjectCount;
  int16_t queryCount;
  struct SharedObject* sharedObjects;
  struct QueryEntry* queries;  // newest first
  BlockContext* enclosing;
  FrameNode* definedFrames;  // frames defined but not yet scoped
  // Variables of the routine, in definition order, and the two records
  // that hold them (undoable and NO-UNDO), each with its next position.
  VariableEntry* variables;
  BufferEntry* undoBuffer;
  BufferEntry* noUndoBuffer;
  int16_t undoFieldCounter;
  int16_t noUndoFieldCounter;
  int16_t bufferCount;
  // Temp-table, work-table and named-buffer definitions of the routine.
  struct NamedEntry* namedEntries;
  // Group nodes of the routine's aggregates made so far.
  int16_t groupNodeCount;
};

// A shared user-interface object (menus); never created in this system.
struct SharedObject {
  SharedObject* next;
  const char* name;
  SharedObject* aliases;  // the row keeps the last one's name
  uint8_t kind;           // 1 or 2
  uint8_t flags;          // 1, and 2 = a reference to an entry defined elsewhere
  int16_t number;
  int16_t further;
  SharedObject* refersTo;
};

struct DbRefNode {
  DbRefNode* next;
  DbRefEntry* entry;
};

struct IndexReference {
  IndexReference* next;
  const IndexCacheEntry* index;
  int16_t tableId;
  int16_t indexNumber;
  int16_t id;  // 1-based
  const char* qualifier;
};

struct DataTypeName {
  DataTypeName* next;
  const char* name;
  int16_t code;
};

struct TableEntryNode {
  TableEntryNode* next;
  TableEntry* entry;
  const TableCacheEntry* table;
  const char* name;  // the text behind the entry's name handle
};

struct TableClone {
  TableClone* next;
  TableEntry* copy;
  const TableEntry* source;
};

// What the driver hands to every compile: set once per session.
struct CompileSessionSettings {
  const DbCacheEntry* tempTableDb = nullptr;  // database reference 0
  const char* procedureName = "";
  const char* textCodePage = "utf-8";          // code page named in the text block
  bool debugRecordsOff = false;
  // The database statements work on; none means no database is connected.
  const DbCacheEntry* currentDb = nullptr;
  // Off when the session converts no code pages: then a string constant
  // with bytes above 0x7f may still be folded at compile time.
  bool codePageConversion = true;
  // -noinactiveidx: index selection uses active indexes only.
  bool noInactiveIndexes = false;
  // -noreorder: a query over several tables keeps the order of its FROM list.
  bool noReorder = false;
  // -nojoinbysqldb and the index-hint switch: the QUERY-TUNING defaults.
  bool noJoinBySqlDb = false;
  bool noIndexHints = false;
  // -v6q: record phrases outside queries use a single index.
  bool singleIndexPhrases = false;
  // The record-lock code a new buffer starts with (0 when the session was
  // started with default locking turned off).
  int16_t defaultLockCode = 4;
};
CompileSessionSettings& cmpSessionSettings();

// The session's compile context, reused by every compile.
struct CompileContext {
  char* inputBuffer;
  TokenRecord* tokenRecord;
  Pool* treePool;
  void* statementRecord;
  int32_t driverValue;
  uint8_t* streamArea;  // 20 bytes: up to 5 entries {u16 name text, u8 sharing, u8 0}
  int16_t streamCount;
  int32_t dataBlockSize;
  BlockContext* outermost;
  BlockContext* current;
  TableEntryNode* tables;
  int16_t tableIdCounter;
  TableClone* clones;
  DbRefNode* dbRefs;
  IndexReference* indexRefs;
  int16_t indexRefCount;
  FrameEntry* frames;  // by number
  int16_t frameCount;
  int16_t hiddenFieldCount;  // hidden frame-field copies made so far
  DataTypeName* dataTypeNames;
  int16_t highestTable;
  // The error count is the front end's (cmpErrorState), reset by begin.
  uint8_t sqlMode;
  int16_t routineCounter;
  uint16_t flagWord;
  int16_t opcodeLevel;
  SegHandle debugRecord;
  SegHandle debugChain;  // the procedure's debugger records, newest first
  int32_t contextWord;
  uint16_t headerWord12;  // header 12, 50, 78 and 82: copied unchanged
  int16_t headerWord50;
  int16_t headerWord78;
  uint8_t headerByte82;
  int16_t tempTableCount;
  int16_t tempTableCount2;
  const char* procedureName;
  ProcedureHeader* header;
  SegHandle headerHandle;
  // The SQL statement in hand: an INSERT with a query waiting for its
  // rows, a view's check condition, the expression compiler's choice of
  // its type message, and the chain the start marker found.
  ParseNode* pendingInsert;
  const char* pendingCheckText;
  int32_t typeMessageChoice;
  SegHandle* bracketChain;
  // The FROM lists of the SQL statement in hand: its sort lists,
  // innermost first, and all its table references.
  struct SortSpec* sortSpecs;
  struct TableReference* tableRefs;
  // Special WHERE terms of the record phrase being compiled (USE-INDEX
  // cannot be combined with them).
  int16_t specialWhereTerms;
  // The keys of foreign fields (newest first) and their bytes so far, and
  // the field positions statements use, per table entry.
  struct ForeignKey* foreignKeys;
  int32_t foreignKeyBytes;
  struct FieldUse* fieldUses;
  // The bracket and index description index selection published for the
  // record in hand (none: null), and the text handle of its index hints.
  struct IndexBracket* currentBracket;
  struct IndexInfo* currentIndexInfo;
  SegHandle indexHintText;
  // CONTAINS terms of the record condition being walked.
  int16_t containsCount;
  // The identifiers of the procedure's loop and FIND actions.
  int16_t findCounter;
};

CompileContext* cmpContext();

// Appends a node at the end of a compile list linked through `next`.
template <class Node>
void cmpAppendNode(Node** head, Node* node) {
  while (*head) head = &(*head)->next;
  *head = node;
}
// The current routine's block state.
BlockContext* cmpBlockContext();
// Whether a SQL-compile flag is set for this compile.
bool cmpSqlCompile();

// ---- Procedure begin and finish ----------------------------------------------

// Clears the session's compile context and gives it a new routine state.
CompileContext* cmpNewContext(TokenRecord* tokenRecord);
int cmpBeginProcedure(TokenRecord* tokenRecord, Pool* treePool, ProcedureHeader** header,
                      uint8_t* streamArea, void* statementRecord, int32_t driverValue,
                      int debugOff, int digest);
// The text block (heap, utHeapFree) is given only without a SQL-compile flag.
int cmpFinishProcedure(ProcedureHeader* header, char** textBlock);
int cmpWriteBlock(ScopeRecord* scope, ProcedureHeader* header, int16_t* low, int16_t* high);
// Forgets the session's compile context (its arena is gone).
void cmpForgetContext();
// The locator's compile step (CrCompileHook) over a procedure source file:
// 0, or -202 after the compiler's messages. The session's start-up
// installs it with cmpInstallCompileHook.
int cmpCompileFile(const char* path, const char* name);
void cmpInstallCompileHook();

// ---- Blocks ------------------------------------------------------------------

// A new block record (single pass, empty bounds) and its scope.
ScopeRecord* cmpNewBlockScope();
int cmpOpenBlock();
void cmpEndBlock();
// Appends an expression statement (node 20573); the expression compiler is
// not built yet, so this ends the compile.
int cgExprAction(ParseNode* statement);
// The default ERROR, ENDKEY and STOP chains and the default frame.
int cmpEnsureBlocks(BlockRecord* block);
// Chain 0..3 (ERROR, ENDKEY, STOP, QUIT) of the current block, or -1 for
// chain 0 of the procedure block; with a phrase the UNDO phrase is compiled.
int cmpAppendBlockChain(ParseNode* phrase, int chain);
// The statement's frame (frames.h).
FrameEntry* cmpFindFrame(ParseNode* phrase, const char* name, int kind);
ScopeRecord* cmpScopeOf(const BlockRecord* block);

// ---- UNDO phrase ---------------------------------------------------------------

int cqUndoPhrase(SegHandle* chain, ParseNode* phrase, int condition);
BlockRecord* cqBlockByLabel(ParseNode* label, ScopeRecord* from);
int cqBranchCheck(const BlockRecord* block, int branch);

// ---- Tables, database references, index references -------------------------------

void cmpInitDataTypeNames(CompileContext* context);
const char* cmpLookupAttrValue(int code, CompileContext* context);
uint8_t cmpNameAttrByte(const char* name, CompileContext* context);
int cmpSameNameAttr(const char* first, const char* second, CompileContext* context);
DbRefEntry* cmpGetDbRefEntry(const DbCacheEntry* db, const char* name);
int cmpDbRefIdByName(const DbCacheEntry* db);
void cmpLinkTableEntry(TableEntry* entry, const TableCacheEntry* table);
// The procedure's TableEntry of the table (reused when one matches, else
// new), registered under the qualifier or the database's logical name.
struct NamedEntry;
TableEntry* cmpGetTableEntry(TableCacheEntry* table, NamedEntry* named, const char* qualifier,
                             bool transient);
// A copy of the entry under the next table id (a record phrase's own slot).
int cmpCloneTableEntry(const TableEntry* source, const TableCacheEntry* table);
// The field list of a database table, loaded into the schema cache on first
// use (a temp-table's or work-table's fields are the procedure's own, so it
// has none): 0, or the schema cache's status when the fields cannot be read.
int cmpLoadTableFields(TableCacheEntry* table);

// ---- Shared objects ------------------------------------------------------------------

inline constexpr size_t kSharedRowBytes = 12;
SharedObject* cmpAddSharedRef(SharedObject* found);
int rcwSharedTable(uint8_t* rows, int actionSegment);

// ---- Debugger records ------------------------------------------------------------------

struct DebugList {
  DebugList* next;
  int16_t value;
};
void cmpWriteDebugList(const DebugList* list, SegHandle record);
