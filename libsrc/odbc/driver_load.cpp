#include "odbc/driver_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "odbc/environment.h"
#include "odbc/error_table.h"
#include "odbc/trace.h"
#include "platform/msgsink.h"
#include "platform/settings.h"
#include "util/log.h"

namespace {

using kv::platform::LockRank;

constexpr char kRegistryRoot[] = "SOFTWARE\\Kestrova Software\\";
constexpr char kCaption[] = "Kestrova ODBC";
constexpr char kInitFailed[] = "Unable to initialize the ODBC layer.";

// The logger's channel into the trace file, while one is attached.
LogChannel* trace_channel = nullptr;
std::once_flag attach_once;
std::atomic<bool> attach_done{false};  // attach_once has completed
std::atomic<bool> attach_ran{false};

bool create_maps(OdbcLayer& layer) {
  struct MapTag {
    HandleMap* map;
    uint32_t tag;
  };
  for (MapTag m :
       {MapTag{&layer.environments, TAG_ENVIRONMENT}, MapTag{&layer.connections, TAG_CONNECTION},
        MapTag{&layer.statements, TAG_STATEMENT}, MapTag{&layer.descriptors, TAG_DESCRIPTOR}}) {
    if (HM_Create(m.map, m.tag) != 0) return false;
    try {
      HM_EnableLock(m.map);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

void register_backend(OdbcLayer& layer) {
  BackendRecord record{0, nullptr};
  int rc = Backend_Register(&record, &layer.backendOps);
  if (rc != 0) util_log(3, __FILE__, __LINE__, "back-end registration failed (%d)", rc);
  layer.backendFlags = record.flags;
  layer.backendDriverConnect = record.driverConnect;
}

void attach() {
  OdbcLayer& layer = odbc_layer();
  if (!layer.initialised.load()) {
    if (!create_maps(layer)) {
      ShowDriverMessage(kInitFailed);
      return;
    }
    layer.initialised.store(true);
  }
  register_backend(layer);
  Trace_Open(TRACE_ODBC);
  if (FILE* stream = Trace_Stream())
    trace_channel =
        log_channel_stream_keep(stream, 7, 0xFFFFFFFFu, LOG_STYLE_DATE_LINES | LOG_STYLE_TIMESTAMP);
  attach_ran.store(true);
}

// Frees every environment from the head of the process list, stopping at
// the first one that has a connection inside a call.
void end_layer(OdbcLayer& layer) {
  if (!layer.initialised.load()) return;
  {
    std::lock_guard guard(layer.globalHandleLock);
    while (Environment* env = layer.environmentList) {
      if (Env_HasBusyConnection(*env)) break;
      Env_Close(env);
      Env_Free(env);
    }
    layer.initialised.store(false);
    // A call still running on another thread (its environment was left)
    // goes on looking its handles up: the maps stay for it.
    if (layer.environmentList) return;
  }
  for (HandleMap* map :
       {&layer.statements, &layer.connections, &layer.environments, &layer.descriptors})
    HM_Destroy(map);
}

void detach_at_exit() { OdbcLayer_Detach(); }

__attribute__((constructor)) void on_load() { OdbcLayer_Attach(); }
__attribute__((destructor)) void on_unload() { OdbcLayer_Detach(); }

}  // namespace

OdbcLayer::OdbcLayer()
    : globalHandleLock(LockRank::GlobalHandle, "global handle"),
      setupLock(LockRank::Setup, "setup"),
      driverLock(LockRank::GlobalDriver, "global driver") {}

OdbcLayer& odbc_layer() {
  static OdbcLayer* layer = new OdbcLayer;
  return *layer;
}

int Backend_Register(BackendRecord* record, DriverOps* ops) {
  *record = BackendRecord{0, nullptr};
  *ops = DriverOps{};
  int rc;
  try {
    rc = backend_register(record);
  } catch (...) {  // nothing may escape a back end
    rc = DRVERR_GENERAL;
  }
  if (rc == 0 && !record->ops) rc = DRVERR_GENERAL;
  if (rc == 0) {
    *ops = *record->ops;
  } else {
    *record = BackendRecord{0, nullptr};
  }
  DriverOps_FillEmpty(*ops);
  record->ops = ops;
  return rc;
}

bool OdbcLayer_Attach() {
  // Every ODBC call comes here. std::call_once hands its callable over
  // through thread-locals even when the attach ran long ago, so the flag
  // spares the calls after the first that per-call cost.
  if (!attach_done.load(std::memory_order_acquire)) {
    std::call_once(attach_once, attach);
    attach_done.store(true, std::memory_order_release);
  }
  return odbc_layer().initialised.load();
}

void OdbcLayer_Detach() {
  if (!attach_ran.exchange(false)) return;
  end_layer(odbc_layer());
  if (trace_channel) {
    log_channel_close(trace_channel);
    trace_channel = nullptr;
  }
  Trace_Close(TRACE_ODBC);
  try {
    backend_detach();
  } catch (...) {  // nothing may escape an unload
  }
}

// A library's destructor runs after every exit handler, and so after the
// static objects of the back ends (their server and connection maps, the
// esql92 connection registry) are destroyed: closing connections left open
// from there would walk freed memory. An exit handler registered at the
// first environment runs before the destructors of everything built since
// the library was loaded, and the destructor then finds nothing to do.
void OdbcLayer_DetachAtExit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(detach_at_exit); });
}

void ShowDriverMessage(const char* text) {
  if (odbc_layer().ownerWindow.load() == 0) return;
  kv::platform::message_box(kCaption, text);
}

size_t ReadDriverRegistry(const char* section, const char* valueName, const char* defaultValue,
                          char* out, size_t outLength) {
  if (!out || outLength == 0) return 0;
  std::string key = std::string(kRegistryRoot) + driver_product_name() + "\\" + section;
  std::string value =
      kv::platform::registry::read(key, valueName).value_or(defaultValue ? defaultValue : "");
  size_t n = std::min(value.size(), outLength - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

extern "C" {

__attribute__((visibility("default"))) int GetSetupDatabase(char* buffer, int bufferLength) {
  if (buffer && bufferLength > 0)
    std::snprintf(buffer, static_cast<size_t>(bufferLength), "%s", driver_product_name());
  return 1;
}

// The product name takes at most 127 characters of the path, as it did in
// the 128-byte area it was loaded into.
__attribute__((visibility("default"))) int GetSetupRegistry(char* buffer, int bufferLength) {
  if (buffer && bufferLength > 0)
    std::snprintf(buffer, static_cast<size_t>(bufferLength), "%s%.127s", kRegistryRoot,
                  driver_product_name());
  return 1;
}

}  // extern "C"
