// The small SQL statements: the open-cursor list (37), the sorted value
// lists of comparisons with a list (40), the SQL mode word (42) and the SQL
// control statement (125). Each runs in place and returns its status.
#include "devevoza/runtime/sql_statements.h"

#include <cstring>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/value_list.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text.h"

// The text carries no length, so the request grows by one byte until the last byte granted is the
// terminator: "AB" is returned at n = 3. Each byte is read only after rnAcodeRecord has granted
// it, and a text that runs out before its terminator gives null.
const char* rnAcodeText(uint16_t handle) {
  for (size_t n = 1;; ++n) {
    const uint8_t* text = rnAcodeRecord(handle, n);
    if (!text) return nullptr;
    if (text[n - 1] == 0) return reinterpret_cast<const char*>(text);
  }
}

namespace {

void sqlStmtNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

// The poll runs only when no condition is already noted in the word.
bool sqlConditionPending() { return ConditionWord.load() != 0 || condPoll() != 0; }

// ---- Open cursors ------------------------------------------------------------------

constexpr int32_t kCursorStateOpen = 1;

struct CursorStateEntry {
  char name[kCursorNameMax + 1];
  int32_t state;
};

// One list serves the whole process and is built on the first call. Adding or erasing an entry
// invalidates iterators, so a found entry must be used before the list changes.
std::vector<CursorStateEntry>& cursorStates() {
  static std::vector<CursorStateEntry> entries;
  return entries;
}

std::vector<CursorStateEntry>::iterator findCursorState(const char* name) {
  std::vector<CursorStateEntry>& entries = cursorStates();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (utStrCmpNoCaseTrim(it->name, name) == 0) return it;
  return entries.end();
}

}  // namespace

// Returns 0 when the operation fits the cursor's state, otherwise shows a message and returns
// kStatusError. A closed cursor is normally one without an entry, since closing erases it.
int rnCursorState(const char* name, int16_t operation) {
  std::vector<CursorStateEntry>& entries = cursorStates();
  auto entry = findCursorState(name);
  const bool open = entry != entries.end() && entry->state == kCursorStateOpen;
  switch (operation) {
    case kCursorOpen:
      if (open) {
        msgn(kMsgCursorAlreadyOpen, {name});
        return kStatusError;
      }
      // An entry that is present but not open is opened again in place, so a name never gets two
      // entries.
      if (entry != entries.end()) {
        entry->state = kCursorStateOpen;
      } else {
        CursorStateEntry fresh{};
        // The entry starts zeroed and has one byte more than is copied, so the name is always
        // terminated. A longer name would be cut and no longer match its full form in later
        // lookups, hence the length check in rnCursorStateStmt.
        std::strncpy(fresh.name, name, kCursorNameMax);
        fresh.state = kCursorStateOpen;
        entries.push_back(fresh);
      }
      return 0;
    case kCursorClose:
    case kCursorUse:
      if (!open) {
        msgn(kMsgCursorNotOpen, {name});
        return kStatusError;
      }
      // kCursorUse shares the check for an open cursor but changes nothing.
      if (operation == kCursorClose) entries.erase(entry);
      return 0;
    // An implicit close of a cursor that is not open is no error and shows nothing.
    case kCursorImplicitClose:
      if (open) entries.erase(entry);
      return 0;
    default:
      msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(operation)});
      return kStatusError;
  }
}

// Drops the entry whatever its state, without a message when there is none.
void rnCursorStateRemove(const char* name) {
  auto entry = findCursorState(name);
  if (entry != cursorStates().end()) cursorStates().erase(entry);
}

void rnCursorStatesReset() { cursorStates().clear(); }

int rnCursorStateStmt(CompiledStatement* statement) {
  // A pending condition is answered before the statement is read, so the cursor's state stays
  // untouched in that case.
  if (sqlConditionPending()) return rnCheckConditions();
  const auto* node = reinterpret_cast<const CursorAction*>(rnStatementBytes(statement, sizeof(CursorAction)));
  const char* name = node ? rnAcodeText(node->name) : nullptr;
  // A name longer than an entry holds never comes from the compiler: such
  // a statement is refused as a malformed one.
  if (!name || std::strlen(name) > kCursorNameMax) {
    // The message carries the name's handle, or 0 when the statement itself could not be read.
    msgn(kMsgBadStatement, {-1, rnProcedureName(), node ? static_cast<int>(node->name) : 0});
    return kStatusError;
  }
  return rnCursorState(name, node->operation);
}

// ---- Sorted value lists ---------------------------------------------------------------

namespace {

// Value list (40), 12 bytes: the Acode array of the expressions' Ecode
// handles, the list's number and the expressions' count.
#pragma pack(push, 1)
struct ValueListAction {
  StatementHead head;
  SegHandle expressions;
  int16_t number;
  int16_t count;
};
#pragma pack(pop)
// The struct is laid straight over the statement's bytes, so a change of its size would shift the
// fields read from them.
static_assert(sizeof(ValueListAction) == 12);

constexpr uint8_t kValueListCaseSensitive = 0x02;

}  // namespace

// Evaluates the expressions in order and inserts each value into the numbered list. When one
// fails, the values inserted before it are not taken back.
int rnValueListStmt(CompiledStatement* statement) {
  if (sqlConditionPending()) return rnCheckConditions();
  const auto* node = reinterpret_cast<const ValueListAction*>(rnStatementBytes(statement, sizeof(ValueListAction)));
  const uint8_t* handles =
      node && node->count >= 0 ? rnAcodeRecord(node->expressions, size_t{2} * static_cast<size_t>(node->count)) : nullptr;
  // A missing handle array makes the statement malformed only when there are expressions to read.
  // With a count of 0 the list is still taken, and the loop does nothing.
  if (!handles && node && node->count > 0) node = nullptr;
  if (!node) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  SortedValueList* list = sortedListTake(node->number);
  for (int16_t i = 0; i < node->count; ++i) {
    uint16_t handle;
    std::memcpy(&handle, handles + 2 * i, sizeof handle);
    // The mark is set anew for each expression, so temporary storage does not grow with the count.
    // The insertion has to come before the release, which gives up the value's storage.
    void* mark = rnTempMark();
    ValueCell* value = rnEvalSelector(handle);
    if (!value) {
      rnTempRelease(mark);
      return kStatusError;
    }
    sortedListInsert(list, value, (node->head.flags & kValueListCaseSensitive) != 0);
    rnTempRelease(mark);
  }
  return 0;
}

// ---- SQL mode word -----------------------------------------------------------------

int rnSqlModeStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const MarkerAction*>(rnStatementBytes(statement, sizeof(MarkerAction)));
  if (!node) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  sqlModeApply(node->value);
  return 0;
}

// ---- SQL control ---------------------------------------------------------------------

namespace {

// The codes are compared whole, not as bits: 72, the sum of 8 and 64, would match no case and end
// in the default.
enum SqlControlOp : int16_t {
  kCtlEndOfData = 1,
  kCtlEmptyList = 8,
  kCtlErrorFour = 16,
  kCtlFieldsChanged = 32,
  kCtlFreeList = 64,
  kCtlFreeSaved = 128,
  kCtlSaveBuffer = 256,
  kCtlWriteSaved = 512,
  kCtlFailed = 1024,
};
constexpr int32_t kSessionErrorControl = -4;

}  // namespace

// The returned status and the session error are separate answers: some operations record an error
// in the session and still return 0, so that the statement itself counts as done.
int rnSqlControlStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const SqlRuntimeAction*>(rnStatementBytes(statement, sizeof(SqlRuntimeAction)));
  if (!node) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  switch (node->value) {
    case kCtlEndOfData:
      // End of data shows no message; the session error alone carries it.
      rtSession->sessionError = kSessionErrorEndOfData;
      return 0;
    case kCtlEmptyList:
      sortedListEmpty(node->id);
      return 0;
    case kCtlErrorFour:
      // Here the message is shown and the session error set, yet the status is 0, in contrast to
      // kCtlFailed, which also fails the statement.
      msgn(kMsgSqlControlError);
      rtSession->sessionError = kSessionErrorControl;
      return 0;
    case kCtlFreeList:
      valListFreeById(node->id);
      return 0;
    case kCtlFreeSaved:
      // Nothing can be saved until buffer saving exists (below).
      return 0;
    case kCtlFieldsChanged:
      sqlStmtNotBuilt("the SQL control's field-change notice");
      return kStatusError;
    case kCtlSaveBuffer:
    case kCtlWriteSaved:
      sqlStmtNotBuilt("the SQL control's saved buffers");
      return kStatusError;
    case kCtlFailed:
      msgn(kMsgSqlControlFailed);
      rtSession->sessionError = kSessionErrorFailed;
      return kStatusError;
    // An unknown code fails the statement without a message.
    default:
      return kStatusError;
  }
}
