// kvdb roll-forward: opens a backup put back in place single-user, without
// crash recovery and without writing the after-image log, redoes the given
// after-image extents through the storage manager and closes it cleanly.
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/support/msg_args.h"
#include "kvdb.h"
#include "meta_writer.h"

namespace {

// The storage manager's messages as lines: the number and the arguments.
int rollForwardMessage(void* userData, int, const char* format, int number, MsgArgs args) {
  static_cast<std::vector<std::string>*>(userData)->push_back(kvdbMessageText(number, format, args));
  return 0;
}

}  // namespace

int kvdbRollForward(const std::string& db, const std::vector<std::string>& extents,
                    std::vector<std::string>* messages) {
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0) return 1;
  dsmContextSetVoidPointer(context, kTagUserData, messages);
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(rollForwardMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, 3);
  dsmContextSetLong(context, kTagBufferCount, 64);
  int status = dsmUserConnect(context, "kvdb", kConnectSingleUser | kConnectRollForward);
  if (status == 0) {
    status = dsmOperation(context, "rlRollForward", [&] { return rlRollForward(context, extents); });
  }
  if (context->user) dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status == 0 ? 0 : 1;
}
