// Values the server sends in its binary form, turned into the text the
// server prints for them with the connection's settings (ISO dates), so
// that one reader stores a value whichever form it came in. The binary
// form does not depend on the session's output settings (DateStyle,
// extra_float_digits), which a session may change.
#pragma once

#include <string>
#include <string_view>

#include "platform/esql92/values.h"

namespace esql92 {

enum class BinaryForm { Bool, Date, Time, Timestamp, Numeric };

ConvError binary_form_text(BinaryForm form, std::string_view bytes, std::string* text);

}  // namespace esql92
