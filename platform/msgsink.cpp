/*
 * Both views are copied because "%s" needs NUL-terminated text, which a string_view does not
 * promise.
 */
#include "platform/msgsink.h"

#include <string>

#include "util/log.h"

namespace kv::platform {

void message_box(std::string_view title, std::string_view text) {
  std::string t(title), m(text);
  util_log(3, __FILE__, __LINE__, "%s: %s", t.c_str(), m.c_str());
}

}  // namespace kv::platform
