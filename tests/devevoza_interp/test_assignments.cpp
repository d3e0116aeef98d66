// Assignment statements in builder-made procedures over a variable record:
// what each variable holds afterwards, the messages, the statuses, the
// statement's own transaction level and the session attributes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {

// In test_sql_lists.cpp, which reads the value cells.
std::string interpDecimalShown(RecordBuffer* record, int position);

namespace {

constexpr int16_t kListEnd = -20001;
constexpr uint16_t kFromExpression = 0x0008;
constexpr uint16_t kConditionEntry = 0x0010;
constexpr uint16_t kAttributeEntry = 0x4000;
constexpr uint8_t kOwnLevel = 0x01;

// Variables 2 (integer), 3 (decimal), 4 (character) of buffer slot 0.
constexpr int kInt = 2, kDec = 3, kChar = 4;

// A constant whose bytes do not fit the 32-bit builder: the value bytes of
// the 16-byte image written as given.
Cell constantBytes(uint8_t type, const std::vector<uint8_t>& bytes, int16_t length) {
  Cell cell = Expr::Const(0, type);
  const uint32_t head = rcCellHeadSize(1);
  std::memcpy(cell.bytes.data() + head, &length, sizeof length);
  std::memcpy(cell.bytes.data() + head + 8, bytes.data(), bytes.size());
  return cell;
}
// 2.345: sign 1, three digits after the point, four digits.
Cell decimal2345() { return constantBytes(kTypeDecimal, {1, 4, 3, 2, 3, 4, 5}, 7); }
Cell text(const char* value) {
  return constantBytes(kTypeCharacter, std::vector<uint8_t>(value, value + std::strlen(value)),
                       static_cast<int16_t>(std::strlen(value)));
}

struct EntrySpec {
  Cell value;
  uint16_t flags = kFromExpression;
  uint8_t type = kTypeInteger;
  uint8_t places = 0;
  int16_t position = kInt;  // the variable, or the attribute's number
  int16_t special = 0;
};
EntrySpec condition(bool holds) { return {Expr::Logical(holds), kConditionEntry}; }
EntrySpec attribute(int16_t number, const Cell& value) {
  return {value, kFromExpression | kAttributeEntry, 0, 0, 0, number};
}

class Assignments : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    proc_ = std::make_unique<Proc>();
    variables_ = interpVariablesMake({kTypeInteger, kTypeDecimal, kTypeCharacter});
    slots_[0] = BufferSlot{variables_, nullptr, 0, 0, 0, 0};
    slots_[1] = BufferSlot{};
    slots_[1].end = 1;
    activation_.buffers = slots_;
    savedLanguage_ = rcLanguageListSource;
  }
  void TearDown() override {
    rcLanguageListSource = savedLanguage_;
    rnActivationCurrent = nullptr;
    proc_.reset();
    interpVariablesFree();
    InterpTest::TearDown();
  }

  // The assignment statement of `code` over the entries, its list ended
  // unless `ended` is false.
  static SegHandle assign(uint8_t code, const std::vector<EntrySpec>& entries, uint8_t headFlags = 0,
                          bool ended = true) {
    std::vector<SegHandle> values;
    size_t size = ended ? kItemEndSize : 0;
    for (const EntrySpec& e : entries) {
      values.push_back(place(e.value));
      size += (e.flags & kConditionEntry) ? kItemEndSize : sizeof(AssignmentItem);
    }
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<IoAction>(code, 1, &handle);
    action->head.flags = headFlags;
    action->frame = -1;
    auto* bytes = static_cast<uint8_t*>(rcAcodeAlloc(size));
    std::memset(bytes, 0, size);
    action->items = rcAcodeHandle(bytes);
    for (size_t i = 0; i < entries.size(); ++i) {
      const EntrySpec& e = entries[i];
      AssignmentItem item{};
      item.value = values[i];
      item.flags = e.flags;
      item.frameField = -20002;
      item.dataType = e.type;
      item.decimals = e.places;
      item.tableId = 0;
      item.reference = e.position;
      item.special = e.special;
      const size_t length = (e.flags & kConditionEntry) ? kItemEndSize : sizeof item;
      std::memcpy(bytes, &item, length);
      bytes += length;
    }
    if (ended) {
      AssignmentItem end{};
      end.flags = kItemEnd;
      end.frameField = kListEnd;
      std::memcpy(bytes, &end, kItemEndSize);
    }
    return handle;
  }

  // Runs the statement as the main block's body: the block's status.
  int32_t runMain(SegHandle statement, const char* name) {
    proc_->main(Block({.body = statement}));
    proc_->bind(name);
    rcCompiling = false;
    rnActivationCurrent = &activation_;
    return rnRunBlockNested(proc_->entry(), 0);
  }

  std::string shown(int v) const { return v == kDec ? interpDecimalShown(variables_, v) : interpVariableShown(variables_, v); }

  std::unique_ptr<Proc> proc_;
  RecordBuffer* variables_ = nullptr;
  BufferSlot slots_[2]{};
  Activation activation_{};
  const char* (*savedLanguage_)() = nullptr;
};

struct ListCase {
  const char* name;
  std::vector<EntrySpec> entries;
  std::vector<std::string> after;  // variables 2, 3, 4
  std::vector<int64_t> messages;
};

// One procedure per case: the procedure cache keeps what it bound.
TEST_F(Assignments, EntriesStoreRoundConvertAndSkip) {
  const ListCase cases[] = {
      {"integer and decimal",
       {{Expr::Const(5)}, {Expr::Const(7), kFromExpression, kTypeDecimal, 0, kDec}},
       {"5 type 4", "7", "? type 1"},
       {}},
      {"two places", {{decimal2345(), kFromExpression, kTypeDecimal, 2, kDec}}, {"? type 4", "2.35", "? type 1"}, {}},
      {"rounding byte 30", {{decimal2345(), kFromExpression, kTypeDecimal, 30, kDec}}, {"? type 4", "2", "? type 1"}, {}},
      {"no rounding", {{decimal2345(), kFromExpression, kTypeDecimal, 0, kDec}}, {"? type 4", "2.345", "? type 1"}, {}},
      {"false condition skips the next entry only",
       {condition(false), {Expr::Const(1)}, {text("x"), kFromExpression, kTypeCharacter, 0, kChar}},
       {"? type 4", "?", "\"x\""},
       {}},
      {"true condition keeps it", {condition(true), {Expr::Const(1)}}, {"1 type 4", "?", "? type 1"}, {}},
      {"text to integer converts", {{text("42")}}, {"42 type 4", "?", "? type 1"}, {}},
      {"entry without a value source is passed over", {{Expr::Const(9), 0}}, {"? type 4", "?", "? type 1"}, {}},
  };
  int n = 0;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string name = "assign" + std::to_string(n++) + ".p";
    EXPECT_EQ(runMain(assign(kActAssignU, c.entries), name.c_str()), 0);
    EXPECT_EQ((std::vector<std::string>{shown(kInt), shown(kDec), shown(kChar)}), c.after);
    EXPECT_EQ(messages(), c.messages);
  }
}

// A text that is no number fails its entry: the variable keeps its value
// and the entries before it stay stored when no level of its own undoes
// them.
TEST_F(Assignments, AValueThatDoesNotConvertFailsAndLeavesTheTarget) {
  interpVariableSetInt(variables_, kInt, 3);
  const SegHandle statement =
      assign(kActAssignU, {{decimal2345(), kFromExpression, kTypeDecimal, 0, kDec}, {text("abc")}});
  EXPECT_EQ(runMain(statement, "noconvert.p"), kStatusError);
  EXPECT_EQ(shown(kInt), "3 type 4");
  EXPECT_EQ(shown(kDec), "2.345");
  // The converter's own reasons (bad digit 76, not convertible 5729) come
  // before the assignment's 5678.
  EXPECT_EQ(messages(), (std::vector<int64_t>{76, 5729, 5678}));
  EXPECT_TRUE(dvzfake::calls_of("bfrej").empty());
}

// With the message-group flag the statement opens its own level: a third
// entry that fails undoes the level, taking back the first two; a list that
// succeeds ends it. (The statement's message group answers for the
// failure, so the block itself goes on.)
TEST_F(Assignments, AnOwnLevelIsUndoneWhenAnEntryFails) {
  const SegHandle failing = assign(kActAssignU,
                                   {{Expr::Const(1)},
                                    {Expr::Const(2), kFromExpression, kTypeDecimal, 0, kDec},
                                    {text("abc"), kFromExpression, kTypeInteger, 0, kInt}},
                                   kOwnLevel);
  runMain(failing, "level.p");
  ASSERT_EQ(dvzfake::calls_of("bfrej").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("bfrej")[0].args, (Args{int64_t{1}, int64_t{1}}));
  EXPECT_EQ(dvzfake::trans_levels().depth, 0);
}

TEST_F(Assignments, AnOwnLevelEndsWhenTheListSucceeds) {
  EXPECT_EQ(runMain(assign(kActAssignU, {{Expr::Const(1)}}, kOwnLevel), "levelok.p"), 0);
  EXPECT_TRUE(dvzfake::calls_of("bfrej").empty());
  EXPECT_EQ(dvzfake::trans_levels().depth, 0);
  EXPECT_EQ(shown(kInt), "1 type 4");
}

// A variable record standing for a table whose field 2 has an ASSIGN
// trigger ("a2.p", nowhere here): ASSIGN (85) of an entry marked as having
// a trigger stores the value, then runs the trigger inside the statement's
// level, whose failure undoes the level; an unmarked entry, a table whose
// triggers are disabled and the in-place form (36) run no trigger.
struct AssignTriggerCase {
  const char* name;
  uint8_t code;
  uint16_t entryFlags;
  bool disabled;
  bool runs;
};

TEST_F(Assignments, AFieldsAssignTriggerRunsAfterTheStoreInsideTheLevel) {
  const AssignTriggerCase cases[] = {
      {"a marked entry", kActAssignU, kFromExpression | 0x0001, false, true},
      {"an unmarked entry", kActAssignU, kFromExpression, false, false},
      {"triggers disabled", kActAssignU, kFromExpression | 0x0001, true, false},
      {"the in-place form", 36, kFromExpression | 0x0001, false, false},
  };
  int run = 0;
  for (const AssignTriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    dvzfake::trans_levels() = {};
    uint8_t bytes[2] = {0x10, 0x04};
    char procedure[] = "a2.p";
    FieldTriggerEntry fields[2]{};
    fields[0] = {procedure, 1, kInt, 0, kTypeInteger, 0, 0};
    fields[1].fieldRecid = -1;
    TableCacheEntry table{};
    table.name = const_cast<char*>("customer");
    table.fieldBytes = bytes;
    table.fieldByteCount = 2;
    table.fieldTriggers = fields;
    table.loadDisabled = c.disabled ? 1 : 0;
    bfDesc(variables_)->tableEntry = &table;
    const std::string name = "trigger" + std::to_string(run++) + ".p";
    runMain(assign(c.code, {{Expr::Const(5), c.entryFlags, kTypeInteger, 0, kInt}}, kOwnLevel), name.c_str());
    bfDesc(variables_)->tableEntry = nullptr;
    EXPECT_EQ(shown(kInt), "5 type 4") << "stored before the trigger";
    EXPECT_EQ(messages(), c.runs ? std::vector<int64_t>{kMsgLocateNotFound} : std::vector<int64_t>{});
    EXPECT_EQ(dvzfake::calls_of("bfrej").size(), c.runs ? 1u : 0u);
    EXPECT_EQ(dvzfake::trans_levels().depth, 0);
    EXPECT_EQ(bfDesc(variables_)->image->triggerCount, 0);
  }
}

// The in-place form (36) runs as a simple statement of a plain chain; the
// empty one (35) does nothing.
TEST_F(Assignments, InPlaceAndEmptyForms) {
  const SegHandle inPlace = assign(kActAssignDollar, {{Expr::Const(6)}});
  const SegHandle empty = assign(kActAssignHash, {});
  proc_->main(Block({.body = Stmt::Expression(kProbe, 9)}));
  proc_->bind("inplace.p");
  rcCompiling = false;
  rnActivationCurrent = &activation_;
  EXPECT_EQ(rnExecStatements(inPlace, true), 0);
  EXPECT_EQ(shown(kInt), "6 type 4");
  EXPECT_EQ(rnExecStatements(empty, true), 0);
}

// A list whose end entry lies past its segment is refused before any
// entry is stored.
TEST_F(Assignments, AListWithoutItsEndInsideTheSegmentIsRefused) {
  proc_->main(Block({.body = Stmt::Expression(kProbe, 9)}));
  const SegHandle statement = assign(kActAssignDollar, {{Expr::Const(6)}}, 0, false);
  proc_->bind("noend.p");
  rcCompiling = false;
  rnActivationCurrent = &activation_;
  EXPECT_EQ(rnExecStatements(statement, true), kStatusError);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgBadStatement});
  EXPECT_EQ(shown(kInt), "? type 4");
}

struct AttributeCase {
  const char* name;
  int16_t attribute;
  bool unknown;
  int32_t status;
  std::vector<int64_t> messages;
};

TEST_F(Assignments, SessionAttributes) {
  const AttributeCase cases[] = {
      {"window is ignored in batch mode", 1, false, 0, {}},
      {"4 is passed over", 4, false, 0, {}},
      {"numbers past the table are passed over", 40, false, 0, {}},
      {"no session object", 7, false, kStatusError, {3130}},
      {"no automation objects", 9, true, kStatusError, {5677}},
      {"no user-interface object", 5, false, kStatusError, {3140}},
      {"unknown refused", 2, true, kStatusError, {143}},
  };
  int n = 0;
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string name = "attr" + std::to_string(n++) + ".p";
    const Cell value = c.unknown ? Expr::Unknown(kTypeCharacter) : text("v");
    EXPECT_EQ(runMain(assign(kActAssignU, {attribute(c.attribute, value)}), name.c_str()), c.status);
    EXPECT_EQ(messages(), c.messages);
  }
}

// The unknown value sets the language "?", and the procedures that are not
// running are unloaded so that they load again with the new texts.
TEST_F(Assignments, LanguageAttributeUnloadsIdleProcedures) {
  proc_->main(Block({.body = Stmt::Expression(kProbe, 9)}));
  proc_->bind("idle.p");
  ASSERT_NE(rcProcLookup("idle.p"), nullptr);
  rcCompiling = true;
  Proc running;
  running.main(Block({.body = assign(kActAssignU, {attribute(3, Expr::Unknown(kTypeCharacter))})}));
  running.bind("lang.p");
  rcCompiling = false;
  rnActivationCurrent = &activation_;
  EXPECT_EQ(rnRunBlockNested(running.entry(), 0), 0);
  EXPECT_STREQ(rcLanguageListSource(), "?");
  EXPECT_EQ(rcProcLookup("idle.p"), nullptr);
}

TEST_F(Assignments, LanguageAttributeTakesTheText) {
  EXPECT_EQ(runMain(assign(kActAssignU, {attribute(3, text("de"))}), "de.p"), 0);
  EXPECT_STREQ(rcLanguageListSource(), "de");
}

}  // namespace
}  // namespace dvztest
