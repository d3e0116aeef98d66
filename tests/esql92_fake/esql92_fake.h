// A scripted stand-in for the esql92 client, for the back end's own tests:
// link kv_esql92_fake instead of kv_esql92. Every tpe_ call is recorded;
// each answers the next reply scripted for its function (status 0 when
// none is left). The status and descriptor areas are the real ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/esql92/esql92.h"

namespace esql92_fake {

struct Message {
  int32_t code;
  std::string sqlstate;
  std::string text;  // may be empty: a message of length 0
};

struct Reply {
  // Messages in order; the first one's code is the call's status. None: success.
  std::vector<Message> messages;
  int32_t status = 0;        // used when there are no messages (e.g. 100)
  int32_t rows_processed = 0;
  int32_t rows_fetched = 0;
};

// A failure with one message.
Reply failure(int32_t code, const std::string& sqlstate, const std::string& text);

struct Call {
  std::string function;                 // "tpe_sqlprepare", ...
  std::string text;                     // connection or cursor name, statement text
  std::array<unsigned char, 16> id{};   // the cursor's identifier, when there is a cursor
  int number = 0;                       // level, entries, rows: the call's number argument
};

struct Column {
  std::string name;  // empty: no name
  int32_t type;
  int32_t length;
  int32_t precision = 0;
  int16_t scale = 0;
  int32_t nullable = 1;
  int16_t updatable = 2;
};

// Forgets replies, calls, columns, cursors and connections.
void reset();
void script(const std::string& function, Reply reply);
// What tpe_sqldescribe and tpe_sqldescribe_input describe.
void set_columns(std::vector<Column> columns);
void set_params(std::vector<Column> params);
// What tpe_tm_get_level answers (1 at reset).
void set_level(int level);
// Called by a successful tpe_sqlfetch to fill the output area; it sets the
// rows fetched and the status (100 at the end) in the status area.
void on_fetch(std::function<void(DVZ_SQLDA* output, tpe_sqlca* sqlca)> hook);

std::vector<Call> calls();
std::vector<std::string> call_names();

}  // namespace esql92_fake
