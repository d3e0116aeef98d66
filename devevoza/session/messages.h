// Numbered messages and message formats: how every runtime routine reports.
// The message file, the formatting and the routing to the host belong to
// this subsystem; the support library and the layers above only call these.
#pragma once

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
