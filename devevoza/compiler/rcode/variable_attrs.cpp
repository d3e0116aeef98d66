// What fills a variable entry beyond its name and type: compiled initial
// values, the routine's records of variables, copies of another variable's
// definition and attribute blocks, and the external parameter types.
#include <cstring>
#include <iterator>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/value_cells.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"

namespace {

// The session's default record-lock code (share).
constexpr int16_t kDefaultLockCode = 4;
constexpr uint16_t kCopyLikeClearedFlags = kVarOrdinary | kVarExternalOutput | kVarTableField;

bool storedAsWritten(int type) {
  return type == kTypeCharacter || type == kTypeRaw || type == kTypeRowid || type == kTypeMemptr;
}

struct ExternalType {
  int16_t code;
  int16_t stored;
};
// The stored type of each external parameter type; MEMPTR and CHARACTER
// pass unchanged.
constexpr ExternalType kExternalTypes[] = {
    {kTypeCharacter, kTypeCharacter}, {kTypeMemptr, kTypeMemptr},
    {21, kTypeInteger}, {22, kTypeInteger}, {23, kTypeInteger}, {26, kTypeInteger},
    {24, kTypeDecimal}, {25, kTypeDecimal},
};

}  // namespace

int cmpSetFieldInitial(const char* text, VariableEntry* entry, ParseNode* constant, const char* parseFormat) {
  entry->initialText = sessCopyCompile(text);
  const int type = entry->dataType;
  const bool stringLeaf = constant && !isInteriorNode(constant) && constant->code == kTokString;
  ValueCell* cell = cmpInitialCell(type, text, stringLeaf && storedAsWritten(type), parseFormat);
  if (!cell) {
    msgn(kMsgInitialValueRefused, {text, entry->name});
    return -1;
  }
  auto* item = static_cast<InitialItem*>(sessAllocCompile(sizeof(InitialItem)));
  // A translatable string keeps its text in the text segment, where the
  // session's translation replaces it.
  const TokenAttr* attr = stringLeaf ? leafToken(constant)->attr : nullptr;
  if (type == kTypeCharacter && attr && (attr->flags & kAttrTranslatable))
    item->textHandle = static_cast<int16_t>(rcTextHandle(rcTextAdd(nullptr, text)));
  item->cell = cell;
  cmpAppendNode(&entry->initialItems, item);
  return 0;
}

BufferEntry* cmpGetScopeRecord(bool noUndo) {
  BlockContext* routine = cmpBlockContext();
  BufferEntry*& buffer = noUndo ? routine->noUndoBuffer : routine->undoBuffer;
  if (buffer) return buffer;
  buffer = static_cast<BufferEntry*>(sessAllocCompile(sizeof(BufferEntry)));
  buffer->tableId = cmpContext()->tableIdCounter++;
  buffer->lockCode = kDefaultLockCode;
  buffer->useIndex = buffer->recordPhraseSlot = buffer->tempTableId = -1;
  buffer->binding = kBindingBound;
  (noUndo ? routine->noUndoFieldCounter : routine->undoFieldCounter) = 2;
  if (routine->routineKind != 0) routine->bufferCount++;
  return buffer;
}

int cmpCopyLikeVariable(VariableEntry* entry, const VariableEntry* source, bool takeExtent) {
  entry->label = source->label;
  entry->columnLabel = source->columnLabel;
  entry->format = source->format;
  cmpCopyNodeAttr(&entry->label.attr, &source->label.attr);
  cmpCopyNodeAttr(&entry->columnLabel.attr, &source->columnLabel.attr);
  cmpCopyNodeAttr(&entry->format.attr, &source->format.attr);
  entry->extent = takeExtent ? source->extent : int16_t{0};
  entry->labels = source->labels;
  entry->initialItems = source->initialItems;
  entry->initialText = source->initialText;
  entry->dataType = source->dataType;
  entry->decimals = source->decimals;
  entry->interfaceFlags = source->interfaceFlags;
  entry->trigger = source->trigger;
  entry->declaredType = source->declaredType;
  entry->typeAttribute = source->typeAttribute;
  entry->flags = static_cast<uint16_t>((entry->flags & kCopyLikeClearedFlags) |
                                       (source->flags & ~kCopyLikeClearedFlags));
  // Widgets carry a record of their kind; no statement of this system makes
  // one, and a variable (kind 0) copies none.
  if (source->widgetKind != 0) {
    cmpStopNotBuilt("LIKE a widget");
    return -1;
  }
  return 0;
}

void cmpCopyNodeAttr(TokenAttr* target, const TokenAttr* leaf) {
  *target = *leaf;
  target->extra = nullptr;
  if (!leaf->extra) return;
  constexpr size_t kExtraBytes = 12;
  void* copy = sessAllocCompile(kExtraBytes);
  std::memcpy(copy, leaf->extra, kExtraBytes);
  target->extra = copy;
}

int cmpMapExternalType(int code) {
  for (const ExternalType& row : kExternalTypes)
    if (row.code == code) return row.stored;
  msgn(kMsgExternalTypeUnknown);
  return -1;
}

int cmpExternalTypeCode(const char* text) {
  const int code = dtCodeFromKeyword(text);
  if (code > 0) return code;
  msgn(kMsgExternalTypeUnknown);
  return -1;
}
