// Several processes on one database: a broker (the test program
// kv_test_broker) opens it in shared memory and self-service clients
// attach to it. Each client gets its own slot; the broker frees the slot
// of a client killed with SIGKILL; a client outlives a killed broker, a
// new attach is refused with 1423, and the next open after the last client
// removes the stale shared memory and recovers the database with every
// committed record. In this process: the server table's entries and the
// clean-up of dead users (a dead latch holder shuts the database down).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/shared_open.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/devevoza_dbmgr_om/processes/broker_process.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr int kTable = 20;

using brokertest::Process;
using dsmtest::InProcessBroker;

Bytes image(std::initializer_list<int32_t> fields) {
  Bytes r(400);
  int size = 0;
  EXPECT_EQ(recRecordInit(kTable, r.data(), static_cast<int>(r.size()), &size, static_cast<int>(fields.size()) + 1), 0);
  int n = 2;
  for (const int32_t value : fields) {
    EXPECT_GE(recPutLONG(r.data(), static_cast<int>(r.size()), &size, n++, 0, value, 0), 0);
  }
  r.resize(static_cast<size_t>(size));
  return r;
}

// A database made by the generator holding committed records of table 20,
// closed again so that a broker can open it.
struct Committed : dsmtest::Connected {
  std::vector<std::pair<int64_t, Bytes>> records;
  Committed() {
    table(kTable);
    EXPECT_EQ(begin(), 0);
    for (int32_t n = 1; n <= 20; ++n) {
      Bytes r = image({n, n * 7});
      DsmRecordDesc d{0, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
      EXPECT_EQ(dsmRecordCreate(context, &d, 0), 0);
      records.emplace_back(d.recordId, r);
    }
    EXPECT_EQ(commit(), 0);
    disconnect();
  }
  // Reopens single-user and reads every record back.
  void expectRecords() {
    connect();
    ASSERT_NE(context->user, nullptr) << "the single-user open after the broker";
    table(kTable);
    for (const auto& [id, r] : records) {
      Bytes out(400);
      DsmRecordDesc d{id, kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
      ASSERT_EQ(dsmRecordGet(context, &d, 0), 0) << id;
      out.resize(d.length);
      EXPECT_EQ(out, r);
    }
    disconnect();
  }
};

// A single-user connect and disconnect: the connect's status.
int singleUserConnect(const std::string& db) {
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  EXPECT_EQ(dsmContextCreate(&context), 0);
  dsmContextSetVoidPointer(context, kTagUserData, &log);
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, 3);
  const int status = dsmUserConnect(context, "sales", kConnectSingleUser);
  if (context->user) dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status;
}

std::string leftoverReport(const std::string& db) {
  return "shared memory objects left for " + db + ": " + std::to_string(envtest::leftoverObjects(db));
}

// The "message <number>" and "text <format>" lines a process printed so
// far, from its `from`th line on.
std::vector<std::string> messagesOf(const Process& p, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t n = from; n < p.seen.size(); ++n) {
    const std::string& line = p.seen[n];
    if (line.rfind("message ", 0) == 0 || line.rfind("text ", 0) == 0) out.push_back(line);
  }
  return out;
}

// Every client reports its attach (a fatal failure otherwise).
void expectAttached(std::initializer_list<Process*> clients) {
  for (Process* p : clients) ASSERT_TRUE(p->expect("attached")) << ::testing::PrintToString(p->seen);
}

// Every client quits with status 0; the broker, told to stop, ends with 0
// and leaves no shared memory object of the database behind.
void quitAndStop(std::initializer_list<Process*> clients, Process& broker, const std::string& db) {
  for (Process* p : clients) {
    p->send("quit");
    EXPECT_EQ(p->wait(), 0);
  }
  broker.kill(SIGTERM);
  EXPECT_EQ(broker.wait(), 0);
  EXPECT_EQ(envtest::leftoverObjects(db), 0) << leftoverReport(db);
}

TEST(SharedConcurrent, ClientsAttachToTheBrokerEachWithItsOwnSlotAndTheBrokerClosesCleanly) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  std::vector<std::unique_ptr<Process>> clients;
  std::set<std::string> slots;
  for (int n = 0; n < 4; ++n) {
    clients.push_back(std::make_unique<Process>("client", db.options.db));
    const auto attached = clients.back()->expect("attached");
    ASSERT_TRUE(attached) << ::testing::PrintToString(clients.back()->seen);
    slots.insert(*attached);
  }
  EXPECT_EQ(slots.size(), 4u) << "every client has a slot of its own";
  // A record read takes its short record-access lock and reads the
  // committed bytes.
  Process& reader = *clients.front();
  reader.send("table " + std::to_string(kTable) + " " + std::to_string(dsmtest::kArea));
  EXPECT_TRUE(reader.expect("entered 0"));
  const auto& [firstId, firstImage] = db.records.front();
  reader.send("read " + std::to_string(kTable) + " " + std::to_string(firstId));
  const long sum = std::accumulate(firstImage.begin(), firstImage.end(), 0L);
  EXPECT_TRUE(reader.expect("record 0 " + std::to_string(firstImage.size()) + " " + std::to_string(sum)))
      << ::testing::PrintToString(reader.seen);
  for (auto& client : clients) {
    client->send("ping");
    EXPECT_TRUE(client->expect("pong"));
    client->send("quit");
    EXPECT_TRUE(client->expect("left 0"));
    EXPECT_EQ(client->wait(), 0);
  }
  broker.kill(SIGTERM);
  EXPECT_TRUE(broker.expect("closed 0")) << ::testing::PrintToString(broker.seen);
  EXPECT_EQ(broker.wait(), 0);
  EXPECT_EQ(envtest::leftoverObjects(db.options.db), 0) << leftoverReport(db.options.db);
  db.expectRecords();
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
}

TEST(SharedConcurrent, TheBrokerFreesTheSlotAndLocksOfAKilledClientWithinTwoSeconds) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  auto victim = std::make_unique<Process>("client", db.options.db);
  ASSERT_TRUE(victim->expect("attached 5")) << ::testing::PrintToString(victim->seen);
  victim->send("lock 20 7");
  ASSERT_TRUE(victim->expect("locked 0")) << ::testing::PrintToString(victim->seen);
  // A second client waits for the victim's lock.
  Process waiter("client", db.options.db);
  ASSERT_TRUE(waiter.expect("attached 6")) << ::testing::PrintToString(waiter.seen);
  waiter.send("lock 20 7");
  EXPECT_FALSE(waiter.expect("locked", 300)) << "the lock is held" << ::testing::PrintToString(waiter.seen);
  victim->kill(SIGKILL);
  EXPECT_EQ(victim->wait(), -SIGKILL);
  const auto killed = Clock::now();
  EXPECT_TRUE(broker.expect("freed 1", 2500)) << ::testing::PrintToString(broker.seen);
  EXPECT_TRUE(waiter.expect("locked 0", 2500)) << "the broker released the victim's lock";
  EXPECT_LT(Clock::now() - killed, std::chrono::milliseconds(2500));
  waiter.send("quit");
  EXPECT_EQ(waiter.wait(), 0);
  // The slot is free again: the next client gets it.
  Process next("client", db.options.db);
  EXPECT_TRUE(next.expect("attached 5")) << ::testing::PrintToString(next.seen);
  quitAndStop({&next}, broker, db.options.db);
}

// The "create <table> <bytes>" command of a record image.
std::string createCommand(const Bytes& r) {
  std::string create = "create " + std::to_string(kTable);
  for (const uint8_t byte : r) create += " " + std::to_string(byte);
  return create;
}

// The record id of a "created 0 <id>" answer, -1 for another answer.
int64_t createdId(const std::optional<std::string>& line) {
  if (!line || line->rfind("created 0 ", 0) != 0) return -1;
  return std::stoll(line->substr(10));
}

// Clients write into the broker's one log and transaction table: a
// committed record is read by another client at once and is in the
// database after the broker's clean close; a backed-out one, and the work
// of a client that leaves inside its transaction, are gone.
TEST(SharedConcurrent, ClientTransactionsCommitAndBackOutInTheBrokersLog) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process writer("client", db.options.db);
  Process reader("client", db.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&writer, &reader}));
  for (Process* p : {&writer, &reader}) {
    p->send("table " + std::to_string(kTable) + " " + std::to_string(dsmtest::kArea));
    ASSERT_TRUE(p->expect("entered 0"));
  }
  const size_t attached = writer.seen.size();
  const Bytes kept = image({1001, 7});
  writer.send("begin");
  EXPECT_TRUE(writer.expect("txn 0")) << ::testing::PrintToString(writer.seen);
  writer.send(createCommand(kept));
  const int64_t keptId = createdId(writer.expect("created"));
  ASSERT_GT(keptId, 0) << ::testing::PrintToString(writer.seen);
  writer.send("commit");
  EXPECT_TRUE(writer.expect("txn 0")) << ::testing::PrintToString(writer.seen);
  const long keptSum = std::accumulate(kept.begin(), kept.end(), 0L);
  reader.send("read " + std::to_string(kTable) + " " + std::to_string(keptId));
  EXPECT_TRUE(reader.expect("record 0 " + std::to_string(kept.size()) + " " + std::to_string(keptSum)))
      << ::testing::PrintToString(reader.seen);

  writer.send("begin");
  EXPECT_TRUE(writer.expect("txn 0"));
  writer.send(createCommand(image({1002})));
  const int64_t undoneId = createdId(writer.expect("created"));
  ASSERT_GT(undoneId, 0) << ::testing::PrintToString(writer.seen);
  writer.send("undo");
  EXPECT_TRUE(writer.expect("txn")) << ::testing::PrintToString(writer.seen);
  reader.send("read " + std::to_string(kTable) + " " + std::to_string(undoneId));
  EXPECT_TRUE(reader.expect("record -1")) << ::testing::PrintToString(reader.seen);

  // Leaving inside a transaction backs it out.
  writer.send("begin");
  EXPECT_TRUE(writer.expect("txn 0"));
  writer.send(createCommand(image({1003})));
  const int64_t leftId = createdId(writer.expect("created"));
  ASSERT_GT(leftId, 0) << ::testing::PrintToString(writer.seen);
  writer.send("quit");
  EXPECT_TRUE(writer.expect("left 0")) << ::testing::PrintToString(writer.seen);
  EXPECT_EQ(writer.wait(), 0);
  reader.send("read " + std::to_string(kTable) + " " + std::to_string(leftId));
  EXPECT_TRUE(reader.expect("record -1")) << ::testing::PrintToString(reader.seen);
  EXPECT_EQ(messagesOf(writer, attached), (std::vector<std::string>{"message 2252", "message 2253"}))
      << ::testing::PrintToString(writer.seen);
  quitAndStop({&reader}, broker, db.options.db);
  db.records.emplace_back(keptId, kept);
  db.expectRecords();
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
}

// The records of the random work: key (field 2, in a non-unique index),
// version and the writer's mark.
struct WorkState {
  int32_t key = 0;
  int32_t version = 0;
  int32_t mark = 0;
  bool operator==(const WorkState&) const = default;
};

Bytes workImage(const WorkState& r) {
  Bytes image(200);
  int size = 0;
  EXPECT_EQ(recRecordInit(kTable, image.data(), static_cast<int>(image.size()), &size, 4), 0);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 2, 0, r.key, 0);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 3, 0, r.version, 0);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 4, 0, r.mark, 0);
  image.resize(static_cast<size_t>(size));
  return image;
}

// The database the clients' logs describe: each record id's changes in
// the order they were made (their clock readings), applied to the first
// records; a deleted id is absent.
std::map<int64_t, WorkState> workModel(std::map<int64_t, WorkState> records, const std::vector<std::string>& logs) {
  struct Change {
    int64_t at;
    char kind;
    int64_t id;
    WorkState state;
  };
  std::vector<Change> changes;
  for (const std::string& line : logs) {
    std::istringstream words(line.substr(4));
    Change c{};
    words >> c.kind >> c.at >> c.id;
    if (c.kind != 'd') words >> c.state.key >> c.state.version >> c.state.mark;
    changes.push_back(c);
  }
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  for (const Change& c : changes) {
    if (c.kind == 'd') {
      EXPECT_EQ(records.erase(c.id), 1u) << "a delete of a live record " << c.id;
    } else {
      EXPECT_EQ(records.count(c.id), c.kind == 'c' ? 0u : 1u) << c.kind << " of " << c.id;
      records[c.id] = c.state;
    }
  }
  return records;
}

// The record ids the index holds under `key`.
std::set<int64_t> indexedUnder(DsmContext* context, int cursor, int index, int32_t key) {
  std::set<int64_t> ids;
  const DsmKey low = dsmtest::integerKey(index, {key});
  const DsmKey high = dsmtest::integerKey(index, {key}, true);
  int64_t id = 0;
  for (int status = dsmCursorFind(context, cursor, &low, &high, 2, kCxModeFirst, 0, nullptr, &id, nullptr); status == 0;
       status = dsmCursorFind(context, cursor, &low, &high, 1, kCxModeNext, 0, nullptr, &id, nullptr)) {
    ids.insert(id);
  }
  return ids;
}

constexpr int kWorkIndex = 21;
constexpr int kWorkKeys = 100;

// A database with table 20 and its index holding 20 committed records,
// closed again: the records by id, and the index's root.
struct WorkDatabase {
  dsmtest::Connected made;
  int32_t root = 0;
  std::map<int64_t, WorkState> first;
  explicit WorkDatabase(std::vector<KvdbExtent> aiExtents = {}) : made(false, false, std::move(aiExtents)) {
    made.table(kTable);
    root = made.index(kWorkIndex, 0);
    EXPECT_EQ(made.begin(), 0);
    for (int32_t n = 1; n <= 20; ++n) {
      const WorkState r{n, 0, 0};
      Bytes image = workImage(r);
      DsmRecordDesc d{0, kTable, image.data(), static_cast<uint32_t>(image.size()), 0};
      EXPECT_EQ(dsmRecordCreate(made.context, &d, 0), 0);
      DsmKey key = dsmtest::integerKey(kWorkIndex, {n});
      EXPECT_EQ(dsmKeyCreate(made.context, &key, kTable, d.recordId, nullptr), 0);
      first[d.recordId] = r;
    }
    EXPECT_EQ(made.commit(), 0);
    made.disconnect();
  }
};

// Four clients of `broker` attach and each runs `transactions` random
// transactions at once (creates, changes of the key and of other fields,
// deletes, backouts); the log lines of their commits. The clients stay
// attached. An after-image extent switch a client makes (messages 3777
// and 3778) is counted in `switches`.
// Four clients attach and start their work: `seed` + 1 to 4 seed their
// transactions.
void startFourClients(const WorkDatabase& w, std::vector<std::unique_ptr<Process>>& clients, int transactions,
                      int seed = 0) {
  const std::string& db = w.made.options.db;
  std::string ids;
  for (const auto& [id, r] : w.first) ids += " " + std::to_string(id);
  for (int n = 1; n <= 4; ++n) {
    clients.push_back(std::make_unique<Process>("client", db));
    Process& p = *clients.back();
    EXPECT_TRUE(p.expect("attached")) << ::testing::PrintToString(p.seen);
    p.send("table " + std::to_string(kTable) + " " + std::to_string(dsmtest::kArea));
    p.send("index " + std::to_string(kWorkIndex) + " " + std::to_string(dsmtest::kArea) + " " +
           std::to_string(w.root) + " 0");
    p.send("timeout 2");
  }
  for (int n = 1; n <= 4; ++n) {
    clients[n - 1]->send("work " + std::to_string(seed + n) + " " + std::to_string(transactions) + " " +
                         std::to_string(kWorkIndex) + ids);
  }
}

std::vector<std::string> fourClientsWork(const WorkDatabase& w, std::vector<std::unique_ptr<Process>>& clients,
                                         int transactions, int* switches = nullptr) {
  startFourClients(w, clients, transactions);
  std::vector<std::string> logs;
  for (auto& client : clients) {
    const auto worked = client->expect("worked", 120000);
    EXPECT_TRUE(worked) << ::testing::PrintToString(client->seen) << [&] {
      std::string all;
      for (auto& other : clients) all += ::testing::PrintToString(messagesOf(*other)) + "\n";
      return all;
    }();
    if (!worked) continue;
    EXPECT_NE(*worked, "worked 0 0 0");
    std::vector<std::string> messages = messagesOf(*client);
    const auto switched = std::remove_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m == "message 3777" || m == "message 3778";
    });
    if (switches) *switches += static_cast<int>(messages.end() - switched) / 2;
    messages.erase(switched, messages.end());
    EXPECT_EQ(messages, std::vector<std::string>{"message 452"}) << *worked;
    for (const std::string& line : client->seen) {
      EXPECT_EQ(line.rfind("commit failed", 0), std::string::npos) << line;
      if (line.rfind("log ", 0) == 0) logs.push_back(line);
    }
  }
  return logs;
}

// Opened single-user (crash recovery first after a kill): every record
// the index holds, by id; the check finds nothing wrong.
std::map<int64_t, Bytes> workRecords(WorkDatabase& w) {
  std::map<int64_t, Bytes> out;
  dsmtest::Connected& made = w.made;
  made.connect();
  EXPECT_NE(made.context->user, nullptr) << ::testing::PrintToString(made.log.numbers());
  if (made.context->user == nullptr) return out;
  made.table(kTable);
  made.enterIndex(kWorkIndex, 0, w.root);
  const int cursor = made.cursor(kTable, kWorkIndex);
  for (int32_t key = 0; key < kWorkKeys; ++key) {
    for (const int64_t id : indexedUnder(made.context, cursor, kWorkIndex, key)) {
      Bytes record(200);
      DsmRecordDesc d{id, kTable, record.data(), 0, static_cast<uint32_t>(record.size())};
      EXPECT_EQ(dsmRecordGet(made.context, &d, 0), 0) << id;
      record.resize(d.length);
      out[id] = record;
    }
  }
  EXPECT_EQ(dsmCursorDelete(made.context, cursor, 0), 0);
  made.disconnect();
  EXPECT_TRUE(kvdbCheck(made.options.db).problems.empty());
  return out;
}

// Opened single-user, the database holds exactly the model: every record
// as it says, the deleted ones gone, the index with the model's keys; the
// check finds nothing wrong.
void expectWorkModel(WorkDatabase& w, const std::map<int64_t, WorkState>& model, const std::vector<std::string>& logs) {
  dsmtest::Connected& made = w.made;
  made.connect();
  ASSERT_NE(made.context->user, nullptr) << ::testing::PrintToString(made.log.numbers());
  made.table(kTable);
  made.enterIndex(kWorkIndex, 0, w.root);
  std::set<int64_t> created;
  for (const std::string& line : logs) {
    if (line.rfind("log c ", 0) == 0) created.insert(std::stoll(line.substr(line.find(' ', 6) + 1)));
  }
  std::map<int32_t, std::set<int64_t>> byKey;
  for (const auto& [id, r] : model) {
    Bytes out(200);
    DsmRecordDesc d{id, kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
    ASSERT_EQ(dsmRecordGet(made.context, &d, 0), 0) << id;
    out.resize(d.length);
    EXPECT_EQ(out, workImage(r)) << id;
    byKey[r.key].insert(id);
  }
  for (const int64_t id : created) {
    if (model.count(id)) continue;
    Bytes out(200);
    DsmRecordDesc d{id, kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
    EXPECT_NE(dsmRecordGet(made.context, &d, 0), 0) << "deleted record " << id;
  }
  const int cursor = made.cursor(kTable, kWorkIndex);
  for (int32_t key = 0; key < kWorkKeys; ++key) {
    EXPECT_EQ(indexedUnder(made.context, cursor, kWorkIndex, key), byKey[key]) << "key " << key;
  }
  EXPECT_EQ(dsmCursorDelete(made.context, cursor, 0), 0);
  made.disconnect();
  EXPECT_TRUE(kvdbCheck(made.options.db).problems.empty());
}

// Four clients run random transactions on one table and its index at once,
// each printing what it committed. The database then equals the model the
// logs make, read by a client while the broker runs and single-user after
// its clean close, index included; the check finds nothing wrong.
TEST(SharedConcurrent, FourClientsRandomTransactionsEqualTheModelOfTheirCommits) {
  WorkDatabase w;
  const std::string& db = w.made.options.db;
  Process broker("broker", db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  std::vector<std::unique_ptr<Process>> clients;
  const std::vector<std::string> logs = fourClientsWork(w, clients, 100);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::map<int64_t, WorkState> model = workModel(w.first, logs);
  ASSERT_FALSE(model.empty());

  Process& reader = *clients.front();
  for (const auto& [id, r] : model) {
    const Bytes image = workImage(r);
    reader.send("read " + std::to_string(kTable) + " " + std::to_string(id));
    EXPECT_EQ(reader.expect("record"), "record 0 " + std::to_string(image.size()) + " " +
                                           std::to_string(std::accumulate(image.begin(), image.end(), 0L)))
        << id;
  }
  for (auto& client : clients) {
    client->send("quit");
    EXPECT_EQ(client->wait(), 0);
  }
  broker.kill(SIGTERM);
  EXPECT_TRUE(broker.expect("closed 0")) << ::testing::PrintToString(broker.seen);
  EXPECT_EQ(broker.wait(), 0);
  EXPECT_EQ(envtest::leftoverObjects(db), 0) << leftoverReport(db);
  expectWorkModel(w, model, logs);
}

// ---- Roll-forward of a backup through the after-image log of clients ----

using Files = std::map<std::string, std::string>;

bool afterImageExtent(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext.size() >= 3 && ext[1] == 'a' && std::isdigit(static_cast<unsigned char>(ext[2])) != 0;
}

// The database's files but its after-image extents, as bytes.
Files backupOf(const std::string& db) {
  Files out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(db).parent_path())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || afterImageExtent(entry.path()) || ext == ".lk" || ext == ".lg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The lost disk: every file but the after-image extents goes, then the
// backup is put back.
void loseAndRestore(const std::string& db, const Files& backup) {
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(db).parent_path())) {
    if (!afterImageExtent(entry.path())) std::filesystem::remove(entry.path());
  }
  for (const auto& [path, bytes] : backup) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The after-image extents that hold notes, in their sequence.
std::vector<std::string> extentsInSequence(const std::string& db, int blockSize) {
  std::map<uint32_t, std::string> bySequence;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(db).parent_path())) {
    if (!afterImageExtent(entry.path())) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < static_cast<size_t>(2 * blockSize)) continue;
    const AiExtentHeader h = aiExtentHeaderLoad(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + blockSize, kAiExtentHeader));
    if (h.state != kAiStateEmpty) bySequence[h.sequence] = entry.path().string();
  }
  std::vector<std::string> out;
  for (const auto& [sequence, path] : bySequence) out.push_back(path);
  return out;
}

// The shared memory objects a killed broker left: the disk is lost with
// the machine, so nothing of them survives either.
void removeSharedObjects(const std::string& db) {
  std::string token = db;
  std::replace(token.begin(), token.end(), '/', '.');
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().find(token) != std::string::npos) std::filesystem::remove(entry.path());
  }
}

// With after-imaging on (two small fixed extents and a variable one), a
// backup is taken of the closed database; four clients then commit into
// the broker's after-image log, switching extents on the way, and every
// process is killed (no clean close). The disk lost, the backup rolled
// forward through the extents equals the model of the acknowledged
// commits.
TEST(SharedConcurrent, RollForwardOfABackupHoldsEveryCommitOfFourClients) {
  WorkDatabase w({{true, 16}, {true, 16}, {false, 0}});
  const std::string& db = w.made.options.db;
  const Files backup = backupOf(db);
  std::vector<std::string> logs;
  int switches = 0;
  {
    Process broker("broker", db);
    ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
    std::vector<std::unique_ptr<Process>> clients;
    logs = fourClientsWork(w, clients, 100, &switches);
    for (auto& client : clients) client->kill(SIGKILL);
    for (auto& client : clients) client->wait();
    broker.kill(SIGKILL);
    broker.wait();
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  removeSharedObjects(db);
  const std::map<int64_t, WorkState> model = workModel(w.first, logs);
  const std::vector<std::string> extents = extentsInSequence(db, w.made.options.blockSize);
  EXPECT_GT(switches, 0) << "no client switched after-image extents";
  EXPECT_GT(extents.size(), 1u) << "the run filled no after-image extent";

  loseAndRestore(db, backup);
  std::vector<std::string> lines;
  ASSERT_EQ(kvdbRollForward(db, extents, &lines), 0) << ::testing::PrintToString(lines);
  expectWorkModel(w, model, logs);
}

// Every process killed at a random moment of the four clients' work: the
// killed database recovered gives the after-image log the notes it
// lacked, and the backup rolled forward through the extents then equals
// it record for record.
TEST(SharedConcurrent, AKillInTheMiddleOfFourClientsWorkRollsForwardToTheRecoveredDatabase) {
  for (const int seed : {100, 200}) {
    SCOPED_TRACE(seed);
    WorkDatabase w({{true, 16}, {true, 16}, {false, 0}});
    const std::string& db = w.made.options.db;
    const Files backup = backupOf(db);
    {
      Process broker("broker", db);
      ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
      std::vector<std::unique_ptr<Process>> clients;
      startFourClients(w, clients, 1000, seed);
      ::usleep(static_cast<useconds_t>(300000 + (seed * 7919) % 900000));
      broker.kill(SIGKILL);
      for (auto& client : clients) client->kill(SIGKILL);
      for (auto& client : clients) client->wait();
      broker.wait();
    }
    removeSharedObjects(db);
    const std::map<int64_t, Bytes> recovered = workRecords(w);
    std::map<int64_t, Bytes> before;
    for (const auto& [id, r] : w.first) before[id] = workImage(r);
    ASSERT_NE(recovered, before) << "the clients committed nothing before the kill";
    const std::vector<std::string> extents = extentsInSequence(db, w.made.options.blockSize);
    loseAndRestore(db, backup);
    std::vector<std::string> lines;
    ASSERT_EQ(kvdbRollForward(db, extents, &lines), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(workRecords(w), recovered) << "the roll-forward differs from the recovered database";
  }
}

// A client killed inside its transaction: within two seconds the broker
// backs its work out and frees its locks, and a waiter goes on; another
// client's commits after it survive a kill of the broker too, through the
// next open's crash recovery.
TEST(SharedConcurrent, AKilledClientsTransactionIsBackedOutByTheBrokerAndABrokerKillIsRecovered) {
  Committed db;
  auto broker = std::make_unique<Process>("broker", db.options.db);
  ASSERT_TRUE(broker->expect("ready")) << ::testing::PrintToString(broker->seen);
  auto victim = std::make_unique<Process>("client", db.options.db);
  Process other("client", db.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({victim.get(), &other}));
  const std::string table = "table " + std::to_string(kTable) + " " + std::to_string(dsmtest::kArea);
  for (Process* p : {victim.get(), &other}) {
    p->send(table);
    ASSERT_TRUE(p->expect("entered 0"));
  }
  const auto& [heldId, heldImage] = db.records.front();
  const std::string held = std::to_string(kTable) + " " + std::to_string(heldId);
  victim->send("begin");
  ASSERT_TRUE(victim->expect("txn 0"));
  victim->send(createCommand(image({4242})));
  const int64_t lostId = createdId(victim->expect("created"));
  ASSERT_GT(lostId, 0) << ::testing::PrintToString(victim->seen);
  victim->send("lock " + held);
  ASSERT_TRUE(victim->expect("locked 0"));
  other.send("lock " + held);
  EXPECT_FALSE(other.expect("locked", 300)) << "the victim holds the record";
  victim->kill(SIGKILL);
  EXPECT_EQ(victim->wait(), -SIGKILL);
  const auto killed = Clock::now();
  EXPECT_TRUE(broker->expect("freed 1", 2500)) << ::testing::PrintToString(broker->seen);
  EXPECT_TRUE(other.expect("locked 0", 2500)) << ::testing::PrintToString(other.seen);
  EXPECT_LT(Clock::now() - killed, std::chrono::milliseconds(2500));
  EXPECT_EQ(messagesOf(*broker), (std::vector<std::string>{"message 333", "message 2252", "message 2253"}))
      << "the clean-up backs the transaction out";
  other.send("read " + std::to_string(kTable) + " " + std::to_string(lostId));
  EXPECT_TRUE(other.expect("record -1")) << ::testing::PrintToString(other.seen);
  other.send("releaseall");
  ASSERT_TRUE(other.expect("released"));

  // The other client goes on and commits; then the broker dies.
  other.send("begin");
  ASSERT_TRUE(other.expect("txn 0"));
  const Bytes kept = image({5151, 3});
  other.send(createCommand(kept));
  const int64_t keptId = createdId(other.expect("created"));
  ASSERT_GT(keptId, 0) << ::testing::PrintToString(other.seen);
  other.send("commit");
  ASSERT_TRUE(other.expect("txn 0")) << ::testing::PrintToString(other.seen);
  broker->kill(SIGKILL);
  EXPECT_EQ(broker->wait(), -SIGKILL);
  broker.reset();
  // A running client goes on, and commits.
  other.send("begin");
  ASSERT_TRUE(other.expect("txn 0"));
  const Bytes later = image({6161, 4});
  other.send(createCommand(later));
  const int64_t laterId = createdId(other.expect("created"));
  ASSERT_GT(laterId, 0) << ::testing::PrintToString(other.seen);
  other.send("commit");
  ASSERT_TRUE(other.expect("txn 0")) << ::testing::PrintToString(other.seen);
  other.send("quit");
  EXPECT_EQ(other.wait(), 0);

  // The next open recovers: both committed records are there (the first in
  // the slot the backed-out one had, when the create took it again), the
  // backed-out one is not.
  db.records.emplace_back(keptId, kept);
  db.records.emplace_back(laterId, later);
  db.expectRecords();
  EXPECT_EQ(envtest::leftoverObjects(db.options.db), 0) << leftoverReport(db.options.db);
  if (lostId != keptId && lostId != laterId) {
    db.connect();
    db.table(kTable);
    Bytes out(400);
    DsmRecordDesc lost{lostId, kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
    EXPECT_NE(dsmRecordGet(db.context, &lost, 0), 0);
    db.disconnect();
  }
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
}

// A unique key whose entry another client's running transaction deleted
// holds a placeholder: an add of the key waits for that transaction and
// then finds the key free (the delete committed) or taken (it was backed
// out).
TEST(SharedConcurrent, AnAddWaitsForAnotherClientsPlaceholderAndFindsTheKeyFreeOrTaken) {
  constexpr int kUnique = 22;
  constexpr int32_t kKey = 7;
  dsmtest::Connected made;
  made.table(kTable);
  const int32_t root = made.index(kUnique, 1);
  ASSERT_EQ(made.begin(), 0);
  DsmKey key = dsmtest::integerKey(kUnique, {kKey});
  ASSERT_EQ(dsmKeyCreate(made.context, &key, kTable, 9001, nullptr), 0);
  ASSERT_EQ(made.commit(), 0);
  made.disconnect();
  Process broker("broker", made.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process holder("client", made.options.db);
  Process waiter("client", made.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&holder, &waiter}));
  for (Process* p : {&holder, &waiter}) {
    p->send("table " + std::to_string(kTable) + " " + std::to_string(dsmtest::kArea));
    p->send("index " + std::to_string(kUnique) + " " + std::to_string(dsmtest::kArea) + " " + std::to_string(root) + " 1");
    p->send("timeout 10");
    ASSERT_TRUE(p->expect("timeout 0"));
  }
  auto keyCommand = [&](const char* verb, int64_t id) {
    return std::string(verb) + " " + std::to_string(kUnique) + " " + std::to_string(kKey) + " " +
           std::to_string(kTable) + " " + std::to_string(id);
  };
  struct Round {
    const char* holderEnd;
    int64_t deleted;
    int64_t added;
    const char* outcome;
    const char* waiterEnd;
  };
  const Round rounds[] = {
      {"commit", 9001, 9002, "keyadded 0", "commit"},  // the delete committed: the key is free
      {"undo", 9002, 9003, "keyadded 1", "undo"},      // backed out: the key is taken again
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.holderEnd);
    holder.send("begin");
    ASSERT_TRUE(holder.expect("txn 0"));
    holder.send(keyCommand("keydelete", r.deleted));
    ASSERT_TRUE(holder.expect("keydeleted 0")) << ::testing::PrintToString(holder.seen);
    waiter.send("begin");
    ASSERT_TRUE(waiter.expect("txn 0"));
    waiter.send(keyCommand("keyadd", r.added));
    EXPECT_FALSE(waiter.expect("keyadded", 500)) << "the placeholder holds the key";
    holder.send(r.holderEnd);
    EXPECT_TRUE(holder.expect("txn")) << ::testing::PrintToString(holder.seen);
    EXPECT_EQ(waiter.expect("keyadded", 5000), r.outcome) << ::testing::PrintToString(waiter.seen);
    waiter.send(r.waiterEnd);
    EXPECT_TRUE(waiter.expect("txn")) << ::testing::PrintToString(waiter.seen);
  }
  quitAndStop({&holder, &waiter}, broker, made.options.db);
  EXPECT_TRUE(kvdbCheck(made.options.db).problems.empty());
}

// Two clients draw 100,000 next values each from one sequence (every tenth
// transaction backed out): 200,000 distinct values, none given back by a
// backout; a value one client sets the other reads.
TEST(SharedConcurrent, TwoClientsDrawDistinctValuesFromOneSequence) {
  constexpr int kDraws = 100000;
  dsmtest::Connected made(true);
  DsmSequence shared{};
  shared.initial = 0;
  shared.minimum = 0;
  shared.maximum = INT32_MAX;
  shared.increment = 1;
  shared.number = -1;
  std::strncpy(shared.name, "shared", sizeof shared.name - 1);
  ASSERT_EQ(made.begin(), 0);
  ASSERT_EQ(dsmSeqCreate(made.context, &shared), 0);
  ASSERT_EQ(made.commit(), 0);
  made.disconnect();
  const std::string& db = made.options.db;
  Process broker("broker", db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process a("client", db);
  Process b("client", db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&a, &b}));
  const std::string number = std::to_string(shared.number);
  const std::string files[] = {(made.dir.path() / "a.values").string(), (made.dir.path() / "b.values").string()};
  a.send("seqdraw " + number + " " + std::to_string(kDraws) + " " + files[0]);
  b.send("seqdraw " + number + " " + std::to_string(kDraws) + " " + files[1]);
  EXPECT_EQ(a.expect("drawn", 300000), "drawn 0") << ::testing::PrintToString(a.seen);
  EXPECT_EQ(b.expect("drawn", 300000), "drawn 0") << ::testing::PrintToString(b.seen);
  std::set<int32_t> values;
  size_t drawn = 0;
  for (const std::string& file : files) {
    std::ifstream in(file);
    for (int32_t value = 0; in >> value; ++drawn) values.insert(value);
  }
  EXPECT_EQ(drawn, 2u * kDraws);
  EXPECT_EQ(values.size(), 2u * kDraws) << "no value is drawn twice";
  EXPECT_EQ(*values.begin(), 1);
  EXPECT_EQ(*values.rbegin(), 2 * kDraws) << "none is given back or skipped";

  a.send("seqset " + number + " 777");
  EXPECT_TRUE(a.expect("seqset 0")) << ::testing::PrintToString(a.seen);
  b.send("seqcurrent " + number);
  EXPECT_TRUE(b.expect("current 0 777")) << ::testing::PrintToString(b.seen);
  quitAndStop({&a, &b}, broker, db);
}

// A client killed while it holds a latch: the broker's clean-up finds the
// dead holder and sets the shutdown state 2 (the broker's close then
// writes nothing and leaves the database marked in use); another client's
// next call ends as the database shuts down; the next open recovers the
// database with every committed record.
TEST(SharedConcurrent, AClientKilledHoldingALatchShutsTheDatabaseDownForRecovery) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  const size_t ready = broker.seen.size();
  Process other("client", db.options.db);
  ASSERT_TRUE(other.expect("attached")) << ::testing::PrintToString(other.seen);
  auto victim = std::make_unique<Process>("client", db.options.db);
  ASSERT_TRUE(victim->expect("attached")) << ::testing::PrintToString(victim->seen);
  victim->send("latch " + std::to_string(MTL_OM));
  ASSERT_TRUE(victim->expect("latched")) << ::testing::PrintToString(victim->seen);
  victim->kill(SIGKILL);
  EXPECT_EQ(victim->wait(), -SIGKILL);
  EXPECT_TRUE(broker.expect("shutdown", 2500)) << ::testing::PrintToString(broker.seen);
  EXPECT_TRUE(broker.saw("message " + std::to_string(kMsgLatchHolderGone)));
  EXPECT_EQ(messagesOf(broker, ready), std::vector<std::string>{"message " + std::to_string(kMsgLatchHolderGone)});
  EXPECT_TRUE(broker.expect("closed")) << ::testing::PrintToString(broker.seen);
  broker.wait();
  other.send("read 20 " + std::to_string(db.records.front().first));
  EXPECT_TRUE(other.expect("record -20034")) << ::testing::PrintToString(other.seen);
  other.send("quit");
  EXPECT_TRUE(other.expect("left")) << ::testing::PrintToString(other.seen);
  other.wait();
  db.expectRecords();
  EXPECT_EQ(envtest::leftoverObjects(db.options.db), 0) << leftoverReport(db.options.db);
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
}

TEST(SharedConcurrent, AClientOutlivesAKilledBrokerAndTheNextOpenRecovers) {
  Committed db;
  auto broker = std::make_unique<Process>("broker", db.options.db);
  ASSERT_TRUE(broker->expect("ready")) << ::testing::PrintToString(broker->seen);
  Process survivor("client", db.options.db);
  ASSERT_TRUE(survivor.expect("attached")) << ::testing::PrintToString(survivor.seen);
  broker->kill(SIGKILL);
  EXPECT_EQ(broker->wait(), -SIGKILL);
  broker.reset();

  survivor.send("ping");
  EXPECT_TRUE(survivor.expect("pong")) << "a running client goes on";
  Process late("client", db.options.db);
  EXPECT_TRUE(late.expect("refused"));
  EXPECT_EQ(messagesOf(late), std::vector<std::string>{"message 1423"}) << ::testing::PrintToString(late.seen);
  EXPECT_EQ(late.wait(), 1);
  EXPECT_GT(envtest::leftoverObjects(db.options.db), 0) << "the refused attach leaves the memory";

  // While the client lives the memory is in use: no open.
  EXPECT_NE(singleUserConnect(db.options.db), 0);

  survivor.send("quit");
  EXPECT_EQ(survivor.wait(), 0);
  db.expectRecords();
  EXPECT_EQ(envtest::leftoverObjects(db.options.db), 0) << leftoverReport(db.options.db);
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
}

// Table locks of every held mode against every requested mode (no-wait)
// between two client processes of the broker's database.
TEST(SharedConcurrent, LockMatrixBetweenTwoClientProcesses) {
  constexpr int kModes[] = {1, 2, 4, 8, 16};  // IS, IX, S, SIX, X
  constexpr bool kConflict[5][5] = {
      {false, false, false, false, true}, {false, false, true, true, true}, {false, true, false, true, true},
      {false, true, true, true, true},    {true, true, true, true, true},
  };
  constexpr int kNoWait = 0x20;
  constexpr int kTableKind = 1;
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process holder("client", db.options.db);
  Process asker("client", db.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&holder, &asker}));
  auto request = [](Process& p, int mode) {
    p.send("request " + std::to_string(kTable) + " 0 " + std::to_string(mode) + " " + std::to_string(kTableKind));
    return p.expect("requested");
  };
  for (int h = 0; h < 5; ++h) {
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(request(holder, kModes[h]), "requested 0");
      const std::string expected = kConflict[h][r] ? "requested -1217" : "requested 0";
      EXPECT_EQ(request(asker, kModes[r] | kNoWait), expected) << kModes[h] << " held, " << kModes[r] << " asked";
      for (Process* p : {&holder, &asker}) {
        p->send("releaseall");
        EXPECT_TRUE(p->expect("released"));
      }
    }
  }
  quitAndStop({&holder, &asker}, broker, db.options.db);
}

// Record locks queued between client processes: two share holders keep an
// exclusive request queued until both let go, and a holder's upgrade
// queued behind another share holder is granted when that one lets go.
TEST(SharedConcurrent, QueuedExclusiveAndQueuedUpgradeBetweenClientProcesses) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process a("client", db.options.db);
  Process b("client", db.options.db);
  Process c("client", db.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&a, &b, &c}));
  const std::string t = std::to_string(kTable);
  auto request = [&](Process& p, int record, int mode) {
    p.send("request " + t + " " + std::to_string(record) + " " + std::to_string(mode) + " 0");
    return p.expect("requested");
  };
  EXPECT_EQ(request(a, 7, 4), "requested 0");
  EXPECT_EQ(request(b, 7, 4), "requested 0");
  EXPECT_EQ(request(c, 7, 16), "requested -1216");
  c.send("wait");
  a.send("release " + t + " 7");
  EXPECT_TRUE(a.expect("released 0"));
  EXPECT_FALSE(c.expect("waited", 500)) << "one share holder is left";
  b.send("release " + t + " 7");
  EXPECT_TRUE(b.expect("released 0"));
  EXPECT_EQ(c.expect("waited", 5000), "waited 0");
  c.send("releaseall");
  EXPECT_TRUE(c.expect("released"));

  EXPECT_EQ(request(a, 8, 4), "requested 0");
  EXPECT_EQ(request(b, 8, 4), "requested 0");
  EXPECT_EQ(request(a, 8, 16), "requested -1216") << "the upgrade queues";
  EXPECT_EQ(request(c, 8, 4 | 0x20), "requested 0") << "the queued upgrade still holds only its share";
  c.send("releaseall");
  EXPECT_TRUE(c.expect("released"));
  a.send("wait");
  b.send("releaseall");
  EXPECT_TRUE(b.expect("released"));
  EXPECT_EQ(a.expect("waited", 5000), "waited 0");
  EXPECT_EQ(request(b, 8, 4 | 0x20), "requested -1217") << "the upgrade was granted";
  quitAndStop({&a, &b, &c}, broker, db.options.db);
}

// A locks r1 then asks r2, B locks r2 then asks r1: no detector exists, so
// both end by their 2 s time-out within 2 to 8 s, and both go on with later
// work. The clients' environment kind is 4: a time-out there is -1218
// (kind 2 gives -1217).
TEST(SharedConcurrent, DeadlockedClientsBothEndByTimeOutAndGoOn) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process a("client", db.options.db);
  Process b("client", db.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({&a, &b}));
  const std::string t = std::to_string(kTable);
  for (Process* p : {&a, &b}) {
    p->send("timeout 2");
    EXPECT_TRUE(p->expect("timeout 0"));
  }
  a.send("lock " + t + " 1");
  EXPECT_TRUE(a.expect("locked 0"));
  b.send("lock " + t + " 2");
  EXPECT_TRUE(b.expect("locked 0"));
  const auto start = Clock::now();
  a.send("lock " + t + " 2");
  b.send("lock " + t + " 1");
  EXPECT_EQ(a.expect("locked", 8000), "locked -1218") << ::testing::PrintToString(a.seen);
  EXPECT_EQ(b.expect("locked", 8000), "locked -1218") << ::testing::PrintToString(b.seen);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LE(waited, std::chrono::seconds(8));
  int next = 100;
  for (Process* p : {&a, &b}) {
    p->send("releaseall");
    EXPECT_TRUE(p->expect("released"));
    p->send("lock " + t + " " + std::to_string(next++));
    EXPECT_TRUE(p->expect("locked 0")) << "later work goes on";
  }
  quitAndStop({&a, &b}, broker, db.options.db);
}


pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Self-service users are counted as they attach and leave: the latch
// table's count, the connected users, and the self-service and all-users
// counts (1112 to 1144: count, high-water, low-water per class) with their
// high-water marks; the broker's own slot is none of them.
TEST(SharedConcurrent, UserCountsFollowClientsAttachingAndLeaving) {
  InProcessBroker broker;
  ASSERT_NE(broker.context->user, nullptr);
  const DbSharedControl* control = broker.context->environment->control;
  const int connectedAtOpen = control->connectedUsers;
  struct Counts {
    int latchTable;
    int connected;
    std::vector<int32_t> selfService;  // count, high-water, low-water
    std::vector<int32_t> all;
  };
  auto counts = [&] {
    return Counts{dbUserCount(broker.context, 0), control->connectedUsers - connectedAtOpen,
                  {control->userCounts + 3, control->userCounts + 6}, {control->userCounts + 6, control->userCounts + 9}};
  };
  auto expectCounts = [&](const Counts& want, const char* when) {
    const Counts got = counts();
    EXPECT_EQ(got.latchTable, want.latchTable) << when;
    EXPECT_EQ(got.connected, want.connected) << when;
    EXPECT_EQ(got.selfService, want.selfService) << when;
    EXPECT_EQ(got.all, want.all) << when;
  };
  expectCounts({0, 0, {0, 0, 0}, {0, 0, 0}}, "the broker alone");
  auto first = std::make_unique<Process>("client", broker.made.options.db);
  Process second("client", broker.made.options.db);
  ASSERT_NO_FATAL_FAILURE(expectAttached({first.get(), &second}));
  expectCounts({2, 2, {2, 2, 0}, {2, 2, 0}}, "two clients");
  first->send("quit");
  EXPECT_EQ(first->wait(), 0);
  expectCounts({1, 1, {1, 2, 0}, {1, 2, 0}}, "one left");
  second.send("quit");
  EXPECT_EQ(second.wait(), 0);
  expectCounts({0, 0, {0, 2, 0}, {0, 2, 0}}, "both left");
}

TEST(SharedConcurrent, ServerEntriesAreClaimedOnceAndOnlyWithinTheServerSlots) {
  InProcessBroker broker;
  ASSERT_NE(broker.context->user, nullptr);
  DsmContext* context = broker.context;
  const int servers = context->environment->control->serverSlots;
  struct Case {
    int number;
    int result;
    int message;
  };
  const Case cases[] = {{servers + 1, 1, kMsgServerNumberHigh}, {1, 0, 0}, {1, 1, kMsgServerEntryInUse}};
  for (const Case& c : cases) {
    broker.log.messages.clear();
    EXPECT_EQ(dbServerEntryClaim(context, c.number), c.result) << c.number;
    EXPECT_EQ(broker.log.numbers(), c.message ? std::vector<int>{c.message} : std::vector<int>{}) << c.number;
  }
  const uint8_t* entry = context->environment->serverTable + kServerEntryBytes;
  int32_t pid = 0;
  std::memcpy(&pid, entry + kServerPidAt, sizeof pid);
  EXPECT_EQ(pid, ::getpid());
  int16_t state = 0;
  std::memcpy(&state, entry + kServerStateAt, sizeof state);
  EXPECT_EQ(state, kServerStarted);
  context->environment->serverEntry = nullptr;
}

TEST(SharedConcurrent, AnAttachWhileTheDatabaseShutsDownIsRefusedWith1384) {
  InProcessBroker broker;
  ASSERT_NE(broker.context->user, nullptr);
  broker.context->environment->control->shutdownState = 2;
  Process client("client", broker.made.options.db);
  EXPECT_TRUE(client.expect("refused")) << ::testing::PrintToString(client.seen);
  EXPECT_EQ(messagesOf(client), std::vector<std::string>{"message 1384"}) << ::testing::PrintToString(client.seen);
  EXPECT_EQ(client.wait(), 1);
  broker.context->environment->control->shutdownState = 0;
  // Nothing of the refused client stays: the next one attaches.
  Process next("client", broker.made.options.db);
  EXPECT_TRUE(next.expect("attached 5")) << ::testing::PrintToString(next.seen);
  next.send("quit");
  EXPECT_EQ(next.wait(), 0);
}

TEST(SharedConcurrent, TheCleanUpFreesSlotsOfEndedProcessesAndADeadLatchHolderShutsDown) {
  InProcessBroker broker;
  DsmContext* context = broker.context;
  ASSERT_NE(context->user, nullptr);
  // Slots 5 and 6 as a client whose process has ended left them; 7 is
  // still alive (this process).
  const pid_t gone = endedProcess();
  for (const int n : {5, 6, 7}) {
    UserControl* slot = dbUserSlot(context, n);
    slot->inUse = 1;
    slot->processId = n == 7 ? static_cast<int32_t>(::getppid()) : gone;
  }
  EXPECT_EQ(dbCleanupGoneUsers(context), 2);
  EXPECT_EQ(dbUserSlot(context, 5)->inUse, 0);
  EXPECT_EQ(dbUserSlot(context, 6)->inUse, 0);
  EXPECT_EQ(dbUserSlot(context, 7)->inUse, 1);
  EXPECT_EQ(dbUserSlot(context, 5)->userNumber, 5) << "the identity stays";
  dbUserSlot(context, 7)->inUse = 0;

  UserControl* holder = dbUserSlot(context, 8);
  holder->inUse = 1;
  holder->processId = gone;
  holder->heldMask = 1u << MTL_USR;
  broker.log.messages.clear();
  EXPECT_EQ(dbCleanupGoneUsers(context), 0);
  EXPECT_EQ(context->environment->control->shutdownState, 2);
  EXPECT_NE(context->environment->control->abnormalEnd, 0) << "no block is written after it";
  EXPECT_EQ(broker.log.numbers(), std::vector<int>{kMsgLatchHolderGone});
  // The database goes down without its clean close; what the holder left
  // is for the next opener's recovery.
  holder->heldMask = 0;
  holder->inUse = 0;
  context->environment->control->shutdownState = 0;
  context->environment->control->abnormalEnd = 0;
}

}  // namespace
