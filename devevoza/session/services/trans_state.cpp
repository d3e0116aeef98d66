// The session's transaction-level stack and the state it reports. The
// connection manager reads the state to decide when a deferred disconnect
// may drop a database; the level operations in trans_levels.cpp, which
// apply the connection manager's use-count operations, sit above both.
#include "devevoza/session/trans_levels.h"

TransLevelStack tmStack{nullptr, 0, 0, kNoLevel, 0};

int tmState() {
  if (tmStack.outermost == kNoLevel) return kNoTransaction;
  return tmStack.current == tmStack.outermost ? kAtTransaction : kInSubTransaction;
}
