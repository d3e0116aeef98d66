/*
 * Hands UTF-8 text to an application as bytes or UTF-16, reporting the full length before looking
 * at the buffer, so a null buffer serves as a size query.
 */
#include "odbc/copy_out.h"

#include <cstring>
#include <string>

#include "util/utf8.h"

int CopyOutText(std::string_view text, char* buffer, long bufferLength, int64_t* outLength) {
  if (outLength) *outLength = static_cast<int64_t>(text.size());
  if (!buffer) return 0;
  if (bufferLength > 0 && text.size() < static_cast<size_t>(bufferLength)) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
  }
  if (bufferLength > 0) {
    // One byte is kept back for the terminator written at buffer[n].
    size_t n = utf8_FitPrefix(text, static_cast<size_t>(bufferLength) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return -1;
}

int CopyOutTextW(std::string_view text, unsigned short* buffer, long bufferUnits,
                 int64_t* outLength) {
  // A string_view need not be NUL-terminated, while the conversion takes a C string.
  std::string terminated(text);
  long length = 0;
  int rc = utf8_CopyToWLen(terminated.c_str(), buffer, bufferUnits < 0 ? 0 : bufferUnits, &length);
  if (outLength) *outLength = length;
  if (!buffer) return 0;
  return rc == 0 && length < bufferUnits ? 0 : -1;
}
