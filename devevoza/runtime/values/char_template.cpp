// Character values through their format's template: shown position by
// position, and read back in up to two passes (with and without the
// template's fixed characters).
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"

namespace {

// Applies a character format to values in both directions through a compiled template with one
// byte per display position, either a fixed character or a fill code. valCharToFormat lays a value
// into the template, and valCharFromFormat takes it back out with readPass, which checks each
// character through fmCharMatches. An unusable format gives an empty template, and the buffer is
// compiled one byte longer than the width for the terminator.
std::vector<uint8_t> templateOf(const char* format) {
  int width = fmFormatLength(kTypeCharacter, format);
  std::vector<uint8_t> out(static_cast<size_t>(std::max(width, 0)) + 1);
  if (width <= 0 || !fmCompileCharFormat(format, out.data())) return {};
  out.resize(width);
  return out;
}

// Relies on kFillUpper being the lowest fill code and on fixed characters staying below it.
bool isFill(uint8_t code) { return code >= kFillUpper; }

int refusalMessage(uint8_t code) {
  switch (code) {
    case kFillDigit: return kMsgCharNeedsDigit;
    case kFillLetter: case kFillUpper: return kMsgCharNeedsLetter;
    default: return kMsgCharNeedsAlnum;
  }
}

void refuse(int message, char c, size_t position) {
  char text[2] = {c, '\0'};
  msgn(message, {text, static_cast<int64_t>(position + 1)});
}

// One pass: with `fixed` the template's fixed characters must stand in the
// text at their places; without, they are skipped. -1 when a fixed
// character is missing (the caller tries the other pass), 1 after a
// message, 0 when the text was read.
int readPass(const std::vector<uint8_t>& layout, const std::string& text, bool fixed, bool blanksAllowed,
             std::string* value) {
  value->clear();
  size_t at = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    uint8_t code = layout[i];
    if (!isFill(code)) {
      if (!fixed) continue;
      // Text that ends early may leave out the remaining fixed characters.
      if (at >= text.size()) continue;
      if (static_cast<uint8_t>(text[at]) != code) return -1;
      ++at;
      continue;
    }
    // Positions past the end of the text read as blanks, so short input passes only where the fill
    // code accepts a blank.
    char c = at < text.size() ? text[at] : ' ';
    if (!fmCharMatches(code, &c, blanksAllowed)) {
      refuse(refusalMessage(code), c, at);
      if (at >= text.size()) msgn(kMsgCharInputShort, {text});
      return 1;
    }
    // Pushed after the check because fmCharMatches may have changed c to upper case.
    value->push_back(c);
    ++at;
  }
  // Characters left over once the template is used up refuse the whole input.
  if (at < text.size()) {
    refuse(kMsgCharNeedsFixed, text[at], at);
    return 1;
  }
  return 0;
}

}  // namespace

bool fmCharMatches(uint8_t code, char* c, bool blanksAllowed) {
  auto u = static_cast<unsigned char>(*c);
  // With blanksAllowed false a blank still passes for kFillAny, but for none of the other codes.
  if (*c == ' ' && blanksAllowed) return true;
  switch (code) {
    case kFillAny: return true;
    case kFillDigit: return std::isdigit(u) != 0;
    case kFillLetter: return std::isalpha(u) != 0;
    case kFillAlnum: return std::isalnum(u) != 0;
    case kFillUpper:
      if (!std::isalpha(u)) return false;
      *c = static_cast<char>(std::toupper(u));
      return true;
    default: return false;
  }
}

char* valCharFromFormat(char* out, const char* text, const char* format, bool blanksAllowed) {
  std::string input(text);
  if (input.empty()) {
    *out = '\0';
    return out;
  }
  input.erase(input.find_last_not_of(' ') + 1);
  std::vector<uint8_t> layout = templateOf(format);
  std::string value;
  int status = readPass(layout, input, true, blanksAllowed, &value);
  // With format 999-9999, "555-1234" is read by the first pass, while "5551234" fails there at the
  // missing "-" and is read by the second. Both give "5551234". A status of 1 has already shown
  // its message, so it gets no second try.
  if (status < 0) status = readPass(layout, input, false, blanksAllowed, &value);
  if (status != 0) return nullptr;
  // A value made only of blanks keeps them; otherwise trailing blanks go.
  if (value.find_first_not_of(' ') != std::string::npos) value.erase(value.find_last_not_of(' ') + 1);
  std::memcpy(out, value.c_str(), value.size() + 1);
  return out + value.size();
}

int valCharToFormat(const char* value, size_t length, char* out, const char* format) {
  std::vector<uint8_t> layout = templateOf(format);
  size_t next = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    uint8_t code = layout[i];
    char c = static_cast<char>(code);
    if (isFill(code)) {
      // A value shorter than the template is padded with blanks; one that is longer is cut without
      // a message.
      c = next < length ? value[next++] : ' ';
      if (code == kFillUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    out[i] = c;
  }
  out[layout.size()] = '\0';
  return static_cast<int>(layout.size());
}
