/*
 * Keeps the process's message texts in a singly linked list with a separate read cursor, so that
 * reading moves only the cursor and the blocks stay until the whole queue is freed.
 */
#include "devevoza/esql/message_queue.h"

#include <cstddef>

#include "devevoza/esql/esql.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {
RuntimeMessageQueue g_queue;
}  // namespace

RuntimeMessageQueue& esqlMessageQueue() { return g_queue; }

void esqlQueueAppend(const char* text, size_t length) {
  // Sized from the text's offset, so a 5-byte text adds 6 bytes, the last for the terminator.
  auto* entry = static_cast<EsqlMessage*>(poolAllocBlk(&sessionPool, offsetof(EsqlMessage, text) + length + 1));
  entry->next = nullptr;
  utStrNCpyMb(entry->text, text, length);
  EsqlMessage** tail = &g_queue.head;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  if (!g_queue.cursor) g_queue.cursor = entry;
}

void esqlFreeMsgQueue() {
  for (EsqlMessage* entry = g_queue.head; entry;) {
    EsqlMessage* next = entry->next;
    poolFree(&sessionPool, entry);
    entry = next;
  }
  g_queue = RuntimeMessageQueue{};
}

const char* esqlNextMessage() {
  EsqlMessage* entry = g_queue.cursor;
  if (!entry) return nullptr;
  g_queue.cursor = entry->next;
  return entry->text;
}
