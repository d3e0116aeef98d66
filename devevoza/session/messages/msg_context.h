// The message layer's own state, shared by its reader, formatter and
// output. One context serves the process: only the thread that holds the
// driver lock formats and outputs messages.
#pragma once

#include <array>
#include <string>

#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"

struct MsgContext {
  MsgCallbacks callbacks{};
  MsgRegistration block{};
  std::string path;
  int numberPos = 0;
  int fd = -1;
  int readers = 0;
  int depth = 0;
  char suppressWarnings = 0;
  char noForcedOutput = 0;
  std::array<uint16_t, kMsgRingSize> numbers{};
  int version = 0;
  std::string fileCodePage;
  std::string messageCodePage;
  std::string displayCodePage;
  // The file's code page to the message code page; null: none needed. The
  // display conversion is looked up where lines are displayed.
  const CpTable* fileConversion = nullptr;
  int textPos = 0;
  std::array<std::string, kMsgRingSize> texts{};
  std::array<bool, kMsgRingSize> textSet{};
};

MsgContext& msgContext();

// The result of formatting one line.
struct MsgFormatted {
  int flags = 0;
  bool continuation = false;  // %M: the line goes on after a blank
};

// Expands `text` into `out` (kMsgLineMax + 1 bytes); `errorAtStart` is
// what %E prints.
MsgFormatted msgFormat(char* out, const char* text, MsgArgCursor& args, int errorAtStart);

// Reads and expands message n (nested readers counted).
MsgFormatted msgReadText(int number, char* out, MsgArgCursor& args, int errorAtStart);

// Routes a formatted line to the callbacks.
void msgOutput(const MsgFormatted& line, const char* text, int number);
