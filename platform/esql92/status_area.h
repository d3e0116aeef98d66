// Filling the status area: shared by the client and by test doubles of it.
#pragma once

#include <string>
#include <string_view>

#include "platform/esql92/esql92.h"

namespace esql92 {

// Starts a call: status 0, no messages, row counts 0.
void sqlca_reset(tpe_sqlca* sqlca);
// Adds a message. The first one of a call goes into the public fields and
// sets the status; later ones wait in the queue (as much as fits).
void sqlca_add_message(tpe_sqlca* sqlca, int32_t code, std::string_view sqlstate,
                       std::string_view text);
// A message with an SQLSTATE and the native code derived from it.
void sqlca_fail(tpe_sqlca* sqlca, std::string_view sqlstate, std::string_view text);
// Replaces the current message by the next queued one (status 0 when none).
void sqlca_next_message(tpe_sqlca* sqlca);
// The whole text of the current message (see tpe_sqlc_text).
std::string sqlca_message_text(const tpe_sqlca* sqlca);
// Native code of a server SQLSTATE: negative and distinct for each state.
int32_t native_code(std::string_view sqlstate);

}  // namespace esql92
