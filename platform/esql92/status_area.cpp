// The status area keeps its current message in the public fields and the
// ones behind it packed in `queued`: per message a 32-bit code, 5 bytes of
// SQLSTATE, a 16-bit text length and the text. The area is copied by value
// by its users, so the queue lives inside it and holds no pointers. A
// message longer than the area's fields keeps its whole text beside the
// area (see FullTexts).
#include "platform/esql92/status_area.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace esql92 {
namespace {

// The whole texts of the messages of an area that holds a cut one, by the
// area's address: one per message, the current one first, then the queued
// ones in order; an empty text stands for one the area holds whole. An
// area without a cut message has no entry.
struct FullTexts {
  std::mutex lock;
  std::map<const tpe_sqlca*, std::deque<std::string>> by_area;
  // by_area's size, read without the lock: an area is reset at every call,
  // and there is nearly never a whole text to forget.
  std::atomic<size_t> areas{0};
};
FullTexts& full_texts() {
  static auto* texts = new FullTexts;  // never freed: areas may outlive static destruction
  return *texts;
}

// Records a message's whole text when `kept` bytes of it stay in the area.
// `position`: 0 for the current message, else the message queued behind
// the others (the queue then held `position - 1` messages).
void keep_full_text(const tpe_sqlca* sqlca, size_t position, std::string_view text, size_t kept) {
  FullTexts& all = full_texts();
  if (all.areas == 0 && kept >= text.size()) return;
  std::lock_guard guard(all.lock);
  auto it = all.by_area.find(sqlca);
  if (position == 0) {
    if (it != all.by_area.end()) all.by_area.erase(it);
    if (kept < text.size()) all.by_area[sqlca].emplace_back(text);
  } else if (it != all.by_area.end() || kept < text.size()) {
    if (it == all.by_area.end()) it = all.by_area.emplace(sqlca, std::deque<std::string>(position)).first;
    it->second.resize(position);
    it->second.emplace_back(kept < text.size() ? std::string(text) : std::string());
  }
  all.areas = all.by_area.size();
}

void forget_full_texts(const tpe_sqlca* sqlca) {
  FullTexts& all = full_texts();
  if (all.areas == 0) return;
  std::lock_guard guard(all.lock);
  all.by_area.erase(sqlca);
  all.areas = all.by_area.size();
}

// Drops the current message's whole text: the next one becomes current.
void pop_full_text(const tpe_sqlca* sqlca) {
  FullTexts& all = full_texts();
  if (all.areas == 0) return;
  std::lock_guard guard(all.lock);
  auto it = all.by_area.find(sqlca);
  if (it == all.by_area.end()) return;
  if (!it->second.empty()) it->second.pop_front();
  if (it->second.empty()) all.by_area.erase(it);
  all.areas = all.by_area.size();
}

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
  keep_full_text(sqlca, size_t{sqlca->queued_count} + 1, text, n);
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
  forget_full_texts(sqlca);
  // Every call resets its area, nearly always one that holds no message:
  // only the counts and the current message's fields then change. (A whole
  // clear per call was a measurable part of a short statement's cost.)
  const bool clean = std::memcmp(sqlca->sqlcaid, "SQLCA   ", 8) == 0 && sqlca->sqlcabc == sizeof *sqlca &&
                     sqlca->sqlcode == 0 && sqlca->sqlerrml == 0 && sqlca->queued_count == 0 &&
                     sqlca->queued_bytes == 0;
  if (clean) {
    sqlca->sqlerrmc[0] = '\0';
    sqlca->rows_processed = 0;
    sqlca->rows_fetched = 0;
    std::memset(sqlca->sqlstate, 0, sizeof sqlca->sqlstate);
    return;
  }
  std::memset(sqlca, 0, sizeof *sqlca);
  std::memcpy(sqlca->sqlcaid, "SQLCA   ", 8);
  sqlca->sqlcabc = sizeof *sqlca;
}

void sqlca_add_message(tpe_sqlca* sqlca, int32_t code, std::string_view sqlstate,
                       std::string_view text) {
  if (sqlca->sqlcode == 0 || sqlca->sqlcode == TPE_NO_MORE_ROWS) {
    set_current(sqlca, code, sqlstate, text);
    keep_full_text(sqlca, 0, text, static_cast<size_t>(sqlca->sqlerrml));
  } else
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
  pop_full_text(sqlca);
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

std::string sqlca_message_text(const tpe_sqlca* sqlca) {
  const std::string_view kept(sqlca->sqlerrmc, strnlen(sqlca->sqlerrmc, sizeof sqlca->sqlerrmc));
  FullTexts& all = full_texts();
  if (all.areas == 0) return std::string(kept);
  std::lock_guard guard(all.lock);
  auto it = all.by_area.find(sqlca);
  // A copy of an area, or one filled without these routines, holds what
  // its fields hold; the whole text must begin with it.
  if (it == all.by_area.end() || it->second.size() != size_t{sqlca->queued_count} + 1 ||
      it->second.front().size() <= kept.size() || it->second.front().compare(0, kept.size(), kept) != 0)
    return std::string(kept);
  return it->second.front();
}

}  // namespace esql92

std::string tpe_sqlc_text(const tpe_sqlca* sqlca) { return sqlca ? esql92::sqlca_message_text(sqlca) : ""; }

void tpe_sqlc_clear(tpe_sqlca* sqlca) {
  if (sqlca) esql92::sqlca_next_message(sqlca);
}
