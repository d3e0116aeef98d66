// The FROM list of an SQL query: joined groups flattened, each table
// reference made a buffer of the procedure (the sort list, one
// per query level), "*" expanded from the tables' field records, and the
// SQL rules on aggregates, GROUP BY, HAVING and ORDER BY.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/buffers.h"

struct MetaQuery;

// Messages.
inline constexpr int kMsgNameDefinedInBlock = 217;
inline constexpr int kMsgFromTableUnknown = 545;
inline constexpr int kMsgOrderWithoutOrder = 968;
inline constexpr int kMsgOrderPosition = 969;
inline constexpr int kMsgFieldOutsideAggregate = 972;
inline constexpr int kMsgGroupTwice = 1014;
inline constexpr int kMsgCheckOption = 1216;
inline constexpr int kMsgHavingAlone = 1360;
inline constexpr int kMsgOrderItemRefused = 1376;
inline constexpr int kMsgWhereAggregate = 1759;
inline constexpr int kMsgCorrelationReused = 4311;
inline constexpr int kMsgOnFirst = 4675;
inline constexpr int kMsgOrderTooMany = 4940;
inline constexpr int kMsgSelectListEmpty = 9981;

// Node codes of FROM lists and joins.
inline constexpr int16_t kNodeFromEntry = 10123;
inline constexpr int16_t kNodeLeftJoin = 20547;
inline constexpr int16_t kNodeRightJoin = 20548;
inline constexpr int16_t kNodeInnerJoin = 20549;
inline constexpr int16_t kNodeOuterJoin = 20550;
inline constexpr int16_t kNodeJoin = 20551;
inline constexpr int16_t kNodeJoinedGroup = 20552;
inline constexpr int16_t kNodeOnCondition = 20553;
inline constexpr int16_t kNodeJoinMember = 20554;
inline constexpr int16_t kNodeSubSelect = 20057;
inline constexpr int16_t kNodeSelectList = 20125;
inline constexpr int16_t kNodeDisplayItem = 20018;

// Slots of a FROM entry (10123).
inline constexpr int kFromName = 0, kFromWhere = 2, kFromJoinKind = 6, kFromOn = 7;

inline constexpr int kOrderItemsMax = 16;

// One table of one FROM list (compile arena); also linked into the compile
// context's list of the statement's references.
struct TableReference {
  TableReference* nextInStatement;
  int16_t level;
  const char* qualifier;   // the database's logical name, or the qualifier written
  const char* name;        // correlation name, else the table name; upper case
  NamedEntry* named;
  BufferEntry* buffer;
  TableEntry* tableEntry;
  void* cursorTable;       // dynamic cursors: the 10-byte cursor-table record
  const char* generatedKey;
};

// One table's field-list node: the field-use lists fill it.
struct FieldUseList;
struct FieldListNode {
  FieldListNode* next;
  TableCacheEntry* table;
  int16_t bufferNumber;
  FieldUseList* useLists;  // the field-use lists hanging from the node
};

// The table list of one query level (compile arena).
struct SortSpec {
  SortSpec* enclosing;
  int16_t level;  // 0 the outermost
  int16_t count;
  FieldListNode* fieldLists;
  TableReference** references;  // `count` of them, in FROM order
};

// Builds the table list of a FROM node in front of the chain: 0 or -1.
int cmpBuildSortSpec(ParseNode* from, SortSpec** chain, TableReference** all, int mode,
                     const char* generatedKey);
// The number of table references of a FROM node (group members one by one).
int cmpCountSortKeys(const ParseNode* from);
// 0 with the qualifier and name of the reference holding the named entry,
// 1 when no sort list holds it.
int cmpFindSortEntry(const NamedEntry* named, const char** qualifier, const char** name);
// Flattens joined groups into FROM entries of their own: 0, or -1 after
// message 4675.
int cmpValidateSortPhrase(ParseNode* from);
// Whether a _Field record is one a whole-record list leaves out: hidden,
// of the RECID type, or excluded by the database (unless the database
// keeps no such position).
bool cmpHiddenFieldRecord(MetaQuery* field, const DbCacheEntry* db);
// A select list (20125) of every field of every FROM table, or null.
ParseNode* cmpBuildSortFields(ParseNode* from);
// An ORDER BY or GROUP BY list with column positions replaced by copies of
// the select list's expressions: 0 or -1.
int cmpConvertOrderList(ParseNode* list, ParseNode* selectList, ParseNode** out);
// 1 when the tree references a database field outside aggregates.
int cmpHasDbFieldRef(const ParseNode* tree);

// What a SELECT query is taken apart into.
struct SortPhraseParts {
  ParseNode* selectList;
  int aggregates;        // aggregates of the select list
  ParseNode* where;      // the WHERE of the last table
  ParseNode* having;
  ParseNode* groupBy;
  ParseNode* orderBy;    // null when not passed on
  ParseNode* tail;
  uint16_t flags;        // kStatementDistinct
};
inline constexpr uint16_t kStatementDistinct = 0x0100;

// Takes a SELECT query (20038) apart: FROM list flattened and made
// buffers, "*" expanded, names resolved, the SQL rules checked. 0 or -1.
// `statement`, when given, is the query statement whose numbered parameter
// markers are bound before the names are resolved.
int cmpCompileSortPhrase(ParseNode* query, ParseNode** from, void* cursor, SortPhraseParts* parts, int mode,
                         ParseNode* statement = nullptr);
