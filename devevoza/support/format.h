// The runtime's formatted output: a subset of printf with rules of its own
// (the sign of %d comes before any padding and is not counted in the width;
// the zero flag makes the width the number of digits). Arguments come as a
// typed pack; a directive that meets an argument of another kind prints the
// pack's placeholder.
#pragma once

#include <initializer_list>

#include "devevoza/support/msg_args.h"

struct Stream;

// The number of characters produced, or -1 at an unknown directive (what
// came before it stays produced).
int utFprintfPack(Stream* stream, const char* format, MsgArgs args);
int utFprintf(Stream* stream, const char* format, std::initializer_list<MsgArg> args = {});
// The same, produced through osWriteStdout.
int utSprintfAllocPack(const char* format, MsgArgs args);
int utSprintfAlloc(const char* format, std::initializer_list<MsgArg> args = {});
