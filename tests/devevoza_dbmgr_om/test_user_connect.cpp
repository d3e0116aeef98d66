// The exported connect over a generated database: a single-user connect,
// work inside dsmTransaction through the record and index managers, the
// disconnect that closes the environment, a reconnect that sees the work,
// the database's log file with its date line and the open and close lines,
// a fatal message inside a call, the refused shared connect and the
// transaction actions' refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "devevoza/dbmgr/env/db_log.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
// Rows and index entries of the ordinary databases share this area, so request() can put it in
// every key request.
constexpr int kArea = 8;

// The session's part: every message is recorded and written to the
// database's log file as a line naming its number.
int logAndRecord(void* userData, int kind, const char* origin, int number, MsgArgs args) {
  // The callback gets back the untyped address stored under kTagUserData, so this cast must name
  // exactly the type of Connection::user.
  auto* connection = static_cast<std::pair<envtest::MessageLog*, DsmContext*>*>(userData);
  envtest::recordMessage(connection->first, kind, origin, number, args);
  const std::string text = "message " + std::to_string(number);
  // The context half of the pair is needed here: it tells dbLogWrite which database's log file
  // gets the line. The first test later searches the file for these "message N" lines.
  dbLogWrite(connection->second, text.c_str());
  return 0;
}

// A connection as the database access layer makes one: a context, its
// settings, a connect.
struct Connection {
  // Declared before user, because the initializer of user takes the address of log.
  envtest::MessageLog log;
  // The second half stays null until the constructor has created the context. The address of this
  // pair is handed to the context, so it must stay valid for as long as messages can arrive.
  std::pair<envtest::MessageLog*, DsmContext*> user{&log, nullptr};
  DsmContext* context = nullptr;
  // Every setting is made before any connect, as connect() itself passes only the name "sales" and
  // the flags. Access 3 is the default; the shared-connect test passes 2.
  Connection(const std::string& db, int access = 3, int biBuffers = 0) {
    EXPECT_EQ(dsmContextCreate(&context), 0);
    // Must be filled in before the first message arrives, since logAndRecord passes this pointer
    // straight to dbLogWrite.
    user.second = context;
    EXPECT_EQ(dsmContextSetVoidPointer(context, kTagUserData, &user), 0);
    EXPECT_EQ(dsmContextSetVoidFunction(context, kTagMessageCallback,
                                        reinterpret_cast<DsmVoidFunction>(logAndRecord)),
              0);
    EXPECT_EQ(dsmContextSetString(context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str()), 0);
    EXPECT_EQ(dsmContextSetLong(context, kTagEnvironmentKind, 4), 0);
    EXPECT_EQ(dsmContextSetLong(context, kTagAccessKind, access), 0);
    EXPECT_EQ(dsmContextSetLong(context, kTagBufferCount, 40), 0);
    // With biBuffers 0 both log tags stay unset and the connect runs with what it has by default.
    // Any other value also sets the threshold tag to 64.
    if (biBuffers) {
      EXPECT_EQ(dsmContextSetLong(context, kTagBiBuffers, biBuffers), 0);
      EXPECT_EQ(dsmContextSetLong(context, kTagBiThreshold, 64), 0);
    }
  }
  // Disconnects only if a user is still there, so a test may disconnect by itself or have its
  // connect refused. The context is deleted last, because the disconnect still works through it
  // and its messages still reach log.
  ~Connection() {
    if (context->user) dsmUserDisconnect(context, 0);
    EXPECT_EQ(dsmContextDelete(context), 0);
  }
  // A copy would hold pointers to the source's log and delete the same context a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int connect(int flags = kConnectSingleUser) { return dsmUserConnect(context, "sales", flags); }
};

// Only the low byte of the code reaches the 120 bytes of the row, so row(256) equals row(0). Tests
// with more rows than that have to tell them apart by record id.
Bytes row(uint16_t code) { return Bytes(120, static_cast<uint8_t>(code)); }
// Builds a four-byte key that ends in the code, high byte first, so that byte order is also
// numeric order: code 20 gives 3, 'k', 0, 20. The caller's kind is combined with kCxListEntry. For
// a find, id is passed as 0 and the answer comes back in recordId.
KeyRequest request(int kind, int32_t root, uint16_t code, uint32_t id) {
  KeyRequest r;
  r.flags = kind | kCxListEntry;
  r.key = {3, 'k', static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  r.recordId = id;
  r.area = kArea;
  r.root = root;
  return r;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the caller.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int32_t createRow(DsmContext* context, uint16_t code);
// Declared ahead because the first test calls it above its definition.
bool rowThere(DsmContext* context, int32_t id);

// Creates the database on construction. dir comes before options, since the options are built from
// its path. Declare a Made before the Connections that use it: they are then destroyed, and so
// disconnected, first.
struct Made {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  Made() {
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
  }
};

TEST(UserConnect, SingleUserWorkSurvivesTheCloseAndTheLogFileTellsIt) {
  Made made;
  int32_t root = 0;
  std::vector<int32_t> ids;
  int32_t undone = 0;
  {
    // 64 is the number of log buffers. Being non-zero, it also makes the constructor set the
    // threshold tag, which is checked below.
    Connection c(made.options.db, 3, 64);
    ASSERT_EQ(c.connect(), 0);
    ASSERT_NE(c.context->user, nullptr);
    EXPECT_EQ(dsmCtxFlag(c.context), 0);
    char name[64] = {};
    ASSERT_EQ(dsmContextGetString(c.context, kTagUserName, sizeof name, name), 0);
    char expected[64] = {};
    dbut_utuid(expected, sizeof expected);
    EXPECT_STREQ(name, expected) << "a single user is the operating system's user";
    ASSERT_NE(rlBiControl(), nullptr);
    EXPECT_GE(rlBiControl()->bufferCount, 64) << "tag 22 reached the log";
    const BiControl* log = rlBiControl();
    // The threshold is set in units of 1048576 bytes and kept in blocks, less one cluster. With
    // 8192-byte blocks, for example, 64 units are 67108864 bytes or 8192 blocks, and the expected
    // value is 8192 minus clusterBlocks.
    EXPECT_EQ(rlBiSettings().thresholdBlocks, 64 * 1048576 / log->blockSize - log->clusterBlocks)
        << "tag 60 reached the log";
    EXPECT_FALSE(rlBiSettings().stall);
    int savepoint = 0;
    ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), 0);
    // A second begin is refused and leaves the first transaction running: the work below goes on
    // in it and its commit returns 0.
    EXPECT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), kDsmTransactionActive);
    // The root number is kept outside this block, because the reconnect must find the keys under
    // the same root.
    root = cxNewRoot(c.context, kArea, 2100);
    for (uint16_t code = 1; code <= 20; ++code) {
      // One database is open, so the managers are called directly here, without the dsm frame that
      // createRow uses.
      const int32_t id = rmRecordCreate(c.context, kArea, kArea, row(code), 0);
      ASSERT_GT(id, 0);
      // The entry carries the id of the row just created, which lets the reconnect check that key
      // n leads to row n.
      KeyRequest k = request(kCxInsert, root, code, static_cast<uint32_t>(id));
      ASSERT_EQ(cxInsertEntry(c.context, &k, 0), 0);
      ids.push_back(id);
    }
    ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnCommit, nullptr, nullptr), 0);
    // Work backed out at the end leaves nothing.
    ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), 0);
    // The id is kept for two checks: the row must be gone right after the undo, and still be gone
    // after the reconnect.
    undone = rmRecordCreate(c.context, kArea, kArea, row(99), 0);
    ASSERT_GT(undone, 0);
    ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnUndo, nullptr, nullptr), 0);
    EXPECT_EQ(c.context->user->transaction, 0);
    EXPECT_FALSE(rowThere(c.context, undone)) << "backed out at once";
    // Disconnecting by hand lets the state after the close be examined while the context still
    // exists. The destructor then finds no user and skips its own disconnect.
    ASSERT_EQ(dsmUserDisconnect(c.context, 0), 0);
    EXPECT_EQ(c.context->user, nullptr);
    EXPECT_EQ(rlBiControl(), nullptr) << "the close took the log down";
    EXPECT_EQ(dsmCtxFlag(c.context), 1);
    EXPECT_NE(c.log.find(kMsgOpenLogin), nullptr);
    EXPECT_NE(c.log.find(kMsgCloseSingleUser), nullptr);
  }
  {
    Connection again(made.options.db);
    ASSERT_EQ(again.connect(), 0);
    for (size_t n = 0; n < ids.size(); ++n) {
      Bytes out(kRmRecordMax);
      const int length = rmRecordRead(again.context, kArea, ids[n], out);
      // A failed read returns a negative length. Clamping it to 0 leaves an empty vector that
      // differs from the expected row, where a plain cast to size_t would ask for an enormous
      // size.
      out.resize(static_cast<size_t>(std::max(length, 0)));
      EXPECT_EQ(out, row(static_cast<uint16_t>(n + 1)));
      // A bracket search takes its key in bracket and leaves key empty, so the built key is moved
      // over. The ids were stored from code 1 on: ids[0] belongs to code 1 and ids[19] to code 20.
      KeyRequest k = request(kCxFirst | kCxBracket, root, static_cast<uint16_t>(n + 1), 0);
      k.bracket = k.key;
      k.key.clear();
      EXPECT_EQ(cxFindKey(again.context, &k), 0);
      EXPECT_EQ(k.recordId, static_cast<uint32_t>(ids[n]));
    }
    Bytes out(kRmRecordMax);
    EXPECT_LT(rmRecordRead(again.context, kArea, undone, out), 0) << "the backed-out row is gone";
  }
  const std::string logText = readText(dbLogPath(made.options.db));
  // rfind with position 0 can match only at the very start, so the file has to begin with a
  // newline and 16 blanks.
  EXPECT_EQ(logText.rfind("\n" + std::string(16, ' '), 0), 0u) << "the date line comes first";
  EXPECT_NE(logText.find("message 451\n"), std::string::npos) << logText;
  EXPECT_NE(logText.find("message 334\n"), std::string::npos) << logText;
  // Each line begins with the time and a blank; a single user has no label.
  const size_t line = logText.find("message 451");
  // The time hh:mm:ss and its blank take 9 characters. Counting back from the message, the blank
  // is at line - 1, the seconds at line - 3 and line - 2, and the colon before them at line - 4.
  // This check also keeps those indexes inside the string.
  ASSERT_GE(line, 9u);
  EXPECT_EQ(logText[line - 1], ' ');
  EXPECT_EQ(logText[line - 4], ':');
}

// A fatal message ends the operation but not the connection: the frame returns its own status, and
// the user with its open transaction stays until the disconnect.
TEST(UserConnect, FatalMessageInsideACallReturnsAndTheUserStillDisconnects) {
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  int savepoint = 0;
  ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), 0);
  const int32_t root = cxNewRoot(c.context, kArea, 2100);
  // The bad insert has to run inside the frame, which turns the fatal message into kDsmFatalInCall
  // in place of the lambda's own result.
  const int status = dsmOperation(c.context, "dsmKeyCreate", [&]() -> int {
    KeyRequest k = request(kCxInsert, root, 1, 300);
    // 201 bytes is longer than the index manager accepts and raises kMsgCxKeyLength.
    k.key.assign(201, 'x');
    return cxInsertEntry(c.context, &k, 0);
  });
  EXPECT_EQ(status, kDsmFatalInCall);
  EXPECT_NE(c.log.find(kMsgCxKeyLength), nullptr);
  // The call count must be back at 0 although the call ended early, or the context would still
  // look busy to what follows.
  EXPECT_EQ(c.context->inCall, 0);
  EXPECT_EQ(dsmUserDisconnect(c.context, 0), 0);
  EXPECT_NE(c.log.find(kMsgBackoutAtCleanup), nullptr) << "the open transaction was backed out";
}

// After the refusal each trace of a connect is checked: the user, the environment's connect count
// and the log. The environment object itself is still there to be asked.
TEST(UserConnect, SharedConnectFailsWithNothingOpen) {
  Made made;
  Connection c(made.options.db, 2);
  EXPECT_EQ(c.connect(kConnectServerless), -1);
  EXPECT_NE(c.log.find(kMsgNotRunning), nullptr);
  EXPECT_EQ(c.context->user, nullptr);
  EXPECT_EQ(c.context->environment->connectCount, 0);
  EXPECT_EQ(rlBiControl(), nullptr);
}

TEST(UserConnect, MissingDatabaseFailsAndASecondUserOfASingleUserDatabaseIsRefused) {
  Made made;
  // The added letter names a database that was never created in the directory.
  Connection missing(made.options.db + "x");
  EXPECT_EQ(missing.connect(), -1);
  EXPECT_EQ(missing.context->user, nullptr);

  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  DsmContext* second = nullptr;
  // The copy shares the environment, so its connect meets the first user's single-user database.
  // It also takes over the callbacks, which is why the refusal is looked for in c.log.
  ASSERT_EQ(dsmContextCopy(c.context, &second, kCopyCallbacks | kCopyEnvironment), 0);
  EXPECT_EQ(dsmUserConnect(second, "sales", kConnectSingleUser), -1);
  EXPECT_NE(c.log.find(kMsgNoUserSlot), nullptr);
  // No Connection owns the copied context, so it is deleted by hand, while the one it was copied
  // from still exists.
  EXPECT_EQ(dsmContextDelete(second), 0);
}

TEST(UserConnect, TransactionActionsRefused) {
  struct Case {
    int action;
    // Whether a transaction is opened before the action. The same commit gives kDsmNoTransaction
    // without one and 0 with one.
    bool begin;
    int status;
  };
  const Case cases[] = {
      {kTxnCommit, false, kDsmNoTransaction},
      {kTxnUndo, false, kDsmNoTransaction},
      {7, false, kDsmUnknownAction},
      {kTxnSavepoint, true, kDsmBadSavepoint},  // savepoint 1 is not allowed
      {kTxnCommit, true, 0},
  };
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.action);
    // One variable serves both calls: the begin accepts the value 1, while the savepoint action
    // refuses it.
    int savepoint = 1;
    if (row.begin) {
      ASSERT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), 0);
    }
    EXPECT_EQ(dsmTransaction(c.context, &savepoint, row.action, nullptr, nullptr), row.status);
    // The refused savepoint leaves its transaction open. It is undone here so that the next row
    // starts without one.
    if (c.context->user->transaction) {
      int none = 0;
      dsmTransaction(c.context, &none, kTxnUndo, nullptr, nullptr);
    }
  }
  // A user that may not update changes nothing and is told so by nothing.
  ASSERT_EQ(dsmContextSetLong(c.context, 1000012, 1), 0);
  int savepoint = 0;
  EXPECT_EQ(dsmTransaction(c.context, &savepoint, kTxnBegin, nullptr, nullptr), 0);
  EXPECT_EQ(c.context->user->transaction, 0);
}

// Covers the null-pointer refusals, a change of the stamp, a round trip of the area control value,
// and who may undo all transactions.
TEST(UserConnect, SchemaStampAndTheOperationsNotBuiltYet) {
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  EXPECT_EQ(dsmSchemaGetStamp(c.context, nullptr), -1);
  int64_t before = -1;
  ASSERT_EQ(dsmSchemaGetStamp(c.context, &before), 0);
  // The put is given 0, yet what counts is that the next get differs from the value read before.
  ASSERT_EQ(dsmSchemaPutStamp(c.context, 0), 0);
  int64_t after = -1;
  ASSERT_EQ(dsmSchemaGetStamp(c.context, &after), 0);
  EXPECT_NE(after, before);

  // Starts at a value other than the 3 written, so a get that stored nothing would be noticed.
  int32_t control = -1;
  ASSERT_EQ(dbSetAreaControlLong(c.context, 3), 0);
  ASSERT_EQ(dbGetAreaControlLong(c.context, &control), 0);
  EXPECT_EQ(control, 3);
  EXPECT_EQ(dbGetAreaControlLong(c.context, nullptr), -1);

  // An ordinary user is refused; the same call returns 0 once userKind is changed below.
  EXPECT_EQ(dsmTransactionsUndoAll(c.context), kDsmNotReplicationAgent);
  // A replication agent's undo of every transaction: none is live here.
  c.context->user->userKind = 0xA00;
  EXPECT_EQ(dsmTransactionsUndoAll(c.context), 0);
  // Put back so that the destructor disconnects the same kind of user that connected.
  c.context->user->userKind = 0;
}

// A record created as the dsm record call will: inside the frame, so that
// the call works on its own database's log.
int32_t createRow(DsmContext* context, uint16_t code) {
  // The lambda returns a status to the frame, so the id leaves through this captured variable. If
  // the record is never created it stays 0, and callers therefore test for a value above 0. Begin
  // a transaction first, as the callers here do.
  int32_t id = 0;
  EXPECT_EQ(dsmOperation(context, "dsmRecordCreate", [&]() -> int {
              id = rmRecordCreate(context, kArea, kArea, row(code), 0);
              return 0;
            }),
            0);
  return id;
}

// Reads into a buffer of the largest record size and takes a positive length as present. A
// negative result, or a call that ends before the read returns, leaves the answer false.
bool rowThere(DsmContext* context, int32_t id) {
  bool there = false;
  dsmOperation(context, "dsmRecordGet", [&]() -> int {
    Bytes out(kRmRecordMax);
    there = rmRecordRead(context, kArea, id, out) > 0;
    return 0;
  });
  return there;
}

TEST(UserConnect, TwoDatabasesInOneProcessEachLogAndBackOutTheirOwnWork) {
  Made first;
  Made second;
  Connection a(first.options.db);
  Connection b(second.options.db);
  ASSERT_EQ(a.connect(), 0);
  ASSERT_EQ(b.connect(), 0);
  // Each environment must own its log. The two pointers have to differ before the interleaved work
  // below can mean anything.
  ASSERT_NE(a.context->environment->biLog, nullptr);
  ASSERT_NE(b.context->environment->biLog, a.context->environment->biLog);
  int none = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Interleaved: a's transaction stays open while b's runs.
    ASSERT_EQ(dsmTransaction(a.context, &none, kTxnBegin, nullptr, nullptr), 0);
    const int32_t inA = createRow(a.context, static_cast<uint16_t>(10 + round));
    ASSERT_EQ(dsmTransaction(b.context, &none, kTxnBegin, nullptr, nullptr), 0);
    const int32_t inB = createRow(b.context, static_cast<uint16_t>(20 + round));
    ASSERT_GT(inA, 0);
    ASSERT_GT(inB, 0);
    // Read after both creates and before either transaction ends, so it shows that b's work was
    // noted in b's own log.
    const uint64_t bNotes = b.context->environment->biLog->sequence;
    EXPECT_GT(bNotes, 0u);
    // Round 0 backs out a and commits b; round 1 the other way round.
    const bool undoA = round == 0;
    ASSERT_EQ(dsmTransaction(a.context, &none, undoA ? kTxnUndo : kTxnCommit, nullptr, nullptr), 0);
    ASSERT_EQ(dsmTransaction(b.context, &none, undoA ? kTxnCommit : kTxnUndo, nullptr, nullptr), 0);
    // Exactly one database keeps its row in each round. In round 0 the row with code 10 is gone
    // from a and the one with code 20 stays in b; in round 1 code 11 stays in a and code 21 is
    // gone from b.
    EXPECT_EQ(rowThere(a.context, inA), !undoA);
    EXPECT_EQ(rowThere(b.context, inB), undoA);
  }
  EXPECT_EQ(dsmUserDisconnect(a.context, 0), 0);
  // b goes on after a closed its log.
  ASSERT_EQ(dsmTransaction(b.context, &none, kTxnBegin, nullptr, nullptr), 0);
  // Creating and undoing a row after a's close shows that b's log can still be both written and
  // read back.
  const int32_t late = createRow(b.context, 30);
  ASSERT_EQ(dsmTransaction(b.context, &none, kTxnUndo, nullptr, nullptr), 0);
  EXPECT_FALSE(rowThere(b.context, late));
  EXPECT_EQ(dsmUserDisconnect(b.context, 0), 0);
  // Both logs are closed by now, so no current log may be left behind.
  EXPECT_EQ(rlBiControl(), nullptr);
}

TEST(UserConnect, TheFirstTransactionOfAFreshLogIsBackedOut) {
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  int none = 0;
  ASSERT_EQ(dsmTransaction(c.context, &none, kTxnBegin, nullptr, nullptr), 0);
  const int32_t id = createRow(c.context, 5);
  // Block 0 is a real position here. An undo that took 0 to mean "no notes" would leave the row in
  // place, and this check makes sure the test really meets that case.
  ASSERT_EQ(c.context->user->biBlock, 0) << "its notes are in the log's first block";
  ASSERT_EQ(dsmTransaction(c.context, &none, kTxnUndo, nullptr, nullptr), 0);
  EXPECT_FALSE(rowThere(c.context, id));
}

}  // namespace

namespace KV_TEST_FILE_ID {

constexpr int kTempArea = 6;

// Works like createRow but in the temporary database's area, and with 1 as the third argument
// where createRow repeats the area. The frame's status is dropped, so a failure shows only as an
// id of 0.
int32_t createTempRow(DsmContext* context, uint16_t code) {
  int32_t id = 0;
  dsmOperation(context, "dsmRecordCreate", [&]() -> int {
    id = rmRecordCreate(context, kTempArea, 1, row(code), 0);
    return 0;
  });
  return id;
}

bool tempRowThere(DsmContext* context, int32_t id) {
  bool there = false;
  dsmOperation(context, "dsmRecordGet", [&]() -> int {
    Bytes out(kRmRecordMax);
    there = rmRecordRead(context, kTempArea, id, out) > 0;
    return 0;
  });
  return there;
}

TEST(UserConnect, TemporaryDatabaseBacksOutItsWork) {
  // An ordinary database stays open through the whole test, so that work in the temporary one
  // could disturb its log if the two were mixed up.
  Made ordinary;
  Connection keep(ordinary.options.db);
  ASSERT_EQ(keep.connect(), 0);
  Connection temp("");
  ASSERT_EQ(temp.connect(kConnectTemporary), 0);
  // Copied into a string of its own, because it is used once more after the disconnect.
  const std::string file = temp.context->environment->path;
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the temporary file leaves its directory once it is open";
  EXPECT_NE(temp.context->environment->biLogMethods, keep.context->environment->biLogMethods);

  int none = 0;
  ASSERT_EQ(dsmTransaction(temp.context, &none, kTxnBegin, nullptr, nullptr), 0);
  std::vector<int32_t> ids;
  // 10000 rows of 120 bytes are 1200000 bytes of data in a single transaction, while the
  // connection asks for 40 buffers. Row contents repeat after 256 codes, so the ids are what is
  // checked afterwards.
  for (int n = 0; n < 10000; ++n) {
    const int32_t id = createTempRow(temp.context, static_cast<uint16_t>(n));
    ASSERT_GT(id, 0);
    ids.push_back(id);
  }
  ASSERT_EQ(dsmTransaction(temp.context, &none, kTxnUndo, nullptr, nullptr), 0);
  int left = 0;
  // Counted first and compared once, so a failed undo gives one message with the number of rows
  // left and not one message per row.
  for (int32_t id : ids) left += tempRowThere(temp.context, id) ? 1 : 0;
  EXPECT_EQ(left, 0) << "the table is empty again";

  // A savepoint backout keeps the work before the savepoint.
  // Savepoints are numbered from 2, each one above the last.
  ASSERT_EQ(dsmTransaction(temp.context, &none, kTxnBegin, nullptr, nullptr), 0);
  int savepoint = 2;
  ASSERT_EQ(dsmTransaction(temp.context, &savepoint, kTxnSavepoint, nullptr, nullptr), 0);
  // Created between savepoints 2 and 3, so an undo to 3 must keep it.
  const int32_t before = createTempRow(temp.context, 1);
  savepoint = 3;
  ASSERT_EQ(dsmTransaction(temp.context, &savepoint, kTxnSavepoint, nullptr, nullptr), 0);
  const int32_t after = createTempRow(temp.context, 2);
  // savepoint still holds 3, so only the row created after that savepoint is taken back.
  ASSERT_EQ(dsmTransaction(temp.context, &savepoint, kTxnUndoToSavepoint, nullptr, nullptr), 0);
  // Undoing to a savepoint does not end the transaction; the commit that follows is what keeps the
  // earlier row.
  EXPECT_NE(temp.context->user->transaction, 0);
  ASSERT_EQ(dsmTransaction(temp.context, &none, kTxnCommit, nullptr, nullptr), 0);
  EXPECT_TRUE(tempRowThere(temp.context, before));
  EXPECT_FALSE(tempRowThere(temp.context, after));

  // The ordinary database's log was left alone throughout.
  ASSERT_EQ(dsmTransaction(keep.context, &none, kTxnBegin, nullptr, nullptr), 0);
  // Created only after all the temporary work, to show that the ordinary log still takes notes and
  // backs them out.
  const int32_t kept = createRow(keep.context, 3);
  ASSERT_EQ(dsmTransaction(keep.context, &none, kTxnUndo, nullptr, nullptr), 0);
  EXPECT_FALSE(rowThere(keep.context, kept));

  ASSERT_EQ(dsmUserDisconnect(temp.context, 0), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing is left at the close";
}

}  // namespace

#include "devevoza/dbmgr/om/mandatory_fields.h"

namespace KV_TEST_FILE_ID {

// Entries are put by a template and fetched either by its second value, the table, when
// kMandatoryByTable is given, or by its first value, the key, when it is not.
TEST(UserConnect, MandatoryFieldsEnteredOnceAndFoundByTableOrKey) {
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  // A non-null marker that is never dereferenced. Only a get that writes nullptr itself can pass
  // the check below.
  MandatoryEntry* entry = reinterpret_cast<MandatoryEntry*>(1);
  ASSERT_EQ(dsmMandatoryFieldsGet(c.context, &entry, 500, 7, kMandatoryByTable, 0, nullptr), 0);
  EXPECT_EQ(entry, nullptr) << "no table yet";

  const uint8_t fields[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  // Filled with ones so that the zeros expected afterwards can only come from the put.
  uint32_t clear[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  const MandatoryTemplate seven{500, 7, 2, 9};
  ASSERT_EQ(dsmMandatoryFieldsPut(c.context, &seven, clear, 0, 0, 0, sizeof fields, 2, fields), 0);
  EXPECT_EQ(clear[0], 0u);
  EXPECT_EQ(clear[1], 0u);
  const MandatoryTemplate sixty{501, 60, 0, 0};  // the same chain as table 7
  // An entry may be put without any field bytes and without the array to clear.
  ASSERT_EQ(dsmMandatoryFieldsPut(c.context, &sixty, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
  // All zeros, and so different from fields in every byte: if the second put replaced the first,
  // the comparison below would fail.
  const uint8_t other[24] = {};
  // Putting the same template again returns 0 but keeps the first entry, so the return value does
  // not tell whether anything was stored.
  ASSERT_EQ(dsmMandatoryFieldsPut(c.context, &seven, nullptr, 0, 0, 0, sizeof other, 1, other), 0);

  uint8_t copied[24] = {};
  // The lookup goes by table 7 and the key argument of 0 plays no part. The field bytes are copied
  // into the caller's array.
  ASSERT_EQ(dsmMandatoryFieldsGet(c.context, &entry, 0, 7, kMandatoryByTable, 1, copied), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value, 9);
  EXPECT_EQ(std::memcmp(copied, fields, sizeof fields), 0) << "the second put changed nothing";
  // Without kMandatoryByTable the key 501 decides, and the table argument of 0 is ignored.
  ASSERT_EQ(dsmMandatoryFieldsGet(c.context, &entry, 501, 0, 0, 0, nullptr), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->table, 60);
  // entry still points to table 60 here, so the null below shows that a miss overwrites the result
  // while still returning 0.
  ASSERT_EQ(dsmMandatoryFieldsGet(c.context, &entry, 502, 8, kMandatoryByTable, 0, nullptr), 0);
  EXPECT_EQ(entry, nullptr);
}

}  // namespace

namespace KV_TEST_FILE_ID {

TEST(UserConnect, ResetBacksOutTheWorkAndKeepsTheUser) {
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  int none = 0;
  ASSERT_EQ(dsmTransaction(c.context, &none, kTxnBegin, nullptr, nullptr), 0);
  const int32_t id = createRow(c.context, 4);
  // Called with the transaction open: the reset must back it out, report this twice, and leave the
  // user connected for the calls that follow.
  ASSERT_EQ(dsmUserReset(c.context), 0);
  EXPECT_NE(c.log.find(kMsgBackoutAtCleanup), nullptr);
  EXPECT_NE(c.log.find(kMsgBackedOutAtCleanup), nullptr);
  EXPECT_EQ(c.context->user->transaction, 0);
  EXPECT_FALSE(rowThere(c.context, id));
  // Without a transaction a reset says nothing.
  c.log.messages.clear();
  ASSERT_EQ(dsmUserReset(c.context), 0);
  EXPECT_TRUE(c.log.messages.empty());
  // A stale context is refused and reported under the operation's name.
  c.context->incarnation += 1;
  EXPECT_EQ(dsmUserReset(c.context), -1);
  EXPECT_NE(c.log.find(kMsgOperationRefused), nullptr);
  // Restored so that the destructor's disconnect is not refused as stale too.
  c.context->incarnation -= 1;
}

}  // namespace

#include <filesystem>

#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace KV_TEST_FILE_ID {

TEST(UserConnect, DatabasesTheOpenCannotServeAreRefusedWithTheirMessage) {
  Made made;
  {
    // This connection lives in its own block, so the database is closed before the next one tries
    // to open it.
    Connection c(made.options.db);
    ASSERT_EQ(c.connect(), 0);
    int32_t replication = -1;
    // The variable starts at -1, so the 0 expected below must have been written by the call.
    ASSERT_EQ(dsmContextGetLong(c.context, 85, &replication), 0);
    EXPECT_EQ(replication, 0);
    // The master block names a sequence block, but the database has no
    // `_Sequence` index to load the sequences from.
    dsmOperation(c.context, "test", [&]() -> int {
      // bmMasterImage hands back the held buffer here. It is then changed, marked modified,
      // released and flushed, in that order, so that the new sequence block number is in the file
      // when the next open reads it.
      BufferControl* held = nullptr;
      storeLE32(bmMasterImage(c.context, kBmExclusive, &held) + kMbSequenceBlock, 5);
      bmMarkModified(c.context, held, 0);
      bmReleaseBuffer(c.context, held);
      bmFlushMasterBlock(c.context);
      return 0;
    });
  }
  {
    Connection refused(made.options.db);
    EXPECT_EQ(refused.connect(), -1);
    // The refusal and the close's message alone (the note of a drive of
    // unknown type depends on where the test runs).
    std::vector<std::string> said;
    // Each message becomes "number format", so that the comparison covers the order, the count and
    // the text together. The close message has an empty format and ends in a blank.
    for (const envtest::Message& m : refused.log.messages) {
      if (m.number != kMsgDriveUnknown) said.push_back(std::to_string(m.number) + " " + m.format);
    }
    EXPECT_EQ(said, (std::vector<std::string>{
                        "0 The database has no _Sequence index: its sequences cannot be loaded.",
                        std::to_string(kMsgCloseSingleUser) + " "}));
    EXPECT_EQ(refused.context->user, nullptr);
    EXPECT_EQ(rlBiControl(), nullptr) << "nothing stays open";
  }
  // A log file that cannot be opened fails the open with message 2257.
  Made other;
  const std::string logPath = dbLogPath(other.options.db);
  // A directory under the log file's name cannot be opened for writing, whichever user runs the
  // test; removed permissions would not stop a superuser.
  std::filesystem::create_directory(logPath);
  Connection c(other.options.db);
  EXPECT_EQ(c.connect(), -1);
  EXPECT_NE(c.log.find(kMsgLogNotOpened), nullptr);
  EXPECT_EQ(c.context->user, nullptr);
}

}  // namespace

namespace KV_TEST_FILE_ID {

// A database without the `_Sequence` table: a create fails with a message,
// the other calls find nothing; changes are refused for a user that may not
// update.
TEST(UserConnect, SequenceCallsWithoutTheSequenceTable) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing and build their arguments
    // themselves.
    int (*call)(DsmContext* context);
    // Whether the call counts as a change, and so is refused with kDsmUserMayNotUpdate once the
    // user may not update.
    bool change;
    int status;
  };
  // dsmSeqGetValue is listed twice because its fourth argument decides: with 1 it is a read, with
  // 0 it counts as a change.
  const Case cases[] = {
      {"dsmSeqCreate", [](DsmContext* x) { DsmSequence s{0, 0, 0, 9, 1, -1, 0, "s"}; return dsmSeqCreate(x, &s); },
       true, -100008},
      {"dsmSeqDelete", [](DsmContext* x) { return dsmSeqDelete(x, 1); }, true, -100010},
      {"dsmSeqUpdate", [](DsmContext* x) { DsmSequence s{}; return dsmSeqUpdate(x, &s); }, true, -100010},
      {"dsmSeqInfo", [](DsmContext* x) { DsmSequence s{}; return dsmSeqInfo(x, &s); }, false, -100010},
      {"dsmSeqGetValue", [](DsmContext* x) { int32_t v; return dsmSeqGetValue(x, 1, 1, &v); }, false, -100010},
      {"dsmSeqGetValue", [](DsmContext* x) { int32_t v; return dsmSeqGetValue(x, 1, 0, &v); }, true, -100010},
      {"dsmSeqSetValue", [](DsmContext* x) { return dsmSeqSetValue(x, 1, 5); }, true, -100010},
      {"dsmSeqGetID", [](DsmContext* x) { int n; return dsmSeqGetID(x, "next", &n); }, true, -1214},
  };
  Made made;
  Connection c(made.options.db);
  ASSERT_EQ(c.connect(), 0);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    c.log.messages.clear();
    // The previous row left this setting at 1, so it is put back to 0 before the expected status
    // can show.
    ASSERT_EQ(dsmContextSetLong(c.context, 1000012, 0), 0);
    EXPECT_EQ(row.call(c.context), row.status);
    ASSERT_EQ(dsmContextSetLong(c.context, 1000012, 1), 0);
    // The refusal comes before the search for the sequence: dsmSeqDelete now gives
    // kDsmUserMayNotUpdate in place of -100010, while dsmSeqInfo still gives -100010.
    EXPECT_EQ(row.call(c.context), row.change ? kDsmUserMayNotUpdate : row.status);
  }
  ASSERT_EQ(dsmContextSetLong(c.context, 1000012, 0), 0);
  // An item list ends with the item -1, so this one asks for nothing and each call is judged by
  // the log and the context alone.
  DsmAiItem end{-1, 0, nullptr};
  EXPECT_EQ(dsmGetAIBLKInfo(c.context, -1, &end), kDsmNoAfterImageLog);
  EXPECT_EQ(dsmGetAIBLKInfo(nullptr, -1, &end), kDsmNoContext);
}

}  // namespace

namespace KV_TEST_FILE_ID {

// The after-image block query reads the log's current buffer: its header
// length and used bytes, the block the position is in; each item's
// refusals in the table's order.
TEST(UserConnect, TheAfterImageBlockQueryReadsTheCurrentBuffer) {
  kv::test::TempDir dir;
  // Made is not used here, because the after-image extent has to be in the options before the
  // database is created.
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.aiExtents = {{false, 0}};
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  Connection c(options.db);
  ASSERT_EQ(c.connect(), 0);
  uint16_t length = 0, used = 0;
  // block starts at 99 because the expected answer is 0, which an untouched variable would
  // otherwise show as well.
  uint32_t block = 99, address = 0;
  // Each item is a number, the capacity in bytes of its result and the address of that result. The
  // capacity must match the variable behind it: 2 for uint16_t and 4 for uint32_t.
  DsmAiItem items[] = {{1000, 2, &length}, {1001, 2, &used}, {1002, 4, &block}, {1003, 4, &address}, {-1, 0, nullptr}};
  ASSERT_EQ(dsmGetAIBLKInfo(c.context, -1, items), 0);
  EXPECT_EQ(length, kAiExtentHeader) << "the log is still in the extent's first block";
  EXPECT_EQ(used, rlaiControl()->used);
  EXPECT_EQ(block, 0u);
  EXPECT_NE(address, 0u);
  struct Case {
    const char* name;
    int buffer;
    DsmAiItem item;
    int status;
  };
  // Every row departs from a valid query in one place. The last gives item 1002 room for 2 bytes
  // where the query above gives 4, and the status expected for it is kDsmNoContext although a
  // context is passed.
  const Case cases[] = {
      {"a buffer the log has not", 7, {1000, 2, &length}, kDsmAiNoBuffer},
      {"no capacity", -1, {1000, 0, &length}, kDsmAiBadCapacity},
      {"no result", -1, {1000, 2, nullptr}, kDsmAiNoResult},
      {"an unknown item", -1, {999, 2, &length}, kDsmAiUnknownItem},
      {"less than the item's minimum", -1, {1002, 2, &block}, kDsmNoContext},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    DsmAiItem list[] = {t.item, {-1, 0, nullptr}};
    EXPECT_EQ(dsmGetAIBLKInfo(c.context, t.buffer, list), t.status);
  }
}

TEST(UserConnect, TheSameContextConnectsAgainAfterTheClose) {
  Made made;
  Connection c(made.options.db);
  int none = 0;
  int32_t id = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(c.connect(), 0);
    // In round 0 nothing has been created yet and id is still 0. Later rounds look for the row
    // committed before the last close.
    if (id != 0) {
      EXPECT_TRUE(rowThere(c.context, id)) << "the last round's work is there";
    }
    ASSERT_EQ(dsmTransaction(c.context, &none, kTxnBegin, nullptr, nullptr), 0);
    id = createRow(c.context, static_cast<uint16_t>(round));
    ASSERT_EQ(dsmTransaction(c.context, &none, kTxnCommit, nullptr, nullptr), 0);
    ASSERT_EQ(dsmUserDisconnect(c.context, 0), 0);
    EXPECT_EQ(dsmCtxFlag(c.context), 1);
    // A setting made between connects is the next connect's.
    ASSERT_EQ(dsmContextSetLong(c.context, kTagBiBuffers, 10 + round), 0);
  }
  ASSERT_EQ(c.connect(), 0);
  // The last of the three rounds set 10 + 2 after its disconnect, so the fourth connect runs with
  // 12.
  EXPECT_EQ(c.context->environment->control->biBuffers, 12);
  EXPECT_EQ(c.context->environment->control->bufferCount, 40) << "the first connect's settings";
}

}  // namespace

#include "devevoza/support/process_hooks.h"

namespace KV_TEST_FILE_ID {

// The getEnv hook below captures nothing, so each row's value reaches it through this variable.
const char* g_dlc = nullptr;

TEST(UserConnect, ADatabaseInTheInstallationDirectoryIsRefused) {
  struct Case {
    const char* dlc;
    const char* path;
    bool readOnly;
    int result;
  };
  // The comparison ignores letter case, treats a backslash as a slash and allows a trailing slash.
  // It matches whole directory names, so /opt/dvz does not cover /opt/dvz2, but it does cover
  // deeper directories. A read-only open or an unset DLC passes.
  const Case cases[] = {
      {"/opt/dvz", "/opt/dvz/sales", false, 1},
      {"/OPT/DVZ/", "/opt/dvz/sales.db", false, 1},
      {"\\opt\\dvz", "/opt/dvz/sales", false, 1},
      {"/opt/dvz", "/opt/dvz/sales", true, 0},
      {"/opt/dvz", "/opt/dvz2/sales", false, 0},
      {"/opt/dvz", "/opt/dvz/db/sales", false, 1},
      {nullptr, "/opt/dvz/sales", false, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    g_dlc = row.dlc;
    ProcessHooks hooks{};
    hooks.getEnv = [](const char* name) -> const char* {
      return std::string(name) == "DLC" ? g_dlc : nullptr;
    };
    rtSetHooks(hooks);
    envtest::Context c;
    // Nothing is connected in this test, so the environment is attached by hand; the check reads
    // readOnly from it.
    c.context->environment = dbEnvironmentNew();
    c.env()->readOnly = row.readOnly;
    EXPECT_EQ(dbDlcCheck(c.context, row.path, false), row.result);
    EXPECT_EQ(c.log.find(kMsgInInstallDir) != nullptr, row.result == 1);
    // With true as the last argument every row passes, even those refused just above.
    EXPECT_EQ(dbDlcCheck(c.context, row.path, true), 0);
    // The hooks apply to the whole process, so they are taken out before the next row or test. The
    // checks above are EXPECTs, which do not leave the loop early.
    rtResetHooks();
  }
}

}  // namespace

#include <sys/wait.h>

#include "devevoza/dbmgr/om/lock_file.h"

namespace KV_TEST_FILE_ID {

TEST(UserConnect, TheLockFileKeepsEveryOtherOpenerOut) {
  Made made;
  const std::string lk = dbLockFilePath(made.options.db);
  {
    Connection a(made.options.db);
    ASSERT_EQ(a.connect(), 0);
    EXPECT_EQ(access(lk.c_str(), F_OK), 0) << "the lock file exists while open";
    // A second open in this process is refused and leaves the first alone.
    Connection again(made.options.db);
    EXPECT_EQ(again.connect(), -1);
    EXPECT_EQ(again.context->user, nullptr);
    EXPECT_EQ(access(lk.c_str(), F_OK), 0);
    // Another process is refused too and writes nothing.
    const std::string logText = readText(dbLogPath(made.options.db));
    const pid_t child = ::fork();
    if (child == 0) {
      Connection b(made.options.db);
      const int result = b.connect();
      // _Exit runs no destructors, so the child does not disconnect its inherited copy of a, which
      // could take away the parent's lock file. The exit code is 0 only if the connect was refused
      // and the in-use message was recorded.
      std::_Exit(result == -1 && b.log.find(kMsgInUseSingleUser) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was refused";
    // b's message callback calls dbLogWrite as well, yet the refused process must not have added a
    // line to the file.
    EXPECT_EQ(readText(dbLogPath(made.options.db)), logText);
    int none = 0;
    ASSERT_EQ(dsmTransaction(a.context, &none, kTxnBegin, nullptr, nullptr), 0);
    // Work committed after both refusals shows that the first connection still functions.
    ASSERT_GT(createRow(a.context, 8), 0);
    ASSERT_EQ(dsmTransaction(a.context, &none, kTxnCommit, nullptr, nullptr), 0);
    ASSERT_EQ(dsmUserDisconnect(a.context, 0), 0);
    EXPECT_NE(access(lk.c_str(), F_OK), 0) << "the lock file is gone after the close";
  }
  // Run after the close, it looks for damage that the refused openers might have left in the
  // files.
  EXPECT_TRUE(kvdbCheck(made.options.db).problems.empty());
  Connection reopen(made.options.db);
  EXPECT_EQ(reopen.connect(), 0);
}

}  // namespace
