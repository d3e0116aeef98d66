// A generated database served by the stand-in server's engine mode: a
// client connects, makes an index, creates, finds, updates and deletes
// records with their keys, uses a sequence, commits and undoes; the
// database then checks clean and holds exactly the committed rows. And the
// faults the stand-in injects into those requests.
#include <fstream>
#include <map>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/runtime/records.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"
#include "net_fixture.h"
#include "tests/devevoza_dbmgr_om/processes/broker_process.h"
#include "tests/support/driver_loader.h"
#include "tests/support/run_command.h"

namespace nettest {
namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

constexpr int kCustomer = 1;  // the generated schema's first table

// A database made by the generator with one user table.
struct EngineDb {
  kv::test::TempDir dir;
  std::string db;
  EngineDb() {
    db = (dir.path() / "sales").string();
    const std::string schema = (dir.path() / "sales.df").string();
    std::ofstream(schema) << "TABLE customer\nFIELD cust-num integer\nFIELD name character\n"
                             "INDEX cust-num UNIQUE PRIMARY ON cust-num\n";
    const auto made = kv::test::run_command({KV_KVDB, "create", db, "--schema", schema});
    EXPECT_EQ(made.exit_code, 0) << made.output;
  }
  kv::test::CommandResult check() const { return kv::test::run_command({KV_KVDB, "check", db}); }
};

// A customer record: cust-num and a second integer (its version), in the
// stored form the stand-in program makes (this program links no record
// format of its own).
Bytes customer(int32_t number, int32_t version) {
  static std::map<std::pair<int32_t, int32_t>, Bytes> made;
  Bytes& image = made[{number, version}];
  if (!image.empty()) return image;
  const auto printed = kv::test::run_command(
      {KV_STANDIN_SERVER, "--record", std::to_string(kCustomer), std::to_string(number), std::to_string(version)});
  EXPECT_EQ(printed.exit_code, 0);
  for (size_t at = 0; at + 1 < printed.output.size() && printed.output[at] != '\n'; at += 2)
    image.push_back(static_cast<uint8_t>(std::stoi(printed.output.substr(at, 2), nullptr, 16)));
  return image;
}

// The key of a cust-num on the index; `high` closes it with the highest
// marker, so that it brackets the value's entries.
KeyValue numberKey(int index, int32_t number, bool high = false) {
  KeyValue key{};
  key.capacity = kKeyValueMax;
  EXPECT_EQ(keyStructInit(&key, index, high ? 2 : 1, 0), 0);
  ValueCell cell{};
  cellSetScalar(&cell, kTypeInteger, number);
  BracketComponent component;
  EXPECT_EQ(keyEncodeComponent(&component, &cell, nullptr, nullptr), 0);
  const KeyComponent value{component.length, component.kind, component.flags, component.bytes};
  EXPECT_EQ(keyStructAppend(&key, &value, 1), 0);
  if (high) {
    const KeyComponent marker{0, kKeyAscending, kKeyCompHighest, nullptr};
    EXPECT_EQ(keyStructAppend(&key, &marker, 2), 0);
  }
  return key;
}

// The host's lock-wait callback of the waiting session: its texts, and
// what it does on its first call.
struct Contention {
  static inline std::vector<std::string> texts;
  static inline void (*onFirstCall)() = nullptr;
  static int waitRound(int, const char* holder, const char* place) {
    texts.push_back(std::string(holder) + "|" + place);
    usleep(20'000);  // the host's own round of waiting
    if (texts.size() == 1 && onFirstCall) onFirstCall();
    return -1;
  }
};

class NetEngine : public NetTest {
 protected:
  // Connects and logs in connection n to the stand-in.
  void connect(const StandIn& server, int n = kConn) {
    ASSERT_EQ(ncsOpen(n, kNcsConnect, argsFor(server.service())), 0);
    NcsSession session;
    ASSERT_EQ(ncsLogin(n, "/db/sales", session), 0);
    ASSERT_EQ(ncsServerInfo(n, session), 0);
  }
  int makeIndex() {
    NcStorageObject index{};
    index.number = 0;
    index.value = -1;      // any free number
    index.kind = 0;        // the table's area
    index.byte = 2;        // an index
    index.value2 = kCustomer;
    index.value3 = 1;      // unique
    EXPECT_EQ(ncrObjectCreate(kConn, index), 0);
    return index.value;
  }
  // The record the index gives for the number: its id, or 0.
  uint32_t find(int index, int32_t number, Bytes* image = nullptr, uint8_t lock = 0, int n = kConn) {
    const KeyValue low = numberKey(index, number);
    const KeyValue high = numberKey(index, number, true);
    NcRecordRequest request;
    request.code = kNcrBracket;
    request.indexNumber = static_cast<uint16_t>(index);
    request.maxRecord = 1000;
    request.lockFlags = lock;
    request.key = &low;
    request.highKey = &high;
    int16_t cursor = -1;
    request.cursor = &cursor;
    Bytes scratch;
    NcRecordTarget target;
    target.image = image ? image : &scratch;
    target.limit = 1000;
    const int status = ncrRecord(n, request, &target);
    ncrCursorRelease(n, &cursor, kCustomer);
    return status > 0 ? target.recordId : 0;
  }
  // Every record of the table, in index order.
  std::vector<Bytes> records(int index) {
    std::vector<Bytes> out;
    int16_t cursor = -1;
    for (int code = kNcrBracket; out.size() < 100; code = kNcrBracket3) {
      NcRecordRequest request;
      request.code = code;
      request.indexNumber = static_cast<uint16_t>(index);
      request.maxRecord = 1000;
        request.cursor = &cursor;
      Bytes image;
      NcRecordTarget target;
      target.image = &image;
      target.limit = 1000;
      if (ncrRecord(kConn, request, &target) <= 0) break;
      out.push_back(image);
    }
    ncrCursorRelease(kConn, &cursor, kCustomer);
    return out;
  }
  int create(int index, int32_t number) {
    uint32_t id = 0;
    const Bytes image = customer(number, 1);
    if (const int status = ncrCreate(kConn, kCustomer, image, &id); status != 0) return status;
    const KeyValue key = numberKey(index, number);
    EXPECT_EQ(ncrKey(kConn, true, id, kCustomer, key), 0);
    return static_cast<int>(id);
  }
  int commit() {
    ncrTransactionEnd(kConn, 83, 0, false, -2, nullptr);
    return ncrPhaseCollect(kConn, 2, false, nullptr);
  }
};

TEST_F(NetEngine, ASessionWorksOnAServedDatabaseWhichThenChecksClean) {
  EngineDb made;
  int index = 0;
  {
    StandIn server({"--engine", made.db});
    connect(server);
    ncrBegin(kConn);
    index = makeIndex();
    ASSERT_GT(index, 0);
    for (int32_t number : {10, 20, 30}) ASSERT_GT(create(index, number), 0);
    ASSERT_EQ(commit(), 0);

    // Find, update, delete.
    Bytes image;
    const uint32_t twenty = find(index, 20, &image);
    ASSERT_GT(twenty, 0u);
    EXPECT_EQ(image, customer(20, 1));
    ncrBegin(kConn);
    EXPECT_EQ(ncrUpdate(kConn, twenty, kCustomer, customer(20, 2)), 0);
    const uint32_t thirty = find(index, 30);
    ASSERT_GT(thirty, 0u);
    EXPECT_EQ(ncrKey(kConn, false, thirty, kCustomer, numberKey(index, 30)), 0);
    EXPECT_EQ(ncrDelete(kConn, thirty, kCustomer), 0);
    ASSERT_EQ(commit(), 0);

    // A sequence gives the next number; a transaction undone leaves nothing.
    NcSequenceDefinition sequence{};
    sequence.values[0] = 100;
    sequence.values[1] = 1;
    sequence.values[2] = 100000;
    sequence.values[3] = 5;
    sequence.value16 = -1;
    std::memcpy(sequence.text, "NEXT-CUST", 10);
    ncrBegin(kConn);
    EXPECT_GE(ncrSequenceDefine(kConn, sequence), 0);
    ASSERT_EQ(commit(), 0);
    int32_t next = 0;
    ncrBegin(kConn);
    EXPECT_EQ(ncrSequenceByName(kConn, 2, "NEXT-CUST", &next), 0);
    EXPECT_EQ(next, 105);  // the initial value is the current one
    ASSERT_GT(create(index, next), 0);
    ASSERT_EQ(commit(), 0);
    ncrBegin(kConn);
    ASSERT_GT(create(index, 999), 0);
    EXPECT_EQ(ncrTransactionEnd(kConn, kNcEndUndo, 0, false, -2, nullptr), 0);

    // The update stayed; the deleted and the undone records are gone.
    EXPECT_EQ(records(index), (std::vector<Bytes>{customer(10, 1), customer(20, 2), customer(105, 1)}));
    // A query cursor over 10..100 returns every record of its bracket (the
    // server filters nothing); its next requests continue it.
    const KeyValue low = numberKey(index, 10);
    const KeyValue high = numberKey(index, 100, true);
    NcQueryCursor cursor;
    cursor.mode = 0x20;
    cursor.query.low = &low;
    cursor.query.high = &high;
    std::vector<Bytes> walked;
    for (int round = 0; round < 5; ++round) {
      Bytes record;
      NcRecordTarget target;
      target.image = &record;
      target.limit = 1000;
      if (ncrQueryNext(kConn, cursor, 0, false, target) <= 0) break;
      walked.push_back(record);
    }
    EXPECT_EQ(walked, (std::vector<Bytes>{customer(10, 1), customer(20, 2)}));
    EXPECT_EQ(cursor.mode, 0x08);
    ncrCursorRelease(kConn, &cursor.id, kCustomer);
    // With a prefetch list the first reply brings the rest of the bracket.
    NcQueryCursor all;
    all.query.low = &low;
    all.query.high = &high;
    Bytes first;
    std::vector<NcPrefetched> prefetched;
    NcRecordTarget target;
    target.image = &first;
    target.limit = 1000;
    target.prefetch = &prefetched;
    EXPECT_GT(ncrQueryNext(kConn, all, 0, false, target), 0);
    EXPECT_EQ(first, customer(10, 1));
    ASSERT_EQ(prefetched.size(), 1u);
    EXPECT_EQ(prefetched[0].image, customer(20, 2));
    EXPECT_TRUE(prefetched[0].fresh);
    ncrCursorRelease(kConn, &all.id, kCustomer);
    EXPECT_EQ(ncsPool()->inUse, 0u);
    EXPECT_TRUE(LostCalls::calls.empty());
    ncsDisconnect(kConn, kNcsReasonNormal);
    server.log("closed");  // the server process has closed the database
  }
  const auto checked = made.check();
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  // Served again, the database holds the committed rows only.
  StandIn again({"--engine", made.db});
  connect(again);
  EXPECT_EQ(records(index), (std::vector<Bytes>{customer(10, 1), customer(20, 2), customer(105, 1)}));
  ncsDisconnect(kConn, kNcsReasonNormal);
}

// The stand-in's faults on a fetch of a served record: each damaged
// answer ends that database's work with its message, and another database
// of the session goes on; a slow or fragmented answer is read whole.
TEST_F(NetEngine, FaultsEndOnlyTheirDatabase) {
  EngineDb made;
  int index = 0;
  uint32_t id = 0;
  {
    StandIn single({"--engine", made.db});
    connect(single);
    ncrBegin(kConn);
    index = makeIndex();
    id = static_cast<uint32_t>(create(index, 5));
    ASSERT_EQ(commit(), 0);
    ncsDisconnect(kConn, kNcsReasonNormal);
    single.log("closed");
  }
  const struct {
    std::vector<std::string> switches;
    bool works;
    int64_t message;  // the client's message, 0 for none
    uint32_t lost;
  } cases[] = {
      {{"--fragment", "1"}, true, 0, 0},
      {{"--delay-ms", "300"}, true, 0, 0},
      {{"--drop-mid", "70"}, false, kMsgReadFailed, kNclTransportError},
      {{"--shutdown", "70:5"}, false, kMsgShutdownNotice, kNclConnectionEnded},
      {{"--oversize", "70"}, false, kMsgReadFailed, kNclTransportError},
  };
  StandIn healthy({});
  constexpr int kOther = kConn + 1;
  ASSERT_EQ(ncsOpen(kOther, kNcsConnect, argsFor(healthy.service())), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches[0]);
    std::vector<std::string> switches = {"--engine", made.db, "--conn", "1"};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    StandIn server(switches);
    connect(server);
    dvzfake::reset();
    LostCalls::calls.clear();
    NcRecordRequest fetch;
    fetch.code = kNcrFetch;
    fetch.recordId = id;
    fetch.maxRecord = 1000;
    fetch.callerValue = kCustomer;
    Bytes image;
    NcRecordTarget target;
    target.image = &image;
    target.limit = 1000;
    const int result = ncrRecord(kConn, fetch, &target);
    if (c.works) {
      EXPECT_EQ(image, customer(5, 1));
      EXPECT_TRUE(LostCalls::calls.empty());
    } else {
      EXPECT_EQ(result, kNcNoReply);
      EXPECT_EQ(LostCalls::calls, (std::vector<std::pair<int, uint32_t>>{{kConn, c.lost}}));
      const auto numbers = messages();
      EXPECT_NE(std::find(numbers.begin(), numbers.end(), c.message), numbers.end());
    }
    EXPECT_EQ(ncsPool()->inUse, 0u);
    ncsDisconnect(kConn, kNcsReasonNormal);
    NcsMessage* probe = ncsRequestGet(kNcsLocalSize + 40);
    probe->setCode(kNcrProbe);
    NcsMessage* reply = nclSendRecv(kOther, probe);
    EXPECT_NE(reply, nullptr);
    ncsMsgRelease(reply);
    condClearBits();
  }
  ncsDisconnect(kOther, kNcsReasonNormal);
}

TEST_F(NetEngine, ASingleUserDatabaseServesOneClientAtATime) {
  EngineDb made;
  StandIn server({"--engine", made.db});
  connect(server);
  constexpr int kSecond = kConn + 1;
  ASSERT_EQ(ncsOpen(kSecond, kNcsConnect, argsFor(server.service())), 0);
  NcsSession session;
  EXPECT_NE(ncsLogin(kSecond, "/db/sales", session), 0);
  ncsDisconnect(kSecond, kNcsReasonNormal);
  ncsDisconnect(kConn, kNcsReasonNormal);
}

TEST_F(NetEngine, ARecordHeldByAnotherSessionIsWaitedForOrCancelled) {
  EngineDb made;
  int index = 0;
  {
    StandIn single({"--engine", made.db});
    connect(single);
    ncrBegin(kConn);
    index = makeIndex();
    ASSERT_GT(create(index, 7), 0);
    ASSERT_EQ(commit(), 0);
    ncsDisconnect(kConn, kNcsReasonNormal);
    single.log("closed");
  }
  brokertest::Process broker("broker", made.db);
  ASSERT_TRUE(broker.expect("ready").has_value());
  StandIn server({"--engine", made.db, "--self-service"});
  constexpr int kOther = kConn + 1;
  connect(server, kConn);
  connect(server, kOther);
  dvzfake::esql_session(true)->lockWait = &Contention::waitRound;

  // The first session holds the record; the second waits until it commits.
  ncrBegin(kConn);
  ASSERT_GT(find(index, 7, nullptr, kLockExclusive), 0u);
  Contention::texts.clear();
  Contention::onFirstCall = [] {
    ncrTransactionEnd(kConn, 83, 0, true, -2, nullptr);
  };
  Bytes image;
  ncrBegin(kOther);
  EXPECT_GT(find(index, 7, &image, kLockExclusive, kOther), 0u);
  EXPECT_EQ(image, customer(7, 1));
  ASSERT_FALSE(Contention::texts.empty());
  EXPECT_EQ(Contention::texts[0], "user,1|table 1");
  ncrTransactionEnd(kOther, 83, 0, true, -2, nullptr);

  // An interrupt while waiting cancels the request; the session goes on.
  ncrBegin(kConn);
  ASSERT_GT(find(index, 7, nullptr, kLockExclusive), 0u);
  Contention::texts.clear();
  Contention::onFirstCall = [] { condSetBit02(); };
  ncrBegin(kOther);
  EXPECT_EQ(find(index, 7, nullptr, kLockExclusive, kOther), 0u);
  EXPECT_EQ(Contention::texts.size(), 1u);
  EXPECT_TRUE(LostCalls::calls.empty());
  condClearBits();
  ncrTransactionEnd(kConn, 83, 0, true, -2, nullptr);
  EXPECT_GT(find(index, 7, nullptr, kLockExclusive, kOther), 0u);
  ncrTransactionEnd(kOther, 83, 0, true, -2, nullptr);

  // Without a host to ask, a wait longer than -lkwtmo (at least 60 s) is
  // cancelled; the session goes on.
  dvzfake::esql_session(false);
  DbConnectRecord settings;
  settings.options["-lkwtmo"] = "30";
  dbctxSetCurrent(&settings);
  ncrBegin(kConn);
  ASSERT_GT(find(index, 7, nullptr, kLockExclusive), 0u);
  const int64_t before = FakeClock::ms;
  ncrBegin(kOther);
  EXPECT_EQ(find(index, 7, nullptr, kLockExclusive, kOther), 0u);
  // 60 s of waiting, then the rounds until the cancel's acknowledgement;
  // far from the 1800 s without the setting.
  EXPECT_GE(FakeClock::ms - before, 60'000);
  EXPECT_LT(FakeClock::ms - before, 300'000);
  EXPECT_TRUE(LostCalls::calls.empty());
  condClearBits();
  ncrTransactionEnd(kConn, 83, 0, true, -2, nullptr);
  EXPECT_GT(find(index, 7, nullptr, kLockExclusive, kOther), 0u);
  ncrTransactionEnd(kOther, 83, 0, true, -2, nullptr);
  dbctxSetCurrent(nullptr);
  EXPECT_EQ(ncsPool()->inUse, 0u);
  ncsDisconnect(kOther, kNcsReasonNormal);
  ncsDisconnect(kConn, kNcsReasonNormal);
  // Both server processes leave the database before its broker closes it.
  for (int round = 0; round < 100 && server.log("closed").size() < 2; ++round) usleep(50'000);
  broker.kill(SIGTERM);
  EXPECT_TRUE(broker.expect("closed 0").has_value());
}

// The access layer's DEVEVOZA type over a database the stand-in serves:
// the slot connect goes through the network client, and the entries of
// the connected slot send their requests.
class NetRemoteDb : public NetEngine {
 protected:
  void SetUp() override {
    NetEngine::SetUp();
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    ASSERT_EQ(dbSlotsInit(1), 0);
    // The server's code page converts through the build tree's table file.
    cpTablesReset();
    dblangReset();
    ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
  }
  void TearDown() override {
    dbExitAllTypes(0);
    dbSlotsReset();
    dblangReset();
    cpTablesReset();
    dbctxSetCurrent(nullptr);
    NetEngine::TearDown();
  }
};

TEST_F(NetRemoteDb, ASlotConnectsToTheServerAndItsEntriesSendRequests) {
  EngineDb made;
  StandIn server({"--engine", made.db});
  DbConnectRecord record;
  record.logicalName = "sales";
  record.dbName = made.db;
  record.dbType = "DEVEVOZA";
  record.hostName = "127.0.0.1";
  record.serviceName = server.service();
  DbConnEntry entry{};
  std::snprintf(entry.logicalName, sizeof entry.logicalName, "sales");
  std::snprintf(entry.typeName, sizeof entry.typeName, "DEVEVOZA");
  const int slot = dbConnectSlot(&record, &record.block, &entry, 0, 0);
  ASSERT_GT(slot, 0);
  EXPECT_TRUE(record.remote);
  EXPECT_EQ(record.protocolVersion, kNcsVersion);
  EXPECT_EQ(record.dsm, nullptr);  // nothing local
  DbTypeRecord* type = dbtypeDevevoza();
  dbPushCurrent(slot);
  EXPECT_EQ(dbEntryOf<kTypeTransactionBegin>(type)(), 0);
  NcSequenceDefinition sequence{};
  sequence.values[0] = 10;
  sequence.values[1] = 1;
  sequence.values[2] = 1000;
  sequence.values[3] = 1;
  sequence.value16 = -1;
  std::memcpy(sequence.text, "NEXT-ID", 8);
  EXPECT_GE(ncrSequenceDefine(slot, sequence), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase2Send>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase2Finish>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypeTransactionBegin>(type)(), 0);
  int32_t value = 0;
  EXPECT_EQ(dbEntryOf<kTypeSequenceByName>(type)(2, "next-id", &value), 0);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(dbEntryOf<kTypePhase2Send>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase2Finish>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypeLogWrite>(type)("a line", 0), 0);
  EXPECT_EQ(dbEntryOf<kTypeDatabaseState>(type)(nullptr), 0);
  DbTransactionRecord info{};
  EXPECT_EQ(dbEntryOf<kTypeTransactionInfo>(type)(&info), 0);
  EXPECT_EQ(dbEntryOf<kTypeSequenceTouch>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypeCursorDelete>(type)(5), 0);
  // The schema stamp: read from a zero stamp; refused by a server too old.
  const struct {
    int version;
    int64_t stamp;
    int result;
  } stamps[] = {{905, 0, 0}, {42, 0, kDbServerTooOld}, {901, 77, kDbServerTooOld}};
  for (const auto& c : stamps) {
    record.protocolVersion = c.version;
    int64_t stamp = c.stamp;
    EXPECT_EQ(dbEntryOf<kTypeSchemaStamp>(type)(&stamp), c.result) << c.version;
  }
  record.protocolVersion = kNcsVersion;

  // The record entries: a create, a write, a lock and its release, which
  // rides with the delete after it.
  Bytes bytes = customer(1, 1);
  picb image{};
  image.data = bytes.data();
  image.length = static_cast<int16_t>(bytes.size() - 1);  // the end byte follows
  BufferDesc buffer{};
  buffer.table = kCustomer;
  buffer.image = &image;
  EXPECT_EQ(dbEntryOf<kTypeTransactionBegin>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypeRecordCreate>(type)(&buffer), 0);
  EXPECT_GT(buffer.recordId, 0);
  bytes = customer(1, 2);
  image.data = bytes.data();
  EXPECT_EQ(dbEntryOf<kTypeRecordWrite>(type)(&buffer), 0);
  // A key for the record on an index of the table, then its fetch.
  NcStorageObject index{};
  index.value = -1;
  index.byte = 2;
  index.value2 = kCustomer;
  index.value3 = 1;
  ASSERT_EQ(ncrObjectCreate(slot, index), 0);
  KeyValue key = numberKey(index.value, 1);
  EXPECT_EQ(dbEntryOf<kTypeKeyCreate>(type)(&buffer, &key), 0);
  uint8_t room[kImageHeaderSize + 256] = {};
  picb request{};
  request.size = sizeof room;
  request.data = room;
  buffer.requestImage = &request;
  EXPECT_EQ(dbEntryOf<kTypeRecordFetch>(type)(&buffer, buffer.recordId, 0, nullptr), static_cast<int>(bytes.size()));
  EXPECT_EQ(Bytes(room, room + bytes.size()), bytes);
  EXPECT_EQ(dbEntryOf<kTypeKeyDelete>(type)(&buffer, &key), 0);
  EXPECT_EQ(dbEntryOf<kTypeObjectLock>(type)(&buffer, kLockExclusive, "customer"), 0);
  EXPECT_EQ(dbEntryOf<kTypeObjectUnlock>(type)(&buffer, 0, 0), 0);
  EXPECT_EQ(dbEntryOf<kTypeRecordDelete>(type)(&buffer), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase2Send>(type)(), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase2Finish>(type)(), 0);

  dbPopCurrent();
  EXPECT_EQ(dbdConnectionNumber(slot), 42);  // the login's
  EXPECT_EQ(dbdDisconnect(slot), 0);
  EXPECT_EQ(server.log("code=23 len=20 status=17").size(), 1u);
  EXPECT_EQ(server.log("conn=1 code=3 ").size(), 3u);  // the three commits
  for (const char* code : {"code=71 ", "code=73 ", "code=46 ", "code=70 ", "code=40 ", "code=115 ", "code=72 "})
    EXPECT_EQ(server.log(std::string("conn=1 ") + code).size(), 1u) << code;
  EXPECT_TRUE(server.log("conn=1 code=34 ").empty());  // the release rode with the delete
  EXPECT_TRUE(server.log("sent code=72 len=68 status=0").size() == 1u);
  EXPECT_EQ(server.log("code=20 ").size(), 1u);
  EXPECT_EQ(server.log("conn=1 code=69 ").size(), 1u);  // the refused ones send nothing
  EXPECT_EQ(server.log("conn=1 code=100 ").size(), 1u);
  EXPECT_EQ(server.log("conn=1 code=41 ").size(), 1u);
  EXPECT_EQ(ncsPool()->inUse, 0u);
}

TEST_F(NetRemoteDb, ARecordThatDoesNotDecodeEndsItsDatabase) {
  EngineDb made;
  StandIn server({"--engine", made.db, "--junk-record", "70"});
  DbConnectRecord record;
  record.logicalName = "sales";
  record.dbName = made.db;
  record.dbType = "DEVEVOZA";
  record.hostName = "127.0.0.1";
  record.serviceName = server.service();
  DbConnEntry entry{};
  std::snprintf(entry.logicalName, sizeof entry.logicalName, "sales");
  std::snprintf(entry.typeName, sizeof entry.typeName, "DEVEVOZA");
  const int slot = dbConnectSlot(&record, &record.block, &entry, 0, 0);
  ASSERT_GT(slot, 0);
  uint8_t room[kImageHeaderSize + 256] = {};
  picb request{};
  request.size = sizeof room;
  request.data = room;
  BufferDesc buffer{};
  buffer.table = kCustomer;
  buffer.requestImage = &request;
  dvzfake::reset();
  dbPushCurrent(slot);
  EXPECT_EQ(dbEntryOf<kTypeRecordFetch>(dbtypeDevevoza())(&buffer, 5, 0, nullptr), kNcNoReply);
  dbPopCurrent();
  const auto numbers = messages();
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), kMsgFieldBadType), numbers.end());
  EXPECT_EQ(ncsConnection(slot)->net.lost, 1);
  EXPECT_EQ(server.log("code=23 len=20 status=6").size(), 1u);  // ended as damaged
  EXPECT_EQ(ncsPool()->inUse, 0u);
  dbdDisconnect(slot);
}

}  // namespace KV_TEST_FILE_ID
}  // namespace nettest
