// Shared objects along a chain of three scopes (the global scope, a
// caller, the running callee): lookups newest first, the checks of type,
// extent and NO-UNDO, the use counts a reference raises, streams, named
// objects and the query buffer-id counter.
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/shared_objects.h"
#include "interp_fixture.h"

namespace dvztest {
namespace {

// Builds a three-scope chain on the fixture's own members and points rnScopeChain at the callee,
// which is where shGlobalVarDefine and shVarResolve start, as they take no scope argument. Each
// test puts definitions straight into a chosen scope, asks again from another one and compares
// pointers, so a hit means the very same entry and not merely an equal one. Refusals are judged by
// return value, cleared output pointer and message numbers, which is why the table-driven loops
// call dvzfake::reset() before each case.
class SharedObjects : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    global_.outer = nullptr;
    caller_.outer = &global_;
    caller_.activation = &callerActivation_;
    callee_.outer = &caller_;
    callee_.activation = &calleeActivation_;
    rnScopeChain = &callee_;
  }
  // The scopes die with the fixture, so the global chain pointer must let go of them. The id
  // counter is global as well and one test moves it, so it goes back to its first value for
  // whatever runs next.
  void TearDown() override {
    rnScopeChain = nullptr;
    shQueryIdCounter = kQueryIdFirst;
    InterpTest::TearDown();
  }

  ScopeNode global_{};
  ScopeNode caller_{};
  ScopeNode callee_{};
  Activation callerActivation_{};
  Activation calleeActivation_{};
};

// The last two members are the extent and the NO-UNDO flag; the cases below vary one member at a
// time against this shape.
constexpr SharedVarSpec kCount{"count", kTypeInteger, 0, false};

TEST_F(SharedObjects, ANewGlobalVariableOfTheSameShapeIsReusedAndAnotherShapeRefused) {
  SharedVarDef* defined = shVarDefine(&global_, kCount, nullptr, 2);
  SharedVarDef* again = nullptr;
  // The upper-case name must still hit the entry defined as "count".
  ASSERT_EQ(shGlobalVarDefine({"COUNT", kTypeInteger, 0, false}, "later.p", &again), 0);
  EXPECT_EQ(again, defined);
  for (const SharedVarSpec& other : {SharedVarSpec{"count", kTypeInteger, 3, false},
                                     SharedVarSpec{"count", kTypeInteger, 0, true},
                                     SharedVarSpec{"count", kTypeCharacter, 0, false}}) {
    dvzfake::reset();
    EXPECT_EQ(shGlobalVarDefine(other, "later.p", &again), -1);
    // On the first round `again` still holds the pointer from the successful call, so null here
    // shows that a refusal clears the output.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgGlobalVarMismatch});
  }
}

struct ReferenceCase {
  const char* label;
  SharedVarSpec spec;
  bool optional;
  int result;
  std::vector<int64_t> messages;
};

TEST_F(SharedObjects, SharedReferencesFindTheNewestDefinitionOfTheirShape) {
  shVarDefine(&global_, kCount, nullptr, 2);
  // Both the global scope and the caller now hold a "count" of the same shape, so only the search
  // order decides which one the callee gets.
  SharedVarDef* callers = shVarDefine(&caller_, kCount, nullptr, 5);
  const ReferenceCase cases[] = {
      {"same shape", kCount, false, 0, {}},
      {"other extent", {"count", kTypeInteger, 2, false}, false, -1, {kMsgSharedVarMismatch}},
      {"other NO-UNDO", {"count", kTypeInteger, 0, true}, false, -1, {kMsgSharedVarMismatch}},
      {"nothing of the name", {"total", kTypeInteger, 0, false}, false, -1, {kMsgSharedVarMissing}},
      {"optional and missing", {"total", kTypeInteger, 0, false}, true, 1, {}},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    SharedVarDef* found = nullptr;
    EXPECT_EQ(shVarResolve(c.spec, c.optional, "callee.p", &found), c.result);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(found, c.result == 0 ? callers : nullptr);
  }
  // One of the five cases succeeds: 1 for the definition plus 1 for that reference gives 2. The
  // refused and optional lookups must leave the count alone.
  EXPECT_EQ(callers->useCount, 2) << "its definition and the one reference";
  EXPECT_EQ(callerActivation_.useCount, 2);
}

TEST_F(SharedObjects, StreamsAreSharedByNameAndGlobalOnesLiveInTheOldestScope) {
  StreamEntry* defined = nullptr;
  ASSERT_EQ(shStreamDefine(&caller_, kStreamNewShared, "report", "caller.p", &defined), 0);
  defined->stream = &caller_;
  StreamEntry* shared = nullptr;
  ASSERT_EQ(shStreamDefine(&callee_, kStreamShared, "REPORT", "callee.p", &shared), 0);
  EXPECT_EQ(shared, defined) << "the definer's stream object";
  StreamEntry* own = nullptr;
  // A plain new stream does not join the caller's entry although the name is equal.
  ASSERT_EQ(shStreamDefine(&callee_, kStreamNew, "report", "callee.p", &own), 0);
  EXPECT_NE(own, defined);
  EXPECT_EQ(shStreamDefine(&callee_, kStreamShared, "log", "callee.p", &shared), -1);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSharedStreamMissing});
  StreamEntry* first = nullptr;
  StreamEntry* second = nullptr;
  // The callee asks first, yet the entry must hang on global_, where the caller's later request
  // finds it again.
  ASSERT_EQ(shStreamDefine(&callee_, kStreamNewGlobal, "trace", "callee.p", &first), 0);
  ASSERT_EQ(shStreamDefine(&caller_, kStreamNewGlobal, "trace", "caller.p", &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(global_.sharedStreams, first);
}

TEST_F(SharedObjects, NamedObjectsAreFoundInOlderScopesByNameAndType) {
  NamedObject* defined = nullptr;
  // Defined as type 4 in the caller; the lookups below start one scope further in and pass 0 in
  // place of the define flag.
  ASSERT_EQ(shNamedObject(&caller_, "menu", kNamedObjectDefine, 4, "caller.p", false, &defined), 0);
  struct Case {
    const char* label;
    const char* name;
    uint8_t type;
    bool persistent;
    int64_t message;  // 0: found
  };
  const Case cases[] = {
      {"same name and type", "MENU", 4, false, 0},
      {"other type", "menu", 5, false, kMsgNamedObjectKind},
      {"missing", "frame", 4, false, kMsgNamedObjectMissing},
      {"persistent procedure", "menu", 4, true, kMsgPersistentNamedObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    NamedObject* found = nullptr;
    // The persistent case has a matching name and type, so its refusal can come only from the
    // persistent argument.
    EXPECT_EQ(shNamedObject(&callee_, c.name, 0, c.type, "callee.p", c.persistent, &found), c.message ? -1 : 0);
    EXPECT_EQ(found, c.message ? nullptr : defined);
    EXPECT_EQ(messages(), c.message ? std::vector<int64_t>{c.message} : std::vector<int64_t>{});
  }
}

TEST_F(SharedObjects, QueryBufferIdsWrapBackTo6000AfterPassing7999) {
  EXPECT_EQ(shQueryIdsTake(2), 6000);
  EXPECT_EQ(shQueryIdCounter, 6002);
  shQueryIdCounter = 7990;
  // A block is not split at the limit: 7990 is within range, so all 12 ids run on to 8001 and the
  // counter stands at 8002.
  EXPECT_EQ(shQueryIdsTake(12), 7990);
  EXPECT_EQ(shQueryIdCounter, 8002);
  // The wrap happens on the take after the limit was passed: 8002 is beyond 7999, so this block
  // starts at 6000 and leaves 6003.
  EXPECT_EQ(shQueryIdsTake(3), 6000);
  EXPECT_EQ(shQueryIdCounter, 6003);
}

}  // namespace
}  // namespace dvztest
