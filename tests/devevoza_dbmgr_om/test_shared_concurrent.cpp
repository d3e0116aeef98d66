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

#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/om/shared_open.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr int kTable = 20;

// A child running kv_test_broker with pipes on its standard input and
// output.
class Process {
 public:
  Process(const char* role, const std::string& db) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(KV_TEST_BROKER, KV_TEST_BROKER, role, db.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Process() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(output_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line that begins with `prefix` within the time-out (the lines
  // before it are kept in `seen`), or nothing.
  std::optional<std::string> expect(const std::string& prefix, int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        seen.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  bool saw(const std::string& line) const {
    for (const std::string& s : seen) {
      if (s == line) return true;
    }
    return false;
  }
  // The exit status, or -signal.
  int wait() {
    int status = 0;
    if (pid_ <= 0) return exit_;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
  }
  void kill(int signal) { ::kill(pid_, signal); }

  std::vector<std::string> seen;

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int exit_ = 0;
  std::string buffer_;
};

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

// A client's transaction would log nothing (the log is the broker's
// process memory): its begin, and a change outside a transaction, end in
// the not-built-yet message instead of changing shared blocks that no note
// could undo; the database stays as it was.
TEST(SharedConcurrent, AClientsTransactionEndsInTheNotBuiltYetMessageAndChangesNothing) {
  Committed db;
  Process broker("broker", db.options.db);
  ASSERT_TRUE(broker.expect("ready")) << ::testing::PrintToString(broker.seen);
  Process client("client", db.options.db);
  ASSERT_TRUE(client.expect("attached")) << ::testing::PrintToString(client.seen);
  const size_t attached = client.seen.size();
  client.send("begin");
  EXPECT_TRUE(client.expect("txn -20033")) << ::testing::PrintToString(client.seen);
  EXPECT_TRUE(client.saw("text %Gtransactions of a self-service client are not built yet"))
      << ::testing::PrintToString(client.seen);
  client.send("table 20 " + std::to_string(dsmtest::kArea));
  EXPECT_TRUE(client.expect("entered 0"));
  const Bytes r = image({99});
  std::string create = "create 20";
  for (const uint8_t byte : r) create += " " + std::to_string(byte);
  client.send(create);
  EXPECT_TRUE(client.expect("created -20033")) << ::testing::PrintToString(client.seen);
  EXPECT_TRUE(client.saw("text %Gchanges of a self-service client are not built yet"))
      << ::testing::PrintToString(client.seen);
  EXPECT_EQ(messagesOf(client, attached),
            (std::vector<std::string>{"text %Gtransactions of a self-service client are not built yet",
                                      "text %Gchanges of a self-service client are not built yet"}));
  client.send("quit");
  EXPECT_EQ(client.wait(), 0);
  broker.kill(SIGTERM);
  EXPECT_TRUE(broker.expect("closed 0")) << ::testing::PrintToString(broker.seen);
  EXPECT_EQ(broker.wait(), 0);
  db.expectRecords();
  EXPECT_TRUE(kvdbCheck(db.options.db).problems.empty());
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

// A broker in this process, for what needs a slot or a server entry filled
// by hand.
struct InProcessBroker {
  dsmtest::Connected made;  // made and closed again
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  InProcessBroker() {
    made.disconnect();
    EXPECT_EQ(dsmContextCreate(&context), 0);
    dsmContextSetVoidPointer(context, kTagUserData, &log);
    dsmContextSetVoidFunction(context, kTagMessageCallback,
                              reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
    const std::string& db = made.options.db;
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, 1);
    dsmContextSetLong(context, kTagBufferCount, 64);
    EXPECT_EQ(dsmUserConnect(context, "broker", kConnectOpen | kConnectLogs), 0);
  }
  ~InProcessBroker() {
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    EXPECT_EQ(envtest::leftoverObjects(made.options.db), 0);
  }
  InProcessBroker(const InProcessBroker&) = delete;
  InProcessBroker& operator=(const InProcessBroker&) = delete;
};

pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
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
