// The runtime's message display in embedded mode, an object of its own: a
// program that links the embedded-SQL double's display ahead of the layer
// keeps the double's and still takes the rest of the queue.
#include <cstddef>

#include "devevoza/esql/esql.h"
#include "devevoza/esql/message_queue.h"

void esqlQueueMsg(const char* text, size_t length) {
  // Without a session the text has nowhere to go; a text issued while one
  // is being queued would recurse.
  if (!esqlSession() || (esqlModeWord.load() & kEsqlModeQueueing)) return;
  esqlModeWord |= kEsqlModeQueueing;
  esqlQueueAppend(text, length);
  esqlModeWord &= ~kEsqlModeQueueing;
}
