// The operations of components this runtime is built without (user
// interface, debugger and profiler hooks, user collation tables): each
// ignores its arguments and returns a fixed value, so that its caller takes
// the path for the missing component.
#pragma once

#include <cstdint>

inline constexpr int kMsgOptionIgnored = 1610;  // the option

// Start-up and exit: the terminal's start-up hook.
void nulStartupTermHook();
// Startup parameters: called for every word after -C up to the next
// option; reports message 1610 with "-C". Its result (1) is not used.
int nulStartupOptionC(const char* word);
// Collation: no user collation library.
int nulUsrCollInit();
void nulUsrCollate();
// Connection manager and transaction levels: no widgets to release.
void nulWidgetListRelease(void* list);
void nulWidgetDelete(void* widget);
// The runtime's profiler and user-interface hooks.
void nulHookPause();
void nulProfilerStop();
int nulProfilerTime();  // -1: no profiler
int nulWidgetAttrGet(void* widget, int attribute);
int nulWidgetAttrCheck(void* widget, int attribute);
int nulWidgetAttrCheck2(void* widget, int attribute);
int nulUiPending();
int nulUiFlush();
void nulEnssbufRelease(void* buffer);
// Message groups: the collection of messages is refused.
int nulMessageCollect(void* group);

// The message display of batch mode: a non-null text goes to the
// embedded-SQL message queue; a null text is ignored.
void esqlQueueText(const char* text, int mode);

inline constexpr int kMsgNoOsCommand = 799;
inline constexpr int kMsgOsCommandFailed = 803;  // the first argument
// The external-command runner, absent in this system: messages 799 and 803
// with the first argument; 1 (failed).
int osCommandRun(const char* const* arguments, int count);
// The OS-COMMAND action over its evaluated arguments: the runner fails,
// bit 0x04 of the condition word is set and the statement executor's
// verdict on the pending conditions is returned.
int utOsCommand(const char* const* arguments, int count);
