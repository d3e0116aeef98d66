// The dispatcher in-process, on stand-in connection, statement and
// descriptor records entered straight into the layer's maps, without the
// functions that allocate them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "odbc/diagnostics.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/environment.h"
#include "odbc/error_table.h"

namespace {

// A gate that a handler can wait at while the test makes other calls.
struct Gate {
  // Guards both flags. Neither is ever set back, so a gate serves for one passage and each test
  // makes its own.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;

  // Announces the arrival before waiting. The wait gives up the mutex, which lets the test thread
  // see inside and later call release; the predicate covers a release that comes before the wait
  // and spurious wakeups.
  void enter_and_wait() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_until_inside() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The gate blocking_statement_call stops at, or null to let it run through. A test sets it before
// starting its threads.
Gate* gate = nullptr;

// Stand-in handlers.
SQLRETURN blocking_statement_call(Statement* stmt) {
  stmt->diag.pendingError = DRVERR_TRUNCATED;  // what a failed call would leave
  // The pending error is stored before the gate is reached, so a test that has seen the handler
  // inside can rely on finding it.
  if (gate) gate->enter_and_wait();
  return SQL_SUCCESS_WITH_INFO;
}
SQLRETURN succeed_statement(Statement*) { return SQL_SUCCESS; }
SQLRETURN succeed_connection(Connection*) { return SQL_SUCCESS; }
SQLRETURN succeed_descriptor(Descriptor*) { return SQL_SUCCESS; }
SQLRETURN succeed_environment(Environment*) { return SQL_SUCCESS; }
// Leaves the handler by exception, so the dispatcher has to turn it into a return code and release
// the connection.
SQLRETURN throw_out_of_memory(Statement*) { throw std::bad_alloc(); }

// Which locks a handler runs under.
struct LocksSeen {
  // Has to be filled inside the handler, since held_by_this_thread answers for the calling thread
  // at that moment.
  bool connection, driver, global_handle;
};
LocksSeen seen{};
SQLRETURN note_locks_connection(Connection* conn) {
  OdbcLayer& layer = odbc_layer();
  seen = {conn->lock.held_by_this_thread(), layer.driverLock.held_by_this_thread(),
          layer.globalHandleLock.held_by_this_thread()};
  return SQL_SUCCESS;
}
// An environment call has no connection, so that field is set to false and says nothing about a
// lock.
SQLRETURN note_locks_environment(Environment*) {
  OdbcLayer& layer = odbc_layer();
  seen = {false, layer.driverLock.held_by_this_thread(),
          layer.globalHandleLock.held_by_this_thread()};
  return SQL_SUCCESS;
}

// Frees the connection as SQLFreeConnect does: the global handle lock
// around Conn_Free, the record released by the dispatcher afterwards.
SQLRETURN free_connection(Connection* conn) {
  std::lock_guard guard(odbc_layer().globalHandleLock);
  Conn_Free(conn);
  return SQL_SUCCESS;
}

// Input for the handler below. A handler receives only its record and the call's arguments, so the
// test passes each case's code and texts through these globals.
int pending_for_failover = 0;
std::vector<std::string> messages_for_failover;
SQLRETURN fail_with_failover_notice(Connection* conn) {
  conn->diag.pendingError = pending_for_failover;
  for (const std::string& text : messages_for_failover) conn->diag.messages.push_back({text, 0});
  return SQL_ERROR;
}
std::vector<int> failover_events;
void record_failover(int event, void*, void*) { failover_events.push_back(event); }

// The true after the two strings makes the dispatcher clear the handle's diagnostics before the
// handler runs. Descriptors of diagnostic reads, such as apiDiagRead, pass false and keep them.
constexpr ApiDesc<Statement> apiExecute{{"Execute", "", true, ApiKind::Statement},
                                        &blocking_statement_call};
constexpr ApiDesc<Statement> apiFetch{{"Fetch", "", true, ApiKind::Statement}, &succeed_statement};
constexpr ApiDesc<Statement> apiDiagRead{{"GetDiagRec", "", false, ApiKind::Statement},
                                         &succeed_statement};
// The diagnostic reads of a busy connection see a stand-in record.
template <typename Record>
SQLRETURN read_first_state(Record* record, SQLCHAR* state) {
  return Diag_GetRec<SQLCHAR>(Diag_TargetOf(record), 1, state, nullptr, nullptr, 0, nullptr);
}
// The last flag admits the call while another one runs on the connection. The handler is then
// given a substitute record holding only the refusal, which is why it reads through its argument
// and not through the test's own objects.
constexpr ApiDesc<Connection, SQLCHAR*> apiConnDiagBusy{
    {"GetDiagRec", "", false, ApiKind::Connection, true}, &read_first_state<Connection>};
constexpr ApiDesc<Statement, SQLCHAR*> apiStmtDiagBusy{
    {"GetDiagRec", "", false, ApiKind::Statement, true}, &read_first_state<Statement>};
// With a null handler the dispatcher itself must answer, with SQL_ERROR and DRVERR_NOT_SUPPORTED
// on the handle.
constexpr ApiDesc<Statement> apiNoHandler{{"BindCol", "", true, ApiKind::Statement}, nullptr};
constexpr ApiDesc<Statement> apiThrows{{"Prepare", "", true, ApiKind::Statement},
                                       &throw_out_of_memory};
constexpr ApiDesc<Connection> apiConnCall{{"GetInfo", "", true, ApiKind::Connection},
                                          &succeed_connection};
// An allocation on the connection and a free of a statement: they wait.
constexpr ApiDesc<Connection> apiAllocWaits{{"AllocHandle", "", true, ApiKind::Connection, false, true},
                                            &succeed_connection};
constexpr ApiDesc<Statement> apiFreeWaits{{"FreeHandle", "", true, ApiKind::Statement, false, true},
                                          &succeed_statement};
constexpr ApiDesc<Connection> apiConnLocks{{"GetInfo", "", true, ApiKind::Connection},
                                           &note_locks_connection};
constexpr ApiDesc<Connection> apiFreeConnect{{"FreeConnect", "", true, ApiKind::Connection},
                                             &free_connection};
constexpr ApiDesc<Connection> apiFailover{{"Connect", "", true, ApiKind::Connection},
                                          &fail_with_failover_notice};
constexpr ApiDesc<Descriptor> apiDescCall{{"GetDescField", "", true, ApiKind::Descriptor},
                                          &succeed_descriptor};
constexpr ApiDesc<Environment> apiEnvCall{{"GetEnvAttr", "", true, ApiKind::Environment},
                                          &succeed_environment};
constexpr ApiDesc<Environment> apiEnvLocks{{"GetEnvAttr", "", true, ApiKind::Environment},
                                           &note_locks_environment};
// A descriptor whose kind does not match its handler's record.
constexpr ApiDesc<Statement> apiWrongKind{{"Fetch", "", true, ApiKind::Connection},
                                          &succeed_statement};

// Gives each test one environment and one connection with two statements and a descriptor. The
// handles share the connection on purpose: the rule of one call at a time applies per connection,
// so two statements are needed to show a refusal.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OdbcLayer_Attach());
    OdbcLayer& layer = odbc_layer();
    // Held while records are created and entered into the maps, and again in TearDown while they
    // are removed. HM_Insert stores the new handle value through its second argument, so the tests
    // can read it from the record afterwards.
    std::lock_guard guard(layer.globalHandleLock);
    env = Env_New();
    Env_Open(env);
    ASSERT_EQ(HM_Insert(&layer.environments, &env->handle, env), 0);
    conn = Conn_New(env);
    ASSERT_EQ(HM_Insert(&layer.connections, &conn->handle, conn), 0);
    // A reference to the array element, so that the new statement is stored in stmts and not in a
    // loop copy.
    for (Statement*& stmt : stmts) {
      stmt = new Statement;
      stmt->connection = conn;
      ASSERT_EQ(HM_Insert(&layer.statements, &stmt->handle, stmt), 0);
    }
    desc = new Descriptor;
    desc->connection = conn;
    ASSERT_EQ(HM_Insert(&layer.descriptors, &desc->handle, desc), 0);
  }

  void TearDown() override {
    OdbcLayer& layer = odbc_layer();
    std::lock_guard guard(layer.globalHandleLock);
    // Each statement leaves the map before it is deleted, so that no handle value leads to a
    // deleted record. Statements and the descriptor go first because they point at the connection,
    // which belongs to the environment closed below.
    for (Statement* stmt : stmts) {
      HM_Remove(&layer.statements, stmt->handle);
      delete stmt;
    }
    HM_Remove(&layer.descriptors, desc->handle);
    delete desc;
    Env_Close(env);
    Env_Free(env);
  }

  // Handle values are 32-bit numbers looked up in the layer's maps, not addresses of records; this
  // puts one into the type the API takes.
  static SQLHANDLE h(uint32_t value) { return Handle_ToSql(value); }

  Environment* env = nullptr;
  Connection* conn = nullptr;
  Statement* stmts[2] = {};
  Descriptor* desc = nullptr;
};

// One thread holds a call open at the gate while the test thread tries the others. The outcome
// depends on the handle: the same statement waits or reports that it is still executing, other
// handles get a sequence error, and diagnostic reads are let through.
TEST_F(Dispatcher, OneCallAtATimePerConnection) {
  Gate g;
  gate = &g;
  SQLRETURN first = SQL_ERROR;
  std::thread running([&] { first = CallODBC(apiExecute, h(stmts[0]->handle)); });
  // Without this the calls below could reach the dispatcher before the first one and find the
  // connection free.
  g.wait_until_inside();

  // The same statement again: with asynchronous execution enabled, still
  // executing and its diagnostics untouched; without, the call waits for
  // the running one.
  stmts[0]->asyncEnable = SQL_ASYNC_ENABLE_ON;
  EXPECT_EQ(CallODBC(apiExecute, h(stmts[0]->handle)), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmts[0]->diag.pendingError, DRVERR_TRUNCATED);
  // Switched off before the next thread starts, so its call waits instead of returning
  // SQL_STILL_EXECUTING at once.
  stmts[0]->asyncEnable = SQL_ASYNC_ENABLE_OFF;
  std::atomic<bool> again_returned{false};
  std::thread again([&] {
    CallODBC(apiExecute, h(stmts[0]->handle));
    again_returned.store(true);
  });
  // Another handle of the connection: function sequence error on that handle.
  EXPECT_EQ(CallODBC(apiFetch, h(stmts[1]->handle)), SQL_ERROR);
  EXPECT_EQ(stmts[1]->diag.pendingError, DRVERR_SEQUENCE);
  EXPECT_EQ(CallODBC(apiConnCall, h(conn->handle)), SQL_ERROR);
  EXPECT_EQ(conn->diag.pendingError, DRVERR_SEQUENCE);
  EXPECT_EQ(CallODBC(apiDescCall, h(desc->handle)), SQL_ERROR);
  EXPECT_EQ(desc->diag.pendingError, DRVERR_SEQUENCE);
  // Freeing the environment now would free a connection inside a call.
  EXPECT_EQ(SQLFreeEnv(h(env->handle)), SQL_ERROR);
  EXPECT_EQ(env->diag.pendingError, DRVERR_SEQUENCE);
  // Reading diagnostics is not refused; it sees only the refusal, never the
  // records of the running call, and changes nothing.
  SQLCHAR state[6] = "";
  // A code other than the refusal is planted on purpose. Reading S1010 then proves that the state
  // did not come from this record, and finding the planted code afterwards proves that the read
  // changed nothing.
  stmts[1]->diag.pendingError = DRVERR_TRUNCATED;
  EXPECT_EQ(CallODBC(apiStmtDiagBusy, h(stmts[1]->handle), state), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "S1010");
  EXPECT_EQ(stmts[1]->diag.pendingError, DRVERR_TRUNCATED);
  EXPECT_EQ(CallODBC(apiConnDiagBusy, h(conn->handle), state), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "S1010");
  // After all refused and admitted calls the connection must still be marked as held by the first
  // statement; a refused call that cleared the mark would let others in beside the running one.
  EXPECT_EQ(conn->busyHandle.load(), stmts[0]);
  EXPECT_FALSE(again_returned.load());

  // Set before release, so the second Execute finds no gate when it gets its turn. The first call
  // has already read the pointer by then, as it is waiting inside.
  gate = nullptr;  // the waiting call runs through once released
  g.release();
  running.join();
  again.join();
  EXPECT_EQ(first, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn->busyHandle.load(), nullptr);
  EXPECT_EQ(CallODBC(apiFetch, h(stmts[1]->handle)), SQL_SUCCESS);
  EXPECT_EQ(stmts[1]->diag.pendingError, 0);  // cleared by the new call
}

// Allocating and freeing on a connection busy with another call wait for
// it instead of being refused, and then run.
TEST_F(Dispatcher, ConcurrentAllocationAndFreeWaitForTheConnection) {
  // The gate keeps the connection busy as in the test above, but the two calls made meanwhile
  // carry the waiting flag. One uses the connection and the other its second statement, and either
  // would be refused with a sequence error without that flag.
  Gate g;
  gate = &g;
  SQLRETURN first = SQL_ERROR;
  std::thread running([&] { first = CallODBC(apiExecute, h(stmts[0]->handle)); });
  g.wait_until_inside();
  std::atomic<int> returned{0};
  SQLRETURN alloc = SQL_ERROR, freed = SQL_ERROR;
  std::thread allocating([&] {
    alloc = CallODBC(apiAllocWaits, h(conn->handle));
    ++returned;
  });
  std::thread freeing([&] {
    freed = CallODBC(apiFreeWaits, h(stmts[1]->handle));
    ++returned;
  });
  // Gives both threads time to reach the dispatcher. A refused call would return at once and raise
  // the counter, while a waiting one cannot return before the gate opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned.load(), 0);
  gate = nullptr;
  g.release();
  running.join();
  allocating.join();
  freeing.join();
  EXPECT_EQ(first, SQL_SUCCESS_WITH_INFO);
  // The results are plain variables written by the threads, so they are read only after the joins.
  // Pending errors of 0 on both handles show that the calls waited and were not refused first.
  EXPECT_EQ(alloc, SQL_SUCCESS);
  EXPECT_EQ(freed, SQL_SUCCESS);
  EXPECT_EQ(conn->diag.pendingError, 0);
  EXPECT_EQ(stmts[1]->diag.pendingError, 0);
  EXPECT_EQ(conn->busyHandle.load(), nullptr);
}

// The same statement is called twice: the read must leave both the pending code and the text, and
// the ordinary Fetch after it must clear both.
TEST_F(Dispatcher, DiagnosticFunctionsKeepDiagnostics) {
  stmts[0]->diag.pendingError = DRVERR_SEQUENCE;
  stmts[0]->diag.messages.push_back({"[Kestrova] back-end text", 7});
  EXPECT_EQ(CallODBC(apiDiagRead, h(stmts[0]->handle)), SQL_SUCCESS);
  EXPECT_EQ(stmts[0]->diag.pendingError, DRVERR_SEQUENCE);
  EXPECT_EQ(stmts[0]->diag.messages.size(), 1u);
  EXPECT_EQ(CallODBC(apiFetch, h(stmts[0]->handle)), SQL_SUCCESS);
  EXPECT_EQ(stmts[0]->diag.pendingError, 0);
  EXPECT_TRUE(stmts[0]->diag.messages.empty());
}

TEST_F(Dispatcher, InvalidHandles) {
  uint32_t freed = 0;
  {
    std::lock_guard guard(odbc_layer().globalHandleLock);
    auto* gone = new Statement;
    gone->connection = conn;
    // The handle value goes into a variable outside the record, so it can still be used after the
    // record is deleted. Insert and remove give a value that was once valid but no longer is.
    HM_Insert(&odbc_layer().statements, &freed, gone);
    HM_Remove(&odbc_layer().statements, freed);
    delete gone;
  }
  struct Case {
    const char* what;
    SQLHANDLE handle;
  };
  // In the case with bits above 31, the low 32 bits are a valid statement handle: a lookup that
  // cut the value to 32 bits would find stmts[0] and succeed.
  const Case cases[] = {
      {"null", SQL_NULL_HANDLE},
      {"connection handle given as a statement", h(conn->handle)},
      {"freed handle", h(freed)},
      {"bits above 31", reinterpret_cast<SQLHANDLE>(uintptr_t{1} << 32 | stmts[0]->handle)},
      {"slot beyond the map", h(0x3FFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CallODBC(apiFetch, c.handle), SQL_INVALID_HANDLE);
  }
  // These handles are all live, but of another kind than the call expects. That gives
  // SQL_INVALID_HANDLE and not SQL_ERROR, since there is no record of the right kind to hold an
  // error.
  EXPECT_EQ(CallODBC(apiConnCall, h(stmts[0]->handle)), SQL_INVALID_HANDLE);
  EXPECT_EQ(CallODBC(apiEnvCall, h(conn->handle)), SQL_INVALID_HANDLE);
  EXPECT_EQ(CallODBC(apiDescCall, h(env->handle)), SQL_INVALID_HANDLE);
}

TEST_F(Dispatcher, HandlerFailuresBecomePendingErrors) {
  struct Case {
    const char* what;
    const ApiDesc<Statement>* desc;
    SQLRETURN rc;
    int pending;
  };
  // The first two failures leave a pending error on the statement. The kind mismatch returns
  // SQL_ERROR but puts nothing on the statement passed in.
  const Case cases[] = {
      {"no handler", &apiNoHandler, SQL_ERROR, DRVERR_NOT_SUPPORTED},
      {"out of memory", &apiThrows, SQL_ERROR, DRVERR_MEMORY},
      {"kind mismatch", &apiWrongKind, SQL_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the memory error of the case before could still be there when the mismatch
    // case expects 0.
    stmts[0]->diag.pendingError = 0;
    EXPECT_EQ(CallODBC(*c.desc, h(stmts[0]->handle)), c.rc);
    EXPECT_EQ(stmts[0]->diag.pendingError, c.pending);
    // The connection must be given up on each failure path, also after an exception; a mark left
    // behind would have later calls on it refused or kept waiting.
    EXPECT_EQ(conn->busyHandle.load(), nullptr);
  }
}

// A connection call runs under the connection and driver locks without the global handle lock,
// which is why free_connection takes that one itself. An environment call is the other way round:
// global handle lock, no driver lock.
TEST_F(Dispatcher, LocksAroundHandlers) {
  seen = {};
  EXPECT_EQ(CallODBC(apiConnLocks, h(conn->handle)), SQL_SUCCESS);
  EXPECT_TRUE(seen.connection);
  EXPECT_TRUE(seen.driver);
  EXPECT_FALSE(seen.global_handle);
  seen = {};
  EXPECT_EQ(CallODBC(apiEnvLocks, h(env->handle)), SQL_SUCCESS);
  EXPECT_FALSE(seen.driver);
  EXPECT_TRUE(seen.global_handle);
}

TEST_F(Dispatcher, HandlerThatFreesItsConnection) {
  // A second connection, freed by its own call; its record must not be
  // touched after the handler (the sanitizer build checks that).
  Connection* doomed;
  {
    std::lock_guard guard(odbc_layer().globalHandleLock);
    doomed = Conn_New(env);
    ASSERT_EQ(HM_Insert(&odbc_layer().connections, &doomed->handle, doomed), 0);
  }
  // Copied while the record exists, since doomed may not be read after the call that frees it.
  SQLHANDLE handle = h(doomed->handle);
  EXPECT_EQ(CallODBC(apiFreeConnect, handle), SQL_SUCCESS);
  EXPECT_EQ(CallODBC(apiConnCall, handle), SQL_INVALID_HANDLE);
  // The freed connection must also be gone from the environment's own chain, leaving the fixture's
  // connection at its head.
  EXPECT_EQ(env->connections, conn);
}

// The dispatcher recognizes a failover by the pending code or by the text in the second of two
// messages. A completed code also turns the handler's SQL_ERROR into SQL_SUCCESS_WITH_INFO; a
// completed text reports event 16 but leaves the result an error.
TEST_F(Dispatcher, FailoverNotices) {
  struct Case {
    const char* what;
    int pending;
    std::vector<std::string> messages;
    SQLRETURN rc;
    std::vector<int> events;
  };
  const Case cases[] = {
      {"completed code", DRVERR_FAILOVER_COMPLETED, {}, SQL_SUCCESS_WITH_INFO, {16}},
      {"aborted code", DRVERR_FAILOVER_ABORTED, {}, SQL_ERROR, {17}},
      {"completed text", 15, {"[x] lost link", "[x] Failover completed."}, SQL_ERROR, {16}},
      {"aborted text", 15, {"[x] lost link", "[x] Failover aborted."}, SQL_ERROR, {17}},
      {"one message only", 15, {"[x] Failover completed."}, SQL_ERROR, {}},
      {"other error", 15, {}, SQL_ERROR, {}},
  };
  conn->failoverCallback = &record_failover;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pending_for_failover = c.pending;
    messages_for_failover = c.messages;
    failover_events.clear();
    // The call clears the diagnostics left by the case before, so messages do not pile up.
    // Otherwise the case with one message would run with three, counting the two of the aborted
    // text.
    EXPECT_EQ(CallODBC(apiFailover, h(conn->handle)), c.rc);
    EXPECT_EQ(failover_events, c.events);
  }
  conn->failoverCallback = nullptr;
}

TEST_F(Dispatcher, FreeEnvFreesItsConnections) {
  OdbcLayer& layer = odbc_layer();
  Environment* other;
  // The handle values are kept apart from the records, because freeing the environment destroys
  // the connections and they must still be looked up afterwards.
  std::vector<uint32_t> handles;
  {
    std::lock_guard guard(layer.globalHandleLock);
    other = Env_New();
    Env_Open(other);
    ASSERT_EQ(HM_Insert(&layer.environments, &other->handle, other), 0);
    for (int i = 0; i < 2; ++i) {
      Connection* c = Conn_New(other);
      ASSERT_EQ(HM_Insert(&layer.connections, &c->handle, c), 0);
      handles.push_back(c->handle);
    }
  }
  // Saved for the same reason: other is gone once SQLFreeEnv has succeeded. Unlike in the busy
  // test, no call is running on its connections, so the request is not refused.
  uint32_t env_handle = other->handle;
  EXPECT_EQ(SQLFreeEnv(h(env_handle)), SQL_SUCCESS);
  for (uint32_t handle : handles) EXPECT_EQ(CallODBC(apiConnCall, h(handle)), SQL_INVALID_HANDLE);
  EXPECT_EQ(CallODBC(apiEnvCall, h(env_handle)), SQL_INVALID_HANDLE);
  // The fixture's environment and connection are untouched.
  EXPECT_EQ(CallODBC(apiConnCall, h(conn->handle)), SQL_SUCCESS);
}

}  // namespace
