// MESSAGE: one message action whose chain holds an expression action per
// item and per line break, with its alert box.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

inline constexpr int16_t kNodeMessage = 20056;
inline constexpr int16_t kNodeSkip = 20023;

// Messages.
inline constexpr int kMsgMessageItemType = 3457;
inline constexpr int kMsgMessageItemKind = 1844;

// Compiles the MESSAGE node into the current chain: 0, or -1 after its
// message (actions already appended stay).
int cqMessageStmt(ParseNode* statement);
