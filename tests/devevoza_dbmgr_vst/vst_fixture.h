// Reading virtual tables in tests: a fetch inside the storage manager's
// frame, the fields of a row record, and a database opened by an
// in-process broker (shared memory, lock table, servers).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace vsttest {

using Bytes = std::vector<uint8_t>;

struct Fetched {
  int result = 0;
  Bytes record;  // the buffer, cut to the result when it fit
};

inline Fetched fetch(DsmContext* context, int table, int32_t row, int capacity = 65536) {
  Fetched f;
  f.record.assign(static_cast<size_t>(capacity), 0xEE);
  f.result = dsmOperation(context, "vstFetch",
                          [&]() -> int { return vstFetch(context, table, row, f.record.data(), capacity); });
  if (f.result >= 0 && f.result <= capacity) f.record.resize(static_cast<size_t>(f.result));
  return f;
}

inline int32_t rows(DsmContext* context, int table) {
  return dsmOperation(context, "vstGetHighRow", [&]() -> int { return vstGetHighRow(context, table); });
}

// Field n of a row as an integer, or nothing when unknown or missing.
inline std::optional<int64_t> integer(const Bytes& r, int n, int element = 0) {
  RecFieldValue v{};
  v.type = kRecBig;
  if (recGetFieldLimit(r.data(), n, element, &v, r.data() + r.size()) != kRecOk || v.indicator != kRecValue) {
    return std::nullopt;
  }
  return v.value.big;
}

inline std::optional<std::string> text(const Bytes& r, int n, int element = 0) {
  std::vector<uint8_t> room(20000);
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {room.data(), static_cast<uint32_t>(room.size()), 0};
  if (recGetFieldLimit(r.data(), n, element, &v, r.data() + r.size()) != kRecOk || v.indicator != kRecValue) {
    return std::nullopt;
  }
  return std::string(room.begin(), room.begin() + v.value.bytes.length);
}

// A generated database opened in shared memory by this process as its
// broker.
using SharedDatabase = dsmtest::InProcessBroker;

}  // namespace vsttest
