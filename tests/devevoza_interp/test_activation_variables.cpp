// Procedures with variables run by name: the NO-UNDO variable record made
// at entry from the compile's initial image (every data type, arrays, the
// initial texts set at run time), INPUT parameters stored into it, its
// release at exit or hand-over to an open cursor, and the descriptions the
// entry refuses.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "interp_fixture.h"
#include "tests/devevoza/support/fake_request.h"
#include "variable_images.h"

using namespace rcb;

namespace dvztest {
namespace {

// One variable of the record: its initial cells, one per element.
struct VarImage {
  uint8_t type;
  std::vector<const char*> initial;
  bool array = false;
};

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }
void put16(std::vector<uint8_t>& bytes, size_t at, size_t value) {
  const auto word = static_cast<uint16_t>(value);
  std::memcpy(bytes.data() + at, &word, 2);
}
SegHandle ivBytes(const uint8_t* bytes, size_t size) {
  auto* copy = static_cast<uint8_t*>(rcInitValAlloc(size ? size : 1));
  if (size) std::memcpy(copy, bytes, size);
  return rcInitValHandle(copy);
}

// Writes a NO-UNDO description with its initial image as the compile lays
// it out: the slot table (variables from 2), the arrays' element tables,
// then the cells, each 4-byte aligned, offsets from the image's start.
SegHandle noUndoDescription(const std::vector<VarImage>& vars, int16_t tableId) {
  const size_t positions = vars.size() + 1;
  size_t slotLength = 4 * positions;
  for (const VarImage& v : vars)
    if (v.array) slotLength += 2 * v.initial.size();
  std::vector<uint8_t> image(align4(slotLength), 0);
  put16(image, 2, positions);
  auto place = [&](uint8_t type, const char* text) {
    const std::vector<uint8_t> cell = varImageCell(type, text);
    const size_t at = image.size();
    image.insert(image.end(), cell.begin(), cell.end());
    image.resize(align4(image.size()), 0);
    return at;
  };
  size_t elements = 4 * positions;
  for (size_t i = 0; i < vars.size(); ++i) {
    const size_t slot = 4 * (i + 1);
    if (!vars[i].array) {
      put16(image, slot, place(vars[i].type, vars[i].initial[0]));
      continue;
    }
    put16(image, slot, elements);
    put16(image, slot + 2, vars[i].initial.size());
    for (size_t e = 0; e < vars[i].initial.size(); ++e) put16(image, elements + 2 * e, place(vars[i].type, vars[i].initial[e]));
    elements += 2 * vars[i].initial.size();
  }
  auto* d = detail::place<VariableRecordDescriptor>(sizeof(VariableRecordDescriptor), rcInitValAlloc);
  d->mark = kVariableRecordMark;
  d->flags = 4;
  d->minusOne = -1;
  d->tableId = tableId;
  d->slots = ivBytes(image.data(), slotLength);
  d->slotsBigEndian = d->slots;  // the runtime does not read the copy
  d->valueCells = ivBytes(image.data() + align4(slotLength), image.size() - align4(slotLength));
  d->slotLength = static_cast<int16_t>(slotLength);
  d->imageLength = static_cast<int16_t>(image.size());
  return rcInitValHandle(d);
}

class ActivationVariables : public InterpTest {
 protected:
  void TearDown() override {
    ConditionWord.store(0);
    InterpTest::TearDown();
  }
  // A procedure whose main block (by default one that runs probe 1) has
  // the NO-UNDO record as its only buffer slot.
  static SegHandle declare(Proc& proc, const std::vector<VarImage>& vars, SegHandle main = 0) {
    proc.main(main ? main : Block({.body = Stmt::Expression(kProbe, 1)}));
    proc.tables(1);
    const SegHandle description = noUndoDescription(vars, 0);
    proc.header().noUndoVarRecord = description;
    proc.header().noUndoVarId = 0;
    return description;
  }
  static uint8_t* initVal(SegHandle handle) { return rcContext.initValBase + handle; }
  static void bindInitVal() {
    auto* desc = static_cast<ProcDesc*>(rcContext.procedure);
    rcProcBindInitVal(desc);
    rcProcUnpinInitVal(desc);
  }
  struct Balance {
    const void* tempTop = interpTempTop();
    ScopeNode* scope = rnScopeChain;
    Activation* activation = rnActivationCurrent;
    void expectSame(const char* what) const {
      EXPECT_EQ(interpTempTop(), tempTop) << what;
      EXPECT_EQ(rnScopeChain, scope) << what;
      EXPECT_EQ(rnActivationCurrent, activation) << what;
    }
  };
};

// ---- Initial values ------------------------------------------------------------------------------

TEST_F(ActivationVariables, EachVariableStartsWithItsInitialValue) {
  Proc proc;
  const SegHandle description = declare(proc, {
                                                  {kTypeCharacter, {"abc"}},
                                                  {kTypeInteger, {"42"}},
                                                  {kTypeDecimal, {"-3.25"}},
                                                  {kTypeLogical, {"yes"}},
                                                  {kTypeDate, {"12/31/2026"}},
                                                  {kTypeInteger, {"?"}},
                                                  {kTypeInteger, {"1", "2", "3"}, true},
                                                  {kTypeCharacter, {"a", "?"}, true},
                                                  {kTypeCharacter, {"x"}},
                                              });
  // The last variable's initial text is set at run time from the text
  // segment, as the compile lists texts outside plain ASCII.
  auto* row = detail::place<InitialValueEntry>(sizeof(InitialValueEntry), rcAcodeAlloc);
  *row = InitialValueEntry{10, 0, static_cast<SegHandle>(rcTextHandle(rcTextAdd(nullptr, "caf\xc3\xa9"))), kTypeCharacter};
  auto* d = reinterpret_cast<VariableRecordDescriptor*>(rcInitValPtr(description));
  d->flags |= 2;
  d->initialValues = rcAcodeHandle(row);
  d->initialValueCount = 1;

  struct Expected {
    int v;
    int index;
    std::string shown;
  };
  const Expected cases[] = {
      {2, 0, "abc:1"},  {3, 0, "42:4"},  {4, 0, "-3.25:5"}, {5, 0, "yes:3"},
      {6, 0, "12/31/26:2"}, {7, 0, "?:4"}, {8, 1, "1:4"},   {8, 2, "2:4"},
      {8, 3, "3:4"},    {9, 1, "a:1"},   {9, 2, "?:1"},     {10, 0, "caf\xc3\xa9:1"},
      {8, 4, "error 2"},  // past the extent
      {11, 0, "error 2"},  // past the last variable
  };
  std::vector<std::string> seen;
  RecordBuffer* slotBuffer = nullptr;
  on(1, [&] {
    RecordBuffer* record = rnActivationCurrent->noUndoVariables;
    slotBuffer = rnActivationCurrent->buffers[0].buffer;
    for (const Expected& c : cases) seen.push_back(record ? varShown(record, c.v, c.index) : "none");
    return 0;
  });
  const Balance before;
  EXPECT_EQ(runByName(proc, "vars.p"), 0);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], cases[i].shown) << "variable " << cases[i].v << " [" << cases[i].index << "]";
  EXPECT_NE(slotBuffer, nullptr) << "the record stands in its buffer slot";
  EXPECT_EQ(messages(), (std::vector<int64_t>{26, 16})) << "only the two reads out of range complain";
  before.expectSame("after the run");
}

// An undone pass leaves the NO-UNDO variables as the pass left them: the
// retried pass sees the value the failed one assigned.
TEST_F(ActivationVariables, AnUndonePassKeepsTheNoUndoValues) {
  Proc proc;
  declare(proc, {{kTypeInteger, {"0"}}},
          Block({.body = Stmt::Expression(kProbe, 1), .error = Stmt::Return(kCondRetry, 0, 0), .iterates = true,
                 .undoable = true, .transaction = true}));
  std::vector<std::string> seen;
  int runs = 0;
  on(1, [&] {
    RecordBuffer* record = rnActivationCurrent->noUndoVariables;
    seen.push_back(varShown(record, 2));
    if (++runs == 1) return varAssignText(record, 2, 0, "5") == 0 ? kStatusError : 0;
    return raise(kCondLeave, 0);
  });
  EXPECT_EQ(runByName(proc, "undo.p"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:4", "5:4"}));
}

// ---- Parameters ----------------------------------------------------------------------------------

// INPUT values are stored into the variable the formal names in the
// record whose table id the formal's scope carries; a scope naming no
// record fails with 988.
TEST_F(ActivationVariables, InputParametersAreStoredIntoTheirRecord) {
  struct Case {
    const char* name;
    int16_t scope;
    int32_t result;
    std::string shown;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"the NO-UNDO record's scope", 0, 0, "7:4", {}},
      {"a scope with no record", 5, kStatusError, "", {kMsgParamStore}},
  };
  Proc proc;
  declare(proc, {{kTypeCharacter, {"abc"}}, {kTypeInteger, {"0"}}});
  auto* variable = detail::place<ParamVarRecord>(sizeof(ParamVarRecord), rcInitValAlloc);
  variable->position = 3;
  variable->dataType = kTypeInteger;
  auto* formal = detail::place<ParamRecord>(sizeof(ParamRecord), rcInitValAlloc);
  formal->mode = kModeInput;
  formal->dataType = kTypeInteger;
  formal->variable = rcInitValHandle(variable);
  proc.header().paramChain = rcInitValHandle(formal);
  const SegHandle variableHandle = rcInitValHandle(variable);
  proc.bind("params.p");
  rcCompiling = false;
  for (const Case& c : cases) {
    dvzfake::reset();
    bindInitVal();
    reinterpret_cast<ParamVarRecord*>(initVal(variableHandle))->scopeId = c.scope;
    std::string shown;
    on(1, [&] {
      shown = varShown(rnActivationCurrent->noUndoVariables, 3);
      return 0;
    });
    ValueCell* values[] = {interpIntCell(7)};
    const Balance before;
    EXPECT_EQ(runByName("params.p", {.params = 1, .entryMode = kModeInput, .values = values}), c.result) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    before.expectSame(c.name);
  }
}

// ---- Exit ----------------------------------------------------------------------------------------

// A variable grown into a block of its own is given back at exit (the
// leak checker sees any that is not); an embedded-SQL request's open
// cursor takes the record over with its values.
TEST_F(ActivationVariables, TheRecordIsReleasedAtExitOrHandedToTheOpenCursor) {
  const std::string longText(300, 'z');
  struct Case {
    const char* name;
    bool request;
    bool cursorOpen;
  };
  const Case cases[] = {
      {"an ordinary call", false, false},
      {"a request without an open cursor", true, false},
      {"a request with an open cursor", true, true},
  };
  Proc proc;
  declare(proc, {{kTypeCharacter, {"abc"}}});
  proc.bind("grow.p");
  rcCompiling = false;
  for (const Case& c : cases) {
    dvzfake::reset();
    RecordBuffer* record = nullptr;
    on(1, [&] {
      record = rnActivationCurrent->noUndoVariables;
      return varAssignText(record, 2, 0, longText.c_str());
    });
    const Balance before;
    if (!c.request) {
      EXPECT_EQ(runByName("grow.p"), 0) << c.name;
      before.expectSame(c.name);
      continue;
    }
    FakeRequest request;
    request.view().cursorOpen = c.cursorOpen;
    EXPECT_EQ(runByName("grow.p", {.pool = request.pool()}), 0) << c.name;
    Activation* kept = request.view().activation;
    ASSERT_NE(kept, nullptr) << c.name;
    if (c.cursorOpen) {
      EXPECT_EQ(request.view().cursorNoUndoRecord, record) << c.name;
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(varShown(record, 2), longText + ":1") << c.name;
      // The cursor's close gives the record back.
      rnVarRecordsRelease(kept, false);
    } else {
      EXPECT_EQ(kept->noUndoVariables, nullptr) << c.name << ": released at the hand-over";
    }
    EXPECT_EQ(request.close(), 0) << c.name;
    before.expectSame(c.name);
  }
}

// ---- Refused descriptions ------------------------------------------------------------------------

// What the entry cannot build ends it before the main block, and the exit
// gives back what was built: undoable variables and a NO-UNDO record
// without its image are not built yet (a fatal message); a description
// the compile cannot have written gives 1494.
TEST_F(ActivationVariables, DescriptionsTheEntryCannotBuildEndIt) {
  struct Case {
    const char* name;
    void (*damage)(ProcedureHeader&, VariableRecordDescriptor&, uint8_t* slots);
    bool fatal;  // a "not built yet" message rather than 1494
  };
  const Case cases[] = {
      {"undoable variables", [](ProcedureHeader& h, VariableRecordDescriptor&, uint8_t*) { h.undoVarRecord = h.noUndoVarRecord; },
       true},
      {"no initial image", [](ProcedureHeader&, VariableRecordDescriptor& d, uint8_t*) { d.flags = 2; }, true},
      {"another record's mark", [](ProcedureHeader&, VariableRecordDescriptor& d, uint8_t*) { d.mark = 61; }, false},
      {"a description past the segment",
       [](ProcedureHeader& h, VariableRecordDescriptor&, uint8_t*) { h.noUndoVarRecord = 0xfff0; }, false},
      {"cells past the segment",
       [](ProcedureHeader&, VariableRecordDescriptor& d, uint8_t*) { d.imageLength = 0x7000; }, false},
      {"a count beyond the slot table", [](ProcedureHeader&, VariableRecordDescriptor&, uint8_t* slots) { slots[2] = 9; },
       false},
      {"a cell offset past the image",
       [](ProcedureHeader&, VariableRecordDescriptor&, uint8_t* slots) { slots[4] = 0xf0; }, false},
      {"an array's elements past the slot table",
       [](ProcedureHeader&, VariableRecordDescriptor&, uint8_t* slots) { slots[10] = 0x40; }, false},
  };
  Proc proc;
  const SegHandle description = declare(proc, {{kTypeInteger, {"1"}}, {kTypeInteger, {"1", "2"}, true}});
  proc.bind("refused.p");
  rcCompiling = false;
  bindInitVal();
  auto& header = *reinterpret_cast<ProcedureHeader*>(rcContext.initValBase);
  auto& d = *reinterpret_cast<VariableRecordDescriptor*>(initVal(description));
  const ProcedureHeader plainHeader = header;
  const VariableRecordDescriptor plain = d;
  uint8_t* slots = initVal(d.slots);
  const std::vector<uint8_t> plainSlots(slots, slots + d.slotLength);
  for (const Case& c : cases) {
    dvzfake::reset();
    bindInitVal();
    header = plainHeader;
    d = plain;
    std::memcpy(slots, plainSlots.data(), plainSlots.size());
    c.damage(header, d, slots);
    const Balance before;
    EXPECT_EQ(runByName("refused.p"), kStatusError) << c.name;
    EXPECT_TRUE(trace.empty()) << c.name;
    if (c.fatal) {
      EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u) << c.name;
      EXPECT_TRUE(messages().empty()) << c.name;
    } else {
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgTableNotFound}) << c.name;
    }
    before.expectSame(c.name);
  }
}

}  // namespace
}  // namespace dvztest
