// The processes of the multi-process tests; never installed. The system
// itself includes no database broker: this one stands in for it.
//
//   kv_test_broker broker <db>   opens the database as its broker, prints
//       "ready", then every second cleans up the user slots whose process
//       has ended ("freed <n>" for each round that freed any) and closes
//       the database cleanly on SIGTERM ("closed <status>"); when the
//       shutdown state has become 2 it prints "shutdown" and closes then.
//   kv_test_broker client <db>   attaches as a self-service client and
//       prints "attached <user number>", or "refused" when the connect
//       fails; then reads commands from standard input: "ping" answers
//       "pong"; "table <number> <area>" enters a table in the object cache
//       ("entered <status>"); "read <table> <record id>" reads a record
//       without a lock ("record <status> <length> <sum of its bytes>");
//       "lock <table> <record id>" asks for an exclusive record lock and
//       waits for it ("locked <status>"); "request <table> <record id>
//       <flags> <kind>" asks once without waiting ("requested <status>");
//       "wait" waits for the request that was queued ("waited <status>");
//       "release <table> <record id>" releases a record lock ("released
//       <status>"); "releaseall" frees every lock of the client
//       ("released");
//       "timeout <seconds>" sets the lock-wait time-out and polls every
//       second ("timeout <status>"); "index
//       <number> <area> <root> <attributes>" enters an index ("entered
//       <status>"); "begin", "commit" and "undo" run the transaction
//       ("txn <status>"); "keyadd" and "keydelete <index> <integer value>
//       <table> <record id>" add or remove an index entry, waiting while
//       another transaction holds the key ("keyadded <status>",
//       "keydeleted <status>"); "create <table> <byte>..." creates a
//       record of those bytes ("created <status> <record id>"); "latch
//       <number>" takes a latch and keeps it ("latched"); "name <text>"
//       sets the user name ("named <status>"); "work <seed>
//       <transactions> <index> <record id>..." runs random transactions on
//       table 20 (below); "seqdraw <sequence> <count> <file>" draws next
//       values in transactions of 100, every tenth backed out, writing
//       each value to the file ("drawn <status>"); "seqset <sequence>
//       <value>" sets the value in a committed transaction ("seqset
//       <status>"); "seqcurrent <sequence>" reads the current value
//       ("current <status> <value>"); "quit" (or the end of the input)
//       disconnects and ends.
//   kv_test_broker client <db> <process kind>   the same with the process
//       kind word set (tag 81; 0xA04 attaches as the replication agent,
//       which does not wait for the login semaphore); for the plug-in
//       manager: "pmregister <id>" ("registered <handle>"), "pmstatus
//       <id>" ("status <value>"), "pmsetstatus <slot> <status>"
//       ("statusset <result>"), "pmsend <handle> <kind> <value> <text>"
//       ("sent <result>"), "pmrecv <handle>" ("received <result> <kind>
//       <value> <text>"), "pmallow" ("allowed"), "pmunregister"
//       ("unregistered <result>").
//
// The random work: records of table 20 hold a key (field 2, entered in the
// non-unique integer index given), a version (field 3) and the writer's
// mark (field 4). A transaction creates records, changes the key or the
// mark of known ones (the record ids given and the ones it created),
// deletes some of the ones it created (so that no client keeps the id of a
// record another deleted, which a create may give out again), each change
// raising the version, and commits or (one in four) backs out; a lock wait that times out backs it out too. Every
// commit prints its changes: "log c|u <at> <record id> <key> <version>
// <mark>" and "log d <at> <record id>", where <at> is the monotonic clock
// (ns) read while the record's lock is held, so that the changes of one
// record id (deleted and created again too) sort in the order they were
// made; at the end "worked <commits> <backouts> <timeouts>".
//
// Every storage-manager message is printed as "message <number>" (a
// formatted one as "text <format>").
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstring>
#include <ctime>
#include <iostream>
#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/om/shared_open.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "dbaccess/wait_double.h"

namespace {

constexpr int kAccessBroker = 1;
constexpr int kAccessSelfService = 2;
constexpr int kBrokerConnectFlags = kConnectOpen | kConnectLogs;
constexpr int kTagLockWaitTimeout = 1000001;

int printMessage(void*, int kind, const char*, int number, MsgArgs args) {
  if (kind == kMessageFormat && args.size() > 0 && args[0].kind == MsgArgKind::Text) {
    std::printf("text %s\n", args[0].text);
  } else {
    std::printf("message %d\n", number);
  }
  std::fflush(stdout);
  return 0;
}

DsmContext* newContext(const std::string& db, int access) {
  DsmContext* context = nullptr;
  if (dsmContextCreate(&context) != 0) return nullptr;
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(printMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, access);
  dsmContextSetLong(context, kTagBufferCount, 64);
  return context;
}

// The stored key of one integer value on an index.
DsmKey integerKey(int index, int32_t value) {
  DsmKey key{};
  const std::vector<uint8_t> stored = keyStoredIntegers(index, {value});
  key.index = static_cast<int16_t>(index);
  key.length = static_cast<int16_t>(stored.size() - 3);
  std::copy(stored.begin(), stored.end(), key.key);
  key.key[0] = key.key[1] = static_cast<uint8_t>(key.length);
  return key;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

constexpr int kWorkTable = 20;

std::string now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::to_string(int64_t{t.tv_sec} * 1000000000 + t.tv_nsec);
}

struct WorkRecord {
  int32_t key = 0;
  int32_t version = 0;
  int32_t mark = 0;
};

std::vector<uint8_t> workImage(const WorkRecord& r) {
  std::vector<uint8_t> image(200);
  int size = 0;
  recRecordInit(kWorkTable, image.data(), static_cast<int>(image.size()), &size, 4);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 2, 0, r.key, 0);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 3, 0, r.version, 0);
  recPutLONG(image.data(), static_cast<int>(image.size()), &size, 4, 0, r.mark, 0);
  image.resize(static_cast<size_t>(size));
  return image;
}

// The record under an exclusive lock: 0, 1 when it is gone (another's
// delete), else the failing status.
int workRead(DsmContext* context, int64_t id, WorkRecord* out) {
  const LockKey key{kWorkTable, id};
  if (const int status = dsmCall(context, [&]() -> int { return lkRequestAndWait(context, &key, kLockX, "work"); });
      status != 0) {
    return status;
  }
  std::vector<uint8_t> image(200);
  DsmRecordDesc record{id, kWorkTable, image.data(), 0, static_cast<uint32_t>(image.size())};
  if (dsmRecordGet(context, &record, 0) != 0) return 1;
  int indicator = 0;
  recGetLONG(image.data(), 2, 0, &out->key, &indicator);
  recGetLONG(image.data(), 3, 0, &out->version, &indicator);
  recGetLONG(image.data(), 4, 0, &out->mark, &indicator);
  return 0;
}

// One random transaction: its log lines, or the status that ended it.
int workTransaction(DsmContext* context, std::mt19937& random, int index, std::vector<int64_t>& known,
                    std::vector<int64_t>& own, int32_t mark, std::vector<std::string>* lines) {
  const int operations = 1 + static_cast<int>(random() % 3);
  // Changes of existing records, in ascending record order (so that the
  // work never deadlocks itself), after the creates.
  std::vector<std::pair<int64_t, int>> chosen;
  int creates = 0;
  for (int n = 0; n < operations; ++n) {
    const int kind = static_cast<int>(random() % 4);  // 0 create, 1 mark, 2 key, 3 delete
    if (kind == 0) {
      ++creates;
    } else if (kind == 3 && !own.empty()) {
      chosen.emplace_back(own[random() % own.size()], kind);
    } else if (kind != 3) {
      chosen.emplace_back(known[random() % known.size()], kind);
    }
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               chosen.end());
  auto write = [&](int64_t id, const WorkRecord& r, bool create) -> int {
    std::vector<uint8_t> image = workImage(r);
    DsmRecordDesc record{id, kWorkTable, image.data(), static_cast<uint32_t>(image.size()), 0};
    const int status = create ? dsmRecordCreate(context, &record, 0) : dsmRecordUpdate(context, &record, 0, "work");
    if (status == 0 && create) {
      known.push_back(record.recordId);
      own.push_back(record.recordId);
      lines->push_back("log c " + now() + " " + std::to_string(record.recordId) + " " + std::to_string(r.key) + " " +
                       std::to_string(r.version) + " " + std::to_string(r.mark));
    } else if (status == 0) {
      lines->push_back("log u " + now() + " " + std::to_string(id) + " " + std::to_string(r.key) + " " +
                       std::to_string(r.version) + " " + std::to_string(r.mark));
    }
    return status == 0 ? 0 : status;
  };
  auto keyChange = [&](bool add, int32_t value, int64_t id) -> int {
    DsmKey key = integerKey(index, value);
    return add ? dsmKeyCreate(context, &key, kWorkTable, id, "work") : dsmKeyDelete(context, &key, kWorkTable, id, 0, "work");
  };
  for (int n = 0; n < creates; ++n) {
    const WorkRecord r{static_cast<int32_t>(random() % 100), 1, mark};
    if (const int status = write(0, r, true); status != 0) return status;
    if (const int status = keyChange(true, r.key, known.back()); status != 0) return status;
  }
  for (const auto& [id, kind] : chosen) {
    WorkRecord r;
    const int read = workRead(context, id, &r);
    if (read == 1) continue;
    if (read != 0) return read;
    ++r.version;
    r.mark = mark;
    if (kind == 3) {
      if (const int status = keyChange(false, r.key, id); status != 0) return status;
      DsmRecordDesc record{id, kWorkTable, nullptr, 0, 0};
      if (const int status = dsmRecordDelete(context, &record, 0, "work"); status != 0) return status;
      lines->push_back("log d " + now() + " " + std::to_string(id));
      known.erase(std::find(known.begin(), known.end(), id));
      own.erase(std::find(own.begin(), own.end(), id));
      continue;
    }
    if (kind == 2) {
      if (const int status = keyChange(false, r.key, id); status != 0) return status;
      r.key = static_cast<int32_t>(random() % 100);
      if (const int status = keyChange(true, r.key, id); status != 0) return status;
    }
    if (const int status = write(id, r, false); status != 0) return status;
  }
  return 0;
}

// Next values of a sequence, 100 a transaction, every tenth transaction
// backed out (its values are not given back); the first failing status.
int seqDraw(DsmContext* context, int sequence, int count, const std::string& file) {
  std::ofstream out(file);
  int level = 0;
  for (int drawn = 0, transaction = 0; drawn < count; ++transaction) {
    if (const int status = dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr); status != 0) return status;
    for (int n = 0; n < 100 && drawn < count; ++n, ++drawn) {
      int32_t value = 0;
      if (const int status = dsmSeqGetValue(context, sequence, 0, &value); status != 0) return status;
      out << value << '\n';
    }
    const int end = transaction % 10 == 9 ? kTxnUndo : kTxnCommit;
    if (const int status = dsmTransaction(context, &level, end, nullptr, nullptr); status != 0 && end == kTxnCommit) {
      return status;
    }
  }
  return out ? 0 : -1;
}

void work(DsmContext* context, std::istringstream& words) {
  unsigned seed = 0;
  int transactions = 0;
  int index = 0;
  words >> seed >> transactions >> index;
  std::vector<int64_t> known;
  std::vector<int64_t> own;
  for (int64_t id = 0; words >> id;) known.push_back(id);
  std::mt19937 random(seed);
  int level = 0;
  int commits = 0;
  int backouts = 0;
  int timeouts = 0;
  for (int n = 0; n < transactions; ++n) {
    dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr);
    std::vector<std::string> lines;
    const int32_t mark = static_cast<int32_t>(seed) * 10000 + n;
    const std::vector<int64_t> knownBefore = known;
    const std::vector<int64_t> ownBefore = own;
    const int status = workTransaction(context, random, index, known, own, mark, &lines);
    if (status != 0 || random() % 4 == 0) {
      dsmTransaction(context, &level, kTxnUndo, nullptr, nullptr);
      known = knownBefore;
      own = ownBefore;
      ++(status != 0 ? timeouts : backouts);
      continue;
    }
    if (const int ended = dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr); ended != 0) {
      say("commit failed " + std::to_string(ended));
      continue;
    }
    ++commits;
    for (const std::string& line : lines) say(line);
  }
  say("worked " + std::to_string(commits) + " " + std::to_string(backouts) + " " + std::to_string(timeouts));
}

int runBroker(const std::string& db) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  DsmContext* context = newContext(db, kAccessBroker);
  if (!context || dsmUserConnect(context, "broker", kBrokerConnectFlags) != 0) {
    if (context) dsmContextDelete(context);
    say("refused");
    return 1;
  }
  say("ready");
  const timespec second{1, 0};
  while (sigtimedwait(&stop, nullptr, &second) < 0) {
    int freed = 0;
    dsmCall(context, [&]() -> int {
      freed = dbCleanupGoneUsers(context);
      return 0;
    });
    if (freed > 0) say("freed " + std::to_string(freed));
    if (dsmCtxShutdownState(context) == 2) {
      // A dead process held a latch: the database shuts down (the close
      // leaves it for the next opener's crash recovery).
      say("shutdown");
      break;
    }
  }
  const int status = dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  say("closed " + std::to_string(status));
  return status == 0 ? 0 : 1;
}

// The plug-in manager's commands; false for another verb.
bool pluginCommand(DsmContext* context, const std::string& verb, std::istringstream& words) {
  PmContext* pm = pmContextOf(context);
  if (verb == "pmregister") {
    int32_t id = 0;
    words >> id;
    say("registered " + std::to_string(pmRegister(pm, id)));
  } else if (verb == "pmstatus") {
    int32_t id = 0;
    words >> id;
    say("status " + std::to_string(pmPluginStatus(pm, id)));
  } else if (verb == "pmsetstatus") {
    int slot = 0;
    int32_t status = 0;
    words >> slot >> status;
    say("statusset " + std::to_string(pmSetPluginStatus(pm, slot, status)));
  } else if (verb == "pmsend") {
    int32_t handle = 0;
    int kind = 0, value = 0;
    std::string text;
    words >> handle >> kind >> value >> text;
    uint8_t body[kPmBodyBytes] = {};
    std::memcpy(body, text.data(), std::min(text.size(), sizeof body - 1));
    say("sent " + std::to_string(pmSendMsg(pm, handle, kind, value, body)));
  } else if (verb == "pmrecv") {
    int32_t handle = 0;
    words >> handle;
    int kind = 0, value = 0;
    uint8_t body[kPmBodyBytes + 1] = {};
    const int status = pmRecvMsg(pm, handle, &kind, &value, body);
    say("received " + std::to_string(status) + " " + std::to_string(kind) + " " + std::to_string(value) + " " +
        reinterpret_cast<const char*>(body));
  } else if (verb == "pmallow") {
    pmAllowConnections(pm);
    say("allowed");
  } else if (verb == "pmunregister") {
    say("unregistered " + std::to_string(pmUnregister(pm, 0)));
  } else {
    return false;
  }
  return true;
}

int runClient(const std::string& db, int processKind) {
  // Lock waits poll through the runtime's wait routine; its double stands
  // in for it here (the polling mode, as without a host callback).
  dvzfake::waitDoubleReset();
  DsmContext* context = newContext(db, kAccessSelfService);
  if (context && processKind != 0) dsmContextSetLong(context, 81, processKind);
  if (!context || dsmUserConnect(context, "client", kConnectServerless) != 0) {
    if (context) dsmContextDelete(context);
    say("refused");
    return 1;
  }
  say("attached " + std::to_string(context->user->userNumber));
  int level = 0;
  std::string command;
  while (std::getline(std::cin, command) && command != "quit") {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (pluginCommand(context, verb, words)) {
    } else if (verb == "ping") {
      say("pong");
    } else if (verb == "name") {
      std::string name;
      words >> name;
      say("named " + std::to_string(dsmUserSetName(context, name.c_str(), nullptr)));
    } else if (verb == "table") {
      int table = 0;
      int area = 0;
      words >> table >> area;
      const int status = dsmCall(context, [&]() -> int {
        return omCacheInsert(context, kOmTable, table, ObjectDescriptor{area, 0, 0, 0, 0, 0});
      });
      say("entered " + std::to_string(status));
    } else if (verb == "lock") {
      LockKey key{};
      words >> key.table >> key.recordId;
      const int status = dsmCall(context, [&]() -> int {
        return lkRequestAndWait(context, &key, kLockX, "record");
      });
      say("locked " + std::to_string(status));
    } else if (verb == "timeout") {
      // The lock-wait time-out (seconds) and the test's short poll of 1 s.
      int seconds = 0;
      words >> seconds;
      usrSetLockWaitPollMs(1000);
      say("timeout " + std::to_string(dsmContextSetLong(context, kTagLockWaitTimeout, seconds)));
    } else if (verb == "request") {
      LockKey key{};
      int flags = 0;
      int kind = 0;
      words >> key.table >> key.recordId >> flags >> kind;
      const int status = dsmCall(context, [&]() -> int {
        return lkLockRequest(context, &key, flags, kind, "request", nullptr);
      });
      say("requested " + std::to_string(status));
    } else if (verb == "index") {
      int number = 0;
      int area = 0;
      int32_t root = 0;
      int attributes = 0;
      words >> number >> area >> root >> attributes;
      const int status = dsmCall(context, [&]() -> int {
        return omCacheInsert(context, kOmIndex, number, ObjectDescriptor{area, 0, root, attributes, 0, 0});
      });
      say("entered " + std::to_string(status));
    } else if (verb == "begin" || verb == "commit" || verb == "undo") {
      const int code = verb == "begin" ? kTxnBegin : verb == "commit" ? kTxnCommit : kTxnUndo;
      say("txn " + std::to_string(dsmTransaction(context, &level, code, nullptr, nullptr)));
    } else if (verb == "keyadd" || verb == "keydelete") {
      int index = 0;
      int32_t value = 0;
      int table = 0;
      int64_t id = 0;
      words >> index >> value >> table >> id;
      DsmKey key = integerKey(index, value);
      const int status = verb == "keyadd" ? dsmKeyCreate(context, &key, table, id, "key")
                                          : dsmKeyDelete(context, &key, table, id, 0, "key");
      say((verb == "keyadd" ? "keyadded " : "keydeleted ") + std::to_string(status));
    } else if (verb == "create") {
      // A record of one byte per value given.
      int table = 0;
      std::vector<uint8_t> image;
      words >> table;
      for (int value = 0; words >> value;) image.push_back(static_cast<uint8_t>(value));
      DsmRecordDesc record{0, table, image.data(), static_cast<uint32_t>(image.size()), 0};
      const int status = dsmRecordCreate(context, &record, 0);
      say("created " + std::to_string(status) + " " + std::to_string(record.recordId));
    } else if (verb == "work") {
      work(context, words);
    } else if (verb == "seqdraw") {
      int sequence = 0;
      int count = 0;
      std::string file;
      words >> sequence >> count >> file;
      say("drawn " + std::to_string(seqDraw(context, sequence, count, file)));
    } else if (verb == "seqset") {
      int sequence = 0;
      int32_t value = 0;
      words >> sequence >> value;
      dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr);
      const int status = dsmSeqSetValue(context, sequence, value);
      dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr);
      say("seqset " + std::to_string(status));
    } else if (verb == "seqcurrent") {
      int sequence = 0;
      words >> sequence;
      int32_t value = 0;
      const int status = dsmSeqGetValue(context, sequence, 1, &value);
      say("current " + std::to_string(status) + " " + std::to_string(value));
    } else if (verb == "latch") {
      int latch = 0;
      words >> latch;
      dsmCall(context, [&]() -> int {
        latchLock(context, latch);
        return 0;
      });
      say("latched");
    } else if (verb == "wait") {
      const int status = dsmCall(context, [&]() -> int { return lkWaitForLock(context, 1, "wait"); });
      say("waited " + std::to_string(status));
    } else if (verb == "release") {
      LockKey key{};
      words >> key.table >> key.recordId;
      const int status = dsmCall(context, [&]() -> int { return lkRecordRelease(context, &key); });
      say("released " + std::to_string(status));
    } else if (verb == "releaseall") {
      dsmCall(context, [&]() -> int {
        lkReleaseAllUserLocks(context, 0);
        return 0;
      });
      say("released");
    } else if (verb == "read") {
      int table = 0;
      int64_t id = 0;
      words >> table >> id;
      std::vector<uint8_t> image(4000);
      DsmRecordDesc record{id, table, image.data(), 0, static_cast<uint32_t>(image.size())};
      const int status = dsmRecordGet(context, &record, 0);
      const long sum = std::accumulate(image.begin(), image.begin() + record.length, 0L);
      say("record " + std::to_string(status) + " " + std::to_string(record.length) + " " +
          std::to_string(sum));
    }
  }
  const int status = dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  say("left " + std::to_string(status));
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kv_test_broker broker|client <db> [process kind]\n");
    return 2;
  }
  const std::string role = argv[1];
  if (role == "broker") return runBroker(argv[2]);
  if (role == "client") return runClient(argv[2], argc == 4 ? static_cast<int>(std::stol(argv[3], nullptr, 0)) : 0);
  return 2;
}
