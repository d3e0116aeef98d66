// Numbered messages and message formats: how every runtime routine reports.
// The message file, the formatting and the routing to the host belong to
// this subsystem; the support library and the layers above only call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "devevoza/support/msg_args.h"

// Reads message `number` from the message file, formats it with the
// arguments, records it among the recent messages (unless the current
// message group is collecting) and outputs it. A message whose text starts
// with %G ends the session through drexit after the output.
void msgn(int number, std::initializer_list<MsgArg> args = {});
void msgnPack(int number, MsgArgs args);

// Formats a text with the arguments and outputs it as message number 0;
// nothing is recorded.
void msgt(const char* format, std::initializer_list<MsgArg> args = {});
void msgtPack(const char* format, MsgArgs args);

struct RuntimeContext;
struct SessionRecord;

// ---- The message context -------------------------------------------------

// Flag word of a formatted line.
inline constexpr int kMsgAbnormalExit = 0x0002;
inline constexpr int kMsgMarkO = 0x0020;       // %O
inline constexpr int kMsgWarning = 0x0100;     // %W
inline constexpr int kMsgDebugAlert = 0x0200;  // added for the extra sink under -debugalert
inline constexpr int kMsgNothing = 0x0800;     // alone: nothing is output
inline constexpr int kMsgForced = 0x1000;      // %B, or the display is disabled
inline constexpr int kMsgLogRoute = 0x2000;    // %L %B %G %g
inline constexpr int kMsgFatal = 0x4000;       // drexit follows the output
inline constexpr int kMsgFromDsm = 0x8000;     // issued through a storage-manager entry

inline constexpr size_t kMsgLineMax = 512;     // a line, without its NUL
inline constexpr int kMsgRingSize = 25;
inline constexpr int kMsgFileVersion = 62;

// Message numbers of the message layer itself.
inline constexpr int kMsgNoConversion = 24;    // the file or descriptor name
inline constexpr int kMsgWrongVersion = 96;    // name, version found, version expected

// A message group: the lines that statements raise, for the ERROR-STATUS
// handle. A non-zero flag byte (the open byte, 1 while the group collects)
// means the group is collecting the session's lines; bit 2 also sends them
// to the secondary sink.
struct MsgLine;
struct MsgGroup {
  uint8_t flags;
  uint8_t autoOpened = 0;  // 1 when msgGroupBegin opened it itself
  uint16_t lineCount = 0;
  uint16_t errorWord = 0;  // 0x01: the ERROR attribute is true
  MsgGroup* next = nullptr;  // the group below on the session's stack
  MsgLine* lines = nullptr;
  MsgLine* lastLine = nullptr;
};
inline constexpr uint8_t kMsgGroupAlsoSecondary = 0x04;

// The host's output callbacks; a null entry keeps the default.
struct MsgCallbacks {
  // 0: writes a line (default: to standard output, then a line feed, or a
  // blank in continuation mode).
  void (*primary)(RuntimeContext* ctx, int flags, const char* text, int length, const char* end,
                  int number);
  // 1: shows a line; non-zero when it was shown (default -1).
  int (*display)(RuntimeContext* ctx, int route, const char* text, int length, const char* end);
  // 2: writes %K and %k at `out` (never past `end`); returns the new position.
  char* (*directive)(char letter, char* out, char* end, MsgArgCursor* args);
  void (*reopened)();                                              // 3
  void (*groupLine)(const char* text, int length, int number, int flags);  // 4
  void (*exit)(int flags, int status);                             // 5
  void (*preExit)(int one, int zero1, int zero2);                  // 6
  void (*secondary)(int flags, int number, const char* text);      // 7
  void (*extra)(void* user, int flags, int number, const char* text);  // 8
  void (*outputEnd)();                                             // 9
};

using MsgnEntry = void (*)(int, std::initializer_list<MsgArg>);

struct MsgRegistration {
  SessionRecord* session;   // its message group decides collecting and recording
  int displayEnabled;
  MsgnEntry* msgnCell;      // receives msgn when the message file opens
  void* extraUser;          // user data of callback 8; none means no extra sink
};

// Sets up the process's message context from the defaults and the caller's
// non-null callbacks and block. 0.
int rtSetCallbacks(const MsgCallbacks* callbacks, const MsgRegistration* block, int thread);

// Opens the message file: `name`, else the ZORUZEZ setting or variable,
// else "zoruzez" under DLC. 0, or 1 when a first open fails (a failed
// reopen keeps the old file and gives 0).
int msgOpen(const char* name);
void msgClose();
// 1 reopen (the name 8 bytes into `value`), 2 warning suppression,
// 3 no forced output (the first character of the text), 4 message code
// page, 5 primary callback, 6 display code page. 0, or -1 for another option.
int msgSetOption(int option, const void* value);
// Kind 1: the path of the open message file ("" when none).
const char* msgCtxText(int kind);

// Formats message `number` into `out` (kMsgLineMax + 1 bytes) without
// output; returns the end of the text.
char* msgnText(RuntimeContext* ctx, int number, char* out, std::initializer_list<MsgArg> args = {});
// The forms with an argument cursor; msgtVx marks the line as coming from
// the storage manager.
void msgnV(void* dsm, int number, MsgArgCursor& args);
void msgtV(void* dsm, const char* format, MsgArgCursor& args);
void msgtVx(void* dsm, const char* format, MsgArgCursor& args);
// The message entry of a storage-manager context: kind 1 is msgnV with the
// number, kind 2 takes a format from the cursor for msgtV, any other kind a
// format for msgtVx. 0.
int msgDsmCallback(void* dsm, int kind, int ignored, int number, MsgArgCursor& args);
// msgnV for the process's storage-manager context.
void msgnDsm(int number, std::initializer_list<MsgArg> args = {});
// Outputs a finished line with kMsgForced added.
void msgOutputLine(int number, const char* text, int flags);

// The k-th most recent message (1 the newest, 0 the oldest slot); 0 or null
// for k above 25.
int msgRecentNumber(int k);
const char* msgRecentText(int k);

// The descriptor-name table the %n directive reads: the owner of a file
// enters its descriptor under the file's name ("msg", ".lg", ...), -1
// when it closes.
void msgSetDescriptorName(const char* name, int fd);
