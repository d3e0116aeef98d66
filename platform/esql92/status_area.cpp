// The status area keeps its current message in the public fields and the
// ones behind it packed in `queued`: per message a 32-bit code, 5 bytes of
// SQLSTATE, a 16-bit text length and the text. The area is copied by value
// by its users, so the queue lives inside it and holds no pointers.
#include "platform/esql92/status_area.h"

#include <algorithm>
#include <cstring>

namespace esql92 {
namespace {

constexpr size_t kEntryHeader = 4 + 5 + 2;

void set_current(tpe_sqlca* sqlca, int32_t code, std::string_view sqlstate, std::string_view text) {
  sqlca->sqlcode = code;
  size_t n = std::min(text.size(), sizeof sqlca->sqlerrmc - 1);
  std::memcpy(sqlca->sqlerrmc, text.data(), n);
  sqlca->sqlerrmc[n] = '\0';
  sqlca->sqlerrml = static_cast<int32_t>(n);
  size_t s = std::min(sqlstate.size(), sizeof sqlca->sqlstate - 1);
  std::memcpy(sqlca->sqlstate, sqlstate.data(), s);
  sqlca->sqlstate[s] = '\0';
}

void push_queued(tpe_sqlca* sqlca, int32_t code, std::string_view sqlstate, std::string_view text) {
  size_t room = sizeof sqlca->queued - sqlca->queued_bytes;
  if (room < kEntryHeader) return;  // the queue is full: the message is dropped
  size_t n = std::min(text.size(), room - kEntryHeader);
  char* p = sqlca->queued + sqlca->queued_bytes;
  std::memcpy(p, &code, 4);
  char state[5] = {};
  std::memcpy(state, sqlstate.data(), std::min<size_t>(sqlstate.size(), 5));
  std::memcpy(p + 4, state, 5);
  uint16_t len = static_cast<uint16_t>(n);
  std::memcpy(p + 9, &len, 2);
  std::memcpy(p + kEntryHeader, text.data(), n);
  sqlca->queued_bytes = static_cast<uint16_t>(sqlca->queued_bytes + kEntryHeader + n);
  ++sqlca->queued_count;
}

}  // namespace

void sqlca_reset(tpe_sqlca* sqlca) {
  std::memset(sqlca, 0, sizeof *sqlca);
  std::memcpy(sqlca->sqlcaid, "SQLCA   ", 8);
  sqlca->sqlcabc = sizeof *sqlca;
}

void sqlca_add_message(tpe_sqlca* sqlca, int32_t code, std::string_view sqlstate,
                       std::string_view text) {
  if (sqlca->sqlcode == 0 || sqlca->sqlcode == TPE_NO_MORE_ROWS)
    set_current(sqlca, code, sqlstate, text);
  else
    push_queued(sqlca, code, sqlstate, text);
}

int32_t native_code(std::string_view sqlstate) {
  // Six bits a character, as the server packs its own codes.
  int32_t code = 0;
  for (size_t i = 0; i < 5; ++i) {
    char c = i < sqlstate.size() ? sqlstate[i] : '0';
    code |= ((c - '0') & 0x3F) << (6 * i);
  }
  return code == 0 ? -1 : -code;
}

void sqlca_fail(tpe_sqlca* sqlca, std::string_view sqlstate, std::string_view text) {
  sqlca_add_message(sqlca, native_code(sqlstate), sqlstate, text);
}

void sqlca_next_message(tpe_sqlca* sqlca) {
  if (sqlca->queued_count == 0) {
    set_current(sqlca, 0, "", "");
    return;
  }
  const char* p = sqlca->queued;
  int32_t code;
  uint16_t len;
  std::memcpy(&code, p, 4);
  std::memcpy(&len, p + 9, 2);
  char state[6] = {};
  std::memcpy(state, p + 4, 5);
  set_current(sqlca, code, state, std::string_view(p + kEntryHeader, len));
  size_t used = kEntryHeader + len;
  std::memmove(sqlca->queued, sqlca->queued + used, sqlca->queued_bytes - used);
  sqlca->queued_bytes = static_cast<uint16_t>(sqlca->queued_bytes - used);
  --sqlca->queued_count;
}

}  // namespace esql92

void tpe_sqlc_clear(tpe_sqlca* sqlca) {
  if (sqlca) esql92::sqlca_next_message(sqlca);
}
