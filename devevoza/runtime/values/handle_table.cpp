// The handle table: 1000 chains chosen by number modulo 1000; entries are
// never removed while the session lasts, so a number once issued resolves
// to its object for good.
#include "devevoza/runtime/handle_table.h"

#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"

namespace {

struct HandleEntry {
  // The table does not own the object: freeTable releases entries and leaves objects alone.
  void* object;
  uint32_t number;
  int32_t valid;  // 1; an entry with another value counts as missing
  int32_t tag;
  HandleEntry* next;
};

struct HandleTable {
  HandleEntry* chains[kHandleChains];
  uint32_t nextNumber;
  uint32_t count;
};

HandleTable* table = nullptr;

// Reads each next pointer before its entry is freed. Clearing table afterwards lets the lookups
// report every number as missing and lets hdlAdd build a new table.
void freeTable() {
  if (!table) return;
  for (HandleEntry* head : table->chains) {
    while (head) {
      HandleEntry* next = head->next;
      utHeapFree(head);
      head = next;
    }
  }
  utHeapFree(table);
  table = nullptr;
}

// Puts the entry at the head of its chain, so the newest is found first. The table must already
// exist.
HandleEntry* newEntry(uint32_t number, void* object, int32_t tag) {
  auto* entry = static_cast<HandleEntry*>(utHeapAlloc(sizeof(HandleEntry)));
  if (!entry) poolOutOfMemory();
  *entry = HandleEntry{object, number, 1, tag, nullptr};
  HandleEntry*& head = table->chains[number % kHandleChains];
  entry->next = head;
  head = entry;
  ++table->count;
  return entry;
}

const HandleEntry* findNumber(uint32_t number) {
  if (!table) return nullptr;
  for (const HandleEntry* e = table->chains[number % kHandleChains]; e; e = e->next)
    if (e->number == number && e->valid == 1) return e;
  return nullptr;
}

}  // namespace

// Drops any earlier table with all its numbers, then enters number 0 for the null object with tag
// 0. Returns -1 when there is no memory.
int hdlTableInit() {
  freeTable();
  table = static_cast<HandleTable*>(utHeapAlloc(sizeof(HandleTable)));
  if (!table) return -1;
  *table = HandleTable{};
  newEntry(0, nullptr, 0);
  table->nextNumber = kFirstHandleNumber;
  table->count = 1;
  return 0;
}

uint32_t hdlAdd(void* object, int32_t tag) {
  if (!table && hdlTableInit() != 0) poolOutOfMemory();
  return newEntry(table->nextNumber++, object, tag)->number;
}

// Searches every chain, since chains are keyed by number and not by object. The tag must match
// too, so one object under two tags gets two numbers.
uint32_t hdlGetOrAdd(void* object, int32_t tag) {
  if (table) {
    for (const HandleEntry* head : table->chains)
      for (const HandleEntry* e = head; e; e = e->next)
        if (e->object == object && e->tag == tag && e->valid == 1) return e->number;
  }
  return hdlAdd(object, tag);
}

// A builtin number comes back as itself in pointer form, without a lookup; it is not an address to
// read from.
void* hdlResolve(uint32_t number) {
  if (number >= kFirstBuiltinHandle && number <= kLastBuiltinHandle)
    return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
  const HandleEntry* entry = findNumber(number);
  return entry ? entry->object : nullptr;
}

int hdlIsValid(uint32_t number) { return findNumber(number) ? 1 : 0; }

int32_t hdlTag(uint32_t number) {
  const HandleEntry* entry = findNumber(number);
  return entry ? entry->tag : -1;
}
