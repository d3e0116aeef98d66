#include "devevoza/session/db_connect.h"

#include <vector>

namespace {

struct PendingList {
  std::vector<std::unique_ptr<DbConnectRecord>> records;
  DbConnectRecord* current = nullptr;
};

PendingList& pending() {
  static PendingList list;
  return list;
}

}  // namespace

DbConnectRecord* dbctxNew() {
  PendingList& list = pending();
  auto record = std::make_unique<DbConnectRecord>();
  if (!list.records.empty()) list.records.back()->next = record.get();
  list.current = record.get();
  list.records.push_back(std::move(record));
  return list.current;
}

DbConnectRecord* dbctxCurrent() { return pending().current; }
void dbctxSetCurrent(DbConnectRecord* record) { pending().current = record; }

DbConnectRecord* dbctxFirst() {
  PendingList& list = pending();
  return list.records.empty() ? nullptr : list.records.front().get();
}

void dbctxReset() {
  pending().records.clear();
  pending().current = nullptr;
}
