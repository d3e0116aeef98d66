// Export texts of values (EXPORT, PUT-style output, QUOTER): the value's
// plain text, quoted as asked, followed by one blank.
#include <cstring>
#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"

namespace {

// The plain text of a value; false for a value that shows as "?" and for
// types without a text. *isText: a character-like value that quoting encloses.
bool plainText(const ValueCell* cell, std::string* text, bool* isText) {
  *isText = false;
  int type = cell->type;
  if (!valHasValue(cell) || type == 6 || type == 9 || type == 12 || type > kItemText) return false;
  const char* bytes = reinterpret_cast<const char*>(cell->value);
  size_t length = static_cast<size_t>(std::max<int16_t>(cell->length, 0));
  char buffer[kDecTextSize];
  switch (type) {
    case kTypeCharacter:
    case kTypeRowid:
    case kItemText:
      text->assign(bytes, length);
      *isText = true;
      return true;
    case kTypeRaw: {
      std::string form(6 + 4 * ((length + 2) / 3) + 1, '\0');
      int n = valRawToString(cell->value, length, form.data(), form.size());
      text->assign(form.data(), n < 0 ? 0 : n);
      *isText = true;
      return true;
    }
    case kTypeDecimal:
      decToString(cell, buffer);
      *text = buffer;
      return true;
    case kTypeMemptr:
      msgt("%BFatal: valToString: memptr blocks are not built yet.", {});
      return false;
    default:
      if (valToCharDefault(cell, buffer, sizeof buffer) != 0) return false;
      *text = buffer;
      return true;
  }
}

std::string doubled(const std::string& text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

// True when a blank stands outside the parts the text encloses in
// apostrophes or double quotes.
bool needsQuotes(const std::string& text) {
  if (text.empty() || text[0] == ' ' || text[0] == '-') return false;
  char open = 0;
  for (char c : text) {
    if (open) {
      if (c == open) open = 0;
    } else if (c == '\'' || c == '"') {
      open = c;
    } else if (c == ' ') {
      return true;
    }
  }
  return false;
}

int append(char* out, size_t size, size_t* used, const std::string& text) {
  if (*used + text.size() + 2 > size) return 1;
  std::memcpy(out + *used, text.data(), text.size());
  *used += text.size();
  out[(*used)++] = ' ';
  out[*used] = '\0';
  return 0;
}

}  // namespace

int valSetString(ValueCell* cell, const char* text) {
  if (valPutText(cell, text, std::strlen(text))) return 0;
  msgn(kMsgTextTooLongForSet);
  return 2;
}

int valToString(const ValueCell* cell, char* out, size_t size, size_t* used, int quoting) {
  std::string text;
  bool isText = false;
  if (!plainText(cell, &text, &isText)) return append(out, size, used, "?");
  if (isText && quoting > 0) {
    char quote = quoting == 2 ? '\'' : '"';
    if (quoting <= 2 || needsQuotes(text)) text = quote + doubled(text, quote) + quote;
  }
  return append(out, size, used, text);
}

int valToListText(const ValueCell* cell, char* out, size_t size, size_t* used, char quote) {
  std::string text;
  bool isText = false;
  if (!plainText(cell, &text, &isText)) text = "?";
  return append(out, size, used, doubled(text, quote));
}
