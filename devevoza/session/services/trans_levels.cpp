/*
 * Keeps the stack of block levels and decides, when a level ends or is undone, what happens to
 * record images, undo notes and databases. tmPushLevel opens a level that inherits its log
 * positions from the one below; tmBlockEnd or bfrej must later close it, innermost first. The
 * level at index tmStack.outermost is the transaction: ending it commits and undoing it rolls
 * everything back, while levels above it only hand their positions down or restore their own
 * changes. Both closers first settle a level that the current transaction context left pending.
 * The images are reached through the shared list bfImageList.
 */
#include "devevoza/session/trans_levels.h"

#include <cstdlib>
#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/esql/esql.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/record_image_log.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int kStatusStop = -1218;
constexpr uint8_t kImageSkipped = 0x01 | 0x02;  // first flags: left out of the transaction end
constexpr uint8_t kImageUnwritten = 0x10;       // second flags: changed, not yet written
constexpr uint8_t kImageChangedHere = 0x01;     // fourth flags
constexpr uint8_t kImageDeleted = 0x02;
constexpr uint32_t kPendingEnd = 0x04;
constexpr uint32_t kPendingUndo = 0x08;
constexpr uint32_t kPendingEndAlso = 0x20;
constexpr uint32_t kContextTransactionFlags = 0x01 | 0x02;
constexpr uint32_t kQ2SleepMillis = 1000;

// -nb, the usable entries the stack starts with.
int startCapacity() {
  // A value outside the permitted range is replaced by the default, not moved to the nearest
  // limit.
  const std::string* given = drargsStored(StartupKey::LevelStack);
  if (given == nullptr) return kLevelStackDefault;
  long value = std::strtol(given->c_str(), nullptr, 10);
  return value >= kLevelStackMin && value <= kLevelStackMax ? static_cast<int>(value)
                                                           : kLevelStackDefault;
}

bool hardLimit() { return drargsHas(StartupKey::HardLimit); }

// -Q2 in embedded-SQL mode.
bool q2UnderEsql() { return esqlModeWord.load() != 0 && drargs().sqlCompliance == 2; }

// Usable entries run from 1 to capacity, between two sentinels: a capacity of 32 allocates 34
// entries, with 0 and 33 marked kNoLevel. The lower sentinel lets current() be read while the
// stack is empty.
TransLevel* allocEntries(int capacity) {
  auto* entries = static_cast<TransLevel*>(
      utCallocTracked(static_cast<size_t>(capacity) + 2, sizeof(TransLevel)));
  if (!entries) poolOutOfMemory();
  entries[0].level = kNoLevel;
  entries[capacity + 1].level = kNoLevel;
  return entries;
}

TransLevel& at(int index) { return tmStack.entries[index]; }
TransLevel& current() { return at(tmStack.current); }
bool empty() { return tmStack.current == 0; }
bool transactionActive() { return tmStack.outermost != kNoLevel; }

// The entries are copied into a larger array; every saved position is an
// index, so the contexts keep theirs.
void grow() {
  // Passing the limit is only reported; the stack still grows. The old array is freed, so a
  // TransLevel reference taken before this call must not be used after it.
  int old = tmStack.capacity;
  if (old > kLevelStackLimit) msgn(kMsgLevelStackLimit, {kLevelStackLimit});
  int capacity = old + kLevelStackGrowth;
  msgn(kMsgLevelStackGrown, {old, capacity});
  if (hardLimit()) {
    msgn(kMsgLevelHardLimit);
    condSetBit02();
  }
  TransLevel* entries = allocEntries(capacity);
  std::memcpy(entries, tmStack.entries, (static_cast<size_t>(old) + 2) * sizeof(TransLevel));
  entries[old + 1] = TransLevel{};  // the old top sentinel is a usable entry now
  utHeapFree(tmStack.entries);
  tmStack.entries = entries;
  tmStack.capacity = capacity;
}

// The number stops at INT32_MAX instead of overflowing, and both messages leave the count running.
int32_t nextLevelNumber() {
  int32_t number = tmStack.counter == INT32_MAX ? INT32_MAX : tmStack.counter + 1;
  if (number == kLevelNumberWarning) msgn(kMsgLevelNumberNear);
  if (number > kLevelNumberLimit) msgn(kMsgLevelNumberPast);
  return number;
}

void useOpsAtEnd() {
  dbUseOpAll(kUseOpRelease);
  if (q2UnderEsql()) {
    dbUseOpAll(kUseOpQ2Release);
    rtHooks().sleepMillis(kQ2SleepMillis);
  }
}

void releaseUnusedLocks() {
  for (picb* image = bfImageList; image; image = image->next)
    if (!image->holder) bfReleaseLock(image);
}

// kPendingEnd wins over an undo request, kPendingEndAlso does not: flags 0x0C end the level, while
// 0x28 undo it.
bool endsNormally(uint32_t flags) {
  return (flags & kPendingEnd) || ((flags & kPendingEndAlso) && !(flags & kPendingUndo));
}

// A level number other than the current one must be the current context's
// transaction: its pending level is closed first and the context forgets
// its transaction. Any other mismatch is reported and the current level
// is used.
void settleLevel(int level) {
  // kNoLevel stands for whatever level is current, so it passes without a check.
  if (level == kNoLevel || level == current().level) return;
  TransactionContext* context = rcCurrentTransactionContext;
  if (context && level == context->level) {
    // The pending level lies above the context's transaction and has to be popped first; only then
    // can the requested level be the current one.
    while (context->flags & kTxnLevelPending) {
      int pending = context->pendingLevel;
      if (endsNormally(context->flags))
        tmBlockEnd(pending);
      else
        bfrej(pending, pending);
      context->flags &= ~(kTxnLevelPending | kPendingUndo | kPendingEnd);
      context->pendingLevel = kNoLevel;
    }
    context->transaction = nullptr;
    context->level = kNoLevel;
    context->secondFlags &= ~kContextTransactionFlags;
  }
  if (empty() || level != current().level) msgn(kMsgLevelMismatch, {level, current().level});
}

// The current context's own pending level, when it is the current one.
TransactionContext* pendingContext() {
  TransactionContext* context = rcCurrentTransactionContext;
  if (!context || !(context->flags & kTxnLevelPending)) return nullptr;
  return context->pendingLevel == current().level ? context : nullptr;
}

void forgetPending(TransactionContext* context) {
  context->flags &= ~kTxnLevelPending;
  context->pendingLevel = kNoLevel;
}

// Commits the transaction at the current level. 0 or the failure; nothing
// is popped.
int endTransaction() {
  // This pass only checks. A record in use is found before anything is written, so the transaction
  // stays open and unchanged.
  for (picb* image = bfImageList; image; image = image->next) {
    if (image->firstFlags & kImageSkipped) continue;
    if ((image->flags & (kImagePendingWrite | kImageChanged)) && image->holder &&
        bfCheckAvailable(image->holder) != 0)
      return kEndRecordInUse;
  }
  int pendingChange = scChangeLogReplay(current().schemaSize);
  if (pendingChange < 0) return kEndSchemaReplayFailed;
  for (picb* image = bfImageList; image; image = image->next) {
    image->flags &= ~kImageChanged;
    image->localBiPosition = 0;
    if (image->firstFlags & kImageSkipped) continue;
    if (image->flags & kImagePendingWrite) {
      // A failed flush returns with the transaction still open, but images earlier in the list
      // have already been written and had their flags cleared.
      if (int result = bfFlushRecord(image)) return result;
    }
    if (image->lockMode == kLockExclusive) image->lockMode = kLockShare;
    image->flags &= ~(kImagePendingWrite | kImageCompacted);
    image->secondFlags &= ~0x03;
  }
  if (dbTransactionEndAll() == kStatusStop) return kStatusStop;
  scChangePendingEnd(pendingChange, 1);
  useOpsAtEnd();
  lbiTruncate(0);
  scChangeLogSeek(0);
  tmStack.outermost = kNoLevel;
  releaseUnusedLocks();
  scDatabaseFree();
  return 0;
}

// Writes back the images changed at an undone sub-level where their
// database asks for it.
void rewriteUndoneImages() {
  // The next link is read first because bfrfsh may hand back another image through its pointer;
  // the mark is then cleared on that one.
  for (picb* image = bfImageList; image;) {
    picb* next = image->next;
    if (!image->holder) bfReleaseLock(image);
    bool changedHere = (image->fourthFlags & kImageChangedHere) && !(image->fourthFlags & kImageDeleted);
    if (changedHere && (dbSlotFlags(image->database) & kSlotRewriteUndone)) {
      picb* written = image;
      int result = bfrfsh(&written, image->lockMode);
      if (result != 0 && result != kStatusStop && result != -1 && result != 1)
        msgt("%GRecieved:%i from bfrfsh() in bfrej()", {result});
      image = written ? written : image;
    }
    image->fourthFlags &= ~kImageChangedHere;
    image = next;
  }
}

}  // namespace

// An existing stack is kept, so tmPushLevel can call this each time without losing open levels.
void tmStackInit() {
  if (tmStack.entries) return;
  tmStack.capacity = startCapacity();
  tmStack.entries = allocEntries(tmStack.capacity);
  tmStack.current = 0;
  tmStack.outermost = kNoLevel;
  tmStack.counter = 0;
}

void tmStackDiscard() {
  utHeapFree(tmStack.entries);
  tmStack = TransLevelStack{nullptr, 0, 0, kNoLevel, 0};
}

int tmPushLevel(bool transaction) {
  tmStackInit();
  int next = tmStack.current + 1;
  // The next index has reached the upper sentinel: with a capacity of 32 and 32 open levels, next
  // is 33.
  if (next == tmStack.capacity + 1) grow();
  // Numbering restarts with an empty stack, so the first level gets number 0.
  if (empty()) tmStack.counter = -1;
  // A transaction asked for inside an active one becomes an ordinary sub-level, and the databases
  // are not told.
  if (transaction && !transactionActive()) {
    tmStack.outermost = next;
    if (q2UnderEsql()) dbUseOpAll(kUseOpQ2Start);
    dbUseOpAll(kUseOpTransactionStart);
    dbTransactionBegin();
  }
  tmStack.counter = nextLevelNumber();
  TransLevel& entry = at(next);
  entry.level = tmStack.counter;
  // tmStack.current has not moved yet, so current() is still the enclosing level, or the lower
  // sentinel for the first one.
  entry.lbiPosition = current().lbiPosition;
  entry.schemaSize = current().schemaSize;
  tmStack.current = next;
  bfcLevelEnter(transaction);
  return entry.level;
}

int tmBlockEnd(int level) {
  if (!tmStack.entries || empty()) {
    msgn(kMsgNoLevelToEnd);
    return 0;
  }
  settleLevel(level);
  if (TransactionContext* context = pendingContext()) {
    uint32_t flags = context->flags;
    forgetPending(context);
    // A pending level with neither end flag is undone. bfrej pops it, so the return must skip the
    // pop below or a second level would be lost.
    if (!(flags & (kPendingEnd | kPendingEndAlso))) {
      int pending = current().level;
      bfrej(pending, pending);
      return 0;
    }
  }
  if (transactionActive() && tmStack.current == tmStack.outermost) {
    // On failure nothing is popped: the level stays current and can still be undone with bfrej.
    if (int result = endTransaction()) return result;
  } else if (transactionActive() && tmStack.current > tmStack.outermost) {
    // The enclosing level takes over the positions, so the notes of this block stay in the logs
    // and can still be undone with it.
    TransLevel& enclosing = at(tmStack.current - 1);
    enclosing.schemaSize = current().schemaSize;
    enclosing.lbiPosition = current().lbiPosition;
  }
  if (!transactionActive() && dbTempSlotEnlisted()) dbTransactionEndAll();
  bfcLevelLeave();
  --tmStack.current;
  return 0;
}

// At the transaction's level everything is rolled back whatever restore says. At other levels a
// nonzero restore also rolls back and rewrites the changed images.
void bfrej(int restore, int level) {
  if (!tmStack.entries || empty()) {
    msgn(kMsgNoLevelToUndo);
    return;
  }
  settleLevel(level);
  if (TransactionContext* context = pendingContext()) forgetPending(context);
  bool whole = tmStack.current == tmStack.outermost;
  if (whole) dbdTransactionEnd(0, 0);
  lbiUndo(&current());
  if (whole) {
    scChangePendingEnd(0, 0);
    lbiRollback(&current());
    // The second, final pass ends the transaction: the databases leave it
    // and the disconnects waiting for its end are done.
    dbdTransactionEnd(1, 0);
    condClearFlag();
    useOpsAtEnd();
    tmStack.outermost = kNoLevel;
    releaseUnusedLocks();
    scDatabaseFree();
  } else if (restore) {
    lbiRollback(&current());
    rewriteUndoneImages();
  } else {
    // The enclosing level takes this position so that the truncation below does not cut off the
    // notes of the undone level.
    at(tmStack.current - 1).lbiPosition = current().lbiPosition;
  }
  // The pop comes before the log calls below, so current() there is the enclosing level and both
  // logs are cut back to its positions.
  --tmStack.current;
  bfcLevelLeave();
  if (whole) bfcRewindToMark();
  lbiTruncate(current().lbiPosition);
  scChangeLogSeek(current().schemaSize);
  wbWordListsReset();
}

// Returns null outside a transaction or when no buffer qualifies. Otherwise the list ends with a
// null pointer, so three buffers take four slots; it lies on the temporary stack and the buffers
// still belong to their images' holders.
RecordBuffer** tmCollectDirtyBuffers() {
  if (tmState() != kAtTransaction) return nullptr;
  size_t count = 0;
  auto dirty = [](const picb* image) {
    return !(image->firstFlags & kImageSkipped) && (image->secondFlags & kImageUnwritten) &&
           image->holder;
  };
  // Both passes use the same test, so the second cannot store more entries than were counted here.
  for (picb* image = bfImageList; image; image = image->next) count += dirty(image);
  if (count == 0) return nullptr;
  auto* list = static_cast<RecordBuffer**>(tstkAlloc((count + 1) * sizeof(RecordBuffer*)));
  size_t n = 0;
  for (picb* image = bfImageList; image; image = image->next)
    if (dirty(image)) list[n++] = image->holder;
  list[n] = nullptr;
  return list;
}
