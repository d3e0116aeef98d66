// The virtual tables of a live database: the test broker and three client
// processes hold it open while this process attaches as a fourth
// self-service client and reads what the others do (connections, locks, a
// lock wait, an open transaction, latches, the master block, files and
// segments).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devevoza/dbmgr/format/block_bytes.h"
#include "tests/devevoza_dbmgr_om/processes/broker_process.h"
#include "tests/devevoza_dbmgr_vst/vst_fixture.h"
#include "tools/kvdb/kvdb.h"

namespace {

using brokertest::Process;
using vsttest::Bytes;
using vsttest::fetch;
using vsttest::integer;
using vsttest::text;

constexpr int kConnect = -16385;
constexpr int kFilelist = -16393;
constexpr int kUserLock = -16394;
constexpr int kActIoFile = -16403;
constexpr int kLockRequest = -16410;
constexpr int kLock = -16412;
constexpr int kLatch = -16417;
constexpr int kTrans = -16413;

// This process attached to the running broker as a self-service client.
struct Viewer {
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  explicit Viewer(const std::string& db) {
    EXPECT_EQ(dsmContextCreate(&context), 0);
    dsmContextSetVoidPointer(context, kTagUserData, &log);
    dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, 2);
    EXPECT_EQ(dsmUserConnect(context, "viewer", kConnectServerless), 0);
  }
  ~Viewer() {
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
};

// The master block's bytes as the file holds them: block 1 of the schema
// area's first extent.
Bytes masterFromFile(const std::string& db, int blockSize) {
  // The database is in use: the check notes that and reads it anyway.
  const KvdbCheckResult check = kvdbCheck(db);
  for (const ExtentRecord& e : check.extents) {
    if (e.area != 6) continue;
    std::ifstream file(e.path, std::ios::binary);
    Bytes block(static_cast<size_t>(blockSize));
    file.seekg(blockSize);
    file.read(reinterpret_cast<char*>(block.data()), blockSize);
    return block;
  }
  ADD_FAILURE() << "no schema area";
  return {};
}

TEST(VirtualTablesConcurrent, AViewerSeesTheOtherClientsTheirLocksAndWaitsAndTheDatabaseFiles) {
  dsmtest::Connected made;
  made.disconnect();
  const std::string& db = made.options.db;
  Process broker("broker", db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  std::vector<std::unique_ptr<Process>> clients;
  std::vector<int> users;
  for (int n = 0; n < 3; ++n) {
    clients.push_back(std::make_unique<Process>("client", db));
    const auto attached = clients.back()->expect("attached ");
    ASSERT_TRUE(attached) << ::testing::PrintToString(clients.back()->seen);
    users.push_back(std::stoi(attached->substr(9)));
    clients.back()->send("name clerk" + std::to_string(n));
    ASSERT_TRUE(clients.back()->expect("named 0"));
  }
  Process& holder = *clients[0];
  Process& waiter = *clients[1];
  holder.send("lock 20 7");
  ASSERT_TRUE(holder.expect("locked 0"));
  waiter.send("request 20 7 16 0");
  ASSERT_TRUE(waiter.expect("requested -1216")) << ::testing::PrintToString(waiter.seen);

  // The third client's transaction has created a record.
  Process& writer = *clients[2];
  writer.send("table 20 " + std::to_string(dsmtest::kArea));
  ASSERT_TRUE(writer.expect("entered 0"));
  writer.send("begin");
  ASSERT_TRUE(writer.expect("txn 0")) << ::testing::PrintToString(writer.seen);
  Bytes record(64);
  int size = 0;
  ASSERT_EQ(recRecordInit(20, record.data(), 64, &size, 3), 0);
  ASSERT_EQ(recPutLONG(record.data(), 64, &size, 2, 0, 5, 0), 0);
  std::string create = "create 20";
  for (int n = 0; n < size; ++n) create += " " + std::to_string(record[static_cast<size_t>(n)]);
  writer.send(create);
  ASSERT_TRUE(writer.expect("created 0")) << ::testing::PrintToString(writer.seen);

  auto viewer = std::make_unique<Viewer>(db);
  ASSERT_NE(viewer->context->user, nullptr) << ::testing::PrintToString(viewer->log.numbers());
  DsmContext* context = viewer->context;

  // Every client with its process id and name; the waiter waits for a
  // record lock.
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const Bytes row = fetch(context, kConnect, users[static_cast<size_t>(n)] + 1).record;
    EXPECT_EQ(integer(row, 3), users[static_cast<size_t>(n)]);
    EXPECT_EQ(integer(row, 8), clients[static_cast<size_t>(n)]->pid());
    EXPECT_EQ(text(row, 5), "clerk" + std::to_string(n));
    EXPECT_EQ(text(row, 4), "SELF");
    EXPECT_EQ(text(row, 11), n == 1 ? "REC " : " -- ");
  }

  // The writer's open transaction with its number and state.
  const int64_t transaction = integer(fetch(context, kConnect, users[2] + 1).record, 12).value_or(0);
  EXPECT_NE(transaction, 0);
  int found = 0;
  for (int32_t row = 1; row <= vsttest::rows(context, kTrans); ++row) {
    const Bytes r = fetch(context, kTrans, row).record;
    if (integer(r, 5) != users[2] || !text(r, 3)) continue;
    ++found;
    EXPECT_EQ(text(r, 3), "ACTIVE");
    EXPECT_EQ(integer(r, 6), transaction);
  }
  EXPECT_EQ(found, 1);

  // The held lock and the queued request in the lock table; the holder's
  // own lock in its row of the per-user table.
  std::set<std::string> locks;
  for (int32_t row = 1; row <= vsttest::rows(context, kLock); ++row) {
    const Bytes r = fetch(context, kLock, row).record;
    if (!integer(r, 6)) break;
    if (integer(r, 6) != 20) continue;
    locks.insert(std::to_string(*integer(r, 3)) + " " + *text(r, 4) + " " + *text(r, 5) +
                 std::to_string(*integer(r, 7)) + " " + *text(r, 9));
  }
  const std::string holderName = "clerk0";
  EXPECT_EQ(locks, (std::set<std::string>{std::to_string(users[0]) + " clerk0 REC 7 X       ",
                                          std::to_string(users[1]) + " clerk1 REC 7 X    Q H"}));
  const Bytes mine = fetch(context, kUserLock, users[0] + 1).record;
  EXPECT_EQ(integer(mine, 5, 1), 7);
  EXPECT_EQ(text(mine, 6, 1), "REC ");
  EXPECT_EQ(text(mine, 8, 1), "X       ");
  EXPECT_EQ(text(mine, 4), holderName);
  // The waiter waits: its record-lock waits count one up once it sleeps;
  // the holder's release ends the wait.
  waiter.send("wait");
  const auto deadline = brokertest::Clock::now() + std::chrono::seconds(5);
  int64_t waits = 0;
  while (waits == 0 && brokertest::Clock::now() < deadline) {
    waits = integer(fetch(context, kLockRequest, users[1] + 1).record, 6).value_or(0);
  }
  EXPECT_EQ(waits, 1) << "the waiter's record-lock waits";
  holder.send("release 20 7");
  EXPECT_TRUE(holder.expect("released 0"));
  EXPECT_TRUE(waiter.expect("waited 0")) << ::testing::PrintToString(waiter.seen);

  // The latches have been taken.
  int64_t taken = 0;
  for (int32_t row = 1; row <= 31; ++row) taken += integer(fetch(context, kLatch, row).record, 8).value_or(0);
  EXPECT_GT(taken, 0);

  // The master block agrees with the file's.
  const Bytes master = fetch(context, -16386, 1).record;
  const Bytes status = fetch(context, -16387, 1).record;
  const Bytes file = masterFromFile(db, made.options.blockSize);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(integer(master, 3), loadLE16s(file.data() + 16));
  EXPECT_EQ(integer(status, 13), loadLE16s(file.data() + 16));
  EXPECT_EQ(integer(master, 12), loadLE32s(file.data() + 40));
  EXPECT_EQ(integer(status, 11), loadLE32s(file.data() + 40));
  EXPECT_EQ(integer(master, 9), integer(status, 21));

  // Every extent the catalogue lists is a file of both extent tables.
  std::set<std::string> listed;
  for (int32_t row = 1; row <= vsttest::rows(context, kFilelist); ++row) {
    const auto path = text(fetch(context, kFilelist, row).record, 8);
    ASSERT_TRUE(path) << row;
    EXPECT_EQ(text(fetch(context, kActIoFile, row).record, 3), path) << row;
    listed.insert(*path);
  }
  for (const ExtentRecord& e : kvdbCheck(db).extents) EXPECT_EQ(listed.count(e.path), 1u) << e.path;

  // The segments in chain order with their numbers.
  const int32_t segments = vsttest::rows(context, -16390);
  EXPECT_GE(segments, 1);
  for (int32_t row = 1; row <= segments; ++row) {
    const Bytes r = fetch(context, -16390, row).record;
    EXPECT_EQ(integer(r, 3), row - 1);
    EXPECT_EQ(integer(r, 4).value_or(0), integer(r, 5).value_or(0) + integer(r, 6).value_or(0));
  }

  viewer.reset();
  // kvdb show attaches as one more client and prints a client's row.
  {
    char* printed = nullptr;
    size_t printedSize = 0;
    FILE* out = open_memstream(&printed, &printedSize);
    const std::string row = std::to_string(users[0] + 1);
    const char* args[] = {"kvdb", "show", db.c_str(), "_Connect", row.c_str()};
    EXPECT_EQ(kvdbMain(5, args, out, out), 0);
    std::fclose(out);
    const std::string text(printed);
    std::free(printed);
    EXPECT_EQ(text.rfind("_Connect " + row + ": 2=" + row + " 3=" + std::to_string(users[0]) + " 4=\"SELF\" 5=\"clerk0\"", 0), 0u)
        << text;
  }
  writer.send("commit");
  EXPECT_TRUE(writer.expect("txn 0")) << ::testing::PrintToString(writer.seen);
  for (auto& client : clients) {
    client->send("quit");
    EXPECT_EQ(client->wait(), 0);
  }
  broker.kill(SIGTERM);
  EXPECT_TRUE(broker.expect("closed 0")) << ::testing::PrintToString(broker.seen);
  EXPECT_EQ(broker.wait(), 0);
  EXPECT_EQ(envtest::leftoverObjects(db), 0);
}

}  // namespace
