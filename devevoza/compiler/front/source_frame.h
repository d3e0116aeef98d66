// The compiler's source input: a stack of frames (a statement text, an
// include file, a brace expansion) read one character at a time from the
// innermost frame, with tabs expanded, lines, columns and byte offsets
// counted and up to three characters pushed back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Stream;

inline constexpr int kSourcePushBackMax = 3;
inline constexpr int kSourceTabWidth = 8;

struct SourceFrame {
  SourceFrame* outer = nullptr;
  // Include arguments: value 0 is the file name as written, name 0 empty;
  // positional arguments leave the names empty.
  std::vector<std::string> argValues;
  std::vector<std::string> argNames;
  const char* text = nullptr;   // next character of an in-memory text, or null for a file
  std::string textCopy;         // the owned text of an expansion frame
  std::string fileName;         // full path of a file source
  Stream* stream = nullptr;
  int line = 1;
  int column = 0;               // 0 before the first character of a line
  int offset = 0;               // bytes delivered so far
  int tokenLine = 1, tokenColumn = 1, tokenOffset = 1;
  int statementLine = 0, statementColumn = 0, statementOffset = 0;
  int pendingBlanks = 0;        // blanks still owed for a tab
  int pushedBack = 0;
  int history[kSourcePushBackMax] = {0, 0, 0};  // [0] the last character delivered
  bool ended = false;
  bool popAtEnd = false;
  bool characterHook = true;
  int pendingChar = 0;
  int depth = 0;                // brace-expansion nesting
  bool snippet = false;         // reads the bytes of a numbered snippet
  std::string snippetBytes;
  size_t snippetNext = 0;
  std::string converted;        // the rest of a converted character, delivered first
  size_t convertedNext = 0;
  // &SCOPED-DEFINE names of this source, newest first; gone with the frame.
  std::vector<std::pair<std::string, std::string>> scopedDefines;
  bool encrypted = false;
  uint16_t cipherState = 0;
};

// The process-wide position of the last character read and of the current
// token's start, stamped by the scanner on its tokens.
struct SourcePosition {
  int line = 0;
  int column = 0;
  int offset = 0;
  int tokenOffset = 0;
};

const SourcePosition& cmpsrcPosition();
SourceFrame* cmpsrcTop();

// A new empty frame pushed on the stack.
SourceFrame* cmpsrcNewFrame();
// A pushed frame reading the text (copied), one expansion level deeper than
// the current top; pop-at-end when asked.
SourceFrame* cmpsrcPushText(const char* text, bool popAtEnd);
// Opens a file source with its include arguments: 0, or 2 (message 98, or
// a stream code page that cannot be loaded) leaving the stack as it was.
int cmpsrcOpenFile(std::vector<std::string> argValues, std::vector<std::string> argNames,
                   const char* path);
// The next character (0 at the end of the input).
int cmpsrcGetChar();
// Pushes back the most recent character not yet pushed back (at most 3).
void cmpsrcUngetPending();
void cmpsrcMarkTokenStart();
// Records the statement position from a statement's first token, once.
void cmpsrcSetLineInfo(int tokenLine, int tokenColumn, int tokenOffset);
void cmpsrcPop();
void cmpsrcPopAtEnd();
void cmpsrcCloseAll();
// Forgets the source code page's converter, so the next open looks it up.
void cmpsrcResetConverter();
// The innermost frame that is a file, or null.
SourceFrame* cmpsrcCurrentFile();

// The numbered snippet file (the -! startup value), or null for none; the
// file is opened at its first use and stays open.
void cmpsrcSetSnippetFile(const char* path);
const char* cmpsrcSnippetFile();
// Pushes a pop-at-end frame over snippet n of the reference "!n": 0, or 2
// with message 1722, 1723, 1724 or 1725.
int cmpsrcPushSnippet(int line, const char* reference);
