// The queue of the message texts the runtime produced during one
// embedded-SQL operation: the back end reads them after the call, in the
// order issued, until the next operation frees them.
#pragma once

#include <cstddef>

// One queued text, allocated from the process-wide pool with its text and
// terminator.
struct EsqlMessage {
  EsqlMessage* next;
  char text[1];
};

struct RuntimeMessageQueue {
  EsqlMessage* head = nullptr;
  EsqlMessage* cursor = nullptr;  // the next text to read
};

// The queue of the process.
RuntimeMessageQueue& esqlMessageQueue();

// Appends a copy of at most `length` bytes of the text (never splitting a
// multi-byte character) at the tail; the read cursor moves to it when
// everything before was read.
void esqlQueueAppend(const char* text, size_t length);
// esqlQueueMsg (esql.h), the runtime's message display while it runs
// embedded, queues its text here unless no session exists or a text is
// being queued already (then the text is dropped).

// Releases every entry; the queue is empty afterwards.
void esqlFreeMsgQueue();
// The text under the read cursor, which then moves on; null when every
// text was read. Reading frees nothing.
const char* esqlNextMessage();
