// The storage environment under test: a context whose messages are
// recorded, private and shared environments over unique database paths,
// fatal exits caught as the unwind of a call, and a check that no shared
// memory or semaphore of a test is left on the machine.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/support/process_hooks.h"

namespace envtest {

struct Message {
  int kind;
  int number;
  std::string format;
  std::vector<int64_t> numbers;
  std::vector<std::string> texts;
};

struct MessageLog {
  std::vector<Message> messages;
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const Message& m : messages) out.push_back(m.number);
    return out;
  }
  const Message* find(int number) const {
    for (const Message& m : messages) {
      if (m.number == number) return &m;
    }
    return nullptr;
  }
  const Message* findFormat(const std::string& start) const {
    for (const Message& m : messages) {
      if (m.format.rfind(start, 0) == 0) return &m;
    }
    return nullptr;
  }
};

inline int recordMessage(void* userData, int kind, const char*, int number, MsgArgs args) {
  Message message{kind, number, {}, {}, {}};
  MsgArgCursor cursor(args);
  for (size_t i = 0; i < args.size(); ++i) {
    const MsgArg& arg = args[i];
    if (arg.kind == MsgArgKind::Text) {
      if (kind == kMessageFormat && i == 0) {
        message.format = arg.text;
      } else {
        message.texts.emplace_back(arg.text ? arg.text : "");
      }
    } else if (arg.kind == MsgArgKind::Signed) {
      message.numbers.push_back(arg.s);
    } else if (arg.kind == MsgArgKind::Unsigned) {
      message.numbers.push_back(static_cast<int64_t>(arg.u));
    }
  }
  static_cast<MessageLog*>(userData)->messages.push_back(message);
  return 0;
}

// A database path (and so object names) of its own per test and process.
inline std::string uniquePath(const std::string& leaf = "Db") {
  static int counter = 0;
  return "/kvenv" + std::to_string(getpid()) + "t" + std::to_string(++counter) + "/" + leaf;
}

// The names in /dev/shm that a path's segments and semaphores would use.
inline int leftoverObjects(const std::string& path) {
  std::string token = path;
  for (char& c : token) {
    if (c == '/') c = '.';
  }
  int found = 0;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).find(token) != std::string::npos) ++found;
    }
    closedir(dir);
  }
  return found;
}

// Runs `step` as a call that can unwind; the unwind's status, or nothing
// when the step returned.
inline std::optional<int> fatalStatus(DsmContext* context, const std::function<void()>& step) {
  context->inCall = 1;
  try {
    step();
  } catch (const RuntimeUnwind& unwind) {
    return unwind.status;
  }
  context->inCall = 0;
  return std::nullopt;
}

// A context with recorded messages and no environment yet.
struct Context {
  MessageLog log;
  DsmContext* context;
  Context() {
    context = dbContextNew();
    context->userData = &log;
    context->messageCallback = recordMessage;
  }
  ~Context() {
    if (context->environment) {
      semReleaseAll(context);
      dbShmDetach(context);
      dbEnvironmentFree(context->environment);
    }
    dbContextFree(context);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  DbEnvironment* env() const { return context->environment; }
  DbSharedControl* control() const { return context->environment->control; }
};

struct SharedSettings {
  int32_t spinCount = 0;
  int32_t totalSlots = 8;
  int16_t blockSize = 1024;
};

// The environment of a shared database that this process creates: segments,
// latch table, user table, slot semaphores, slot 0 claimed.
inline int openShared(Context& c, const std::string& path, const SharedSettings& settings = {}) {
  c.context->environment = dbEnvironmentNew();
  DbEnvironment* env = c.env();
  env->path = path;
  env->processKind = kProcessSelfService;
  env->environmentKind = 2;
  DbSharedControl* control = env->control;
  control->totalSlots = settings.totalSlots;
  control->serverSlots = 2;
  control->userSlots = settings.totalSlots - 2;
  control->bufferCount = 10;
  control->lockEntries = 256;
  control->spinCount = settings.spinCount;
  control->blockSize = settings.blockSize;
  dbBlockSizeValues(control, settings.blockSize);
  dbSettingsNormalize(c.context);
  if (dbShmCreate(c.context) != 0) return -1;
  latchTableInit(c.context);
  if (dbUserTableAlloc(c.context) != 0 || semUsersCreate(c.context) != 0) return -1;
  return dbUserSlotClaim(c.context, 0, kProcessSelfService) ? 0 : -1;
}

// Attaches this process to a running database and claims slot `slot`.
inline int attachShared(Context& c, const std::string& path, int slot) {
  c.context->environment = dbEnvironmentNew();
  c.env()->path = path;
  c.env()->processKind = kProcessSelfService;
  c.env()->environmentKind = 2;
  if (dbShmAttach(c.context) != 0 || semUsersOpen(c.context) != 0) return -1;
  return dbUserSlotClaim(c.context, slot, kProcessSelfService) ? 0 : -1;
}

// Records every sleep instead of sleeping.
struct FakeSleep {
  static std::vector<uint32_t>& slept() {
    static std::vector<uint32_t> record;
    return record;
  }
  FakeSleep() {
    slept().clear();
    ProcessHooks hooks{};
    hooks.sleepMillis = [](uint32_t ms) { slept().push_back(ms); };
    rtSetHooks(hooks);
  }
  ~FakeSleep() { rtResetHooks(); }
};

}  // namespace envtest
