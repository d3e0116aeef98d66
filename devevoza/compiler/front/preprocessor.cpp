/*
 * Turns the characters of "&" directives into definitions, messages and skip decisions, one
 * character per call. A directive starts with cmpStartDirective, and cmpPreprocessChar then sends
 * each character to the handler for the current action until the answer is no longer 0. The shared
 * state holds the directive in progress, the conditional stack tells whether source is being
 * skipped, and names live in the global list or in the scoped lists of the source frames. After a
 * skip answer, cmpSkipFalseBranch drives the same handlers over the dropped source, so nested
 * conditionals stay balanced.
 */
#include "devevoza/compiler/front/preprocessor.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devevoza/compiler/front/classify.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/keyword.h"

namespace {

// Serves twice: as the code stored in each directive's table row, and as the state that tells
// cmpPreprocessChar where the next character goes.
enum class Action : uint8_t {
  ReadName, AnalyzeResume, AnalyzeSuspend, Predefined, Else, ElseIf, EndIf, GlobalDefine,
  If, Message, ScopedDefine, Then, Undefine, IfExpression, SkipBlanks, RestOfLine
};

// The directives, in ascending name order for the abbreviation search.
constexpr KeywordRow kDirectives[] = {
    {"ANALYZE-RESUME", 0, 9, uint16_t(Action::AnalyzeResume)},
    {"ANALYZE-SUSPEND", 0, 9, uint16_t(Action::AnalyzeSuspend)},
    {"BATCH-MODE", 0, 5, uint16_t(Action::Predefined)},
    {"ELSE", 0, 4, uint16_t(Action::Else)},
    {"ELSEIF", 0, 6, uint16_t(Action::ElseIf)},
    {"ENDIF", 0, 5, uint16_t(Action::EndIf)},
    {"FILE-NAME", 0, 9, uint16_t(Action::Predefined)},
    {"GLOBAL-DEFINE", 0, 4, uint16_t(Action::GlobalDefine)},
    {"IF", 0, 2, uint16_t(Action::If)},
    {"LINE-NUMBER", 0, 10, uint16_t(Action::Predefined)},
    {"MESSAGE", 0, 7, uint16_t(Action::Message)},
    {"OPSYS", 0, 5, uint16_t(Action::Predefined)},
    {"SCOPED-DEFINE", 0, 4, uint16_t(Action::ScopedDefine)},
    {"SEQUENCE", 0, 8, uint16_t(Action::Predefined)},
    {"TEXT-HEIGHT", 0, 11, uint16_t(Action::Predefined)},
    {"THEN", 0, 4, uint16_t(Action::Then)},
    {"UNDEFINE", 0, 5, uint16_t(Action::Undefine)},
    {"WINDOW-SYSTEM", 0, 10, uint16_t(Action::Predefined)},
};
constexpr int kDirectiveCount = static_cast<int>(sizeof kDirectives / sizeof kDirectives[0]);

// Conditional entry flags.
constexpr uint8_t kCondOpen = 0x01;       // no &THEN yet
// Set by &IF and dropped by the first &ELSEIF or &ELSE.
constexpr uint8_t kCondElseAllowed = 0x02;
constexpr uint8_t kCondElseSeen = 0x04;
// Takes over from kCondElseAllowed after an &ELSEIF, so that more &ELSEIF parts or one &ELSE may
// follow. &ELSE clears both flags, which is how a second &ELSE is refused.
constexpr uint8_t kCondByElseIf = 0x08;
// Set for a true condition and also for one that could not be folded. Later parts of the same
// conditional are then skipped.
constexpr uint8_t kCondTaken = 0x10;
constexpr uint8_t kCondSkipped = 0x20;

// One level of conditional nesting, pushed by &IF and popped by &ENDIF.
struct Conditional {
  uint8_t flags = 0;
};

// Names are compared without regard to case, but the spelling given is kept.
struct Define {
  std::string name;
  std::string value;
};

// The directive being read. The name field is used twice, which is why beginBody clears it before
// the body is read.
struct DirectiveState {
  Action action = Action::ReadName;
  Action afterBlanks = Action::ReadName;  // the action the first non-blank goes to
  std::string name;                       // directive name, then the defined name
  std::string text;                       // value or message text
  std::string expression;                 // the open &IF expression
  int quote = 0;
  bool nameDone = false;
  // Noted when the directive name is complete. A scoped definition goes to this frame, whatever
  // frame is on top when its line ends.
  SourceFrame* file = nullptr;
};

std::vector<Define> globals;  // newest first
// Never empty: the bottom entry stands for source outside any &IF and its flags stay 0. Hence a
// size of 1 means that no conditional is open, and top() needs no check.
std::vector<Conditional> conditionals{Conditional{}};
DirectiveState state;

// The root an &IF expression is parsed under.
constexpr int16_t kRootPreprocessorIf = 20042;

// The limit for names, values, messages and expressions: the startup parameter when positive, else
// the scanner's reference capacity.
int capacity() { return drargs().inputBuffer > 0 ? drargs().inputBuffer : cmpScanSettings().referenceCapacity; }

// strchr also finds the terminating null, so a c of 0 would count as a name character; readName
// rules out 0 before it calls this.
bool nameChar(int c) { return std::isalnum(c) != 0 || std::strchr("#$%&-_", c) != nullptr; }
bool blank(int c) { return c == ' ' || c == '\t'; }

Conditional& top() { return conditionals.back(); }
bool expressionOpen() { return conditionals.size() > 1 && (top().flags & kCondOpen) != 0; }
// Looks only one level down. That is enough, because onIf copies the skipped flag into each new
// entry and a part inside a skipped one is never switched back on.
bool enclosingSkipped() {
  return conditionals.size() >= 2 && (conditionals[conditionals.size() - 2].flags & kCondSkipped) != 0;
}
bool skipping() { return (top().flags & kCondSkipped) != 0; }

// The file frame directives of this source belong to: the innermost file,
// or the outermost frame of a text-only compile.
SourceFrame* ownerFrame() {
  if (SourceFrame* file = cmpsrcCurrentFile(); file != nullptr) return file;
  SourceFrame* frame = cmpsrcTop();
  while (frame != nullptr && frame->outer != nullptr) frame = frame->outer;
  return frame;
}

// Passes over frames without a file name, such as pushed text, and accepts null.
SourceFrame* outerFile(SourceFrame* frame) {
  for (frame = frame != nullptr ? frame->outer : nullptr; frame != nullptr; frame = frame->outer)
    if (!frame->fileName.empty()) return frame;
  return nullptr;
}

// The directive ends: an error reports where it was; a directive that ends
// inside a skipped part keeps the skipping going.
int finish(int answer) {
  state.action = Action::ReadName;
  if ((answer & kPpError) != 0) {
    cmpErrorAtToken(2124);
    return answer;
  }
  // For example, an &MESSAGE inside a false branch ends with kPpDone (0x01), and the caller gets
  // kPpSkip (0x02) and goes on skipping.
  if ((answer & kPpDone) != 0 && skipping()) answer = (answer & ~kPpDone) | kPpSkip;
  return answer;
}
int fail() { return finish(kPpError); }

// The collected "&name" and the character are source text after all.
int handBack(int c) {
  if (skipping()) return finish(kPpDone);
  // The tilde makes the "&" ordinary when the text is read again; without it the same unknown name
  // would start a directive once more. "&foo" ended by a blank goes back as "~&foo" and the blank.
  // The ending character is part of the pushed text, so kPpPushBack is not set as well.
  std::string text = "~&" + state.name;
  if (c != 0) text.push_back(static_cast<char>(c));
  cmpsrcPushText(text.c_str(), true);
  return finish(kPpDone);
}

int startSkip() {
  top().flags |= kCondSkipped;
  return finish(kPpSkip);
}

// Opens the expression of an &IF or &ELSEIF. An &IF pushes a new entry, while an &ELSEIF reuses
// the top one and so keeps its taken and skipped flags. Returns 0 when the expression is to be
// read next.
int onIf(bool elseIf) {
  if (expressionOpen()) {
    msgn(2946);
    return fail();
  }
  if (elseIf) {
    if (conditionals.size() < 2 || (top().flags & (kCondElseAllowed | kCondByElseIf)) == 0) {
      msgn(2947);
      return fail();
    }
    // After a false &IF the flags are 0x22 (else allowed, skipped); this makes them 0x29 (open, by
    // &ELSEIF, skipped).
    top().flags = static_cast<uint8_t>((top().flags & ~kCondElseAllowed) | kCondOpen | kCondByElseIf);
  } else {
    Conditional entry;
    // Inheriting the skipped flag keeps directives inside the new conditional without effect when
    // the source around it is being skipped.
    entry.flags = static_cast<uint8_t>(kCondOpen | kCondElseAllowed | (top().flags & kCondSkipped));
    conditionals.push_back(entry);
  }
  state.expression.clear();
  state.quote = 0;
  state.action = Action::IfExpression;
  return 0;
}

// Closes the expression and decides whether the part after it is read or skipped. The character
// that ended the name belongs to that part, so it is pushed back.
int onThen() {
  if (!expressionOpen()) {
    msgn(2949);
    return fail();
  }
  top().flags &= static_cast<uint8_t>(~kCondOpen);
  bool truth = false;
  // The expression is not evaluated when an earlier part was taken or the enclosing source is
  // skipped, so its errors are not reported there either.
  if ((top().flags & kCondTaken) == 0 && !enclosingSkipped()) {
    int folded = cmpPreprocIfValue(state.expression, truth);
    if (folded == kPpIfError) return finish(kPpError | kPpPushBack);
    // A condition that could not be folded leaves truth false, so this part is skipped, and
    // marking it taken makes a later &ELSE skip too.
    if (folded == kPpIfNotFolded) top().flags |= kCondTaken;
  }
  if (truth) {
    top().flags = static_cast<uint8_t>((top().flags | kCondTaken) & ~kCondSkipped);
    state.action = Action::ReadName;
    return kPpDone | kPpPushBack;
  }
  return startSkip() | kPpPushBack;
}

// Reads the last part only if no earlier part was taken and the enclosing source is not skipped.
int onElse() {
  if (conditionals.size() < 2 || (top().flags & (kCondElseAllowed | kCondByElseIf)) == 0) {
    msgn(2950);
    return finish(kPpError | kPpPushBack);
  }
  top().flags = static_cast<uint8_t>((top().flags & ~(kCondElseAllowed | kCondByElseIf)) | kCondElseSeen);
  if ((top().flags & kCondTaken) != 0 || enclosingSkipped()) return startSkip() | kPpPushBack;
  top().flags &= static_cast<uint8_t>(~kCondSkipped);
  return finish(kPpDone) | kPpPushBack;
}

// Closes the innermost conditional, even when its expression still lacks &THEN, which is then
// reported.
int onEndIf() {
  if (conditionals.size() < 2) {
    msgn(2951);
    return finish(kPpError | kPpPushBack);
  }
  // Must be read before the pop, since expressionOpen looks at the top entry.
  bool open = expressionOpen();
  conditionals.pop_back();
  if (open) {
    msgn(2952);
    return finish(kPpError | kPpPushBack);
  }
  // finish now sees the enclosing entry, so the skipping goes on if the outer part is itself
  // skipped.
  return finish(kPpDone) | kPpPushBack;
}

// The first character after the directive name and its blanks.
int beginBody(Action action, int c) {
  // The action is set first because the character is dispatched again below. It may already be the
  // line end, in which case the handler sees an empty body.
  state.action = action;
  state.name.clear();
  state.text.clear();
  state.nameDone = false;
  return cmpPreprocessChar(c, false);
}

// Collects the name up to the first blank, then the value up to the line end or the end of input.
// Blanks around the value are dropped and inner ones kept: "Foo", three blanks, "a b" and a blank
// define Foo as "a b". A name alone gets an empty value.
int defineName(int c) {
  if (!state.nameDone) {
    if (c != 0 && c != '\n' && !blank(c)) {
      state.name.push_back(static_cast<char>(c));
      return 0;
    }
    if (state.name.empty()) {
      msgn(2954);
      return fail();
    }
    state.nameDone = true;
    if (blank(c)) return 0;
  } else if (state.text.empty() && blank(c)) {
    return 0;
  }
  if (c != 0 && c != '\n') {
    if (state.text.size() >= static_cast<size_t>(capacity())) {
      msgn(2956);
      return fail();
    }
    state.text.push_back(static_cast<char>(c));
    return 0;
  }
  while (!state.text.empty() && blank(state.text.back())) state.text.pop_back();
  // Comes before the name checks, so a definition in a skipped part changes nothing and gets no
  // messages about its name.
  if (skipping()) return finish(kPpDone);
  const KeywordRow* row = kwTableFind(state.name.c_str(), kDirectives, kDirectiveCount, 0);
  // The table search also accepts abbreviations, so the full spelling is compared: BATCH-MODE is
  // refused here, but BATCH is not.
  if (row != nullptr && row->code == uint16_t(Action::Predefined) &&
      strcasecmp(row->name, state.name.c_str()) == 0) {
    msgn(2955, {state.name.c_str()});
    return fail();
  }
  bool global = state.action == Action::GlobalDefine;
  if (!cmpCheckDefineName(state.name, global ? "&GLOBAL-DEFINE" : "&SCOPED-DEFINE")) return fail();
  if (global) {
    SourceFrame* file = ownerFrame();
    // A global definition is refused while a scoped definition of this or an enclosing file, or an
    // include argument, has the name, since references find those first.
    if (cmpFindScoped(state.name, file, true, false) != nullptr ||
        cmpFindIncludeArg(state.name, cmpsrcCurrentFile()) != nullptr) {
      msgn(2967, {state.name.c_str()});
      return fail();
    }
    cmpGlobalDefine(state.name, state.text);
  } else {
    cmpScopedDefine(state.name, state.text, state.file);
  }
  return finish(kPpDone);
}

// True only for the full name in any case; an abbreviation does not count.
bool predefinedName(const std::string& name) {
  const KeywordRow* row = kwTableFind(name.c_str(), kDirectives, kDirectiveCount, 0);
  return row != nullptr && row->code == uint16_t(Action::Predefined) && strcasecmp(row->name, name.c_str()) == 0;
}

// Removes one definition, the first found in the order cmpPreprocNameValue searches. With a scoped
// and a global Foo, the first &UNDEFINE removes the scoped one and references then see the global
// value.
int undefine(int c) {
  if (c != 0 && c != '\n' && !blank(c)) {
    state.name.push_back(static_cast<char>(c));
    return 0;
  }
  if (state.name.empty()) {
    msgn(2958);
    return fail();
  }
  if (skipping()) return finish(kPpDone);
  SourceFrame* file = ownerFrame();
  SourceFrame* innermost = cmpsrcCurrentFile();
  bool removed = false;
  if (!predefinedName(state.name)) {
    // A removing call returns null whether or not it found anything, so the lookup has to come
    // first.
    removed = cmpFindScoped(state.name, file, false, false) != nullptr;
    if (removed) cmpFindScoped(state.name, file, false, true);
  }
  if (!removed && innermost != nullptr) {
    for (size_t i = 1; i < innermost->argNames.size(); ++i)
      if (strcasecmp(innermost->argNames[i].c_str(), state.name.c_str()) == 0) {
        // The name is blanked rather than erased, because argNames and argValues are matched by
        // index. cmpFindIncludeArg passes over empty names.
        innermost->argNames[i].clear();
        removed = true;
        break;
      }
  }
  // A predefined name can be undefined only as an include argument; this stops it before the outer
  // and global definitions are tried.
  if (!removed && predefinedName(state.name)) {
    msgn(2959, {state.name.c_str()});
    return fail();
  }
  if (!removed && cmpFindScoped(state.name, outerFile(file), true, false) != nullptr) {
    cmpFindScoped(state.name, outerFile(file), true, true);
    removed = true;
  }
  if (!removed && cmpFindGlobal(state.name, false) != nullptr) {
    cmpFindGlobal(state.name, true);
    removed = true;
  }
  if (!removed) {
    msgn(2960, {state.name.c_str()});
    return fail();
  }
  // The character that ended the name ends the line's directive.
  if (c == '\n' || c == 0) return finish(kPpDone);
  // A blank ended the name; whatever follows on the line is read and ignored.
  state.action = Action::RestOfLine;
  return 0;
}

int message(int c) {
  if (c != 0 && c != '\n') {
    if (state.text.size() >= static_cast<size_t>(capacity())) {
      msgn(2961);
      return fail();
    }
    state.text.push_back(static_cast<char>(c));
    return 0;
  }
  // The text is collected in skipped parts as well, so that the line is consumed, but it is not
  // reported.
  if (!skipping()) msgn(4345, {state.text.c_str()});
  return finish(kPpDone);
}

// Adds characters, line ends included, to the open expression until an unquoted, unescaped "&"
// starts a directive name, normally &THEN. The expression is kept while that name is read.
int ifExpression(int c, bool escaped) {
  if (c == 0) {
    msgn(2952);
    conditionals.assign(1, Conditional{});
    msgn(2964);
    return fail();
  }
  if (!escaped && state.quote == 0 && c == '&') {
    state.name.clear();
    state.action = Action::ReadName;
    return 0;
  }
  if (!escaped && (c == '"' || c == '\'')) {
    // Only the quote that opened a string closes it: in "it's" the apostrophe leaves the double
    // quote open.
    if (state.quote == 0) state.quote = c;
    else if (state.quote == c) state.quote = 0;
  }
  if (state.expression.size() >= static_cast<size_t>(capacity())) {
    msgn(2948);
    return fail();
  }
  state.expression.push_back(static_cast<char>(c));
  return 0;
}

// The directive name is complete; c is the character that ended it.
int lookUpName(int c) {
  // The input ended right after the "&". That is an error only while a conditional is still open.
  if (c == 0 && state.name.empty()) {
    if (conditionals.size() > 1) {
      msgn(2942);
      return fail();
    }
    return finish(kPpDone);
  }
  const KeywordRow* row = kwTableFind(state.name.c_str(), kDirectives, kDirectiveCount, 0);
  bool inExpression = expressionOpen();
  if (row == nullptr) {
    if (inExpression) {
      msgn(2943, {state.name.c_str()});
      return fail();
    }
    // Outside an expression an unknown name is not an error, since "&" may be ordinary source
    // text.
    return handBack(c);
  }
  Action action = static_cast<Action>(row->code);
  switch (action) {
    case Action::Predefined:
      msgn(2944, {state.name.c_str(), state.name.c_str()});
      return fail();
    case Action::If:
    case Action::ElseIf: {
      int answer = onIf(action == Action::ElseIf);
      // The character that ended the name is already the first one of the expression.
      return answer != 0 ? answer : cmpPreprocessChar(c, false);
    }
    case Action::Then: return onThen();
    case Action::Else: return onElse();
    case Action::EndIf: return onEndIf();
    case Action::GlobalDefine:
    case Action::ScopedDefine:
      if (inExpression) {
        msgn(2953);
        return fail();
      }
      break;
    case Action::Undefine:
    case Action::Message:
    case Action::AnalyzeSuspend:
      if (inExpression) {
        const char* what = action == Action::Undefine ? "&UNDEFINE"
                           : action == Action::Message ? "&MESSAGE"
                                                       : "&ANALYZE_SUSPEND";
        msgn(2957, {what});
        return fail();
      }
      break;
    default: break;
  }
  // Both &ANALYZE directives have no effect beyond using up their line.
  if (action == Action::AnalyzeResume || action == Action::AnalyzeSuspend) action = Action::RestOfLine;
  state.file = ownerFrame();
  state.afterBlanks = action;
  state.action = Action::SkipBlanks;
  return cmpPreprocessChar(c, false);
}

int readName(int c, bool escaped) {
  if (c != 0 && !escaped && nameChar(c)) {
    // The name has reached the limit. The character is added to it first, so handBack gets 0 and
    // does not append it again.
    if (state.name.size() + 1 >= static_cast<size_t>(capacity())) {
      state.name.push_back(static_cast<char>(c));
      return handBack(0);
    }
    state.name.push_back(static_cast<char>(c));
    return 0;
  }
  return lookUpName(c);
}

// Scans the expression's text into tokens of its own and parses it as an
// &IF expression. No grammar row carries that root, so a non-empty
// expression is reported as a syntax error.
int parseIfExpression(const std::string& expression) {
  std::string text = expression + " . ";
  int limit = drargs().tokenLimit > 0 ? drargs().tokenLimit : 1024;
  std::vector<char> buffer(static_cast<size_t>(capacity()) + 1);
  std::vector<SourceToken> tokens(static_cast<size_t>(limit) + 1);
  std::vector<TokenAttr> attrs(static_cast<size_t>(limit) + 1);
  // The tokens go into local arrays, apart from those of the statement being scanned, and are gone
  // on return.
  TokenRecord record{tokens.data(), attrs.data(), 0};
  cmpsrcPushText(text.c_str(), true);
  int scanned = cmpScanSource(buffer.data(), &record, limit, capacity());
  if (scanned <= 0 && scanned != kScanTextEnded) return kPpIfError;
  if (record.count == 0) return kPpIfError;
  cmpClassifyTokens(&record);
  Pool* pool = cmpTreePool();
  if (cmpParse(record.tokens, kRootPreprocessorIf, record.count - 1, pool) == nullptr) return kPpIfError;
  return kPpIfNotFolded;
}

}  // namespace

// Leaves one conditional entry, as the other functions expect. Scoped definitions live in the
// source frames and are not touched.
void cmpResetPreprocessor() {
  globals.clear();
  conditionals.assign(1, Conditional{});
  state = DirectiveState{};
  cmpScanSettings().sequence = 0;
}

// Clears only the name. The text is cleared by beginBody, and the expression and quote by onIf.
void cmpStartDirective() {
  state.action = Action::ReadName;
  state.name.clear();
}

int cmpPreprocessChar(int c, bool escaped) {
  switch (state.action) {
    case Action::ReadName: return readName(c, escaped);
    case Action::SkipBlanks:
      if (blank(c)) return 0;
      return beginBody(state.afterBlanks, c);
    case Action::GlobalDefine:
    case Action::ScopedDefine: return defineName(c);
    case Action::Undefine: return undefine(c);
    case Action::Message: return message(c);
    case Action::IfExpression: return ifExpression(c, escaped);
    case Action::RestOfLine: return c == 0 || c == '\n' ? finish(kPpDone) : 0;
    // The remaining actions are carried out by lookUpName as soon as the name is known and never
    // become the current state.
    default: return fail();
  }
}

// Nested directives pass through the normal handlers. An answer of kPpSkip, as for an inner
// &ENDIF, continues the outer loop; only kPpDone or an error leaves it.
int cmpSkipFalseBranch() {
  for (;;) {
    int c = cmpsrcGetChar();
    if (c == 0) {
      msgn(2964);
      conditionals.assign(1, Conditional{});
      cmpErrorAtToken(2124);
      return kPpSkipEndOfInput;
    }
    // An "&" further along the line does not count as a directive here.
    if (c != '&' || cmpsrcPosition().column != 1) continue;
    cmpStartDirective();
    int answer = 0;
    while (answer == 0) {
      int next = cmpsrcGetChar();
      answer = cmpPreprocessChar(next, false);
      // The character after &THEN, &ELSE or &ENDIF is source again. The end of input is no
      // character and is not returned.
      if ((answer & kPpPushBack) != 0 && next != 0) cmpsrcUngetPending();
      if (next == 0 && answer == 0) answer = cmpPreprocessChar(0, false);
    }
    if ((answer & kPpError) != 0) return kPpSkipError;
    if ((answer & kPpDone) != 0) return kPpSkipEnded;
  }
}

int cmpPreprocIfValue(const std::string& expression, bool& truth) {
  truth = false;
  // A blank expression counts as false and is not parsed.
  if (expression.find_first_not_of(" \t\r\n") == std::string::npos) return kPpIfFolded;
  return parseIfExpression(expression);
}

void cmpGlobalDefine(const std::string& name, const std::string& value) {
  // Removing first keeps at most one global entry for each name.
  cmpFindGlobal(name, true);
  globals.insert(globals.begin(), Define{name, value});
}

void cmpScopedDefine(const std::string& name, const std::string& value, SourceFrame* file) {
  if (file == nullptr) return;
  cmpFindScoped(name, file, false, true);
  file->scopedDefines.insert(file->scopedDefines.begin(), {name, value});
}

// The pointer leads into the list and holds only until the next global is defined or removed.
const std::string* cmpFindGlobal(const std::string& name, bool remove) {
  for (auto it = globals.begin(); it != globals.end(); ++it) {
    if (strcasecmp(it->name.c_str(), name.c_str()) != 0) continue;
    if (!remove) return &it->value;
    globals.erase(it);
    return nullptr;
  }
  return nullptr;
}

// Searches the given frame and, with outward set, the files enclosing it; the innermost match
// wins. The pointer holds only until that frame's definitions change.
const std::string* cmpFindScoped(const std::string& name, SourceFrame* file, bool outward, bool remove) {
  for (SourceFrame* frame = file; frame != nullptr; frame = outward ? outerFile(frame) : nullptr) {
    auto& defines = frame->scopedDefines;
    for (auto it = defines.begin(); it != defines.end(); ++it) {
      if (strcasecmp(it->first.c_str(), name.c_str()) != 0) continue;
      if (!remove) return &it->second;
      defines.erase(it);
      return nullptr;
    }
  }
  return nullptr;
}

const std::string* cmpFindIncludeArg(const std::string& name, SourceFrame* frame) {
  if (frame == nullptr) return nullptr;
  for (size_t i = 1; i < frame->argNames.size() && i < frame->argValues.size(); ++i)
    if (!frame->argNames[i].empty() && strcasecmp(frame->argNames[i].c_str(), name.c_str()) == 0)
      return &frame->argValues[i];
  return nullptr;
}

// The scoped search is split in two so that include arguments come between: they hide definitions
// of enclosing files but not those of the current file.
const std::string* cmpPreprocNameValue(const std::string& name) {
  SourceFrame* file = ownerFrame();
  if (const std::string* value = cmpFindScoped(name, file, false, false)) return value;
  if (const std::string* value = cmpFindIncludeArg(name, cmpsrcCurrentFile())) return value;
  if (const std::string* value = cmpFindScoped(name, outerFile(file), true, false)) return value;
  return cmpFindGlobal(name, false);
}

// Returns the value before the increment, so a skipped part uses up no numbers.
int cmpNextSequence() {
  int value = cmpScanSettings().sequence;
  if (!skipping()) cmpScanSettings().sequence++;
  return value;
}

bool cmpPreprocSkipping() { return skipping(); }

bool cmpCheckDefineName(const std::string& name, const char* directive) {
  if (name.empty() || std::isalnum(static_cast<unsigned char>(name[0])) == 0) {
    msgn(257, {name.c_str()});
    msgn(4515, {directive, name.c_str()});
    return false;
  }
  // Pairs of lowest and highest allowed character: "09" is the digits and "#&" covers # to &. Thus
  // "a.b" passes through the pair "..", while "a+b" matches no pair and fails.
  static const char kRanges[] = "09#&--__~~..";
  for (size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool allowed = std::isalpha(c) != 0;
    for (const char* r = kRanges; !allowed && *r != 0; r += 2)
      allowed = c >= static_cast<unsigned char>(r[0]) && c <= static_cast<unsigned char>(r[1]);
    if (!allowed) {
      msgn(274, {static_cast<char>(c), name.c_str()});
      msgn(4515, {directive, name.c_str()});
      return false;
    }
  }
  return true;
}
