// The test back end's values, tables, results and statement records,
// shared by the files that answer statements (commands, catalog calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "kvtest.h"

namespace kvtest {

// ---- values and results -----------------------------------------------------

struct Value {
  enum Kind { Null, Int, Real, Text, Bytes } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // Text (UTF-8) and Bytes
};

inline Value null_value() { return {}; }
inline Value int_value(int64_t i) { return {Value::Int, i, 0, {}}; }
inline Value real_value(double d) { return {Value::Real, 0, d, {}}; }
inline Value text_value(std::string s) { return {Value::Text, 0, 0, std::move(s)}; }
inline Value bytes_value(std::string s) { return {Value::Bytes, 0, 0, std::move(s)}; }

struct Column {
  std::string name;
  int32_t sqlType;
  int32_t internalType;
  int32_t size;  // declared size (characters or bytes)
  int32_t precision;
  int32_t scale;
  bool nullable = true;
  bool key = false;  // declared KEY: the table's row identifier
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

struct Result {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  size_t next = 0;
  // Long values stay at the server; DRV_GetData reads them from the rows
  // of the last block, continuing where the last piece of a cell ended.
  bool longAtServer = false;
  size_t blockStart = 0;
  std::map<std::pair<int32_t, int64_t>, size_t> pieceOffsets;
};

struct Stmt : BackendStatement {
  std::string text;  // the prepared text: one or more commands
  std::optional<Result> result;
  std::vector<ParamBindInfo> bindings;  // from DRV_BindParams, in marker order
  size_t commandIndex = 0;              // the command whose result is current
  int32_t rowsAffected = -1;            // by the last INSERT, UPDATE or DELETE
  std::optional<std::vector<Value>> outputs;  // a CALL's output values, until fetched
  std::map<OptionId, int32_t> options;
  kvtest::MessageList messages;
  std::atomic<bool> cancelled{false};
};

extern std::mutex stmt_mutex;  // the statement map and the table store
extern std::map<BackendHandle, std::unique_ptr<Stmt>> statements;
extern std::map<std::string, Table> tables;

Stmt* find(BackendHandle h);
// Appends a line to the connection's event file (its EventFile setting).
void connection_event(const BackendConnection* connection, const std::string& line);
// Fills the catalog slots (SQLTables ... SQLTablePrivileges) of the table.
void add_catalog_ops(DriverOps& ops);
std::string upper(std::string s);

}  // namespace kvtest
