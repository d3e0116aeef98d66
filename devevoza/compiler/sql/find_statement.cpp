// FIND statements and the FIND of CAN-FIND: the buffer, its record
// conditions and index brackets, the lock, the error mode, the transaction
// block, and the action the FIND emitters write.
#include "devevoza/compiler/sql/buffer_statements.h"

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/record/record_rcode.h"
#include "devevoza/compiler/sem/expr_params.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/session/messages.h"

namespace {

// Marks that neither the condition nor the options named a lock. It has to be replaced before
// kLockNoWait is added, because -10 + 32 gives 22, which no longer compares equal to it.
constexpr int16_t kLockUndecided = -10;
constexpr int16_t kLockNoWait = 32;
constexpr uint8_t kTableModeReadOwn = 0x01;
constexpr uint8_t kFindTableModeBits = 0x03;
constexpr int kSearchUnique = 1;
constexpr int kSearchWalk = 4;
// Children of a FIND node: the phrase options, and NO-ERROR and NO-WAIT.
constexpr int kFindOptions = 2, kFindStoredNoError = 3, kFindNoError = 4, kFindNoWait = 5;

// Falls back from the buffer's own name to its table's name and then to an empty text, so a
// message never receives a null name.
const char* findBufferName(const BufferEntry* buffer) {
  if (buffer->name) return buffer->name;
  return buffer->table && buffer->table->name ? buffer->table->name : "";
}

// Always returns -1, so a caller can report and fail in one return statement.
int refuseFind(int message, const BufferEntry* buffer) {
  msgn(message, {findBufferName(buffer)});
  return -1;
}

// A buffer an enclosing record-phrase block reads: a FIND of it is refused
// unless that block left the buffer to the FIND (its second mark, and no
// result list in the way).
int checkEnclosingPhrase(const BufferEntry* buffer, int searchKind) {
  if (buffer->openIterations == 0) return 0;
  const bool firstMark = buffer->phraseMark != 0;
  const bool secondMark = buffer->blockMark != 0;
  // While an iteration is open a unique search fails whatever the marks are: with either mark it
  // stops here, with none it stops at the next test. A walk passes only with the second mark set
  // and no records; the first mark alone does not help it.
  if (searchKind == kSearchUnique && (firstMark || secondMark)) return refuseFind(kMsgFindInPhraseMarked, buffer);
  if (!secondMark) return refuseFind(kMsgFindInPhrase, buffer);
  if (buffer->records) return refuseFind(kMsgFindResultList, buffer);
  return 0;
}

// The lock a keyword gives: NO-WAIT is kept apart and added at the end.
int applyLockKeyword(int16_t token, int canFind, int16_t* lock, bool* noWait) {
  // A token not listed leaves both outputs as they were, so the lock can still be undecided after
  // the call. NO-WAIT sets only its flag and does not count as a choice of lock.
  switch (token) {
    case kTokNoWait: *noWait = true; return 0;
    case kTokExclusiveLock:
      if (canFind) {
        msgn(kMsgCanFindExclusive);
        return -1;
      }
      *lock = kLockExclusive;
      return 0;
    case kTokShareLock: *lock = kLockShare; return 0;
    case kTokNoLock: *lock = kLockNone; return 0;
    default: return 0;
  }
}

// After the statement the buffer serves the statements that follow afresh.
void resetFindBuffer(BufferEntry* buffer) {
  // The next FIND that names no lock takes lockCode from the buffer, so it goes back to the
  // session default here.
  buffer->useIndex = -1;
  buffer->termTree = nullptr;
  buffer->whereCode = nullptr;
  buffer->sortList = nullptr;
  buffer->lockCode = cmpSessionSettings().defaultLockCode;
}

}  // namespace

// Returns 0 once an action is on the current chain, or -1. The condition and USE-INDEX are handled
// before the index brackets are chosen, and the lock is settled before any emitter runs.
int cqFind(ParseNode* statement, BufferEntry* buffer, ExprParams* keys, int canFind) {
  const int16_t code = statement->code;
  const ParseNode* type = cmpChild(statement, 1);
  const int16_t keyword = code == kNodeFindUnique || !type ? 0 : type->code;
  const bool current = code == kNodeFindTyped && keyword == kTokFindCurrent;
  const bool last = code == kNodeFindTyped && keyword == kTokFindLast;
  // FIND CURRENT counts as a unique search in the enclosing-block check, although it takes no
  // condition and no brackets below.
  const int searchKind = code == kNodeFindUnique || current ? kSearchUnique : kSearchWalk;

  if (!buffer) {
    if (!cmpChild(statement, 0)) {
      msgn(kMsgStatementUnknown);
      return -1;
    }
    buffer = cmpFindRecordBuffer(nullptr, cmpChild(statement, 0), kFindFree);
  }
  if (!buffer) return -1;
  // The stored form needs bit 0x01 and the other forms need both bits clear. With 0x02 alone every
  // form is refused; without a table entry the modes are 0, so only the stored form is.
  const uint8_t modes = buffer->tableEntry ? buffer->tableEntry->attributes & kFindTableModeBits : 0;
  if (code == kNodeFindStored && !(modes & kTableModeReadOwn)) return refuseFind(kMsgTableOwnStatement, buffer);
  if (code != kNodeFindStored && modes) return refuseFind(kMsgTableRefusesCreate, buffer);
  if (checkEnclosingPhrase(buffer, searchKind) != 0) return -1;

  int16_t lock = kLockUndecided;
  bool noWait = false;
  ParseNode* condition = nullptr;
  if (!keys) keys = cmpNewExprParams();
  if (!current) {
    ParseNode* second = nullptr;
    ParseNode* lockKeyword = nullptr;
    // The stored form's fourth child is its NO-ERROR, not a key constant.
    ParseNode* stored = code == kNodeFindStored && statement->count > kFindStoredNoError
                            ? statement->children[kFindStoredNoError]
                            : nullptr;
    if (stored) statement->children[kFindStoredNoError] = nullptr;
    const int conditionResult = cmpRecordCondition(statement, buffer, keys, &condition, &second, &lockKeyword);
    // Restored before the result is tested, so the tree is whole on failure too and the NO-ERROR
    // test further down still finds the child.
    if (stored) statement->children[kFindStoredNoError] = stored;
    if (conditionResult != 0) return -1;
    if (lockKeyword && applyLockKeyword(lockKeyword->code, canFind, &lock, &noWait) != 0) return -1;
  }

  ParseNode* options = cmpChild(statement, kFindOptions);
  if (ParseNode* useIndex = cmpChild(options, kOptionUseIndex)) {
    if (searchKind == kSearchWalk && (buffer->phraseMark || buffer->blockMark))
      return refuseFind(kMsgFindUseIndexInPhrase, buffer);
    if (cmpUseIndex(buffer, useIndex) != 0) return -1;
  }
  if (const ParseNode* lockLeaf = cmpChild(options, kOptionLock)) {
    if (buffer->blockMark) return refuseFind(kMsgFindLockInPhrase, buffer);
    // Runs after the condition's own lock keyword, so a lock named here replaces that one, while a
    // NO-WAIT from either place stays in force.
    if (applyLockKeyword(lockLeaf->code, canFind, &lock, &noWait) != 0) return -1;
  }
  if (cmpChild(statement, kFindNoWait)) noWait = true;

  int errorMode = 1;
  if (const ParseNode* noError = cmpChild(statement, kFindNoError)) {
    if (canFind) {
      cmpMarkSource(noError);
      msgn(kMsgCanFindNoError);
      return -1;
    }
    errorMode = 0;
  }
  if (code == kNodeFindStored && cmpChild(statement, kFindStoredNoError)) errorMode = 0;

  int selected = kSelectBrackets;
  if (!current) {
    int single = last ? 1 : 0;
    // Receives the buffer but neither the condition nor the USE-INDEX node, so it has to follow
    // the steps that process them.
    selected = cmpIndexBrackets(buffer, nullptr, &single);
    if (selected == kSelectFailed) return -1;
  }

  if (lock == kLockUndecided) lock = canFind ? kLockNone : buffer->lockCode;
  if (noWait) lock = static_cast<int16_t>(lock + kLockNoWait);
  // The lock tested may come from the buffer's default as well as from a keyword, so a FIND that
  // names no lock can also turn the innermost undoable block into a transaction.
  if ((lock & kLockExclusive) && cmpDatabaseBuffer(buffer))
    if (BlockRecord* block = cmpInnermostUndoable()) block->transaction = 1;

  SegHandle* chain = cmpBlockContext()->currentChain;
  int result;
  // The search keyword goes only to cqEmitFindAction. A FIND LAST whose selection is kSelectDirect
  // therefore takes the same path as a unique FIND.
  if (current) result = cqFindCurrentAction(chain, buffer, errorMode, lock);
  else if (code == kNodeFindUnique || selected == kSelectDirect)
    result = cqFindAction(chain, buffer, selected, errorMode, lock, condition, keys->first, canFind);
  else result = cqEmitFindAction(chain, keyword, buffer, errorMode, lock, condition, keys->first, canFind);
  if (result != 0) return -1;
  // The emitters are handed the buffer itself, so its index, condition and sort settings may be
  // cleared only after they have run.
  resetFindBuffer(buffer);
  return 0;
}
