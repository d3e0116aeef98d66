// kvdb resolve: opens a database a crash left with transactions in doubt,
// single-user, handing the open the operator's decisions (commit or abort
// by transaction number), and closes it cleanly when none is left.
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/support/msg_args.h"
#include "kvdb.h"
#include "meta_writer.h"

namespace {

int resolveMessage(void* userData, int, const char* format, int number, MsgArgs args) {
  static_cast<std::vector<std::string>*>(userData)->push_back(kvdbMessageText(number, format, args));
  return 0;
}

}  // namespace

int kvdbResolve(const std::string& db, const std::vector<KvdbDecision>& decisions,
                std::vector<std::string>* messages) {
  std::vector<TmInDoubtAnswer> answers;
  for (const KvdbDecision& decision : decisions) answers.push_back({decision.transaction, decision.commit ? 1 : 0, 0});
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0) return 1;
  dsmContextSetVoidPointer(context, kTagUserData, messages);
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(resolveMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, 3);
  dsmContextSetLong(context, kTagBufferCount, 64);
  context->inDoubtAnswers = answers.data();
  context->inDoubtAnswerCount = static_cast<int32_t>(answers.size());
  const int status = dsmUserConnect(context, "kvdb", kConnectSingleUser);
  if (context->user) dsmUserDisconnect(context, 0);
  context->inDoubtAnswers = nullptr;
  context->inDoubtAnswerCount = 0;
  dsmContextDelete(context);
  // A database that needed no recovery had nothing in doubt: a decision
  // the open did not use names no such transaction.
  bool unused = false;
  for (const TmInDoubtAnswer& answer : answers) {
    if (status == 0 && answer.resolved == 0) {
      messages->push_back("transaction " + std::to_string(answer.transaction) + " is not in doubt");
      unused = true;
    }
  }
  return status == 0 && !unused ? 0 : 1;
}
