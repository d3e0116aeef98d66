// A recording fake back end: every slot it fills logs its call (slot and
// arguments) and answers from a small script. Its server, connection and
// statement operations keep real records in the back-end handle maps, so the
// cursor library's lookups find them.
//
// Slots 14, 50 and the ten XA slots are left empty on purpose: the cursor
// library must hand those back empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/driver_ops.h"

namespace fake {

struct Call {
  int slot;
  std::vector<std::string> args;  // integers in decimal, pointers as addresses
};

// One argument as the log writes it.
std::string arg(uint64_t value);
std::string arg(int64_t value);
std::string arg(const void* pointer);

// A result a statement then fetches: text columns (type 17, width 129)
// and 16-bit integer columns (type 4), one optional text per cell (numbers
// written in decimal; nullopt for NULL).
struct Result {
  std::vector<bool> numeric;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The catalog texts of a call (qualifier, owner, name, column; "" for null).
using CatalogAnswer = std::function<std::optional<Result>(int slot, const std::vector<std::string>& texts)>;

struct Script {
  // Catalog slots (26 columns, 28 primary keys, 31 special columns, 32
  // statistics, 34 tables): a result to fetch, or nullopt for no result
  // set. Unset: the slot answers from results alone.
  CatalogAnswer catalog;
  // Results of DRV_Execute, taken one per execute when not empty.
  std::vector<Result> executed;
  std::map<int, int> results;            // slot -> result (default 0)
  std::map<OptionId, int32_t> numbers;   // DRV_GetInfo numeric answers; others fail
  std::map<OptionId, std::string> texts; // DRV_GetInfo text answers
  // DRV_SetParams takes the heap dataset it is handed (as a back end does,
  // and as the cursor library's generated statements expect): its values
  // are kept in sent_params() and the dataset freed.
  bool takesParams = false;
};

// The fake's own table (what its registration hands over).
const DriverOps& table();
// The log and the script, cleared by reset().
std::vector<Call>& calls();
Script& script();
void reset();
// The first row of every parameter dataset DRV_SetParams took: its cells
// joined by ",", "null" for NULL.
std::vector<std::string>& params();
// Calls of one slot.
std::vector<Call> calls_of(int slot);
// The texts DRV_Prepare was given, and the values of each parameter row
// DRV_SetParams took (with takesParams), cleared by reset().
std::vector<std::string>& prepared();
std::vector<std::vector<std::string>>& sent_params();
// The binding records of each DRV_BindParams call, "sqlType/cType/size/
// scale/kind" joined by blanks, cleared by reset().
std::vector<std::string>& bound_records();

// Records the fake's operations made (and the tests build directly).
BackendHandle open_server();
// A connection and a statement through the wrapped table, so the cursor
// library has made its state for them.
BackendHandle connect(const DriverOps& wrapped, BackendHandle server);
BackendHandle alloc_statement(const DriverOps& wrapped, BackendHandle connection);

// The cursor library's table over the fake (the registration of the test
// program wrapped the fake at load).
const DriverOps& wrapped();

}  // namespace fake
