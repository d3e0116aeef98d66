// Conversions between the server's text form of a value and the element
// forms of the descriptor area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/esql92/esql92.h"

namespace esql92 {

// Why a conversion failed: an SQLSTATE and a message.
struct ConvError {
  const char* sqlstate = nullptr;
  std::string message;
  explicit operator bool() const { return sqlstate != nullptr; }
};

// Writes a server value (text form; bytea as "\x" hex or escaped) into one element.
// `indicator` receives 0, or the full length when the value was cut short.
ConvError store_value(std::string_view text, int32_t type, void* element, int32_t element_length,
                      int32_t* indicator);

// The bytes of a server binary value (in the "\x" hex or the escape form), whole.
ConvError binary_value(std::string_view text, std::string* out);

// Reads one element as a parameter value for the server: text, or raw
// bytes for BINARY and VARBINARY (binary is then set).
ConvError load_value(int32_t type, const void* element, int32_t element_length, std::string* out,
                     bool* binary);

// The packed NUMERIC form from decimal text ("-12.50", "1e3" not accepted).
ConvError numeric_from_text(std::string_view text, esql92_numeric* out);
std::string numeric_to_text(const esql92_numeric& value);

}  // namespace esql92
