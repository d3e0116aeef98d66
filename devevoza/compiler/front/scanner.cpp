/*
 * Turns the characters of one statement into tokens and stores their texts back to back in the
 * caller's buffer. Characters come from the source frame stack through intake, which resolves
 * tilde escapes, semicolon pairs and brace references before the token code sees them. An expanded
 * reference is pushed as a new source frame, so its text is scanned as if it stood in the source.
 * Look-ahead goes to a held-back list shared by successive scans. A failure inside intake travels
 * in failure_ with a zero character, so callers test failure_ before they take zero for the end of
 * the text.
 */
#include "devevoza/compiler/front/scanner.h"

#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/include_file.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/preprocessor.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/pool.h"

namespace {

// Character classes.
constexpr uint8_t kClsWhite = 0x01;
constexpr uint8_t kClsTerminator = 0x02;
constexpr uint8_t kClsSeparator = 0x04;
constexpr uint8_t kClsNumberPunct = 0x20;
constexpr uint8_t kClsDigit = 0x40;
constexpr uint8_t kClsNotNumeric = 0x80;

// Later assignments replace earlier ones, so the digits lose kClsNotNumeric and "." is terminator,
// separator and number punctuation at once. word() ORs these bits over a token to pick its code.
constexpr std::array<uint8_t, 256> baseClasses() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = kClsNotNumeric;
  for (int c = '0'; c <= '9'; ++c) table[c] = kClsDigit;
  for (int c : {9, 10, 13, 32, 0, 0x1A}) table[c] = kClsWhite | kClsSeparator;
  table[' '] |= kClsNotNumeric;
  for (int c : {'(', ')', ',', '<', '=', '>', '?', '[', ']', '{', '|', '}'}) table[c] = kClsSeparator | kClsNotNumeric;
  table['.'] = kClsTerminator | kClsSeparator | kClsNumberPunct;
  table[':'] = kClsTerminator | kClsSeparator | kClsNotNumeric;
  table['+'] = kClsNumberPunct;
  table['-'] = kClsNumberPunct;
  return table;
}
constexpr std::array<uint8_t, 256> kBaseClasses = baseClasses();

// With -Q or -Q2 a semicolon ends statements too.
uint8_t classOf(int c) {
  uint8_t cls = kBaseClasses[static_cast<uint8_t>(c)];
  if (c == ';' && drargs().sqlCompliance != 0) cls |= kClsTerminator | kClsSeparator;
  return cls;
}

// The pairs a semicolon forms with the next character.
struct Digraph {
  char second;
  char result;
};
// The result is unescaped and still passes the brace tests in intake, so ";(" opens a reference
// and ";)" closes one.
constexpr Digraph kDigraphs[] = {{'&', '@'}, {'(', '{'}, {')', '}'}, {'*', '^'}, {'\'', '`'},
                                 {'<', '['}, {'%', '|'}, {'>', ']'}, {'?', '~'}};

// The tilde escapes of one character.
struct TildeEscape {
  char after;
  char result;
  bool escaped;
};
// An escaped result loses its special meaning: "~{" is a plain brace, and "~n" survives in a
// string where a real line break is dropped. The unescaped ones keep their class, so "~t" outside
// a string is white space.
constexpr TildeEscape kTildeEscapes[] = {
    {'f', '\f', false}, {'n', '\n', true},  {'r', '\r', false}, {'t', '\t', false},
    {'b', '\b', false}, {'E', 27, false},   {'{', '{', true},   {'}', '}', true},
    {'\'', '\'', true}, {'&', '&', true},   {'"', '"', true},   {';', ';', true}};

constexpr const char* kOpsys = "UNIX";
constexpr size_t kStringAttrExtraBytes = 12;
constexpr const char* kTextHeight = "1";

// One character after intake, with its position in its frame.
struct Char {
  int c = 0;
  bool escaped = false;
  int line = 0;
  int column = 0;
  int offset = 0;
};

// Where a character is read decides what intake applies: semicolon pairs outside strings and
// comments, brace references outside comments, and the report of a stray "}" in Normal alone.
enum class Context { Normal, String, Comment, Reference };

ScanSettings settings;
std::vector<Char> heldBack;  // characters given back, the next one last

bool isOctal(int c) { return c >= '0' && c <= '7'; }

// The reference buffer: -inp when given, else the setting.
int referenceCapacity() {
  return drargs().inputBuffer > 0 ? drargs().inputBuffer : settings.referenceCapacity;
}

// The bytes that follow a lead byte in a multi-byte session code page.
int multiByteTrail(int c) {
  const CpCharTable* table = cpSessionCharTable;
  if (table == nullptr || (table->flags & kCpMultiByte) == 0 || c <= 0) return 0;
  return table->byteClass[static_cast<uint8_t>(c)] & 7;
}

// Scans one statement and is then discarded. Most steps return 0 to go on or a result that ends
// the scan; those that return a Char report through failure_ instead.
class Scanner {
 public:
  // The buffer and the record must outlive the use of the tokens, whose texts point into the
  // buffer and whose attributes point into record->attrs. Both arrays of the record need room for
  // `limit` entries.
  Scanner(char* buffer, TokenRecord* record, int limit, int capacity)
      : buffer_(buffer), record_(record), limit_(limit), capacity_(capacity) {}

  // token() gives 0 for a stored token or a finished directive, the token count after a
  // terminator, and a negative result on failure.
  int run() {
    record_->count = 0;
    for (;;) {
      Char ch = skipBlanksAndComments();
      if (failure_ != 0) return failure_;
      if (ch.c == 0) return kScanTextEnded;
      int result = token(ch);
      if (result != 0) return result;
    }
  }

  // Hands the characters after an "&" to the preprocessor until the
  // directive ends; a false branch is then skipped. 0 goes on scanning.
  int directive() {
    cmpStartDirective();
    for (;;) {
      Char ch = intake(Context::Normal);
      if (failure_ != 0) return failure_;
      int answer = cmpPreprocessChar(ch.c, ch.escaped);
      if (answer == 0) {
        // With no answer yet the directive is still open, so a zero character here means that the
        // text ended inside it.
        if (ch.c == 0) return kScanPreprocessor;
        continue;
      }
      if ((answer & kPpPushBack) != 0 && ch.c != 0) giveBack(ch);
      if ((answer & kPpError) != 0) return kScanPreprocessor;
      if ((answer & kPpSkip) != 0) {
        // Held-back characters were read ahead of the false branch. If they were kept, intake
        // would return them first and scan them as live text.
        heldBack.clear();
        int skipped = cmpSkipFalseBranch();
        if (skipped == kPpSkipError || skipped == kPpSkipEndOfInput) return kScanPreprocessor;
      }
      return 0;
    }
  }

  // Reads the characters of a brace reference after its "{" and expands it.
  int reference() {
    // Reads up to the closing brace before expanding, so the rest of the source stays in the frame
    // below the pushed one. An inner brace makes intake call this method again and push its text
    // first: for "{a{1}}" with argument 1 "x" the outer text becomes "ax". The counter bounds that
    // recursion.
    if (++openReferences_ > kMaxOpenReferences) {
      int result = dropReference();
      // Each way out of this method lowers the counter again, or later references would hit the
      // limit early.
      --openReferences_;
      if (result != 0) return result;
      msgn(2940, {kMaxOpenReferences});
      return droppedReference();
    }
    std::string text;
    bool tooLong = false;
    for (;;) {
      Char ch = intake(Context::Reference);
      if (failure_ != 0) {
        --openReferences_;
        return failure_;
      }
      if (ch.c == 0) {
        --openReferences_;
        msgn(374);
        return kScanEndInReference;
      }
      if (ch.c == '}' && !ch.escaped) break;
      // An overlong reference is still read to its closing brace, so that its tail is not scanned
      // as source.
      if (static_cast<int>(text.size()) >= referenceCapacity()) tooLong = true;
      else text.push_back(static_cast<char>(ch.c));
    }
    --openReferences_;
    if (tooLong) {
      msgn(2939);
      return droppedReference();
    }
    return cmpExpandBraceRef(text);
  }

 private:
  // The rest of a reference opened past the nesting limit, read without
  // expanding anything.
  int dropReference() {
    // Starts at 1 because the opening brace has been read; for the remaining "a{b}}" the count
    // goes 1, 2, 1, 0.
    int open = 1;
    while (open > 0) {
      int c = cmpsrcGetChar();
      if (c == 0) {
        msgn(374);
        return kScanEndInReference;
      }
      if (c == '{') ++open;
      if (c == '}') --open;
    }
    return 0;
  }

  // Copies the position at once, because the published one moves on with the next character.
  Char read() {
    Char ch;
    ch.c = cmpsrcGetChar();
    const SourcePosition& at = cmpsrcPosition();
    ch.line = at.line;
    ch.column = at.column;
    ch.offset = at.offset;
    return ch;
  }

  // A tilde escape (the tilde read); false when the tilde and a line break
  // after it are dropped.
  bool tilde(Char& ch) {
    Char next = read();
    for (const TildeEscape& e : kTildeEscapes) {
      if (next.c == e.after) {
        ch.c = static_cast<unsigned char>(e.result);
        ch.escaped = e.escaped;
        semicolonEscaped_ = e.after == ';';
        return true;
      }
    }
    if (next.c == '\n') return false;
    // A carriage return takes a following line feed with it, so both kinds of line break join the
    // lines.
    if (next.c == '\r') {
      if (read().c != '\n') cmpsrcUngetPending();
      return false;
    }
    // Three octal digits give one byte, and a first digit of at most 3 keeps it within 255. "~101"
    // is 1 * 64 + 0 * 8 + 1 = 65.
    if (next.c >= '0' && next.c <= '3') {
      Char second = read();
      if (!isOctal(second.c)) {
        cmpsrcUngetPending();
      } else {
        Char third = read();
        if (!isOctal(third.c)) {
          // Both look-ahead characters go back and the escape shrinks to its first digit: "~128"
          // yields an escaped 1, then 2 and 8 from the source.
          cmpsrcUngetPending();
          cmpsrcUngetPending();
        } else {
          ch.c = (next.c - '0') * 64 + (second.c - '0') * 8 + (third.c - '0');
          ch.escaped = true;
          semicolonEscaped_ = true;
          return true;
        }
      }
    }
    // A character without an escape of its own stands for itself, stripped of special meaning.
    // Zero stays unescaped as the end of the text.
    ch.c = next.c;
    ch.escaped = next.c != 0;
    return true;
  }

  // The next character: held-back ones first, then the source with its
  // tilde escapes, semicolon pairs and brace references applied.
  Char intake(Context context) {
    // These went through the steps below when they were first read, so they are returned as they
    // are.
    if (!heldBack.empty()) {
      Char ch = heldBack.back();
      heldBack.pop_back();
      return ch;
    }
    for (;;) {
      Char ch = read();
      // The bytes of a multi-byte character are never special characters.
      if (trailBytes_ > 0) {
        --trailBytes_;
        ch.escaped = true;
        return ch;
      }
      if (int trail = multiByteTrail(ch.c); trail > 0) {
        // The count carries over to the next reads, which return the trail bytes untouched even
        // when one has the value of a brace or a tilde.
        trailBytes_ = trail;
        ch.escaped = true;
        return ch;
      }
      // Covers the character after "~;" or an octal escape: a semicolon there does not start a
      // pair.
      bool afterEscape = semicolonEscaped_;
      semicolonEscaped_ = false;
      bool sql = settings.sqlCompileFlags != 0;
      if (ch.c == '~' && !sql) {
        // False means a dropped line break, so the next character is read in its place.
        if (!tilde(ch)) continue;
      } else if (ch.c == ';' && !afterEscape && context != Context::String && context != Context::Comment) {
        int second = cmpsrcGetChar();
        bool paired = false;
        for (const Digraph& d : kDigraphs) {
          if (second == d.second) {
            ch.c = d.result;
            paired = true;
            break;
          }
        }
        // Without a pair the semicolon stands alone, and the second character goes back to be read
        // on its own. Zero is the end of the text and has nothing to give back.
        if (!paired && second != 0) cmpsrcUngetPending();
      }
      if (ch.c == '}' && !ch.escaped && !sql && context == Context::Normal) {
        // A "}" without its "{": dropped, reported, and scanning goes on.
        msgn(374);
        if (droppedReference() != 0) {
          failure_ = kScanStop;
          return Char{};
        }
        continue;
      }
      if (ch.c == '{' && !ch.escaped && !sql && context != Context::Comment) {
        // On success the expansion is the new top frame, or nothing was pushed; either way the
        // loop reads on from there.
        int result = reference();
        if (result != 0) {
          failure_ = result;
          return Char{};
        }
        continue;
      }
      return ch;
    }
  }

  // The last character given back is the first to return, so two characters of look-ahead go back
  // in reverse, the later one first.
  void giveBack(const Char& ch) { heldBack.push_back(ch); }

  // A dropped brace reference: message 193 at the current token; the
  // compile stops when that report says so.
  int droppedReference() {
    return cmpErrorAtToken(193) != 0 ? kScanStop : 0;
  }

  // Returns the first character of the next token, or zero at the end or on failure. A "/" without
  // "*" behind it starts a token, and its follower is given back.
  Char skipBlanksAndComments() {
    for (;;) {
      Char ch = intake(Context::Normal);
      if (failure_ != 0 || ch.c == 0) return ch;
      if (!ch.escaped && (classOf(ch.c) & kClsWhite) != 0) {
        // The first white space after a token puts one blank behind that token's NUL, so "a b" is
        // stored as a, NUL, blank, b, NUL. Further white space adds nothing, and a comment alone
        // leaves no blank.
        if (blankOwed_) {
          blankOwed_ = false;
          if (used_ >= capacity_) {
            msgn(135, {capacity_});
            failure_ = kScanBufferFull;
            return Char{};
          }
          buffer_[used_++] = ' ';
        }
        continue;
      }
      if (ch.c == '/' && !ch.escaped) {
        Char next = intake(Context::Normal);
        if (failure_ != 0) return Char{};
        if (next.c == '*' && !next.escaped) {
          int result = comment();
          if (result != 0) {
            failure_ = result;
            return Char{};
          }
          continue;
        }
        giveBack(next);
      }
      blankOwed_ = false;
      return ch;
    }
  }

  int comment() {
    int depth = 1;
    int previous = 0;
    for (;;) {
      Char ch = intake(Context::Comment);
      if (failure_ != 0) return failure_;
      if (ch.c == 0) {
        msgn(134);
        return kScanEndInComment;
      }
      if (previous == '/' && ch.c == '*') {
        ++depth;
        previous = 0;
        continue;
      }
      if (previous == '*' && ch.c == '/') {
        if (--depth == 0) return 0;
        previous = 0;
        continue;
      }
      previous = ch.c;
    }
  }

  // An escaped character is never a separator, so "a~,b" is one word with the text "a,b".
  bool separator(const Char& ch) const {
    return !ch.escaped && (classOf(ch.c) & kClsSeparator) != 0;
  }
  static bool digit(const Char& ch) { return !ch.escaped && ch.c >= '0' && ch.c <= '9'; }

  // The first character decides between directive, string, terminator, punctuation and word. The
  // position is marked before that, because look-ahead moves the source on while emit still needs
  // the token's beginning.
  int token(const Char& first) {
    cmpsrcMarkTokenStart();
    cmpMarkErrorToken(first.line, first.column, first.offset);
    start_ = first;
    bool sql = settings.sqlCompileFlags != 0;
    if (first.c == '&' && !first.escaped && !sql) return directive();
    if ((first.c == '"' || first.c == '\'') && !first.escaped) return string(first.c);
    // A terminator ends the statement when white space or the end of the text follows, and that
    // white space is consumed. In "a.b" the point is an ordinary token and scanning goes on, which
    // gives three tokens.
    if (!first.escaped && (classOf(first.c) & kClsTerminator) != 0) {
      Char next = intake(Context::Normal);
      if (failure_ != 0) return failure_;
      if (next.c == 0 || (!next.escaped && (classOf(next.c) & kClsWhite) != 0)) {
        int result = emit(static_cast<int16_t>(first.c), std::string(1, static_cast<char>(first.c)));
        // A failed store, such as reaching the token limit, takes precedence over the finished
        // statement.
        return result != 0 ? result : record_->count;
      }
      giveBack(next);
      // In ".5" the point belongs to the number.
      if (first.c == '.' && digit(next)) return word(first);
    }
    if (separator(first)) {
      // The follower joins when it is adjacent and unescaped: "<=" becomes one token, while "< ="
      // stays two.
      if (first.c == '<' || first.c == '>') {
        Char next = intake(Context::Normal);
        if (failure_ != 0) return failure_;
        if (!next.escaped && next.c == '=')
          return emit(first.c == '<' ? kTokLessEqual : kTokGreaterEqual,
                      first.c == '<' ? "<=" : ">=");
        if (!next.escaped && first.c == '<' && next.c == '>') return emit(kTokNotEqual, "<>");
        giveBack(next);
      }
      return emit(static_cast<int16_t>(first.c), std::string(1, static_cast<char>(first.c)));
    }
    return word(first);
  }

  // Collects characters up to a separator and ORs their classes, which then choose the code: "12"
  // gives 990, "1.5" and "-5" give 991, and "12a" gives 1000, since one non-numeric character
  // makes the token a word.
  int word(const Char& first) {
    std::string text(1, static_cast<char>(first.c));
    uint8_t classes = first.escaped ? kClsNotNumeric : classOf(first.c);
    for (;;) {
      Char ch = intake(Context::Normal);
      if (failure_ != 0) return failure_;
      if (separator(ch) || ch.c == 0) {
        // A point stays inside the word only before a digit. "1.5" is one token, but in "1. " the
        // point must go back so that token() can see a terminator.
        if (ch.c == '.') {
          Char after = intake(Context::Normal);
          if (failure_ != 0) return failure_;
          if (digit(after)) {
            text.push_back('.');
            classes |= classOf('.');
            giveBack(after);
            continue;
          }
          giveBack(after);
        }
        if (ch.c != 0) giveBack(ch);
        break;
      }
      text.push_back(static_cast<char>(ch.c));
      classes |= ch.escaped ? kClsNotNumeric : classOf(ch.c);
    }
    int16_t code = (classes & kClsNotNumeric) != 0  ? kTokWord
                   : (classes & kClsNumberPunct) != 0 ? kTokDecimal
                                                      : kTokInteger;
    return emit(code, text);
  }

  // Reads up to the closing quote; a doubled quote stands for one, so "a""b" yields a"b. The
  // character behind the closing quote must be looked at in any case, as it may be that second
  // quote or the ":" of an attribute list.
  int string(int quote) {
    std::string text;
    bool sql = settings.sqlCompileFlags != 0;
    for (;;) {
      Char ch = intake(Context::String);
      if (failure_ != 0) return failure_;
      if (ch.c == 0) {
        msgn(133);
        return kScanEndInString;
      }
      if (ch.c == quote && !ch.escaped) {
        Char next = intake(Context::Normal);
        if (failure_ != 0) return failure_;
        if (next.c == quote && !next.escaped) {
          text.push_back(static_cast<char>(quote));
          continue;
        }
        if (next.c == ':' && !next.escaped) return stringWithAttributes(text, next);
        if (next.c != 0) giveBack(next);
        return endString(text, kTokString, Attributes{});
      }
      // Outside an SQL compile a line break is left out, so a string can run over several lines.
      // "~n" arrives escaped and is kept.
      if (!sql && !ch.escaped && ch.c == '\n') continue;
      if (!sql && !ch.escaped && ch.c == '\r') {
        Char next = intake(Context::String);
        if (failure_ != 0) return failure_;
        if (next.c == '\n' && !next.escaped) continue;
        giveBack(next);
      }
      text.push_back(static_cast<char>(ch.c));
    }
  }

  // Zero and -1 mean "not given", which is also how parseAttributes detects a repeated part.
  struct Attributes {
    int justification = 0;
    int translation = 0;  // 0 by default, 'U' or 'X'
    int length = -1;
  };

  // The colon may end the statement instead of starting attributes. When white space follows it,
  // both characters go back, the colon last, and token() then sees a terminator.
  int stringWithAttributes(const std::string& text, const Char& colon) {
    Char ch = intake(Context::Normal);
    if (failure_ != 0) return failure_;
    if (ch.c == 0 || separator(ch)) {
      if (ch.c != 0) giveBack(ch);
      giveBack(colon);
      return endString(text, kTokString, Attributes{});
    }
    std::string letters;
    while (ch.c != 0 && !separator(ch)) {
      letters.push_back(static_cast<char>(ch.c));
      ch = intake(Context::Normal);
      if (failure_ != 0) return failure_;
    }
    if (ch.c != 0) giveBack(ch);
    Attributes attributes;
    int message = parseAttributes(letters, attributes);
    if (message != 0) {
      if (message == 4700) msgn(4700, {kMaxStringLength});
      else msgn(message);
      return kScanBadAttribute;
    }
    return endString(text, attributes.translation == 'U' ? kTokUntranslatable : kTokString, attributes);
  }

  // 0, or the message of a bad attribute list.
  static int parseAttributes(const std::string& letters, Attributes& attributes) {
    static constexpr char kJustifications[] = "LRCT";
    // Takes the parts in whatever order they come: "L20" and "20L" both set justification 1 and
    // length 20. A second length, justification or translation is refused, as is an unknown
    // character.
    for (size_t i = 0; i < letters.size();) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letters[i])));
      if (c >= '0' && c <= '9') {
        if (attributes.length >= 0) return 2938;
        long value = 0;
        // Digits are no longer added once the value passes the maximum, so it peaks at 5120 * 10 +
        // 9 and cannot overflow, while the whole run is still consumed.
        for (; i < letters.size() && std::isdigit(static_cast<unsigned char>(letters[i])); ++i)
          if (value <= kMaxStringLength) value = value * 10 + (letters[i] - '0');
        if (value > kMaxStringLength) return 4700;
        attributes.length = static_cast<int>(value);
        continue;
      }
      // strchr also finds the closing NUL of the list, hence the test for zero.
      if (const char* j = std::strchr(kJustifications, c); j != nullptr && c != 0) {
        if (attributes.justification != 0) return 2937;
        attributes.justification = static_cast<int>(j - kJustifications) + 1;
      } else if (c == 'U' || c == 'X') {
        if (attributes.translation != 0) return 2938;
        attributes.translation = c;
      } else {
        return 2938;
      }
      ++i;
    }
    return 0;
  }

  int endString(const std::string& text, int16_t code, const Attributes& attributes) {
    int result = emit(code, text);
    // The token limit is reported after the token is stored, so its attributes are still
    // completed. When the buffer is full there is no new attribute block to fill.
    if (result != 0 && result != kScanTokenLimit) return result;
    TokenAttr* attr = lastAttr_;
    // X makes the string translatable and U does not; without either, the session default decides.
    bool translatable = attributes.translation == 'X' ||
                        (attributes.translation == 0 && !settings.untranslatableDefault);
    if (translatable) attr->flags |= kAttrTranslatable;
    // A string's attribute block points at a further zeroed block.
    attr->extra = poolAllocZ(cmpTreePool(), kStringAttrExtraBytes);
    // The values 1 to 4 land inside kAttrJustifyMask: trimmed, 4, becomes 8.
    attr->flags |= static_cast<uint16_t>(attributes.justification << 1);
    if (attributes.length >= 0) {
      attr->flags |= kAttrExplicitLength;
      // The explicit length replaces both lengths taken from the text; the text itself is stored
      // uncut.
      attr->length = static_cast<uint16_t>(attributes.length);
      attr->storedLength = static_cast<uint16_t>(attributes.length);
    }
    return result;
  }

  // Copies the token's text into the buffer and completes its record.
  int emit(int16_t code, const std::string& text) {
    // The NUL needs room too: a text of 4 bytes takes 5, and nothing is stored when they do not
    // fit.
    if (used_ + static_cast<int>(text.size()) + 1 > capacity_) {
      msgn(135, {capacity_});
      return kScanBufferFull;
    }
    char* stored = buffer_ + used_;
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = 0;
    used_ += static_cast<int>(text.size()) + 1;
    SourceToken& token = record_->tokens[record_->count];
    TokenAttr& attr = record_->attrs[record_->count];
    attr = TokenAttr{0, static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()), 0, nullptr};
    token = SourceToken{code, static_cast<int16_t>(start_.line), stored, 0, 0,
                        static_cast<int16_t>(start_.column), &attr, 0, static_cast<int16_t>(start_.offset)};
    lastAttr_ = &attr;
    blankOwed_ = true;  // a blank after the NUL tells separated tokens from adjacent ones
    // Reaching the limit already ends the scan, which keeps the next index inside the arrays. With
    // a limit of 3 the third token is stored and message 136 follows.
    if (++record_->count >= limit_) {
      msgn(136, {limit_});
      return kScanTokenLimit;
    }
    return 0;
  }

  char* buffer_;
  TokenRecord* record_;
  int limit_;
  int capacity_;
  int used_ = 0;
  int failure_ = 0;
  int openReferences_ = 0;
  int trailBytes_ = 0;
  bool blankOwed_ = false;
  bool semicolonEscaped_ = false;
  Char start_;
  TokenAttr* lastAttr_ = nullptr;
};

// The value of a built-in preprocessor name, or null.
const char* builtinValue(const std::string& name, std::string& storage) {
  // Expects the name in upper case. Numbers are written to `storage`, so that string must outlive
  // the use of the result. A lookup of SEQUENCE calls cmpNextSequence, so it should happen once
  // per expansion.
  const SourceFrame* file = cmpsrcCurrentFile();
  if (name == "BATCH-MODE") return drargs().batch ? "yes" : "no";
  if (name == "FILE-NAME") return file != nullptr ? file->fileName.c_str() : "?";
  if (name == "LINE-NUMBER") {
    storage = std::to_string(file != nullptr ? file->line : 0);
    return storage.c_str();
  }
  if (name == "OPSYS") return kOpsys;
  if (name == "SEQUENCE") {
    storage = std::to_string(cmpNextSequence());
    return storage.c_str();
  }
  if (name == "TEXT-HEIGHT") return kTextHeight;
  if (name == "WINDOW-SYSTEM") return osWindowSystem();
  return nullptr;
}

// Tests the name alone, so a named argument can win without cmpNextSequence being called.
bool isBuiltinName(const std::string& upperName) {
  for (const char* name : {"BATCH-MODE", "FILE-NAME", "LINE-NUMBER", "OPSYS", "SEQUENCE", "TEXT-HEIGHT", "WINDOW-SYSTEM"})
    if (upperName == name) return true;
  return false;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The named argument of the current include file, or null.
const std::string* namedArgument(const std::string& name) {
  // Entry 0 is passed over, so the arguments count from 1 as in "{1}". The first match wins, and
  // case does not matter.
  const SourceFrame* file = cmpsrcCurrentFile();
  if (file == nullptr) return nullptr;
  for (size_t i = 1; i < file->argNames.size() && i < file->argValues.size(); ++i)
    if (strcasecmp(file->argNames[i].c_str(), name.c_str()) == 0) return &file->argValues[i];
  return nullptr;
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The expansion of a reference that names arguments or a name; false when it
// is an include reference.
struct Expansion {
  bool isInclude = false;
  bool tooLong = false;
  std::string text;
};

// Tries "&*", "&name", a number and "*" in turn; anything else is an include reference. When
// tooLong is set the text is incomplete, so callers test the flag before they use it.
Expansion expandNames(const std::string& reference) {
  Expansion out;
  size_t capacity = static_cast<size_t>(referenceCapacity());
  const SourceFrame* file = cmpsrcCurrentFile();
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& values = file != nullptr ? file->argValues : kNone;
  const std::vector<std::string>& names = file != nullptr ? file->argNames : kNone;
  if (reference == "&*") {
    // Rebuilds the named arguments as source text. Quotes in a value are doubled so that they
    // survive being read as a string again: argument a with the value x"y gives &a="x""y".
    for (size_t i = 1; i < names.size() && i < values.size(); ++i) {
      if (!out.text.empty() && !cmpAppendArgText(out.text, " ", false, capacity)) out.tooLong = true;
      std::string pair = "&" + names[i] + "=\"";
      if (!cmpAppendArgText(out.text, pair.c_str(), false, capacity) ||
          !cmpAppendArgText(out.text, values[i].c_str(), true, capacity) ||
          !cmpAppendArgText(out.text, "\"", false, capacity))
        out.tooLong = true;
    }
    return out;
  }
  if (!reference.empty() && reference[0] == '&') {
    std::string name = reference.substr(1);
    std::string storage;
    const char* value = nullptr;
    // An argument of the current file takes precedence over a built-in of the same name; other
    // names go to cmpPreprocNameValue.
    if (const std::string upperName = upper(name); isBuiltinName(upperName)) {
      const std::string* argument = namedArgument(name);
      value = argument != nullptr ? argument->c_str() : builtinValue(upperName, storage);
    } else if (const std::string* defined = cmpPreprocNameValue(name); defined != nullptr) {
      value = defined->c_str();
    } else {
      // A name that is defined nowhere expands to nothing.
      return out;
    }
    if (!cmpAppendArgText(out.text, value, false, capacity)) out.tooLong = true;
    return out;
  }
  if (allDigits(reference)) {
    // A number past the last argument expands to nothing. Entry 0 can be reached here, unlike in
    // the loops that start at 1.
    size_t n = std::strtoul(reference.c_str(), nullptr, 10);
    if (n < values.size() && !cmpAppendArgText(out.text, values[n].c_str(), false, capacity))
      out.tooLong = true;
    return out;
  }
  if (reference == "*") {
    // Joins the arguments with blanks and leaves quotes inside them as they are.
    for (size_t i = 1; i < values.size(); ++i) {
      if ((i > 1 && !cmpAppendArgText(out.text, " ", false, capacity)) ||
          !cmpAppendArgText(out.text, values[i].c_str(), false, capacity))
        out.tooLong = true;
    }
    return out;
  }
  out.isInclude = true;
  return out;
}

bool blankOnly(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

int dropped() { return cmpErrorAtToken(193) != 0 ? kScanStop : 0; }

}  // namespace

ScanSettings& cmpScanSettings() { return settings; }
void cmpScanReset() { heldBack.clear(); }

// The Scanner lives for one statement. Characters it leaves held back stay in the shared list and
// open the next scan, unless cmpScanReset is called in between.
int cmpScanSource(char* buffer, TokenRecord* record, int tokenLimit, int capacity) {
  Scanner scanner(buffer, record, tokenLimit, capacity);
  return scanner.run();
}

// An include reference and a text expansion take separate routes, but both report a problem and
// drop the reference. Scanning then goes on unless the report of message 193 asks to stop.
int cmpExpandBraceRef(const std::string& reference) {
  if (reference.empty()) return 0;
  Expansion expansion = expandNames(reference);
  if (expansion.isInclude) {
    if (blankOnly(reference)) return 0;
    // The limit ends endless nesting, such as a file that includes itself: a depth of 255 is
    // accepted, and the step to 256 gives message 2936.
    int depth = cmpsrcTop() != nullptr ? cmpsrcTop()->depth : 0;
    if (depth + 1 > kMaxExpansionDepth) {
      msgn(2936, {kMaxExpansionDepth});
      return dropped();
    }
    if (cmpIncludeFile(reference.c_str()) == 2) return dropped();
    // cmpsrcOpenFile and cmpsrcPushSnippet give a new frame the depth of the one below, so the
    // step is counted here. cmpsrcPushText counts its own.
    cmpsrcTop()->depth = depth + 1;
    return 0;
  }
  if (expansion.tooLong) {
    msgn(2939);
    return dropped();
  }
  if (expansion.text.empty()) return 0;
  int depth = cmpsrcTop() != nullptr ? cmpsrcTop()->depth + 1 : 1;
  if (depth > kMaxExpansionDepth) {
    msgn(2936, {kMaxExpansionDepth});
    return dropped();
  }
  cmpsrcPushText(expansion.text.c_str(), true);
  return 0;
}

// Builds the piece first and appends it whole or not at all, so a false result leaves `out` as it
// was.
bool cmpAppendArgText(std::string& out, const char* text, bool doubleQuotes, size_t capacity) {
  std::string piece;
  for (const char* p = text; *p != 0; ++p) {
    piece.push_back(*p);
    if (doubleQuotes && *p == '"') piece.push_back('"');
  }
  if (out.size() + piece.size() > capacity) return false;
  out += piece;
  return true;
}

// Works in place, so the tokens must stand in one buffer in scan order: "a", "." and "b" become
// "a.b". The NUL behind each text keeps `end` at or before the next text to copy, and memmove
// allows for overlap. The later tokens' texts may be overwritten and must not be used afterwards.
void cmpJoinTokenTexts(SourceToken* first, SourceToken* last) {
  char* end = first->text + std::strlen(first->text);
  for (SourceToken* token = first + 1; token <= last; ++token) {
    size_t length = std::strlen(token->text);
    std::memmove(end, token->text, length);
    end += length;
  }
  *end = 0;
  first->code = kTokWord;
}
