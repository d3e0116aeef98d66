// The process-wide state of the ODBC layer, and what runs when a driver
// library is loaded into a process and unloaded from it.
//
// An ELF constructor cannot refuse a load, so the attach steps run once
// (std::call_once) from a constructor and again, as a guard, from every call
// of the dispatcher; a failed attach leaves the layer uninitialised and every
// call answers SQL_ERROR.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>

#include "odbc/driver_ops.h"
#include "odbc/handle_map.h"
#include "odbc/records.h"
#include "platform/lock.h"

// Handle-map tags of the four ODBC handle kinds.
inline constexpr uint32_t TAG_ENVIRONMENT = 1;
inline constexpr uint32_t TAG_CONNECTION = 2;
inline constexpr uint32_t TAG_STATEMENT = 3;
inline constexpr uint32_t TAG_DESCRIPTOR = 4;

struct OdbcLayer {
  OdbcLayer();

  std::atomic<bool> initialised{false};
  kv::platform::RankedMutex globalHandleLock;
  kv::platform::RankedMutex setupLock;
  kv::platform::RankedMutex driverLock;
  // Signalled, with the global handle lock, when a connection's call ends
  // and a call waits for a busy connection: those calls wait on it and
  // count themselves in callWaiters, so an ending call with none to wake
  // takes no lock.
  std::condition_variable_any callEnded;
  std::atomic<int> callWaiters{0};
  HandleMap environments;
  HandleMap connections;
  HandleMap statements;
  HandleMap descriptors;
  // The back end's registration: flags and its table with every empty slot
  // answering "not capable".
  uint32_t backendFlags = 0;
  DriverOps backendOps{};
  BackendDriverConnect backendDriverConnect = nullptr;
  // Set once, when the first connection of the process opens.
  std::atomic<bool> threadSafe{false};
  std::atomic<bool> threadSafeDecided{false};
  // Owner of the driver's message boxes: -2 none, 0 suppressed.
  std::atomic<intptr_t> ownerWindow{-2};
  // Process environment list (guarded by the global handle lock).
  Environment* environmentList = nullptr;
  uint32_t environmentCounter = 0;
};

// The layer's state: created on first use and never destroyed, so a call
// that races with process exit never meets a destroyed lock.
OdbcLayer& odbc_layer();

// Runs the attach steps once per process; true when the layer is initialised.
bool OdbcLayer_Attach();
// The detach steps (also run by the library's destructor).
void OdbcLayer_Detach();
// Arranges, once, for the detach steps to run among the process's exit
// handlers, before the static objects built since are destroyed.
void OdbcLayer_DetachAtExit();

// The one registration path of the back end, at load and at every open of
// a connection: calls backend_register and copies its table into `ops`, with
// every empty slot answering "not capable". Returns 0 or a DrvError code
// (then `ops` is the all-"not capable" table).
int Backend_Register(BackendRecord* record, DriverOps* ops);

// The product name of this library (one per deliverable, linked in).
const char* driver_product_name();

// Shows a driver message: here a log line, never a dialog; nothing when the
// application set a null owner window.
void ShowDriverMessage(const char* text);

// Reads a driver setting of the given section from the registry emulation
// (key "SOFTWARE\Kestrova Software\<product>\<section>"). Writes the value,
// or the default when there is none, cut to outLength - 1 bytes and always
// terminated; returns the length written (without the terminator) in both
// cases. Throws std::bad_alloc when memory runs out.
size_t ReadDriverRegistry(const char* section, const char* valueName, const char* defaultValue,
                          char* out, size_t outLength);

// Exports for installers.
extern "C" {
int GetSetupDatabase(char* buffer, int bufferLength);
int GetSetupRegistry(char* buffer, int bufferLength);
}
