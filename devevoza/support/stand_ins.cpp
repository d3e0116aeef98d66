/*
 * Supplies fixed answers for absent components, so callers need no special case. Only two routines
 * act: nulStartupOptionC reports the ignored option, and esqlQueueText passes text on to the
 * embedded-SQL queue.
 */
#include "devevoza/support/stand_ins.h"

#include <cstring>

#include "devevoza/esql/esql.h"
#include "devevoza/session/messages.h"

void nulStartupTermHook() {}

int nulStartupOptionC(const char*) {
  msgn(kMsgOptionIgnored, {"-C"});
  return 1;
}

int nulUsrCollInit() { return 0; }
void nulUsrCollate() {}
void nulWidgetListRelease(void*) {}
void nulWidgetDelete(void*) {}
void nulHookPause() {}
void nulProfilerStop() {}
int nulProfilerTime() { return -1; }
int nulWidgetAttrGet(void*, int) { return 0; }
int nulWidgetAttrCheck(void*, int) { return 0; }
int nulWidgetAttrCheck2(void*, int) { return 0; }
int nulUiPending() { return 0; }
int nulUiFlush() { return 0; }
void nulEnssbufRelease(void*) {}
int nulMessageCollect(void*) { return 0; }

// The length passed on excludes the terminating NUL.
void esqlQueueText(const char* text, int) {
  if (text) esqlQueueMsg(text, std::strlen(text));
}
