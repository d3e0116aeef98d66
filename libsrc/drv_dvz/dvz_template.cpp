#include <algorithm>
#include <cstring>
#include <string_view>

#include "drv_dvz/dvz_shared.h"

namespace {

constexpr unsigned char kMark = 0xFF;

// Reads a template: its bytes and the marker grammar.
class TemplateReader {
 public:
  explicit TemplateReader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  unsigned char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : 0;
  }
  bool at_marker() const { return peek() == kMark; }
  void skip(size_t n) { pos_ = std::min(pos_ + n, text_.size()); }

  // Length of the marker at the current position (the 0xFF included).
  size_t marker_length() const {
    switch (peek(1)) {
      case TPL_ARG: case TPL_ELSE: case TPL_END: return 3;
      case TPL_IF: case TPL_ELSE_IF: return 5;
      default: return 2;
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

class Expander {
 public:
  Expander(MplArena* arena, std::string_view text, char** arguments, int count)
      : arena_(arena), in_(text), arguments_(arguments), count_(count) {}

  void run() {
    while (!in_.done()) {
      if (!in_.at_marker()) {
        char byte = static_cast<char>(in_.peek());
        mpl_grow(arena_, &byte, 1);
        in_.skip(1);
        continue;
      }
      const unsigned char code = in_.peek(1), id = in_.peek(2);
      const unsigned char kind = in_.peek(3), n = in_.peek(4);
      const size_t length = in_.marker_length();
      in_.skip(length);
      switch (code) {
        case TPL_ARG: insert(id); break;  // 0xFF 1 n: the third byte is n
        case TPL_IF:
          if (!test(kind, n)) skip_to_branch(id);
          break;
        case TPL_ELSE_IF:
        case TPL_ELSE:
          skip_to_end(id);  // the branch being emitted ends here
          break;
        default:
          break;  // an end mark, or an unknown code dropped with its byte
      }
    }
    mpl_grow(arena_, "", 1);
  }

 private:
  // Argument n (1-based), or null: n is 0 or beyond the count, or absent.
  char* argument(unsigned n) const {
    return n >= 1 && static_cast<int>(n) <= count_ ? arguments_[n - 1] : nullptr;
  }

  void insert(unsigned n) {
    if (n == 0 || static_cast<int>(n) > count_) {
      mpl_grow(arena_, "NULL", 4);
    } else if (const char* text = argument(n)) {
      mpl_grow(arena_, text, std::strlen(text));
    }
  }

  static bool blank(const char* text) {
    if (!text || std::strcmp(text, "%") == 0) return true;
    for (const char* p = text; *p; ++p)
      if (*p != ' ') return false;
    return true;
  }

  // True when the text holds an unescaped "_" or "%"; otherwise escaped
  // wildcards ("\_", "\%") are unescaped in place.
  static bool wildcard(char* text) {
    if (!text) return false;
    bool escaped = false;
    for (const char* p = text; *p; ++p) {
      if (*p == '\\' && (p[1] == '_' || p[1] == '%')) {
        escaped = true;
        ++p;
      } else if (*p == '_' || *p == '%') {
        return true;
      }
    }
    if (escaped) {
      char* out = text;
      for (const char* p = text; *p; ++p) {
        if (*p == '\\' && (p[1] == '_' || p[1] == '%')) ++p;
        *out++ = *p;
      }
      *out = '\0';
    }
    return false;
  }

  bool test(unsigned kind, unsigned n) {
    char* text = argument(n);
    switch (kind) {
      case TPL_TEST_BLANK: return blank(text);
      case TPL_TEST_NOT_BLANK: return !blank(text);
      case TPL_TEST_WILDCARD: return wildcard(text);
      case TPL_TEST_NO_WILDCARD: return !wildcard(text);
      default: return false;
    }
  }

  // After a failed test: on to the section's else, end, or a further test
  // that holds.
  void skip_to_branch(unsigned char id) {
    while (!in_.done()) {
      if (!in_.at_marker()) {
        in_.skip(1);
        continue;
      }
      const unsigned char code = in_.peek(1), markId = in_.peek(2);
      const unsigned char kind = in_.peek(3), n = in_.peek(4);
      in_.skip(in_.marker_length());
      if (markId != id) continue;
      if (code == TPL_ELSE || code == TPL_END) return;
      if (code == TPL_ELSE_IF && test(kind, n)) return;
    }
  }

  void skip_to_end(unsigned char id) {
    while (!in_.done()) {
      if (!in_.at_marker()) {
        in_.skip(1);
        continue;
      }
      const unsigned char code = in_.peek(1), markId = in_.peek(2);
      in_.skip(in_.marker_length());
      if (code == TPL_END && markId == id) return;
    }
  }

  MplArena* arena_;
  TemplateReader in_;
  char** arguments_;
  int count_;
};

}  // namespace

int SQL_ExpandTemplate(MplArena* arena, std::string_view tmpl, char** arguments, int count) {
  Expander(arena, tmpl, arguments, count).run();
  return 0;
}
