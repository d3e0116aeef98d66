// The small SQL statements: the open-cursor list (37), the sorted value
// lists of comparisons with a list (40), the SQL mode word (42) and the SQL
// control statement (125). Each runs in place and returns its status.
#include "devevoza/runtime/sql_statements.h"

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/value_list.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/esql/esql.h"
#include "devevoza/schema/name_check.h"
#include "devevoza/schema/privileges.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text.h"

const char* rnAcodeText(uint16_t handle) {
  for (size_t n = 1;; ++n) {
    const uint8_t* text = rnAcodeRecord(handle, n);
    if (!text) return nullptr;
    if (text[n - 1] == 0) return reinterpret_cast<const char*>(text);
  }
}

namespace {

void sqlStmtNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

bool sqlConditionPending() { return ConditionWord.load() != 0 || condPoll() != 0; }

// ---- Open cursors ------------------------------------------------------------------

constexpr int32_t kCursorStateOpen = 1;

struct CursorStateEntry {
  char name[kCursorNameMax + 1];
  int32_t state;
};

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
      if (entry != entries.end()) {
        entry->state = kCursorStateOpen;
      } else {
        CursorStateEntry fresh{};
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
      if (operation == kCursorClose) entries.erase(entry);
      return 0;
    case kCursorImplicitClose:
      if (open) entries.erase(entry);
      return 0;
    default:
      msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(operation)});
      return kStatusError;
  }
}

void rnCursorStateRemove(const char* name) {
  auto entry = findCursorState(name);
  if (entry != cursorStates().end()) cursorStates().erase(entry);
}

void rnCursorStatesReset() { cursorStates().clear(); }

int rnCursorStateStmt(CompiledStatement* statement) {
  if (sqlConditionPending()) return rnCheckConditions();
  const auto* node = reinterpret_cast<const CursorAction*>(rnStatementBytes(statement, sizeof(CursorAction)));
  const char* name = node ? rnAcodeText(node->name) : nullptr;
  // A name longer than an entry holds never comes from the compiler: such
  // a statement is refused as a malformed one.
  if (!name || std::strlen(name) > kCursorNameMax) {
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
static_assert(sizeof(ValueListAction) == 12);

constexpr uint8_t kValueListCaseSensitive = 0x02;

}  // namespace

int rnValueListStmt(CompiledStatement* statement) {
  if (sqlConditionPending()) return rnCheckConditions();
  const auto* node = reinterpret_cast<const ValueListAction*>(rnStatementBytes(statement, sizeof(ValueListAction)));
  const uint8_t* handles =
      node && node->count >= 0 ? rnAcodeRecord(node->expressions, size_t{2} * static_cast<size_t>(node->count)) : nullptr;
  if (!handles && node && node->count > 0) node = nullptr;
  if (!node) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  SortedValueList* list = sortedListTake(node->number);
  for (int16_t i = 0; i < node->count; ++i) {
    uint16_t handle;
    std::memcpy(&handle, handles + 2 * i, sizeof handle);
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

int rnSqlControlStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const SqlRuntimeAction*>(rnStatementBytes(statement, sizeof(SqlRuntimeAction)));
  if (!node) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  switch (node->value) {
    case kCtlEndOfData:
      rtSession->sessionError = kSessionErrorEndOfData;
      return 0;
    case kCtlEmptyList:
      sortedListEmpty(node->id);
      return 0;
    case kCtlErrorFour:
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
    default:
      return kStatusError;
  }
}

// ---- Aliases ------------------------------------------------------------------------------

namespace {

constexpr int kMsgAliasDbNotConnected = 305;
constexpr int kMsgUnaliasDbNotConnected = 322;

// The alias and database texts of an alias statement; false (after 3170)
// when either lies outside its segment.
bool aliasOperands(CompiledStatement* statement, const char** alias, const char** database) {
  const auto* node = reinterpret_cast<const AliasAction*>(rnStatementBytes(statement, sizeof(AliasAction)));
  *alias = node ? rnAcodeText(node->name) : nullptr;
  *database = node ? rnAcodeText(node->database) : nullptr;
  if (*alias && *database) return true;
  msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
  return false;
}

}  // namespace

int rnCreateAliasStmt(CompiledStatement* statement) {
  const char* alias = nullptr;
  const char* database = nullptr;
  if (!aliasOperands(statement, &alias, &database)) return kStatusError;
  DbConnEntry* connected = dbFindByLogicalName(database);
  if (!connected) {
    msgn(kMsgAliasDbNotConnected, {database});
    return kStatusError;
  }
  // A name longer than an alias holds would silently name another alias.
  if (std::strlen(alias) >= kDbNameSize) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  return dbCreateAlias(alias, connected->logicalName, 0) == 0 ? 0 : kStatusError;
}

int rnDeleteAliasStmt(CompiledStatement* statement) {
  const char* alias = nullptr;
  const char* database = nullptr;
  if (!aliasOperands(statement, &alias, &database)) return kStatusError;
  DbConnEntry* connected = dbFindByLogicalName(database);
  if (!connected) {
    msgn(kMsgUnaliasDbNotConnected, {database});
    return kStatusError;
  }
  dbBlankAlias(alias, connected->logicalName);
  return 0;
}

// ---- GRANT and REVOKE -------------------------------------------------------------------

namespace {

constexpr SqlStateCode kSqlStateS0002 = 47029250;
constexpr SqlStateCode kSqlStateS0022 = 47029322;

}  // namespace

int rnPrivilegeStmt(CompiledStatement* statement) {
  if (sqlConditionPending()) return rnCheckConditions();
  const auto* node = reinterpret_cast<const PrivilegeAction*>(rnStatementBytes(statement, sizeof(PrivilegeAction)));
  const char* object = node ? rnAcodeText(node->table) : nullptr;
  const char* users = node ? rnAcodeText(node->grantee) : nullptr;
  const char* columns = node && node->columns ? rnAcodeText(node->columns) : "";
  if (!object || !users || !columns) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  std::string table = object;
  std::string database;
  if (const size_t period = table.find('.'); period != std::string::npos) {
    database = table.substr(period + 1);
    table.resize(period);
  }
  DbConnEntry* connected = database.empty() ? dbConnectedFirst() : dbFindByLogicalName(database.c_str());
  const int result = connected ? scGrantRevoke(connected->slot, table.c_str(), node->privileges, users, columns)
                               : (msgn(kMsgGrantObjectMissing, {table.c_str()}), kGrantObjectMissing);
  if (result == kGrantObjectMissing)
    sqlSetState((esqlModeWord.load() & kEsqlModeStarted) ? kSqlStateS0002 : kSqlState42000, 0);
  if (result == kGrantColumnMissing) sqlSetState(kSqlStateS0022, 0);
  return result == 0 ? 0 : kStatusError;
}

// ---- Meta-schema name check ---------------------------------------------------------------

namespace {

constexpr int kMsgNameTaken = 1217;
constexpr SqlStateCode kSqlStateS0001 = 47029249;

}  // namespace

int rnNameCheckStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const NameCheckAction*>(rnStatementBytes(statement, sizeof(NameCheckAction)));
  const char* text = node ? rnAcodeText(node->name) : nullptr;
  if (!text) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  // "database.object", or the object alone in the session's first database.
  std::string object = text;
  std::string database;
  if (const size_t period = object.find('.'); period != std::string::npos) {
    database = object.substr(0, period);
    object.erase(0, period + 1);
  }
  DbConnEntry* connected = database.empty() ? dbConnectedFirst() : dbFindByLogicalName(database.c_str());
  // A database that is not connected holds no name.
  if (!connected) return 0;
  const int taken = scSchemaNameTaken(connected->slot, node->table, node->index, object.c_str());
  if (taken == 0) return 0;
  if (taken == 1) {
    msgn(kMsgNameTaken, {text});
    sqlSetState((esqlModeWord.load() & kEsqlModeExistsStates) ? kSqlStateS0001 : kSqlState42000, 0);
  }
  return kStatusError;
}

// ---- Connection user check -----------------------------------------------------------------

namespace {
constexpr int kMsgNotConnectedAsUser = 1139;
}  // namespace

int rnUserCheckStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const UserCheckAction*>(rnStatementBytes(statement, sizeof(UserCheckAction)));
  const char* user = node ? rnAcodeText(node->userText) : nullptr;
  const char* database = node ? rnAcodeText(node->databaseText) : nullptr;
  if (!user || !database) {
    msgn(kMsgBadStatement, {-1, rnProcedureName(), 0});
    return kStatusError;
  }
  DbConnEntry* connected = dbFindByLogicalName(database);
  const char* connectedAs = connected ? dbdUserName(connected->slot) : nullptr;
  if (connectedAs && utStrCmpNoCaseTrim(connectedAs, user) == 0) return 0;
  msgn(kMsgNotConnectedAsUser, {database, user});
  return kStatusError;
}

// ---- Message texts --------------------------------------------------------------------------

namespace {

// A message item (8 bytes): the next item, its kind, its expression.
#pragma pack(push, 1)
struct MessageItem {
  uint16_t next;
  uint8_t kind;
  uint8_t reserved3[3];
  uint16_t expression;
};
#pragma pack(pop)
static_assert(sizeof(MessageItem) == 8);

constexpr uint8_t kItemExpression = '3';
// More items than a segment can hold means a chain that loops.
constexpr int kMessageItemsMax = 65536 / sizeof(MessageItem);

}  // namespace

int rnMessageTextBuild(uint16_t firstItem, MessageText* out) {
  out->end = 0;
  out->text[0] = '\0';
  const size_t limit = kMessageTextRoom - 1;  // the last byte stays a NUL
  int items = 0;
  for (uint16_t handle = firstItem; handle != 0;) {
    const auto* item = reinterpret_cast<const MessageItem*>(rnAcodeRecord(handle, sizeof(MessageItem)));
    if (!item || ++items > kMessageItemsMax) return -1;
    // Items of other kinds carry no expression and add an empty text.
    char* at = out->text + out->end;
    const size_t room = limit - out->end;
    int length = 0;
    if (item->kind == kItemExpression && room > 0) length = rnEvalText(item->expression, at, room);
    if (length < 0 || room == 0) length = 0;
    at[length] = '\0';
    out->end += static_cast<size_t>(length);
    // A text that ends in a newline runs on; any other ends with its NUL.
    const bool runsOn = out->end > 0 && out->text[out->end - 1] == '\n';
    if (!runsOn && out->end < limit) ++out->end;
    out->text[out->end] = '\0';
    handle = item->next;
  }
  return 0;
}
