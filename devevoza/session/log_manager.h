// The log manager as the rest of the session reaches it: its level and the
// lines written under a kind ("CONN" for connections).
#pragma once

#include <initializer_list>

#include "devevoza/support/msg_args.h"

// The logging level: 0 while logging is off.
int lgLevel();
// Writes message `number` with its arguments as a line of the given kind.
void lgMessage(const char* kind, int number, std::initializer_list<MsgArg> args = {});
