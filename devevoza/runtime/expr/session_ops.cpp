// Session and database information: names and types of the connected
// databases, aliases, the user id, the search path, the runtime's version,
// the operating system and its environment, transactions, and the parts of
// a library member's name. None of them changes a database; a missing
// object gives the unknown value.
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/query_facts.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/os_env.h"
#include "devevoza/support/path_search.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/release.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text.h"

using namespace exprtext;

namespace {

constexpr uint16_t kEntryNotUsable = 0x81;  // not connected, or being disconnected
constexpr const char* kDatabaseTypes = "DEVEVOZA";
constexpr const char* kOperatingSystem = "UNIX";
constexpr const char* kWebSuffix = " (VazIziru)";
constexpr const char* kReadOnlyMark = "READ-ONLY";
constexpr const char* kNoneText = "?";

ValueCell* textResult(ValueCell* cell, const std::string& text) {
  cell->attributes = 0;
  return storeText(cell, text);
}
ValueCell* unknownText(ValueCell* cell) { return unknownOf(cell, kTypeCharacter); }

bool usable(const DbConnEntry* entry) { return (entry->flags & kEntryNotUsable) == 0; }

// The n-th usable database of the connected list (from 1), or null.
DbConnEntry* databaseNumber(int32_t n) {
  for (DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next) {
    if (!usable(entry)) continue;
    if (--n == 0) return entry;
  }
  return nullptr;
}

// The database an argument names: a number, or a logical name or alias.
DbConnEntry* databaseOf(const ValueCell* argument) {
  if (argument->type == kTypeCharacter) {
    std::string name = copyOf(argument);
    const char* logical = dbMapAlias(name.c_str());
    DbConnEntry* entry = dbFindByLogicalName(logical ? logical : name.c_str());
    return entry && usable(entry) ? entry : nullptr;
  }
  if (argument->type == kTypeInteger) return databaseNumber(cellGet<int32_t>(argument));
  return nullptr;
}

// A database's code-page or collation name, upper-cased; unknown without
// one.
ValueCell* upperNameResult(ValueCell* cell, const std::string& name) {
  if (name.empty()) return unknownText(cell);
  std::string upper = name;
  utStrUpperMb(upper.data());
  return textResult(cell, upper.c_str());
}

// The schema holder of a database: the one it is reached through, else
// itself.
const char* schemaHolderName(const DbConnEntry* entry) {
  return entry->holder ? entry->holder->logicalName : entry->logicalName;
}

// DBNAME (54), LDBNAME (109), PDBNAME (110), DBTYPE (111), DBVERSION (134),
// SDBNAME (136), DBCODEPAGE (220), DBCOLLATION (221) and DBPARAM (234, the
// connection parameters as given). Apart from the logical and type names
// each needs the database's own connection.
ValueCell* opDatabaseName(int op, ValueCell* argument, ValueCell*, const uint8_t*, const uint8_t*,
                          const uint8_t*, const uint8_t*, const ExprContext&) {
  DbConnEntry* entry = op == 54 ? databaseNumber(1) : databaseOf(argument);
  ValueCell* result = argument ? argument : tstkOpenItem();
  if (!entry) return unknownText(result);
  if (op == 109) return textResult(result, entry->logicalName);
  if (op == 111) return textResult(result, entry->typeName);
  const DbConnectRecord* record = entry->record;
  if (!record) return unknownText(result);
  switch (op) {
    case 134: return entry->lockText[0] ? textResult(result, entry->lockText) : unknownText(result);
    case 136: return textResult(result, schemaHolderName(entry));
    case 220: return upperNameResult(result, record->codePage);
    case 221: return upperNameResult(result, record->collationName);
    case 234: return textResult(result, record->connText);
    default: return textResult(result, record->dbName);
  }
}

// DBRESTRICTIONS (126): what the database's type restricts, after
// "READ-ONLY" when the connection or the session is read-only. The two
// built-in types restrict nothing, so only the read-only mark remains; the
// optional second operand (the kind of restriction asked about) is still
// evaluated, so that its failure fails the call.
ValueCell* opDbRestrictions(int, ValueCell* argument, ValueCell*, const uint8_t*, const uint8_t* operand2,
                            const uint8_t*, const uint8_t*, const ExprContext& context) {
  DbConnEntry* entry = databaseOf(argument);
  if (operand2) {
    void* mark = tstkAlloc(0);
    if (!exprEval(operand2, context)) return nullptr;
    tstkRelease(mark);
  }
  if (!entry || !entry->record) return unknownText(argument);
  const DbConnectRecord* session = dbctxSessionRecord();
  const bool readOnly = entry->record->readOnly || (session && session->readOnly);
  return textResult(argument, readOnly ? kReadOnlyMark : "");
}

// DBTASKID (229): the id of the database's open transaction; unknown when
// the type cannot tell or reports none.
ValueCell* opDbTaskId(int, ValueCell* argument, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                      const uint8_t*, const ExprContext&) {
  DbConnEntry* entry = databaseOf(argument);
  DbTransactionRecord transaction{};
  if (!entry || !entry->record || dbdTransactionInfo(entry->slot, &transaction) != 0 || transaction.number <= 0) {
    cellSetScalar(argument, kTypeInteger, 0);
    argument->flags = kCellUnknown;
    return argument;
  }
  return integerResult(argument, transaction.number);
}

// LDBNAME of a buffer (230): its operand is the buffer's number.
ValueCell* opBufferDatabase(int, ValueCell* result, ValueCell*, const uint8_t* operand, const uint8_t*,
                            const uint8_t*, const uint8_t*, const ExprContext&) {
  int16_t number = -1;
  if (operand) std::memcpy(&number, operand, sizeof number);
  const char* name = rnBufferDatabaseName(number);
  return name ? textResult(result, name) : unknownText(result);
}

// CONNECTED (108): the name is connected and its type finds the
// connection usable.
ValueCell* opConnected(int, ValueCell* argument, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  DbConnEntry* entry = databaseOf(argument);
  cellSetScalar(argument, kTypeLogical, entry && dbCheckConnection(entry) == 0 ? 1 : 0);
  return argument;
}

// USERID (53): "" when the database is not connected.
ValueCell* opUserId(int, ValueCell* argument, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  DbConnEntry* entry = databaseOf(argument);
  return textResult(argument, entry && entry->record ? entry->record->user : std::string());
}

// NUM-DBS (125).
ValueCell* opNumDbs(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  int32_t count = 0;
  for (DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next) count += usable(entry) ? 1 : 0;
  return integerResult(result, count);
}

// NUM-ALIASES (127) and ALIAS (139).
ValueCell* opAliases(int op, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  int32_t wanted = 0;
  if (op == 139 && !integerOf(op, result, &wanted)) return nullptr;
  int32_t count = 0;
  for (const AliasEntry* alias = dbAliasFirst(); alias; alias = alias->next) {
    ++count;
    if (op == 139 && count == wanted) return textResult(result, alias->alias);
  }
  return op == 139 ? unknownText(result) : integerResult(result, count);
}

// DAVEREDOZOS (128): the database types, without the session's temp-table
// type.
ValueCell* opDatabaseTypes(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                           const uint8_t*, const ExprContext&) {
  return textResult(result, kDatabaseTypes);
}

// DVZPATH (137).
ValueCell* opSearchPath(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, const ExprContext&) {
  const char* path = rtContext && rtContext->dvzpath ? rtContext->dvzpath : "";
  return textResult(result, path);
}

// LIBRARY (142) and MEMBER (143) of "library<<member>>".
ValueCell* opLibraryPart(int op, ValueCell* text, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const ExprContext&) {
  if (!isText(op, text)) return nullptr;
  std::string name = copyOf(text);
  int open = 0, close = 0;
  if (!crLibMemberSplit(name.c_str(), &open, &close)) return unknownText(text);
  if (op == 142) return textResult(text, name.substr(0, static_cast<size_t>(open)));
  return textResult(text, name.substr(static_cast<size_t>(open) + 2, static_cast<size_t>(close - open - 2)));
}

// OS-DRIVES (197): no drives here; OPSYS (68); MACHINE-CLASS (204): none.
ValueCell* opFixedText(int op, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  return textResult(result, op == 68 ? kOperatingSystem : "");
}

// OS-GETENV (198): the exact name first, then the case-insensitive match.
ValueCell* opGetEnv(int op, ValueCell* name, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!isText(op, name)) return nullptr;
  std::string text = copyOf(name);
  const char* value = text.empty() ? nullptr : rtHooks().getEnv(text.c_str());
  if (!value) value = osGetEnv(text.c_str());
  if (!value) return unknownText(name);
  return textResult(name, value);
}

// DVZVERSION (199): the release of this deliverable.
ValueCell* opVersion(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  std::string version = rtRelease().version;
  if (drargs().web) version += kWebSuffix;
  return textResult(result, version);
}

// TRANSACTION (203).
ValueCell* opTransaction(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const ExprContext&) {
  cellSetScalar(result, kTypeLogical, tmState() != kNoTransaction ? 1 : 0);
  return result;
}

// CURRENT-LANGUAGE (153): the language list the session chooses text
// segments by.
ValueCell* opCurrentLanguage(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                             const uint8_t*, const ExprContext&) {
  const char* language = rcLanguageListSource ? rcLanguageListSource() : nullptr;
  return textResult(result, language && *language ? language : kNoneText);
}

// ZORUZEZ (160): the message file the session reads, "?" when none is open.
ValueCell* opMessageFile(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const ExprContext&) {
  const char* path = msgCtxText(1);
  return textResult(result, path && *path ? path : kNoneText);
}

// PROC-HANDLE (154) and PROC-STATUS (155): what the procedure runtime keeps
// for them.
ValueCell* opProcValue(int op, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  return integerResult(result, op == 154 ? rnProcHandleValue() : rnProcStatusValue());
}

// RETRY (58): whether the current block runs again after an UNDO, RETRY.
// Asking marks the block's condition record: an error in a block that never
// tests RETRY is not retried.
ValueCell* opRetry(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                   const uint8_t*, const ExprContext&) {
  ConditionRecord* record = rnConditionCurrent;
  const bool retried = record && record->restart != 0;
  if (record) record->flags |= kCondRecordMarked;
  cellSetScalar(result, kTypeLogical, retried ? 1 : 0);
  return result;
}

// A comma list cut after its last name that fits in a character value.
std::string namesThatFit(std::string list) {
  if (list.size() <= kConcatLimit) return list;
  const size_t lastComma = list.rfind(',', kConcatLimit);
  list.resize(lastComma == std::string::npos ? 0 : lastComma);
  return list;
}

// GET-CODEPAGES (222): the code pages of the code-page table file.
ValueCell* opCodePages(int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  return textResult(result, namesThatFit(cpIndexNameList(nullptr)));
}

// GET-COLLATIONS (223): the collations of a code page; unknown when it has
// none.
ValueCell* opCollations(int op, ValueCell* codePage, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, const ExprContext&) {
  if (!isText(op, codePage)) return nullptr;
  const std::string list = namesThatFit(cpIndexNameList(copyOf(codePage).c_str()));
  return list.empty() ? unknownText(codePage) : textResult(codePage, list);
}

// NUM-RESULTS (209), CURRENT-RESULT-ROW (210), QUERY-OFF-END (212) of the
// query the argument names along the call stack: unknown for a name no
// activation has (6030), for a closed query, and (but for QUERY-OFF-END)
// for a query without a result list or a current row.
ValueCell* opQueryState(int op, ValueCell* name, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, const ExprContext&) {
  if (!isText(op, name)) return nullptr;
  const std::string text = copyOf(name);
  QueryFacts facts{};
  const bool known = rnQueryFacts(text.c_str(), &facts) == 0 && facts.open;
  if (op == 212) {
    if (!known) return unknownOf(name, kTypeLogical);
    cellSetScalar(name, kTypeLogical, facts.offEnd);
    return name;
  }
  if (!known || !facts.hasList) return unknownOf(name, kTypeInteger);
  if (op == 209) return integerResult(name, facts.rows);
  return facts.currentRow > 0 ? integerResult(name, facts.currentRow) : unknownOf(name, kTypeInteger);
}

// PROGRAM-NAME (135): the n-th entry of the call stack, 1 the running one.
ValueCell* opProgramName(int op, ValueCell* number, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const ExprContext&) {
  int32_t n = 0;
  if (!integerOf(op, number, &n)) return nullptr;
  const CallStackEntry* entry = rnCalls.top;
  for (int32_t k = 1; entry && k < n; ++k) entry = entry->previous;
  if (n < 1 || !entry) return unknownText(number);
  return textResult(number, entry->text);
}

// SEARCH (60): the full path of a file found along DVZPATH (library members
// too), unknown when it is not found.
ValueCell* opSearch(int op, ValueCell* name, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!isText(op, name)) return nullptr;
  std::string text = copyOf(name);
  char found[kPathMax] = {};
  int suffix = 0;
  PathSearchResult result{};
  if (text.empty() || pathSearch(text.c_str(), kSearchMembers, kListDvzpath, found, "", 0, &suffix, &result) != 0)
    return unknownText(name);
  return textResult(name, found);
}

}  // namespace

const OperatorRow kSessionRows[] = {
    {54, opDatabaseName, 0x0901},  {109, opDatabaseName, 0x2906}, {110, opDatabaseName, 0x2906},
    {111, opDatabaseName, 0x2906}, {234, opDatabaseName, 0x2107}, {230, opBufferDatabase, 0x0901}, {134, opDatabaseName, 0x2906},
    {136, opDatabaseName, 0x2906}, {220, opDatabaseName, 0x2906}, {221, opDatabaseName, 0x2906},
    {126, opDbRestrictions, 0x0906}, {229, opDbTaskId, 0x0106},  {108, opConnected, 0x0906}, {53, opUserId, 0x0906},        {125, opNumDbs, 0x0901},
    {127, opAliases, 0x0901},      {139, opAliases, 0x0906},      {128, opDatabaseTypes, 0x0901},
    {137, opSearchPath, 0x0921},   {142, opLibraryPart, 0x0926},  {143, opLibraryPart, 0x0926},
    {197, opFixedText, 0x0901},    {68, opFixedText, 0x0921},     {204, opFixedText, 0x0901},
    {198, opGetEnv, 0x0906},       {199, opVersion, 0x0921},      {203, opTransaction, 0x0901},
    {209, opQueryState, 0x0906},   {210, opQueryState, 0x0906},   {212, opQueryState, 0x0906},
    {135, opProgramName, 0x0006},  {60, opSearch, 0x0986},         {153, opCurrentLanguage, 0x0901},
    {160, opMessageFile, 0x0921},  {154, opProcValue, 0x0901},     {155, opProcValue, 0x0901},
    {58, opRetry, 0x0901},         {222, opCodePages, 0x0901},     {223, opCollations, 0x0906},
};
const size_t kSessionRowCount = std::size(kSessionRows);
