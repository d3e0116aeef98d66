// The exported context: create, copy, delete, the string, function and
// pointer settings and the watchdog's accessors. The integer settings are
// in dsm_settings.cpp.
#include "devevoza/dbmgr/env/dsm_context.h"

#include <algorithm>
#include <cstring>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

constexpr size_t kUserStringLimit = 60;

bool environmentShared(const DbEnvironment* environment) {
  // A context being deleted must be off this list before the question is asked, or it would count
  // itself; dsmContextDelete therefore calls dbContextFree first.
  for (const DsmContext* c = dsmContextListHead(); c; c = c->next) {
    if (c->environment == environment) return true;
  }
  return false;
}

// A copy of `length` bytes of text, terminated, from the environment's pool.
char* poolCopy(DbEnvironment* environment, int length, const char* text) {
  // A negative length counts as zero. The extra byte comes zeroed from the pool and ends the copy,
  // so `text` needs no terminator but must hold `length` bytes.
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  auto* copy = static_cast<char*>(stGetZeroedEx(nullptr, environment->pool, size + 1, 0));
  if (copy && size) std::memcpy(copy, text, size);
  return copy;
}

int copyOut(const char* text, int size, char* buffer) {
  if (!buffer || size <= 0) return kDsmBadValue;
  const size_t length = text ? std::strlen(text) : 0;
  // The terminator must fit too: an 8-character text needs a size of 9. On failure the buffer is
  // left as it was.
  if (length >= static_cast<size_t>(size)) return -20000;
  std::memcpy(buffer, text ? text : "", length + 1);
  return 0;
}

StoragePool* sharedPool(DsmContext* context) {
  // The control record holds the pool as a shared pointer, which stAddress turns into an address
  // for this process. The environment and its control must already exist.
  return static_cast<StoragePool*>(stAddress(context, context->environment->control->sharedPool));
}

}  // namespace

DbEnvironment* dsmContextEnvironment(DsmContext* context) {
  // The string and function setters come through here, while the getters read context->environment
  // directly and create nothing. When dbEnvironmentNew gives null, the field stays null and the
  // next setting tries again.
  DbEnvironment* environment = context->environment;
  if (!environment) {
    context->environment = dbEnvironmentNew();
  } else if (environment->closing && environment->connectCount == 0) {
    // Settings after the close are for the next connect: they go to a
    // fresh environment holding the settings the first connect found.
    if (!dbEnvironmentRenew(environment)) return nullptr;
  }
  return context->environment;
}

int dsmContextCreate(DsmContext** context) {
  // The caller's pointer must be null on entry, so that a live context is not overwritten and
  // lost.
  if (!context || *context) return kDsmNoContext;
  // The console control handler belongs to the session, which installs it
  // at its start; the storage manager does not install one of its own.
  DsmContext* made = dbContextNew();
  if (!made) return kDsmNoMemory;
  *context = made;
  return 0;
}

int dsmContextCopy(DsmContext* source, DsmContext** copy, int flags) {
  // Flag 1 or 2 is required, and 4 only goes with 2, since a user slot means nothing without its
  // environment: 0, 4 and 5 are refused, 6 and 7 pass.
  const bool valid = (flags & kCopyCallbacks) || (flags & kCopyEnvironment);
  if (!valid || ((flags & kCopyUser) && !(flags & kCopyEnvironment))) return kDsmBadCopyFlags;
  if (!source) return kDsmNoContext;
  if (const int status = dsmContextCreate(copy); status != 0) return status;
  DsmContext* made = *copy;
  if (flags & kCopyCallbacks) {
    made->userData = source->userData;
    made->messageCallback = source->messageCallback;
    made->exitCallback = source->exitCallback;
    made->collationCallback = source->collationCallback;
    made->collationData = source->collationData;
    made->pluginContext = source->pluginContext;
  }
  // The environment is shared, not cloned, and its connectCount stays as it is; dsmContextDelete
  // finds such copies through the context list instead.
  if (flags & kCopyEnvironment) made->environment = source->environment;
  if (flags & kCopyUser) {
    // The slot pointer and the incarnation noted at connect belong together, so they are copied as
    // a pair.
    made->user = source->user;
    made->incarnation = source->incarnation;
  }
  return 0;
}

int dsmContextDelete(DsmContext* context) {
  if (!context) return kDsmNoContext;
  if (context->user) return kDsmInUse;
  // Read before dbContextFree, because the context may not be touched afterwards.
  DbEnvironment* environment = context->environment;
  dbContextFree(context);
  // A copy made with flag 2 shares the environment: it goes only with the
  // last context that names it, never under a sibling's feet.
  if (environment && environment->connectCount == 0 && !environmentShared(environment)) {
    dbEnvironmentFree(environment);
  }
  return 0;
}

int dsmContextSetString(DsmContext* context, int tag, int length, const char* text) {
  if (!context) return kDsmNoContext;
  DbEnvironment* environment = dsmContextEnvironment(context);
  if (!environment) return kDsmNoMemory;
  switch (tag) {
    case kTagDatabaseName:
      if (environment->open) return kDsmNameAfterOpen;
      environment->databaseName = poolCopy(environment, length, text);
      return environment->databaseName ? 0 : kDsmNoMemory;
    case 9:
    case 10:
    case 11: {
      char* copy = poolCopy(environment, length, text);
      // Tags 9, 10 and 11 fill slots 0, 1 and 2. The result is stored even when null, so a failed
      // allocation clears the earlier setting.
      environment->nameSettings[tag - 9] = copy;
      return copy ? 0 : kDsmNoMemory;
    }
    case kTagUserName: {
      if (!context->user) return kDsmNoUser;
      // The caller's text is bounded by `length`, so this string supplies the terminator
      // dsmUserSetName gets; null text or a length of zero or less gives an empty name.
      const std::string name(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
      if (dsmUserSetName(context, name.c_str(), nullptr) != 0) return -1;
      dbMessageNumber(context, kMsgUserNameSet, {{context->user->userNumber, name.c_str()}});
      return 0;
    }
    case 42:
    case 43:
    case 1000003:
      // These tags are accepted and ignored: the caller gets success and nothing is stored.
      return 0;
    default:
      return kDsmUnknownTag;
  }
}

int dsmContextGetString(DsmContext* context, int tag, int size, char* buffer) {
  if (!context || !context->environment) return kDsmNoContext;
  switch (tag) {
    case kTagDatabaseName:
      return copyOut(context->environment->databaseName, size, buffer);
    case kTagUserName:
      if (!context->user) return kDsmNoUser;
      // The name is a shared pointer in the user's slot and has to be turned into a local address
      // before it is copied out.
      return copyOut(static_cast<const char*>(stAddress(context, context->user->userName)), size,
                     buffer);
    case 1000003:
      // Reports success but leaves the buffer untouched, so the caller cannot rely on its
      // contents.
      return 0;
    default:
      return kDsmUnknownTag;
  }
}

int dsmContextSetVoidFunction(DsmContext* context, int tag, DsmVoidFunction routine) {
  if (!context) return kDsmNoContext;
  if (!routine) return kDsmBadValue;
  DbEnvironment* environment = dsmContextEnvironment(context);
  // The casts check nothing: the routine must really have the type that belongs to its tag, since
  // calling it through another type is undefined.
  switch (tag) {
    case kTagEnvironmentCallback:
      if (environment) environment->callback8 = reinterpret_cast<DsmEnvironmentCallback>(routine);
      break;
    case kTagMessageCallback:
      context->messageCallback = reinterpret_cast<DsmMessageCallback>(routine);
      break;
    case kTagExitCallback:
      context->exitCallback = reinterpret_cast<DsmExitCallback>(routine);
      break;
    case kTagPropertiesReader:
      context->propertiesReader = reinterpret_cast<DsmPropertiesReader>(routine);
      break;
    case kTagCollationCallback:
      context->collationCallback = reinterpret_cast<DsmCollationCallback>(routine);
      break;
    default:
      return kDsmUnknownTag;
  }
  // A missing environment is reported only here, after a callback kept in the context has been
  // stored, so kDsmNoMemory does not mean that nothing changed.
  return environment ? 0 : kDsmNoMemory;
}

int dsmContextGetVoidFunction(DsmContext* context, int tag, DsmVoidFunction* routine) {
  if (!context) return kDsmNoContext;
  if (!routine) return kDsmBadValue;
  // The exit and environment callbacks have no case here and cannot be read back; a callback that
  // is null is returned as null with status 0.
  switch (tag) {
    case kTagMessageCallback:
      *routine = reinterpret_cast<DsmVoidFunction>(context->messageCallback);
      return 0;
    case kTagPropertiesReader:
      *routine = reinterpret_cast<DsmVoidFunction>(context->propertiesReader);
      return 0;
    case kTagCollationCallback:
      *routine = reinterpret_cast<DsmVoidFunction>(context->collationCallback);
      return 0;
    default:
      return kDsmUnknownTag;
  }
}

int dsmContextSetVoidPointer(DsmContext* context, int tag, void* pointer) {
  if (!context) return kDsmNoContext;
  switch (tag) {
    case kTagUserData:
      context->userData = pointer;
      return 0;
    case kTagCollationData:
      context->collationData = pointer;
      return 0;
    default:
      // An unlisted tag gives kDsmBadValue here, where the other accessors in these settings give
      // kDsmUnknownTag.
      return kDsmBadValue;
  }
}

int dsmContextGetVoidPointer(DsmContext* context, int tag, void** pointer) {
  if (!context) return kDsmNoContext;
  // Applies even to the two values kept in the context itself, so a pointer set before an
  // environment exists cannot be read back yet.
  if (!context->environment) return kDsmNoUser;
  if (!pointer) return kDsmBadValue;
  switch (tag) {
    case kTagGlobalPool:
      *pointer = stGlobalPool();
      return 0;
    case kTagWordBreak:
      *pointer = context->environment->wordBreak;
      return 0;
    case kTagUserData:
      *pointer = context->userData;
      return 0;
    case kTagCollationData:
      *pointer = context->collationData;
      return 0;
    default:
      return kDsmUnknownTag;
  }
}

void dbSetWatchdogThread(DbEnvironment* environment, uintptr_t thread) {
  if (environment) environment->watchdogThread = thread;
}

int dsmCtxFlag(const DsmContext* context) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  // Zero is the good answer: 1 stands for no context, no environment, one that is not open, or one
  // already released.
  if (!environment || !environment->open) return 1;
  return environment->released ? 1 : 0;
}

bool dsmCtxNotUsable(const DsmContext* context) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment || !environment->control || environment->released) return true;
  const UserControl* user = environment->currentUser;
  // Takes the environment's current user, not the context's own. Null and the all-ones pointer
  // must both be turned away before toldToLeave is read through it.
  if (!user || user == reinterpret_cast<const UserControl*>(-1)) return true;
  return environment->control->shutdownState != 0 || user->toldToLeave != 0;
}

int dsmCtxShutdownState(const DsmContext* context) { return dbShutdownState(context); }

int dsmCtxActiveCalls(const DsmContext* context) {
  // The count belongs to the environment, so contexts that share one report the same number.
  return context && context->environment ? context->environment->callsInDvz : 0;
}

UserControl* dsmCtxUser(const DsmContext* context) { return context ? context->user : nullptr; }

int dbUserStringSet(DsmContext* context, const char* text, ShmPtr* field) {
  // The limit counts bytes without the terminator: a 75-byte text keeps 60 and takes 61 from the
  // pool. Null text is stored as an empty string.
  const size_t length = std::min(std::strlen(text ? text : ""), kUserStringLimit);
  StoragePool* pool = sharedPool(context);
  // The old text is freed before the new one is allocated, so `text` must not point into it. If
  // the pool has no room, the field becomes 0 and the old text is gone.
  if (*field) stFree(context, pool, stAddress(context, *field));
  auto* copy = static_cast<char*>(stGetZeroedEx(context, pool, length + 1, 0));
  if (copy) std::memcpy(copy, text, length);
  *field = copy ? stSharedPointer(context, copy) : 0;
  return copy ? 0 : -1;
}
