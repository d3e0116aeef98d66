// Where a desktop driver would show a message box. A driver inside someone
// else's process must never block on a dialog: the message becomes a log
// line at level 3 (ERROR) and the call returns at once.
#pragma once

#include <string_view>

namespace kv::platform {

void message_box(std::string_view title, std::string_view text);

}  // namespace kv::platform
