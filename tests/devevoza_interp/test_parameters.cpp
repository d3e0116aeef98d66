// The callee's side of parameter passing over a formal chain the builder
// writes and variable records of the record runtime: values converted and
// stored, the refusals with their messages, and OUTPUT values fetched.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/runtime/segment_lists.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

// formals() splits each of these into two linked records, a ParamVarRecord holding the number and
// type and a ParamRecord holding the mode and type. A buffer formal carries type 0.
struct Formal {
  uint8_t mode;
  uint8_t type;
  // interpVariablesMake({character, integer}) numbers its first variable 2, so in these tests 2 is
  // the character variable and 3 the integer one.
  int16_t variable;  // the variable's number in the record
};

// The value is a function and not a finished cell, so that list() makes the cell while it fills
// the entry, after the pass has reset the fake and taken its mark, and not when the case table is
// built.
struct Actual {
  uint8_t mode;
  ValueCell* (*value)();  // none for an OUTPUT-only entry
  // The type of the caller's target for an OUTPUT entry. Entries that pass a value leave it 0.
  uint8_t callerType = 0;
};

// Tests here work in a fixed order: write the formal chains, call enterCallee, give callee_ a name
// and variables, push a parameter list, then bind. The chains come first because they are written
// into the initial-value segment that enterCallee binds to the procedure.
class Parameters : public InterpTest {
 protected:
  // Empties the call stack whatever a test pushed, including none, before the variables are freed
  // and the base fixture is torn down.
  void TearDown() override {
    while (rnCalls.top) rnProcPop();
    interpVariablesFree();
    InterpTest::TearDown();
  }

  // Writes the formal chain into the initial-value segment; its handle.
  static SegHandle formals(const std::vector<Formal>& list) {
    // Stays 0 for an empty list, and 0 is how a callee without parameters is handed to
    // rnBindParameters.
    SegHandle first = 0;
    ParamRecord* previous = nullptr;
    for (const Formal& formal : list) {
      // The variable record is placed before the parameter record because the latter stores its
      // handle.
      auto* variable = detail::place<ParamVarRecord>(sizeof(ParamVarRecord), rcInitValAlloc);
      variable->position = formal.variable;
      variable->dataType = formal.type;
      auto* record = detail::place<ParamRecord>(sizeof(ParamRecord), rcInitValAlloc);
      record->mode = formal.mode;
      record->dataType = formal.type;
      record->variable = rcInitValHandle(variable);
      // Records are joined by segment handles, not by pointers. The first one has no predecessor,
      // so its handle becomes the head that is returned.
      if (previous) previous->next = rcInitValHandle(record);
      else first = rcInitValHandle(record);
      previous = record;
    }
    return first;
  }

  // Binds the procedure, makes its initial-value segment current and puts
  // a caller and the callee on the call stack.
  static void enterCallee(Proc& proc) {
    // Binding comes first, since the descriptor read from rcContext.procedure two lines down is
    // the one whose initial-value segment is made current. Chain handles can then be followed by
    // rnBindParameters.
    proc.bind("callee.p");
    rcCompiling = false;
    auto* desc = static_cast<ProcDesc*>(rcContext.procedure);
    rcProcBindInitVal(desc);
    rcProcUnpinInitVal(desc);
    // The callee has to end up on top with its caller below. In the message test this entry is
    // where the name "caller.p" comes from, as callee_ holds just the callee's name.
    rnProcPush("caller.p", nullptr, nullptr);
    rnProcPush("callee.p", nullptr, nullptr);
  }

  // Pushes an ordinary list with one entry per actual, so an empty vector gives a list with count
  // 0. The flags choose the wording of refusals (kParamsFunction) or announce OUTPUT entries
  // (kParamsHaveOutput).
  static ParamList* list(const std::vector<Actual>& actuals, uint8_t flags = 0) {
    ParamList* call = rnParamListPush(static_cast<int>(actuals.size()), kCallOrdinary);
    call->flags = flags;
    for (size_t i = 0; i < actuals.size(); ++i) {
      call->entries[i].mode = actuals[i].mode;
      call->entries[i].value = actuals[i].value ? actuals[i].value() : nullptr;
      call->entries[i].callerType = actuals[i].callerType;
    }
    return call;
  }

  Activation callee_{};
};

ValueCell* five() { return interpIntCell(5); }
ValueCell* letters() { return interpTextCell("abc"); }
ValueCell* untyped() { return interpUntypedUnknown(); }

// One row is one call: the chain, the list against it, and the state that must be left behind. A
// refusal is judged by its variables too, because values bound before the fault stay stored.
struct BindCase {
  const char* name;
  std::vector<Formal> formals;
  std::vector<Actual> actuals;
  uint8_t listFlags;
  int result;
  // Compared in order and in full, so an extra message fails the row just as a missing one does.
  std::vector<int64_t> messages;  // all messages of the binding
  // Texts as interpVariableShown gives them: a character value in quotes, an integer with its type
  // number, such as "5 type 4", and an unknown value as "?" with the type.
  std::vector<std::string> variables;  // variables 2 and 3 afterwards
};

TEST_F(Parameters, TheCalleeBindsConvertedValuesOrRefusesTheCall) {
  // The converter's own reasons come before the binding's message.
  constexpr int64_t kBadDigit = 76, kNotConvertible = 5729;
  // These short names keep the table rows readable.
  const uint8_t in = kModeInput, out = kModeOutput;
  // Fresh variables hold the unknown value of their type, so these two texts mean that nothing was
  // stored.
  const std::string unknownChar = "? type 1", unknownInt = "? type 4";
  // Values are stored one by one before the counts are compared. With one integer formal and two
  // fives, the first 5 reaches variable 3 and then the call is refused, hence "5 type 4" beside
  // -1. An empty list or an empty chain has its own message and does not count as a mismatch. With
  // kParamsFunction set, the same mode and count faults give other message numbers. Letters for an
  // integer give three messages: 76, 5729, then kMsgParamType.
  const BindCase cases[] = {
      {"an integer to a character parameter", {{in, kTypeCharacter, 2}}, {{in, five}}, 0, 0, {}, {"\"5\"", unknownInt}},
      {"letters to an integer parameter", {{in, kTypeInteger, 3}}, {{in, letters}}, 0, -1, {kBadDigit, kNotConvertible, kMsgParamType}, {unknownChar, unknownInt}},
      {"the untyped unknown takes the parameter's type", {{in, kTypeInteger, 3}}, {{in, untyped}}, 0, 0, {}, {unknownChar, unknownInt}},
      {"two parameters in order", {{in, kTypeCharacter, 2}, {in, kTypeInteger, 3}}, {{in, letters}, {in, five}}, 0, 0, {}, {"\"abc\"", "5 type 4"}},
      {"modes differ", {{in, kTypeInteger, 3}}, {{out, nullptr, kTypeInteger}}, 0, -1, {kMsgParameterBinding}, {unknownChar, unknownInt}},
      {"modes differ in a function call", {{in, kTypeInteger, 3}}, {{out, nullptr, kTypeInteger}}, kParamsFunction, -1, {kMsgFunctionParamMode}, {unknownChar, unknownInt}},
      {"more values than parameters", {{in, kTypeInteger, 3}}, {{in, five}, {in, five}}, 0, -1, {kMsgParamCount}, {unknownChar, "5 type 4"}},
      {"fewer values than parameters", {{in, kTypeInteger, 3}, {in, kTypeInteger, 2}}, {{in, five}}, 0, -1, {kMsgParamCount}, {unknownChar, "5 type 4"}},
      {"fewer values in a function call", {{in, kTypeInteger, 3}, {in, kTypeInteger, 2}}, {{in, five}}, kParamsFunction, -1, {kMsgFunctionParamCount}, {unknownChar, "5 type 4"}},
      {"no values for declared parameters", {{in, kTypeInteger, 3}}, {}, 0, -1, {kMsgParamsMissing}, {unknownChar, unknownInt}},
      {"values for no parameters", {}, {{in, five}}, 0, -1, {kMsgParamsNotDeclared}, {unknownChar, unknownInt}},
      {"an OUTPUT parameter whose type suits the caller's target", {{out, kTypeInteger, 3}}, {{out, nullptr, kTypeCharacter}}, 0, 0, {}, {unknownChar, unknownInt}},
      {"a buffer parameter the callee has no buffer for", {{kModeBuffer, 0, 2}}, {{kModeBuffer, nullptr}}, 0, -1, {kMsgBufferParamMissing}, {unknownChar, unknownInt}},
  };
  // chains[i] belongs to cases[i]. They are written together before enterCallee, so a single bound
  // procedure serves the whole table.
  std::vector<SegHandle> chains;
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  for (const BindCase& c : cases) chains.push_back(formals(c.formals));
  enterCallee(proc);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BindCase& c = cases[i];
    // Without this reset, messages() would still hold those of the rows before.
    dvzfake::reset();
    // Taken before the list is pushed, so that the release at the end of the pass drops it and the
    // next row starts from the same stack.
    void* mark = rnTempMark();
    callee_ = Activation{};
    callee_.name = "callee.p";
    // New variables for each row, because a value stored by an earlier row would hide a missing
    // store in this one.
    callee_.undoVariables = interpVariablesMake({kTypeCharacter, kTypeInteger});
    ParamList* call = list(c.actuals, c.listFlags);
    EXPECT_EQ(rnBindParameters(&callee_, chains[i], call), c.result) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    if (c.result != 0) {
      EXPECT_FALSE(dvzfake::calls().empty()) << c.name << ": a refusal says why";
    }
    EXPECT_EQ(interpVariableShown(callee_.undoVariables, 2), c.variables[0]) << c.name;
    EXPECT_EQ(interpVariableShown(callee_.undoVariables, 3), c.variables[1]) << c.name;
    rnTempRelease(mark);
  }
}

// A wrong type is used because its refusal names both procedures.
TEST_F(Parameters, TheMessagesNameTheCallerAndTheCallee) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  const SegHandle chain = formals({{kModeInput, kTypeInteger, 3}});
  enterCallee(proc);
  callee_.name = "callee.p";
  callee_.undoVariables = interpVariablesMake({kTypeCharacter, kTypeInteger});
  ASSERT_EQ(rnBindParameters(&callee_, chain, list({{kModeInput, letters}})), -1);
  const auto calls = dvzfake::calls_of("msgn");
  ASSERT_FALSE(calls.empty());
  // The converter's two messages come first, so the binding's own is the last call. Its arguments
  // are the message number, the caller and the callee.
  EXPECT_EQ(calls.back().args, (Args{int64_t{kMsgParamType}, std::string("caller.p"), std::string("callee.p")}));
}

// Follows one list through bind, callee body and collection, with an INPUT entry beside the OUTPUT
// one to show that collecting tells them apart by mode.
TEST_F(Parameters, OutputValuesAreFetchedFromTheCalleesVariablesAndTheListIsFoundAgain) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  const SegHandle chain = formals({{kModeInput, kTypeCharacter, 2}, {kModeOutput, kTypeInteger, 3}});
  enterCallee(proc);
  callee_.name = "callee.p";
  callee_.undoVariables = interpVariablesMake({kTypeCharacter, kTypeInteger});
  ParamList* call = list({{kModeInput, letters}, {kModeOutput, nullptr, kTypeInteger}}, kParamsHaveOutput);
  ASSERT_EQ(rnBindParameters(&callee_, chain, call), 0);
  // Plays the part of the callee's body, which would set its OUTPUT parameter before it returns.
  interpVariableSetInt(callee_.undoVariables, 3, 42);
  // Remembered as a pointer, since the check after collecting is that the entry still refers to
  // the same cell and not to an equal one.
  ValueCell* input = call->entries[0].value;
  ASSERT_EQ(rnCollectOutput(&callee_, call), 0);
  EXPECT_EQ(rnParamListTop(), call) << "the caller finds the list below the top again";
  EXPECT_EQ(call->entries[0].value, input) << "an INPUT entry keeps its value";
  ASSERT_NE(call->entries[1].value, nullptr);
  EXPECT_NE(call->entries[1].value, input);
  EXPECT_TRUE(messages().empty());

  // With no variable record there is nothing to read from, so the second collection returns -1 and
  // reports kMsgOutputFetch. The first one left no message, which is why a single one is expected.
  callee_.undoVariables = nullptr;
  EXPECT_EQ(rnCollectOutput(&callee_, call), -1) << "a variable that cannot be read";
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgOutputFetch});
}

// The caller's buffer on one side and the callee's formal on the other. A mismatch is reported
// differently when the callee is a trigger, so the flag belongs to the case.
struct BufferMatchCase {
  const char* name;
  const char* callerTable;
  bool callerTemp;
  int16_t callerDatabase;
  BufferFormal formal;
  bool trigger;
  int result;
  Args message;  // the message and its arguments, none on a match
};

TEST_F(Parameters, ABufferParameterMatchesOnlyItsTableInItsDatabase) {
  // "customer" matches "Customer", so letter case does not count. An ordinary call reports a wrong
  // table and a wrong database, 2 against 1, with the same message and the formal's name. A
  // trigger has a message for each, and both name the caller's table instead. A temp-table against
  // a table is told apart in both directions, even where the names and databases agree.
  const BufferMatchCase cases[] = {
      {"same table", "customer", false, 1, {"c", "Customer", false, 1}, false, 0, {}},
      {"another table", "order", false, 1, {"c", "customer", false, 1}, false, -1,
       {int64_t{kMsgBufferParamTable}, std::string("c"), std::string("callee.p")}},
      {"another database", "customer", false, 2, {"c", "customer", false, 1}, false, -1,
       {int64_t{kMsgBufferParamTable}, std::string("c"), std::string("callee.p")}},
      {"a table for a temp-table", "customer", false, 0, {"tt", "customer", true, 0}, false, -1,
       {int64_t{kMsgTableForTempTable}, std::string("tt"), std::string("callee.p")}},
      {"a temp-table for a table", "customer", true, 0, {"c", "customer", false, 0}, false, -1,
       {int64_t{kMsgTempTableForTable}, std::string("c"), std::string("callee.p")}},
      {"a trigger's other table", "order", false, 1, {"c", "customer", false, 1}, true, -1,
       {int64_t{kMsgTriggerBufferTable}, std::string("order"), std::string("callee.p"), std::string("customer")}},
      {"a trigger's other database", "customer", false, 2, {"c", "customer", false, 1}, true, -1,
       {int64_t{kMsgTriggerBufferDatabase}, std::string("customer"), std::string("callee.p")}},
  };
  for (const BufferMatchCase& c : cases) {
    dvzfake::reset();
    // A local copy gives the entry a writable name. The string, the entry and the descriptor refer
    // to one another by pointer and so must all live until the match has returned.
    std::string tableName = c.callerTable;
    TableCacheEntry entry{};
    entry.name = tableName.data();
    entry.flags = c.callerTemp ? kTableTemp : 0;
    BufferDesc buffer{};
    buffer.tableEntry = &entry;
    buffer.database = c.callerDatabase;
    EXPECT_EQ(rnBufferParamMatch(bfRecordBuffer(&buffer), c.formal, "callee.p", c.trigger), c.result) << c.name;
    const auto calls = dvzfake::calls_of("msgn");
    if (c.message.empty()) {
      EXPECT_TRUE(calls.empty()) << c.name;
    } else {
      // Asserted and not just expected, because the next line reads calls[0].
      ASSERT_EQ(calls.size(), 1u) << c.name;
      EXPECT_EQ(calls[0].args, c.message) << c.name;
    }
  }
}

// Run by name: the OUTPUT values are fetched only when the procedure
// ended well (the fetch then meets no variable record, which the entry
// does not build yet, and says so with 984); a persistent run refuses an
// OUTPUT parameter before its main block.
TEST_F(Parameters, OutputIsFetchedOnlyAfterAProcedureEndedWell) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  // The chain goes into the header before bind, so that a run by name finds the parameter without
  // a test handing it over.
  proc.header().paramChain = formals({{kModeOutput, kTypeInteger, 2}});
  proc.bind("out.p");
  rcCompiling = false;
  const ProcCall call{.params = 1, .entryMode = kModeOutput, .listFlags = kParamsHaveOutput};

  // The probe in the main block answers with an error. Its number in the trace proves that the
  // body ran, so the missing message is due to the failure and not to a run that never started.
  answer(1, kStatusError);
  EXPECT_EQ(runByName("out.p", call), kStatusError);
  EXPECT_EQ(trace, std::vector<int>{1});
  EXPECT_TRUE(messages().empty()) << "nothing fetched after a failure";

  trace.clear();
  // Now the body ends well, yet the run still returns kStatusError: the failed fetch decides the
  // result.
  answer(1, 0);
  EXPECT_EQ(runByName("out.p", call), kStatusError);
  EXPECT_EQ(trace, std::vector<int>{1});
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgOutputFetch});

  trace.clear();
  // The run before left kMsgOutputFetch behind, which would otherwise show up in the last
  // comparison.
  dvzfake::reset();
  ProcCall persistent = call;
  persistent.frameFlags = kProcPersistent;
  EXPECT_EQ(runByName("out.p", persistent), kStatusError);
  // An empty trace shows that the refusal came before the probe in the main block.
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgPersistentParamMode});
}

// ---- The caller's side: the RUN parameter list and the copy-back ----------------------

constexpr uint16_t kEntryFromPending = 0x2000;
// Goes into the frame field of the item that closes an assignment list, together with the kItemEnd
// flag.
constexpr int16_t kEntryListEnd = -20001;

// One parameter of a RUN statement. A handle of 0 means that the statement is absent: INPUT has no
// output statement, OUTPUT no value statement, INPUT-OUTPUT has both.
struct ActualElement {
  uint8_t mode;
  SegHandle valueStatement;
  SegHandle outputStatement;
  // For a buffer parameter, the index into the caller's slots: 0 finds variables_, 1 is the end
  // marker.
  int16_t variable = 0;
};

// Builds the caller side over a builder-made caller whose variables
// (2 character, 3 integer) sit in buffer slot 0.
class CallerParameters : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    variables_ = interpVariablesMake({kTypeCharacter, kTypeInteger});
    slots_[0] = BufferSlot{variables_, nullptr, 0, 0, 0, 0};
    // Closes the slot array. A buffer parameter that names slot 1 is refused here and does not
    // read on past the array.
    slots_[1].end = 1;
    caller_.buffers = slots_;
    caller_.name = "caller.p";
  }
  void TearDown() override {
    // caller_ is a member of this fixture, so the global must stop pointing at it before the
    // fixture is gone.
    rnActivationCurrent = nullptr;
    interpVariablesFree();
    InterpTest::TearDown();
  }

  // An assignment of the condition record's pending value to variable
  // `position` as `type`: the OUTPUT statement of a RUN parameter.
  static SegHandle assignPending(int16_t position, uint8_t type) {
    // Filled in by newAction and returned as the statement's handle.
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<IoAction>(kActAssignU, 1, &handle);
    action->frame = -1;
    // Room for one full item and a shortened end item. The two must lie directly behind each
    // other, since the list is a run of bytes and not a chain.
    auto* bytes = static_cast<uint8_t*>(rcAcodeAlloc(sizeof(AssignmentItem) + kItemEndSize));
    action->items = rcAcodeHandle(bytes);
    AssignmentItem item{};
    // Marks the value as coming from the condition record. The copy-back can therefore feed a
    // different cell to each statement without changing it.
    item.flags = kEntryFromPending;
    item.frameField = -20002;
    item.dataType = type;
    item.reference = position;
    std::memcpy(bytes, &item, sizeof item);
    AssignmentItem end{};
    end.flags = kItemEnd;
    end.frameField = kEntryListEnd;
    // Copies just the first kItemEndSize bytes of the end item, exactly the room reserved for it.
    // A full-sized copy could run past the allocation.
    std::memcpy(bytes + sizeof item, &end, kItemEndSize);
    return handle;
  }
  static SegHandle value(const Cell& cell) { return Stmt::Expression(kActExpr, 1, cell); }

  static SegHandle chainOf(const std::vector<ActualElement>& elements) {
    // As with formals(), an empty list gives 0, but these records live in the action code segment
    // and their handles come from rcAcodeHandle.
    SegHandle first = 0;
    RunParamElement* previous = nullptr;
    for (const ActualElement& e : elements) {
      auto* element = rcb::detail::place<RunParamElement>(sizeof(RunParamElement), rcAcodeAlloc);
      element->mode = e.mode;
      element->valueStatement = e.valueStatement;
      element->outputStatement = e.outputStatement;
      element->variable = e.variable;
      if (previous) previous->next = rcAcodeHandle(element);
      else first = rcAcodeHandle(element);
      previous = element;
    }
    return first;
  }

  // Called after the chains are built. Making caller_ current is what lets buffer slots and the
  // variables in the OUTPUT statements be found.
  void enterCaller(Proc& proc) {
    proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
    proc.bind("caller.p");
    rcCompiling = false;
    rnActivationCurrent = &caller_;
  }

  // Runs the copy-back frame for the list under a boundary frame: its result.
  static int32_t copyBack(ParamList* list) {
    // The boundary goes below the copy-back frame, so that the run loop stops there and the status
    // has a frame to land in.
    RunFrame* boundary = RunFrame::ofBody(rnFrameAlloc(kRunBoundaryFrameSize));
    boundary->flags |= kFrameTakesResult | kFrameBoundary;
    rnOutputCopyBackPush(list);
    rnRunUntilReturn();
    // Read before the pop, as the frame must not be touched once it is off the stack.
    const int32_t result = boundary->result;
    boundary->result = 0;
    rnFramePop(0);
    return result;
  }

  RecordBuffer* variables_ = nullptr;
  BufferSlot slots_[2]{};
  Activation caller_{};
};

// One element of each mode in a single chain. The list flags add up over the entries: OUTPUT and
// INPUT-OUTPUT set one, the buffer the other.
TEST_F(CallerParameters, TheRunListTakesInputValuesNowAndOutputTargetTypesForLater) {
  Proc proc;
  const SegHandle chain = chainOf({{kModeInput, value(Expr::Const(5)), 0},
                                   {kModeOutput, 0, assignPending(3, kTypeInteger)},
                                   {kModeInputOutput, value(Expr::Text("ab")), assignPending(2, kTypeCharacter)},
                                   {kModeBuffer, 0, 0, 0}});
  enterCaller(proc);
  ASSERT_EQ(rnRunParamsBuild(chain), 0);
  ParamList* list = rnParamListTop();
  ASSERT_NE(list, nullptr) << "the callee finds the list below the top";
  ASSERT_EQ(list->count, 4);
  EXPECT_EQ(list->flags, kParamsHaveOutput | kParamsHaveBuffers);
  EXPECT_NE(list->entries[0].value, nullptr);
  EXPECT_EQ(list->entries[1].value, nullptr) << "an OUTPUT-only value is produced by the callee";
  // Read from the item of the output statement, as no value exists yet from which a type could be
  // taken.
  EXPECT_EQ(list->entries[1].callerType, kTypeInteger);
  EXPECT_NE(list->entries[2].value, nullptr);
  EXPECT_EQ(list->entries[2].callerType, kTypeCharacter);
  EXPECT_EQ(list->entries[3].buffer, variables_);
  EXPECT_TRUE(messages().empty());
  // A chain of 0 is no error. It pushes a new list, so the top is no longer the one checked above.
  EXPECT_EQ(rnRunParamsBuild(0), 0);
  EXPECT_EQ(rnParamListTop()->count, 0) << "no chain gives an empty list";
}

TEST_F(CallerParameters, AValueThatCannotBeProducedGivesTheListBack) {
  struct Case {
    const char* name;
    ActualElement element;
  };
  Proc proc;
  const Case cases[] = {
      {"no value statement", {kModeInput, 0, 0}},
      {"not a value statement", {kModeInput, assignPending(3, kTypeInteger), 0}},
      {"a buffer past the caller's slots", {kModeBuffer, 0, 0, 1}},
  };
  std::vector<SegHandle> chains;
  // Each chain starts with a good value, so the failure comes after the list has been pushed and
  // its first entry filled.
  for (const Case& c : cases) chains.push_back(chainOf({{kModeInput, value(Expr::Const(1)), 0}, c.element}));
  enterCaller(proc);
  for (size_t i = 0; i < std::size(cases); ++i) {
    dvzfake::reset();
    void* mark = rnTempMark();
    EXPECT_EQ(rnRunParamsBuild(chains[i]), kStatusError) << cases[i].name;
    // An equal mark means that the half-built list and its first value are off the stack again, so
    // the caller of rnRunParamsBuild has nothing to release after a failure.
    EXPECT_EQ(rnTempMark(), mark) << cases[i].name;
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgOutputFetch}) << cases[i].name;
  }
}

// The INPUT entry in the middle shows that the walk passes over entries without an output
// statement and goes on to the next.
TEST_F(CallerParameters, TheCopyBackAssignsEachOutputValueInOrderAndStopsAtAFailure) {
  Proc proc;
  const SegHandle chain = chainOf({{kModeOutput, 0, assignPending(3, kTypeInteger)},
                                   {kModeInput, value(Expr::Const(7)), 0},
                                   {kModeInputOutput, value(Expr::Text("ab")), assignPending(2, kTypeCharacter)}});
  enterCaller(proc);
  ASSERT_EQ(rnRunParamsBuild(chain), 0);
  ParamList* list = rnParamListTop();
  // What the callee's exit collects.
  list->entries[0].value = interpIntCell(42);
  list->entries[2].value = interpTextCell("xyz");
  EXPECT_EQ(copyBack(list), 0);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  EXPECT_EQ(interpVariableShown(variables_, 3), "42 type 4");
  EXPECT_EQ(interpVariableShown(variables_, 2), "\"xyz\"");
  // The condition record must not keep pointing at a cell of the list after the last assignment.
  EXPECT_EQ(rnConditionCurrent->pendingValue, nullptr);

  // Changed from 42 to 1, so that a variable left alone by the failed assignment can be told from
  // one that still holds the first run's value.
  interpVariableSetInt(variables_, 3, 1);
  // Cannot be converted to the integer variable 3. The walk ends there, and variable 2 keeps "xyz"
  // although "later" was ready for it.
  list->entries[0].value = interpTextCell("not a number");
  list->entries[2].value = interpTextCell("later");
  EXPECT_EQ(copyBack(list), kStatusError);
  EXPECT_EQ(interpVariableShown(variables_, 3), "1 type 4");
  EXPECT_EQ(interpVariableShown(variables_, 2), "\"xyz\"") << "nothing is assigned after a failure";
}

// An ASSIGN trigger that declares no buffer takes the new and the old
// value into its two value parameters, converted to their types.
TEST_F(Parameters, AnAssignTriggerTakesTheNewAndTheOldValue) {
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
  const SegHandle chain =
      formals({{0, 0, 0}, {kModeInput, kTypeCharacter, 2}, {kModeInput, kTypeInteger, 3}});
  enterCallee(proc);
  callee_.name = "assign.p";
  callee_.undoVariables = interpVariablesMake({kTypeCharacter, kTypeInteger});
  BufferDesc record{};
  // The new value is the integer 5 and the old one the untyped unknown, so both need the formal's
  // type: 5 becomes the text "5", and the unknown becomes an integer unknown.
  ParamList* call = rnTriggerParamsBuild(kCallTriggerAssign, bfRecordBuffer(&record), nullptr, five(), untyped());
  ASSERT_EQ(rnBindParameters(&callee_, chain, call), 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(interpVariableShown(callee_.undoVariables, 2), "\"5\"") << "the new value, as character";
  EXPECT_EQ(interpVariableShown(callee_.undoVariables, 3), "? type 4") << "the old value, unknown";
  // The list is built with mode 0 for its value entries, so kModeInput here was set by the
  // binding.
  EXPECT_EQ(call->entries[1].mode, kModeInput);
}

TEST_F(Parameters, TriggerListsHoldTheirBuffersAndValuesByKind) {
  BufferDesc newDesc{}, oldDesc{};
  RecordBuffer* fresh = bfRecordBuffer(&newDesc);
  RecordBuffer* old = bfRecordBuffer(&oldDesc);
  ValueCell* now = five();
  ValueCell* before = letters();
  struct Case {
    uint8_t kind;
    std::vector<uint8_t> modes;
    std::vector<RecordBuffer*> buffers;
    std::vector<ValueCell*> values;
  };
  // The same four arguments go in for each kind, and the kind decides which are kept. One buffer
  // drops the old buffer and both values, write keeps both buffers, and assign keeps the new
  // buffer and both values.
  const Case cases[] = {
      {kCallTriggerOneBuffer, {kModeBuffer}, {fresh}, {nullptr}},
      {kCallTriggerWrite, {kModeBuffer, kModeBuffer}, {fresh, old}, {nullptr, nullptr}},
      {kCallTriggerAssign, {kModeBuffer, 0, 0}, {fresh, nullptr, nullptr}, {nullptr, now, before}},
  };
  for (const Case& c : cases) {
    void* mark = rnTempMark();
    ParamList* list = rnTriggerParamsBuild(c.kind, fresh, old, now, before);
    ASSERT_NE(list, nullptr) << int{c.kind};
    EXPECT_EQ(rnParamListTop(), list) << int{c.kind};
    EXPECT_EQ(list->kind, c.kind);
    // Even the assign list, with two value entries, carries the buffer flag alone.
    EXPECT_EQ(list->flags, kParamsHaveBuffers) << int{c.kind};
    ASSERT_EQ(list->count, static_cast<int16_t>(c.modes.size())) << int{c.kind};
    for (size_t i = 0; i < c.modes.size(); ++i) {
      EXPECT_EQ(list->entries[i].mode, c.modes[i]) << int{c.kind} << " entry " << i;
      EXPECT_EQ(list->entries[i].buffer, c.buffers[i]) << int{c.kind} << " entry " << i;
      EXPECT_EQ(list->entries[i].value, c.values[i]) << int{c.kind} << " entry " << i;
    }
    rnTempRelease(mark);
  }
  void* mark = rnTempMark();
  // An ordinary call is refused with a null list, and the unchanged mark shows that nothing was
  // left on the stack.
  EXPECT_EQ(rnTriggerParamsBuild(kCallOrdinary, fresh, old, now, before), nullptr);
  EXPECT_EQ(rnTempMark(), mark) << "no list for a kind that is not a trigger's";
}

}  // namespace
}  // namespace dvztest
