// The fake database type for the interpreter's tests, behind plain
// functions: its header and the r-code layout header cannot share a file.
#include "interp_fake_db.h"

#include <deque>
#include <map>
#include <string>

#include "devevoza/runtime/record_pool.h"
#include "tests/devevoza/support/fake_db_type.h"

namespace dvztest {

// Forwards plain function calls to the fake database type, so tests can connect it, fill its
// tables, script its answers and read back its call counts. Some entries are replaced here with
// functions that take their results from static state in this file, which lasts across tests until
// it is set again.
int interpFakeDbConnect() { return FakeDbType::connect(); }
void interpFakeDbDisconnect() { FakeDbType::disconnect(); }

namespace {
std::string& fakeUserName() {
  static std::string user;
  return user;
}
const char* fakeUserNameEntry() { return fakeUserName().c_str(); }
}  // namespace

void interpFakeUserName(const char* user) {
  fakeUserName() = user;
  dbSetEntry<kTypeUserName>(FakeDbType::devevoza.get(), fakeUserNameEntry);
}
void interpFakeObjectNumber(int number) { fakeDb().nextObjectNumber = number; }
int interpFakeCalls(const char* entry) { return fakeDb().calls[entry]; }
void interpFakeAnswerNext(const char* entry, int answer) { fakeDb().nextAnswer[entry] = answer; }

namespace {
FakeCursor& bracketCursor() {
  static FakeCursor cursor;
  return cursor;
}
std::map<uint32_t, int>& indexTables() {
  static std::map<uint32_t, int> tables;
  return tables;
}
// A deque, because adding at the end leaves earlier elements in place, and their addresses have
// already been handed out as cursors.
std::deque<FakeCursor>& freshCursors() {
  static std::deque<FakeCursor> cursors;
  return cursors;
}
// With interpFakeBrackets(5) and interpFakeIndex(2, 7), a bracket with serial 2 gets a new cursor
// on table 7 at each build, while serial 3 gets the shared cursor on table 5.
intptr_t fakeBuildBracket(DbBracket* bracket, DbBracketNode* /*node*/) {
  ++fakeDb().calls["buildBracket"];
  if (auto at = indexTables().find(bracket->serial); at != indexTables().end())
    return reinterpret_cast<intptr_t>(&freshCursors().emplace_back(FakeCursor{at->second, std::nullopt}));
  return reinterpret_cast<intptr_t>(&bracketCursor());
}
}  // namespace

// Call this before interpFakeIndex, as it clears the index assignments. It also destroys the fresh
// cursors, so pointers to them from earlier builds must no longer be used.
void interpFakeBrackets(int table) {
  bracketCursor() = FakeCursor{table, std::nullopt};
  indexTables().clear();
  freshCursors().clear();
  dbSetEntry<kTypeBuildBracket>(FakeDbType::devevoza.get(), fakeBuildBracket);
}
void interpFakeIndex(int index, int table) { indexTables()[static_cast<uint32_t>(index)] = table; }

int64_t interpFakeAddTable(int table, int fields) {
  return FakeDbType::addTable(table, "customer", fields).entry.templateRecid;
}
int64_t interpFakeAddRecord(int table, int32_t key) {
  return FakeDbType::addRecord(table, FakeDbType::recordWithKey(table, key));
}
int interpFakeRecordCount(int table) { return static_cast<int>(fakeDb().tables.at(table).records.size()); }
// Returns -1 for a buffer without an image, so tests should avoid -1 as a real key.
int32_t interpFakeKeyOf(const BufferDesc* buffer) {
  if (!buffer->image) return -1;
  int32_t value = 0;
  int indicator = 0;
  recGetLONG(buffer->image->data, 2, 0, &value, &indicator);
  return value;
}

int64_t interpImageBytesInUse() { return bfPool().bytesInUse; }
int interpImageCount() {
  int count = 0;
  for (picb* image = bfImageList; image; image = image->next) ++count;
  return count;
}

}  // namespace dvztest
