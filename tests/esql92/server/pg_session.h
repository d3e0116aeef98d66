// Sessions of the esql92 client against the test server, whose facts come
// from the test kit's pg_server_facts() (written by tools/pg-test-server.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/esql92/esql92.h"
#include "tests/support/pg_server_facts.h"

namespace esql92_test {

using PgInfo = kv::test::PgServerFacts;

// Null when the facts cannot be read.
const PgInfo* pg_info();
std::string connect_string(const std::string& host, const std::string& port, const std::string& db);
// A fresh 16-byte cursor identifier.
std::vector<unsigned char> new_id();
// Schema the tests create their tables in; made once per process.
const char* test_schema();

// Value buffers for every described entry of an area, `rows` elements each.
struct Buffers {
  std::vector<std::vector<char>> data;
  std::vector<std::vector<int32_t>> indicators;
  void attach(DVZ_SQLDA* sqlda, uint32_t rows);
  template <class T>
  T as(size_t entry, size_t row, const DVZ_SQLDA* sqlda) const {
    T v;
    std::memcpy(&v, data[entry].data() + row * sqlda->lengths[entry], sizeof v);
    return v;
  }
  std::string text(size_t entry, size_t row, const DVZ_SQLDA* sqlda) const {
    const char* element = data[entry].data() + row * sqlda->lengths[entry];
    if (sqlda->types[entry] != ESQL92_LONGVARCHAR && sqlda->types[entry] != ESQL92_LONGVARBINARY &&
        sqlda->types[entry] != ESQL92_DECIMAL)
      return std::string(element);
    esql92_long value;
    std::memcpy(&value, element, sizeof value);
    return std::string(value.data, static_cast<size_t>(value.length));
  }
};

using Sqlda = esql92::SqldaPtr;

class Session;

// One prepared statement with its described areas.
struct Stmt {
  Session* session = nullptr;
  tpe_cursor* cursor = nullptr;
  std::vector<unsigned char> id;
  Sqlda out, in;
  Buffers out_buffers, in_buffers;

  int open();                     // with the input area as it is
  int fetch(uint32_t rows);       // into fresh output buffers
  int close();
  int execute();
  // Input entries described, bound to buffers for `rows` parameter sets.
  void bind_rows(uint32_t rows);
  template <class T>
  void set(size_t entry, size_t row, const T& v) {
    std::memcpy(in_buffers.data[entry].data() + row * in->lengths[entry], &v, sizeof v);
    in_buffers.indicators[entry][row] = 0;
  }
  void set_text(size_t entry, size_t row, const std::string& v);
  void set_null(size_t entry, size_t row) { in_buffers.indicators[entry][row] = -1; }
};

class Session {
 public:
  // Connects as the test user (or the administrator) under a fresh name.
  explicit Session(bool admin = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool connected() const { return connected_; }
  // Makes this session current.
  void use();
  // Prepares (and describes) a statement; status in `ca`.
  int prepare(Stmt* s, const std::string& text, const std::string& cursor_name = "");
  // Prepares and runs a statement without parameters; answers the status.
  int run(const std::string& text);
  // The first column of the first row as text ("" when there is none).
  std::string query_text(const std::string& text);
  int commit() { return tpe_tm_end_trans(tm, &ca); }
  int rollback() {
    tpe_tm_mark_abort(tm, &ca);
    return tpe_tm_end_trans(tm, &ca);
  }

  std::string name;
  tpe_tmhdl tm = nullptr;
  tpe_dbhdl db = nullptr;
  tpe_sqlca ca{};

 private:
  bool connected_ = false;
  int names_ = 0;
};

}  // namespace esql92_test

// Fails a test when the test server's facts cannot be read.
#define REQUIRE_SERVER()                                                        \
  do {                                                                          \
    if (!esql92_test::pg_info()) GTEST_FAIL() << "no test server: run through ctest"; \
  } while (0)
