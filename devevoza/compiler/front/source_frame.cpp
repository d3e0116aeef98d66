/*
 * Supplies characters from a stack of source frames, which can be files, pieces of text or
 * snippets. cmpsrcGetChar reads from the top frame and drops it once it has ended and is marked
 * popAtEnd, so reading goes on in the frame below. Bytes of files and snippets are converted to
 * the internal code page on the way, tabs become blanks, and line, column and offset are counted.
 * Delivered characters enter a short history, from which cmpsrcUngetPending gives them back. The
 * stack, the published position, the converter and the snippet stream are shared by all functions
 * here.
 */
#include "devevoza/compiler/front/source_frame.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "devevoza/compiler/front/source_reading.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/stream.h"

namespace {

// Frames are linked through `outer` and belong to this stack; cmpsrcPop deletes them.
SourceFrame* topFrame = nullptr;
SourcePosition published;
std::string snippetPath;
// The conversion from the source (stream) code page to the internal one;
// null when the two are the same.
const CpTable* sourceConverter = nullptr;
bool converterReady = false;

bool sameCodePage(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// 0, or 2 when the stream code page's table cannot be loaded.
int prepareConverter() {
  // The flag is set on success alone, so a failed table load is tried again at the next file.
  if (converterReady) return 0;
  std::string stream = drargsText(StartupKey::CpStream);
  std::string internal = drargsText(StartupKey::CpInternal);
  sourceConverter = nullptr;
  if (!sameCodePage(stream, internal) &&
      cpFindTable(stream.c_str(), internal.c_str(), 0, &sourceConverter) != 0)
    return 2;
  converterReady = true;
  return 0;
}
// Opened by the first snippet and kept open for later ones; closed after a read error or when
// another file is named.
Stream* snippetStream = nullptr;

// The snippet file: a 16-bit big-endian count at byte 0, from byte 16 a
// table of 16-bit big-endian offsets; snippet n runs from the offset at
// byte 14 + 2n to the one at byte 16 + 2n.
constexpr int kSnippetTableStart = 16;

// The high byte comes first: 0x01 0x2C gives 300. `value` stays untouched when the seek or the
// read fails.
bool readBigEndian16(Stream* stream, int64_t at, int& value) {
  uint8_t bytes[2];
  if (strmSeek(stream, at, 0) != 0 || strmRead(bytes, 1, 2, stream) != 2) return false;
  value = bytes[0] << 8 | bytes[1];
  return true;
}

void closeSnippetFile() {
  if (snippetStream != nullptr) strmClose(snippetStream);
  snippetStream = nullptr;
}

void publish(const SourceFrame* frame) {
  published.line = frame->line;
  published.column = frame->column;
  published.offset = frame->offset;
}

bool insideTextFrame(const SourceFrame* frame) {
  for (; frame != nullptr; frame = frame->outer)
    if (frame->text != nullptr) return true;
  return false;
}

// Delivers a produced character: the history shifts and the position is
// published (the character hook does nothing in this system).
int deliver(SourceFrame* frame, int c) {
  // history[0] is the latest character. Pushed-back characters do not pass through here again, so
  // they neither shift the history nor move the position.
  frame->history[2] = frame->history[1];
  frame->history[1] = frame->history[0];
  frame->history[0] = c;
  publish(frame);
  return c;
}

// The end of a file or snippet, a Ctrl-Z or a NUL: a last newline when the
// source did not end with one (and no text frame is around), then the end.
int endOfSource(SourceFrame* frame) {
  // A popAtEnd frame is not yet marked ended at the newline, so that the blank below can follow. A
  // snippet "x" with no text frame around it gives x, a newline and a blank, and is then popped.
  if (frame->history[0] != '\n' && frame->history[0] != 0 && !insideTextFrame(frame)) {
    if (!frame->popAtEnd) frame->ended = true;
    frame->line++;
    frame->column = 0;
    return deliver(frame, '\n');
  }
  frame->ended = true;
  // The blank keeps the last word of this source apart from what follows in the outer frame.
  if (frame->popAtEnd) return deliver(frame, ' ');
  return 0;
}

// The next raw byte of the frame, or -1 at its end.
int nextByte(SourceFrame* frame) {
  if (frame->snippet) {
    if (frame->snippetNext >= frame->snippetBytes.size()) return -1;
    return static_cast<unsigned char>(frame->snippetBytes[frame->snippetNext++]);
  }
  if (frame->text != nullptr) {
    if (frame->pendingChar != 0) {
      int c = frame->pendingChar;
      frame->pendingChar = 0;
      return c;
    }
    if (*frame->text == 0) return -1;
    return static_cast<unsigned char>(*frame->text++);
  }
  if (frame->stream == nullptr) return -1;
  return cmpReadSourceChar(frame);
}

// The next byte of a snippet or file converted from the source code page: a
// lead byte is completed with its trail bytes first, and the bytes of a
// longer result wait in the frame. -1 at the end or after a failed
// conversion (other than an incomplete sequence, which passes unchanged).
int nextSourceByte(SourceFrame* frame) {
  int first = nextByte(frame);
  if (first < 0 || sourceConverter == nullptr || frame->text != nullptr) return first;
  char source[4] = {static_cast<char>(first)};
  size_t length = 1;
  if (cpSessionCharTable != nullptr && (cpSessionCharTable->flags & kCpMultiByte) != 0) {
    int trail = cpSessionCharTable->byteClass[first] & 7;
    // At most two trail bytes are taken, so they fit into source[] with the lead byte.
    for (int i = 0; i < trail && i < 2; ++i) {
      int next = nextByte(frame);
      if (next < 0) break;
      source[length++] = static_cast<char>(next);
    }
  }
  char target[8];
  size_t written = 0;
  int result = cpConvert(target, sizeof target, source, length, sourceConverter, &written);
  if (result == kCpIncomplete) {
    std::memcpy(target, source, length);
    written = length;
  } else if (result != kCpDone && result != kCpReplaced) {
    return -1;
  }
  if (written == 0) return -1;
  // The first byte is returned here; cmpsrcGetChar hands out the rest before it reads on.
  frame->converted.assign(target + 1, written - 1);
  frame->convertedNext = 0;
  return static_cast<unsigned char>(target[0]);
}

}  // namespace

const SourcePosition& cmpsrcPosition() { return published; }
SourceFrame* cmpsrcTop() { return topFrame; }

SourceFrame* cmpsrcNewFrame() {
  auto* frame = new SourceFrame;
  frame->outer = topFrame;
  topFrame = frame;
  return frame;
}

// The text is copied, so the caller's string may go away. The frame's `text` pointer walks through
// that copy, which must therefore stay unchanged.
SourceFrame* cmpsrcPushText(const char* text, bool popAtEnd) {
  int depth = topFrame != nullptr ? topFrame->depth + 1 : 0;
  SourceFrame* frame = cmpsrcNewFrame();
  frame->textCopy = text;
  frame->text = frame->textCopy.c_str();
  frame->popAtEnd = popAtEnd;
  frame->depth = depth;
  return frame;
}

int cmpsrcOpenFile(std::vector<std::string> argValues, std::vector<std::string> argNames,
                   const char* path) {
  // Comes before the new frame is pushed, so a failure leaves the stack as it was.
  if (prepareConverter() != 0) return 2;
  bool hook = topFrame == nullptr || topFrame->characterHook;
  int depth = topFrame != nullptr ? topFrame->depth : 0;
  SourceFrame* frame = cmpsrcNewFrame();
  frame->argValues = std::move(argValues);
  frame->argNames = std::move(argNames);
  frame->fileName = path;
  frame->characterHook = hook;
  frame->depth = depth;
  frame->stream = strmOpen(path, "r");
  if (frame->stream == nullptr) {
    msgn(98, {path});
    // Removes the frame just pushed, so reading can go on in the outer source.
    cmpsrcPop();
    return 2;
  }
  cmpOpenSourceStream(frame);
  published = SourcePosition{};
  return 0;
}

// The order of the checks keeps characters in sequence: pushed-back ones, then the rest of a
// converted character, then the blanks of a tab, and new input last. Zero means the end.
int cmpsrcGetChar() {
  for (;;) {
    SourceFrame* frame = topFrame;
    if (frame == nullptr) return 0;
    if (frame->ended && frame->popAtEnd) {
      // In this mode the ended frame stays on the stack and the caller is given the end;
      // cmpsrcPopAtEnd can then remove it.
      if (esqlModeWord.load() != 0) return 0;
      cmpsrcPop();
      continue;
    }
    // Returns the older character first: after two ungets history[1] comes before history[0].
    if (frame->pushedBack > 0) return frame->history[--frame->pushedBack];
    if (frame->convertedNext < frame->converted.size()) {
      int c = static_cast<unsigned char>(frame->converted[frame->convertedNext++]);
      frame->column++;
      frame->offset++;
      return deliver(frame, c);
    }
    if (frame->pendingBlanks > 0) {
      frame->pendingBlanks--;
      frame->column++;
      return deliver(frame, ' ');
    }
    if (frame->ended) return 0;
    int c = frame->text != nullptr ? nextByte(frame) : nextSourceByte(frame);
    if (c < 0 && frame->text != nullptr) {
      // A text frame that runs out adds no blank or newline, so its text joins what follows: with
      // argument 1 "x", "{1}b" reads as "xb".
      frame->ended = true;
      frame->popAtEnd = true;
      continue;
    }
    if (c < 0 || c == 0 || c == 26) return endOfSource(frame);
    frame->offset++;
    if (c == '\n') {
      frame->line++;
      frame->column = 0;
    } else if (c == '\t') {
      frame->column++;
      // Counts the blanks still needed to reach the next tab stop. With a width of 8, say, a tab
      // after column 3 moves to column 4 and leaves 4 blanks, ending at column 8. The offset rises
      // just once for the tab.
      frame->pendingBlanks = (kSourceTabWidth - frame->column % kSourceTabWidth) % kSourceTabWidth;
      c = ' ';
    } else {
      frame->column++;
    }
    return deliver(frame, c);
  }
}

void cmpsrcUngetPending() {
  // Acts on the top frame. That is still the frame of the last character, because an ended frame
  // is popped at the next read, so call this before another frame is pushed. A zero in the history
  // means there is no character to give back.
  SourceFrame* frame = topFrame;
  if (frame == nullptr || frame->pushedBack >= kSourcePushBackMax) return;
  if (frame->history[frame->pushedBack] == 0) return;
  frame->pushedBack++;
  frame->converted.clear();
  frame->convertedNext = 0;
}

void cmpsrcMarkTokenStart() {
  SourceFrame* frame = topFrame;
  if (frame == nullptr) return;
  // Column and offset are raised to at least 1, so a token mark does not hold zero for them.
  frame->tokenLine = frame->line;
  frame->tokenColumn = frame->column == 0 ? 1 : frame->column;
  frame->tokenOffset = frame->offset == 0 ? 1 : frame->offset;
  published.tokenOffset = frame->tokenOffset;
}

void cmpsrcSetLineInfo(int tokenLine, int tokenColumn, int tokenOffset) {
  SourceFrame* frame = topFrame;
  // The first call with a positive line fixes the statement's start; later calls change nothing
  // while statementLine is set.
  if (frame == nullptr || tokenLine <= 0 || frame->statementLine != 0) return;
  frame->statementLine = tokenLine;
  frame->statementColumn = tokenColumn;
  frame->statementOffset = tokenOffset + frame->tokenOffset;
}

void cmpsrcPop() {
  // Pointers to the deleted frame end here, including those from cmpsrcTop and cmpsrcCurrentFile.
  // The outer position is published again unless that frame is itself marked popAtEnd.
  SourceFrame* frame = topFrame;
  if (frame == nullptr) return;
  topFrame = frame->outer;
  if (frame->stream != nullptr) strmClose(frame->stream);
  delete frame;
  if (topFrame != nullptr && !topFrame->popAtEnd) publish(topFrame);
}

void cmpsrcPopAtEnd() {
  if (topFrame != nullptr && topFrame->popAtEnd) cmpsrcPop();
}

void cmpsrcCloseAll() {
  while (topFrame != nullptr) cmpsrcPop();
  published = SourcePosition{};
}

// Skips text frames and snippets, which have no file name, so inside an expansion this still finds
// the file whose arguments apply.
SourceFrame* cmpsrcCurrentFile() {
  for (SourceFrame* frame = topFrame; frame != nullptr; frame = frame->outer)
    if (!frame->fileName.empty() && frame->text == nullptr) return frame;
  return nullptr;
}

// The next cmpsrcOpenFile looks the table up again; until then bytes pass unconverted.
void cmpsrcResetConverter() {
  converterReady = false;
  sourceConverter = nullptr;
}

void cmpsrcSetSnippetFile(const char* path) {
  // The open stream belongs to the old path and would go on serving its snippets if it were not
  // closed.
  closeSnippetFile();
  snippetPath = path != nullptr ? path : "";
}

const char* cmpsrcSnippetFile() { return snippetPath.empty() ? nullptr : snippetPath.c_str(); }

// Pushes the frame after the last read has succeeded, so a result of 2 leaves the stack unchanged.
int cmpsrcPushSnippet(int line, const char* reference) {
  int count = 0;
  if (snippetStream == nullptr) snippetStream = strmOpen(snippetPath.c_str(), "rb");
  if (snippetStream == nullptr || !readBigEndian16(snippetStream, 0, count)) {
    closeSnippetFile();
    msgn(1722, {reference});
    return 2;
  }
  // The number starts behind the first character of the reference.
  int n = static_cast<int>(std::strtol(reference + 1, nullptr, 10));
  if (n < 1 || n > count) {
    msgn(1723, {reference, snippetPath.c_str()});
    return 2;
  }
  int start = 0;
  int end = 0;
  // Snippet 1 has its start at byte 16 and its end at byte 18, so n snippets need n + 1 table
  // entries.
  if (!readBigEndian16(snippetStream, kSnippetTableStart - 2 + 2 * n, start) ||
      !readBigEndian16(snippetStream, kSnippetTableStart + 2 * n, end)) {
    msgn(1725, {snippetPath.c_str()});
    closeSnippetFile();
    return 2;
  }
  // Guards the subtraction below, where a negative difference would become a huge size. Equal
  // offsets give an empty snippet.
  if (end < start) {
    msgn(1724, {reference, start, end, snippetPath.c_str()});
    return 2;
  }
  std::string bytes(static_cast<size_t>(end - start), '\0');
  if (strmSeek(snippetStream, start, 0) != 0 ||
      strmRead(bytes.data(), 1, bytes.size(), snippetStream) != static_cast<int64_t>(bytes.size())) {
    msgn(1725, {snippetPath.c_str()});
    closeSnippetFile();
    return 2;
  }
  int depth = topFrame != nullptr ? topFrame->depth : 0;
  SourceFrame* frame = cmpsrcNewFrame();
  frame->snippet = true;
  frame->snippetBytes = std::move(bytes);
  frame->popAtEnd = true;
  // Lines inside the snippet count on from its number.
  frame->line = n;
  frame->depth = depth;
  (void)line;
  return 0;
}
