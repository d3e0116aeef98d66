// The session clock (TODAY, TIME, ETIME, the current year), the message
// groups behind the ERROR-STATUS handle, and the set-up of a table's record
// buffer descriptor.
#pragma once

#include <cstdint>

#include "devevoza/session/messages.h"

struct ValueCell;
struct BufferDesc;

// ---- Clock ---------------------------------------------------------------------

inline constexpr int kMsgBadToday = 45;

// Today's date as a date value.
void rnToday(ValueCell* cell);
// The seconds since midnight as an integer.
void rnTime(ValueCell* cell);
// Milliseconds since the last reset; with the flag a new interval starts.
int64_t rnEtime(bool reset);
int rnYear();

// ---- Message groups --------------------------------------------------------------

// One line of a group.
struct MsgLine {
  MsgLine* next;
  int number;
  int flags;
  char text[1];  // NUL-terminated, as long as the line
};

inline constexpr int kMsgGroupBlockLines = 12;  // lines per block written out

// A new open group on top of the stack.
MsgGroup* msgGroupNew();
// The group that collects a statement's messages; null in batch mode.
MsgGroup* msgGroupBegin();
// Writes and frees a group that msgGroupBegin opened itself.
void msgGroupEnd(MsgGroup* group);
// Appends a line to the group on top of the stack (the message layer's
// group-line callback).
void msgGroupAddLine(const char* text, int length, int number, int flags);
// 0 after writing the lines, 1 when there were none; the group is freed.
int msgGroupFlush(MsgGroup* group);
// The group becomes the current ERROR-STATUS group; with the keep flag its
// ERROR attribute is true.
void msgGroupPopTo(bool keep, MsgGroup* group);
void msgGroupFree(MsgGroup* group);
// Frees the current ERROR-STATUS group and every group of the stack.
void msgGroupFreeAll();
// A fresh empty group becomes the current ERROR-STATUS group.
void msgGroupResetErrorStatus();

// ERROR-STATUS attributes.
inline constexpr int kAttrError = 1928;
inline constexpr int kAttrNumMessages = 1938;
inline constexpr int kAttrGetMessage = 1939;
inline constexpr int kAttrGetNumber = 1940;
// msgGroupGetAttr results.
inline constexpr int kAttrUnknown = 66;
inline constexpr int kAttrNoArgument = 75;
inline constexpr int kAttrKnown = -1;     // check-only answers
inline constexpr int kAttrNotKnown = -2;

// Reads an attribute of the current ERROR-STATUS group into the result cell;
// `args` is null-ended. 0 or an error code; check-only answers -1 for the
// four attributes, -2 for any other.
int msgGroupGetAttr(int attribute, ValueCell* result, const ValueCell* const* args,
                    bool checkOnly);

// ---- Table buffers -----------------------------------------------------------------

inline constexpr int32_t kBufferScopeNone = 2147483647;

void bfInitTableBuffer(BufferDesc* buffer, void* tableEntry, int table, int database);
void bfBindSchema(BufferDesc* buffer, void* tableEntry);
