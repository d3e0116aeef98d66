// The entry points of features this runtime is built without: each gives
// its fixed answer with no message; a field read through a peer buffer is
// refused with 2911.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/null_services.h"
#include "runtime_test_fixture.h"

namespace {

// The class adds nothing to the shared runtime fixture; it only gives these tests their own suite
// name.
class NullServices : public dvztest::ProcRuntimeTest {};

TEST_F(NullServices, EachAnswersItsFixedValueAndSaysNothing) {
  struct Case {
    const char* name;
    std::function<int()> call;  // the answer; 0 for those that return nothing
    int answer;
  };
  // One int is the target of the object pointers, whatever type an entry point declares. Its value
  // 7 doubles as a mark: a write through one of those pointers would change it and fail the check
  // after the call.
  int object = 7;
  // Passed by address where an entry point takes a place for a result, so a handle stored there
  // would show as a changed pointer.
  void* out = &object;
  // The lambdas bring different signatures to one form: a call without a result returns 0 itself,
  // and the pointer from nulBufferPeer becomes 1 or 0, so its row passes on null. The answers are
  // not uniform: the three nulCmpNodeCheck rows and nulPathHook expect -1.
  const Case cases[] = {
      {"nulCmpNodeCheck1", [&] { return nulCmpNodeCheck1(&object); }, -1},
      {"nulCmpNodeCheck2", [&] { return nulCmpNodeCheck2(&object); }, -1},
      {"nulCmpNodeCheck3", [&] { return nulCmpNodeCheck3(&object); }, -1},
      {"nulCmpHook5", [] { nulCmpHook5(1, 2, 3, 4, 5); return 0; }, 0},
      {"uiStartCheck1", [] { return uiStartCheck1(); }, 0},
      {"uiStartCheck2", [] { return uiStartCheck2(); }, 0},
      {"nulStartupHook", [] { return nulStartupHook(); }, 0},
      {"nulExitHookValues", [&] { nulExitHookValues(1, &object); return 0; }, 0},
      {"nulExitHook2", [] { return nulExitHook2(); }, 0},
      {"nulExitHook3", [] { nulExitHook3(); return 0; }, 0},
      {"nulComSelfObject", [] { return nulComSelfObject(); }, 0},
      {"nulWidgetRef9", [&] { return nulWidgetRef9(&object, &object); }, 0},
      {"nulWidgetRef10", [&] { return nulWidgetRef10(&object, &object); }, 0},
      {"nulWidgetRef11", [&] { return nulWidgetRef11(&object, &object); }, 0},
      {"nulWidgetRef13", [&] { return nulWidgetRef13(&object, &object); }, 0},
      {"nulObjectInfo", [&] { return nulObjectInfo(&object, &object, &object, &object, &object); }, 0},
      {"nulHandleResolve", [&] { return nulHandleResolve("h", &out); }, 0},
      {"nulHandleTouch", [&] { return nulHandleTouch(&object); }, 0},
      {"nulTableHook", [&] { return nulTableHook(&object, &out); }, 0},
      {"uiConnectionRelease", [&] { return uiConnectionRelease(&object); }, 0},
      {"nulBufferPeer", [&] { return nulBufferPeer(reinterpret_cast<RecordBuffer*>(&object)) ? 1 : 0; }, 0},
      {"uiShutdownHook", [] { return uiShutdownHook(); }, 0},
      {"nulFieldAttr", [] { return nulFieldAttr(1, 2); }, 0},
      {"uiDefaultCallback", [] { return uiDefaultCallback(); }, 0},
      {"nulPropsServerGroup", [&] { nulPropsServerGroup("g", &object); return 0; }, 0},
      {"nulPropsSection", [&] { nulPropsSection("g", "s", &object); return 0; }, 0},
      {"nulPropsConfiguration", [&] { nulPropsConfiguration("c", &object); return 0; }, 0},
      {"nulPathHook", [] { return nulPathHook("http://x/y.p", "t", 1, 1); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record of calls, so what is found below comes from this row alone.
    dvzfake::reset();
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(dvzfake::call_names(), std::vector<std::string>{});  // no message, no other call
    EXPECT_EQ(object, 7);  // nothing written through an out-area
    EXPECT_EQ(out, &object);
  }
}

TEST_F(NullServices, AFieldReadThroughAPeerBufferIsRefusedWith2911) {
  // Only the address matters; the int is not a real record buffer, so an rnPeerBuffer that used
  // its contents would need a proper one here.
  int buffer = 0;
  dvzfake::reset();
  EXPECT_EQ(rnPeerBuffer(reinterpret_cast<RecordBuffer*>(&buffer)), nullptr);
  // The list must match in full: one msgn call and nothing besides.
  EXPECT_EQ(dvzfake::call_names(), std::vector<std::string>{"msgn"});
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{2911});
}

}  // namespace
