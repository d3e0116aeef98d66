#include "devevoza/support/arg_split.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The character an escape stands for; `read` moves past it. False when the
// text ends inside the escape.
bool unescape(const char* text, size_t length, size_t& read, char& out) {
  if (read >= length || !text[read]) return false;
  const char c = text[read];
  if (read + 2 < length && isOctal(c) && isOctal(text[read + 1]) && isOctal(text[read + 2])) {
    out = static_cast<char>(((c - '0') << 6) | ((text[read + 1] - '0') << 3) | (text[read + 2] - '0'));
    read += 3;
    return true;
  }
  switch (c) {
    case 'E': out = 27; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    default: out = c;  // "#", "~", a quote or any other character stands for itself
  }
  ++read;
  return true;
}

// The text is read and rewritten left to right; what is written never
// passes what was read.
class Splitter {
 public:
  Splitter(char* text, char** argv, int maximum) : text_(text), argv_(argv), maximum_(maximum) {}

  bool begin() {
    if (count_ == maximum_) return false;
    argv_[count_++] = text_ + written_;
    open_ = true;
    return true;
  }
  void end() {
    if (open_) text_[written_++] = 0;
    open_ = false;
  }
  bool put(char c) {
    if (!open_ && !begin()) return false;
    text_[written_++] = c;
    return true;
  }
  int finish() {
    if (open_) text_[written_] = 0;
    argv_[count_] = nullptr;
    return count_;
  }

 private:
  char* text_;
  char** argv_;
  int maximum_;
  int count_ = 0;
  size_t written_ = 0;
  bool open_ = false;
};

}  // namespace

int utSplitArgsEx(char* text, size_t length, char** argv, int maximum, int flags) {
  Splitter out(text, argv, maximum);
  char quote = 0;
  size_t read = 0;
  while (read < length && text[read]) {
    char c = text[read];
    if (c == '#' && !quote) break;  // the rest of the line is a comment
    if (!quote && isSeparator(c)) {
      out.end();
      ++read;
      continue;
    }
    if ((c == '"' || c == '\'') && (!quote || quote == c)) {
      ++read;
      if (quote) {
        quote = 0;
        out.end();
      } else {
        out.end();
        quote = c;
        if (!out.begin()) return kSplitTooMany;
      }
      continue;
    }
    ++read;
    if (c == '~' && !(flags & kSplitNoEscape) && !unescape(text, length, read, c)) return kSplitOpen;
    if (!out.put(c)) return kSplitTooMany;
  }
  if (quote) return kSplitOpen;
  return out.finish();
}

int utSplitArgs(char* text, size_t length, char** argv, int maximum) {
  return utSplitArgsEx(text, length, argv, maximum, 0);
}
