// The dynamic-SQL operations over prepared requests: prepare, describe,
// open or execute with input values, fetch, close and free. A request
// pointer is trusted only once it is found in the session's request list:
// the list is walked first and the pointer never read before.
#include "devevoza/esql/dynamic_sql.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/requests.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/sqlcode.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/esql/statement_scan.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Bounds both the name cut from a positioned statement's text and its comparison, so names that
// agree in their first 128 characters count as equal there.
constexpr int kCursorNameLongest = 128;

void dynState(const char* state, int mode) { sqlSetState(sqlStateToCode(state), mode); }

// A refusal after its message: the status and the SQLSTATE; -1.
int refuse(int status, const char* state, int mode = kSqlStateForce) {
  // The status goes to SQLCODE but the return value is -1 whatever the status is. Callers write
  // `return msgn(...), refuse(...)`: the comma sends the message first and then returns this -1.
  esqlSetSqlcode(status);
  dynState(state, mode);
  return -1;
}

bool ownRequest(const EsqlRequest* request) {
  // Without a session the loop has nothing to walk and every pointer is refused.
  EsqlSession* session = esqlSession();
  for (EsqlRequest* r = session ? session->requests : nullptr; r; r = r->next)
    if (r == request) return true;
  return false;
}

bool prepared(const EsqlRequest* request) { return (request->state & kEsqlRequestPrepared) != 0; }
// A positioned request borrows the cursor of the request that declared it. Code that closes,
// releases or marks a cursor tests this first, so that the owner's cursor is left alone.
bool positioned(const EsqlRequest* request) { return esqlKindPositioned(request->kind); }

// Operations the layer runs on its own behalf from inside another: the busy
// mark is lifted and the caller's status areas come back afterwards.
template <typename Call>
int nested(Call call) {
  // Just the flag and the status areas are put back. esqlErrorWord keeps what the inner call left
  // in it, and endDdl reads it right after its commit.
  EsqlSession* session = esqlSession();
  int* status = esqlStatusAreaPointer();
  auto* state = static_cast<char*>(rtSession ? rtSession->sqlState : nullptr);
  session->flags &= ~kEsqlInCall;
  const int result = call();
  session->flags |= kEsqlInCall;
  esqlSetStatusArea(status, state);
  return result;
}

// The request's lock-wait pair is the session's while its procedure runs.
struct ActiveLockWait {
  // The destructor clears the pair and does not restore earlier values, so two of these must not
  // overlap. The scope should end before any commit or rollback that follows the run.
  explicit ActiveLockWait(const EsqlRequest* request) {
    EsqlSession* session = esqlSession();
    session->lockWait = request->lockWait;
    session->lockWaitMode = request->lockWaitValue;
  }
  ~ActiveLockWait() {
    EsqlSession* session = esqlSession();
    session->lockWait = nullptr;
    session->lockWaitMode = 0;
  }
};

char* poolText(Pool* pool, const char* text, size_t length) {
  // The copy gets its terminator from the extra zeroed byte; memcpy brings over the characters
  // alone.
  auto* copy = static_cast<char*>(poolAllocZ(pool, length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

// The item's own copy of its text and the text's checksum, chained from
// `seed` (a positioned statement's checksum continues its DECLARE's).
void setItemText(EsqlRequest* request, EsqlStmtItem* item, const char* text, size_t length, uint16_t seed = 0) {
  item->text = poolText(&request->itemPool, text, length);
  item->crc = utCrc16(seed, text, static_cast<int>(length));
}

EsqlStmtItem* newTextItem(EsqlRequest* request, int kind, const char* text) {
  EsqlStmtItem* item = esqlNewItem(request, kind);
  setItemText(request, item, text, std::strlen(text));
  return item;
}

// ---- Cursor names ------------------------------------------------------------------

// Names compare ignoring case and trailing blanks.
bool sameCursorName(const char* a, const char* b) {
  // The lengths are compared after trimming, so "C1  " and "c1" both count as two characters and
  // match, while "C1" and "C10" differ before any character is looked at.
  size_t la = std::strlen(a), lb = std::strlen(b);
  while (la && a[la - 1] == ' ') --la;
  while (lb && b[lb - 1] == ' ') --lb;
  return la == lb && strncasecmp(a, b, la) == 0;
}

bool cursorNameInUse(const char* name) {
  EsqlSession* session = esqlSession();
  // A closed cursor still holds its name here, since the open flag is not tested. This keeps a
  // generated name from being handed out twice while its request can be opened again.
  for (EsqlRequest* r = session->requests; r; r = r->next)
    if (r->cursor && r->cursor->fullName && sameCursorName(r->cursor->fullName, name)) return true;
  return false;
}

uint16_t addressSum(const void* address) {
  // Adds the four 16-bit pieces of the address and drops the carry: 0x00007F1234560010 gives
  // 0x0010 + 0x3456 + 0x7F12 + 0 = 0xB378.
  const auto value = reinterpret_cast<uintptr_t>(address);
  uint16_t sum = 0;
  for (int shift = 0; shift < 64; shift += 16) sum = static_cast<uint16_t>(sum + ((value >> shift) & 0xFFFF));
  return sum;
}

// Wraps the normalised query in a DECLARE of a generated cursor.
EsqlStmtItem* wrapInCursor(EsqlRequest* request, const char* callerText, const char* query) {
  // The item is made first because its address is part of the seed. The seed merely picks where
  // the search for a number starts; that the name is unique in the session comes from
  // esqlFreeCursorNumber.
  EsqlStmtItem* item = esqlNewItem(request, kEsqlKindDeclare);
  const auto seed = static_cast<uint16_t>(addressSum(item) + addressSum(request) + getpid());
  char name[kEsqlCursorNameSize + 8];
  request->cursorNumber =
      esqlFreeCursorNumber(utCrc16(seed, callerText, static_cast<int>(std::strlen(callerText))), name);
  const std::string text = std::string("DECLARE ") + name + " CURSOR FOR " + query;
  setItemText(request, item, text.c_str(), text.size());
  const size_t nameLength = std::strlen(name);
  // The cursor and its full name share one block from the request's item pool, with the name right
  // behind the struct. Releasing the pool therefore ends both, which is why rebuildPrepared has to
  // copy them out. declaredName may hold a shortened copy.
  auto* cursor = static_cast<EsqlCursor*>(poolAllocZ(&request->itemPool, sizeof(EsqlCursor) + nameLength + 1));
  cursor->fullName = reinterpret_cast<char*>(cursor + 1);
  std::memcpy(cursor->fullName, name, nameLength);
  std::memcpy(cursor->declaredName, name, std::min(nameLength, sizeof cursor->declaredName - 1));
  request->cursor = cursor;
  return item;
}

// The open cursor a positioned statement names by the last word of its
// text; null after message 1954 (34000).
EsqlRequest* cursorRequestOf(const char* text) {
  // Blanks, tabs, newlines and periods are dropped from the end, then the word is followed back to
  // the previous such character: "... WHERE CURRENT OF C1.\n" gives "C1".
  size_t end = std::strlen(text);
  while (end && std::strchr(" \t\n.", text[end - 1])) --end;
  size_t start = end;
  while (start && !std::strchr(" \t\n.", text[start - 1])) --start;
  const std::string name(text + start, std::min<size_t>(end - start, kCursorNameLongest));
  EsqlSession* session = esqlSession();
  for (EsqlRequest* r = session->requests; r; r = r->next) {
    // Positioned requests are passed over because they point at the same open cursor as its owner.
    // Returning one would give the caller a request without the DECLARE item it needs.
    if (positioned(r) || !r->cursor || !(r->cursor->flags & kEsqlCursorOpen) || !r->cursor->fullName) continue;
    if (std::strncmp(r->cursor->fullName, name.c_str(), kCursorNameLongest) == 0) return r;
  }
  msgn(kMsgDynNoOpenCursor, {name.c_str()});
  esqlSetSqlcode(-1);
  dynState("34000", kSqlStateKeepFailure);
  return nullptr;
}

// ---- Prepare -----------------------------------------------------------------------

// Builds the request's items from the scanned statement and compiles the
// current one: 0, or -1.
int buildItems(EsqlRequest* request, const char* callerText, const char* text, int statementCode) {
  // Each branch that succeeds leaves the new item in `item`. A failing branch returns before
  // request->current is set, and sqldynprep then discards the request.
  EsqlStmtItem* item = nullptr;
  switch (request->kind) {
    case kEsqlKindInsert:
    case kEsqlKindDdl: item = newTextItem(request, static_cast<int>(request->kind), text); break;
    case kEsqlKindPosDelete:
    case kEsqlKindPosUpdate: {
      EsqlRequest* owner = cursorRequestOf(text);
      if (!owner) return -1;
      EsqlStmtItem* declare = esqlFindItem(owner, kEsqlKindDeclare);
      const bool remove = request->kind == kEsqlKindPosDelete;
      if (!declare) {
        msgn(remove ? kMsgDynPosDeleteNoDeclare : kMsgDynPosUpdateNoDeclare);
        esqlErrorWord = kEsqlErrorWrongState;
        return -1;
      }
      // The cursor is shared, not copied, so the positioned statement sees the owner's open state.
      // rebuildPrepared must redirect this pointer when the owner's cursor moves.
      request->cursor = owner->cursor;
      item = esqlNewItem(request, static_cast<int>(request->kind));
      if (remove) {
        // A positioned DELETE gets no text of its own. Its checksum continues the DECLARE's over a
        // fixed word, so two such statements on the same DECLARE have equal checksums, while those
        // of positioned UPDATEs also depend on their text.
        item->crc = utCrc16(declare->crc, "DELETE", 6);
      } else {
        setItemText(request, item, text, std::strlen(text), declare->crc);
      }
      break;
    }
    case kEsqlKindSearched:
      // A SELECT keeps the request kind kEsqlKindSearched although its item becomes a DECLARE.
      // Code that wants to know whether there is a query must look at the item or the cursor, not
      // at request->kind.
      if (statementCode == kStmtSelect) {
        item = wrapInCursor(request, callerText, text);
        break;
      }
      if (statementCode == kStmtInsert || statementCode == kStmtDelete || statementCode == kStmtUpdate) {
        item = newTextItem(request, kEsqlKindSearched, text);
        break;
      }
      [[fallthrough]];
    default:
      // DECLARE, FETCH, CREATE SCHEMA and failed scans cannot be prepared.
      dynState("37000", kSqlStateKeepFailure);
      return -1;
  }
  // Must come before the compile, which takes its statement and host variables from
  // request->current.
  request->current = item;
  // While the DECLARE compiles, its host area is a zeroed scratch area.
  alignas(Sqlda) unsigned char scratch[sqldaBytes(1)] = {};
  if (item->kind == kEsqlKindDeclare) item->hostSqlda = reinterpret_cast<Sqlda*>(scratch);
  const int compiled = esqlPrepareCompile(request);
  // The scratch area lives on this function's stack, so the item must let go of it on success and
  // failure alike before the return.
  if (item->kind == kEsqlKindDeclare) item->hostSqlda = nullptr;
  return compiled == 0 ? 0 : -1;
}

// What a failed prepare leaves: nothing of the request. The error word the
// failure left stays for the status.
void discardRequest(EsqlRequest* request) {
  // If the failure has already taken the request off the session's list, there is nothing left to
  // release and the pointer is not read.
  if (!ownRequest(request)) return;
  const int error = esqlErrorWord;
  // The cursor is closed while its items still exist, then the items go and the record last. A
  // positioned request skips the close because the cursor belongs to another request.
  if (!positioned(request)) esqlCloseCursorState(request);
  esqlReleaseItems(request, true, !positioned(request));
  esqlFreeRequestRecord(request);
  esqlCurrentRequest = nullptr;
  esqlErrorWord = error;
}

// ---- Close -------------------------------------------------------------------------

// The described area copied into the request's item pool.
Sqlda* copyDescribed(EsqlRequest* request, const std::vector<SqldaEntry>& entries) {
  const int count = static_cast<int>(entries.size());
  auto* area = static_cast<Sqlda*>(poolAllocZ(&request->itemPool, sqldaBytes(count)));
  esqlSqldaInit(area, count);
  area->used = static_cast<int16_t>(count);
  for (int i = 0; i < count; ++i) esqlCopyDescription(sqldaEntry(area, i), &entries[static_cast<size_t>(i)]);
  return area;
}

// Gives the request back its prepared state in the same record: one item
// made from the DECLARE item (or the only item) with its procedure, text and
// input variables, the cursor copied closed (a positioned statement keeps
// the shared one) and the described area copied. 0, or -1 after 2934.
int rebuildPrepared(EsqlRequest* request) {
  // After a fetch the request has a DECLARE and a FETCH item. Just the DECLARE is carried over,
  // and fetchRow builds the FETCH again when it is next needed. Without a DECLARE a single item is
  // unambiguous; with several, none can be chosen.
  EsqlStmtItem* source = esqlFindItem(request, kEsqlKindDeclare);
  if (!source && request->items && !request->items->next) source = request->items;
  if (!source) {
    msgn(kMsgDynCloseSeveralItems);
    return -1;
  }
  EsqlStmtItem kept = *source;
  const std::string text = source->text ? source->text : "";
  std::vector<SqldaEntry> described;
  if (source->described)
    for (int i = 0; i < source->described->used; ++i) described.push_back(*sqldaEntry(source->described, i));
  // Detaching the list keeps the release below from finding it, so the same variables can be hung
  // on the new item.
  source->inputs = nullptr;  // moved over to the new item
  EsqlCursor* oldCursor = request->cursor;
  const bool ownCursor = oldCursor && !positioned(request);
  EsqlCursor cursorCopy{};
  std::string fullName;
  if (ownCursor) {
    poolReset(&oldCursor->pool);  // the closed cursor's activation storage
    cursorCopy = *oldCursor;
    fullName = oldCursor->fullName ? oldCursor->fullName : "";
  }
  // All that is needed later has been copied out by now. Below, kept.text and kept.described are
  // just tested for null, and oldCursor is compared as an address but not read.
  esqlReleaseItems(request, false, false);

  if (ownCursor) {
    auto* cursor = static_cast<EsqlCursor*>(poolAllocZ(&request->itemPool, sizeof(EsqlCursor) + fullName.size() + 1));
    *cursor = cursorCopy;
    // The struct copy brought the old pool's header along; an empty one keeps the two cursors from
    // sharing storage.
    cursor->pool = Pool{};
    cursor->flags &= ~(kEsqlCursorOpen | kEsqlCursorPositioned);
    cursor->fullName = reinterpret_cast<char*>(cursor + 1);
    std::memcpy(cursor->fullName, fullName.c_str(), fullName.size());
    // Positioned requests that borrowed the old cursor are moved to the new one. The request
    // itself is set separately, so this does not depend on its being in the list at this point.
    for (EsqlRequest* r = esqlSession()->requests; r; r = r->next)
      if (r->cursor == oldCursor) r->cursor = cursor;
    request->cursor = cursor;
  }
  EsqlStmtItem* item = esqlNewItem(request, kept.kind);
  // The checksum, compile flags and procedure name go with the item, so it still refers to the
  // procedure compiled at prepare and can be opened without another compile.
  item->crc = kept.crc;
  item->compileFlags = kept.compileFlags;
  std::memcpy(item->procName, kept.procName, sizeof item->procName);
  if (kept.text) item->text = poolText(&request->itemPool, text.c_str(), text.size());
  item->inputs = kept.inputs;
  item->inputCount = kept.inputCount;
  item->inputIndicatorCount = kept.inputIndicatorCount;
  if (kept.described) item->described = copyDescribed(request, described);
  request->current = item;
  // Back at the end of the session's list, under the caller's handle.
  request->next = nullptr;
  // The request must be off the list before this append. Were it still linked, clearing `next`
  // would cut off those behind it, and the walk would end at the request and link it to itself.
  EsqlRequest** link = &esqlSession()->requests;
  while (*link) link = &(*link)->next;
  *link = request;
  return 0;
}

int closeRequest(EsqlRequest* request, int mode) {
  // The result of closing the cursor is kept and returned after the rest of the work. A failed
  // close therefore does not stop the items and record from being freed.
  const int closed = positioned(request) ? 0 : esqlCloseCursorState(request);
  if (mode == kEsqlCloseFree) {
    esqlReleaseItems(request, true, !positioned(request));
    esqlFreeRequestRecord(request);
    return closed;
  }
  if (rebuildPrepared(request) != 0) return -1;
  return closed;
}

// ---- Open --------------------------------------------------------------------------

int16_t hostTypeOfData(int dataType) {
  // Negative results are valid host types, so 0 alone marks a data type without one. sqldynpdesc
  // turns it into a refusal.
  switch (dataType) {
    case kTypeCharacter: return 1;
    case kTypeDate: return -1;
    case kTypeLogical: return -2;
    case kTypeInteger: return 4;
    case kTypeDecimal: return 3;
    default: return 0;
  }
}

// Pairs the first `count` entries of the input area with the item's input
// variables in order: 0, or -1 after the message and SQLSTATE.
int bindInputs(EsqlStmtItem* item, Sqlda* input) {
  const int count = item->inputCount;
  // A statement without inputs returns before the area is looked at, so the caller may pass null
  // for it.
  if (count < 1) return 0;
  if (!input || input->used == 0) return msgn(kMsgDynNoInputSqlda), refuse(-1, "07004");
  // More entries than variables are accepted and the surplus is ignored: with two variables and
  // three entries, the third is not read. Too few entries are refused.
  if (input->used < count) return msgn(kMsgDynFewerInputs, {count, static_cast<int>(input->used)}), refuse(-1, "07001");
  if (input->count < input->used) return msgn(kMsgDynUsedAboveCount), refuse(-1, "07008");
  EsqlHostVar* var = item->inputs;
  for (int i = 0; i < count && var; ++i, var = var->next) {
    while (var && var->number < 0) var = var->next;  // indicators follow their variable
    if (!var) break;
    SqldaEntry* entry = sqldaEntry(input, i);
    const auto* indicator = static_cast<const int32_t*>(entry->indicator);
    // Only an indicator of exactly -1 makes the value unknown, and only then may the data pointer
    // be null.
    var->unknown = indicator && *indicator == -1 ? 1 : 0;
    if (!var->unknown && !entry->data) return msgn(kMsgDynInputNoData, {i + 1}), refuse(-1, "07001");
    const int size = esqlHostStorage(entry->type, static_cast<int>(entry->length), entry->precision);
    if (size < 0) return msgn(kMsgDynInputHostType, {static_cast<int>(entry->type)}), refuse(-1, "07001");
    var->hostType = entry->type;
    // The variable points into the caller's buffer and nothing is copied here, so the buffer must
    // stay valid until the statement has run.
    var->data = entry->data;
    var->number = static_cast<int16_t>(i + 1);
    var->size = static_cast<int16_t>(size);
  }
  return 0;
}

// Ends the transaction a DDL statement ran in and gives its status.
int endDdl(int run) {
  // DDL reports success through the end-of-rows code, either as the result or in esqlErrorWord. A
  // run of 0 with an error word of 0 counts as not having run and is rolled back. This is settled
  // before the nested call, which can change the error word.
  const bool ran = run == kEsqlErrorEndOfRows || (run == 0 && esqlErrorWord == kEsqlErrorEndOfRows);
  const int ended = nested([&] { return ran ? esqlCommitWork() : esqlRollbackWork(); });
  if (!ran) {
    esqlSetSqlcode(kEsqlErrorUndone);
    dynState("50000", kSqlStateForce);
    return -1;
  }
  if (ended != 0 || esqlErrorWord != 0) return refuse(-1, "50000");
  esqlSetSqlcode(0);
  dynState("00000", kSqlStateForce);
  return 0;
}

int openRequest(EsqlRequest* request, Sqlda* input) {
  esqlCurrentRequest = request;
  esqlErrorWord = 0;
  if (!prepared(request)) return msgn(kMsgDynOpenUnprepared), refuse(-1, "50000", kSqlStateKeepFailure);
  EsqlStmtItem* item = request->current;
  // The test looks for a DECLARE item because a positioned statement also points at a cursor, and
  // that one has to be open.
  if (item && item->kind == kEsqlKindDeclare && request->cursor && (request->cursor->flags & kEsqlCursorOpen)) {
    msgn(kMsgDynCursorOpen, {request->cursor->fullName ? request->cursor->fullName : ""});
    return refuse(-1, "24000");
  }
  // bindInputs has set its own SQLSTATE by now; the keep mode is there so that the general 50000
  // does not replace it.
  if (!item || bindInputs(item, input) != 0) return refuse(-1, "50000", kSqlStateKeepFailure);
  int run;
  {
    ActiveLockWait active(request);
    run = esqlOpenRun(request);
  }
  // A positive error word still leaves the cursor open; a negative one or a nonzero run does not.
  // The flag is what fetchChecks later demands, and it is not set through a borrowed cursor.
  if (run == 0 && esqlErrorWord >= 0 && request->cursor && !positioned(request))
    request->cursor->flags |= kEsqlCursorOpen;
  // Comes before the end-of-rows test because for DDL that code means success and must lead to the
  // commit.
  if (request->kind == kEsqlKindDdl) return endDdl(run);
  if (run == kEsqlErrorEndOfRows) {
    esqlSetSqlcode(kEsqlErrorEndOfRows);
    return kEsqlErrorEndOfRows;
  }
  if (esqlErrorWord != 0 || run != 0) return esqlFinish(false);
  esqlSetSqlcode(0);
  dynState("00000", kSqlStateForce);
  return 0;
}

// ---- Fetch -------------------------------------------------------------------------

int fetchChecks(EsqlRequest* request, Sqlda* output, EsqlStmtItem** declareOut) {
  if (!output || !output->entries[0]) return msgn(kMsgDynNoSqlda), refuse(-1, "33000");
  if (!(request->mode & kEsqlRequestDynamic)) return msgn(kMsgDynNotPrepared), refuse(-1, "50000");
  if (output->count < output->used) return msgn(kMsgDynUsedAboveCount), refuse(-1, "07008");
  // A positioned request can point at an open cursor, so the open flag alone would let it through;
  // the last test turns it away.
  if (!request->cursor || !(request->cursor->flags & kEsqlCursorOpen) || positioned(request)) {
    msgn(kMsgDynNotOfSession);
    esqlErrorWord = kEsqlErrorWrongState;
    return refuse(kEsqlErrorWrongState, "24000");
  }
  EsqlStmtItem* declare = esqlFindItem(request, kEsqlKindDeclare);
  // The area must have exactly as many entries in use as the query has columns: three columns and
  // used = 2 end in 07002.
  if (!declare || !declare->described || declare->described->used != output->used)
    return msgn(kMsgDynFetchMismatch), refuse(-1, "07002");
  *declareOut = declare;
  return 0;
}

int fetchRow(EsqlRequest* request, Sqlda* output) {
  EsqlStmtItem* declare = nullptr;
  if (fetchChecks(request, output, &declare) != 0) return -1;
  esqlCurrentRequest = request;
  esqlErrorWord = 0;
  // The FETCH item is made on the first fetch and found again on later ones. The output area is
  // stored anew each time, since the caller may pass a different one.
  EsqlStmtItem* fetch = esqlFindItem(request, kEsqlKindFetch);
  if (!fetch) {
    fetch = esqlNewItem(request, kEsqlKindFetch);
    esqlProcVariant(declare->procName, 'r', fetch->procName);
  }
  fetch->hostSqlda = output;
  for (int i = 0; i < output->used; ++i) {
    const SqldaEntry* entry = sqldaEntry(output, i);
    if (!entry->data) {
      msgn(kMsgDynFetchNoData, {i + 1});
    } else if (!esqlHostTypeListed(entry->type)) {
      msgn(kMsgEsqlHostDataType, {static_cast<int>(entry->type)});
    } else {
      continue;
    }
    // The first unusable entry ends the check, and the nonzero error word skips the run below, so
    // no row is read into a partly usable area.
    dynState("07002", kSqlStateForce);
    esqlErrorWord = -1;
    break;
  }
  int run = -1;
  if (esqlErrorWord == 0) {
    ActiveLockWait active(request);
    EsqlBoundCursor* bound = declare->boundCursor;
    if (bound && (bound->flags & kEsqlBoundByStatement)) {
      // A query bound by statement 126 is read from the query runtime directly.
      run = esqlFetchBoundRow(bound, request->cursor, output, kEsqlFetchNext);
    } else {
      // The runner works on request->current, so the FETCH stands there just for the run. The
      // DECLARE must return, because openRequest and the parameter calls read the statement's
      // inputs from it.
      request->current = fetch;
      run = esqlRunStmt(request);
      request->current = declare;
    }
  }
  esqlCurrentRequest = nullptr;
  int result;
  if (esqlErrorWord == 0 && run == 0) {
    esqlSetSqlcode(0);
    dynState("00000", kSqlStateForce);
    result = 0;
  } else if (esqlErrorWord == kEsqlErrorEndOfRows) {
    esqlSetSqlcode(kEsqlErrorEndOfRows);
    dynState("02000", kSqlStateForce);
    result = kEsqlErrorEndOfRows;
  } else {
    esqlSetSqlcode(esqlErrorWord != 0 ? esqlErrorWord : -1);
    dynState("50000", kSqlStateKeepFailure);
    result = -1;
  }
  // A row leaves the cursor positioned; the end of rows or a failure takes the mark away. With
  // kEsqlErrorUndone the flags are not touched.
  if (result == 0) request->cursor->flags |= kEsqlCursorPositioned;
  else if (esqlErrorWord != kEsqlErrorUndone && request->cursor) request->cursor->flags &= ~kEsqlCursorPositioned;
  return result;
}

}  // namespace

uint16_t esqlFreeCursorNumber(uint16_t seed, char* name) {
  // The number is raised before the first try and wraps, so seed 65535 tries 0 first. `name` needs
  // room for the seven characters, up to four hex digits and the terminator.
  uint16_t number = seed;
  do {
    ++number;
    std::memcpy(name, "SQL_CUR", 7);
    utItoaHex(number, name + 7);
  } while (cursorNameInUse(name));
  return number;
}

int sqldynprep(EsqlRequest** handle, const char* text, const char* name) {
  return esqlOperation([&] {
    // The handle is read on entry, so the caller must have set it to null or to an earlier
    // request. An address not in the session's list is ignored and overwritten.
    if (*handle && ownRequest(*handle)) {
      EsqlRequest* previous = *handle;
      if (nested([&] { return esqlCloseRequest(previous, kEsqlCloseFree); }) != 0) {
        msgn(kMsgDynCannotFreePrevious);
        return refuse(-1, "50000", kSqlStateKeepFailure);
      }
    }
    *handle = nullptr;
    if (!text) return msgn(kMsgDynNoText), refuse(-1, "50000");
    esqlErrorWord = 0;
    EsqlRequest* request = esqlNewRequest(name ? name : "");
    esqlCurrentRequest = request;
    // Marks the temporary stack so that the scan's storage can be given back in one step. The
    // normalised text is not used after the release, since buildItems copies what it keeps into
    // the request's pool.
    void* mark = tstkAlloc(0);
    char* normalised = nullptr;
    const char* input = text;
    int statementCode = 0;
    const int kind = esqlScanStatement(&normalised, &input, kScanSelectNeedsNoInto, &statementCode);
    // The bit is set around the build because the compile takes its SQL flags from this word. It
    // is cleared on both outcomes before the status is worked out.
    esqlModeWord |= kEsqlModePreparing;
    request->kind = kind > 0 ? static_cast<uint32_t>(kind) : 0;
    const bool built = kind > 0 && buildItems(request, text, normalised, statementCode) == 0;
    esqlModeWord &= ~kEsqlModePreparing;
    if (kind <= 0) dynState("37000", kSqlStateKeepFailure);
    esqlCurrentRequest = nullptr;
    tstkRelease(mark);
    if (!built) discardRequest(request);
    if (built) {
      // The caller receives the request after it has been built in full; after a failed prepare
      // the handle stays null.
      request->state |= kEsqlRequestPrepared;
      *handle = request;
    }
    const int result = esqlFinish(built);
    esqlCheckState();
    return result;
  });
}

int sqldyncols(EsqlRequest* request, int* count) {
  return esqlOperation([&] {
    *count = 0;
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "50000");
    esqlErrorWord = 0;
    // A statement that is no query is not an error here: the count stays 0 and the call succeeds.
    if (!request->cursor || positioned(request)) return esqlFinish(true);
    EsqlStmtItem* declare = esqlFindItem(request, kEsqlKindDeclare);
    if (!prepared(request) || !declare) return msgn(kMsgDynNotAPreparedQuery), refuse(-1, "50000");
    *count = declare->described ? declare->described->used : 0;
    return esqlFinish(true);
  });
}

int sqldyndesc(EsqlRequest* request, Sqlda* output) {
  return esqlOperation([&] {
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "26000");
    if (!output || !output->entries[0]) return msgn(kMsgDynNoSqlda), refuse(-1, "33000");
    if (!request->cursor || positioned(request)) {
      msgn(kMsgDynNotAPreparedQuery);
      esqlErrorWord = kEsqlErrorWrongState;
      return esqlFinish(false);
    }
    EsqlStmtItem* declare = esqlFindItem(request, kEsqlKindDeclare);
    if (!declare) {
      output->used = 0;
      return esqlFinish(true);
    }
    if (!prepared(request)) {
      msgn(kMsgDynNotAPreparedQuery);
      esqlErrorWord = kEsqlErrorWrongState;
      return esqlFinish(false);
    }
    esqlErrorWord = 0;
    Sqlda* described = declare->described;
    const int used = described ? described->used : 0;
    // The loop does not stop at a bad column, so each one gets its message before the call fails.
    for (int i = 0; i < used; ++i) {
      const SqldaEntry* entry = sqldaEntry(described, i);
      if (esqlHostTypeListed(entry->type)) continue;
      msgn(kMsgDynDescribedHostType, {static_cast<int>(entry->describedType), i + 1});
      esqlErrorWord = -1;
    }
    // Set before the room is checked, so the caller learns the number needed: with room for 5 and
    // 8 columns, used becomes 8, the state is 01005 and no entry is copied.
    output->used = static_cast<int16_t>(used);
    if (output->count < used) {
      // The caller allocates room for every column and describes again.
      dynState("01005", kSqlStateKeepFailure);
    } else {
      for (int i = 0; i < used; ++i) esqlCopyDescription(sqldaEntry(output, i), sqldaEntry(described, i));
    }
    return esqlFinish(esqlErrorWord == 0);
  });
}

int sqldynparams(EsqlRequest* request, int* count) {
  return esqlOperation([&] {
    *count = 0;
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "50000");
    if (!prepared(request) || !request->current) return msgn(kMsgDynParamsUnprepared), refuse(-1, "50000");
    *count = request->current->inputCount;
    return esqlFinish(true);
  });
}

int sqldynpdesc(EsqlRequest* request, Sqlda* params) {
  return esqlOperation([&] {
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "50000");
    if (!params || !params->entries[0]) return msgn(kMsgDynNoSqlda), refuse(-1, "33000");
    if (!prepared(request) || !request->current) return msgn(kMsgDynParamsUnprepared), refuse(-1, "50000");
    EsqlStmtItem* item = request->current;
    if (params->count < item->inputCount) {
      // Too little room is reported as success with no types written. The caller has to compare
      // used with count: room for 2 and 4 inputs gives used = 4.
      params->used = item->inputCount;
      return esqlFinish(true);
    }
    // used doubles as the index of the next entry in the loop, so it must start at 0 and skipped
    // indicators leave no gap.
    params->used = 0;
    for (EsqlHostVar* var = item->inputs; var; var = var->next) {
      if (var->number < 0) continue;
      const int16_t hostType = hostTypeOfData(var->dataType);
      if (hostType == 0) return refuse(-1, "50000");
      sqldaEntry(params, params->used)->type = hostType;
      ++params->used;
    }
    return esqlFinish(true);
  });
}

int sqldynopen(EsqlRequest* request, Sqlda* input) {
  return esqlOperation([&] {
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "26000");
    const int result = openRequest(request, input);
    // openRequest makes the request current and has many exits; clearing it here covers them all.
    esqlCurrentRequest = nullptr;
    return result;
  });
}

int sqldynfetch(EsqlRequest* request, Sqlda* output) {
  return esqlOperation([&] {
    if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "50000");
    return fetchRow(request, output);
  });
}

int esqlCloseRequest(EsqlRequest* request, int mode) {
  // Called between statements it frees the previous one's messages; called
  // while a request is current, its refusals keep the SQLSTATE set so far.
  const int flags = esqlCurrentRequest ? kEntryKeepMessages | kEntryNoUnset : 0;
  return esqlOperation(
      [&] {
        const int keep = esqlCurrentRequest ? kSqlStateKeepFailure : kSqlStateForce;
        if (!ownRequest(request)) return msgn(kMsgDynNotOfSession), refuse(-1, "24000", keep);
        // Closing to keep needs an open cursor, while closing to free also takes requests that
        // have none or were not opened.
        if (mode == kEsqlCloseKeep && (!request->cursor || !(request->cursor->flags & kEsqlCursorOpen)))
          return msgn(kMsgDynNotOfSession), refuse(-1, "24000", keep);
        // In free mode the record is gone after this call, so nothing below may read `request`.
        const int closed = closeRequest(request, mode);
        esqlCurrentRequest = nullptr;
        const int result = esqlFinish(closed == 0);
        esqlCheckState();
        return result;
      },
      flags);
}
