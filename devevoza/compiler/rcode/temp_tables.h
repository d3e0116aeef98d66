// Temp-tables and work-tables of a procedure: the DEFINE TEMP-TABLE,
// WORK-TABLE and STREAM statements, the definition each table keeps in the
// compile arena (fields, index rows, field descriptors, layout CRC-16), the
// indexes of a temp-table, and at procedure finish the r-code records the
// runtime builds the table from (template record, field descriptions,
// index descriptions, field-position map, initial-value list).
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/rcode/rcode_layout.h"

struct TableCacheEntry;
struct IndexCacheEntry;
struct IndexComponent;
struct DbCacheEntry;

// Messages of the table definitions.
inline constexpr int kMsgTemplateRefused = 142;
inline constexpr int kMsgTableNameDefined = 217;
inline constexpr int kMsgArrayInIndex = 370;
inline constexpr int kMsgStreamCount = 449;
inline constexpr int kMsgLikeTableMissing = 545;
inline constexpr int kMsgIndexComponentsMax = 454;
inline constexpr int kMsgStreamNameLong = 569;
inline constexpr int kMsgTableWithoutFields = 686;
inline constexpr int kMsgSharedBufferUnsharedTable = 687;
inline constexpr int kMsgNameTooLong = 1700;
inline constexpr int kMsgSharedBufferInProcedure = 3331;
inline constexpr int kMsgSharedBufferInUnit = 3332;
inline constexpr int kMsgBufferParameterNotHere = 3333;
inline constexpr int kMsgBufferParameterInProcedure = 3334;
inline constexpr int kMsgBufferParameterRefused = 7375;
inline constexpr int kMsgSharedBufferOverUnnamed = 5023;
inline constexpr int kMsgFieldsListOtherTable = 2376;
inline constexpr int kMsgUseIndexMissing = 3386;
inline constexpr int kMsgInactiveIndexInLike = 3388;
inline constexpr int kMsgForeignTypeInLike = 6898;
inline constexpr int kMsgTempTableInProcedure = 3355;
inline constexpr int kMsgWorkTableInProcedure = 3356;
inline constexpr int kMsgTempTableInUnit = 3357;
inline constexpr int kMsgWorkTableInUnit = 3358;
inline constexpr int kMsgStreamInProcedure = 3359;
inline constexpr int kMsgStreamInUnit = 3360;
inline constexpr int kMsgIndexComponentTwice = 3384;
inline constexpr int kMsgIndexFieldMissing = 3385;
inline constexpr int kMsgSecondPrimaryIndex = 3389;
inline constexpr int kMsgIndexNameTwice = 3390;
inline constexpr int kMsgWordIndexPrimary = 5393;
inline constexpr int kMsgWordIndexComponents = 5394;
inline constexpr int kMsgWordIndexUnique = 5395;
inline constexpr int kMsgWordIndexNotCharacter = 5396;
inline constexpr int kMsgLikeOtherKind = 5533;
inline constexpr int kMsgSharedBufferInFunction = 5667;
inline constexpr int kMsgTempTableInFunction = 6411;
inline constexpr int kMsgWorkTableInFunction = 6412;
inline constexpr int kMsgStreamInFunction = 6413;
inline constexpr int kMsgIndexWithoutComponents = 9029;

// Node codes and slots of DEFINE TEMP-TABLE / WORK-TABLE.
inline constexpr int kTtSlotName = 0, kTtSlotNoUndo = 1, kTtSlotLike = 2, kTtSlotNew = 3, kTtSlotGlobal = 4,
                     kTtSlotShared = 5, kTtSlotTempTable = 6, kTtSlotFields = 7, kTtSlotIndexes = 8,
                     kTtSlotUseIndex = 9, kTtSlotLabel = 12, kTtSlotValidate = 13, kTtSlotMarker = 14;

// TableEntry flags of a table definition.
inline constexpr int16_t kTtEntryFlags = 0x0248;
inline constexpr int16_t kTtEntryNewSharedFlags = 0x02c9;
inline constexpr int16_t kTtEntryNoUndo = 0x10;
inline constexpr int16_t kTtEntryShared = 0x21;
inline constexpr uint8_t kTtKindTempTable = 0x01;
inline constexpr uint8_t kTtKindGlobal = 0x10;

// Kind flags of a definition.
inline constexpr uint16_t kTtTempTable = 1024;
inline constexpr uint16_t kTtWorkTable = 512;
inline constexpr uint16_t kTtLikeNoUndo = 0x4000;

// Named-entry flag set by the marker option: the field name records are
// written for the table.
inline constexpr uint16_t kNamedFieldNames = 0x10;

// Index component orders.
inline constexpr uint8_t kOrderAscending = 105;
inline constexpr uint8_t kOrderDescending = 106;
inline constexpr uint8_t kOrderSourceKind = 107;
inline constexpr uint8_t kComponentAbbreviated = 0x02;
inline constexpr uint8_t kComponentEnd = 0x01;
inline constexpr int kIndexComponentsMax = 16;
inline constexpr int kIndexNameMax = 32;
// Index-row flags beyond the schema's: the default index.
inline constexpr uint8_t kIndexDefault = 0x10;

// Field descriptor flags.
inline constexpr uint8_t kDescField = 0x01;
inline constexpr uint8_t kDescCaseSensitive = 0x02;
inline constexpr uint8_t kDescWordIndex = 0x04;
inline constexpr uint8_t kDescOrdinaryIndex = 0x08;

// One field an index uses (12 bytes; the definition's array ends with a
// descriptor of position 0).
#pragma pack(push, 1)
struct TempFieldDesc {
  int32_t name;  // minus the field's name handle, or the schema field's record id
  uint8_t reserved[4];
  int16_t position;
  uint8_t dataType;
  uint8_t flags;  // kDesc*
};
#pragma pack(pop)
static_assert(sizeof(TempFieldDesc) == 12);

// The definition of one temp-table or work-table (compile arena). The index
// rows are the schema cache's index entries (component array, flags, name,
// number, component count), their components numbering field descriptors;
// all indexes share one component array, each index followed by an end entry.
struct TempTableDefinition {
  int64_t tempRecid;
  const DbCacheEntry* database;
  TempFieldDesc* fields;
  int16_t fieldDescCount;
  IndexCacheEntry* indexRows;  // ends with number -1, flag 0x80 and no components
  int16_t indexCount;
  IndexCacheEntry* primary;
  int16_t componentTotal;
  uint16_t kind;  // kTtTempTable or kTtWorkTable, kTtLikeNoUndo
  int16_t number;  // temp-table number, 1 up per procedure; 0 for a work-table
  const char* name;
  uint32_t likeCrc;
  const char* likeLabel;
  uint8_t flags;
  TableCacheEntry* likeSource;
  int16_t lastPosition;
  // The table as name resolution and index selection see it: a table of
  // the temp-table database whose index list gives field positions.
  TableCacheEntry* table;
  TableEntry* entry;
  uint16_t nameHandle;
};

// The state of the table whose field list is being compiled; DEFINE
// VARIABLE reads it for each field.
struct TempTableDefineState {
  int16_t sharingState;
  int16_t tableId;  // 0 when no table is being defined
  int16_t nextPosition;
  uint16_t crc;
  bool noUndo;
  bool tempTable;
  bool inFieldList;
};
TempTableDefineState& cmpTempTableState();
// Adds bytes to the running layout CRC-16 of the table being defined.
void cmpTempTableCrcAdd(const void* bytes, int length);

// ---- DEFINE TEMP-TABLE, WORK-TABLE, STREAM ---------------------------------------

// DEFINE TEMP-TABLE / WORK-TABLE (node 20100): 0, or -1 after its message;
// nothing of a failed definition stays in the routine's named entries.
int cmpDefineTempTable(ParseNode* statement);
// DEFINE BUFFER (node 20051) for a table definition of the routine chain
// or a database table: 0, -1 after its message, -20 for a shared buffer
// where none may be.
int cmpDefineBuffer(ParseNode* statement);
// DEFINE STREAM (node 20075): 0, or -1 after its message.
int cmpDefineStream(ParseNode* statement);
// The table definition of that name visible from the current routine.
NamedEntry* cmpFindTempTableDef(const char* name);

// ---- Indexes -----------------------------------------------------------------------

// The indexes being built for one DEFINE TEMP-TABLE.
struct TempIndexNode;
struct TempDescNode;
struct TempIndexContext {
  TempIndexNode* indexes;
  TempDescNode* descriptors;
  int16_t descriptorCount;
  int16_t tableId;
  const char* tableName;
  TempTableDefinition* definition;
};

// One index definition node (child 0 name, child 1 options, then the
// components): 0, or -1 after its message.
int cmpAddTempIndex(TempIndexContext* context, ParseNode* index);
// Copies the indexes of a LIKE source temp-table (all, or those of the
// USE-INDEX list, whose AS PRIMARY entry marks its copy primary) and its
// field descriptors: 0.
int cmpCopyTempTableIndexes(TempIndexContext* context, const TempTableDefinition* source, const ParseNode* useIndex);
// Copies every index of a LIKE database table (its _Index records): 0, or
// -1 after its message.
int cmpCopyTableIndexes(TempIndexContext* context, TableCacheEntry* table);
// Copies the index a USE-INDEX entry names (child 0 the name, child 1 set
// for AS PRIMARY): 0, or -1 after its message (3386 when the table has no
// such index).
int cmpCopyUseIndex(TempIndexContext* context, TableCacheEntry* table, const ParseNode* entry);
// Appends the index "default" over the hidden field past the table's fields.
void cmpAddDefaultIndex(TempIndexContext* context, int16_t fieldCount);
// The index rows, the component array and the descriptor array of the
// definition, and its primary index: 0, or -1 after its message.
int cmpFinishTempIndexes(TempIndexContext* context, TempTableDefinition* definition);
// The running CRC-16 continued over the definition's indexes.
uint16_t cmpTempIndexCrc(uint16_t crc, const TempTableDefinition* definition);

// ---- Records at procedure finish ------------------------------------------------------

// Writes every temp-table and work-table definition of the current routine:
// 0, or -1 (message 142 with the table name when the template refuses a
// system value).
int rcwTempTableDefs();
