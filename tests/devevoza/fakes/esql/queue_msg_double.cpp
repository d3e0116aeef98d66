// The message display entry of the embedded-SQL double, an object of its
// own: a program that links the real embedded-SQL layer ahead of the double
// takes the layer's queue. The double records each text and keeps it in the
// session record.
#include <string>

#include "devevoza/esql/esql.h"
#include "fake_calls.h"

void esqlQueueMsg(const char* text, size_t length) {
  dvzfake::record("esqlQueueMsg", {std::string(text, length)});
  if (EsqlSession* session = esqlSession()) session->messages.emplace_back(text, length);
}
