// DEFINE VARIABLE and DEFINE PARAMETER: the checks of the statement, the
// variable entry in the current routine, its storage position in one of the
// routine's two variable records, and the r-code records of parameters,
// shared and MEMPTR variables.
#include <cstdlib>
#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/value_cells.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/ident_check.h"
#include "devevoza/support/text.h"

namespace {

// Helpers return 0 to let the definition go on and kDefineFailed to end it. Callers test only for
// non-zero, and a helper that fails has normally reported its own message or left that to the
// function it called.
constexpr int kDefineFailed = -1;
// Returned only for a TABLE-HANDLE parameter refused by the header flag. It differs from
// kDefineFailed so that a caller can tell the two outcomes apart.
constexpr int kDefineEndsStatement = -20;
// Compared with >=, not tested as a bit: a defineFlags value of 32, 40 or 64 all count as
// restricted.
constexpr uint8_t kDefineFlagsRestricted = 32;
// A single bit with two uses here: it refuses TABLE-HANDLE parameters, and NEW GLOBAL SHARED
// variables that lack NO-UNDO.
constexpr uint8_t kDefineFlagTableHandleOff = 0x08;
constexpr int16_t kTokHandle = 3546;
// The large-object types, which only database fields have.
constexpr int kTypeLargeBinary = 18;
constexpr int kTypeLargeCharacter = 19;
constexpr size_t kTableHandlePrefix = 6;  // "TABLE-"

// Only leaves carry a token, so a null or interior node yields null instead of reaching leafToken.
const TokenAttr* leafAttr(const ParseNode* node) {
  return node && !isInteriorNode(node) ? leafToken(node)->attr : nullptr;
}

bool isHandleType(int type) { return type == kTypeHandle || type == kTypeComHandle; }
bool refusesAttributes(int type) { return type == kTypeRaw || type == kTypeRowid; }

// FORMAT, LABEL, COLUMN-LABEL and INITIAL are refused on RAW and ROWID
// (1843) and on MEMPTR (3363).
bool attributeRefused(int type) {
  // The message is issued here, so callers only have to return failure. Calling this twice for one
  // statement would report the same refusal twice.
  if (refusesAttributes(type)) {
    msgn(kMsgRawAttribute);
    return true;
  }
  if (type == kTypeMemptr) {
    msgn(kMsgMemptrAttribute);
    return true;
  }
  return false;
}

// Copies the text into compile-session storage, so the entry does not depend on the leaf's own
// text. Without a token attribute, attr stays zeroed.
AttrText attrTextOf(const ParseNode* leaf) {
  AttrText out{};
  const char* text = cmpLeafText(leaf);
  out.text = sessCopyCompile(text);
  if (const TokenAttr* attr = leafAttr(leaf)) cmpCopyNodeAttr(&out.attr, attr);
  return out;
}

// Walks the header's parameter records, which are linked by segment handles rather than pointers;
// each handle has to be resolved through rcInitValPtr, and a null result ends the walk.
bool returnMarked() {
  const ProcedureHeader* header = cmpContext()->header;
  for (auto* param = static_cast<const ParamRecord*>(rcInitValPtr(header->paramChain)); param;
       param = static_cast<const ParamRecord*>(rcInitValPtr(param->next)))
    if (param->returnMark == kReturnMark) return true;
  return false;
}

// Step 5 of the duplicate check: an entry of one of the routine's own
// variable records or an imported SHARED variable is a redefinition; an
// entry with the same scope id a duplicate field.
int duplicateCheck(const BlockContext* routine, const VariableEntry* entry, const ParseNode* nameLeaf) {
  // Runs before the new entry has storage, so its variableBuffer cannot be used; only the buffers
  // of the earlier entries are compared with those of the routine.
  for (const VariableEntry* other = routine->variables; other; other = other->next) {
    if (utStrCmpNoCaseTrim(other->name, entry->name) != 0) continue;
    // The null test matters because SHARED variables and table fields get no variableBuffer.
    // Without it, such an entry would count as the routine's own whenever one of the routine's
    // buffers is null too.
    const bool ownRecord = other->variableBuffer &&
                           (other->variableBuffer == routine->undoBuffer || other->variableBuffer == routine->noUndoBuffer);
    // kVarOrdinary keeps out the fields of a SHARED temp-table: they take the table's sharing
    // state but carry kVarTableField instead.
    const bool importedShared = (other->flags & kVarOrdinary) && other->sharingState == kShared;
    if (!(entry->flags & kVarTableField) && (ownRecord || importedShared)) {
      // Moves the reported source position to the name itself, so the message does not point at
      // wherever the parser has got to.
      if (nameLeaf && !isInteriorNode(nameLeaf)) {
        const SourceToken* token = leafToken(nameLeaf);
        cmpsrcSetLineInfo(token->line, token->column, token->offset);
      }
      msgn(kMsgNameAlreadyDefined, {entry->name});
      return kDefineFailed;
    }
    // A table field already carries its table's id here, while an ordinary variable still has -1.
    // Field "n" therefore collides with another "n" of table 3 when its own table is 3, but not
    // when it is 4.
    if (other->scopeId == entry->scopeId) {
      msgn(kMsgDuplicateTableField, {entry->name});
      return kDefineFailed;
    }
  }
  return 0;
}

// Step 10: a data type, and one a program variable can have.
int checkDataType(const VariableEntry* entry) {
  // The type is still 0 when the statement had no type child, because dataTypeOf is then not
  // called.
  if (entry->dataType == 0) {
    msgn(kMsgNoDataType);
    return kDefineFailed;
  }
  if (entry->dataType == kTypeLargeBinary || entry->dataType == kTypeLargeCharacter) {
    msgt("%s has unsupported datatype for temp-table or program variable", {entry->name});
    return kDefineFailed;
  }
  // Frame-table entries of kind 10 come only from DEFINE FRAME, which no
  // statement of this system reaches, so a HANDLE cannot collide with one.
  return 0;
}

// Step 8 and 9: the AS type by name; external types only in kind-64 routines.
int dataTypeOf(const BlockContext* routine, const char* name, VariableEntry* entry) {
  // Standard type names are tried first in every routine. Only in a kind-64 routine does an
  // unknown name get a second chance as an external type.
  int code = dtCodeOfName(name);
  const bool external = routine->routineKind == 64;
  if (code <= 0) {
    if (!external) {
      msgn(kMsgUnknownDataType, {name});
      return kDefineFailed;
    }
    code = cmpExternalTypeCode(name);
    if (code <= 0) return kDefineFailed;
  }
  // Two codes are kept: declaredType is what the statement named, dataType what the variable is
  // stored as. They can differ only in kind-64 routines, where cmpMapExternalType also runs on
  // standard types. The parameter record later takes declaredType, its variable record dataType.
  entry->declaredType = static_cast<uint8_t>(code);
  entry->dataType = static_cast<int16_t>(code);
  if (external) {
    const int stored = cmpMapExternalType(code);
    if (stored < 0) return kDefineFailed;
    entry->dataType = static_cast<int16_t>(stored);
  }
  return 0;
}

// Step 12: the next position of the variable record of the entry's kind.
void assignStorage(BlockContext* routine, VariableEntry* entry) {
  // SHARED and NEW GLOBAL SHARED variables take no position in the routine's records. Their
  // scopeId stays -1 until sharingRecords gives them a table id.
  if (entry->sharingState != kNotShared && entry->sharingState != kNewShared) return;
  const bool noUndo = (entry->flags & kVarNoUndo) != 0;
  BufferEntry* buffer = cmpGetScopeRecord(noUndo);
  // Undoable and NO-UNDO variables are numbered separately. With the undo counter at 3, an
  // undoable variable gets position 3 and leaves 4, while the no-undo counter does not move.
  int16_t& counter = noUndo ? routine->noUndoFieldCounter : routine->undoFieldCounter;
  entry->variableBuffer = buffer;
  entry->scopeId = buffer->tableId;
  entry->position = counter++;
}

// Steps 14 and 16: format and labels.
int formatAndLabels(const ParseNode* options, VariableEntry* entry) {
  if (const ParseNode* format = cmpChild(options, kOptFormat)) {
    // The type is checked before the format is, so RAW, ROWID and MEMPTR report that the attribute
    // is refused rather than a bad format.
    if (attributeRefused(entry->dataType)) return kDefineFailed;
    entry->format = attrTextOf(format);
    if (fmValidate(entry->dataType, entry->format.text) != 0) return kDefineFailed;
  } else if (!entry->format.text) {
    entry->format.text = fmDefaultFormat(entry->dataType);
  }
  const ParseNode* columnLabel = cmpChild(options, kOptColumnLabel);
  const ParseNode* label = cmpChild(options, kOptLabel);
  // One call covers both options, so a statement with LABEL and COLUMN-LABEL gets a single
  // message.
  if ((columnLabel || label) && attributeRefused(entry->dataType)) return kDefineFailed;
  if (columnLabel) entry->columnLabel = attrTextOf(columnLabel);
  // An interior node is a list of labels, each kept as an item of its own. On a parameter the list
  // is reported and dropped, but the definition goes on.
  if (label && isInteriorNode(label)) {
    if (entry->flags & kVarParameter) {
      msgn(kMsgLabelListOnParameter);
    } else {
      for (int i = 0; i < label->count; ++i) {
        if (!label->children[i]) continue;
        auto* item = static_cast<LabelItem*>(sessAllocCompile(sizeof(LabelItem)));
        item->label = attrTextOf(label->children[i]);
        cmpAppendNode(&entry->labels, item);
      }
    }
  } else if (label) {
    entry->label = attrTextOf(label);
  }
  // Also reached after a label list, which fills entry->labels and not entry->label, so the name
  // serves as the single label there as well.
  if (!entry->label.text) entry->label.text = entry->name;
  return 0;
}

// Steps 17 and 18: the initial values and the extent.
int initialAndExtent(const ParseNode* options, VariableEntry* entry) {
  const int type = entry->dataType;
  // For these types the constant is converted without a format; the others pass the entry's
  // format, which is why formatAndLabels must run first.
  const bool noParseFormat = type == kTypeCharacter || type == kTypeRaw || type == kTypeMemptr ||
                             type == kTypeRowid || type == 9;
  const char* parseFormat = noParseFormat ? nullptr : entry->format.text;
  const ParseNode* initial = cmpChild(options, kOptInitial);
  // An imported SHARED variable compiles no initial value. A table field does, even when its table
  // is SHARED.
  const bool compiles = entry->sharingState != kShared || (entry->flags & kVarTableField);
  ParseNode* firstConstant = nullptr;
  if (initial) {
    if (attributeRefused(type)) return kDefineFailed;
    if (isHandleType(type)) {
      msgn(kMsgHandleInitial);
      // The definition goes on as if INITIAL had not been given: the type's default applies below,
      // and the count of constants is skipped.
      initial = nullptr;
    } else {
      firstConstant = cmpChild(initial, 0);
      entry->initialText = cmpLeafText(firstConstant);
      entry->initialItems = nullptr;
    }
  }
  if (!entry->initialText && !entry->initialItems) {
    const char* text = fmDefaultInitial(type);
    // A type without a default initial text starts as "?", the unknown value.
    entry->initialText = text ? text : "?";
  }
  // Sets the first element, from the first constant or from the default text; firstConstant is
  // null in the latter case.
  if (entry->initialText && compiles &&
      cmpSetFieldInitial(entry->initialText, entry, firstConstant, parseFormat) != 0)
    return kDefineFailed;

  if (const ParseNode* extent = cmpChild(options, kOptExtent)) {
    const long value = std::strtol(cmpLeafText(extent), nullptr, 10);
    // The limit is tested on the long value, before the cast to int16_t could cut it down to a
    // number that looks valid.
    if (value > kExtentMax) {
      msgn(kMsgExtentTooLarge, {kExtentMax});
      return kDefineFailed;
    }
    entry->extent = static_cast<int16_t>(value);
  }
  // More constants than elements is refused with or without EXTENT.
  if (!compiles || !initial) return 0;
  // Empty children are not counted. EXTENT 3 with four constants is refused, and so are two
  // constants when the extent is 0 or 1.
  int constants = 0;
  for (int i = 0; i < initial->count; ++i)
    if (initial->children[i]) ++constants;
  if ((entry->extent >= 2 && constants > entry->extent) || (entry->extent < 2 && constants > 1)) {
    msgn(kMsgInitialTooMany, {entry->name});
    return kDefineFailed;
  }
  // Starts at 1 because the first constant was set above. With EXTENT 5 and two constants the loop
  // runs once, so no constant is compiled here for the last three elements.
  for (int i = 1; i < initial->count && i < entry->extent; ++i) {
    ParseNode* constant = initial->children[i];
    if (constant && cmpSetFieldInitial(cmpLeafText(constant), entry, constant, parseFormat) != 0) return kDefineFailed;
  }
  return 0;
}

// Step 19: DECIMALS, CASE-SENSITIVE, and the options this system has no
// compiler for.
int furtherOptions(const ParseNode* options, VariableEntry* entry) {
  if (cmpChild(options, kOptViewAs)) {
    cmpStopNotBuilt("The VIEW-AS phrase of a variable");
    return kDefineFailed;
  }
  if (const ParseNode* decimals = cmpChild(options, kOptDecimals)) {
    // This only reports; the value is still checked against the maximum and stored.
    if (entry->dataType != kTypeDecimal) msgn(kMsgDecimalsNotDecimal);
    const long value = std::strtol(cmpLeafText(decimals), nullptr, 10);
    if (value > kDecimalsMax) {
      msgn(kMsgDecimalsTooMany);
      return kDefineFailed;
    }
    // DECIMALS 2 is stored as 2, but DECIMALS 0 as kDecimalsZeroStored, so an explicit zero is
    // never written as a plain 0.
    entry->decimals = static_cast<int16_t>(value == 0 ? kDecimalsZeroStored : value);
  }
  // A second child marks the negated form, which clears the flag; otherwise the option sets it. On
  // a type other than CHARACTER the option is reported and ignored.
  if (const ParseNode* caseSensitive = cmpChild(options, kOptCaseSensitive)) {
    if (entry->dataType != kTypeCharacter) {
      msgn(kMsgCaseSensitiveNotCharacter);
    } else if (cmpChild(caseSensitive, 1)) {
      entry->flags &= static_cast<uint16_t>(~kVarCaseSensitive);
    } else {
      entry->flags |= kVarCaseSensitive;
    }
  }
  // VALIDATE and HELP belong to table fields; the runtime of this system
  // shows no help text and a field's validation is read from the schema.
  const bool tableField = (entry->flags & kVarTableField) != 0;
  if (cmpChild(options, kOptValidate) && !tableField) {
    msgn(kMsgValidateOnVariable);
    return kDefineFailed;
  }
  if (cmpChild(options, kOptHelp) && !tableField) {
    msgn(kMsgHelpOnVariable);
    return kDefineFailed;
  }
  // These options are looked up by slot number; the first one present stops the definition.
  for (int slot : {12, 13, 18, 19, 21, 22, 25, 28, 34})
    if (cmpChild(options, slot)) {
      cmpStopNotBuilt("A user-interface option of a variable");
      return kDefineFailed;
    }
  return 0;
}

// Each call allocates a new record in the initial-value segment. The position is copied as it
// stands, so a NEW SHARED variable must have been through assignStorage first.
SharedVarRecord* newSharedVarRecord(const VariableEntry* entry) {
  auto* record = static_cast<SharedVarRecord*>(rcInitValAlloc(sizeof(SharedVarRecord)));
  record->name = entry->nameHandle;
  record->position = entry->position;
  record->extent = entry->extent;
  record->dataType = static_cast<uint8_t>(entry->dataType);
  record->noUndo = (entry->flags & kVarNoUndo) ? 1 : 0;
  return record;
}

// Step 20: the records of shared variables.
int sharingRecords(VariableEntry* entry) {
  // NEW SHARED needs only a record on the header's chain, since its storage is in the routine's
  // own record. SHARED and NEW GLOBAL SHARED also get a table entry, and the id of that entry
  // becomes their scopeId. An unshared variable passes through unchanged.
  CompileContext* context = cmpContext();
  ProcedureHeader* header = context->header;
  if (entry->sharingState == kNewShared) {
    rcInitValChainAppend(&header->sharedChain, newSharedVarRecord(entry));
    return 0;
  }
  if (entry->sharingState == kNewGlobalShared) {
    if (!(entry->flags & kVarNoUndo) && (header->defineFlags & kDefineFlagTableHandleOff)) {
      msgn(kMsgUndoableGlobalRefused);
      return kDefineFailed;
    }
    SharedVarRecord* record = newSharedVarRecord(entry);
    rcInitValChainAppend(&header->globalSharedChain, record);
    // Copies each initial cell into the segment, so the global record holds its own values. The
    // first handle of the link is left to the chain, the second points to the copied cell.
    for (const InitialItem* item = entry->initialItems; item; item = item->next) {
      const size_t size = cmpCellSize(item->cell);
      auto* link = static_cast<SegHandle*>(rcInitValAlloc(2 * sizeof(SegHandle)));
      auto* copy = static_cast<uint8_t*>(rcInitValAlloc(size));
      std::memcpy(copy, item->cell, size);
      link[1] = rcInitValHandle(copy);
      rcInitValChainAppend(&record->initialValues, link);
    }
  }
  if (entry->sharingState == kShared) entry->initialItems = nullptr;
  if (entry->sharingState != kShared && entry->sharingState != kNewGlobalShared) return 0;
  auto* table = static_cast<TableEntry*>(rcInitValAlloc(sizeof(TableEntry)));
  // A NEW GLOBAL SHARED variable gets a second record here, separate from the one on
  // globalSharedChain.
  table->sharedVar = rcInitValHandle(newSharedVarRecord(entry));
  // The id comes from the context's table counter, so the variable is addressed like a table of
  // its own instead of by a position in the routine's records.
  table->tableId = context->tableIdCounter++;
  cmpLinkTableEntry(table, nullptr);
  entry->scopeId = table->tableId;
  entry->sharingRecord = table;
  return 0;
}

// Step 24: MEMPTR variables that are not parameters get a record of their own.
void memptrRecord(const BlockContext* routine, const VariableEntry* entry) {
  // Parameters are described by their parameter records, and an imported SHARED MEMPTR is left
  // out. NEW GLOBAL SHARED ones go on the global chain, the rest on memptrChain.
  if (entry->dataType != kTypeMemptr || (entry->flags & kVarParameter) || entry->sharingState == kShared) return;
  ProcedureHeader* header = cmpContext()->header;
  auto* record = static_cast<MemptrVarRecord*>(rcInitValAlloc(sizeof(MemptrVarRecord)));
  record->name = entry->nameHandle;
  record->position = entry->position;
  record->sharingState = entry->sharingState;
  record->routineId = routine->routineId;
  record->extent = entry->extent;
  rcInitValChainAppend(entry->sharingState == kNewGlobalShared ? &header->globalMemptrChain : &header->memptrChain,
                       record);
}

// The variable steps shared by DEFINE VARIABLE and DEFINE PARAMETER.
int defineVariable(ParseNode* statement, bool parameter, uint8_t mode, uint8_t returnMark, uint16_t presetFlags) {
  // Builds one entry step by step and appends it to the routine's variables only after the checks
  // have passed, so cmpFindVariable cannot find a refused definition. Temp-table fields take the
  // same path while inFieldList is set, but leave it before the sharing, parameter and MEMPTR
  // records.
  BlockContext* routine = cmpBlockContext();
  CompileContext* context = cmpContext();
  TempTableDefineState& table = cmpTempTableState();
  const bool tableField = table.inFieldList;
  const int16_t sharing = tableField ? table.sharingState : cmpSharingState(statement);
  // Sharing is allowed only in the routine of kind 0; the kind of any other routine merely selects
  // the message.
  if (!tableField && routine->routineKind != 0 && sharing != kNotShared) {
    const int kind = routine->routineKind;
    const int message = kind == 128                ? kMsgSharedInFunction
                        : (kind == 1 || kind == 64) ? kMsgSharedInProcedure
                                                    : kMsgSharedInUnit;
    msgn(message);
    return kDefineFailed;
  }
  auto* entry = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
  entry->sharingState = sharing;
  entry->scopeId = -1;
  entry->flags = static_cast<uint16_t>(kVarOrdinary | presetFlags);
  entry->parameterMode = mode;
  entry->returnMark = returnMark;
  const ParseNode* options = cmpChild(statement, kSlotOptions);
  if (tableField) {
    // A table field takes the table's id and NO-UNDO; it cannot set its own.
    entry->scopeId = table.tableId;
    // Assigns rather than adds, so kVarOrdinary and the preset flags are dropped for a table
    // field.
    entry->flags = static_cast<uint16_t>(kVarTableField | (table.noUndo ? kVarNoUndo : 0));
    if (cmpChild(options, kOptNoUndo)) {
      msgn(kMsgNoUndoTableField);
      return kDefineFailed;
    }
  } else if (cmpChild(options, kOptNoUndo)) {
    entry->flags |= kVarNoUndo;
  }

  const ParseNode* nameLeaf = cmpChild(statement, kSlotName);
  const char* name = cmpLeafText(nameLeaf);
  entry->name = rcTextAdd(nullptr, name);
  if (!entry->name) return kDefineFailed;
  // The r-code records store this handle; the pointer in entry->name serves the compiler's own
  // comparisons.
  entry->nameHandle = rcTextHandle(entry->name);
  entry->routineId = routine->routineId;
  // Comes before any storage is assigned, so a duplicate name uses up no position.
  if (duplicateCheck(routine, entry, nameLeaf) != 0) return kDefineFailed;
  if (utCheckIdent(name, 0) != 0) return kDefineFailed;
  if (cmpChild(options, kOptLike)) {
    cmpStopNotBuilt("LIKE in a variable definition");
    return kDefineFailed;
  }
  if (const ParseNode* type = cmpChild(statement, kSlotType); type && dataTypeOf(routine, cmpLeafText(type), entry) != 0)
    return kDefineFailed;
  if (tableField && entry->dataType == kTypeMemptr) {
    msgn(kMsgMemptrTableField);
    return kDefineFailed;
  }
  if (checkDataType(entry) != 0) return kDefineFailed;

  entry->typeAttribute = cmpLookupAttrValue(entry->dataType, context);
  // Has to precede assignStorage, which picks the record and the counter by this flag: a MEMPTR
  // always lands in the NO-UNDO record, whether or not the option was written.
  if (entry->dataType == kTypeMemptr) entry->flags |= kVarNoUndo;
  if (routine->routineKind == 64 && entry->dataType != kTypeMemptr &&
      (mode == kModeOutput || mode == kModeInputOutput))
    entry->flags |= kVarExternalOutput;
  if (tableField) {
    // Fields are numbered within their table, not within the routine. The type goes into the
    // table's checksum as two bytes, high byte first: type 4 adds 00 04.
    entry->position = table.nextPosition++;
    uint8_t type[2];
    putU16BE(type, static_cast<uint16_t>(entry->dataType));
    cmpTempTableCrcAdd(type, sizeof type);
  } else {
    assignStorage(routine, entry);
  }
  if (sharing != kShared) entry->flags |= kVarDefinedHere;
  // The test above skips MEMPTR, so the flag can only come from defineParameter, when the
  // statement gave a type in both places. It is reported and cleared, and the definition
  // continues.
  if (routine->routineKind == 64 && entry->dataType == kTypeMemptr && (entry->flags & kVarExternalOutput)) {
    msgn(kMsgMemptrOutputParameter);
    entry->flags &= static_cast<uint16_t>(~kVarExternalOutput);
  }
  // Must be set before formatAndLabels, which refuses a label list on a parameter by this flag;
  // memptrRecord reads it too.
  if (parameter) entry->flags |= kVarParameter;
  if (formatAndLabels(options, entry) != 0) return kDefineFailed;
  if (initialAndExtent(options, entry) != 0) return kDefineFailed;
  if (furtherOptions(options, entry) != 0) return kDefineFailed;
  if (tableField) {
    // The table writes the records of its fields at finish.
    cmpAppendNode(&routine->variables, entry);
    return 0;
  }
  if (sharingRecords(entry) != 0) return kDefineFailed;

  if (parameter) {
    ParamRecord* param = nullptr;
    ParamVarRecord* variable = nullptr;
    // Placed after assignStorage and sharingRecords because the parameter's variable record copies
    // the position and scopeId as they are at this moment.
    if (cmpAddParamRecord(entry, &param, &variable) != 0) return kDefineFailed;
    param->mode = mode;
    param->flag = (entry->flags & kVarExternalOutput) ? 1 : 0;
    param->dataType = entry->declaredType;
    param->returnMark = returnMark;
  }
  // A trigger phrase ends the definition in every case; the type and the routine kind decide only
  // which message appears.
  if (cmpChild(statement, kSlotTrigger)) {
    if (isHandleType(entry->dataType)) {
      msgn(kMsgTriggerOnHandle);
    } else if (routine->routineKind == 64) {
      msgn(kMsgTriggerInExternal);
    } else {
      cmpStopNotBuilt("The trigger phrase of a variable");
    }
    return kDefineFailed;
  }
  cmpAppendNode(&routine->variables, entry);
  memptrRecord(routine, entry);
  return 0;
}

// The steps of DEFINE PARAMETER before the variable steps.
int defineParameter(ParseNode* statement) {
  BlockContext* routine = cmpBlockContext();
  const ProcedureHeader* header = cmpContext()->header;
  const int kind = routine->routineKind;
  // Kinds 1 and 64 are exempt, so their parameters are accepted even in a restricted procedure.
  if (header->defineFlags >= kDefineFlagsRestricted && kind != 1 && kind != 64) {
    msgn(kMsgParameterNotHere);
    return kDefineFailed;
  }
  if (kind == 2 || kind == 4 || kind == 8 || kind == 128) {
    const int message = kind == 128 ? kMsgParameterInFunction : kMsgParameterNotHere;
    msgn(message);
    return kDefineFailed;
  }
  // A parameter without a mode is INPUT.
  uint8_t mode = kModeInput;
  uint8_t returnMark = 0;
  if (const ParseNode* modeLeaf = cmpChild(statement, kSlotMode)) {
    switch (modeLeaf->code) {
      case kTokInput: mode = kModeInput; break;
      case kTokOutput: mode = kModeOutput; break;
      case kTokInputOutput: mode = kModeInputOutput; break;
      default:
        // Any other mode token is a return parameter. Only a kind-64 routine may have one, and
        // only once; it is handled as OUTPUT and told apart by returnMark.
        if (kind != 64) {
          msgn(kMsgReturnParameterNotHere);
          return kDefineFailed;
        }
        if (returnMarked()) {
          msgn(kMsgSecondReturnParameter);
          return kDefineFailed;
        }
        mode = kModeOutput;
        returnMark = kReturnMark;
    }
  }
  uint16_t flags = 0;
  // The type may stand in a later slot. If it is the only one, it is moved to the usual slot, so
  // that the code below and defineVariable look in one place. Two types are accepted only in kind
  // 64, where the pair marks external output and the usual slot supplies the type.
  if (ParseNode* lateType = cmpChild(statement, kSlotLateType)) {
    if (cmpChild(statement, kSlotType)) {
      if (kind != 64) {
        msgn(kMsgTypeGivenTwice);
        return kDefineFailed;
      }
      flags |= kVarExternalOutput;
    } else {
      statement->children[kSlotType] = lateType;
    }
  }
  if (ParseNode* type = cmpChild(statement, kSlotType); type && type->code == kTokTableHandle) {
    // Changes the parse tree itself, so a later reader of this leaf sees HANDLE and no longer
    // TABLE-HANDLE.
    type->code = kTokHandle;
    if (header->defineFlags & kDefineFlagTableHandleOff) {
      msgn(kMsgTableHandleRefused);
      return kDefineEndsStatement;
    }
    // Every path in this branch returns, so a TABLE-HANDLE never reaches defineVariable. Slot 13
    // needs slot 14 and INPUT mode; without slot 13, a missing slot 14 or an output mode gives the
    // other message. INPUT with slot 14 gets as far as the stop below.
    if (cmpChild(statement, kSlotTableHandle13) && (!cmpChild(statement, kSlotTableHandle14) || mode != kModeInput)) {
      msgn(kMsgTableHandleOption);
      return kDefineFailed;
    }
    if (!cmpChild(statement, kSlotTableHandle14) || mode == kModeOutput || mode == kModeInputOutput) {
      msgn(kMsgTableHandleRecord);
      return kDefineFailed;
    }
    cmpStopNotBuilt("A TABLE-HANDLE parameter's temp-table");
    return kDefineFailed;
  }
  return defineVariable(statement, true, mode, returnMark, flags);
}

}  // namespace

int cmpAddParamRecord(VariableEntry* entry, ParamRecord** param, ParamVarRecord** variable) {
  CompileContext* context = cmpContext();
  // defineParameter also lets kinds 1 and 64 through, so their definitions stop here, after the
  // variable checks have run. The output pointers are then left unset.
  if (cmpBlockContext()->routineKind != 0) {
    cmpStopNotBuilt("A parameter of an internal procedure or function");
    return -1;
  }
  auto* var = static_cast<ParamVarRecord*>(rcInitValAlloc(sizeof(ParamVarRecord)));
  auto* record = static_cast<ParamRecord*>(rcInitValAlloc(sizeof(ParamRecord)));
  // The two records are joined by a handle: the chained one describes the parameter, the other the
  // variable behind it. The caller fills in mode, flag, declared type and return mark through the
  // returned pointers.
  record->variable = rcInitValHandle(var);
  var->name = entry->nameHandle;
  var->position = entry->position;
  var->scopeId = entry->scopeId;
  var->dataType = static_cast<uint8_t>(entry->dataType);
  rcInitValChainAppend(&context->header->paramChain, record);
  *param = record;
  *variable = var;
  return 0;
}

int16_t cmpSharingState(const ParseNode* statement) {
  // The count is tested first because a statement may have fewer children than this slot. NEW or
  // GLOBAL without SHARED has no effect, and GLOBAL counts only together with NEW.
  if (statement->count <= kSlotShared || !statement->children[kSlotShared]) return kNotShared;
  if (!cmpChild(statement, kSlotNew)) return kShared;
  return cmpChild(statement, kSlotGlobal) ? kNewGlobalShared : kNewShared;
}

// Searches the current routine only and returns the first match in list order, or null. Temp-table
// fields are in the same list, so the result may be a field; check its flags where that matters.
VariableEntry* cmpFindVariable(const char* name) {
  for (VariableEntry* entry = cmpBlockContext()->variables; entry; entry = entry->next)
    if (utStrCmpNoCaseTrim(entry->name, name) == 0) return entry;
  return nullptr;
}

// Also serves temp-table fields: the temp-table state, not an argument, tells defineVariable which
// of the two it is defining.
int cmpDefineVariable(ParseNode* statement) { return defineVariable(statement, false, 0, 0, 0); }

int cmpDefineParameter(ParseNode* statement) { return defineParameter(statement); }
