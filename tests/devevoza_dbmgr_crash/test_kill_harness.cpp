// The kill -9 harness: a child process connects single-user to a database
// made by kvdb create and runs a seeded workload through the exported calls
// (records of two tables with two and three indexes, creates, updates and
// deletes, savepoints and backouts to them, transactions committed or
// backed out; for odd seeds two users of the process whose transactions
// interleave, so several are open when it dies). Before each commit it
// sends the transaction's changes through a pipe, and after the commit
// call returned an acknowledgement. The parent kills the child with SIGKILL
// at a random moment, reopens the database (crash recovery runs) and
// compares every record and every index with its model: every acknowledged
// commit is there, nothing of a backed-out or unfinished transaction, and
// the one commit in flight either fully there or fully absent. The same
// database goes through every seed, so recovery also runs over recovered
// databases. KV_CRASH_SEEDS sets the seeds per block size (default a
// sample for CI; the full sweep asks for thousands).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_model_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kChildFailed = 3;
constexpr int kChildDone = 4;

using Row = dsmtest::ModelRow;
using Rows = std::map<int64_t, Row>;
using IndexDef = dsmtest::ModelIndex;
const auto& kIndexes = dsmtest::kModelIndexes;
DsmKey keyOf(const IndexDef& index, const Row& row) { return dsmtest::modelKey(index, row); }
Bytes imageOf(const Row& row) { return dsmtest::modelImage(row); }

// One message of the child: a change of the transaction about to commit,
// the commit about to be asked for, or its acknowledgement.
// kBothOpen: both users of a two-user child are inside transactions that
// wrote notes (the parent's kill waits for one after its moment).
enum : uint32_t { kPut = 1, kErase = 2, kCommitAsked = 3, kCommitDone = 4, kReady = 5, kBothOpen = 6 };
struct Message {
  uint32_t kind = 0;
  uint32_t batch = 0;
  int64_t id = 0;
  Row row;
  uint32_t lane = 0;  // the user whose transaction it is
};

// A session on the harness's database.
struct Session {
  explicit Session(std::string path) : db(std::move(path)) {}
  std::string db;
  envtest::MessageLog log;
  DsmContext* context = nullptr;
  int level = 0;

  bool connect() {
    if (dsmContextCreate(&context) != 0) return false;
    dsmContextSetVoidPointer(context, kTagUserData, &log);
    dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
    dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context, kTagEnvironmentKind, 4);
    dsmContextSetLong(context, kTagAccessKind, 3);
    dsmContextSetLong(context, kTagBufferCount, 64);
    return dsmUserConnect(context, "sales", kConnectSingleUser) == 0;
  }
  void disconnect() {
    if (!context) return;
    cxFreeKeyCache(context);
    if (context->user) dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    context = nullptr;
  }
  bool enter(const std::map<int, int32_t>& roots) {
    for (const int table : {20, 21}) {
      if (omCacheInsert(context, kOmTable, table, ObjectDescriptor{dsmtest::kArea, 0, 0, 0, 0, 0}) != 0) return false;
    }
    for (const IndexDef& index : kIndexes) {
      const ObjectDescriptor d{dsmtest::kArea, 0, roots.at(index.number), index.unique ? 1 : 0, 0, 0};
      if (omCacheInsert(context, kOmIndex, index.number, d) != 0) return false;
    }
    return true;
  }
  int transaction(int code) { return dsmTransaction(context, &level, code, nullptr, nullptr); }
  // The session of another user of this process's database, on slot 1:
  // its transactions run beside this one's.
  void joinAs2ndUser(const Session& first) {
    context = dbContextNew();
    context->environment = first.context->environment;
    context->userData = first.context->userData;
    context->messageCallback = first.context->messageCallback;
    context->user = dbUserSlotClaim(context, 1, 0);
  }
};

// The child's workload: transactions of 1 to `maxChanges` changes until it
// is killed (or after `batches`). Each user of the child (a lane) changes
// only its own records, as the record locks would keep them apart.
struct Workload {
  Session& s;
  Rows rows;
  std::mt19937 random;
  int32_t nextA;
  int fd;
  std::vector<Message> changes;
  uint32_t lane = 0;
  // The transaction under way, one step at a time.
  struct Savepoint {
    int number;
    Rows rows;
    size_t changes;
  };
  bool inTransaction = false;
  bool wrote = false;  // the transaction under way wrote a note
  bool backOut = false;
  int left = 0;
  uint32_t batch = 0;
  Rows before{};
  std::vector<Savepoint> savepoints{};

  void send(Message m) {
    m.lane = lane;
    if (::write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(kChildFailed);
  }
  bool keys(const Row& row, int64_t id, bool add) {
    for (const IndexDef& index : kIndexes) {
      if (index.table != row.table) continue;
      DsmKey key = keyOf(index, row);
      const int st = add ? dsmKeyCreate(s.context, &key, row.table, id, nullptr)
                         : dsmKeyDelete(s.context, &key, row.table, id, 0, nullptr);
      if (st != 0) return false;
    }
    return true;
  }
  Rows::iterator any() {
    auto at = rows.begin();
    std::advance(at, static_cast<long>(random() % rows.size()));
    return at;
  }
  bool change() {
    const unsigned pick = random() % 10;
    if (rows.size() < 5 || pick < 4) {
      const Row row{random() % 2 ? 20 : 21, nextA++, static_cast<int32_t>(random() % 7),
                    static_cast<int32_t>(random() % 100)};
      Bytes image = imageOf(row);
      DsmRecordDesc d{0, 0, image.data(), static_cast<uint32_t>(image.size()), 0};
      if (dsmRecordCreate(s.context, &d, kDsmTableFromImage) != 0 || !keys(row, d.recordId, true)) return false;
      rows[d.recordId] = row;
      changes.push_back({kPut, 0, d.recordId, row});
      return true;
    }
    auto at = any();
    if (pick >= 8) {
      DsmRecordDesc d{at->first, at->second.table, nullptr, 0, 0};
      if (!keys(at->second, at->first, false) || dsmRecordDelete(s.context, &d, 0, nullptr) != 0) return false;
      changes.push_back({kErase, 0, at->first, {}});
      rows.erase(at);
      return true;
    }
    Row row = at->second;
    row.a = nextA++;
    row.b = static_cast<int32_t>(random() % 7);
    row.c = static_cast<int32_t>(random() % 100);
    Bytes image = imageOf(row);
    DsmRecordDesc d{at->first, row.table, image.data(), static_cast<uint32_t>(image.size()), 0};
    if (!keys(at->second, at->first, false) || dsmRecordUpdate(s.context, &d, 0, nullptr) != 0 ||
        !keys(row, at->first, true)) {
      return false;
    }
    at->second = row;
    changes.push_back({kPut, 0, at->first, row});
    return true;
  }
  // Savepoints: the first (2) right at the start, each later one above the
  // last; a backout to one gives back the rows as they stood there.
  bool setSavepoint() {
    int number = savepoints.empty() ? 2 : savepoints.back().number + 1;
    if (dsmTransaction(s.context, &number, kTxnSavepoint, nullptr, nullptr) != 0) return false;
    savepoints.push_back({number, rows, changes.size()});
    return true;
  }
  bool undoToSavepoint() {
    const size_t pick = random() % savepoints.size();
    int number = savepoints[pick].number;
    if (dsmTransaction(s.context, &number, kTxnUndoToSavepoint, nullptr, nullptr) != 0) return false;
    rows = savepoints[pick].rows;
    changes.resize(savepoints[pick].changes);
    savepoints.resize(pick);  // the savepoint is passed: the next one takes its number
    return true;
  }
  // One step of the lane's transaction: its begin, one change (or a
  // savepoint, or a backout to one), or its end.
  bool step(int maxChanges) {
    if (!inTransaction) {
      before = rows;
      changes.clear();
      savepoints.clear();
      backOut = random() % 4 == 0;
      left = 1 + static_cast<int>(random() % static_cast<unsigned>(maxChanges));
      if (s.transaction(kTxnBegin) != 0) return false;
      inTransaction = true;
      wrote = false;
      return random() % 3 != 0 || setSavepoint();
    }
    if (left > 0) {
      --left;
      const unsigned pick = random() % 16;
      wrote = true;
      if (!savepoints.empty() && pick == 0) return setSavepoint();
      if (!savepoints.empty() && pick == 1) return undoToSavepoint();
      return change();
    }
    inTransaction = false;
    const uint32_t done = batch++;
    if (backOut) {
      if (s.transaction(kTxnUndo) != 0) return false;
      rows = before;
      return true;
    }
    for (Message m : changes) {
      m.batch = done;
      send(m);
    }
    send({kCommitAsked, done, 0, {}});
    if (s.transaction(kTxnCommit) != 0) return false;
    send({kCommitDone, done, 0, {}});
    return true;
  }
};

// What the parent learnt from the child: the acknowledged state, and the
// state with the commit in flight when there was one.
struct Outcome {
  Rows committed;
  std::optional<Rows> inFlight;
  int32_t nextA = 0;
  bool killed = false;
};

void applyChanges(Rows& rows, const std::vector<Message>& changes) {
  for (const Message& m : changes) {
    if (m.kind == kPut) rows[m.id] = m.row;
    if (m.kind == kErase) rows.erase(m.id);
  }
}

// Every record of the model and exactly its index entries: empty when
// the database matches, else the first difference.
std::string compare(Session& s, const Rows& rows) {
  Bytes out(200);
  for (const auto& [id, row] : rows) {
    DsmRecordDesc d{id, row.table, out.data(), 0, static_cast<uint32_t>(out.size())};
    if (dsmRecordGet(s.context, &d, 0) != 0) return "record " + std::to_string(id) + " missing";
    if (Bytes(out.begin(), out.begin() + d.length) != imageOf(row)) return "record " + std::to_string(id) + " differs";
  }
  for (const IndexDef& index : kIndexes) {
    std::multiset<std::pair<Bytes, int64_t>> expected, found;
    for (const auto& [id, row] : rows) {
      if (row.table != index.table) continue;
      const DsmKey key = keyOf(index, row);
      expected.insert({Bytes(key.key + 3, key.key + 3 + key.length), id});
    }
    int cursor = -1;
    if (dsmCursorCreate(s.context, index.table, index.number, &cursor, 0) != 0) return "no cursor";
    int64_t id = 0;
    DsmKey key{};
    for (int st = dsmCursorFind(s.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, &key); st == 0;
         st = dsmCursorFind(s.context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, &key)) {
      found.insert({Bytes(key.key + 3, key.key + 3 + key.length), id});
    }
    dsmCursorDelete(s.context, cursor, 0);
    if (found != expected) {
      return "index " + std::to_string(index.number) + ": " + std::to_string(found.size()) + " entries, model " +
             std::to_string(expected.size());
    }
  }
  return {};
}

std::string messages(const envtest::MessageLog& log) {
  std::string out;
  for (const envtest::Message& m : log.messages) {
    out += std::to_string(m.number) + " " + m.format;
    for (const std::string& t : m.texts) out += " [" + t + "]";
    for (const int64_t n : m.numbers) out += " " + std::to_string(n);
    out += "\n";
  }
  return out;
}

// Makes the workload's tables and their indexes' roots in a new database.
void makeIndexRoots(const std::string& db, std::map<int, int32_t>* roots) {
  Session s{db};
  ASSERT_TRUE(s.connect()) << messages(s.log);
  ASSERT_TRUE(s.enter(std::map<int, int32_t>{{2400, 0}, {2401, 0}, {2402, 0}, {2403, 0}, {2404, 0}}));
  for (const IndexDef& index : kIndexes) {
    ASSERT_EQ(dsmOperation(s.context, "index", [&]() -> int {
                (*roots)[index.number] = cxNewRoot(s.context, dsmtest::kArea, index.number);
                return 0;
              }),
              0);
  }
  s.disconnect();
}

int seedsAsked() {
  const char* text = std::getenv("KV_CRASH_SEEDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 4;
}

// Runs one child for `seed` from the model and kills it after a random
// delay; the messages it sent make the outcome.
Outcome killChild(const std::string& db, const std::map<int, int32_t>& roots, const Rows& rows, int32_t nextA,
                  uint32_t seed, uint32_t firstBatch, uint32_t maxDelayMs = 300, uint32_t batches = 400) {
  int fds[2], arm[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::pipe(arm), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::close(arm[1]);
    Session s{db};
    if (!s.connect() || !s.enter(roots)) ::_exit(kChildFailed);
    // Odd seeds run two users whose transactions interleave, each on its
    // own records (split by record id) and its own range of key values.
    const int lanes = seed % 2 == 1 ? 2 : 1;
    Session second{db};
    if (lanes == 2) {
      second.joinAs2ndUser(s);
      if (second.context->user == nullptr) ::_exit(kChildFailed);
    }
    std::vector<Workload> w;
    for (int lane = 0; lane < lanes; ++lane) {
      Rows own;
      for (const auto& [id, row] : rows) {
        if (id % lanes == lane) own[id] = row;
      }
      w.push_back(Workload{lane == 0 ? s : second, own, std::mt19937(seed + 7u * static_cast<uint32_t>(lane)),
                           nextA + lane * 500000, fds[1], {}});
      w.back().lane = static_cast<uint32_t>(lane);
      w.back().batch = firstBatch;
    }
    w[0].send({kReady, 0, 0, {}});
    const int maxChanges = 1 + static_cast<int>(seed % 3 == 0 ? 200 : 30);
    std::mt19937 pick(seed);
    while (w[0].batch < firstBatch + batches) {
      if (!w[pick() % w.size()].step(maxChanges)) ::_exit(kChildFailed);
      // Once the parent's moment has come (a byte on the arm pipe), a
      // two-user child waits for its kill at the first step after which
      // both users are inside transactions with notes on disk.
      pollfd armed{arm[0], POLLIN, 0};
      if (lanes == 2 && w[0].inTransaction && w[0].wrote && w[1].inTransaction && w[1].wrote &&
          ::poll(&armed, 1, 0) == 1) {
        rlBiFlushTo(s.context, UINT64_MAX);
        w[0].send({kBothOpen, 0, 0, {}});
        for (;;) ::pause();
      }
    }
    ::_exit(kChildDone);
  }
  ::close(fds[1]);
  ::close(arm[0]);
  std::mt19937 random(seed * 7919u);
  // The delay runs from the child's connect, which takes its own time.
  const auto delay = std::chrono::milliseconds(random() % maxDelayMs);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  Outcome outcome{rows, std::nullopt, nextA, false};
  std::map<uint32_t, std::vector<Message>> pending;  // by lane
  std::vector<Message> received;
  bool sentKill = false;
  // A two-user child is armed at its moment and killed once both users are
  // inside transactions (or, failing that, 2 s later).
  const bool twoUsers = seed % 2 == 1;
  bool armed = false, bothOpen = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (twoUsers && !armed && deadline && now >= *deadline) {
      armed = ::write(arm[1], "a", 1) == 1;
    }
    if (!sentKill && deadline && now >= *deadline &&
        (!twoUsers || bothOpen || now >= *deadline + std::chrono::seconds(2))) {
      ::kill(child, SIGKILL);
      sentKill = true;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, sentKill ? 1000 : 5) < 0) break;
    if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
    Message m;
    const ssize_t got = ::read(fds[0], &m, sizeof m);
    if (got <= 0) break;
    if (got != static_cast<ssize_t>(sizeof m)) break;  // the kill cut a message: nothing it named was acknowledged
    if (m.kind == kReady) deadline = std::chrono::steady_clock::now() + delay;
    if (m.kind == kBothOpen) bothOpen = true;
    received.push_back(m);
  }
  ::close(fds[0]);
  ::close(arm[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(outcome.killed || (WIFEXITED(status) && WEXITSTATUS(status) == kChildDone)) << "child status " << status;
  // The lane whose commit was asked for and not acknowledged (one call at
  // a time: at most one).
  std::optional<uint32_t> asked;
  for (const Message& m : received) {
    if (m.kind == kPut || m.kind == kErase) {
      pending[m.lane].push_back(m);
    } else if (m.kind == kCommitAsked) {
      asked = m.lane;
    } else if (m.kind == kCommitDone) {
      applyChanges(outcome.committed, pending[m.lane]);
      pending[m.lane].clear();
      asked.reset();
    }
    if (m.kind == kPut) outcome.nextA = std::max(outcome.nextA, m.row.a + 1);
  }
  if (asked) {
    outcome.inFlight = outcome.committed;
    applyChanges(*outcome.inFlight, pending[*asked]);
  }
  return outcome;
}

TEST(KillHarness, EveryAcknowledgedCommitSurvivesAKillAtARandomMoment) {
  const int seeds = seedsAsked();
  int severalLive = 0;  // recoveries that met more than one live transaction
  for (const int blockSize : {1024, 8192}) {
    SCOPED_TRACE(::testing::Message() << blockSize << "-byte blocks");
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.blockSize = blockSize;
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    std::map<int, int32_t> roots;
    ASSERT_NO_FATAL_FAILURE(makeIndexRoots(options.db, &roots));
    Rows rows;
    int32_t nextA = 1;
    int kills = 0;
    for (int n = 0; n < seeds; ++n) {
      const auto seed = static_cast<uint32_t>(blockSize * 1000 + n);
      SCOPED_TRACE(::testing::Message() << "seed " << seed);
      const Outcome outcome = killChild(options.db, roots, rows, nextA, seed, static_cast<uint32_t>(n) * 1000u);
      kills += outcome.killed ? 1 : 0;
      Session s{options.db};
      ASSERT_TRUE(s.connect()) << messages(s.log);
      ASSERT_TRUE(s.enter(roots));
      if (const envtest::Message* backout = s.log.findFormat("%BCrash recovery backs out the log's tail");
          backout != nullptr && !backout->numbers.empty()) {
        severalLive += backout->numbers[0] > 1 ? 1 : 0;
      }
      const std::string committed = compare(s, outcome.committed);
      if (committed.empty()) {
        rows = outcome.committed;
      } else {
        ASSERT_TRUE(outcome.inFlight.has_value()) << committed;
        const std::string withInFlight = compare(s, *outcome.inFlight);
        ASSERT_EQ(withInFlight, "") << "neither the acknowledged state (" << committed << ") nor with the commit in flight";
        rows = *outcome.inFlight;
      }
      nextA = outcome.nextA;
      s.disconnect();
      const KvdbCheckResult check = kvdbCheck(options.db);
      ASSERT_EQ(check.problems, std::vector<std::string>{});
    }
    EXPECT_GT(kills, 0) << "no child was killed in the middle of its work";
    EXPECT_FALSE(rows.empty()) << "the workload kept records";
  }
  EXPECT_GT(severalLive, 0) << "no kill left several transactions open";
}

}  // namespace

namespace {

// A fatal exit inside a transaction (a key longer than the index manager
// takes) leaves its notes at the log's end: the reopen keeps the commit
// before it and nothing of the transaction.
TEST(KillHarness, AFatalExitInsideATransactionLeavesOnlyTheCommittedWork) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  std::map<int, int32_t> roots;
  ASSERT_NO_FATAL_FAILURE(makeIndexRoots(options.db, &roots));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    Session s{options.db};
    if (!s.connect() || !s.enter(roots)) ::_exit(kChildFailed);
    Workload w{s, {}, std::mt19937(5), 1, fds[1], {}};
    // Five creates commit; then a transaction of creates ends in the fatal.
    if (s.transaction(kTxnBegin) != 0) ::_exit(kChildFailed);
    for (int i = 0; i < 5; ++i) {
      if (!w.change()) ::_exit(kChildFailed);
    }
    for (const Message& m : w.changes) w.send(m);
    if (s.transaction(kTxnCommit) != 0) ::_exit(kChildFailed);
    w.send({kCommitDone, 0, 0, {}});
    w.changes.clear();
    if (s.transaction(kTxnBegin) != 0) ::_exit(kChildFailed);
    for (int i = 0; i < 3; ++i) {
      if (!w.change()) ::_exit(kChildFailed);
    }
    for (Message m : w.changes) {
      m.kind = kErase;  // never committed: must not be found (sent for the ids)
      w.send(m);
    }
    DsmKey key{};
    key.index = 2401;
    key.length = 201;
    std::fill(key.key, key.key + 204, uint8_t{7});
    key.key[0] = key.key[1] = 201;  // the stored layout's lengths
    // The call ends in the fatal exit; the process then ends without a close.
    EXPECT_NE(dsmKeyCreate(s.context, &key, 20, w.rows.begin()->first, nullptr), 0);
    ::_exit(s.log.find(kMsgCxKeyLength) != nullptr ? 0 : kChildFailed);
  }
  ::close(fds[1]);
  std::vector<Message> received;
  Message m;
  while (::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) received.push_back(m);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), kChildFailed);
  Rows committed;
  std::vector<int64_t> unfinished;
  for (const Message& r : received) {
    if (r.kind == kPut) committed[r.id] = r.row;
    if (r.kind == kErase) unfinished.push_back(r.id);
  }
  ASSERT_EQ(committed.size(), 5u);
  ASSERT_EQ(unfinished.size(), 3u);
  Session s{options.db};
  ASSERT_TRUE(s.connect()) << messages(s.log);
  ASSERT_TRUE(s.enter(roots));
  EXPECT_EQ(compare(s, committed), "");
  for (const int64_t id : unfinished) {
    if (committed.count(id) != 0) continue;  // an update of a committed record: compared above
    Bytes out(200);
    DsmRecordDesc d{id, 0, out.data(), 0, static_cast<uint32_t>(out.size())};
    EXPECT_NE(dsmRecordGet(s.context, &d, 0), 0) << "record " << id << " of the unfinished transaction";
  }
  s.disconnect();
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

// Sequences: committed creates and values survive a kill; an unfinished
// transaction's create, delete and change are taken back, and the cache
// the reopen loads equals the `_Sequence` records (seen again after a
// second, clean reopen).
DsmSequence sequence(const char* name, int32_t initial, int32_t maximum, int32_t increment) {
  DsmSequence d{};
  d.initial = initial;
  d.maximum = maximum;
  d.increment = increment;
  d.number = -1;
  std::strncpy(d.name, name, sizeof d.name - 1);
  return d;
}

TEST(KillHarness, SequencesAfterAKillEqualTheirRecords) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.metaSchema = true;
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const std::vector<DsmSequence> committed = {sequence("ORDERS", 0, 1000, 1), sequence("INVOICES", 10, 500, 5),
                                              sequence("$PDC_A", 0, 100000, 1)};
  const pid_t child = ::fork();
  if (child == 0) {
    Session s{options.db};
    if (!s.connect() || s.transaction(kTxnBegin) != 0) ::_exit(kChildFailed);
    for (DsmSequence d : committed) {
      if (dsmSeqCreate(s.context, &d) != 0) ::_exit(kChildFailed);
    }
    // Values drawn before a commit are durable with it (the log is written
    // in order).
    int32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (dsmSeqGetValue(s.context, 0, 0, &v) != 0) ::_exit(kChildFailed);
    }
    if (s.transaction(kTxnCommit) != 0) ::_exit(kChildFailed);
    if (s.transaction(kTxnBegin) != 0) ::_exit(kChildFailed);
    DsmSequence extra = sequence("EXTRA", 0, 10, 1);
    DsmSequence changed = sequence("INVOICES", 0, 99, 3);
    changed.number = 1;
    if (dsmSeqCreate(s.context, &extra) != 0 || dsmSeqDelete(s.context, 0) != 0 ||
        dsmSeqUpdate(s.context, &changed) != 0) {
      ::_exit(kChildFailed);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Killed by its own SIGKILL, not by an abort or a fault on the way.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  for (int reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    Session s{options.db};
    ASSERT_TRUE(s.connect()) << messages(s.log);
    for (int number = 0; number < static_cast<int>(committed.size()); ++number) {
      const DsmSequence& want = committed[static_cast<size_t>(number)];
      const int expected = number < 2 ? number : 1000;
      int found = -1;
      EXPECT_EQ(dsmSeqGetID(s.context, want.name, &found), 0) << want.name;
      EXPECT_EQ(found, expected);
      DsmSequence info{};
      info.number = static_cast<int16_t>(expected);
      EXPECT_EQ(dsmSeqInfo(s.context, &info), 0);
      EXPECT_EQ(info.initial, want.initial);
      EXPECT_EQ(info.maximum, want.maximum);
      EXPECT_EQ(info.increment, want.increment);
    }
    int found = -1;
    EXPECT_EQ(dsmSeqGetID(s.context, "EXTRA", &found), -1214);
    int32_t v = 0;
    ASSERT_EQ(dsmSeqGetValue(s.context, 0, 1, &v), 0);
    EXPECT_EQ(v, 5) << "next values are never taken back";
    s.disconnect();
  }
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

// A "$" sequence made first also makes the first sequence block; after a
// kill, the redo links both blocks back in their order, and a user sequence
// made after the reopen takes the first number.
TEST(KillHarness, ADollarSequenceMadeFirstSurvivesAKill) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.metaSchema = true;
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const pid_t child = ::fork();
  if (child == 0) {
    Session s{options.db};
    DsmSequence first = sequence("$PDC_FIRST", 7, 1000, 1);
    if (!s.connect() || s.transaction(kTxnBegin) != 0 || dsmSeqCreate(s.context, &first) != 0 ||
        s.transaction(kTxnCommit) != 0) {
      ::_exit(kChildFailed);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  Session s{options.db};
  ASSERT_TRUE(s.connect()) << messages(s.log);
  int found = -1;
  EXPECT_EQ(dsmSeqGetID(s.context, "$PDC_FIRST", &found), 0);
  EXPECT_EQ(found, 1000);
  int32_t v = 0;
  ASSERT_EQ(dsmSeqGetValue(s.context, 1000, 0, &v), 0);
  EXPECT_EQ(v, 8);
  ASSERT_EQ(s.transaction(kTxnBegin), 0);
  DsmSequence user = sequence("USER", 0, 10, 1);
  EXPECT_EQ(dsmSeqCreate(s.context, &user), 0);
  EXPECT_EQ(user.number, 0);
  ASSERT_EQ(s.transaction(kTxnCommit), 0);
  s.disconnect();
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

}  // namespace

namespace {

// ---- Roll-forward from a backup -------------------------------------------
//
// The database is made with after-imaging on (three after-image areas: two
// small fixed extents, so that runs switch extents, and a variable one) and closed; a copy of its files but the
// after-image extents is the backup. A child runs the workload and is
// killed. "Losing the disk" deletes every file but the after-image
// extents; the backup is put back in place and rolled forward through the
// extents: it must hold exactly the acknowledged commits (the one in flight
// fully or not at all). Then the killed database itself (not lost) is
// recovered, which gives the after-image log the notes it lacked, and a
// roll-forward of the backup through the extents as they are then must
// equal the recovered database.

using Files = std::map<std::string, std::string>;

bool afterImageExtent(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext.size() >= 3 && ext[1] == 'a' && std::isdigit(static_cast<unsigned char>(ext[2])) != 0;
}

// The files of the database's directory (the after-image extents too when
// asked), as bytes.
Files takeFiles(const std::filesystem::path& dir, bool withAfterImage) {
  Files out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || (!withAfterImage && afterImageExtent(entry.path()))) continue;
    if (entry.path().extension() == ".lk" || entry.path().extension() == ".lg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

void putFiles(const Files& files) {
  for (const auto& [path, bytes] : files) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The lost disk: every file but the after-image extents goes, then the
// backup is put back.
void loseAndRestore(const std::filesystem::path& dir, const Files& backup) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!afterImageExtent(entry.path())) std::filesystem::remove(entry.path());
  }
  putFiles(backup);
}

// The after-image extents that hold notes, in their sequence.
std::vector<std::string> extentsInSequence(const std::filesystem::path& dir) {
  std::map<uint32_t, std::string> bySequence;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!afterImageExtent(entry.path())) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const size_t block = bytes.size() >= 2048 ? 1024 : 0;
    if (block == 0) continue;
    const AiExtentHeader h = aiExtentHeaderLoad(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + block, kAiExtentHeader));
    if (h.state != kAiStateEmpty) bySequence[h.sequence] = entry.path().string();
  }
  std::vector<std::string> out;
  for (const auto& [sequence, path] : bySequence) out.push_back(path);
  return out;
}

// Which of the model's states the database holds: the acknowledged one or
// the one with the commit in flight; empty when neither.
std::optional<Rows> heldState(Session& s, const Outcome& outcome, std::string* difference) {
  *difference = compare(s, outcome.committed);
  if (difference->empty()) return outcome.committed;
  if (outcome.inFlight && compare(s, *outcome.inFlight).empty()) return *outcome.inFlight;
  return std::nullopt;
}

TEST(KillHarness, RollForwardOfABackupHoldsEveryAcknowledgedCommit) {
  const int seeds = std::max(2, seedsAsked() / 2);
  int switched = 0, reappended = 0;
  for (int n = 0; n < seeds; ++n) {
    // Odd seeds: two users, both inside transactions at the kill, their
    // notes forced into the before-image log and not the after-image log.
    const auto seed = static_cast<uint32_t>(77001 + 2 * n);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.blockSize = 1024;
    // Fixed extents of 15 log blocks: a run of a second or so fills them.
    options.aiExtents = {{true, 16}, {true, 16}, {false, 0}};
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    std::map<int, int32_t> roots;
    ASSERT_NO_FATAL_FAILURE(makeIndexRoots(options.db, &roots));
    const Files backup = takeFiles(dir.path(), false);
    const Outcome outcome = killChild(options.db, roots, {}, 1, seed, 0, 2000, 100000);
    const Files killed = takeFiles(dir.path(), true);
    if (extentsInSequence(dir.path()).size() > 1) ++switched;

    // The disk lost right after the kill.
    loseAndRestore(dir.path(), backup);
    std::vector<std::string> lines;
    ASSERT_EQ(kvdbRollForward(options.db, extentsInSequence(dir.path()), &lines), 0)
        << ::testing::PrintToString(lines);
    {
      Session s{options.db};
      ASSERT_TRUE(s.connect()) << messages(s.log);
      ASSERT_TRUE(s.enter(roots));
      std::string difference;
      EXPECT_TRUE(heldState(s, outcome, &difference).has_value())
          << "neither the acknowledged state (" << difference << ") nor with the commit in flight";
      s.disconnect();
    }
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});

    // The killed database itself recovered: the after-image log gets the
    // notes it lacked, and the roll-forward then equals it.
    putFiles(killed);
    std::optional<Rows> recovered;
    {
      Session s{options.db};
      ASSERT_TRUE(s.connect()) << messages(s.log);
      ASSERT_TRUE(s.enter(roots));
      std::string difference;
      recovered = heldState(s, outcome, &difference);
      ASSERT_TRUE(recovered.has_value()) << difference;
      reappended += s.log.findFormat("%BCrash recovery gave the after-image log the %l notes it lacked.") ? 1 : 0;
      s.disconnect();
    }
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
    loseAndRestore(dir.path(), backup);
    lines.clear();
    ASSERT_EQ(kvdbRollForward(options.db, extentsInSequence(dir.path()), &lines), 0)
        << ::testing::PrintToString(lines);
    {
      Session s{options.db};
      ASSERT_TRUE(s.connect()) << messages(s.log);
      ASSERT_TRUE(s.enter(roots));
      EXPECT_EQ(compare(s, *recovered), "") << "the roll-forward differs from the recovered database";
      s.disconnect();
    }
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
  }
  EXPECT_GT(switched, 0) << "no run filled an after-image extent";
  EXPECT_GT(reappended, 0) << "no recovery gave the after-image log notes it lacked";
}

}  // namespace

namespace {

// The two-phase harness's child reports each step: the transaction whose
// commit or prepare it is about to ask for, then its acknowledgement.
enum : int32_t {
  kTwoPhaseReady = 0,
  kTwoPhaseCommitAsked = 1,
  kTwoPhaseCommitDone = 2,
  kTwoPhasePrepareAsked = 3,
  kTwoPhasePrepared = 4
};
struct TwoPhaseStep {
  int32_t kind;
  int32_t transaction;
};

constexpr uint32_t kFakeCommits = 1000000;  // numbers written into the ring beforehand
constexpr int kRingBlocks = 3;

std::vector<uint32_t> ringBlockNumbers(const std::string& db, int block) {
  std::ifstream in(db + (block < 2 ? ".t1" : ".t2"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>((block < 2 ? block + 1 : 1) * kTlBlockSize));
  std::vector<uint8_t> image(kTlBlockSize);
  in.read(reinterpret_cast<char*>(image.data()), kTlBlockSize);
  std::vector<uint32_t> out;
  for (int at = kTlHeader; at < tlBlockUsed(image); at += 4) out.push_back(loadLE32(image.data() + at));
  return out;
}

// The commits in the ring after the numbers written beforehand: the end of
// the last block, then the first block the ring wrapped to.
std::vector<uint32_t> ringCommits(const std::string& db) {
  std::vector<uint32_t> out;
  for (const int block : {kRingBlocks - 1, 0}) {
    for (const uint32_t n : ringBlockNumbers(db, block)) {
      if (n < kFakeCommits) out.push_back(n);
    }
  }
  return out;
}

// A coordinator database with two-phase commit on and its ring all but
// full, so that the commits of a run wrap it.
std::string makeCoordinator(const std::filesystem::path& dir) {
  KvdbCreateOptions options = blocktest::threeAreas(dir);
  options.tlExtents = {{true, 48}, {true, 32}};
  options.coordinator = "hub";
  std::string error;
  EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
  Session s{options.db};
  EXPECT_TRUE(s.connect()) << messages(s.log);
  EXPECT_EQ(dsmOperation(s.context, "two-phase", [&]() -> int {
              Note note = noteMake(kRlTlOn, kNoteRedo, kTlOnNoteBytes);
              noteSetU8(note, kTlOnEnable, 1);
              std::memcpy(note.bytes.data() + kTlOnNickname, "hub", 3);
              BufferControl* master = bmLockMasterBlock(s.context, kBmExclusive);
              rlWriteNote(s.context, note, master);
              bmReleaseBuffer(s.context, master);
              for (uint32_t n = 1; n <= kRingBlocks * kTlEntriesPerBlock - 20; ++n) {
                tlWriteCommit(s.context, kFakeCommits + n);
              }
              return 0;
            }),
            0);
  s.disconnect();
  return options.db;
}

// The child commits transactions as their coordinator (each with a
// record), and at a random one prepares for another coordinator and waits
// to be killed. After the kill: with a prepare acknowledged the open lists
// it (2038: number, coordinator, its number) and stops; otherwise it opens,
// and the ring holds exactly the acknowledged commits (and perhaps the one
// in flight), in order, across its wrap.
TEST(KillHarness, TwoPhaseCommitsAndPreparesSurviveAKillAtARandomMoment) {
  const int seeds = seedsAsked();
  int listed = 0, opened = 0;
  for (int n = 0; n < seeds; ++n) {
    const auto seed = static_cast<uint32_t>(5000 + n);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    kv::test::TempDir dir;
    const std::string db = makeCoordinator(dir.path());
    std::mt19937 random(seed);
    const uint32_t prepareAt = n % 2 == 0 ? 1 + random() % 3 : 0;  // even seeds prepare
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      Session s{db};
      if (!s.connect()) ::_exit(kChildFailed);
      auto report = [&](int32_t kind, int32_t transaction) {
        const TwoPhaseStep step{kind, transaction};
        if (::write(fds[1], &step, sizeof step) != static_cast<ssize_t>(sizeof step)) ::_exit(kChildFailed);
      };
      const Bytes row(60, 3);
      report(kTwoPhaseReady, 0);
      for (uint32_t t = 1;; ++t) {
        if (s.transaction(kTxnBegin) != 0) ::_exit(kChildFailed);
        int64_t id = 0;
        if (dsmOperation(s.context, "record", [&]() -> int {
              id = rmRecordCreate(s.context, dsmtest::kArea, 20, row, 0);
              return id > 0 ? 0 : -1;
            }) != 0) {
          ::_exit(kChildFailed);
        }
        const int32_t number = s.context->user->transaction;
        char coordinator[] = "chief";
        if (t == prepareAt) {
          int32_t theirs = 7000 + static_cast<int32_t>(t);
          report(kTwoPhasePrepareAsked, number);
          if (dsmTransaction(s.context, &s.level, kTxnPrepare, &theirs, coordinator) != 0) ::_exit(kChildFailed);
          report(kTwoPhasePrepared, number);
          for (;;) ::pause();
        }
        int32_t own = -1;
        if (dsmTransaction(s.context, &s.level, kTxnPrepare, &own, coordinator) != 0 || own != number) {
          ::_exit(kChildFailed);
        }
        report(kTwoPhaseCommitAsked, number);
        if (s.transaction(kTxnCommit) != 0) ::_exit(kChildFailed);
        report(kTwoPhaseCommitDone, number);
      }
    }
    ::close(fds[1]);
    // The delay runs from the child's connect, which takes its own time; a
    // child that prepares has time to reach its prepare.
    const auto delay = std::chrono::milliseconds((prepareAt != 0 ? 100 : 0) + random() % 300);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<TwoPhaseStep> steps;
    bool killed = false;
    for (;;) {
      if (!killed && deadline && std::chrono::steady_clock::now() >= *deadline) killed = ::kill(child, SIGKILL) == 0;
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, killed ? 1000 : 5) < 0) break;
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      TwoPhaseStep step{};
      const ssize_t got = ::read(fds[0], &step, sizeof step);
      if (got != static_cast<ssize_t>(sizeof step)) break;
      if (step.kind == kTwoPhaseReady) deadline = std::chrono::steady_clock::now() + delay;
      steps.push_back(step);
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    std::vector<uint32_t> acknowledged;
    std::optional<uint32_t> inFlight, prepared, preparing;
    for (const TwoPhaseStep& step : steps) {
      const auto number = static_cast<uint32_t>(step.transaction);
      if (step.kind == kTwoPhaseCommitAsked) inFlight = number;
      if (step.kind == kTwoPhaseCommitDone) {
        acknowledged.push_back(number);
        inFlight.reset();
      }
      if (step.kind == kTwoPhasePrepareAsked) preparing = number;
      if (step.kind == kTwoPhasePrepared) prepared = number;
    }
    Session s{db};
    const bool connected = s.connect();
    const envtest::Message* inDoubt = s.log.find(kMsgInDoubt);
    if (prepared || (preparing && inDoubt != nullptr)) {
      // The prepare reached the log: the open lists it and stops.
      EXPECT_FALSE(connected);
      ASSERT_NE(inDoubt, nullptr) << messages(s.log);
      const uint32_t number = prepared ? *prepared : *preparing;
      EXPECT_EQ(inDoubt->numbers, (std::vector<int64_t>{number, 7000 + prepareAt}));
      EXPECT_EQ(inDoubt->texts, std::vector<std::string>{"chief"});
      EXPECT_NE(s.log.find(kMsgInDoubtResolve), nullptr);
      EXPECT_NE(s.log.find(kMsgInDoubtDatabase), nullptr);
      s.disconnect();
      ++listed;
      continue;
    }
    ASSERT_TRUE(connected) << messages(s.log);
    s.disconnect();
    const std::vector<uint32_t> ring = ringCommits(db);
    std::vector<uint32_t> withInFlight = acknowledged;
    if (inFlight) withInFlight.push_back(*inFlight);
    EXPECT_TRUE(ring == acknowledged || ring == withInFlight)
        << ::testing::PrintToString(ring) << " against " << ::testing::PrintToString(withInFlight);
    EXPECT_EQ(kvdbCheck(db).problems, std::vector<std::string>{});
    ++opened;
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(listed, 0);
}

// A user that leaves with a prepared transaction leaves it to its
// coordinator: the disconnect neither backs it out nor marks the database
// closed, and the next open lists it.
TEST(KillHarness, APreparedTransactionOutlivesTheDisconnect) {
  kv::test::TempDir dir;
  const std::string db = makeCoordinator(dir.path());
  int32_t number = 0;
  {
    Session s{db};
    ASSERT_TRUE(s.connect()) << messages(s.log);
    ASSERT_EQ(s.transaction(kTxnBegin), 0);
    ASSERT_EQ(dsmOperation(s.context, "record", [&]() -> int {
                return rmRecordCreate(s.context, dsmtest::kArea, 20, Bytes(40, 1), 0) > 0 ? 0 : -1;
              }),
              0);
    number = s.context->user->transaction;
    int32_t theirs = 42;
    char coordinator[] = "chief";
    ASSERT_EQ(dsmTransaction(s.context, &s.level, kTxnPrepare, &theirs, coordinator), 0);
    s.disconnect();
    EXPECT_EQ(s.log.find(kMsgPreparedBackout), nullptr) << messages(s.log);
  }
  Session again{db};
  EXPECT_FALSE(again.connect());
  const envtest::Message* listed = again.log.find(kMsgInDoubt);
  if (listed == nullptr) again.disconnect();
  ASSERT_NE(listed, nullptr) << messages(again.log);
  EXPECT_EQ(listed->numbers, (std::vector<int64_t>{number, 42}));
  again.disconnect();
}

}  // namespace
