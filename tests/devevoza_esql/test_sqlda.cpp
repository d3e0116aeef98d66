// Descriptor areas the back end allocates: the bounds of the entry count,
// the layout every walk relies on, and the calls without a session.
#include <cstdint>
#include <cstring>

#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/support/heap.h"
#include "esql_fixture.h"

namespace {

// Checks how Sqlda areas are allocated and freed, judged by the returned pointer, the queued
// messages and the registered status and SQLSTATE areas. Setup registers those areas before a test
// makes its first call, and a test that judges a later call registers them again, because one
// operation uses the registration up. Teardown frees the queued messages and withdraws the areas
// while the fixture that holds the status word still exists.
class SqldaTest : public dvztest::EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    esqlSetStatusArea(&status, sqlState);
  }
  void TearDown() override {
    esqlFreeMsgQueue();
    esqlSetStatusArea(nullptr, nullptr);
    EsqlTest::TearDown();
  }
  int status = 12345;
};

TEST_F(SqldaTest, EntryCountOutsideOneTo512IsRefused) {
  // Both bounds are tried from each side: 0 and 513 are refused, 1 and 512 are made.
  const struct {
    int count;
    bool made;
  } cases[] = {{0, false}, {-1, false}, {513, false}, {1, true}, {512, true}};
  for (const auto& c : cases) {
    dvzfake::reset();
    esqlSetStatusArea(&status, sqlState);
    std::memcpy(sqlState, "00000", 6);
    // A value no call here writes, so the -1 of a refusal cannot be a leftover of the case before.
    status = 12345;
    Sqlda* sqlda = sqldynalloc(c.count);
    EXPECT_EQ(sqlda != nullptr, c.made) << c.count;
    if (c.made) {
      EXPECT_EQ(sqlda->count, c.count);
      EXPECT_EQ(sqlda->used, 0);
      EXPECT_EQ(messages(), only(0)) << c.count;
      EXPECT_EQ(sqldynfree(sqlda), 0);
      continue;
    }
    EXPECT_EQ(messages(), only(kMsgSqldaEntryCount)) << c.count;
    EXPECT_EQ(status, -1) << c.count;
    EXPECT_EQ(lastState(), "07009") << c.count;
  }
}

TEST_F(SqldaTest, EntriesAreContiguousZeroedAndEachPointerNamesItsEntry) {
  Sqlda* sqlda = sqldynalloc(7);
  ASSERT_NE(sqlda, nullptr);
  SqldaEntry** pointers = sqlda->entries;
  const SqldaEntry zero{};
  for (int i = 0; i < 7; ++i) {
    // A walk from the first pointer by the entry size meets each pointer's entry.
    EXPECT_EQ(pointers[i], sqldaEntry(sqlda, i));
    EXPECT_EQ(std::memcmp(pointers[i], &zero, sizeof zero), 0) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers[i]) % alignof(SqldaEntry), 0u);
  }
  // The last entry ends within the block.
  EXPECT_LE(reinterpret_cast<char*>(pointers[6] + 1), reinterpret_cast<char*>(sqlda) + sqldaBytes(7));
  // Entries start at or after the end of the seven pointers, so filling entry 0 cannot overwrite
  // the pointer array.
  EXPECT_GE(reinterpret_cast<char*>(pointers[0]), reinterpret_cast<char*>(pointers + 7));
  sqldynfree(sqlda);
}

TEST_F(SqldaTest, ExhaustedHeapGivesNullWithoutMessage) {
  dvztest::TestHeap::refuse = true;
  EXPECT_EQ(sqldynalloc(4), nullptr);
  EXPECT_EQ(messages(), only(0));
}

TEST_F(SqldaTest, FreeingNeedsNoUsableSession) {
  // The first pass makes the session busy, the second, with flag 0, makes it dead. The area is
  // allocated before that, while the session is still usable.
  for (uint32_t flag : {kEsqlInCall, 0u}) {
    Sqlda* sqlda = sqldynalloc(2);
    ASSERT_NE(sqlda, nullptr);
    session->flags |= flag;
    if (!flag) session->status = kEsqlStatusDead;
    esqlSetStatusArea(&status, sqlState);
    status = 5;
    EXPECT_EQ(sqldynfree(sqlda), 0);  // freed: the leak checker sees nothing left
    EXPECT_EQ(status, 5);
    // Both marks are undone so that the next pass can allocate again.
    session->flags &= ~kEsqlInCall;
    session->status = 0;
  }
}

TEST_F(SqldaTest, WithoutSessionAllocAndFreeAreRefused) {
  dvzfake::esql_session(false);
  EXPECT_EQ(sqldynalloc(4), nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lastState(), "50000");
  esqlSetStatusArea(&status, sqlState);
  status = 0;
  std::memcpy(sqlState, "00000", 6);
  // With no session the result is -2 even for a null area, while the allocation above can only
  // report it as null plus status -1.
  EXPECT_EQ(sqldynfree(nullptr), -2);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lastState(), "50000");
}

}  // namespace
