// FIND by RECID, FIND CURRENT, CREATE, DELETE, RELEASE and VALIDATE in
// builder-made procedures over the fake database type: what the buffer and
// the table hold afterwards, the messages and the statements' statuses.
#include <functional>
#include <ostream>

#include "buffer_databases.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/records.h"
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
      auto* node = rcb::detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
      node->next = next;
      node->level = static_cast<int16_t>(i + 1);
      node->fetchChain = chain({find, Stmt::Expression(kProbe, static_cast<int16_t>(30 + i))});
      node->bracketSpec = find;
      node->resultList = -1;
      if (i > 0) node->flags = innerFlags;
      next = rcAcodeHandle(node);
    }
    const SegHandle block = Block({.body = Stmt::Expression(kProbe, 40), .iterates = true});
    acode<BlockRecord>(block)->findList = next;
    proc.main(block);
    if (listing) expectListing(listing, proc);
    proc.bind("each.p");
    rcCompiling = false;
    return runByName("each.p", {.record = &dbs_.record});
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

INSTANTIATE_TEST_SUITE_P(Statements, BufferCopy,
                         ::testing::Values(CopyCase{"from_a_record", true, 7, 2, {}},
                                           CopyCase{"from_an_empty_buffer", false, -1, 1, {91}}));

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
