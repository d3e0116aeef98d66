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

struct TransactionLevel;

// A transaction context: what the context switch saves and restores.
struct TransactionContext {
  TransactionContext* next;
  uint32_t flags;
  uint32_t secondFlags;  // 0x01, 0x02: cleared when the transaction ends
  void* transaction;
  int level;         // -1 none
  int pendingLevel;  // -1 none
  int savedLevelCounter;
  TransactionLevel* levelBase;
  TransactionLevel* current;
  TransactionLevel* outermost;
};

extern TransactionContext* rcCurrentTransactionContext;
extern TransactionContext* rcTransactionContexts;
