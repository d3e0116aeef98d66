// FIND by RECID, FIND CURRENT, CREATE, DELETE, RELEASE and VALIDATE in
// builder-made procedures over the fake database type: what the buffer and
// the table hold afterwards, the messages and the statements' statuses.
#include <functional>
#include <ostream>

#include "buffer_databases.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

class RecordStatements : public InterpTest {
 protected:
  // A procedure with one buffer on table 5 running the statements `body`
  // builds (after the table's definition).
  int32_t runBody(const std::function<SegHandle()>& body, const char* listing = nullptr, int buffers = 1) {
    Proc proc;
    SegHandle next = 0;
    for (int i = 0; i < buffers; ++i) {
      auto* definition = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
      definition->tableId = 5;
      definition->name = definition->schemaName = rcTextHandle(rcTextAdd(nullptr, "customer"));
      definition->crc = 77;
      definition->flags = 0x80;
      definition->next = next;
      next = rcInitValHandle(definition);
    }
    proc.header().tableChain = next;
    proc.header().tableCount = static_cast<int16_t>(buffers);
    proc.main(Block({.body = body()}));
    if (listing) expectListing(listing, proc);
    proc.bind("find.p");
    rcCompiling = false;
    return runByName("find.p", {.record = &dbs_.record});
  }
  // The FIND, then a probe (line 2) that notes the key of the record the
  // buffer holds.
  int32_t run(const Stmt::FindShape& find, int32_t* key, const char* listing = nullptr) {
    *key = -2;
    noteKey(2, key);
    return runBody([&] { return chain({Stmt::Find(find), Stmt::Expression(kProbe, 2)}); }, listing);
  }
  void noteKey(int line, int32_t* key) {
    on(line, [key] {
      *key = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
      return 0;
    });
  }
  bool messaged(int64_t number) const {
    const std::vector<int64_t> numbers = messages();
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
  }

  BufferDatabases dbs_;
};

struct RecidCase {
  const char* name;
  bool known;         // a RECID of a stored record, else one of nothing
  bool unknownValue;  // the unknown value
  uint32_t tableFlags;
  int16_t errorMode;
  int32_t key;        // what the probe sees; -2 when it did not run
  std::vector<int64_t> messages;
};
void PrintTo(const RecidCase& c, std::ostream* out) { *out << c.name; }

// One procedure per case: the procedure cache keeps what it loaded.
class FindByRecid : public RecordStatements, public ::testing::WithParamInterface<RecidCase> {};

TEST_P(FindByRecid, UnderEachErrorMode) {
  const RecidCase& c = GetParam();
  interpFakeAddTable(5, 4);
  const int64_t recid = interpFakeAddRecord(5, 7);
  dbs_.customer.flags = c.tableFlags;
  const Cell value = c.unknownValue ? Expr::Unknown(kTypeRecid)
                                    : Expr::Const(static_cast<int32_t>(c.known ? recid : recid + 100), kTypeRecid);
  int32_t key = 0;
  const bool first = std::string(c.name) == "found";
  const int32_t result =
      run({.errorMode = c.errorMode, .recid = &value, .lineTag = 1}, &key, first ? "find_by_recid" : nullptr);
  // A statement that fails quietly or raises ends the block; one that
  // reports marks its message group and goes on.
  EXPECT_EQ(result, c.key == -2 ? kStatusError : 0);
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindByRecid,
    ::testing::Values(RecidCase{"found", true, false, 0x80, 0, 7, {}},
                      RecidCase{"missing, reported", false, false, 0x80, 0, -1, {138}},
                      RecidCase{"missing, quiet", false, false, 0x80, 2, -2, {}},
                      RecidCase{"missing, raised", false, false, 0x80, 1, -2, {138}},
                      RecidCase{"unknown value", true, true, 0x80, 0, -1, {138}},
                      RecidCase{"table without RECIDs", true, false, 0, 0, -1, {552, 138}}));

// A WHERE condition that fails leaves the buffer empty as a missing record does.
class FindWhere : public RecordStatements, public ::testing::WithParamInterface<bool> {};

TEST_P(FindWhere, AFailingConditionCountsAsNotFound) {
  const bool holds = GetParam();
  interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const Cell value = Expr::Const(static_cast<int32_t>(interpFakeAddRecord(5, 7)), kTypeRecid);
  const Cell where = Expr::Logical(holds);
  int32_t key = 0;
  run({.recid = &value, .where = &where, .lineTag = 1}, &key, holds ? "find_by_recid_where" : nullptr);
  EXPECT_EQ(key, holds ? 7 : -1);
  EXPECT_EQ(messaged(138), !holds);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FindWhere, ::testing::Bool());

TEST_F(RecordStatements, FindCurrentWithoutARecordReports91) {
  interpFakeAddTable(5, 4);
  int32_t key = 0;
  run({.code = kActFindCurrent, .lineTag = 1}, &key, "find_current");
  EXPECT_EQ(key, -1);
  EXPECT_TRUE(messaged(91));
}

// ---- FIND FIRST, LAST, NEXT and PREV through the type's bracket ----------------

constexpr uint8_t kTypeBracket = 0x02;
constexpr uint8_t kUnique = 0x20;
constexpr uint8_t kDescending = 0x04;

struct BracketCase {
  const char* name;
  std::vector<int32_t> keys;  // the table's records
  uint8_t code;
  int16_t errorMode;
  uint8_t findFlags;
  uint8_t walkFlags;
  bool whereHolds;
  int32_t key;  // what the probe sees; -2 when the statement ended the block
  std::vector<int64_t> messages;
};
void PrintTo(const BracketCase& c, std::ostream* out) { *out << c.name; }

class FindThroughBracket : public RecordStatements, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(FindThroughBracket, FindsOrReportsUnderEachErrorMode) {
  const BracketCase& c = GetParam();
  interpFakeAddTable(5, 4);
  interpFakeBrackets(5);
  for (const int32_t key : c.keys) interpFakeAddRecord(5, key);
  const Cell where = Expr::Logical(c.whereHolds);
  int32_t key = 0;
  const int32_t result = run({.code = c.code,
                              .errorMode = c.errorMode,
                              .where = &where,
                              .lineTag = 1,
                              .findFlags = c.findFlags,
                              .walkFlags = c.walkFlags},
                             &key, std::string(c.name) == "first" ? "find_first_bracket" : nullptr);
  EXPECT_EQ(result, c.key == -2 ? kStatusError : 0);
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindThroughBracket,
    ::testing::Values(
        BracketCase{"first", {7, 3, 9}, kActFirst, 0, kTypeBracket, 0, true, 3, {}},
        BracketCase{"last", {7, 3, 9}, kActLast, 0, kTypeBracket, 0, true, 9, {}},
        BracketCase{"first on a descending index", {7, 3, 9}, kActFirst, 0, kTypeBracket, kDescending, true, 9, {}},
        BracketCase{"next without a position starts at the first", {7, 3}, kActEachLoop, 0, kTypeBracket, 0, true, 3, {}},
        BracketCase{"first of an empty table, reported", {}, kActFirst, 0, kTypeBracket, 0, true, -1, {565}},
        BracketCase{"first of an empty table, quiet", {}, kActFirst, 2, kTypeBracket, 0, true, -2, {}},
        BracketCase{"last of an empty table, raised", {}, kActLast, 1, kTypeBracket, 0, true, -2, {565}},
        BracketCase{"next of an empty table ends quietly", {}, kActEachLoop, 1, kTypeBracket, 0, true, -2, {}},
        BracketCase{"prev of an empty table, reported", {}, kActEachBackward, 0, kTypeBracket, 0, true, -1, {}},
        BracketCase{"every record fails the condition", {7, 3}, kActFirst, 0, kTypeBracket, 0, false, -1, {565}},
        BracketCase{"unique of one record", {7}, kActFirst, 0, kTypeBracket | kUnique, 0, true, 7, {}},
        BracketCase{"unique of two records is ambiguous", {7, 3}, kActFirst, 0, kTypeBracket | kUnique, 0, true, -1, {3166}},
        BracketCase{"unique of none", {}, kActFirst, 0, kTypeBracket | kUnique, 0, true, -1, {138}},
        BracketCase{"no bracket and no index", {7}, kActFirst, 0, 0, 0, true, -1, {219}}));

// A found record whose table has a FIND trigger runs it before the FIND
// ends (its procedure is nowhere here, so the FIND fails with the
// locator's message, reported in its message group); the statement's
// no-trigger flag keeps it from running.
class FindTrigger : public RecordStatements, public ::testing::WithParamInterface<bool> {};

TEST_P(FindTrigger, RunsForTheFoundRecordUnlessTheFindSaysNot) {
  const bool noTrigger = GetParam();
  interpFakeAddTable(5, 4);
  interpFakeBrackets(5);
  interpFakeAddRecord(5, 7);
  uint8_t triggerByte = kTriggerEventBits[kTriggerFind];
  char procedure[] = "ftrig.p";
  TriggerEntry slots[kTableTriggerSlots]{};
  slots[kTriggerFind] = {procedure, 0, kTriggerSchema};
  dbs_.customer.fieldBytes = &triggerByte;
  dbs_.customer.fieldByteCount = 1;
  dbs_.customer.triggers = slots;
  constexpr uint8_t kNoFindTrigger = 0x40;
  const Cell where = Expr::Logical(true);
  int32_t key = 0;
  run({.code = kActFirst,
       .where = &where,
       .lineTag = 1,
       .findFlags = static_cast<uint8_t>(kTypeBracket | (noTrigger ? kNoFindTrigger : 0))},
      &key);
  EXPECT_EQ(key, 7);
  EXPECT_EQ(messages(), noTrigger ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgLocateNotFound});
  EXPECT_EQ(rnTriggerContextTop, nullptr);
  dbs_.customer.fieldBytes = nullptr;
  dbs_.customer.triggers = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Flags, FindTrigger, ::testing::Bool());

// FIND NEXT and PREV go on from the record the last FIND brought; past the
// end a raising NEXT gives -3333 and ends the block without a message.
TEST_F(RecordStatements, NextAndPrevWalkFromTheLastRecordFound) {
  interpFakeAddTable(5, 4);
  interpFakeBrackets(5);
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  std::vector<int32_t> seen(6, -2);
  for (int i = 0; i < 6; ++i) noteKey(20 + i, &seen[static_cast<size_t>(i)]);
  const auto find = [](uint8_t code, int16_t line) {
    return Stmt::Find({.code = code, .errorMode = 1, .lineTag = line, .findFlags = kTypeBracket});
  };
  const int32_t result = runBody([&] {
    return chain({find(kActFirst, 1), Stmt::Expression(kProbe, 20), find(kActEachLoop, 2),
                  Stmt::Expression(kProbe, 21), find(kActEachLoop, 3), Stmt::Expression(kProbe, 22),
                  find(kActEachBackward, 4), Stmt::Expression(kProbe, 23), find(kActLast, 5),
                  Stmt::Expression(kProbe, 24), find(kActEachLoop, 6), Stmt::Expression(kProbe, 25)});
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 7, 9, 7, 9, -2}));
  EXPECT_EQ(result, kStatusError);
  EXPECT_TRUE(messages().empty());
}

// ---- Release after the due WRITE triggers --------------------------------------

// A buffer holding the record FIND FIRST brought is let go (or checked)
// after its WRITE triggers: the write hook finds them due for a
// write-pending record, the trigger hook pushes one frame that ends with
// the case's status.
struct FinishCase {
  const char* name;
  bool writePending;
  bool busy;
  int mode;
  int32_t triggerStatus;
  int result;
  int triggerRuns;
  bool recordKept;
};
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class BufferFinish : public RecordStatements, public ::testing::WithParamInterface<FinishCase> {
 protected:
  static inline int runs_ = 0;
  static inline int32_t status_ = 0;
  static void triggerStep() { rnFramePop(status_); }
  static int pushTrigger(RecordBuffer*) {
    ++runs_;
    RunFrame* frame = RunFrame::ofBody(rnFrameAlloc(sizeof(RunFrame) + 8));
    frame->step = triggerStep;
    return 1;
  }
};

TEST_P(BufferFinish, RunsTheDueWriteTriggersFirst) {
  const FinishCase& c = GetParam();
  interpFakeAddTable(5, 4);
  interpFakeBrackets(5);
  interpFakeAddRecord(5, 7);
  const BlockHooks saved = rnBlockHooks;
  rnBlockHooks.needsWrite = [](RecordBuffer*) { return true; };
  rnBlockHooks.runWriteTriggers = pushTrigger;
  runs_ = 0;
  status_ = c.triggerStatus;
  int result = -2;
  bool kept = false;
  on(2, [&] {
    BufferDesc* buffer = bfDesc(rnActivationCurrent->buffers[0].buffer);
    if (c.writePending) buffer->image->secondFlags |= kImageWritePending;
    buffer->busyCount = c.busy ? 1 : 0;
    result = c.mode == 1 ? rnBufferReleaseWritten(buffer) : rnBufferFinish(buffer, c.mode);
    kept = buffer->image != nullptr;
    buffer->busyCount = 0;
    if (buffer->image) buffer->image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
    return 0;
  });
  EXPECT_EQ(runBody([] {
              return chain({Stmt::Find({.code = kActFirst, .lineTag = 1, .findFlags = kTypeBracket}),
                            Stmt::Expression(kProbe, 2)});
            }),
            0);
  rnBlockHooks = saved;
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(runs_, c.triggerRuns);
  EXPECT_EQ(kept, c.recordKept);
  EXPECT_TRUE(messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferFinish,
    ::testing::Values(FinishCase{"NothingDueIsReleasedAtOnce", false, false, 1, 0, 0, 0, false},
                      FinishCase{"ADueTriggerRunsBeforeTheRelease", true, false, 1, 0, 0, 1, false},
                      FinishCase{"AFailingTriggerKeepsTheRecord", true, false, 1, kStatusError, kStatusError, 1, true},
                      FinishCase{"ABusyBufferIsLeftAlone", true, true, 1, 0, 0, 0, true},
                      FinishCase{"TheCheckKeepsTheRecord", true, false, 6, 0, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- FOR EACH ------------------------------------------------------------------

// FOR EACH over buffers of table 5 joined level by level: buffer i walks
// index i + 1 with a quiet FIND NEXT; probe 30 + i follows that FIND in
// the level's fetch chain and stands in for the join condition (status 10:
// no record at this level); probe 40 is the body.
class ForEach : public RecordStatements {
 protected:
  void SetUp() override {
    RecordStatements::SetUp();
    saved_ = rnBlockHooks;
    scopes_ = BufferScopeList{};
    rnBlockHooks.scopeList = [](int16_t table) -> BufferScopeList* { return table == 5 ? &scopes_ : nullptr; };
    interpFakeAddTable(5, 4);
    interpFakeBrackets(5);
  }
  void TearDown() override {
    rnBlockHooks = saved_;
    RecordStatements::TearDown();
  }
  // With `oneIndex` every level walks index 1; `innerFlags` are the inner
  // levels' node flags.
  int32_t runJoin(int levels, const char* listing = nullptr, bool oneIndex = false, uint8_t innerFlags = 0) {
    Proc proc;
    const SegHandle first = joinLevels(proc, levels, oneIndex, innerFlags);
    const SegHandle block = Block({.body = Stmt::Expression(kProbe, 40), .iterates = true});
    acode<BlockRecord>(block)->findList = first;
    if (shapeBlock_) shapeBlock_(acode<BlockRecord>(block));
    proc.main(block);
    if (listing) expectListing(listing, proc);
    proc.bind("each.p");
    rcCompiling = false;
    return runByName("each.p", {.record = &dbs_.record});
  }
  // The procedure's buffers (one per level) and the join levels' nodes: the
  // first node.
  SegHandle joinLevels(Proc& proc, int levels, bool oneIndex, uint8_t innerFlags) {
    SegHandle tables = 0;
    for (int i = 0; i < levels; ++i) {
      auto* definition = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
      definition->tableId = 5;
      definition->name = definition->schemaName = rcTextHandle(rcTextAdd(nullptr, "customer"));
      definition->crc = 77;
      definition->flags = 0x80;
      definition->next = tables;
      tables = rcInitValHandle(definition);
      interpFakeIndex(i + 1, 5);
    }
    proc.header().tableChain = tables;
    proc.header().tableCount = static_cast<int16_t>(levels);
    SegHandle next = 0;
    for (int i = levels - 1; i >= 0; --i) {
      const SegHandle find = Stmt::Find({.code = kActEachLoop, .buffer = static_cast<int16_t>(i), .errorMode = 2,
                                         .lineTag = static_cast<int16_t>(20 + i), .index = static_cast<int16_t>(oneIndex ? 1 : i + 1)});
      // A query's FIND names its buffer in the query's buffer list.
      if (queryNodes_) acode<FetchSpec>(find)->querySlot = 1;
      auto* node = rcb::detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
      node->next = next;
      node->level = static_cast<int16_t>(i + 1);
      node->fetchChain = chain({find, Stmt::Expression(kProbe, static_cast<int16_t>(30 + i))});
      node->bracketSpec = find;
      node->resultList = -1;
      if (i > 0) node->flags = innerFlags;
      next = rcAcodeHandle(node);
    }
    return next;
  }
  // The keys the buffers hold each time the body runs.
  std::vector<std::vector<int32_t>> rows_;
  void noteRows(int levels) {
    on(40, [this, levels] {
      std::vector<int32_t> keys;
      for (int i = 0; i < levels; ++i) keys.push_back(interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[i].buffer)));
      rows_.push_back(keys);
      return 0;
    });
  }

  static inline BufferScopeList scopes_{};
  BlockHooks saved_{};
  // Shapes the FOR EACH block record once it is built.
  std::function<void(BlockRecord*)> shapeBlock_;
  // The levels' FINDs are a query's (query slot 1).
  bool queryNodes_ = false;
};

TEST_F(ForEach, AnEmptyTableNeverRunsTheBody) {
  noteRows(1);
  EXPECT_EQ(runJoin(1, "for_each_one_level"), 0);
  EXPECT_TRUE(rows_.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ForEach, OneLevelRunsTheBodyOncePerRecordInIndexOrder) {
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  noteRows(1);
  EXPECT_EQ(runJoin(1), 0);
  EXPECT_EQ(rows_, (std::vector<std::vector<int32_t>>{{3}, {7}, {9}}));
}

// The inner level joins the records whose key is at most the outer one's,
// and outer record 7 has none: that outer row is skipped and the outer
// level goes on with its next record; each outer record walks the inner
// table afresh.
TEST_F(ForEach, AnOuterRecordWithoutInnerRecordsIsSkipped) {
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  noteRows(2);
  int innerFetches = 0;
  on(31, [&] {
    ++innerFetches;
    const int32_t outer = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
    const int32_t inner = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return inner <= outer && outer != 7 ? 0 : 10;
  });
  EXPECT_EQ(runJoin(2, "for_each_two_levels"), 0);
  EXPECT_EQ(rows_, (std::vector<std::vector<int32_t>>{{3, 3}, {9, 3}, {9, 7}, {9, 9}}));
  // Outer 3: inner 3, then 7 ends it; outer 7: 3 ends it; outer 9: 3, 7, 9
  // and the end of the table.
  EXPECT_EQ(innerFetches, 7);
  EXPECT_TRUE(messages().empty());
}

// An OUTER-JOIN inner level keeps outer record 7, which has no inner
// record: the body runs once for it with the inner buffer empty and marked
// (find status 4); rows with inner records carry no mark.
TEST_F(ForEach, AnOuterJoinLevelKeepsAnOuterRecordWithoutInnerRecords) {
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  struct Row {
    int32_t outer;
    bool innerHeld;
    bool marked;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  on(40, [&] {
    const BufferDesc* inner = bfDesc(rnActivationCurrent->buffers[1].buffer);
    rows.push_back({interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer)), inner->image != nullptr,
                    (inner->findStatus & 4) != 0});
    return 0;
  });
  on(31, [&] {
    const int32_t outer = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
    const int32_t inner = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return inner <= outer && outer != 7 ? 0 : 10;
  });
  EXPECT_EQ(runJoin(2, nullptr, false, 0x40), 0);
  EXPECT_EQ(rows, (std::vector<Row>{{3, true, false}, {7, false, true}, {9, true, false}, {9, true, false},
                                    {9, true, false}}));
  EXPECT_TRUE(messages().empty());
}

// A FOR EACH naming BREAK group-level variables (2, the level; 3, the
// level of the row before): the block's start resets the level to -1 over
// the 5 it held, and each joined row stores the group-level expression's
// value (-1 when it is unknown), the old level moving to variable 3 first.
struct BreakCase {
  const char* name;
  Cell groupLevel;
  std::vector<std::pair<std::string, std::string>> rows;  // variables 2 and 3 in the body
};
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class ForEachBreakLevels : public ForEach, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(ForEachBreakLevels, EachRowStoresTheGroupLevel) {
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  RecordBuffer* variables = interpVariablesMake({kTypeInteger, kTypeInteger});
  interpVariableSetInt(variables, 2, 5);
  interpVariableSetInt(variables, 3, 5);
  on(41, [variables] {
    rnActivationCurrent->undoVariables = variables;
    return 0;
  });
  std::vector<std::pair<std::string, std::string>> seen;
  on(40, [&] {
    seen.emplace_back(interpVariableShown(variables, 2), interpVariableShown(variables, 3));
    return 0;
  });
  const Cell groupLevel = GetParam().groupLevel;
  shapeBlock_ = [&](BlockRecord* block) {
    block->initChain = Stmt::Expression(kProbe, 41);
    block->lastOfVar = 2;
    block->firstOfVar = 3;
    block->groupLevelExpr = place(groupLevel);
  };
  EXPECT_EQ(runJoin(1), 0);
  EXPECT_EQ(seen, GetParam().rows);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  interpVariablesFree();
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ForEachBreakLevels,
    ::testing::Values(BreakCase{"AKnownLevel", Expr::Const(4),
                                {{"4 type 4", "-1 type 4"}, {"4 type 4", "4 type 4"}, {"4 type 4", "4 type 4"}}},
                      BreakCase{"AnUnknownLevel", Expr::Unknown(),
                                {{"-1 type 4", "-1 type 4"}, {"-1 type 4", "-1 type 4"}, {"-1 type 4", "-1 type 4"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- GET through the record phrase ------------------------------------------------

// A query over two join levels (buffer i walks index i + 1) opened and
// read by GET statements; after each GET a probe notes the keys the
// buffers hold, or "off end". Probe 31 is the inner level's join condition.
struct NavigationCase {
  const char* name;
  std::vector<int32_t> keys;
  bool (*joins)(int32_t outer, int32_t inner);
  std::vector<uint8_t> gets;
  std::vector<std::string> seen;
  uint8_t innerFlags = 0;
};
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

class QueryGets : public ForEach {
 protected:
  // A GET that failed left the query open: it closes here.
  void TearDown() override {
    query_.state &= static_cast<uint16_t>(~kQsBusy);
    qryClose(&query_, 0);
    poolReset(&query_.pool);
    ForEach::TearDown();
  }
  template <typename T>
  static SegHandle placeStatement(const T& record) {
    auto* placed = rcb::detail::place<T>(sizeof(T), rcAcodeAlloc);
    *placed = record;
    return rcAcodeHandle(placed);
  }
  // With `scrolling` the query is SCROLLING and has a result list over its
  // two buffers; `maxRows` is its MAX-ROWS (0: none).
  // `lock`, when not -1, is every GET's lock byte. A direction of 0 stands
  // for REPOSITION TO ROW, the rows taken from `rows` in order.
  int32_t runGets(const std::vector<uint8_t>& gets, uint8_t innerFlags, std::vector<std::string>* seen,
                  bool scrolling = false, int32_t maxRows = 0, int lock = -1, const std::vector<int32_t>& rows = {}) {
    Proc proc;
    queryNodes_ = true;
    const SegHandle first = joinLevels(proc, 2, false, innerFlags);
    qryInit(&query_, "joined");
    table_[0] = {"joined", static_cast<uint16_t>(scrolling ? kQteScrolling : 0), 0, &query_};
    table_[1] = {nullptr, 0, 0, nullptr};
    on(41, [this, scrolling] {
      rnActivationCurrent->queries = table_;
      for (int b = 0; b < 2; ++b) listBuffers_[b] = bfDesc(rnActivationCurrent->buffers[b].buffer);
      query_.bufferArray = listBuffers_;
      query_.bufferCount = 2;
      if (scrolling) {
        list_ = ResultList{};
        list_.buffers = listBuffers_;
        list_.bufferCount = 2;
        list_.lockWords = lockWords_;
        query_.resultList = &list_;
      }
      return 0;
    });
    std::vector<SegHandle> statements = {Stmt::Expression(kProbe, 41)};
    QueryOpenStatement open{};
    open.code = 115;
    open.lineTag = 1;
    open.nodeChain = first;
    const Cell limit = Expr::Const(maxRows);
    if (maxRows) open.maxRows = place(limit);
    statements.push_back(placeStatement(open));
    size_t nextRow = 0;
    for (size_t i = 0; i < gets.size(); ++i) {
      if (gets[i] == 0) {
        QueryRepositionStatement reposition{};
        reposition.code = 118;
        reposition.lineTag = 1;
        reposition.how = kRepositionToRow;
        reposition.rowExpr = static_cast<int16_t>(place(Expr::Const(rows.at(nextRow++))));
        statements.push_back(placeStatement(reposition));
        continue;
      }
      QueryGetStatement get{};
      get.code = 117;
      get.lineTag = 1;
      get.direction = static_cast<uint8_t>(gets[i] | (lock >= 0 ? kGetLockGiven : 0));
      get.lock = static_cast<uint8_t>(lock >= 0 ? lock : 0);
      statements.push_back(placeStatement(get));
      statements.push_back(Stmt::Expression(kProbe, 42));
    }
    QueryCloseStatement close{};
    close.code = 116;
    close.lineTag = 1;
    statements.push_back(placeStatement(close));
    on(42, [this, seen] {
      if (query_.navigation & kQnOffEnd) {
        seen->push_back("off end");
      } else {
        // An inner buffer without a record in an OUTER-JOIN row shows -1
        // and its mark (find status 4) as "*".
        const BufferDesc* inner = bfDesc(rnActivationCurrent->buffers[1].buffer);
        seen->push_back(std::to_string(interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer))) + "," +
                        std::to_string(interpFakeKeyOf(inner)) + ((inner->findStatus & 4) ? "*" : ""));
      }
      return 0;
    });
    for (size_t i = 0; i + 1 < statements.size(); ++i) acode<StatementHead>(statements[i])->next = statements[i + 1];
    proc.main(Block({.body = statements.front()}));
    proc.bind("query.p");
    rcCompiling = false;
    return runByName("query.p", {.record = &dbs_.record});
  }

  QueryState query_{};
  QueryTableEntry table_[2]{};
  BufferDesc* listBuffers_[3]{};
  int16_t lockWords_[2]{};
  ResultList list_{};
};

class QueryNavigation : public QueryGets, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(QueryNavigation, EachGetReadsTheNextJoinedRow) {
  const NavigationCase& c = GetParam();
  for (const int32_t key : c.keys) interpFakeAddRecord(5, key);
  static bool (*joins)(int32_t, int32_t);
  joins = c.joins;
  on(31, [] {
    const int32_t outer = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
    const int32_t inner = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return joins(outer, inner) ? 0 : 10;
  });
  std::vector<std::string> seen;
  EXPECT_EQ(runGets(c.gets, c.innerFlags, &seen), 0);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
  EXPECT_TRUE(query_.navigation & kQnClosed);
  EXPECT_EQ(query_.savedFrames, nullptr);
}

// A SCROLLING query lists each row it reads: GET PREV and REPOSITION read
// the list back, GET NEXT past the list's last row reads on through the
// levels; MAX-ROWS 2 ends the rows after the second.
struct ScrollCase {
  const char* name;
  int32_t maxRows;
  std::vector<uint8_t> gets;  // 0: REPOSITION TO ROW, the row from `rows`
  std::vector<std::string> seen;
  std::vector<int32_t> rows = {};
};
void PrintTo(const ScrollCase& c, std::ostream* out) { *out << c.name; }

class ScrollingQuery : public QueryGets, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollingQuery, ReadsItsListBackAndReadsOnPastIt) {
  const ScrollCase& c = GetParam();
  for (const int32_t key : {7, 3, 9}) interpFakeAddRecord(5, key);
  on(31, [] {
    const int32_t outer = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[0].buffer));
    const int32_t inner = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return inner <= outer ? 0 : 10;
  });
  std::vector<std::string> seen;
  EXPECT_EQ(runGets(c.gets, 0, &seen, true, c.maxRows, -1, c.rows), 0);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(messages(), std::vector<int64_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollingQuery,
    ::testing::Values(ScrollCase{"BackAndForth", 0,
                                 {kGetNext, kGetNext, kGetNext, kGetPrev, kGetPrev, kGetNext, kGetNext, kGetNext},
                                 {"3,3", "7,3", "7,7", "7,3", "3,3", "7,3", "7,7", "9,3"}},
                      ScrollCase{"MaxRowsEndsTheRows", 2, {kGetNext, kGetNext, kGetNext, kGetPrev},
                                 {"3,3", "7,3", "off end", "7,3"}},
                      // Row 4 is past the two rows listed: the levels read
                      // on to row 3, and the next GET reads row 4.
                      ScrollCase{"RepositionPastTheListedRows", 0, {kGetNext, kGetNext, kGetPrev, 0, kGetNext},
                                 {"3,3", "7,3", "3,3", "9,3"}, {4}},
                      // From the last row listed the levels read rows 2 and
                      // 3; and back within the list from its last row.
                      ScrollCase{"RepositionFromTheLastListedRow", 0, {kGetNext, 0, kGetNext, 0, kGetNext},
                                 {"3,3", "9,3", "7,3"}, {4, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// GET's lock reaches the records its levels read (the join probe notes
// both buffers' lock modes); EXCLUSIVE-LOCK outside a transaction is
// refused (2819) before any level reads.
struct LockCase {
  const char* name;
  int lock;  // -1: no lock byte
  int32_t result;
  std::vector<int> locks;
  std::vector<int64_t> messages;
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class QueryLocks : public QueryGets, public ::testing::WithParamInterface<LockCase> {};

TEST_P(QueryLocks, GetLocksTheRecordsItsLevelsRead) {
  const LockCase& c = GetParam();
  for (const int32_t key : {7, 3}) interpFakeAddRecord(5, key);
  std::vector<int> locks;
  on(31, [&] {
    for (int b = 0; b < 2; ++b) {
      const BufferDesc* buffer = bfDesc(rnActivationCurrent->buffers[b].buffer);
      locks.push_back(buffer->image ? buffer->image->lockMode & 0x1f : -1);
    }
    return 0;
  });
  std::vector<std::string> seen;
  EXPECT_EQ(runGets({kGetFirst}, 0, &seen, false, 0, c.lock), c.result);
  EXPECT_EQ(locks, c.locks);
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryLocks,
    ::testing::Values(LockCase{"TheStatementsOwnLock", -1, 0, {0, 0}, {}},
                      LockCase{"ShareLock", kLockShare, 0, {kLockShare, kLockShare}, {}},
                      LockCase{"ExclusiveOutsideATransaction", kLockExclusive, kStatusError, {}, {2819}}),
    [](const auto& info) { return std::string(info.param.name); });

// GET CURRENT of a query without a result list keeps the records its
// levels hold; before any row there is none to keep (4114).
struct CurrentCase {
  const char* name;
  std::vector<uint8_t> gets;
  std::vector<std::string> seen;
  std::vector<int64_t> messages;
};
void PrintTo(const CurrentCase& c, std::ostream* out) { *out << c.name; }

class QueryCurrent : public QueryGets, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(QueryCurrent, KeepsTheRowTheLevelsHold) {
  const CurrentCase& c = GetParam();
  for (const int32_t key : {7, 3}) interpFakeAddRecord(5, key);
  on(31, [] { return 0; });
  std::vector<std::string> seen;
  EXPECT_EQ(runGets(c.gets, 0, &seen), 0);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryCurrent,
    ::testing::Values(CurrentCase{"AfterARow", {kGetFirst, kGetCurrent, kGetNext}, {"3,3", "3,3", "3,7"}, {}},
                      CurrentCase{"BeforeAnyRow", {kGetCurrent}, {"-1,-1"}, {4114}}),
    [](const auto& info) { return std::string(info.param.name); });

bool atMostOuterButNot7(int32_t outer, int32_t inner) { return inner <= outer && outer != 7; }
bool belowOuter(int32_t outer, int32_t inner) { return inner < outer; }

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryNavigation,
    ::testing::Values(
        // Outer record 7 has no inner record: its rows are passed over.
        NavigationCase{"NextWalksTheJoinToItsEnd", {7, 3, 9}, atMostOuterButNot7,
                       {kGetFirst, kGetNext, kGetNext, kGetNext, kGetNext},
                       {"3,3", "9,3", "9,7", "9,9", "off end"}},
        // Outer record 3 has no inner record below it: GET FIRST moves the
        // outer level on to 7 instead of reading 3 again and again.
        NavigationCase{"FirstWithoutAnInnerRecordMovesTheOuterLevelOn", {7, 3, 9}, belowOuter,
                       {kGetFirst, kGetNext, kGetNext, kGetNext},
                       {"7,3", "9,3", "9,7", "off end"}},
        NavigationCase{"FirstStartsAgainAtTheOutermostLevel", {7, 3, 9}, atMostOuterButNot7,
                       {kGetFirst, kGetNext, kGetNext, kGetFirst, kGetNext},
                       {"3,3", "9,3", "9,7", "3,3", "9,3"}},
        NavigationCase{"AnEmptyTableIsOffEndAtOnce", {}, atMostOuterButNot7, {kGetFirst, kGetNext},
                       {"off end", "off end"}},
        // OUTER-JOIN keeps outer record 7 once, its inner buffer empty and
        // marked.
        NavigationCase{"OuterJoinKeepsAnOuterRecordWithoutInnerRecords", {7, 3, 9}, atMostOuterButNot7,
                       {kGetFirst, kGetNext, kGetNext, kGetNext},
                       {"3,3", "7,-1*", "9,3", "9,7"}, 0x40}),
    [](const auto& info) { return std::string(info.param.name); });

// Two levels walking the same index of the same table: the inner level
// finds the index's bracket area in use (236) and the block fails before
// any row.
TEST_F(ForEach, ALevelWhoseBracketAreaIsInUseFails) {
  for (const int32_t key : {7, 3}) interpFakeAddRecord(5, key);
  noteRows(2);
  EXPECT_EQ(runJoin(2, nullptr, true), kStatusError);
  EXPECT_TRUE(rows_.empty());
  EXPECT_EQ(messages(), std::vector<int64_t>{236});
}

// A DELETE whose validation refuses the record leaves it in place and
// queues the table's message; one it accepts deletes the record.
class DeleteValidation : public RecordStatements, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteValidation, OnlyAnAcceptedRecordIsDeleted) {
  const bool accepted = GetParam();
  interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const Cell recid = Expr::Const(static_cast<int32_t>(interpFakeAddRecord(5, 7)), kTypeRecid);
  const Cell validation = Expr::Logical(accepted);
  const Cell message = Expr::Const(42);
  int32_t after = -2;
  noteKey(3, &after);
  const int32_t result = runBody(
      [&] {
        return chain({Stmt::Find({.lock = kLockExclusive, .recid = &recid, .lineTag = 1}),
                      Stmt::Delete(0, 2, &validation, &message),
                      Stmt::Expression(kProbe, 3)});
      },
      accepted ? "delete_validated" : nullptr);
  EXPECT_EQ(interpFakeRecordCount(5), accepted ? 0 : 1);
  EXPECT_EQ(result, accepted ? 0 : kStatusError);
  EXPECT_EQ(after, accepted ? -1 : -2);
  const auto queued = dvzfake::calls_of("esqlQueueMsg");
  ASSERT_EQ(queued.size(), accepted ? 0u : 1u);
  if (!accepted) {
    EXPECT_EQ(queued[0].args, (Args{std::string("42")}));
  }
}

INSTANTIATE_TEST_SUITE_P(Validations, DeleteValidation, ::testing::Bool());

// CREATE inside the CREATE trigger of the same record image is refused; the
// record the trigger runs for stays where it is.
TEST_F(RecordStatements, CreateInsideItsOwnTriggerIsRefused) {
  interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const Cell recid = Expr::Const(static_cast<int32_t>(interpFakeAddRecord(5, 7)), kTypeRecid);
  // The probe stands in for the trigger: it marks the image as running one.
  on(2, [] {
    bfDesc(rnActivationCurrent->buffers[0].buffer)->image->triggerCount = 1;
    return 0;
  });
  int32_t after = -2;
  noteKey(4, &after);
  runBody([&] {
    return chain({Stmt::Find({.recid = &recid, .lineTag = 1}), Stmt::Expression(kProbe, 2),
                  Stmt::OnBuffer(kActCreate, 0, 3), Stmt::Expression(kProbe, 4)});
  });
  EXPECT_TRUE(messaged(3168));
  EXPECT_EQ(after, -2) << "the statement stops the block";
  EXPECT_EQ(interpFakeRecordCount(5), 1);
}

// RELEASE of an empty buffer succeeds; CREATE in a transaction level of its
// own, VALIDATE and RELEASE store the new record.
TEST_F(RecordStatements, CreateValidateAndReleaseStoreANewRecord) {
  dbs_.customer.templateRecid = interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  int32_t empty = -2;
  int32_t created = -2;
  int32_t released = -2;
  noteKey(2, &empty);
  noteKey(4, &created);
  noteKey(7, &released);
  const int32_t result = runBody(
      [] {
        return chain({Stmt::OnBuffer(kActBuffer, 0, 1), Stmt::Expression(kProbe, 2),
                      Stmt::OnBuffer(kActCreate, 0, 3, 1), Stmt::Expression(kProbe, 4),
                      Stmt::OnBuffer(kActValidate, 0, 5), Stmt::OnBuffer(kActBuffer, 0, 6),
                      Stmt::Expression(kProbe, 7)});
      },
      "create_validate_release");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(empty, -1);
  EXPECT_NE(created, -1) << "the buffer holds the new record";
  EXPECT_EQ(released, -1);
  EXPECT_EQ(interpFakeRecordCount(5), 1);
  EXPECT_EQ(dvzfake::calls_of("tmPushLevel").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("tmBlockEnd").size(), 1u);
  EXPECT_TRUE(messages().empty());
}

// BUFFER-COPY into an empty buffer creates its record first and copies
// the pairs' fields, in a transaction level of its own; from an empty
// buffer it fails with 91 and creates nothing.
struct CopyCase {
  const char* name;
  bool sourceFound;
  int32_t targetKey;  // what the probe sees in the target buffer
  int records;
  std::vector<int64_t> messages;
};
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class BufferCopy : public RecordStatements, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(BufferCopy, IntoAnEmptyTargetBuffer) {
  const CopyCase& c = GetParam();
  dbs_.customer.templateRecid = interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const int64_t recid = interpFakeAddRecord(5, 7);
  const Cell value = Expr::Const(static_cast<int32_t>(recid), kTypeRecid);
  int32_t copied = -2;
  on(3, [&] {
    copied = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return 0;
  });
  const BufferCopyPair key{0, kTypeInteger, 2, 2, 2, 0};
  const int32_t result = runBody(
      [&] {
        const SegHandle copy = chain({Stmt::BufferCopy(0, 1, {key}, 2, 1), Stmt::Expression(kProbe, 3)});
        if (!c.sourceFound) return copy;
        const SegHandle find = Stmt::Find({.errorMode = 2, .recid = &value, .lineTag = 1});
        acode<StatementHead>(find)->next = copy;
        return find;
      },
      nullptr, 2);
  EXPECT_EQ(result, 0) << "the failure is the statement's, reported in its message group";
  EXPECT_EQ(copied, c.targetKey);
  EXPECT_EQ(interpFakeRecordCount(5), c.records);
  EXPECT_EQ(messages(), c.messages);
}

// A pair table that runs past its segment is a bad statement: nothing is
// created in the target.
TEST_F(RecordStatements, BufferCopyWithAPairTableOutsideItsSegmentIsABadStatement) {
  dbs_.customer.templateRecid = interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  const BufferCopyPair key{0, kTypeInteger, 2, 2, 2, 0};
  runBody(
      [&] {
        const SegHandle copy = Stmt::BufferCopy(0, 1, {key}, 1);
        acode<BufferCopyAction>(copy)->pairCount = 30000;
        return copy;
      },
      nullptr, 2);
  EXPECT_EQ(messages(), std::vector<int64_t>{3170});
  EXPECT_EQ(interpFakeRecordCount(5), 0);
}

// The target table's triggers around BUFFER-COPY into an empty buffer: a
// CREATE trigger runs once the record is made and before any field is
// copied; the ASSIGN trigger of a field the copy changed runs after the
// copy. Their procedures are nowhere here, so each fails the statement.
struct CopyTriggerCase {
  const char* name;
  uint8_t tableByte;
  uint8_t fieldByte;  // the key field's (position 2)
  int32_t copied;     // the key the target holds afterwards
};
void PrintTo(const CopyTriggerCase& c, std::ostream* out) { *out << c.name; }

class BufferCopyTriggers : public RecordStatements, public ::testing::WithParamInterface<CopyTriggerCase> {};

TEST_P(BufferCopyTriggers, RunAroundTheCopy) {
  const CopyTriggerCase& c = GetParam();
  dbs_.customer.templateRecid = interpFakeAddTable(5, 4);
  dbs_.customer.flags = 0x80;
  uint8_t bytes[2] = {c.tableByte, c.fieldByte};
  char createProcedure[] = "ctrig.p";
  char assignProcedure[] = "a2.p";
  TriggerEntry slots[kTableTriggerSlots]{};
  slots[kTriggerCreate] = {createProcedure, 0, kTriggerSchema};
  FieldTriggerEntry fields[2]{};
  fields[0] = {assignProcedure, 1, 2, 0, kTypeInteger, 0, 0};
  fields[1].fieldRecid = -1;
  dbs_.customer.fieldBytes = bytes;
  dbs_.customer.fieldByteCount = 2;
  dbs_.customer.triggers = slots;
  dbs_.customer.fieldTriggers = fields;
  const int64_t recid = interpFakeAddRecord(5, 7);
  const Cell value = Expr::Const(static_cast<int32_t>(recid), kTypeRecid);
  int32_t copied = -2;
  on(3, [&] {
    copied = interpFakeKeyOf(bfDesc(rnActivationCurrent->buffers[1].buffer));
    return 0;
  });
  const BufferCopyPair key{0, kTypeInteger, 2, 2, 2, 0};
  runBody(
      [&] {
        const SegHandle copy = chain({Stmt::BufferCopy(0, 1, {key}, 2, 1), Stmt::Expression(kProbe, 3)});
        const SegHandle find = Stmt::Find({.errorMode = 2, .recid = &value, .lineTag = 1});
        acode<StatementHead>(find)->next = copy;
        return find;
      },
      nullptr, 2);
  EXPECT_EQ(copied, c.copied);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgLocateNotFound});
  dbs_.customer.fieldBytes = nullptr;
  dbs_.customer.triggers = nullptr;
  dbs_.customer.fieldTriggers = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Statements, BufferCopyTriggers,
                         ::testing::Values(CopyTriggerCase{"create_before_the_copy", 0x01, 0x00, 0},
                                           CopyTriggerCase{"assign_after_the_copy", 0x10, 0x04, 7}));

INSTANTIATE_TEST_SUITE_P(Statements, BufferCopy,
                         ::testing::Values(CopyCase{"from_a_record", true, 7, 2, {}},
                                           CopyCase{"from_an_empty_buffer", false, -1, 1, {91}}));

// LDBNAME of a buffer: the logical name of its table's database; none for a
// temp-table or work-table, a table without a database, or a number the
// activation has no buffer for.
TEST(BufferDatabaseName, NamesTheDatabaseOfADatabaseTableOnly) {
  DbCacheEntry sports{};
  std::strcpy(sports.logicalName, "sports");
  TableCacheEntry customer{};
  customer.schema = &sports;
  TableCacheEntry temp{};
  temp.schema = &sports;
  temp.flags = 0x200;
  TableCacheEntry work{};
  work.schema = &sports;
  work.flags = 0x400;
  TableCacheEntry loose{};
  BufferDesc buffers[4]{};
  TableCacheEntry* entries[4] = {&customer, &temp, &work, &loose};
  BufferSlot slots[5]{};
  for (int i = 0; i < 4; ++i) {
    buffers[i].tableEntry = entries[i];
    slots[i].buffer = bfRecordBuffer(&buffers[i]);
  }
  slots[4].end = 1;
  Activation activation{};
  activation.buffers = slots;
  Activation* saved = rnActivationCurrent;
  rnActivationCurrent = &activation;
  EXPECT_STREQ(rnBufferDatabaseName(0), "sports");
  for (int16_t number : {1, 2, 3, 4, -1}) EXPECT_EQ(rnBufferDatabaseName(number), nullptr) << number;
  rnActivationCurrent = saved;
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// The test statement (52) and the expression statement (135), run by their
// own handlers rather than the fixture's probe.
struct ExprCase {
  const char* name;
  uint8_t code;
  bool unknown;
  int32_t value;
  bool goesOn;  // the statement after it runs
  bool noOperand = false;
};
void PrintTo(const ExprCase& c, std::ostream* out) { *out << c.name; }

class ExpressionStatements : public InterpTest, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(ExpressionStatements, FalseAndUnknownAreOneForTheTest) {
  const ExprCase& c = GetParam();
  rnStatementTable->handlers[kActCondition] = rnTestStmt;
  rnStatementTable->handlers[kActExprStatement] = rnExprStmt;
  Proc proc;
  const Cell value = c.unknown ? Expr::Unknown(kTypeLogical) : Expr::Const(c.value, kTypeLogical);
  const SegHandle statement = c.noOperand ? Stmt::Bare(c.code, 1) : Stmt::Expression(c.code, 1, value);
  proc.main(Block({.body = chain({statement, Stmt::Expression(kProbe, 2)})}));
  proc.bind("expr.p");
  rcCompiling = false;
  const int32_t result = runByName("expr.p");
  EXPECT_EQ(result, c.goesOn ? 0 : kStatusError);
  EXPECT_EQ(trace.size(), c.goesOn ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpressionStatements,
                         ::testing::Values(ExprCase{"test true", kActCondition, false, 1, true},
                                           ExprCase{"test false", kActCondition, false, 0, false},
                                           ExprCase{"test unknown", kActCondition, true, 0, false},
                                           ExprCase{"expression", kActExprStatement, false, 0, true},
                                           ExprCase{"nothing to evaluate", kActExprStatement, false, 0, false, true}));

}  // namespace
}  // namespace dvztest
