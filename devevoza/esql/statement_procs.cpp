// Statement procedures: names, items, release and the fixed cursor table.
#include "devevoza/esql/statement_procs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devevoza/esql/session_entry.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/release.h"

namespace {

// The two characters before ".p": the second length digit is the one
// three places from the end.
constexpr size_t kVariantFromEnd = 3;
// Records the fixed cursor table never frees.
constexpr int kFixedCursorKeep = 12;

// Items of these kinds take the length digits of their name from the cursor's DECLARE procedure
// instead of from a text of their own.
bool dependsOnDeclare(int kind) {
  return kind == kEsqlKindPosDelete || kind == kEsqlKindClose || kind == kEsqlKindFetch;
}

const char* applicationName() {
  EsqlSession* session = esqlSession();
  return session ? session->applicationName : "";
}

// The text that owns the item's procedure name: its own text, or for a
// positioned DELETE (which has none) the cursor's query with the word it
// adds.
std::string identityText(EsqlRequest* request, const EsqlStmtItem* item) {
  if (item->text) return item->text;
  EsqlStmtItem* declare = esqlDeclareItem(request);
  std::string text = declare && declare->text ? declare->text : "";
  // The added word keeps this text different from the query's own, so the DELETE and the DECLARE
  // never count as the same text in procedureTexts.
  return text + "\nDELETE";
}

// Application "Sales", CRC 0x1a2b and length 300 give "sa1a2b2c.p": 300 & 0xFF is 44, hex 2c. A
// shorter application name just shortens the prefix, which is why other code finds the digits by
// counting from the end.
void formatName(const char* app, uint16_t crc, unsigned lengthDigits, char out[kEsqlProcNameSize]) {
  const int prefix = static_cast<int>(std::strlen(app) < 2 ? std::strlen(app) : 2);
  std::snprintf(out, kEsqlProcNameSize, "%.*s%04x%02x.p", prefix, app, crc, lengthDigits & 0xFFu);
  for (char* p = out; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

// Lowers a cached procedure's use count, stamps it idle and unloads it.
void unloadCached(ProcDesc* proc) {
  if (proc->cr_use_count > 0) --proc->cr_use_count;
  // Only the last user's release stamps the procedure idle; while other uses remain, the old stamp
  // stays.
  if (proc->cr_use_count == 0) proc->cr_lastuse = rcProcStamp();
  rcProcUnload(&proc);
}

// Appends a list of host-variable records to the session's free list.
void freeHostVars(EsqlSession* session, EsqlHostVar* list) {
  if (!list) return;
  // The whole list is spliced on in one step, so the new tail has to be its last record, not its
  // first.
  EsqlHostVar* last = list;
  while (last->next) last = last->next;
  if (session->freeHostVarsTail) session->freeHostVarsTail->next = list;
  else session->freeHostVars = list;
  session->freeHostVarsTail = last;
}

void unlinkRequest(EsqlSession* session, EsqlRequest* request) {
  // Walking the links rather than the records lets the head be removed like any other; a request
  // that is not in the list changes nothing.
  for (EsqlRequest** link = &session->requests; *link; link = &(*link)->next) {
    if (*link == request) {
      *link = request->next;
      request->next = nullptr;
      return;
    }
  }
}

// -fixcurtable n, from the release that has the table on; 0 without.
int fixedCursorCount() {
  const char* version = rtRelease().version;
  if (std::strcmp(version, "9.0B") == 0 || std::strcmp(version, "9.1A") == 0) return 0;
  auto held = drargs().others.find("-fixcurtable");
  // A value that is not a number reads as 0, which callers treat as no table.
  return held == drargs().others.end() ? 0 : std::atoi(held->second.c_str());
}

}  // namespace

EsqlStmtItem* esqlFindItem(EsqlRequest* request, int kind) {
  for (EsqlStmtItem* item = request->items; item; item = item->next)
    if (item->kind == kind) return item;
  return nullptr;
}

EsqlStmtItem* esqlDeclareItem(EsqlRequest* request) {
  if (EsqlStmtItem* own = esqlFindItem(request, kEsqlKindDeclare)) return own;
  EsqlSession* session = esqlSession();
  if (!request->cursor || !session) return nullptr;
  // Requests that share a cursor are matched by its pointer. Positioned ones are passed over
  // because they only borrow the cursor, and the first other request found decides the answer,
  // even when it has no DECLARE item.
  for (EsqlRequest* owner = session->requests; owner; owner = owner->next)
    if (owner != request && owner->cursor == request->cursor && !esqlKindPositioned(owner->kind))
      return esqlFindItem(owner, kEsqlKindDeclare);
  return nullptr;
}

// With mark 'r', "sa1a2b2c.p" becomes "sa1a2b2r.p". Neither 'r' nor 'x' is a hex digit, so a
// variant cannot equal a name formatName made. It works on a cache key too, since the ending is
// left alone.
void esqlProcVariant(const char* declareName, char mark, char out[kEsqlProcNameSize]) {
  std::snprintf(out, kEsqlProcNameSize, "%s", declareName);
  const size_t length = std::strlen(out);
  if (length >= kVariantFromEnd) out[length - kVariantFromEnd] = mark;
}

void esqlProcCacheKey(const char* name, char out[kEsqlProcNameSize]) {
  std::snprintf(out, kEsqlProcNameSize, "%s", name);
  const size_t length = std::strlen(out);
  // "sa1a2b2c.p" gives "sa1a2b2c.r". A name that is already a key comes out unchanged, and an
  // empty one stays empty.
  if (length > 0) out[length - 1] = 'r';
}

int esqlProcName(EsqlRequest* request, EsqlStmtItem* item, char out[kEsqlProcNameSize]) {
  const char* app = applicationName();
  unsigned lengthDigits = item->text ? static_cast<unsigned>(std::strlen(item->text)) : 0;
  if (dependsOnDeclare(item->kind)) {
    EsqlStmtItem* declare = esqlDeclareItem(request);
    const size_t length = declare ? std::strlen(declare->procName) : 0;
    // A DECLARE item that has not been named yet has an empty procName, so it must get its name
    // before any item that depends on it.
    if (length < 4) return -1;
    // Reads the two hex digits before ".p": from "sa1a2b2c.p" it takes "2c", which is 44.
    lengthDigits = static_cast<unsigned>(std::strtoul(std::string(declare->procName + length - 4, 2).c_str(), nullptr, 16));
  }
  // The CRC runs over the full application name although only two characters show, so applications
  // with the same first letters still tend to get different names.
  uint16_t crc = utCrc16(item->crc, app, static_cast<int>(std::strlen(app)));
  EsqlSession* session = esqlSession();
  if (!session) {
    formatName(app, crc, lengthDigits, out);
    return 0;
  }
  // Two texts of the same CRC and length would share a key, and one would
  // run the other's procedure: step the CRC digits past keys other texts
  // hold.
  const std::string text = identityText(request, item);
  // The 16-bit CRC wraps from 0xFFFF to 0, so 65536 steps try each value once; when other texts
  // hold all of them, the result is -1.
  for (unsigned step = 0; step <= 0xFFFFu; ++step, ++crc) {
    formatName(app, crc, lengthDigits, out);
    char key[kEsqlProcNameSize];
    esqlProcCacheKey(out, key);
    // A free key is claimed for this text at once; a held key keeps its text. Naming the same text
    // again therefore stops at the same key and gives the same name.
    auto [held, fresh] = session->procedureTexts.try_emplace(key, text);
    if (fresh || held->second == text) return 0;
  }
  return -1;
}

EsqlRequest* esqlNewRequest(const char* name) {
  EsqlSession* session = esqlSession();
  if (!session) return nullptr;
  session->releaseRecords = esqlReleaseSessionRecords;
  const size_t length = name ? std::strlen(name) : 0;
  // Record and name share one block, with the name right behind the record, so freeing the record
  // frees both. The name is copied without its terminator and relies on the zeroed extra byte.
  auto* request = static_cast<EsqlRequest*>(poolAllocBlkZ(&session->requestPool, sizeof(EsqlRequest) + length + 1));
  request->name = reinterpret_cast<char*>(request + 1);
  if (length) std::memcpy(request->name, name, length);
  poolInit(&request->itemPool, kPoolZeroed);
  poolInit(&request->compilePool, 0);
  request->mode = kEsqlRequestDynamic;
  request->lockWait = session->configuredLockWait;
  request->lockWaitValue = session->configuredLockWaitValue;
  EsqlRequest** link = &session->requests;
  while (*link) link = &(*link)->next;
  *link = request;
  return request;
}

EsqlStmtItem* esqlNewItem(EsqlRequest* request, int kind) {
  auto* item = static_cast<EsqlStmtItem*>(poolAllocZ(&request->itemPool, sizeof(EsqlStmtItem)));
  item->kind = static_cast<int16_t>(kind);
  EsqlStmtItem** link = &request->items;
  while (*link) link = &(*link)->next;
  *link = item;
  return item;
}

int esqlUnloadProcedures(const char* name) {
  char key[kEsqlProcNameSize];
  esqlProcCacheKey(name, key);
  ProcDesc* main = rcProcLookup(key);
  if (!main) return -1;
  // A variant that is not cached is no failure, since a cursor may never have been fetched from or
  // closed; only the main procedure decides the result.
  unloadCached(main);
  for (char mark : {'r', 'x'}) {
    char variant[kEsqlProcNameSize];
    esqlProcVariant(key, mark, variant);
    if (ProcDesc* proc = rcProcLookup(variant)) unloadCached(proc);
  }
  return 0;
}

void esqlReleaseItems(EsqlRequest* request, bool unload, bool releaseCursor) {
  EsqlSession* session = esqlSession();
  for (EsqlStmtItem* item = request->items; item; item = item->next) {
    // Has to happen before the item pool is reset below, because the procedure names and the
    // host-variable lists are reached through the items.
    if (unload && item->procName[0]) esqlUnloadProcedures(item->procName);
    if (session) {
      freeHostVars(session, item->inputs);
      freeHostVars(session, item->outputs);
    }
    item->inputs = item->outputs = nullptr;
  }
  EsqlCursor* cursor = request->cursor;
  if (releaseCursor && cursor) {
    // The cursor's pool is emptied here, so every other request that shares the cursor must drop
    // its pointer in the loop below.
    poolReset(&cursor->pool);
    if (session)
      for (EsqlRequest* other = session->requests; other; other = other->next)
        if (other != request && other->cursor == cursor) other->cursor = nullptr;
    request->cursor = nullptr;
  }
  request->items = request->current = nullptr;
  poolReset(&request->itemPool);
  if (releaseCursor) poolReset(&request->compilePool);
  // The record itself is only unlinked, not freed; that is left to esqlFreeRequestRecord.
  if (session) unlinkRequest(session, request);
}

int esqlFixCursorTable(EsqlRequest* request) {
  EsqlSession* session = esqlSession();
  const int n = fixedCursorCount();
  if (!session || n <= 0) return -1;
  if (!session->fixedCursors) {
    const int slots = n + kFixedCursorKeep;
    session->fixedCursors = static_cast<EsqlRequest**>(std::calloc(static_cast<size_t>(slots), sizeof(EsqlRequest*)));
    if (!session->fixedCursors) {
      msgt("Could not allocate fixcurtable size %d, use smaller size", {n});
      // Dropping the parameter makes fixedCursorCount return 0 from now on, so later records go
      // straight back to the pool without another attempt.
      drargs().others.erase("-fixcurtable");
      return -1;
    }
    session->fixedCursorSlots = slots;
    session->fixedCursorNext = 0;
  }
  EsqlRequest*& slot = session->fixedCursors[session->fixedCursorNext];
  // The slot's earlier record is freed only now, when its place is needed, so pointers to a parked
  // record stay valid until then.
  if (slot) poolFree(&session->requestPool, slot);
  slot = request;
  // With n = 5 there are 17 slots. After the 17th parking the position returns to 12, so the 18th
  // frees the 13th record, and slots 0 to 11 are never reached again.
  if (++session->fixedCursorNext == session->fixedCursorSlots) session->fixedCursorNext = kFixedCursorKeep;
  return 0;
}

void esqlFreeRequestRecord(EsqlRequest* request) {
  EsqlSession* session = esqlSession();
  if (!session) return;
  // A record that was parked must not be freed as well; when parking fails, it falls through to
  // the pool.
  if (fixedCursorCount() > 0 && esqlFixCursorTable(request) == 0) return;
  poolFree(&session->requestPool, request);
}

void esqlReleaseSessionRecords(EsqlSession* session) {
  for (EsqlRequest* request = session->requests; request;) {
    EsqlRequest* next = request->next;
    // A positioned request borrows another request's cursor, so only the owner resets the cursor's
    // pool.
    if (request->cursor && !esqlKindPositioned(request->kind)) poolReset(&request->cursor->pool);
    poolReset(&request->itemPool);
    poolReset(&request->compilePool);
    request = next;
  }
  session->requests = nullptr;
  std::free(session->fixedCursors);
  session->fixedCursors = nullptr;
  session->fixedCursorSlots = session->fixedCursorNext = 0;
  session->freeHostVars = session->freeHostVarsTail = nullptr;
  // Listed and parked requests both live in this pool, so it is reset only after the loop has read
  // them and the pointers to them are gone.
  poolReset(&session->requestPool);
  session->procedureTexts.clear();
}
