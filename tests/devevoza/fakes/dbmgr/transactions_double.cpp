// Test double of the transaction manager entries.
// Generated once from the header, then kept by hand: each entry records
// its call and answers what the test scripted, else its neutral answer.
#include "devevoza/dbmgr/transactions.h"
#include "fake_calls.h"

using dvzfake::answer;
using dvzfake::arg;

int tmTransactionInfo(DsmContext* context, void* record, int32_t* number, int32_t* state) {
  return static_cast<int>(answer("tmTransactionInfo", 0, {arg(context), arg(record), arg(number), arg(state)}));
}

int tmEndTransaction(DsmContext* context, int step, void* record, int flags) {
  return static_cast<int>(answer("tmEndTransaction", 0, {arg(context), arg(step), arg(record), arg(flags)}));
}

int tmBeginTransaction(DsmContext* context) {
  return static_cast<int>(answer("tmBeginTransaction", 0, {arg(context)}));
}
