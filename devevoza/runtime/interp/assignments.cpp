// Assignment statements: ASSIGN (85), the assignment part of an input
// statement (86), the in-place assignment of plain targets (36) and the
// empty one (35). The statement's entries are walked once to select them
// (a condition entry decides whether the next one takes part), then each
// selected entry's value is evaluated, readied for its target and stored
// into a record field or a variable, or set as a session attribute. ASSIGN
// and the input statement keep the old value of each stored field that
// has ASSIGN triggers; when there are such fields, their triggers run in
// frames after the list and the statement finishes in an assignment frame
// (kind 24) that holds its transaction level. Otherwise the statements
// finish in place.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/dvzpath.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

namespace {

constexpr int16_t kEntryListEnd = -20001;
constexpr uint16_t kEntryFieldTrigger = 0x0001;
constexpr size_t kShortEntrySize = 8;
constexpr uint16_t kEntryFromScreen = 0x0004;
constexpr uint16_t kEntryFromExpression = 0x0008;
constexpr uint16_t kEntryCondition = 0x0010;
constexpr uint16_t kEntryShort = 0x0080;
constexpr uint16_t kEntryUserInterface = 0x0100;
constexpr uint16_t kEntryFromPending = 0x2000;
constexpr uint16_t kEntryAttribute = 0x4000;
constexpr uint16_t kEntryFromFrameField = 0x8000;
constexpr uint16_t kEntryValueSources = 0xa00c;
constexpr uint8_t kOwnLevel = 0x01;
constexpr int16_t kStoreModeMark = 4;
constexpr int kStoreNotAllowed = 3;
constexpr uint32_t kTableValidatesInPlace = 0x400;

constexpr int kMsgAssignStoreFailed = 142;
constexpr int kMsgAssignOldValue = 3129;
constexpr uint8_t kFrameKindAssignment = 24;
// A field's flag byte: it has a schema or a session ASSIGN trigger; the
// table's first byte: some field has one.
constexpr uint8_t kFieldAssignTriggers = 0x04 | 0x08;
constexpr uint8_t kTableFieldTriggers = 0x10;
constexpr int kMsgAttributeUnknownValue = 143;
constexpr int kMsgExtentUnknown = 393;
constexpr int kMsgNotASessionObject = 3130;
constexpr int kMsgNoAttributeObject = 3140;
constexpr int kMsgAutomationAttribute = 5677;
constexpr SqlStateCode kSqlState24000 = 3545856;

// Session attributes an assignment can set.
enum SessionAttribute : int16_t {
  kAttrWindow = 1,
  kAttrSearchPath = 2,
  kAttrLanguage = 3,
  kAttrObjectFirst = 5,
  kAttrMessageFile = 6,
  kAttrCurrentObject = 7,
  kAttrDatabaseName = 8,
  kAttrAutomation = 9,
  kAttrObjectSecond = 10,
  kAttrRecentMessage = 11,
};
constexpr int kMessageFileOption = 1;
constexpr size_t kAttributeTextRoom = 8192;

void assignNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

bool assignConditionPending() { return ConditionWord.load() != 0 || condPoll() != 0; }

// ---- Selecting the entries --------------------------------------------------------

// The entries that take part, in order; false when the list runs out of
// its segment before its end entry, or a condition cannot be evaluated.
bool selectEntries(uint16_t first, std::vector<AssignmentItem>* selected, bool* failed) {
  bool skipNext = false;
  for (uint32_t handle = first;;) {
    const uint8_t* head = handle <= 0xFFFF ? rnAcodeRecord(static_cast<uint16_t>(handle), kShortEntrySize) : nullptr;
    if (!head) return false;
    AssignmentItem entry{};
    std::memcpy(&entry, head, kShortEntrySize);
    if (entry.frameField == kEntryListEnd) return true;
    const bool isShort = entry.flags & (kEntryShort | kEntryCondition);
    if (!isShort) {
      const uint8_t* whole = rnAcodeRecord(static_cast<uint16_t>(handle), sizeof(AssignmentItem));
      if (!whole) return false;
      std::memcpy(&entry, whole, sizeof entry);
    }
    handle += isShort ? kShortEntrySize : sizeof(AssignmentItem);
    if (entry.flags & kEntryCondition) {
      const int holds = rnEvalCondition(entry.value);
      if (holds == kStatusError) {
        *failed = true;
        return true;
      }
      skipNext = holds != 0;
      continue;
    }
    if (skipNext) {
      skipNext = false;
      continue;
    }
    selected->push_back(entry);
  }
}

// ---- Targets --------------------------------------------------------------------------

const BufferSlot* slotAt(int16_t number) {
  Activation* activation = rnActivationCurrent;
  if (!activation || !activation->buffers || number < 0) return nullptr;
  for (int i = 0; !activation->buffers[i].end; ++i)
    if (i == number) return activation->buffers[i].buffer ? &activation->buffers[i] : nullptr;
  return nullptr;
}

const char* targetName(RecordBuffer* record) {
  const BufferDesc* buffer = bfDesc(record);
  if (buffer->name) return buffer->name;
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  return entry && entry->name ? entry->name : "";
}

bool validatesInPlace(RecordBuffer* record) {
  const auto* entry = static_cast<const TableCacheEntry*>(bfDesc(record)->tableEntry);
  return entry && (entry->flags & kTableValidatesInPlace);
}

// ---- Session attributes -------------------------------------------------------------------

std::string& sessionLanguage() {
  static std::string language;
  return language;
}
const char* sessionLanguageList() { return sessionLanguage().c_str(); }

// The language chooses the text segment a procedure loads with: the
// procedures not running are unloaded so that they load again with it.
void setLanguage(const char* text) {
  sessionLanguage() = text && *text ? text : "?";
  rcLanguageListSource = sessionLanguageList;
  rcProcUnloadUnused();
}

int setAttribute(int16_t attribute, ValueCell* value) {
  const bool unknownAllowed = attribute == kAttrLanguage || attribute == kAttrObjectFirst ||
                              attribute == kAttrAutomation || attribute == kAttrObjectSecond;
  if (!rnValueKnown(value) && !unknownAllowed) {
    msgn(kMsgAttributeUnknownValue, {rnProcedureName()});
    return kStatusError;
  }
  char text[kAttributeTextRoom];
  auto textOf = [&]() -> const char* { return rnValueToText(value, text, sizeof text) < 0 ? nullptr : text; };
  switch (attribute) {
    case kAttrWindow:
      return 0;  // the embedded session always runs in batch mode
    case kAttrSearchPath:
      if (!textOf()) return kStatusError;
      dvzpathSet(rtContext, text);
      return 0;
    case kAttrLanguage:
      if (!textOf()) return kStatusError;
      setLanguage(text);
      return 0;
    case kAttrMessageFile:
      if (!textOf()) return kStatusError;
      return msgSetOption(kMessageFileOption, text) == 0 ? 0 : kStatusError;
    case kAttrCurrentObject:
      // The session object this attribute would change never exists.
      msgn(kMsgNotASessionObject, {0});
      return kStatusError;
    case kAttrDatabaseName:
      assignNotBuilt("the database name attribute");
      return kStatusError;
    case kAttrAutomation:
      msgn(kMsgAutomationAttribute);
      return kStatusError;
    case kAttrRecentMessage:
      assignNotBuilt("the recent message attribute");
      return kStatusError;
    case kAttrObjectFirst:
    case kAttrObjectSecond:
      // Only user-interface objects carry these attributes, and there are none.
      msgn(kMsgNoAttributeObject, {static_cast<int>(attribute)});
      return kStatusError;
    default:
      return 0;  // 4 and numbers outside the table are passed over
  }
}

// ---- Running the entries ----------------------------------------------------------------

struct AssignRun {
  bool stored = false;
  bool inPlaceValidation = false;
  // ASSIGN and the input statement: the fields whose ASSIGN triggers are
  // to run, with their old values; none for the in-place statement.
  std::vector<AssignTriggerItem>* triggers = nullptr;
};

// Whether the field of the record has ASSIGN triggers that may run now:
// the table's triggers are on and the field's own is not running.
bool assignTriggerWanted(RecordBuffer* record, int field) {
  BufferDesc* buffer = bfDesc(record);
  const auto* table = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  if (!table || !buffer->image || buffer->workTableBuffer || !table->fieldBytes || table->fieldByteCount < 1 ||
      !(table->fieldBytes[0] & kTableFieldTriggers) || rnTriggersDisabled(table))
    return false;
  const int at = field - 1;
  if (at < 1 || at >= table->fieldByteCount || !(table->fieldBytes[at] & kFieldAssignTriggers)) return false;
  return !rnAssignTriggerRunning(buffer->image, field);
}

// The entry's value on the temporary stack, or none (a failure).
ValueCell* entryValue(const AssignmentItem& entry) {
  // A value handed over by the statement before: an OUTPUT parameter's
  // value during the copy-back.
  if (entry.flags & kEntryFromPending) {
    ValueCell* pending = rnConditionCurrent ? rnConditionCurrent->pendingValue : nullptr;
    if (!pending) msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(entry.value)});
    return pending;
  }
  if (entry.flags & kEntryFromExpression) return rnEvalSelector(entry.value);
  // Screen and frame-field values come from the user-interface layer,
  // which has none here.
  (void)kEntryFromScreen;
  (void)kEntryFromFrameField;
  return nullptr;
}

int storeEntry(const AssignmentItem& entry, AssignRun* run) {
  const BufferSlot* slot = slotAt(entry.tableId);
  if (!slot) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(entry.tableId)});
    return kStatusError;
  }
  const int position = entry.reference != 0 ? entry.reference : slot->index;
  int extent = 0;
  if (entry.subscript != 0) {
    int64_t index = 0;
    const int kind = rnEvalRecid(entry.subscript, &index);
    if (kind == kRecidFailed) return kStatusError;
    if (kind != kRecidValue) {
      msgn(kMsgExtentUnknown);
      return kStatusError;
    }
    extent = static_cast<int>(index);
  }
  ValueCell* value = entryValue(entry);
  if (!value) return kStatusError;
  const int ready = rnAssignPrepare(&value, entry.dataType, entry.decimals, entry.special == kStoreModeMark);
  if (ready == 1) return 0;
  if (ready != 0) return kStatusError;
  const int element = entry.special < 0 ? entry.special : extent;
  ValueCell* old = nullptr;
  if (run->triggers && (entry.flags & kEntryFieldTrigger) && element >= 0 &&
      assignTriggerWanted(slot->buffer, position)) {
    int fetched = 0;
    old = rnFieldFetchElement(slot->buffer, position, element, entry.dataType, &fetched);
    if (!old) {
      msgn(kMsgAssignOldValue, {position, targetName(slot->buffer)});
      return kStatusError;
    }
  }
  const int result = fldSetValueArgs(slot->buffer, position, value, element);
  if (result == kBfStop) return kBfStop;
  if (result != 0) {
    if (result != kStoreNotAllowed) {
      msgn(kMsgAssignStoreFailed, {targetName(slot->buffer)});
      sqlSetState(kSqlState24000, 0);
    }
    return kStatusError;
  }
  run->stored = true;
  run->inPlaceValidation |= validatesInPlace(slot->buffer);
  if (old) run->triggers->push_back({bfDesc(slot->buffer), old, entry.reference, position, element});
  return 0;
}

int runEntry(const AssignmentItem& entry, AssignRun* run) {
  // An entry whose field may have ASSIGN triggers keeps its temporaries
  // (the old value among them) until the statement ends.
  void* mark = run->triggers && (entry.flags & kEntryFieldTrigger) ? nullptr : rnTempMark();
  int status = 0;
  if (entry.flags & kEntryUserInterface) {
    // Its value goes to the user-interface layer's display, which has none.
    status = rnEvalSelector(entry.value) ? 0 : kStatusError;
  } else if (!(entry.flags & kEntryValueSources)) {
    status = 0;
  } else if (entry.flags & kEntryAttribute) {
    ValueCell* value = entryValue(entry);
    status = value ? setAttribute(entry.special, value) : kStatusError;
  } else {
    status = storeEntry(entry, run);
  }
  rnTempRelease(mark);
  return status;
}

// Runs the selected entries: 0, -1111 or -1218 (a stop). What was stored is
// validated afterwards when `validate` asks for it.
int runList(const std::vector<AssignmentItem>& entries, bool validateAlways,
            std::vector<AssignTriggerItem>* triggers) {
  AssignRun run;
  run.triggers = triggers;
  int status = 0;
  for (const AssignmentItem& entry : entries) {
    status = runEntry(entry, &run);
    if (status != 0) break;
  }
  if (status == kBfStop) {
    condPoll();
    rnCheckConditions();
  }
  if (status == 0 && run.stored && (validateAlways || run.inPlaceValidation) && dbValidateAll(0) != 0)
    status = kStatusError;
  if (status != 0 && run.stored) dbValidateAll(1);
  return status;
}

// Ends the statement's level: ended when the status is 0, undone
// otherwise, which takes back the entries already stored. The status.
int assignLevelEnd(int level, int status) {
  if (level < 0) return status;
  if (status != 0) {
    bfrej(1, level);
  } else if (const int ended = tmBlockEnd(level); ended != 0) {
    status = ended == kBfStop ? kBfStop : kStatusError;
  }
  return status;
}

// The statement's list, run inside a transaction level of its own when
// the statement asks for one (*level, -1 none). With `triggers` the level
// is left open for the caller, who runs the triggers first.
int runStatement(const IoAction* node, bool validateAlways, std::vector<AssignTriggerItem>* triggers, int* level) {
  *level = -1;
  std::vector<AssignmentItem> entries;
  bool failed = false;
  if (!selectEntries(node->items, &entries, &failed)) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(node->items)});
    return kStatusError;
  }
  if (failed) return kStatusError;
  if (node->head.flags & kOwnLevel) *level = tmPushLevel(false);
  const int status = runList(entries, validateAlways, triggers);
  if (triggers) return status;
  const int ended = assignLevelEnd(*level, status);
  *level = -1;
  return ended;
}

// The assignment frame: the statement's level and temporaries, kept while
// the ASSIGN triggers run.
struct AssignmentFrame {
  int level;
  void* mark;
};

// The statement's end: its status (a pending condition's when one is
// pending), its level ended or undone, its temporaries released.
int assignFinish(int status, int level, void* mark) {
  if (assignConditionPending()) status = rnCheckConditions();
  status = assignLevelEnd(level, status);
  rnTempRelease(mark);
  return status;
}

void assignAfterTriggers() {
  RunFrame* frame = rnFrames.current;
  auto* body = static_cast<AssignmentFrame*>(frame->body());
  const int32_t result = frame->result;
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  rnFramePop(assignFinish(result, body->level, body->mark));
}

}  // namespace

int rnAssignStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const IoAction*>(rnStatementBytes(statement, sizeof(IoAction)));
  if (!node) return rnBadStatement(statement);
  void* mark = rnTempMark();
  std::vector<AssignTriggerItem> triggers;
  int level = -1;
  int status = runStatement(node, true, &triggers, &level);
  if (status == 0 && !triggers.empty()) {
    // The triggers run as frames above the assignment frame, which ends
    // the statement when they are done.
    auto* items = static_cast<AssignTriggerItem*>(rnTempAlloc(sizeof(AssignTriggerItem) * triggers.size()));
    std::memcpy(items, triggers.data(), sizeof(AssignTriggerItem) * triggers.size());
    RunFrame* chain = rnFrames.current;
    chain->step = rnRunResume;
    chain->flags |= kFrameTakesResult;
    auto* body = static_cast<AssignmentFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(AssignmentFrame)));
    RunFrame* frame = RunFrame::ofBody(body);
    frame->kind = kFrameKindAssignment;
    frame->step = assignAfterTriggers;
    body->level = level;
    body->mark = mark;
    rnAssignTriggersRun(items, static_cast<int>(triggers.size()));
    return 0;
  }
  status = assignFinish(status, level, mark);
  if (ChainFrame* chain = rnCurrentChain()) {
    chain->status = static_cast<int16_t>(status);
    rnStatementEnd();
  }
  return status;
}

int rnAssignInPlaceStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const IoAction*>(rnStatementBytes(statement, sizeof(IoAction)));
  if (!node) return rnBadStatement(statement);
  int level = -1;
  return runStatement(node, false, nullptr, &level);
}

int rnAssignNothingStmt(CompiledStatement*) { return 0; }
