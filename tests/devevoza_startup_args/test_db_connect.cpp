// Database connection records: the pending list, and the completion that
// turns the parameters given for a database into the values its connect
// uses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devevoza/support/runtime_context.h"
#include "startup_args_fixture.h"

namespace {

using namespace startup_args_test;

// The embedded session, with the storage manager's real user maximum.
class DbConnect : public StartupArgs {
 protected:
  // Points the context's cells at members of the fixture, so a test can read what the connection
  // code writes through them. The base SetUp comes first and resets the earlier state under the
  // old context, before context_ is installed.
  void SetUp() override {
    StartupArgs::SetUp();
    saved_ = rtContext;
    context_.sessionMode = &mode_;
    context_.currentDb = &currentCell_;
    context_.optionBlock = &blockCell_;
    rtContext = &context_;
  }
  // The records are linked from context_, so they are released while it is still installed. Only
  // then is the old pointer put back, since context_ dies with the fixture and rtContext must not
  // outlive it.
  void TearDown() override {
    dbctxReset();
    rtContext = saved_;
    StartupArgs::TearDown();
  }
  uint8_t mode_ = 4;
  DbConnectRecord* currentCell_ = nullptr;
  void* blockCell_ = nullptr;
  RuntimeContext context_{};
  RuntimeContext* saved_ = nullptr;
};

// The answer scripted for dbMaxUsers in the completion cases.
constexpr int kMaxUsers = 32000;

// One command line and its outcome. The result is that of drargsCheckDb, not of the parse, which
// must succeed in every case. The messages are msgn numbers in call order, and an empty list means
// that none may appear. A null check leaves the record's values untested.
struct CompleteCase {
  std::vector<std::string> words;
  int result;
  std::vector<int> messages;
  std::function<void(const DbConnectRecord&)> check;
};

TEST_F(DbConnect, CompletesAndChecksTheParametersGiven) {
  const CompleteCase cases[] = {
      // Users, buffers, cursors and the clients a server takes follow -n.
      {{"-db", "x", "-n", "10"}, 0, {}, [](const DbConnectRecord& r) {
         // Eight buffers and four cursors per user: 10 gives 80 and 40. The pool maximum is a
         // quarter of the buffers, 80 / 4 = 20, and the hash size is looked up from that quarter.
         EXPECT_EQ(r.block.buffers, 80);
         EXPECT_EQ(r.block.bufferPoolMax, 20);
         EXPECT_EQ(r.block.hash, dbctxHashSize(20));
         EXPECT_EQ(r.block.cursors, 40);
         EXPECT_EQ(r.block.usersTotal, 16);
         EXPECT_EQ(r.block.clientsPerServer, 2);
         EXPECT_EQ(drargs().clientsPerServer, 2);
         EXPECT_EQ(r.block.biBuffers, 5);
         EXPECT_EQ(r.block.flushTimeout, 0);
         EXPECT_FALSE(r.remote);
         EXPECT_EQ(r.processKind, kDbKindSelfService);
       }},
      {{"-db", "x", "-1"}, 0, {}, [](const DbConnectRecord& r) {
         // Single-user mode has its own fixed defaults instead of values that follow the user
         // count.
         EXPECT_EQ(r.block.buffers, 100);
         EXPECT_EQ(r.block.cursors, 20);
         EXPECT_EQ(r.block.usersTotal, 1);
         EXPECT_EQ(r.block.biBuffers, 3);
         EXPECT_TRUE(r.noSharedMemory);
         EXPECT_EQ(r.processKind, 0u);
       }},
      {{"-db", "x", "-RO"}, 0, {}, [](const DbConnectRecord& r) {
         // Read-only brings single-user mode with it, although -1 is not given, and turns recovery
         // off.
         EXPECT_TRUE(r.singleUser);
         EXPECT_EQ(r.block.recovery, 0);
         EXPECT_EQ(r.block.buffers, 100);
       }},
      {{"-db", "x", "-i"}, 0, {}, [](const DbConnectRecord& r) { EXPECT_EQ(r.block.recovery, 0); }},
      // A service name wins over single-user whichever comes first.
      {{"-db", "x", "-S", "5000", "-1"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_TRUE(r.remote);
         EXPECT_EQ(r.processKind, kDbKindRemote);
       }},
      {{"-db", "x", "-1", "-S", "5000"}, 0, {}, [](const DbConnectRecord& r) {
         // Being remote clears the single-user flag that -1 had already set.
         EXPECT_TRUE(r.remote);
         EXPECT_FALSE(r.singleUser);
       }},
      {{"-db", "x", "-N", ""}, 0, {}, [](const DbConnectRecord& r) { EXPECT_FALSE(r.remote); }},
      {{"-db", "x", "-N", "TCP"}, 0, {}, [](const DbConnectRecord& r) { EXPECT_TRUE(r.remote); }},
      {{"-db", "x", "-dt", "ORA", "-DirectConnect"}, 0, {}, [](const DbConnectRecord& r) {
         // No -S is given here: -DirectConnect supplies the service name itself, and that makes
         // the connection remote.
         EXPECT_TRUE(r.remote);
         EXPECT_EQ(r.serviceName, "4445");
       }},
      {{"-db", "x", "-da"}, 0, {}, [](const DbConnectRecord& r) { EXPECT_TRUE(r.remote); }},
      // Counts derived from a huge -n or -Mn saturate instead of wrapping.
      {{"-db", "x", "-n", "600000000", "-Mn", "2147483647"}, 0, {}, [](const DbConnectRecord& r) {
         // Eight times 600000000 does not fit in 32 bits, nor does four times it, so both counts
         // stop at their caps. The division 600000000 / 2147483647 gives 0 clients, which is
         // raised to 1.
         EXPECT_EQ(r.block.buffers, kDbMaxBuffers);
         EXPECT_EQ(r.block.cursors, 999);
         EXPECT_EQ(r.block.usersTotal, 2147483647);
         EXPECT_EQ(r.block.clientsPerServer, 1);
       }},
      // Locks: corrected above the maximum, raised to the minimum.
      {{"-db", "x", "-L", "50000000"}, 0, {649}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.block.locks, 48806446);
         // The hash follows the corrected lock count, not the 50000000 that was asked for.
         EXPECT_EQ(r.block.lockHash, dbctxHashSize(48806446 / 8));
       }},
      {{"-db", "x", "-L", "10", "-lkhash", "3"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.block.locks, 32);
         EXPECT_EQ(r.block.lockHash, dbctxHashSizeMin());
       }},
      {{"-db", "x"}, 0, {}, [](const DbConnectRecord& r) {
         // With no -n the 160 buffers correspond to 20 users. The lock hash is looked up from an
         // eighth of the locks, 8192 / 8 = 1024, and the object cache hash from a quarter of its
         // size, 1024 / 4 = 256.
         EXPECT_EQ(r.block.locks, 8192);
         EXPECT_EQ(r.block.lockHash, dbctxHashSize(1024));
         EXPECT_EQ(r.block.omSize, 1024);
         EXPECT_EQ(r.block.omHash, dbctxHashSize(256));
         EXPECT_EQ(r.block.buffers, 160);
         EXPECT_EQ(r.logicalName, "x");
         EXPECT_EQ(r.serverType, kDbServerAny);
       }},
      {{"-db", "x", "-B", "5", "-hash", "2", "-c", "3"}, 0, {}, [](const DbConnectRecord& r) {
         // Values below the minimum are raised without a message: 5 buffers to 10 and 3 cursors to
         // 10. The pool maximum uses the raised count, 10 / 4 = 2.
         EXPECT_EQ(r.block.buffers, 10);
         EXPECT_EQ(r.block.bufferPoolMax, 2);
         EXPECT_EQ(r.block.hash, dbctxHashSizeMin());
         EXPECT_EQ(r.block.cursors, 10);
       }},
      {{"-db", "x", "-B", "4000", "-hash", "5000"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.block.hash, 5000);
       }},
      // The object cache: at most 65535, at least its own hash size.
      {{"-db", "x", "-omsize", "70000"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.block.omSize, 65535);
       }},
      {{"-db", "x", "-omsize", "10"}, 0, {}, [](const DbConnectRecord& r) {
         // 10 / 4 = 2 looks up the smallest hash size, 37, and the cache size is then raised from
         // 10 to match it.
         EXPECT_EQ(r.block.omHash, dbctxHashSizeMin());
         EXPECT_EQ(r.block.omSize, dbctxHashSizeMin());
       }},
      // Clients per server: (-n plus the extra slot, less one) over -Mn,
      // at least -Mi.
      {{"-db", "x", "-n", "21", "-Mn", "2"}, 0, {}, [](const DbConnectRecord& r) {
         // 21 / 2 = 10, rounded down.
         EXPECT_EQ(r.block.clientsPerServer, 10);
         EXPECT_EQ(r.block.usersTotal, 25);
       }},
      {{"-db", "x", "-Ma", "3", "-Mi", "5"}, 0, {}, [](const DbConnectRecord& r) {
         // When the two limits contradict each other, the lower bound -Mi wins over -Ma.
         EXPECT_EQ(r.block.clientsPerServer, 5);
       }},
      // A single-user batch session flushes every 3 seconds.
      {{"-db", "x", "-1", "-b"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.block.flushTimeout, 3);
         EXPECT_EQ(r.processKind, kDbKindBatch);
       }},
      {{"-db", "x", "-Mf", "7"}, 0, {}, [](const DbConnectRecord& r) { EXPECT_EQ(r.block.flushTimeout, 7); }},
      {{"-db", "x", "-ServerType", "SQL"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.serverType, kDbServerSql);
       }},
      {{"-db", "x", "-ServerType", "4gl"}, 0, {}, [](const DbConnectRecord& r) {
         EXPECT_EQ(r.serverType, kDbServer4gl);
       }},
      // Names: at most 11 characters of base name for the own engine.
      {{"-db", "/data/abcdefghijk.db"}, 0, {}, [](const DbConnectRecord& r) {
         // Directory and ".db" are dropped before counting, which leaves exactly 11 characters.
         // One more is refused with 448, whether -dt is absent or names the own engine, but not
         // for ODBC.
         EXPECT_EQ(r.logicalName, "abcdefghijk");
       }},
      {{"-db", "abcdefghijkl"}, 1, {448}, nullptr},
      {{"-db", "abcdefghijkl", "-dt", "DEVEVOZA"}, 1, {448}, nullptr},
      {{"-db", "abcdefghijkl", "-dt", "ODBC"}, 0, {}, nullptr},
      {{"-H", "h"}, 1, {300}, nullptr},
      {{"-db", "devevoza oid"}, 0, {}, nullptr},
  };
  for (const CompleteCase& c : cases) {
    SCOPED_TRACE(label(c.words));
    // Clears the previous case's records and recorded messages, so dbctxFirst finds this case's
    // record. The scripted answer is set after it because the fakes are reset too.
    resetAll();
    dvzfake::script("dbMaxUsers", kMaxUsers);
    ASSERT_EQ(parse(c.words), 0);
    ASSERT_NE(dbctxFirst(), nullptr);
    EXPECT_EQ(drargsCheckDb(*dbctxFirst()), c.result);
    EXPECT_EQ(messages(), c.messages);
    if (c.check) c.check(*dbctxFirst());
  }
}

TEST_F(DbConnect, ARefusedRecordIsFreedAndTheNextStaysPending) {
  dbctxNew();  // a record no parameter named a database for
  // The unnamed record must stay as it is, so "b" has to get a second record behind it.
  ASSERT_EQ(parse({"-db", "b"}, kParseStartupFile | kParseNoStartupFile), 0);
  // Popping hands the record to the caller, unlinked from the list, so freeing it cannot disturb
  // the one still waiting.
  DbConnectRecord* refused = dbctxPop();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->next, nullptr);
  EXPECT_EQ(drargsCheckDb(*refused), 1);
  dbctxFree(refused);
  ASSERT_NE(dbctxFirst(), nullptr);
  EXPECT_EQ(dbctxFirst()->dbName, "b");
  EXPECT_EQ(context_.pendingFirst, dbctxFirst());
  EXPECT_EQ(drargsCheckDb(*dbctxPop()), 0);
  // Taking the last record empties both ends of the list, and a further pop gives null.
  EXPECT_EQ(dbctxFirst(), nullptr);
  EXPECT_EQ(dbctxPop(), nullptr);
  EXPECT_EQ(context_.pendingLast, nullptr);
}

TEST_F(DbConnect, ThePendingListKeepsItsOrderAndTheCurrentRecord) {
  DbConnectRecord* a = dbctxNew();
  DbConnectRecord* b = dbctxNew();
  DbConnectRecord* c = dbctxNew();
  // The newest record becomes the current one. The context's cells follow it, and the block cell
  // points inside the record itself.
  EXPECT_EQ(dbctxCurrent(), c);
  EXPECT_EQ(currentCell_, c);
  EXPECT_EQ(blockCell_, &c->block);
  EXPECT_EQ(c->processKind, 4u);

  // Freeing a record in the middle keeps the others linked.
  dbctxFree(b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(dbctxCurrent(), c);
  // Freeing the current record clears the current pointers, which would otherwise dangle. No other
  // record takes its place, and the list's end moves back to a.
  dbctxFree(c);
  EXPECT_EQ(dbctxCurrent(), nullptr);
  EXPECT_EQ(dbctxCurrentBlock(), nullptr);
  EXPECT_EQ(context_.pendingLast, a);

  // Needed because the free above left no current record.
  dbctxFirstCurrent();
  EXPECT_EQ(dbctxCurrent(), a);
  EXPECT_EQ(dbctxCurrentBlock(), &a->block);

  // A record taken off can be put back behind the others.
  DbConnectRecord* d = dbctxNew();
  EXPECT_EQ(dbctxPop(), a);
  dbctxAppend(a);
  EXPECT_EQ(dbctxFirst(), d);
  EXPECT_EQ(d->next, a);

  // The session's own record never waits on the list.
  dbctxInitSession();
  DbConnectRecord* session = dbctxSessionRecord();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->logicalName, " ");
  // The session record was created after a, so a link here would mean that it had been appended.
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(context_.pendingLast, a);
}

TEST(DbConnectHashSize, TheFirstSizeNotBelowTheWantedOne) {
  struct SizeCase {
    int wanted;
    int size;
  };
  // 38 is just past the first size and moves on to 79. No size reaches 1 << 30, so the lookup
  // settles for 44917381, which is below the wanted value.
  const SizeCase cases[] = {{0, 37}, {37, 37}, {38, 79}, {1000, 1361}, {1 << 30, 44917381}};
  for (const SizeCase& c : cases) EXPECT_EQ(dbctxHashSize(c.wanted), c.size) << c.wanted;
  EXPECT_EQ(dbctxHashSizeMin(), 37);
}

}  // namespace
