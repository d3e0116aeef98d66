// Procedures run by name: entry builds the activation of a procedure that
// declares nothing, runs its main block and leaves; failures before the
// activation exists, kind mismatches, the hand-over to an embedded-SQL
// request, and what many runs leave behind.
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/runtime/work_tables.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/dbconn/conn_state.h"
#include "devevoza/support/condition.h"
#include <cstring>
#include <optional>

#include "buffer_databases.h"
#include "interp_fake_db.h"
#include "interp_fixture.h"
#include "tests/devevoza/support/fake_request.h"

using namespace rcb;

namespace dvztest {
namespace {

// Cases build a small procedure, bind it under a name and run it by that name. The probe in its
// main block shows whether the body was reached and can look at the running activation or script a
// failure. Most cases take a Balance just before the run and compare it afterwards.
class Activations : public InterpTest {
 protected:
  // The word is cleared before the base class shuts the runtime down, because the base clears it
  // only after the caches and stacks are gone and a refused call can leave an interrupt bit set.
  void TearDown() override {
    ConditionWord.store(0);
    InterpTest::TearDown();
  }
  // A procedure whose main block runs one probe of tag 1.
  static void probeMain(Proc& proc) { proc.main(Block({.body = Stmt::Expression(kProbe, 1)})); }
  // The bound procedure's header, for the cases that change its words.
  static ProcedureHeader& boundHeader() {
    // What comes back is the header inside the bound segment and not a copy, so a word changed
    // here holds for every later run of the procedure until a case puts it back.
    auto* proc = static_cast<ProcDesc*>(rcContext.procedure);
    rcProcBindInitVal(proc);
    rcProcUnpinInitVal(proc);
    return *reinterpret_cast<ProcedureHeader*>(rcContext.initValBase);
  }

  // What a run must give back: the stacks' tops, the scope chain and the
  // current activation.
  struct Balance {
    // The initializers take the snapshot at the moment a Balance is declared, so where the
    // declaration stands decides what counts as left behind. Whatever is allocated before that
    // line is part of the expected state.
    const void* tempTop = interpTempTop();
    CallStackEntry* callTop = rnCalls.top;
    RunFrame* frame = rnFrames.current;
    ScopeNode* scope = rnScopeChain;
    Activation* activation = rnActivationCurrent;
    int keptPools = rnCallPoolKeptCount();
    int barePools = rnCallPoolBareCount();
    // Each value is read again from the runtime's globals and compared with the snapshot; `what`
    // names the case or moment in the failure text.
    void expectSame(const char* what) const {
      EXPECT_EQ(interpTempTop(), tempTop) << what;
      EXPECT_EQ(rnCalls.top, callTop) << what;
      EXPECT_EQ(rnFrames.current, frame) << what;
      EXPECT_EQ(rnScopeChain, scope) << what;
      EXPECT_EQ(rnActivationCurrent, activation) << what;
      // A run may leave a pool node kept for the next one, never take one.
      EXPECT_GE(rnCallPoolKeptCount() + rnCallPoolBareCount(), keptPools + barePools) << what;
    }
  };
};

// ---- Entry and exit of a procedure that declares nothing ----------------------------------------

TEST_F(Activations, AProcedureThatDeclaresNothingRunsItsMainBlockAndLeavesNothingBehind) {
  Proc proc;
  probeMain(proc);
  expectListing("activation_nothing_declared", proc);
  proc.bind("plain.p");
  rcCompiling = false;
  // Declared after the bind, so that only what the run itself changes is compared.
  const Balance before;
  Activation* seen = nullptr;
  const char* name = nullptr;
  // The activation is read from inside the probe, as it is current only while the main block runs;
  // once the run has left, rnActivationCurrent is back at the caller's.
  on(1, [&] {
    seen = rnActivationCurrent;
    name = seen ? seen->name : nullptr;
    return 0;
  });
  EXPECT_EQ(runByName("plain.p"), 0);
  EXPECT_EQ(trace, std::vector<int>{1});
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(name, "plain.p");
  EXPECT_TRUE(messages().empty());
  before.expectSame("after the run");
}

TEST_F(Activations, AMainBlockThatFailsGivesTheProcedureAFailedStatus) {
  Proc proc;
  probeMain(proc);
  // The probe's answer becomes the main block's result, which travels through the procedure's exit
  // to the boundary frame that runByName reads.
  answer(1, kStatusError);
  const Balance before;
  EXPECT_EQ(runByName(proc, "fails.p"), kStatusError);
  EXPECT_EQ(rtSession->sessionError, kSessionErrorFailed);
  // base_ is the condition record the fixture made current, so it plays the caller's part. The
  // failure reaches the caller as the call's result and the session error, and must not mark the
  // caller's own record as well.
  EXPECT_EQ(base_.status, 0) << "the procedure's status carries the failure instead";
  EXPECT_EQ(base_.errorMark, 0);
  before.expectSame("after the run");
}

TEST_F(Activations, AMainBlockOutsideTheSegmentEndsTheEntryWith1494) {
  Proc proc;
  probeMain(proc);
  // The handle is spoiled before runByName binds the procedure. Its offset of 0xFF00 lies far
  // beyond what this tiny procedure fills, so the entry must refuse it instead of running whatever
  // it would point at.
  proc.header().mainBlock = rcMakeHandle(0, 0xFF00);
  const Balance before;
  EXPECT_EQ(runByName(proc, "damaged.p"), kStatusError);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgTableNotFound});
  before.expectSame("after the run");
}

// ---- Failures before the activation exists ----------------------------------------------------

struct KindCase {
  const char* name;
  uint8_t compiledAs;  // header bits 0xE0
  uint8_t calledAs;    // the call description's kind
  std::vector<int64_t> messages;
};

TEST_F(Activations, AKindMismatchNamesBothKindsAndEndsBeforeTheActivation) {
  // In each row the first number goes with the kind the procedure was compiled as and the last
  // with the kind it was called as. WRITE run as ordinary gives 3246 then 3251. A procedure
  // compiled as ordinary adds no number of its own, so the second row has just 3249 for the WRITE
  // call.
  const KindCase cases[] = {
      {"WRITE trigger run as ordinary", 0x40, kCallOrdinary, {3246, 3251}},
      {"ordinary run as WRITE trigger", 0, kCallTriggerWrite, {3249}},
      {"ASSIGN trigger run as CREATE trigger", 0x80, kCallTriggerOneBuffer, {3247, 3248}},
      {"CREATE trigger run as ASSIGN trigger", 0x20, kCallTriggerAssign, {3245, 3250}},
  };
  Proc proc;
  probeMain(proc);
  proc.bind("kind.p");
  rcCompiling = false;
  ProcedureHeader& header = boundHeader();
  for (const KindCase& c : cases) {
    // The recorded messages and the condition word are cleared on each pass. Otherwise the
    // interrupt bit raised by the previous refusal would still be set, and the check for it below
    // would prove nothing.
    dvzfake::reset();
    ConditionWord.store(0);
    // The bound header is changed in place, so one procedure serves all the kinds without being
    // built and bound again.
    header.defineFlags = c.compiledAs;
    const Balance before;
    EXPECT_EQ(runByName("kind.p", {.kind = c.calledAs}), kStatusError) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    EXPECT_TRUE(ConditionWord.load() & kCondSoftInterrupt) << c.name;
    EXPECT_TRUE(trace.empty()) << c.name;
    before.expectSame(c.name);
  }
  // The counter-check: the same procedure, marked as a WRITE trigger and called as one, runs. This
  // shows that the refusals came from the mismatch and not from the changed header. The bit left
  // by the last refusal is cleared first.
  ConditionWord.store(0);
  header.defineFlags = 0x40;
  EXPECT_EQ(runByName("kind.p", {.kind = kCallTriggerWrite}), 0) << "the kind it was compiled as";
}

TEST_F(Activations, APendingStopEndsTheCallBeforeAnythingIsAllocated) {
  Proc proc;
  probeMain(proc);
  proc.bind("stopped.p");
  rcCompiling = false;
  FakeRequest request;
  // base_ is the current condition record, so the stop is already pending when the call begins.
  // The call then has to fail without taking memory from the request's pool or handing the request
  // an activation.
  base_.code = kCondStop;
  const Balance before;
  EXPECT_EQ(runByName("stopped.p", {.pool = request.pool()}), kStatusError);
  EXPECT_EQ(rtSession->sessionError, kSessionErrorFailed);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(request.pool()->openFirst, nullptr) << "nothing came from the call's pool";
  EXPECT_EQ(request.view().activation, nullptr);
  before.expectSame("after the stop");
}

// ---- The embedded-SQL request -----------------------------------------------------------------

TEST_F(Activations, OnlyAProcedureThatEndedWellIsHandedToTheRequest) {
  Proc proc;
  probeMain(proc);
  proc.bind("gen.p");
  rcCompiling = false;
  FakeRequest request;
  const Balance before;

  // A good run on a request's pool does not release its activation but leaves it with the request.
  // The activation and its scope therefore stay current after the return, while the call-stack
  // entry is already popped. For this reason the whole balance is compared only after the
  // request's close.
  EXPECT_EQ(runByName("gen.p", {.pool = request.pool()}), 0);
  Activation* kept = request.view().activation;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(rnActivationCurrent, kept) << "it stays current until the request releases it";
  EXPECT_EQ(request.view().scope, kept->scope);
  EXPECT_EQ(rnScopeChain, kept->scope);
  EXPECT_EQ(rnCalls.top, before.callTop);
  EXPECT_EQ(request.close(), 0);
  before.expectSame("after the request's close");

  // The same request and procedure are used again, now with a failing main block. Nothing is
  // handed over this time, so the balance must hold at once, without a close in between.
  answer(1, kStatusError);
  EXPECT_EQ(runByName("gen.p", {.pool = request.pool()}), kStatusError);
  EXPECT_EQ(request.view().activation, nullptr) << "a failed procedure is released";
  before.expectSame("after the failed run");
}

// ---- Persistent procedures ---------------------------------------------------------------------

TEST_F(Activations, APersistentProcedureThatEndedWellIsKeptAndOneThatFailedIsReleased) {
  Proc proc;
  probeMain(proc);
  proc.bind("persist.p");
  rcCompiling = false;
  Activation* seen = nullptr;
  // The probe captures this by reference, so one scripted action serves both the failing and the
  // succeeding run.
  int answerWith = 0;
  on(1, [&] {
    seen = rnActivationCurrent;
    return answerWith;
  });
  const Balance before;
  // The failing run goes first because it must leave nothing, which the full balance can show. The
  // successful run leaves a living procedure behind, so after it only selected values are
  // compared.
  answerWith = kStatusError;
  EXPECT_EQ(runByName("persist.p", {.frameFlags = kProcPersistent}), kStatusError);
  before.expectSame("after the failed run");

  answerWith = 0;
  EXPECT_EQ(runByName("persist.p", {.frameFlags = kProcPersistent}), 0);
  ASSERT_NE(seen, nullptr);
  // Both flags must be set: the mask keeps just these two bits, and comparing with the same pair
  // fails if either is missing.
  EXPECT_EQ(seen->kindFlags & (kActPersistent | kActDetached), kActPersistent | kActDetached);
  EXPECT_STREQ(seen->name, "persist.p") << "its own copy of the call-stack entry's name";
  // The kept activation still has a call entry, but one with no predecessor, while the call
  // stack's top is back where it was. The entry therefore no longer hangs in the caller's chain
  // and does not depend on the caller's frames.
  EXPECT_NE(seen->callEntry, nullptr);
  EXPECT_EQ(seen->callEntry->previous, nullptr);
  EXPECT_EQ(rnActivationCurrent, nullptr) << "the caller's activation is current again";
  EXPECT_EQ(rnCalls.top, before.callTop);
  EXPECT_EQ(interpTempTop(), before.tempTop);
}

// ---- Declarations and parameters --------------------------------------------------------------

TEST_F(Activations, AProcedureWithoutParametersTakesAnEmptyListAndRefusesOne) {
  Proc proc;
  probeMain(proc);
  proc.bind("noparams.p");
  rcCompiling = false;
  const Balance before;
  // One parameter against a procedure that declares none is refused before the main block runs.
  // The call without parameters below uses the same bound procedure, so the refusal has not spoilt
  // it for later calls.
  EXPECT_EQ(runByName("noparams.p", {.params = 1}), kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{1005});
  EXPECT_TRUE(trace.empty());
  before.expectSame("after the refusal");
  EXPECT_EQ(runByName("noparams.p"), 0);
}

// What the entry does not build yet ends it with a fatal message, and the
// exit gives back what was built.
TEST_F(Activations, ADeclarationWithoutItsBuilderFailsTheEntryLoudly) {
  struct Case {
    const char* name;
    void (*declare)(ProcedureHeader&);
  };
  // Each case only raises a count or sets a flag in the header, with no table, stream or query
  // behind it. The entry must fail on the declaration itself.
  const Case cases[] = {
      {"a buffer", [](ProcedureHeader& h) { h.tableCount = 1; }},
      {"a stream", [](ProcedureHeader& h) { h.streamCount = 1; }},
      {"a query", [](ProcedureHeader& h) { h.queryCount = 1; }},
      {"a transaction context", [](ProcedureHeader& h) { h.defineFlags = 0x08; }},
  };
  Proc proc;
  probeMain(proc);
  proc.bind("declares.p");
  rcCompiling = false;
  ProcedureHeader& header = boundHeader();
  // This copy of the untouched header is put back before each case. Without it the changes would
  // add up, and the stream case would still declare the buffer of the case before.
  const ProcedureHeader plain = header;
  for (const Case& c : cases) {
    dvzfake::reset();
    header = plain;
    c.declare(header);
    const Balance before;
    EXPECT_EQ(runByName("declares.p"), kStatusError) << c.name;
    EXPECT_TRUE(trace.empty()) << c.name;
    // Just the presence of some message is asked for, not its number, so the cases do not depend
    // on which message a declaration ends with.
    EXPECT_FALSE(dvzfake::calls().empty()) << c.name << ": a message says why";
    before.expectSame(c.name);
  }
}

// A call description whose count names more entries than lie below its
// back-link cell is refused before anything is read past it.
TEST_F(Activations, ACallDescriptionLongerThanItsRoomIsRefusedWith3230) {
  Proc proc;
  probeMain(proc);
  proc.bind("short.p");
  rcCompiling = false;
  const Balance before;
  // These are the steps of runByName done by hand, because rnParamListPush takes the count itself
  // and could not leave a list whose count and room disagree.
  void* mark = rnTempMark();
  RunFrame* boundary = RunFrame::ofBody(rnFrameAlloc(kRunBoundaryFrameSize));
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  // The list gets room for one entry and then claims five. The cell that links back to it is
  // allocated directly after it, so the distance between the two shows how many entries can really
  // be there. The order of these allocations is what the case rests on.
  auto* call = static_cast<ParamList*>(rnTempAlloc(paramListSize(1)));
  *call = ParamList{};
  call->count = 5;
  *static_cast<ParamList**>(rnTempAlloc(sizeof(ParamList*))) = call;
  ASSERT_NE(rnProcFramePush(0), nullptr);
  rnProcPush("short.p", nullptr, nullptr);
  rnRunUntilReturn();
  // The result lies in the boundary frame, so it is read before that frame is popped.
  EXPECT_EQ(boundary->result, kStatusError);
  // Popping the boundary and releasing the mark undo the hand-made set-up. Without them the frame
  // and temporary-stack checks at the end would fail even for a clean refusal.
  rnFramePop(0);
  rnTempRelease(mark);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgParameterBinding});
  EXPECT_TRUE(trace.empty());
  before.expectSame("after the refusal");
}

// ---- Internal-routine tables ------------------------------------------------------------------

TEST_F(Activations, LargeRoutineTablesGetAHashIndexOfHalfTheirCount) {
  struct Case {
    int count;
    int indexAbove;
    int buckets;
  };
  // The pairs straddle the two limits: 15 procedures stay without an index while 16 get 16 / 2 = 8
  // buckets, and 20 functions stay without one while 21 get 21 / 2 = 10, rounded down.
  const Case cases[] = {{15, kProcedureIndexAbove, 0}, {16, kProcedureIndexAbove, 8},
                        {20, kFunctionIndexAbove, 0}, {21, kFunctionIndexAbove, 10}};
  Pool pool{};
  poolInit(&pool, 0);
  for (const Case& c : cases) {
    std::vector<std::string> names;
    // All names are in place before any entry takes a c_str() pointer, because a growing vector
    // may move its strings and leave earlier pointers dangling. The last field marks the routine
    // numbered 3 as private.
    for (int i = 0; i < c.count; ++i) names.push_back("Routine" + std::to_string(i));
    std::vector<RoutineEntry> entries(static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; ++i) entries[static_cast<size_t>(i)] = {names[static_cast<size_t>(i)].c_str(), nullptr, 0, i == 3};
    RoutineTable table{};
    rnRoutineTableBuild(&table, entries.data(), c.count, c.indexAbove, &pool);
    EXPECT_EQ(table.bucketCount, c.buckets) << c.count;
    for (int i = 0; i < c.count; ++i) {
      // The lookup uses the upper-case spelling of a mixed-case name, so it has to ignore case
      // with the index as well as without. Passing true looks from inside, which is why the
      // private routine is found here too.
      std::string upper = names[static_cast<size_t>(i)];
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(rnRoutineFind(&table, upper.c_str(), true), &entries[static_cast<size_t>(i)]) << upper;
    }
    EXPECT_EQ(rnRoutineFind(&table, "Routine3", false), nullptr) << "a private routine, from outside";
    // The largest table ends at Routine20, so this name is missing from all of them, and the
    // search must end with null on both paths.
    EXPECT_EQ(rnRoutineFind(&table, "Routine99", true), nullptr);
  }
  poolReset(&pool);
}

// ---- Buffers and temp-tables ------------------------------------------------------------------------

// Declares a buffer on table 5 of database 0 (compiled against checksum
// 77) and a temp-table of identity 3 with a three-byte template.
void declareBuffers(rcb::Proc& proc) {
  // The entries are allocated in the initial-value segment while the compile is open, so this has
  // to run before the procedure is bound. They refer to each other by handles, not pointers.
  auto* database = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
  auto* temp = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
  auto* templ = static_cast<uint8_t*>(rcInitValAlloc(3));
  std::memcpy(templ, "\x01\x02\x03", 3);
  // The compile numbers its table entries itself; the table is found by
  // its schema name.
  database->tableId = 0;
  database->name = database->schemaName = rcTextHandle(rcTextAdd(nullptr, "customer"));
  // 77 is the checksum the fake customer table carries. The entry compares the two, and a case
  // that sets the table's to 78 gets a mismatch.
  database->crc = 77;
  database->flags = 0x80;
  database->next = rcInitValHandle(temp);
  temp->flags = 0x80 | kTableDescDefinedHere;
  temp->definitionWord = 3;
  temp->templateImage = rcInitValHandle(templ);
  temp->templateLength = 3;
  ProcedureHeader& header = proc.header();
  // The chain's order gives the buffers' order: the database table becomes buffers[0] and the
  // temp-table buffers[1], as the probes below read them. tableCount covers both entries, and
  // tempTableCount says how many of them are temp-tables.
  header.tableChain = rcInitValHandle(database);
  header.tableCount = 2;
  header.tempTableCount = 1;
}

// What the record-image pool holds.
struct ImageBooks {
  // Read when the object is declared, as in Balance, so it has to stand directly before the run it
  // measures.
  int64_t bytes = interpImageBytesInUse();
  int images = interpImageCount();
  void expectSame(const char* what) const {
    EXPECT_EQ(interpImageBytesInUse(), bytes) << what;
    EXPECT_EQ(interpImageCount(), images) << what;
  }
};

TEST_F(Activations, AProcedureWithADatabaseBufferAndATempTableEntersAndLeaves) {
  BufferDatabases dbs;
  Proc proc;
  declareBuffers(proc);
  probeMain(proc);
  TableCacheEntry* seenDatabase = nullptr;
  int seenTempNumber = 0;
  on(1, [&] {
    // The buffers go with the procedure, so the probe copies out the table entry's address and the
    // temp-table's number while they still exist.
    seenDatabase = static_cast<TableCacheEntry*>(bfDesc(rnActivationCurrent->buffers[0].buffer)->tableEntry);
    const auto* temp = static_cast<TableCacheEntry*>(bfDesc(rnActivationCurrent->buffers[1].buffer)->tableEntry);
    seenTempNumber = temp ? temp->number : -1;
    return 0;
  });
  proc.bind("buffers.p");
  rcCompiling = false;
  const Balance before;
  const ImageBooks images;
  EXPECT_EQ(runByName("buffers.p", {.record = &dbs.record}), 0);
  EXPECT_EQ(trace, std::vector<int>{1});
  // Comparing addresses shows that the buffer is tied to the caller's own cache entry for the
  // table, found by the name "customer", and not to a copy.
  EXPECT_EQ(seenDatabase, &dbs.customer);
  EXPECT_EQ(seenTempNumber, 1) << "the session's first temp-table";
  EXPECT_EQ(dbs.tempTables(), 0) << "the temp-table goes with the procedure";
  EXPECT_TRUE(messages().empty());
  before.expectSame("after the run");
  images.expectSame("after the run");
}

// Two buffers of one work table navigate the same records, which go with
// the procedure.
TEST_F(Activations, WorkTableBuffersShareTheirRecordsUntilTheProcedureEnds) {
  BufferDatabases dbs;
  Proc proc;
  auto* first = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
  auto* second = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
  // Both entries carry the same table id and the work-table flag, which is what makes them two
  // buffers of one work table.
  for (TableEntry* entry : {first, second}) {
    entry->tableId = 5;
    entry->crc = 77;
    entry->flags = 0x80 | kTableDescWorkTable;
  }
  first->next = rcInitValHandle(second);
  proc.header().tableChain = rcInitValHandle(first);
  proc.header().tableCount = 2;
  probeMain(proc);
  int seen = 0;
  on(1, [&] {
    BufferDesc* a = bfDesc(rnActivationCurrent->buffers[0].buffer);
    BufferDesc* b = bfDesc(rnActivationCurrent->buffers[1].buffer);
    // Two records are created through the first buffer and walked through the second. The walk
    // starts afresh on its first call and goes on from there until rnWorkNext answers non-zero; a
    // count of 2 is possible only if both buffers share one list.
    for (int i = 0; i < 2; ++i) rnWorkCreate(a, nullptr, 0);
    for (bool start = true; rnWorkNext(b, start) == 0; start = false) ++seen;
    return 0;
  });
  proc.bind("buffers.p");
  rcCompiling = false;
  const ImageBooks images;
  EXPECT_EQ(runByName("buffers.p", {.record = &dbs.record}), 0);
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(messages().empty());
  // The freed images may wait on the pool's free chain; none stays live.
  EXPECT_EQ(interpImageCount(), images.images);
}

// A table changed since the compile stops the procedure (482) or sends
// it back to the compiler; a table gone from its database and a database
// the caller did not bind give 1494, a session without its temp-table
// database 3244. Whatever was built before
// the failure goes.
TEST_F(Activations, ABufferThatCannotBeBoundFailsTheEntryAndGivesEverythingBack) {
  struct Case {
    const char* name;
    void (*prepare)(BufferDatabases&);
    bool onDemand;
    std::vector<int64_t> messages;
    int32_t sessionError;
  };
  const Case cases[] = {
      {"checksum changed", [](BufferDatabases& d) { d.customer.crc = 78; }, false, {kMsgTableChecksum},
       kSessionErrorFailed},
      {"checksum changed, compiled on demand", [](BufferDatabases& d) { d.customer.crc = 78; }, true, {},
       kSessionErrorRecompile},
      {"table gone", [](BufferDatabases& d) { std::strcpy(d.customerName, "gone"); }, false, {kMsgTableNotFound},
       kSessionErrorFailed},
      {"a database the caller did not bind", [](BufferDatabases& d) { d.record.databaseCount = 0; }, false,
       {kMsgTableNotFound}, kSessionErrorFailed},
      {"no temp-table database", [](BufferDatabases&) { dbconn::state().temp = nullptr; }, false,
       {kMsgTempTableEntry}, kSessionErrorFailed},
  };
  Proc proc;
  declareBuffers(proc);
  probeMain(proc);
  proc.bind("buffers.p");
  rcCompiling = false;
  for (const Case& c : cases) {
    // Every case gets databases of its own, because prepare damages them: a changed checksum left
    // in place would hide the later failures.
    BufferDatabases dbs;
    c.prepare(dbs);
    dvzfake::reset();
    // Reset so that the value checked below comes from this run. On a changed checksum it is what
    // tells the two outcomes apart: compiled on demand, the run asks for a recompile and issues no
    // message.
    rtSession->sessionError = 0;
    rnCompileOnDemand = c.onDemand;
    const Balance before;
    EXPECT_EQ(runByName("buffers.p", {.record = &dbs.record}), kStatusError) << c.name;
    // The switch is global, so it is put back right after the run, before a check or a later test
    // can see it.
    rnCompileOnDemand = false;
    ConditionWord.store(0);
    EXPECT_TRUE(trace.empty()) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    EXPECT_EQ(rtSession->sessionError, c.sessionError) << c.name;
    EXPECT_EQ(dbs.tempTables(), 0) << c.name;
    before.expectSame(c.name);
  }
}

// ---- Many runs -------------------------------------------------------------------------------------

TEST_F(Activations, TenThousandRunsHalfOfThemFailingLeaveEverythingAsItWas) {
  BufferDatabases dbs;
  Proc proc;
  declareBuffers(proc);
  probeMain(proc);
  proc.bind("many.p");
  rcCompiling = false;
  int runs = 0;
  // The probe reads the loop's counter by reference. It is still 0 during the first run below, so
  // that run succeeds.
  on(1, [&] { return (runs % 4 == 1) ? kStatusError : 0; });
  EXPECT_EQ(runByName("many.p", {.record = &dbs.record}), 0) << "a first run keeps a pool node for the others";
  const Balance before;
  const ImageBooks images;
  // Balance accepts a growing number of kept pool nodes, so a slow leak of them would pass it. The
  // exact count is taken here, after the first run has left its node, and must be equal at the
  // end.
  const int pools = rnCallPoolKeptCount() + rnCallPoolBareCount();
  for (runs = 0; runs < 10000; ++runs) {
    // Even runs inside a request, on its pool; every fourth run stopped
    // before its entry, every fourth failing in its main block.
    std::optional<FakeRequest> request;
    // The runs go in fours: 0 and 2 succeed on a request's pool, 1 fails in its main block and 3
    // is stopped before entry, both without a request. Half of the runs fail, and none of those
    // has a request.
    if (runs % 2 == 0) request.emplace();
    const bool stopped = runs % 4 == 3;
    base_.code = stopped ? kCondStop : 0;
    const int32_t result = runByName("many.p", {.pool = request ? request->pool() : nullptr, .record = &dbs.record});
    // The stop is taken back at once, or the next run, which should succeed, would be stopped too.
    base_.code = 0;
    const bool fails = runs % 4 == 1 || stopped;
    ASSERT_EQ(result, fails ? kStatusError : 0) << runs;
    if (request) {
      EXPECT_EQ(request->view().activation != nullptr, !fails) << runs;
      // The close releases the activation handed to the request. It has to come before the check
      // below, since until then that activation is still the current one.
      EXPECT_EQ(request->close(), 0) << runs;
    }
    ASSERT_EQ(rnActivationCurrent, nullptr) << runs;
  }
  before.expectSame("after 10,000 runs");
  images.expectSame("after 10,000 runs");
  // Each run creates a temp-table, unless it is stopped before entry, so a number not given back
  // would add up over the loop and show here.
  EXPECT_EQ(dbs.tempTables(), 0) << "every temp-table number is free again";
  EXPECT_EQ(rnCallPoolKeptCount() + rnCallPoolBareCount(), pools) << "every run gave its pool node back";
}

}  // namespace
}  // namespace dvztest
