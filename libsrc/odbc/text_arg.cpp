/*
 * Checks a text argument, then copies narrow bytes or converts wide text, measuring the text
 * itself only for SQL_NTS.
 */
#include "odbc/text_arg.h"

#include <sqlext.h>

#include <cstring>

#include "util/utf8.h"

namespace {

// A null text fails even with length 0, so an empty string needs a real pointer.
bool acceptable(const void* text, SQLLEN length) { return text && (length >= 0 || length == SQL_NTS); }

}  // namespace

bool TextArg(const SQLCHAR* text, SQLLEN length, std::string* out) {
  if (!acceptable(text, length)) return false;
  const auto* chars = reinterpret_cast<const char*>(text);
  out->assign(chars, length == SQL_NTS ? std::strlen(chars) : static_cast<size_t>(length));
  return true;
}

bool TextArg(const SQLWCHAR* text, SQLLEN length, std::string* out) {
  if (!acceptable(text, length)) return false;
  *out = utf8_StringWN(text, length == SQL_NTS ? UTIL_NTS : static_cast<long>(length));
  return true;
}
