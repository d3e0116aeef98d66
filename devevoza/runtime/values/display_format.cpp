// The format state machines (one table per kind of format), the checks and
// widths built on them, character templates and the numeric separators.
#include "devevoza/runtime/display_format.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Checks display formats and measures the room they need, by stepping each character through a
// state machine for its kind of format. The numeric and character machines are tables indexed by
// symbol class and current state, and the date machine is a switch. X marks a character that may
// not stand at that point and is not itself a state to step from. fmValidate reports the first
// fault as a message, while the length, byte and compile routines report nothing and expect a
// format that has already been checked. numFormatSet stands apart and stores the session's two
// numeric separators.
constexpr int X = kFormatInvalid;

// ---- Numeric formats ----------------------------------------------------------

constexpr std::string_view kNumberSymbols = "+->,9zZ*.<";
// Rows follow kNumberSymbols after a first row for other characters, and columns are the current
// state. For ">>9.99" the states run 2, 2, 3, 4, 5, 5. Reordering the symbols means reordering the
// rows.
constexpr uint8_t kNumberMachine[11][9] = {
    {0, X, 8, 8, 8, 8, 8, 8, 8},  // other
    {1, X, 7, 7, 7, 7, 7, X, X},  // +
    {1, X, 7, 7, 7, 7, 7, X, X},  // -
    {2, 2, 2, X, X, X, X, X, X},  // >
    {0, X, 2, 3, X, 5, 6, X, X},  // ,
    {3, 3, 3, 3, 5, 5, X, X, X},  // 9
    {3, 3, 3, 3, X, X, X, X, X},  // z
    {3, 3, 3, 3, X, X, X, X, X},  // Z
    {3, 3, 3, 3, X, X, X, X, X},  // *
    {4, 4, 4, 4, X, X, X, X, 8},  // .
    {0, X, X, X, 6, 6, 6, X, 8},  // <
};

// Returns the 1-based place in the symbol list, leaving 0 for characters outside it.
int symbolClass(std::string_view symbols, char c) {
  size_t at = symbols.find(c);
  return c != '\0' && at != std::string_view::npos ? static_cast<int>(at) + 1 : 0;
}

}  // namespace

int fmNumberStep(int state, char c) { return kNumberMachine[symbolClass(kNumberSymbols, c)][state]; }

namespace {

int numberStep(int state, char c) { return fmNumberStep(state, c); }

// ---- Character formats -----------------------------------------------------------

constexpr std::string_view kCharSymbols = "~!xna9()012345678XNA";
enum CharClass { kCcOther, kCcTilde, kCcPlaceholder, kCcNine, kCcOpen, kCcClose, kCcDigit };

// The case numbers are places in kCharSymbols and must move with it. "9" has a class of its own
// because it is a placeholder outside parentheses and a digit of the count inside them.
CharClass charClass(char c) {
  switch (symbolClass(kCharSymbols, c)) {
    case 0: return kCcOther;
    case 1: return kCcTilde;
    case 6: return kCcNine;
    case 7: return kCcOpen;
    case 8: return kCcClose;
    case 2: case 3: case 4: case 5: case 18: case 19: case 20: return kCcPlaceholder;
    default: return kCcDigit;
  }
}

// Columns are the states: 0 after a fixed character or a finished count, 1 after "~", 2 after a
// placeholder, 3 inside a repeat count. In column 1 every class leads to 0, so any character after
// "~" is taken literally, and "(" opens a count only straight after a placeholder.
constexpr uint8_t kCharMachine[7][4] = {
    {0, 0, 0, X},  // other
    {1, 0, 1, X},  // ~
    {2, 0, 2, X},  // ! x n a X N A
    {2, 0, 2, 3},  // 9
    {0, 0, 3, X},  // (
    {0, 0, 0, 0},  // )
    {0, 0, 0, 3},  // 0 to 8
};

uint8_t fillCode(char c) {
  switch (c) {
    case 'X': case 'x': return kFillAny;
    case '9': return kFillDigit;
    case 'A': case 'a': return kFillLetter;
    case 'N': case 'n': return kFillAlnum;
    default: return kFillUpper;
  }
}

// Walks a character format: each display position (a fixed character or a
// fill code) is handed to `emit`. False when the format is invalid (the
// 1-based position in *bad, 0 when it ends inside a repeat count). A
// repeat count of 0 emits its ")" and counts in *zeroCounts.
template <typename Emit>
bool walkCharFormat(const char* format, Emit emit, int* bad, int* zeroCounts = nullptr) {
  int state = 0;
  uint8_t last = 0;
  int count = 0;
  for (int i = 0; format[i]; ++i) {
    char c = format[i];
    int next = kCharMachine[charClass(c)][state];
    if (next == X) {
      *bad = i + 1;
      return false;
    }
    // Tests the state before the character, so an escaped placeholder such as "~X" is emitted as a
    // plain X.
    if (state == 1 || (next == 0 && state != 3)) {
      if (!(state != 1 && c == '~')) emit(static_cast<uint8_t>(c));
    } else if (next == 2) {
      last = fillCode(c);
      emit(last);
    } else if (next == 3 && state == 3) {
      count = count * 10 + (c - '0');
    } else if (next == 3) {
      count = 0;
    } else if (state == 3) {  // the closing parenthesis
      if (count == 0) {
        emit(static_cast<uint8_t>(')'));
        if (zeroCounts) ++*zeroCounts;
      }
      // Starts at 1 because the placeholder was already emitted when it was read: X(3) emits one
      // code there and two here.
      for (int k = 1; k < count; ++k) emit(last);
    }
    state = next;
  }
  if (state == 3) {
    *bad = 0;
    return false;
  }
  return true;
}

int charFormatLength(const char* format) {
  int width = 0, bad = 0, zeroCounts = 0;
  // For "X(0)" the walk emits X and ")", width 2, and the correction of 2 brings it to 0.
  walkCharFormat(format, [&](uint8_t) { ++width; }, &bad, &zeroCounts);
  // A count of 0 adds -1 for its placeholder; its ")" does not count.
  return width - 2 * zeroCounts;
}

// ---- Date and logical formats ---------------------------------------------------

int dateStep(int state, char c) {
  bool nine = c == '9';
  bool separator = c == '/' || c == '-' || c == '.';
  switch (state) {
    // State 0 is both the start and the first run of nines, so a format without separators never
    // leaves it and fmValidate has to judge it by its length.
    case 0: return nine ? 0 : separator ? 1 : X;
    case 1: return nine ? 2 : X;
    case 2: return nine ? 2 : separator ? 3 : X;
    case 3: return nine ? 4 : X;
    case 4: return nine ? 4 : X;
    default: return X;
  }
}

int badCharacter(int position, const char* format) {
  msgn(kMsgFormatCharacter, {position, format});
  return 1;
}

// Adds to the table what single steps cannot see: parentheses, a sign at only one end, and the
// balance of ">" and "<".
int validateNumber(const char* format) {
  int state = 0, greater = 0, less = 0;
  bool paren = false, sign = false, digits = false;
  for (int i = 0; format[i]; ++i) {
    char c = format[i];
    int next = numberStep(state, c);
    bool bad = next == X;
    bool digit = c >= '0' && c <= '9';
    switch (bad ? X : next) {
      case kNumPrefix:
        // The digits 0 to 8 have no symbol class and would pass as prefix text, so they are
        // refused here.
        bad = digit;
        paren = paren || c == '(';
        break;
      case kNumLeadingSign:
        bad = paren;
        sign = true;
        break;
      case kNumFloatRun:
        greater += c == '>';
        digits = true;
        break;
      case kNumInteger:
      case kNumFraction:
        digits = true;
        break;
      case kNumFractionRun:
        less += c == '<';
        digits = true;
        // Each "<" needs a ">" before it: ">>9.99<<" passes, but ">9.99<<" is refused at the
        // second "<".
        bad = less > greater;
        break;
      case kNumTrailingSign:
        bad = paren || sign;
        sign = true;
        break;
      case kNumSuffix:
        // An open "(" lets only blanks and its ")" follow. Once closed, other suffix text is
        // allowed again, but no further parenthesis or digit.
        if (paren) {
          bad = c != ' ' && c != ')';
          if (c == ')') paren = false;
        } else {
          bad = c == '(' || c == ')' || digit;
        }
        break;
      default:
        break;
    }
    if (bad) return badCharacter(i + 1, format);
    state = next;
  }
  if (!digits) {
    msgn(kMsgNoDigitPositions, {format});
    return 1;
  }
  return 0;
}

bool isNumericType(int type) {
  return type == kTypeInteger || type == kTypeDecimal || type == kTypeRecid || type == kTypeHandle ||
         type == kTypeComHandle;
}

bool isCharacterLike(int type) {
  return type == kTypeCharacter || type == kTypeRaw || type == kItemText || type == 112;
}

bool badSeparator(const char* text, bool decimalPoint) {
  static constexpr std::string_view kForbidden = "+-0123456789><*()BCDRZz?";
  if (!text || text[0] == '\0' || text[1] != '\0') return true;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == 127 || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return true;
  // A blank may separate thousands but cannot be the decimal point.
  return decimalPoint && c == ' ';
}

}  // namespace

int numFormatSet(const char* thousands, const char* decimal) {
  // Both texts are checked before either is stored, so a refusal leaves the current separators
  // unchanged.
  for (auto [text, isPoint] : {std::pair{decimal, true}, std::pair{thousands, false}}) {
    if (badSeparator(text, isPoint)) {
      int code = text && text[0] ? static_cast<unsigned char>(text[0]) : 0;
      msgn(kMsgSeparatorInvalid, {text ? text : "", code});
      return 0;
    }
  }
  if (thousands[0] == decimal[0]) {
    msgn(kMsgSeparatorsEqual);
    return 0;
  }
  drargs().thousandsSep = thousands[0];
  drargs().decimalPoint = decimal[0];
  return 1;
}

// Returns the index of the first character that reaches the given state or a later one, or the
// format's length when none does. For "->>9.99" and state 4 that is 4, the place of the point.
int fmNumberPart(const char* format, int state) {
  int present = 0;
  int i = 0;
  for (; format[i]; ++i) {
    present = numberStep(present, format[i]);
    if (present >= state) return i;
  }
  return i;
}

int fmFormatLength(int type, const char* format) {
  if (isCharacterLike(type)) return charFormatLength(format);
  int length = static_cast<int>(std::strlen(format));
  if (type == kTypeLogical) {
    const char* slash = std::strchr(format, '/');
    if (!slash) return length;
    int yes = static_cast<int>(slash - format);
    // The wider of the two texts counts: "yes/no" gives max(3, 6 - 3 - 1) = 3.
    return std::max(yes, length - yes - 1);
  }
  if (type != kTypeInteger && type != kTypeDecimal && type != kTypeComHandle) return length;
  int state = 0;
  bool afterRun = false;
  for (int i = 0; format[i]; ++i) {
    state = numberStep(state, format[i]);
    if (state == X) break;
    // A "<" adds no width, nor does a comma directly after one: ">>9.9<<" has 7 characters but a
    // width of 5.
    if (state == kNumFractionRun && format[i] == '<') {
      --length;
      afterRun = true;
    } else if (afterRun && format[i] == ',') {
      --length;
      afterRun = false;
    } else {
      afterRun = false;
    }
  }
  return length;
}

int fmFormatBytes(int type, const char* format) {
  if (type == kTypeLogical) return 3 * fmFormatLength(type, format);
  if (!isCharacterLike(type)) return fmFormatLength(type, format);
  int bytes = 0, bad = 0;
  // Allows three bytes for a fill position and one for a fixed character, so "X(3)-9" needs 4 x 3
  // + 1 = 13.
  walkCharFormat(format, [&](uint8_t code) { bytes += code >= kFillUpper ? 3 : 1; }, &bad);
  return bytes;
}

// A narrower test than fmValidate, and without messages: only X or x is accepted, with a count in
// parentheses after it.
int fmCheckCharFormat(const char* format) {
  int state = 0;
  for (const char* p = format; *p; ++p) {
    char c = *p;
    if ((c == 'X' || c == 'x') && state <= 1) state = 1;
    else if (c == '(' && state == 1) state = 2;
    else if (std::isdigit(static_cast<unsigned char>(c)) && (state == 2 || state == 3)) state = 3;
    else if (c == ')' && state == 3) state = 0;
    else return 1;
  }
  return 0;
}

int fmValidate(int type, const char* format) {
  if (type == kTypeCharacter) {
    if (std::string_view(format).find_first_not_of(' ') == std::string_view::npos) {
      msgn(kMsgCharFormatEmpty, {format});
      return 1;
    }
    int bad = 0;
    if (!walkCharFormat(format, [](uint8_t) {}, &bad)) {
      if (bad == 0) {
        msgn(kMsgCharFormatEmpty, {format});
        return 1;
      }
      return badCharacter(bad, format);
    }
  } else if (type == kTypeDate) {
    int state = 0;
    for (int i = 0; format[i]; ++i) {
      state = dateStep(state, format[i]);
      if (state == X) return badCharacter(i + 1, format);
    }
    size_t length = std::strlen(format);
    // Either all three parts were reached, or the format is nines alone, six or eight of them.
    if (!(state == 4 || (state == 0 && (length == 6 || length == 8)))) {
      msgn(kMsgDateFormatInvalid, {format});
      return 1;
    }
  } else if (type == kTypeLogical) {
    const char* slash = std::strchr(format, '/');
    if (slash && std::strchr(slash + 1, '/')) return badCharacter(static_cast<int>(std::strchr(slash + 1, '/') - format) + 1, format);
  } else if (isNumericType(type)) {
    if (validateNumber(format) != 0) return 1;
  }
  // Catches formats whose characters are all valid but which show nothing, such as "X(0)" or a
  // logical "/".
  if (fmFormatLength(type, format) <= 0) {
    msgn(kMsgFormatTooNarrow, {"", format});
    return 1;
  }
  return 0;
}

uint8_t* fmCompileCharFormat(const char* format, uint8_t* out) {
  int width = fmFormatLength(kTypeCharacter, format);
  if (width <= 0) return nullptr;
  // A caller's own buffer must hold the width plus one byte for the terminator; without one the
  // room comes from tstkAlloc.
  if (!out) out = static_cast<uint8_t*>(tstkAlloc(width + 1));
  int at = 0, bad = 0;
  walkCharFormat(format, [&](uint8_t code) {
    // The bound matters for zero counts, which emit more codes than the width: "XX(0)" emits three
    // but has width 1.
    if (at < width) out[at++] = code;
  }, &bad);
  out[at] = '\0';
  return out;
}
