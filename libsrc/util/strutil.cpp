/*
 * Scans and edits NUL-terminated text in place and makes heap copies of it. Functions that take an
 * ODBC length turn it into a byte count with text_length first, then copy that many bytes.
 * Command-line splitting alternates between read_word, which collects one word, and a WordArray,
 * which owns the words until release hands the finished array to the caller. The plain copies
 * report exhausted memory as null, while the word array throws.
 */
#include "util/strutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/process.h"
#include "util/utalloc.h"
#include "util/utf8.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs no check for the end of a when b has no NUL in its first n bytes: the terminator of a then
// counts as a mismatch and stops the loop before it reads further.
bool equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

// The byte count of a text with an ODBC length.
size_t text_length(const char* text, long length) {
  if (!text) return 0;
  if (length == UTIL_NTS) return std::strlen(text);
  return length < 0 ? 0 : static_cast<size_t>(length);
}

// Heap copy of n bytes and a terminator; null when memory runs out.
char* dup_bytes(const char* text, size_t n) {
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

const char* match_keyword(const char* keyword, const char* text, bool ignore_case) {
  if (!keyword || !text) return nullptr;
  const char* p = skip_space(text);
  const size_t n = std::strlen(keyword);
  const bool same = ignore_case ? equal_nocase(p, keyword, n) : std::strncmp(p, keyword, n) == 0;
  if (!same) return nullptr;
  p += n;
  // A longer word that merely begins with the keyword is refused: the keyword SELECT does not
  // match SELECTED.
  if (*p && !is_space(*p)) return nullptr;
  return skip_space(p);
}

// The word array of str_to_argv: starts with 10 slots, grows by 5, always
// keeps a slot for the closing null entry, and frees what it holds unless
// released.
class WordArray {
 public:
  WordArray() : words_(static_cast<char**>(s_alloc(kFirstSlots, sizeof(char*)))) {}
  ~WordArray() {
    // The pointer is null after release, when the caller owns the array. Otherwise the closing
    // null is written first, because argv_free stops there and slots gained by realloc are not
    // zeroed.
    if (words_) {
      words_[used_] = nullptr;
      argv_free(words_);
    }
  }
  WordArray(const WordArray&) = delete;
  WordArray& operator=(const WordArray&) = delete;

  void push(const std::string& word) {
    // One slot stays free for the closing null, so the first growth comes with the tenth word:
    // used_ is 9, 9 + 1 equals 10, and the array goes to 15 slots.
    if (used_ + 1 == slots_) {
      words_ = static_cast<char**>(s_realloc(words_, (slots_ + kMoreSlots) * sizeof(char*)));
      slots_ += kMoreSlots;
    }
    words_[used_] = s_strdup(word.c_str());
    // Counted only after the copy succeeded: if s_strdup throws, the destructor frees just the
    // words already stored.
    ++used_;
  }
  size_t size() const { return used_; }
  char** release() {
    words_[used_] = nullptr;
    return std::exchange(words_, nullptr);
  }

 private:
  static constexpr size_t kFirstSlots = 10;
  static constexpr size_t kMoreSlots = 5;
  char** words_;
  size_t slots_ = kFirstSlots;
  size_t used_ = 0;
};

bool is_quote(char c) { return c == '"' || c == '\''; }

// Reads one word starting at a character that is not a separator; returns the
// position after it.
const char* read_word(const char* p, std::string& word) {
  // Holds the quote that is open, or 0. A quote may open in mid-word, so a"b c"d reads as the one
  // word ab cd, and an unclosed quote runs to the end of the text.
  char quote = 0;
  for (; *p; ++p) {
    const char c = *p;
    // Tested before the quote state, so an escaped quote neither opens nor closes a stretch,
    // whether inside quotes or outside.
    if (c == '\\' && (is_quote(p[1]) || p[1] == '\\')) {
      word += *++p;
    } else if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == ' ' || c == '\t') {
      break;
    } else if (is_quote(c)) {
      quote = c;
    } else {
      word += c;
    }
  }
  return p;
}

}  // namespace

const char* str_find_nocase(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  const size_t n = std::strlen(pattern);
  for (const char* p = text;; ++p) {
    // Compared before the end check, so an empty pattern matches even an empty text.
    if (equal_nocase(p, pattern, n)) return p;
    if (!*p) return nullptr;
  }
}

const char* str_match_keyword(const char* keyword, const char* text) {
  return match_keyword(keyword, text, true);
}

const char* str_match_keyword_exact(const char* keyword, const char* text) {
  return match_keyword(keyword, text, false);
}

const char* str_ltrim(const char* text) { return text ? skip_space(text) : nullptr; }

char* str_ltrim(char* text) { return const_cast<char*>(str_ltrim(static_cast<const char*>(text))); }

char* str_rtrim(char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  while (n > 0 && is_space(text[n - 1])) --n;
  text[n] = '\0';
  return n ? text + n - 1 : nullptr;
}

int str_insert(char* buffer, size_t size, const char* text) {
  if (!buffer) return -1;
  if (!text) return 0;
  const size_t old_length = std::strlen(buffer);
  const size_t length = std::strlen(text);
  if (old_length + length + 1 > size) return -1;
  // The old text moves with its terminator before the front is overwritten; the two ranges can
  // overlap, hence memmove.
  std::memmove(buffer + length, buffer, old_length + 1);
  std::memcpy(buffer, text, length);
  return 0;
}

int str_format(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return -1;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : written;
}

char* str_append(char* target, const char* end, const char* text) {
  if (!target || target >= end) return nullptr;
  const size_t length = text ? std::strlen(text) : 0;
  // Equality is refused too, since it would leave no byte for the NUL.
  if (length >= static_cast<size_t>(end - target)) return nullptr;
  std::memcpy(target, text, length);
  target[length] = '\0';
  return target + length;
}

int list_index(const char* list, const char* word) {
  if (!list || !word) return 0;
  const size_t n = std::strlen(word);
  int index = 1;
  for (const char* element = list;; ++index) {
    const char* p = skip_space(element);
    // The byte after the word is read only once strncmp has matched n non-NUL bytes, which keeps
    // p[n] within the text. In the list "a, bc" the word b fails on the c, and bc returns 2.
    if (std::strncmp(p, word, n) == 0 && (p[n] == ',' || p[n] == '\0')) return index;
    element = std::strchr(element, ',');
    if (!element) return 0;
    ++element;
  }
}

int StrDupLen(char** result, const char* text, long length) {
  *result = dup_bytes(text, text_length(text, length));
  return 0;
}

int StrDupLenUnquoted(char** result, const char* text, long length) {
  const size_t n = text_length(text, length);
  // The length test comes first: it keeps a null text from being read, and it keeps a lone quote,
  // which is both ends at once, from making n - 2 wrap around.
  if (n > 1 && is_quote(text[0]) && text[n - 1] == text[0])
    *result = dup_bytes(text + 1, n - 2);
  else
    *result = dup_bytes(text, n);
  return 0;
}

char* str_addquotes(const char* text, long length, char quote) {
  const size_t n = text_length(text, length);
  if (quote == ' ') return dup_bytes(text, n);
  auto* copy = static_cast<char*>(std::malloc(n + 3));
  if (!copy) return nullptr;
  copy[0] = quote;
  if (n) std::memcpy(copy + 1, text, n);
  copy[n + 1] = quote;
  copy[n + 2] = '\0';
  return copy;
}

char* str_unquote(const char* text, long length, char quote) {
  const size_t n = text_length(text, length);
  if (quote != ' ' && n > 1 && text[0] == quote && text[n - 1] == quote)
    return dup_bytes(text + 1, n - 2);
  return dup_bytes(text, n);
}

int str_to_argv(const char* text, int* count, char*** argv) {
  *count = 0;
  *argv = nullptr;
  if (!text) return -1;
  WordArray words;
  std::string word;
  for (const char* p = text;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    word.clear();
    p = read_word(p, word);
    words.push(word);
  }
  *count = static_cast<int>(words.size());
  *argv = words.release();
  return 0;
}

void argv_free(char** argv) {
  if (!argv) return;
  for (char** word = argv; *word; ++word) std::free(*word);
  std::free(argv);
}

std::string app_name_from_program(std::string_view program) {
  const size_t slash = program.rfind('/');
  std::string_view rest =
      slash == std::string_view::npos ? program : program.substr(slash + 1);
  const size_t dot = rest.rfind('.');
  // With neither a dot nor a blank, find gives npos and substr takes everything. The path
  // /opt/a.b/run.v2.exe leaves run.v2, and /opt/run tool leaves run.
  std::string name(rest.substr(0, dot != std::string_view::npos ? dot : rest.find(' ')));
  // Upper-casing may turn an invalid byte into the 3-byte U+FFFD.
  std::string upper(3 * name.size() + 1, '\0');
  std::memcpy(upper.data(), name.data(), name.size());
  utf8_StrUpper(upper.data(), static_cast<long>(upper.size()));
  // Drops the zero padding, so that the 254-byte limit below is applied to the text alone.
  upper.resize(std::strlen(upper.c_str()));
  upper.resize(utf8_FitPrefix(upper, 254));
  return upper.empty() ? "Unknown" : upper;
}

const char* GetAppName() {
  static const std::string name = app_name_from_program(kv::platform::program_path());
  return name.c_str();
}
