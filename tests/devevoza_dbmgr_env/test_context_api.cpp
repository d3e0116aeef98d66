// The exported context: creation, copies, deletion, every integer tag the
// setter and reader know, the string, function and pointer settings, the
// watchdog's accessors and the frame of an operation (entry check, error
// reporter, a fatal exit inside a call).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"

namespace {

using envtest::Context;

// A context with a private single-user environment and slot 0 claimed.
struct Connected : Context {
  // The Context base is built first, so messages of the open already reach the log. The check is
  // an EXPECT because a gtest ASSERT does not compile in a constructor; a failed open is therefore
  // reported and the test body still runs.
  Connected() { EXPECT_EQ(dbPrivateEnvironmentOpen(context, 1024), 0); }
};

using Reader = int64_t (*)(DsmContext* c);

// One call of the setter: `status` is its expected result, and `read` fetches the field that must
// then hold `stored`. A new tag needs a row here with a reader for the field the engine uses.
struct SetCase {
  int tag;
  int32_t value;
  int status;
  Reader read;      // null: nothing to read back
  // What the field holds after the call, which need not be `value`. A refused row gives what is
  // read after the refusal: tag 26 with 125000001 returns -1 and the count reads 100.
  int64_t stored;
};

// Follows the environment pointer unchecked, so it is only for contexts that have an environment.
// It is a free function because the readers in the table are lambdas without captures, as the
// plain function pointer type Reader requires.
DbSharedControl* ctl(DsmContext* c) { return c->environment->control; }
DbEnvironment* en(DsmContext* c) { return c->environment; }

// Several tags do not store the value as given. Tag 23 is inverted (0 stores 1, 1 stores 0), tag
// 27 turns 5 into 1, tag 59 stores 1 for 0 and 0 for 4, and tag 1000001 turns -5 into 0. The two
// rows of tag 26 at 125000000 and 125000001 pin its upper limit from both sides.
const SetCase kSetCases[] = {
    {2, 4, 0, [](DsmContext* c) -> int64_t { return en(c)->environmentKind; }, 4},
    {2, 16, 0, [](DsmContext* c) -> int64_t { return en(c)->environmentKind; }, 16},
    {2, 3, kDsmBadValue, [](DsmContext* c) -> int64_t { return en(c)->environmentKind; }, 0},
    {3, 1, 0, [](DsmContext* c) -> int64_t { return en(c)->processKind; }, kProcessBroker},
    {3, 2, 0, [](DsmContext* c) -> int64_t { return en(c)->processKind; }, kProcessSelfService},
    {3, 4, 0, [](DsmContext* c) -> int64_t { return en(c)->processKind; }, kProcessServer},
    {3, 5, kDsmBadValue, nullptr, 0},
    {4, 77, 0, [](DsmContext* c) -> int64_t { return en(c)->tag4; }, 77},
    {12, 9, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag12; }, 9},
    {14, 3, 0, [](DsmContext* c) -> int64_t { return en(c)->tag14; }, 3},
    {15, 15, 0, [](DsmContext* c) -> int64_t { return en(c)->tag15to18[0]; }, 15},
    {16, 16, 0, [](DsmContext* c) -> int64_t { return en(c)->tag15to18[1]; }, 16},
    {17, 17, 0, [](DsmContext* c) -> int64_t { return en(c)->tag15to18[2]; }, 17},
    {18, 18, 0, [](DsmContext* c) -> int64_t { return en(c)->tag15to18[3]; }, 18},
    {19, 2048, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag19; }, 2048},
    {20, 7, 0, [](DsmContext* c) -> int64_t { return ctl(c)->aiBuffers; }, 7},
    {21, 0, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag21; }, 1},
    {22, 64, 0, [](DsmContext* c) -> int64_t { return ctl(c)->biBuffers; }, 64},
    {23, 0, 0, [](DsmContext* c) -> int64_t { return ctl(c)->reliableWrite; }, 1},
    {23, 1, 0, [](DsmContext* c) -> int64_t { return ctl(c)->reliableWrite; }, 0},
    {24, 30, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag24; }, 30},
    {25, 3, 0, [](DsmContext* c) -> int64_t { return ctl(c)->delayedCommit; }, 3},
    {26, 262144, 0, [](DsmContext* c) -> int64_t { return ctl(c)->bufferCount; }, 262144},
    {26, 125000000, 0, [](DsmContext* c) -> int64_t { return ctl(c)->bufferCount; }, 125000000},
    {26, 125000001, -1, [](DsmContext* c) -> int64_t { return ctl(c)->bufferCount; }, 100},
    {27, 5, 0, [](DsmContext* c) -> int64_t { return ctl(c)->integrity; }, 1},
    {28, 1, 0, [](DsmContext* c) -> int64_t { return ctl(c)->unbufferedIo; }, 1},
    {29, 4096, 0, [](DsmContext* c) -> int64_t { return ctl(c)->lockEntries; }, 4096},
    {30, 97, 0, [](DsmContext* c) -> int64_t { return ctl(c)->bufferHash; }, 97},
    {31, 0, 0, [](DsmContext* c) -> int64_t { return en(c)->tag31; }, 1},
    {32, 200, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag32to34[0]; }, 200},
    {33, 2, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag32to34[1]; }, 2},
    {34, 3, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag32to34[2]; }, 3},
    {35, 35, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag35; }, 35},
    {36, 36, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag36; }, 36},
    {37, 1 << 20, 0, [](DsmContext* c) -> int64_t { return ctl(c)->fixedPoolSize; }, 1 << 20},
    {38, 500, 0, [](DsmContext* c) -> int64_t { return ctl(c)->spinCount; }, 500},
    {39, 0, 0, [](DsmContext* c) -> int64_t { return ctl(c)->lockHashGrouping; }, 0},
    {40, 20, 0, [](DsmContext* c) -> int64_t { return ctl(c)->firstNap; }, 20},
    {41, 900, 0, [](DsmContext* c) -> int64_t { return ctl(c)->maxNap; }, 900},
    {45, 2, 0, [](DsmContext* c) -> int64_t { return ctl(c)->shutdownState; }, 2},
    {45, 3, kDsmBadValue, [](DsmContext* c) -> int64_t { return ctl(c)->shutdownState; }, 0},
    {45, -1, kDsmBadValue, [](DsmContext* c) -> int64_t { return ctl(c)->shutdownState; }, 0},
    {46, 0, 0, [](DsmContext* c) -> int64_t { return en(c)->privateMemory; }, 1},
    {48, 4, 0, [](DsmContext* c) -> int64_t { return ctl(c)->semSetFactor; }, 4},
    {51, 51, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag51; }, 51},
    {52, 52, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag52; }, 52},
    {53, 1, 0, [](DsmContext* c) -> int64_t { return ctl(c)->statsRanges[0]; }, 1},
    {54, 50, 0, [](DsmContext* c) -> int64_t { return ctl(c)->statsRanges[1]; }, 50},
    {55, 1, 0, [](DsmContext* c) -> int64_t { return ctl(c)->statsRanges[2]; }, 1},
    {56, 60, 0, [](DsmContext* c) -> int64_t { return ctl(c)->statsRanges[3]; }, 60},
    {57, 3, 0, [](DsmContext* c) -> int64_t { return en(c)->serverNumber; }, 3},
    {58, 9, 0, [](DsmContext* c) -> int64_t { return en(c)->tag58; }, 1},
    {59, 0, 0, [](DsmContext* c) -> int64_t { return en(c)->tag59; }, 1},
    {59, 4, 0, [](DsmContext* c) -> int64_t { return en(c)->tag59; }, 0},
    {65, 2, 0, [](DsmContext* c) -> int64_t { return en(c)->wordBreakTable; }, 2},
    {74, 1, kDsmWrongProcessKind, [](DsmContext* c) -> int64_t { return ctl(c)->replicationEnabled; }, 0},
    {77, 5, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag77; }, 1},
    {78, 5, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag78; }, 1},
    {79, 0, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag79; }, 0},
    {80, 80, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag80; }, 80},
    {81, 0x600, 0, [](DsmContext* c) -> int64_t { return en(c)->processKind; }, 0x600},
    {82, 1, 0, [](DsmContext* c) -> int64_t { return ctl(c)->tag82; }, 1},
    {1000001, 60, 0, [](DsmContext* c) -> int64_t { return c->user->lockWaitTimeout; }, 60},
    {1000001, -5, 0, [](DsmContext* c) -> int64_t { return c->user->lockWaitTimeout; }, 0},
    {1000004, 0x100, 0, [](DsmContext* c) -> int64_t { return c->user->setting1000004; }, 0x100},
    {1000005, 1, 0, nullptr, 0},  // no per-user table: ignored
    {1000008, 12, 0, [](DsmContext* c) -> int64_t { return c->user->privateBuffers; }, 12},
    {1000009, 0, 0, [](DsmContext* c) -> int64_t { return c->user->waitsForLocks; }, 0},
    {1000012, 7, 0, [](DsmContext* c) -> int64_t { return c->user->noUpdate; }, 1},
    {5, 1, kDsmUnknownTag, nullptr, 0},
    {11, 1, kDsmUnknownTag, nullptr, 0},
    {42, 1, kDsmUnknownTag, nullptr, 0},
    {44, 1, kDsmUnknownTag, nullptr, 0},
    {1000099, 1, kDsmUnknownTag, nullptr, 0},
};

TEST(ContextSettings, EveryTagStoresWhereTheEngineReadsIt) {
  for (const SetCase& row : kSetCases) {
    SCOPED_TRACE("tag " + std::to_string(row.tag) + " value " + std::to_string(row.value));
    // A fresh connection for each row, so that a stored setting cannot influence the next row; tag
    // 23, for one, behaves differently once tag 27 has turned integrity off.
    Connected c;
    // Gives tag 2 a known start. The row that passes the refused value 3 expects to read 0, which
    // shows that the refusal left the field alone.
    en(c.context)->environmentKind = 0;
    EXPECT_EQ(dsmContextSetLong(c.context, row.tag, row.value), row.status);
    if (row.read) {
      EXPECT_EQ(row.read(c.context), row.stored);
    }
  }
}

TEST(ContextSettings, SlotsAddUpAndIntegrityOffClearsTheLogSettings) {
  Connected c;
  EXPECT_EQ(dsmContextSetLong(c.context, 47, 30), 0);
  EXPECT_EQ(dsmContextSetLong(c.context, 13, 4), 0);
  // The total is derived from both settings, 30 + 4 = 34, and is already up to date when the
  // second setter returns.
  EXPECT_EQ(c.control()->totalSlots, 34);
  // The three fields are written directly, past the setter's own conditions, so that they are
  // surely nonzero and the zeros read after tag 27 can only come from that call.
  c.control()->reliableWrite = 1;
  c.control()->biThreshold = 9;
  c.control()->biStall = 1;
  EXPECT_EQ(dsmContextSetLong(c.context, 27, 0), 0);
  EXPECT_EQ(c.control()->integrity, 0);
  EXPECT_EQ(c.control()->reliableWrite, 0);
  EXPECT_EQ(c.control()->biThreshold, 0);
  EXPECT_EQ(c.control()->biStall, 0);
  // Without integrity the reliable write stays off whatever tag 23 says.
  EXPECT_EQ(dsmContextSetLong(c.context, 23, 0), 0);
  // The setter returned 0 although it stored nothing new, so a caller sees the ignored request
  // only in the field. With integrity on, the same call stores 1, as the table row for tag 23
  // shows.
  EXPECT_EQ(c.control()->reliableWrite, 0);
}

// The process kind has to be set before tags 60 and 61, because the setter looks at it to decide
// whether they take effect. The contexts start without an environment; the first setter call makes
// one.
TEST(ContextSettings, ThresholdAndStallOnlyWhereTheProcessOwnsTheLog) {
  Context single;
  EXPECT_EQ(dsmContextSetLong(single.context, 3, 3), 0);
  // Process kind 3 is not just a stored number: it also switches the environment to a single user
  // with private memory.
  EXPECT_TRUE(single.env()->singleUser && single.env()->privateMemory);
  EXPECT_EQ(dsmContextSetLong(single.context, 60, 2), 0);
  // A request of 2 is stored as 3, while the 500 below is stored unchanged, so small thresholds
  // are raised rather than refused.
  EXPECT_EQ(single.control()->biThreshold, 3);
  EXPECT_EQ(dsmContextSetLong(single.context, 60, 500), 0);
  EXPECT_EQ(single.control()->biThreshold, 500);
  EXPECT_EQ(dsmContextSetLong(single.context, 61, 1), 0);  // single user: no stall
  EXPECT_EQ(single.control()->biStall, 0);

  Context selfService;
  EXPECT_EQ(dsmContextSetLong(selfService.context, 3, 2), 0);
  EXPECT_EQ(dsmContextSetLong(selfService.context, 60, 2), 0);
  // A self-service process gets status 0 but the threshold stays 0: the request is dropped without
  // an error.
  EXPECT_EQ(selfService.control()->biThreshold, 0);

  Context broker;
  EXPECT_EQ(dsmContextSetLong(broker.context, 3, 1), 0);
  EXPECT_EQ(dsmContextSetLong(broker.context, 61, 1), 0);  // no threshold yet
  EXPECT_EQ(broker.control()->biStall, 0);
  // The stall depends on a threshold already in place. The same call with tag 61 that left 0 above
  // stores 1 once the threshold is 100, so the order of these two settings matters to callers.
  EXPECT_EQ(dsmContextSetLong(broker.context, 60, 100), 0);
  EXPECT_EQ(dsmContextSetLong(broker.context, 61, 1), 0);
  EXPECT_EQ(broker.control()->biStall, 1);
  // Accepted because the process kind is broker. The table row for tag 74 makes the same call on a
  // connection whose process kind is 0 and gets kDsmWrongProcessKind.
  EXPECT_EQ(dsmContextSetLong(broker.context, 74, 1), 0);
  EXPECT_EQ(broker.control()->replicationEnabled, 1);
}

TEST(ContextSettings, RefusalsWithoutContextEnvironmentOrUser) {
  // Tag 66 is accepted without a context, unlike tag 22 on the next line, so the null check cannot
  // simply be the first thing the setter does for all tags.
  EXPECT_EQ(dsmContextSetLong(nullptr, 66, 1), 0);
  EXPECT_EQ(dsmContextSetLong(nullptr, 22, 1), kDsmNoContext);
  int32_t value = 0;
  EXPECT_EQ(dsmContextGetLong(nullptr, 2, &value), kDsmNoContext);
  Context c;
  // Must come before the setter call below: the reader does not make an environment, whereas the
  // setter does, and after that this refusal could no longer be seen.
  EXPECT_EQ(dsmContextGetLong(c.context, 2, &value), kDsmNoContext);  // no environment yet
  // A per-user tag fails for lack of a user, yet the call has already created the environment by
  // then. A failing setter can thus still change the context.
  EXPECT_EQ(dsmContextSetLong(c.context, 1000009, 1), kDsmNoUser);
  ASSERT_NE(c.env(), nullptr);  // the setter made it
  // No one has set tag 22 on this context, so 5 is the value that a new environment starts with.
  EXPECT_EQ(c.control()->biBuffers, 5);
  EXPECT_EQ(dsmContextGetLong(c.context, 1000010, &value), kDsmNoUser);
  EXPECT_EQ(dsmContextGetLong(c.context, 5, &value), kDsmUnknownTag);
}

TEST(ContextSettings, ReaderGivesWhatTheSettersAndTheOpenStored) {
  struct GetCase {
    int tag;
    int32_t expected;
  };
  Connected c;
  ASSERT_EQ(dsmContextSetLong(c.context, 2, 4), 0);
  ASSERT_EQ(dsmContextSetLong(c.context, 4, 44), 0);
  ASSERT_EQ(dsmContextSetLong(c.context, 51, 510), 0);
  ASSERT_EQ(dsmContextSetLong(c.context, 1000012, 1), 0);
  ASSERT_EQ(dsmContextSetLong(c.context, 1000001, 90), 0);
  // These four fields are planted directly, mostly with values that differ from one another (2,
  // 72, 6), so that a reader tag wired to the wrong field gives a wrong number.
  c.control()->indexCheck = 2;
  c.env()->openValues[5] = 72;
  c.env()->masterByte198 = 6;
  c.context->user->toldToLeave = 1;
  const GetCase cases[] = {
      {2, 4},  {3, 0},  {4, 44},     {45, 0},       {51, 510},    {62, 2},       {64, 0},
      {72, 72}, {74, 0}, {84, 26},   {85, 6},       {88, 0},      {1000001, 90}, {1000009, 1},
      {1000012, 1}, {1000010, 0}, {1000011, 1},
  };
  for (const GetCase& row : cases) {
    // No row expects -99, so a reader that returns 0 without storing a value fails the comparison.
    int32_t value = -99;
    EXPECT_EQ(dsmContextGetLong(c.context, row.tag, &value), 0) << row.tag;
    EXPECT_EQ(value, row.expected) << row.tag;
  }
}

TEST(ContextApi, CreateCopyAndDelete) {
  DsmContext* made = nullptr;
  ASSERT_EQ(dsmContextCreate(&made), 0);
  // Creation wants a null pointer to fill. With a pointer that is already set it refuses and
  // leaves that pointer as it was, so an existing context is not overwritten and lost.
  DsmContext* again = made;
  EXPECT_EQ(dsmContextCreate(&again), kDsmNoContext);
  EXPECT_EQ(again, made);

  made->messageCallback = envtest::recordMessage;
  // Besides storing 8, this makes the environment that the copies below are tested with; a newly
  // created context may not be relied on to have one.
  ASSERT_EQ(dsmContextSetLong(made, 22, 8), 0);
  DsmContext* copy = nullptr;
  // Of the flags tried, 0, 4 alone and 1 with 4 are refused. Flag 1 copies the callbacks without
  // the environment, and 2 with 4 shares the environment without the callbacks.
  EXPECT_EQ(dsmContextCopy(made, &copy, 4), kDsmBadCopyFlags);
  EXPECT_EQ(dsmContextCopy(made, &copy, 0), kDsmBadCopyFlags);
  EXPECT_EQ(dsmContextCopy(made, &copy, 1 | 4), kDsmBadCopyFlags);
  ASSERT_EQ(dsmContextCopy(made, &copy, 2 | 4), 0);
  EXPECT_EQ(copy->environment, made->environment);
  EXPECT_EQ(copy->messageCallback, nullptr);
  DsmContext* callbacks = nullptr;
  ASSERT_EQ(dsmContextCopy(made, &callbacks, 1), 0);
  EXPECT_EQ(callbacks->messageCallback, envtest::recordMessage);
  EXPECT_EQ(callbacks->environment, nullptr);

  // The first of two contexts sharing an environment leaves it to the other.
  EXPECT_EQ(dsmContextDelete(made), 0);
  // Reading 8 through the copy after its source is deleted shows that the shared environment
  // outlives the first deletion. The deletion of the copy must therefore come after this line.
  EXPECT_EQ(copy->environment->control->biBuffers, 8);
  EXPECT_EQ(dsmContextDelete(copy), 0);
  EXPECT_EQ(dsmContextDelete(callbacks), 0);
  EXPECT_EQ(dsmContextDelete(nullptr), kDsmNoContext);
}

TEST(ContextApi, DeleteRefusedWhileAUserIsConnected) {
  DsmContext* made = nullptr;
  ASSERT_EQ(dsmContextCreate(&made), 0);
  UserControl user{};
  // A zeroed user on the stack is enough, since it is the set pointer that blocks the deletion. It
  // is taken out again before the second call, so that the context can be deleted.
  made->user = &user;
  EXPECT_EQ(dsmContextDelete(made), kDsmInUse);
  made->user = nullptr;
  EXPECT_EQ(dsmContextDelete(made), 0);
}

TEST(ContextApi, StringsFunctionsAndPointers) {
  Connected c;
  // The length argument decides, not the terminator: 5 characters of "sportsXYZ" are kept and read
  // back as "sport".
  EXPECT_EQ(dsmContextSetString(c.context, 1, 5, "sportsXYZ"), 0);
  char name[32];
  EXPECT_EQ(dsmContextGetString(c.context, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "sport");
  // A buffer of 3 bytes cannot hold "sport" and its terminator, so the reader returns -20000
  // instead of a shortened name.
  EXPECT_EQ(dsmContextGetString(c.context, 1, 3, name), -20000);
  // Tags are known per type of setting: 42 is accepted as a string here, while the integer setter
  // answers kDsmUnknownTag for the same number.
  EXPECT_EQ(dsmContextSetString(c.context, 42, 1, "x"), 0);
  EXPECT_EQ(dsmContextSetString(c.context, 7, 1, "x"), kDsmUnknownTag);
  // From here on the database name is frozen. The refused "new" must leave "sport" readable, which
  // the lines after it check.
  c.env()->open = true;
  EXPECT_EQ(dsmContextSetString(c.context, 1, 3, "new"), kDsmNameAfterOpen);
  EXPECT_EQ(dsmContextGetString(c.context, 1, sizeof name, name), 0);
  EXPECT_STREQ(name, "sport");

  EXPECT_EQ(dsmContextSetString(c.context, 1000002, 4, "anna"), 0);
  EXPECT_EQ(dsmContextGetString(c.context, 1000002, sizeof name, name), 0);
  EXPECT_STREQ(name, "anna");
  const envtest::Message* set = c.log.find(kMsgUserNameSet);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->texts, std::vector<std::string>{"anna"});
  const std::string longName(80, 'n');
  // A user name is cut to 60 characters without an error. That still needs 61 bytes with the
  // terminator, so the 32-byte buffer is refused and the 100-byte one receives all 60.
  EXPECT_EQ(dsmContextSetString(c.context, 1000002, 80, longName.c_str()), 0);
  EXPECT_EQ(dsmContextGetString(c.context, 1000002, sizeof name, name), -20000);
  char wide[100];
  EXPECT_EQ(dsmContextGetString(c.context, 1000002, sizeof wide, wide), 0);
  EXPECT_EQ(std::strlen(wide), 60u);

  EXPECT_EQ(dsmContextSetVoidFunction(c.context, 2000002, nullptr), kDsmBadValue);
  // The plus sign turns the lambda into a plain function pointer, which the cast needs. The
  // function is not null, so the refusal can only be about the tag.
  EXPECT_EQ(dsmContextSetVoidFunction(c.context, 99, reinterpret_cast<DsmVoidFunction>(+[] {})),
            kDsmUnknownTag);
  DsmVoidFunction routine = nullptr;
  EXPECT_EQ(dsmContextGetVoidFunction(c.context, 2000002, &routine), 0);
  // The fixture wrote the callback straight into the context, so this shows that the reader looks
  // at the same field that message delivery uses.
  EXPECT_EQ(routine, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
  EXPECT_EQ(dsmContextGetVoidFunction(c.context, 2000003, &routine), kDsmUnknownTag);

  int marker = 0;
  EXPECT_EQ(dsmContextSetVoidPointer(c.context, 2000006, &marker), 0);
  // Tag 44 can be read but not set. Reading it gives the global pool, though only with a user: the
  // bare context at the end gets kDsmNoUser.
  EXPECT_EQ(dsmContextSetVoidPointer(c.context, 44, &marker), kDsmBadValue);
  void* pointer = nullptr;
  EXPECT_EQ(dsmContextGetVoidPointer(c.context, 2000006, &pointer), 0);
  EXPECT_EQ(pointer, &marker);
  EXPECT_EQ(dsmContextGetVoidPointer(c.context, 44, &pointer), 0);
  EXPECT_EQ(pointer, stGlobalPool());
  EXPECT_EQ(dsmContextGetVoidPointer(c.context, 45, &pointer), kDsmUnknownTag);
  Context bare;
  EXPECT_EQ(dsmContextGetVoidPointer(bare.context, 44, &pointer), kDsmNoUser);
}

// The null calls at the top pin the answers for a missing context: the flag and the not-usable
// test say yes, while the counts and the user come back as zero or null.
TEST(ContextApi, WatchdogAccessors) {
  EXPECT_EQ(dsmCtxFlag(nullptr), 1);
  EXPECT_TRUE(dsmCtxNotUsable(nullptr));
  EXPECT_EQ(dsmCtxShutdownState(nullptr), 0);
  EXPECT_EQ(dsmCtxActiveCalls(nullptr), 0);
  EXPECT_EQ(dsmCtxUser(nullptr), nullptr);
  Connected c;
  c.env()->open = true;
  EXPECT_EQ(dsmCtxFlag(c.context), 0);
  EXPECT_FALSE(dsmCtxNotUsable(c.context));
  EXPECT_EQ(dsmCtxUser(c.context), c.context->user);
  dbSetWatchdogThread(c.env(), 1234);
  EXPECT_EQ(c.env()->watchdogThread, 1234u);
  c.context->user->toldToLeave = 1;
  EXPECT_TRUE(dsmCtxNotUsable(c.context));
  // Reset so that the next check stands on the shutdown state alone; otherwise the flag just
  // tested would keep the context unusable and hide a fault in the other condition.
  c.context->user->toldToLeave = 0;
  c.control()->shutdownState = 2;
  EXPECT_TRUE(dsmCtxNotUsable(c.context));
  EXPECT_EQ(dsmCtxShutdownState(c.context), 2);
  c.env()->released = true;
  EXPECT_EQ(dsmCtxFlag(c.context), 1);
}

// An operation of the frame that runs `work` after the entry check.
int operation(DsmContext* context, void (*work)(DsmContext*)) {
  // The body itself ends with 0, so any other result of an operation comes from the entry check or
  // from a fatal exit during `work`.
  return dsmOperation(context, "dsmTestOperation", [&]() -> int {
    work(context);
    return 0;
  });
}

TEST(DsmFrame, FatalMessageInsideACallReturnsAndLeavesTheContextUsable) {
  Connected c;
  c.env()->environmentKind = 4;
  EXPECT_EQ(operation(c.context, [](DsmContext* x) { dbFatalMessage(x, 2669); }), kDsmFatalInCall);
  EXPECT_NE(c.log.find(2669), nullptr);
  // A fatal exit leaves the call by unwinding, past the ordinary return. Both counters must still
  // be back at 0, or the process would look as if it were inside a call for good.
  EXPECT_EQ(c.context->inCall, 0);
  EXPECT_EQ(c.env()->callsInDvz, 0);
  EXPECT_NE(c.context->user, nullptr);  // status 2 keeps the user
  EXPECT_EQ(operation(c.context, [](DsmContext*) {}), 0);
  // A fatal exit of another status disconnects the user first.
  EXPECT_EQ(operation(c.context, [](DsmContext* x) { dsmThrowFatal(x, 0, 8); }), kDsmFatalInCall);
  // This step has to be last: the user is gone now, and a further operation on this context would
  // be refused at entry.
  EXPECT_EQ(c.context->user, nullptr);
}

// Global so that a lambda without captures can pass the status out. It starts at 0, so reading 2
// later shows that the callback ran.
int g_exitStatus = 0;

TEST(DsmFrame, ExitCallbackRunsAndTheHostGoesOn) {
  Connected c;
  c.context->exitCallback = [](int, int status) { g_exitStatus = status; };
  // The %G at the start of the text makes this log message a fatal one. The callback returns
  // normally, and the operation still ends with kDsmFatalInCall rather than carrying on.
  EXPECT_EQ(operation(c.context, [](DsmContext* x) { dbLogMessage(x, "%Gbroken"); }),
            kDsmFatalInCall);
  EXPECT_EQ(g_exitStatus, 2);
}

TEST(DsmFrame, EntryCheckRefusals) {
  struct Case {
    int kind;
    // Applied to a healthy connection, so that a single thing is wrong when the entry check runs.
    void (*damage)(Connected& c);
    int status;
    bool keepsUser;
    int message;  // 7132 when reported, 0 when silent
  };
  // The environment kind shapes the refusal. A wrong incarnation is kDsmStaleUser with a message
  // under kind 4 but a silent kDsmStop under kind 1. Shutdown state 2 drops the user under kinds
  // 1, 2 and 4 and keeps it under kind 16.
  const Case cases[] = {
      {4, [](Connected& c) { c.context->incarnation += 1; }, kDsmStaleUser, true, kMsgOperationRefused},
      {1, [](Connected& c) { c.context->incarnation += 1; }, kDsmStop, true, 0},
      {4, [](Connected& c) { c.context->user->inUse = 0; }, kDsmStaleUser, true, kMsgOperationRefused},
      {2, [](Connected& c) { c.control()->shutdownState = 2; }, kDsmShuttingDown, false, 0},
      {4, [](Connected& c) { c.control()->shutdownState = 2; }, kDsmShuttingDown, false, 0},
      {16, [](Connected& c) { c.control()->shutdownState = 2; }, kDsmShuttingDown, true, 0},
      {1, [](Connected& c) { c.control()->shutdownState = 2; }, kDsmStop, false, 0},
      {4, [](Connected& c) { c.context->user->toldToLeave = 1; }, kDsmToldToLeave, true, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("kind " + std::to_string(row.kind) + " status " + std::to_string(row.status));
    Connected c;
    c.env()->environmentKind = row.kind;
    row.damage(c);
    // FAIL in the work function proves that a refused operation does not reach its body; the
    // status alone would not show that.
    EXPECT_EQ(operation(c.context, [](DsmContext*) { FAIL() << "ran"; }), row.status);
    EXPECT_EQ(c.context->user != nullptr, row.keepsUser);
    // Checked in both directions: a silent refusal must leave the log wholly empty, not merely
    // lack message 7132.
    EXPECT_EQ(c.log.messages.empty(), row.message == 0);
    if (row.message) {
      EXPECT_NE(c.log.find(row.message), nullptr);
    }
  }
  Context bare;
  EXPECT_EQ(operation(bare.context, [](DsmContext*) {}), kDsmStaleUser);
}

}  // namespace

namespace {

TEST(PrivateMemory, AnArenaOfSeveralRegionsResolvesEveryByte) {
  SegmentTable* table = shmSegmentTableNew();
  constexpr uint64_t kGigabyte = uint64_t{1} << 30;
  PrivateArena* arena = arenaNew(table, kGigabyte);
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(arenaRoom(arena), kGigabyte);
  auto* memory = static_cast<uint8_t*>(arenaTake(arena, kGigabyte));
  ASSERT_NE(memory, nullptr);
  // The offsets sit where a region lookup goes wrong most easily: the last 8 bytes of the first
  // region, the first byte of the second, a spot 12 bytes into the sixth, and the last 8 bytes of
  // the arena.
  for (uint64_t offset : {uint64_t{0}, kSegmentSpan - 8, kSegmentSpan, 5 * kSegmentSpan + 12, kGigabyte - 8}) {
    const ShmPtr pointer = shmPointerOf(table, memory + offset);
    ASSERT_NE(pointer, 0u) << offset;
    EXPECT_EQ(shmAddress(table, pointer), memory + offset) << offset;
  }
  // The first take used the whole gigabyte, so even 8 bytes more must be refused with null.
  EXPECT_EQ(arenaTake(arena, 8), nullptr);
  arenaFree(arena);
  // More regions than the table has indices of the kind left: refused.
  EXPECT_EQ(arenaNew(table, 20 * kSegmentSpan), nullptr);
  // The third argument selects the other kind of index, which has more room: 20 spans are refused
  // without it and accepted with it, and 22 are too many even so.
  EXPECT_EQ(arenaNew(table, 22 * kSegmentSpan, true), nullptr);
  PrivateArena* shared = arenaNew(table, 20 * kSegmentSpan, true);
  ASSERT_NE(shared, nullptr);
  auto* far = static_cast<uint8_t*>(arenaTake(shared, 20 * kSegmentSpan));
  // Lands 4 bytes into the last of the 20 regions, so the highest index handed out is resolved as
  // well.
  EXPECT_EQ(shmAddress(table, shmPointerOf(table, far + 19 * kSegmentSpan + 4)), far + 19 * kSegmentSpan + 4);
  arenaFree(shared);
  shmSegmentTableFree(table);
}

TEST(PrivateMemory, APrivateDatabaseOfAGigabyteOfBuffersGetsTheRoom) {
  Context c;
  ASSERT_EQ(dsmContextSetLong(c.context, kTagAccessKind, 3), 0);
  // Set before the open, because the open sizes the arena from it. With blocks of 4096 bytes the
  // buffers alone take 262144 * 4096 = 2^30 bytes, one gigabyte.
  ASSERT_EQ(dsmContextSetLong(c.context, kTagBufferCount, 262144), 0);
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
  ASSERT_NE(c.env()->databaseArena, nullptr);
  EXPECT_EQ(c.env()->pool->arena, c.env()->databaseArena);
  EXPECT_GE(arenaRoom(c.env()->databaseArena), dbShmSizeCompute(c.context, 4096));
  // Strictly more than a gigabyte: the buffers fill that by themselves, and the other structures
  // need room on top.
  EXPECT_GT(arenaRoom(c.env()->databaseArena), uint64_t{1} << 30);
  // The pool takes its next areas there, and its pieces resolve.
  const uint64_t room = arenaRoom(c.env()->databaseArena);
  for (size_t size : {size_t{100000}, size_t{50} << 20, size_t{200} << 20}) {
    void* piece = stGetZeroedEx(c.context, c.env()->pool, size, 0);
    ASSERT_NE(piece, nullptr) << size;
    // Converts the address to a shared pointer and back. Getting the same address again shows that
    // the piece lies in memory the segment table knows.
    EXPECT_EQ(stAddress(c.context, stSharedPointer(c.context, piece)), piece);
  }
  // Proves that the pool really drew on this arena; the pieces would also resolve if they had come
  // from elsewhere.
  EXPECT_LT(arenaRoom(c.env()->databaseArena), room);
  // A small database keeps to the environment's own arena.
  Context small;
  ASSERT_EQ(dbPrivateEnvironmentOpen(small.context, 4096), 0);
  EXPECT_EQ(small.env()->databaseArena, nullptr);
}

}  // namespace

#include "devevoza/dbmgr/env/db_log.h"

namespace {

TEST(DatabaseLog, ProcessLabels) {
  struct Case {
    uint16_t processKind;
    bool privateMemory;
    int user;  // -1: no user
    const char* label;  // empty: none
  };
  // The filled labels are 11 characters wide, with the number aligned to the right. Kinds share
  // bits, so the combined ones must be matched first: 0x30 contains 0x10 but is QUIET, not SHUT,
  // and 0x600 and 0xA00 both contain the 0x200 of BACKUP. A self-service process with private
  // memory or no user gets no label, while a broker keeps its name and leaves the number blank.
  const Case cases[] = {
      {kProcessSelfService, false, 12, "Usr    12: "},
      {kProcessSelfService, false, 7, "Usr     7: "},
      {kProcessSelfService, false, -1, ""},
      {kProcessSelfService, true, 7, ""},
      {0, true, 0, ""},
      {kProcessBroker, false, -1, "BROKER     "},
      {kProcessBroker, false, 0, "BROKER  0: "},
      {kProcessBroker, true, 0, "BROKER   : "},
      {kProcessServer, false, 3, "SRV     3: "},
      {0x200, false, 5, "BACKUP  5: "},
      {0x600 | kProcessBroker, false, 1, "WDOG    1: "},
      {0x30, false, 2, "QUIET   2: "},
      {0x10, false, 2, "SHUT    2: "},
      {0xA00, false, 4, "RPLA    4: "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    Context c;
    ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 1024), 0);
    // Overwritten after the open, which needs its own values for these fields and supplies the
    // current user whose number is changed below.
    c.env()->processKind = row.processKind;
    c.env()->privateMemory = row.privateMemory;
    if (row.user < 0) {
      c.env()->currentUser = nullptr;
    } else {
      c.env()->currentUser->userNumber = static_cast<int16_t>(row.user);
    }
    char label[kLogLabelBytes];
    const int n = dbLogLabel(c.context, label);
    // Compares by the returned length, so the test does not rely on a terminator in the label
    // buffer.
    EXPECT_EQ(std::string(label, static_cast<size_t>(n)), std::string(row.label).substr(0, kLogLabelBytes));
  }
}

TEST(DatabaseLog, DateLineOncePerDayThenLabelledLines) {
  // A writable array, because mkdtemp replaces the X characters in place; the later paths are
  // built from the changed name.
  char pattern[] = "/tmp/kvlogXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string db = std::string(pattern) + "/sales.db";
  Context c;
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 1024), 0);
  EXPECT_EQ(dbLogWrite(c.context, "not open"), -1);
  ASSERT_EQ(dbLogOpen(c.context, db), 0);
  c.env()->processKind = kProcessSelfService;
  // Private memory would suppress the label, as the label table shows, and the " Usr     7: "
  // expected below would be missing.
  c.env()->privateMemory = false;
  c.env()->currentUser->userNumber = 7;
  EXPECT_EQ(dbLogWrite(c.context, "first"), 0);
  EXPECT_EQ(dbLogWrite(c.context, std::string(700, 'x').c_str()), 0);
  // Makes the stored day differ from today, so the next write puts out the blank line and the date
  // line again without waiting for midnight.
  c.control()->lastLogDay = 0;  // a new day
  EXPECT_EQ(dbLogWrite(c.context, "next day"), 0);
  dbLogClose(c.context);
  std::FILE* file = std::fopen(dbLogPath(db).c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> lines;
  // Larger than even an uncut line of 700 characters with its prefix, so fgets does not split a
  // line and upset the count of 7.
  char line[1024];
  while (std::fgets(line, sizeof line, file)) lines.emplace_back(line);
  std::fclose(file);
  // Two groups: blank line, date line, "first" and the long line, then blank line, date line and
  // "next day".
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1].substr(0, 16), std::string(16, ' '));
  // 16 blanks, 24 characters of date and the newline that fgets keeps, 41 in all.
  EXPECT_EQ(lines[1].size(), 16u + 24u + 1u);
  EXPECT_EQ(lines[2].substr(8), " Usr     7: first\n");
  // The limit counts the line without its newline, hence the added 1.
  EXPECT_EQ(lines[3].size(), static_cast<size_t>(kLogLineLimit) + 1) << "cut to the limit";
  EXPECT_EQ(lines[4], "\n");
  EXPECT_EQ(lines[6].substr(8), " Usr     7: next day\n");
  // The log has to go first, since rmdir removes only an empty directory.
  std::remove(dbLogPath(db).c_str());
  rmdir(pattern);
}

TEST(DatabaseLog, FileRoutineErrorsReported) {
  struct Case {
    int status;
    int error;
    bool fatal;
    int message;
    bool ends;
  };
  // For a failed write, `fatal` picks both the message and whether the call ends: ENOSPC gives
  // kMsgLogNoSpace and returns, or 291 and ends. Failed reads, seeks, opens and bad handles end
  // the call even without the flag. The unlisted status -5 does nothing, even with it.
  const Case cases[] = {
      {kIoWriteFailed, EFBIG, false, kMsgLogFileTooLarge, false},
      {kIoWriteFailed, EFBIG, true, 303, true},
      {kIoWriteFailed, ENOSPC, false, kMsgLogNoSpace, false},
      {kIoWriteFailed, ENOSPC, true, 291, true},
      {kIoWriteFailed, EIO, false, 1676, false},
      {kIoWriteFailed, EIO, true, 290, true},
      {kIoReadFailed, EIO, false, 290, true},
      {kIoSeekFailed, EIO, false, 163, true},
      {kIoOpenFailed, EIO, false, 163, true},
      {kIoBadHandle, 0, false, 332, true},
      {-5, 0, true, 0, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.status);
    Context c;
    // fatalStatus marks the context as inside a call, so that a fatal exit arrives here as an
    // exception; a value in `ended` means the report did not return.
    const auto ended = envtest::fatalStatus(c.context, [&] {
      dbIoErrorReport(c.context, row.status, row.error, row.fatal, 1, 2);
    });
    EXPECT_EQ(ended.has_value(), row.ends);
    if (row.message) {
      EXPECT_NE(c.log.find(row.message), nullptr);
    } else {
      EXPECT_TRUE(c.log.messages.empty());
    }
  }
}

}  // namespace
