// Variables and parameters of a procedure: the compile-time entry of each
// DEFINE VARIABLE and DEFINE PARAMETER, the records that hold a routine's
// variables, initial values, and the r-code records written for them (the
// parameter chain, the shared-variable chains and, at finish, the variable
// record descriptors with the NO-UNDO variables' initial image).
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/rcode/rcode_layout.h"

struct ValueCell;

// Messages of the DEFINE statements.
inline constexpr int kMsgDefineNodeUnknown = 7;
inline constexpr int kMsgNoDataType = 176;
inline constexpr int kMsgNameAlreadyDefined = 218;
inline constexpr int kMsgUnknownDataType = 222;
inline constexpr int kMsgInitialValueRefused = 342;
inline constexpr int kMsgDecimalsTooMany = 343;
inline constexpr int kMsgCaseSensitiveNotCharacter = 535;
inline constexpr int kMsgInitialTooMany = 685;
inline constexpr int kMsgNoUndoTableField = 688;
inline constexpr int kMsgDuplicateTableField = 697;
inline constexpr int kMsgRawAttribute = 1843;
inline constexpr int kMsgParameterNotHere = 3337;
inline constexpr int kMsgReturnParameterNotHere = 3338;
inline constexpr int kMsgSecondReturnParameter = 3339;
inline constexpr int kMsgTypeGivenTwice = 3340;
inline constexpr int kMsgSharedInUnit = 3341;
inline constexpr int kMsgSharedInProcedure = 3342;
inline constexpr int kMsgLikeWidgetMissing = 3343;
inline constexpr int kMsgHandleNamedLikeFrame = 3345;
inline constexpr int kMsgMemptrTableField = 3347;
inline constexpr int kMsgMemptrOutputParameter = 3348;
inline constexpr int kMsgHandleInitial = 3349;
inline constexpr int kMsgExtentTooLarge = 3350;
inline constexpr int kMsgDecimalsNotDecimal = 3351;
inline constexpr int kMsgTriggerInExternal = 3353;
inline constexpr int kMsgSecondTrigger = 3354;
inline constexpr int kMsgMemptrAttribute = 3363;
inline constexpr int kMsgExternalTypeUnknown = 3383;
inline constexpr int kMsgTriggerOnHandle = 4692;
inline constexpr int kMsgLabelListOnParameter = 4983;
inline constexpr int kMsgParameterInFunction = 5666;
inline constexpr int kMsgSharedInFunction = 6410;
inline constexpr int kMsgValidateOnVariable = 7110;
inline constexpr int kMsgHelpOnVariable = 7111;
inline constexpr int kMsgTableHandleRefused = 7376;
inline constexpr int kMsgRewriteNoRoom = 719;
inline constexpr int kMsgTableHandleOption = 9028;
inline constexpr int kMsgTableHandleRecord = 9080;
inline constexpr int kMsgUndoableGlobalRefused = 9083;

// Node codes of the DEFINE statements.
inline constexpr int16_t kNodeDefineBuffer = 20051;
inline constexpr int16_t kNodeDefineVariable = 20052;
inline constexpr int16_t kNodeDefineStream = 20075;
inline constexpr int16_t kNodeDefineTempTable = 20100;
inline constexpr int16_t kNodeDefineFrame = 20102;
inline constexpr int16_t kNodeDefineParameter = 20104;
inline constexpr int16_t kNodeDefineParameterTable = 20566;

// Slots of a DEFINE VARIABLE or DEFINE PARAMETER node and of its options.
inline constexpr int kSlotName = 0, kSlotType = 1, kSlotOptions = 2, kSlotNew = 3, kSlotGlobal = 4,
                     kSlotShared = 5, kSlotMode = 6, kSlotTrigger = 11, kSlotLateType = 12,
                     kSlotTableHandle13 = 13, kSlotTableHandle14 = 14;
inline constexpr int kOptFormat = 0, kOptLabel = 1, kOptInitial = 2, kOptExtent = 3, kOptLike = 4,
                     kOptDecimals = 5, kOptNoUndo = 6, kOptColumnLabel = 7, kOptCaseSensitive = 8,
                     kOptValidate = 9, kOptViewAs = 14, kOptHelp = 29;

// Tokens the DEFINE trees carry.
inline constexpr int16_t kTokInput = 6028;
inline constexpr int16_t kTokOutput = 6049;
inline constexpr int16_t kTokInputOutput = 6110;
inline constexpr int16_t kTokNoUndo = 6311;
inline constexpr int16_t kTokTableHandle = 6831;

// Variable entry flags.
inline constexpr uint16_t kVarOrdinary = 0x0001;
inline constexpr uint16_t kVarExternalOutput = 0x0002;
inline constexpr uint16_t kVarTableField = 0x0008;
inline constexpr uint16_t kVarNoUndo = 0x0400;
inline constexpr uint16_t kVarDefinedHere = 0x0800;
inline constexpr uint16_t kVarCaseSensitive = 0x1000;
inline constexpr uint16_t kVarParameter = 0x2000;

// Sharing states.
inline constexpr int16_t kNotShared = 0, kShared = 1, kNewShared = 2, kNewGlobalShared = 3;

// Parameter mode bits.
inline constexpr uint8_t kModeInput = 1, kModeOutput = 2, kModeInputOutput = 4;
inline constexpr uint8_t kReturnMark = 16;

// The longest EXTENT and the most DECIMALS.
inline constexpr int kExtentMax = 28000;
inline constexpr int kDecimalsMax = 10;
inline constexpr int16_t kDecimalsZeroStored = 30;

// A text of a definition with the attributes of the string it came from.
struct AttrText {
  const char* text;
  TokenAttr attr;
};

// One compiled initial value (one per array element given).
struct InitialItem {
  InitialItem* next;
  ValueCell* cell;     // arena copy, itemDataSize bytes
  int16_t textHandle;  // a translatable CHARACTER string's text, else 0
};

struct LabelItem {
  LabelItem* next;
  AttrText label;
};

// One variable, parameter or temp-table field as the compiler keeps it.
struct VariableEntry {
  VariableEntry* next;
  const char* name;
  AttrText format;
  AttrText label;
  AttrText columnLabel;
  InitialItem* initialItems;
  const char* initialText;
  int16_t dataType;
  int16_t extent;
  int16_t position;
  TableEntry* sharingRecord;
  int16_t decimals;
  uint16_t nameHandle;
  int16_t scopeId;
  uint16_t flags;
  int16_t sharingState;
  BufferEntry* variableBuffer;
  int16_t widgetKind;
  void* widgetRecord;
  uint16_t interfaceFlags;
  LabelItem* labels;
  int16_t trigger;
  uint8_t declaredType;
  int16_t routineId;
  const char* typeAttribute;
  // Filled while the parameter is defined: its mode and RETURN mark.
  uint8_t parameterMode;
  uint8_t returnMark;
  // Set for an aggregate's hidden accumulator.
  struct Accumulator* accumulator;
};

// ---- DEFINE ------------------------------------------------------------------------

// Compiles one DEFINE statement node: 0; -1 after its message; -20 after a
// message that ends the statement at once.
int cmpDefineStmt(ParseNode* statement);
// A DEFINE VARIABLE node (also a temp-table's field) and a DEFINE PARAMETER
// node, with the results of cmpDefineStmt.
int cmpDefineVariable(ParseNode* statement);
int cmpDefineParameter(ParseNode* statement);
// Appends the parameter's records to the header's parameter chain; the
// caller fills the mode byte and bytes 5, 8 and 9.
int cmpAddParamRecord(VariableEntry* entry, ParamRecord** param, ParamVarRecord** variable);
// The sharing state of a DEFINE node from its NEW, GLOBAL and SHARED slots.
int16_t cmpSharingState(const ParseNode* statement);
// The routine's variable of that name (case and trailing blanks ignored).
VariableEntry* cmpFindVariable(const char* name);

// ---- Initial values, variable records, attributes ---------------------------------

// Compiles the text into a new initial item of the entry: 0, or -1 after
// message 342.
int cmpSetFieldInitial(const char* text, VariableEntry* entry, ParseNode* constant, const char* parseFormat);
// The current routine's record of NO-UNDO or undoable variables (a buffer
// without a table of its own), made on first use with its position counter at 2.
BufferEntry* cmpGetScopeRecord(bool noUndo);
// Copies a variable's definition (LIKE a variable): 0, or -1 after 3343.
int cmpCopyLikeVariable(VariableEntry* entry, const VariableEntry* source, bool takeExtent);
// Deep-copies a leaf's attribute block into the target.
void cmpCopyNodeAttr(TokenAttr* target, const TokenAttr* leaf);
// The validation text with one name replaced (not where another table than
// the qualifier qualifies it); null when the text does not use the name, or
// after message 719 when its scan buffers cannot be had.
const char* cmpRewriteValidation(const char* text, const char* oldName, const char* newName, const char* qualifier);
// External parameter types: the stored type of an external code, and the
// code of an external type name; both negative after message 3383.
int cmpMapExternalType(int code);
int cmpExternalTypeCode(const char* text);

// ---- Variable records at finish ------------------------------------------------------

inline constexpr int kNoUndoImageMax = 32000;
// The initial item of an element (1-based; 0 for a scalar): elements past
// the values given take the last one.
const InitialItem* cmpInitialItemOf(const VariableEntry* entry, int element);
// Whether a character initial text goes into the initial-value list (the
// runtime sets it from the text segment): always when the driver asks,
// else when it holds a byte of 0x80 or above.
bool cmpListsInitialText(const VariableEntry* entry, int32_t driverValue);
// Declares the entry's extent in a template record and stores its initial
// values there, element by element: false when the record refuses one.
bool cmpStoreInitials(uint8_t* image, int capacity, int* size, const VariableEntry* entry);
// Writes the descriptors of the routine's undoable and NO-UNDO variable
// records into the header: 0, or -1.
int rcwVariableRecords(ProcedureHeader* header);
