#include "recording_backend.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "drv_dvz/dvz_messages.h"
#include "odbc/dataset.h"
#include "scrs/wrap.h"

namespace fake {

namespace {

std::vector<Call> log;
Script the_script;

template <typename T>
std::string format(T value) {
  if constexpr (std::is_pointer_v<T>)
    return arg(static_cast<const void*>(value));
  else if constexpr (std::is_signed_v<T>)
    return arg(static_cast<int64_t>(value));
  else
    return arg(static_cast<uint64_t>(value));
}

int answer(int slot) {
  auto it = the_script.results.find(slot);
  return it == the_script.results.end() ? 0 : it->second;
}

// What a slot does besides logging; by default it answers from the script.
template <int Slot>
struct Behaviour {
  template <typename... Args>
  static int run(Args...) { return answer(Slot); }
};

template <>
struct Behaviour<0> {  // DRV_GetInfo
  static int run(BackendHandle, OptionId id, void* value, int32_t length, int16_t* out) {
    if (int rc = answer(0); rc != 0) return rc;
    if (auto n = the_script.numbers.find(id); n != the_script.numbers.end()) {
      std::memcpy(value, &n->second, sizeof n->second);
      if (out) *out = 4;
      return 0;
    }
    if (auto t = the_script.texts.find(id); t != the_script.texts.end()) {
      std::snprintf(static_cast<char*>(value), static_cast<size_t>(length), "%s", t->second.c_str());
      if (out) *out = static_cast<int16_t>(t->second.size());
      return 0;
    }
    return 43;
  }
};

template <>
struct Behaviour<3> {  // DRV_SrvOpen
  static int run(const SrvOpenArgs*, BackendHandle* server) { *server = open_server(); return 0; }
};

template <>
struct Behaviour<5> {  // DRV_Connect
  static int run(BackendHandle server, const ConnectParams*, BackendHandle* out) {
    if (int rc = answer(5); rc != 0) return rc;
    if (!Backend_Server(server)) return 21;
    return Backend_AddConnection(new BackendConnection, out);
  }
};

template <>
struct Behaviour<6> {  // DRV_Disconnect
  static int run(BackendHandle handle) {
    BackendConnection* connection = Backend_Connection(handle);
    if (!connection) return 21;
    Backend_Remove(handle);
    DVZ_ClearErrors(&connection->diag);
    delete connection;
    return answer(6);
  }
};

template <>
struct Behaviour<7> {  // DRV_AllocStmt
  static int run(BackendHandle handle, BackendHandle* out) {
    if (int rc = answer(7); rc != 0) return rc;
    auto* statement = new BackendStatement;
    statement->connection = Backend_Connection(handle);
    return Backend_AddStatement(statement, out);
  }
};

template <>
struct Behaviour<8> {  // DRV_FreeStmt
  static int run(BackendHandle handle) {
    BackendStatement* statement = Backend_Statement(handle);
    if (!statement) return 21;
    Backend_Remove(handle);
    BackendStatement_FreeShared(statement);
    delete statement;
    return answer(8);
  }
};

template <int Slot, typename Op>
struct Recorder;
template <int Slot, typename... Args>
struct Recorder<Slot, int (*)(Args...)> {
  static int call(Args... args) {
    log.push_back(Call{Slot, {format(args)...}});
    return Behaviour<Slot>::run(args...);
  }
};

bool left_empty(int slot) { return slot == 14 || slot == 50 || (slot >= 55 && slot <= 64); }

DriverOps make_table() {
  DriverOps ops{};
#define KV_FAKE_SLOT(slot, name, params) ops.name = &Recorder<slot, decltype(ops.name)>::call;
  KV_DRIVER_OPS(KV_FAKE_SLOT)
#undef KV_FAKE_SLOT
  for (int slot = 0; slot < DRIVER_OPS_SLOTS; ++slot)
    if (left_empty(slot)) DriverOps_SetSlot(ops, slot, nullptr);
  return ops;
}

}  // namespace

std::string arg(uint64_t value) { return std::to_string(value); }
std::string arg(int64_t value) { return std::to_string(value); }
std::string arg(const void* pointer) {
  return "@" + std::to_string(reinterpret_cast<uintptr_t>(pointer));
}

const DriverOps& table() {
  static const DriverOps ops = make_table();
  return ops;
}

std::vector<Call>& calls() { return log; }
Script& script() { return the_script; }

void reset() {
  log.clear();
  the_script = Script{};
}

std::vector<Call> calls_of(int slot) {
  std::vector<Call> found;
  for (const Call& c : log)
    if (c.slot == slot) found.push_back(c);
  return found;
}

BackendHandle open_server() {
  BackendHandle handle = 0;
  Backend_AddServer(new BackendServer, &handle);
  return handle;
}

BackendHandle connect(const DriverOps& ops, BackendHandle server) {
  ConnectParams params{};
  params.user = "";
  params.password = "";
  BackendHandle connection = 0;
  ops.DRV_Connect(server, &params, &connection);
  return connection;
}

BackendHandle alloc_statement(const DriverOps& ops, BackendHandle connection) {
  BackendHandle statement = 0;
  ops.DRV_AllocStmt(connection, &statement);
  return statement;
}

const DriverOps& wrapped() {
  BackendRecord record{0, &table()};
  SCR_WrapDriverOps(&record);
  return *record.ops;
}

}  // namespace fake
