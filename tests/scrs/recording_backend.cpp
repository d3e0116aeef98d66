/*
 * Implements a back end that records each call made through its table and answers from a script
 * the test fills in. A table entry first logs its slot and formatted arguments, then runs the
 * behaviour for that slot, which by default just returns the scripted code. Catalog calls and
 * executes open a result for a statement, fetches hand it out block by block, and closing the
 * cursor drops it. The log, the script and the open results are shared by all handles, so reset()
 * has to run between tests.
 */
#include "recording_backend.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "drv_dvz/dvz_messages.h"
#include "odbc/catalog_args.h"
#include "odbc/dataset.h"
#include "scrs/wrap.h"

namespace fake {

namespace {

std::vector<Call> log;
Script the_script;
std::vector<std::string> prepared_texts;
std::vector<std::vector<std::string>> params_taken;
std::vector<std::string> records_bound;

// The open result of each statement and the next row to fetch.
struct Open {
  // next indexes result.rows and moves on by the number of rows each fetch delivered.
  Result result;
  size_t next = 0;
};
std::map<BackendHandle, Open> open_results;

// Builds the block afresh with up to rows rows, beginning at first. With 5 rows in the result,
// first 3 and rows 10, it delivers 2 and sets rowCount to 2; the next fetch begins at 5 and
// delivers 0, which is how the end of the data shows.
void fill_block(const Result& result, size_t first, int32_t rows, Dataset* block) {
  const int columns = static_cast<int>(result.numeric.size());
  DatasetInit(block, columns);
  block->colCount = static_cast<uint16_t>(columns);
  for (int c = 0; c < columns; ++c) {
    block->columns[c].type = result.numeric[c] ? DST_INT16 : DST_CSTRING;
    // A text cell holds 128 characters and the terminator; the snprintf below cuts longer ones.
    block->columns[c].width = result.numeric[c] ? 2 : 129;
  }
  // Asks for room for one row even when no rows are wanted.
  DatasetRowsAlloc(block, rows > 0 ? rows : 1);
  int32_t n = 0;
  for (size_t r = first; r < result.rows.size() && n < rows; ++r, ++n)
    for (int c = 0; c < columns; ++c) {
      DatasetColumn& column = block->columns[c];
      const auto& cell = result.rows[r][static_cast<size_t>(c)];
      // A cell without a value is marked NULL here and its bytes are left alone.
      column.indicators[n] = cell ? 0 : DATASET_NULL;
      if (!cell) continue;
      if (result.numeric[c]) {
        // The cell of a numeric column must be text that stoi accepts, since it throws on anything
        // else.
        const auto v = static_cast<int16_t>(std::stoi(*cell));
        std::memcpy(Dataset_Cell(column, n), &v, sizeof v);
      } else {
        std::snprintf(reinterpret_cast<char*>(Dataset_Cell(column, n)), 129, "%s", cell->c_str());
      }
    }
  block->rowCount = n;
}

template <typename T>
std::string format(T value) {
  // The test for const char* has to come before the one for pointers, or texts would be logged as
  // addresses. Integers are widened so that each finds one of the arg overloads.
  if constexpr (std::is_same_v<T, const char*>)
    return value ? value : "(null)";  // statement texts are logged as text
  else if constexpr (std::is_pointer_v<T>)
    return arg(static_cast<const void*>(value));
  else if constexpr (std::is_signed_v<T>)
    return arg(static_cast<int64_t>(value));
  else
    return arg(static_cast<uint64_t>(value));
}

// A slot that the script does not mention succeeds with 0.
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
    // Numbers are searched before texts, so an id present in both is answered as a number. An id
    // found in neither returns 43.
    if (auto n = the_script.numbers.find(id); n != the_script.numbers.end()) {
      std::memcpy(value, &n->second, sizeof n->second);
      if (out) *out = 4;
      return 0;
    }
    if (auto t = the_script.texts.find(id); t != the_script.texts.end()) {
      std::snprintf(static_cast<char*>(value), static_cast<size_t>(length), "%s", t->second.c_str());
      // Reports the full length even when the copy was cut: "abcdef" in a buffer of 4 gives "abc"
      // and 6.
      if (out) *out = static_cast<int16_t>(t->second.size());
      return 0;
    }
    return 43;
  }
};

// The catalog slots open the result the script gives.
template <int Slot>
struct CatalogBehaviour {
  static int run(BackendHandle statement, const CatalogArgs* args) {
    // A scripted error opens nothing, and neither does a script without a catalog.
    if (int rc = answer(Slot); rc != 0 || !the_script.catalog) return rc;
    std::vector<std::string> texts;
    // Null arguments become empty texts, so the catalog function can index all four.
    for (int i = 0; i < 4; ++i) texts.push_back(args && args->texts[i] ? args->texts[i] : "");
    // Replaces any result the statement still had open and starts at its first row.
    if (auto result = the_script.catalog(Slot, texts)) open_results[statement] = Open{*result, 0};
    return 0;
  }
};
// Inheriting run is enough to route these slots to the scripted catalog instead of the default
// behaviour.
template <> struct Behaviour<26> : CatalogBehaviour<26> {};
template <> struct Behaviour<28> : CatalogBehaviour<28> {};
template <> struct Behaviour<31> : CatalogBehaviour<31> {};
template <> struct Behaviour<32> : CatalogBehaviour<32> {};
template <> struct Behaviour<34> : CatalogBehaviour<34> {};

// One line per parameter set, with the values of its first row joined by commas, such as
// "7,null,abc".
std::vector<std::string> seen_params;

template <>
struct Behaviour<12> {  // DRV_SetParams
  static int run(BackendHandle, Dataset* params) {
    if (params) {
      std::string row;
      for (int c = 0; c < params->colCount; ++c) {
        const DatasetColumn& column = params->columns[c];
        std::string cell = "null";
        if (params->rowCount > 0 && column.indicators[0] != DATASET_NULL) {
          if (column.type == DST_INT16) {
            int16_t v = 0;
            std::memcpy(&v, Dataset_Cell(column, 0), sizeof v);
            cell = std::to_string(v);
          } else if (column.type == DST_CSTRING) {
            cell = reinterpret_cast<const char*>(Dataset_Cell(column, 0));
          } else if (column.type == DST_CHAR_LEN2) {
            // The cell starts with a two-byte length and the text follows it without needing a
            // terminator, so the length decides how much is copied.
            uint16_t length = 0;
            std::memcpy(&length, Dataset_Cell(column, 0), sizeof length);
            cell.assign(reinterpret_cast<const char*>(Dataset_Cell(column, 0)) + 2, length);
          } else {
            cell = "?";
          }
        }
        row += (c ? "," : "") + cell;
      }
      seen_params.push_back(row);
      // With this flag the fake takes ownership of the dataset. The values are copied first, then
      // the contents and the struct itself are freed, so the struct must come from malloc and the
      // caller must not use it again.
      if (the_script.takesParams) {
        params_taken.push_back(values_of(*params));
        DatasetFree(params);
        std::free(params);
      }
    }
    return answer(12);
  }

  // The first row's values, "NULL" for NULL.
  static std::vector<std::string> values_of(const Dataset& params) {
    // Keeps the values apart, where the line in seen_params joins them, and writes NULL in
    // capitals.
    std::vector<std::string> values;
    for (int c = 0; c < params.colCount; ++c) {
      const DatasetColumn& column = params.columns[c];
      if (column.indicators[0] == DATASET_NULL) {
        values.emplace_back("NULL");
      } else if (column.type == DST_INT16) {
        int16_t v = 0;
        std::memcpy(&v, Dataset_Cell(column, 0), sizeof v);
        values.push_back(std::to_string(v));
      } else {
        values.emplace_back(reinterpret_cast<const char*>(Dataset_Cell(column, 0)));
      }
    }
    return values;
  }
};

template <>
struct Behaviour<18> {  // DRV_BindParams
  static int run(BackendHandle, int32_t count, const ParamBindInfo* info) {
    std::string text;
    // Only the low 16 bits of count give the number of records. Each is logged as SQL type, C
    // type, size, scale and parameter type, so two could read "4/4/10/0/1 12/1/20/0/1". Without
    // info an empty text is logged.
    for (int32_t i = 0; info && i < (count & 0xFFFF); ++i)
      text += (i ? " " : "") + std::to_string(info[i].sqlType) + "/" + std::to_string(info[i].cType) + "/" +
              std::to_string(info[i].columnSize) + "/" + std::to_string(info[i].scale) + "/" +
              std::to_string(info[i].paramType);
    records_bound.push_back(text);
    return answer(18);
  }
};

template <>
struct Behaviour<11> {  // DRV_Prepare
  static int run(BackendHandle, const char* text) {
    // The text is kept even when the script makes the prepare fail.
    prepared_texts.emplace_back(text ? text : "");
    return answer(11);
  }
};

template <>
struct Behaviour<13> {  // DRV_Execute
  static int run(BackendHandle statement) {
    if (int rc = answer(13); rc != 0) return rc;
    // Each successful execute takes the next scripted result from the front of the queue. A
    // scripted error returns earlier and leaves the queue as it is; with an empty queue the
    // statement's open result is not changed.
    if (!the_script.executed.empty()) {
      open_results[statement] = Open{the_script.executed.front(), 0};
      the_script.executed.erase(the_script.executed.begin());
    }
    return 0;
  }
};

template <>
struct Behaviour<19> {  // DRV_Fetch
  static int run(BackendHandle statement, int32_t rows, Dataset* block) {
    if (int rc = answer(19); rc != 0) return rc;
    auto it = open_results.find(statement);
    // Without an open result the call succeeds and the block stays as the caller passed it.
    if (it == open_results.end() || !block) return 0;
    // Releases the previous rows before fill_block initialises the same block again.
    DatasetFree(block);
    fill_block(it->second.result, it->second.next, rows, block);
    it->second.next += static_cast<size_t>(block->rowCount);
    return 0;
  }
};

template <>
struct Behaviour<20> {  // DRV_CloseCursor
  static int run(BackendHandle statement) {
    // The result goes even when the script then reports an error.
    open_results.erase(statement);
    return answer(20);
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
    // A handle that is not a server's returns 21, as other calls here do for a handle they cannot
    // resolve.
    if (!Backend_Server(server)) return 21;
    return Backend_AddConnection(new BackendConnection, out);
  }
};

template <>
struct Behaviour<6> {  // DRV_Disconnect
  static int run(BackendHandle handle) {
    BackendConnection* connection = Backend_Connection(handle);
    if (!connection) return 21;
    // The handle is removed before the object is deleted, so it cannot lead to freed memory. The
    // scripted code comes last: a scripted error still disconnects.
    Backend_Remove(handle);
    DVZ_ClearErrors(&connection->diag);
    delete connection;
    return answer(6);
  }
};

template <>
struct Behaviour<7> {  // DRV_AllocStmt
  static int run(BackendHandle handle, BackendHandle* out) {
    // A scripted error returns before a statement is allocated.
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
    // Releases what the statement holds through the shared code before the object itself goes.
    BackendStatement_FreeShared(statement);
    delete statement;
    return answer(8);
  }
};

template <int Slot, typename Op>
struct Recorder;
// Takes the argument types from the type of the table entry, so call has exactly the signature the
// entry needs.
template <int Slot, typename... Args>
struct Recorder<Slot, int (*)(Args...)> {
  static int call(Args... args) {
    // Logged before the behaviour runs, so failing calls are recorded too and an output pointer
    // shows as its address.
    log.push_back(Call{Slot, {format(args)...}});
    return Behaviour<Slot>::run(args...);
  }
};

bool left_empty(int slot) { return slot == 14 || slot == 50 || (slot >= 55 && slot <= 64); }

DriverOps make_table() {
  DriverOps ops{};
// Expands to one assignment per operation, each with its own slot number compiled in.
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
  // Built on first use and kept for the whole run, so records may hold its address.
  static const DriverOps ops = make_table();
  return ops;
}

// Returns the log itself, so a test can clear it after its set-up calls.
std::vector<Call>& calls() { return log; }
Script& script() { return the_script; }

// Clears what was recorded and scripted but frees no handles; those are released through the table
// first.
void reset() {
  log.clear();
  open_results.clear();
  seen_params.clear();
  the_script = Script{};
  prepared_texts.clear();
  params_taken.clear();
  records_bound.clear();
}

std::vector<std::string>& params() { return seen_params; }

// Returns copies in call order, which later calls do not change.
std::vector<Call> calls_of(int slot) {
  std::vector<Call> found;
  for (const Call& c : log)
    if (c.slot == slot) found.push_back(c);
  return found;
}

std::vector<std::string>& prepared() { return prepared_texts; }
std::vector<std::vector<std::string>>& sent_params() { return params_taken; }
std::vector<std::string>& bound_records() { return records_bound; }

// Goes past the table, so opening a server this way leaves no entry in the log.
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
  // Goes through the table it is given, so with the wrapped one the cursor library sees the
  // connection too. If the call fails without setting the handle, 0 is returned.
  ops.DRV_Connect(server, &params, &connection);
  return connection;
}

BackendHandle alloc_statement(const DriverOps& ops, BackendHandle connection) {
  BackendHandle statement = 0;
  ops.DRV_AllocStmt(connection, &statement);
  return statement;
}

const DriverOps& wrapped() {
  // The record is local, but the reference returned is to the table its ops field points to after
  // wrapping.
  BackendRecord record{0, &table()};
  SCR_WrapDriverOps(&record);
  return *record.ops;
}

}  // namespace fake
