// The procedure runtime's entries the session and the database access layer
// call: procedure libraries, the procedure cache, segment addresses, text
// values and transaction contexts.
#pragma once

#include <cstdint>

struct ValueCell;

// True when the file-name part is longer than ".pl" and ends with it.
bool crIsLibPath(const char* path);
// True when the name is "library<<member>>"; the two positions are stored.
bool crLibMemberSplit(const char* name, int* open, int* close);

// The search result of a library member.
struct LibSearchResult {
  int library;  // the library descriptor, -1 when the member was not found
  int64_t position;
  int64_t length;
  uint32_t flags;
};

int crLibOpenMember(const char* name, int options, LibSearchResult* result);
void crDvzpathSync(const char* oldPath, const char* newPath);
void crCloseMappedLibs();
void rcProcManagerInit();
void rcProcManagerShutdown();
void rcProcUnloadIdle();
void rnStackInit();
const char* rcTextPtr(uint32_t handle);
void* rcAcodePtr(uint32_t handle);
void* rcAcodePtrCompile(uint32_t handle);
void* rcEcodePtr(uint16_t handle);
void* rcEcodePtrCompile(uint16_t handle);
uint16_t rcEcodeHandle(const void* address);
// Stores a character value; too long a text gives message 4043 and the
// unknown value.
void txtSlotSet(ValueCell* cell, const char* text);

// TransactionContext flags.
inline constexpr uint32_t kTxnLevelPending = 0x10;
inline constexpr uint32_t kTxnEndChoice = 0x04 | 0x08 | 0x20;

// A transaction context: what the context switch saves and restores. The
// saved positions are indices into the session's transaction-level stack
// (TransLevelStack), so that the stack's growth leaves them valid.
struct TransactionContext {
  TransactionContext* next;
  uint32_t flags;
  uint32_t secondFlags;  // 0x01, 0x02: cleared when the transaction ends
  void* transaction;
  int level;         // -1 none
  int pendingLevel;  // -1 none
  int savedLevelCounter;
  int current;    // index of the current entry
  int outermost;  // index of the transaction's entry, -1 none
};

extern TransactionContext* rcCurrentTransactionContext;
extern TransactionContext* rcTransactionContexts;

// ---- Block frames and condition records ------------------------------------

// Condition codes and statuses of a block.
inline constexpr int16_t kCondError = -1111;
inline constexpr int16_t kCondLeave = -6016;
inline constexpr int16_t kCondStop = -6666;
inline constexpr uint16_t kCondRecordMarked = 0x08;

// The condition record of a running block: how it learns of the conditions
// raised inside it, which block they aim at, and its status.
struct ConditionRecord {
  ConditionRecord* outer;
  ValueCell* pendingValue;
  int16_t code;          // the raised condition (-6016 LEAVE, ...)
  int16_t actionTarget;  // block id the pending action aims at, -1 none
  int16_t undoTarget;    // block id to undo, -1 none
  uint8_t endkey;
  uint8_t inBlock;
  int16_t restart;
  int16_t status;        // the block's status: 0, -1111 error, -6016, -6666 stop
  const void* block;
  uint16_t flags;        // 0x08 marked
  int16_t errorMark;     // a status left for the enclosing block
};

// The current condition record; the session-buffer set-up creates the
// first one.
extern ConditionRecord* rnConditionCurrent;
