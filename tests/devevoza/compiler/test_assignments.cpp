// ASSIGN and generated assignments over a small connected database: the
// assignment items (table id, position, type, decimals, element), the
// finished action code, the update checks of a target, record creation
// (action 57), the buffer actions of a chain and the conditions a
// procedure-handle table accepts.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/data_types.h"
#include "fake_databases.h"

namespace dvztest::assignment_tests {
namespace {

// Checks how assignment statements are compiled by running small bodies inside compile() and
// looking at what they leave behind. Each body defines its variables and buffers first, builds a
// parse tree by hand, lets smidnm resolve the names where the callee expects that, and then calls
// the statement or item routine under test. Results are copied to locals inside the body, while
// the compile's segments can still be read, and are compared after it. A body returns -1 when
// there is nothing to finish, so the verdict is then in the local result and not in the compiled
// procedure.
constexpr int16_t kTokEquals = 61;
constexpr int16_t kTypeBlob = 18;

class AssignmentTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    customer_ = dbs_.table(sports_, "customer", 1,
                           {{"num", kTypeInteger}, {"name", kTypeCharacter}, {"price", kTypeDecimal}, {"photo", kTypeBlob}});
    // With read permission alone this table is the one whose update is refused outside SQL mode.
    readOnly_ = dbs_.table(sports_, "archive", 2, {{"num", kTypeInteger}}, kPermRead);
    cmpSessionSettings().currentDb = sports_;
  }

  static ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
  // Builds a reference by filling only the slots the caller names. Without a table the name is
  // left for smidnm to find, so a variable and a column can compete for it.
  static ParseNode* field(const char* name, const char* table = nullptr, const char* element = nullptr) {
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = leaf(kTokWord, name);
    if (table) node->children[kRefTable] = leaf(kTokWord, table);
    if (element) {
      // The index sits one level down, as the first child of a subscript node, and not directly in
      // the reference's slot.
      ParseNode* subscript = cmpNewNode(2, kDefaultNodeCode);
      subscript->children[0] = leaf(kTokInteger, element);
      node->children[kRefSubscript] = subscript;
    }
    return node;
  }
  static ParseNode* recordRef(const char* table) {
    ParseNode* node = cmpNewNode(2, kDefaultNodeCode);
    node->children[0] = leaf(kTokWord, table);
    return node;
  }
  // A free lookup creates the buffer if the scope has none, so this doubles as the set-up step for
  // tests that name customer fields. It gives null when the lookup is refused, which callers check
  // before going on.
  static BufferEntry* buffer(const char* table) { return cmpFindRecordBuffer(nullptr, recordRef(table), kFindFree); }
  // DEFINE VARIABLE name AS type [EXTENT n].
  static int variable(const char* name, const char* type, const char* extent = nullptr) {
    ParseNode* node = cmpNewNode(3, kNodeDefineVariable);
    node->children[kSlotName] = leaf(kTokWord, name);
    node->children[kSlotType] = leaf(kTokWord, type);
    // The options node is attached even when there is no EXTENT, so a scalar and an array differ
    // only in that one slot.
    ParseNode* options = cmpNewNode(9, kDefaultNodeCode);
    if (extent) options->children[kOptExtent] = leaf(kTokInteger, extent);
    node->children[kSlotOptions] = options;
    return cmpDefineStmt(node);
  }
  static ParseNode* item(ParseNode* target, ParseNode* value) {
    ParseNode* node = cmpNewNode(3, kNodeAssignItem);
    node->children[0] = target;
    node->children[1] = leaf(kTokEquals, "=");
    node->children[2] = value;
    return node;
  }
  // An ASSIGN statement with its names resolved, as the dispatcher hands it on.
  static ParseNode* assign(std::vector<ParseNode*> items) {
    // The list node has one child per item, in the order given, and that is the order in which the
    // written items are later checked.
    ParseNode* list = cmpNewNode(static_cast<int16_t>(items.size()), kDefaultNodeCode);
    for (size_t i = 0; i < items.size(); ++i) list->children[i] = items[i];
    ParseNode* statement = cmpNewNode(1, kNodeAssign);
    statement->children[0] = list;
    // EXPECT is used because ASSERT cannot return from a function that gives back a value. The
    // statement is therefore handed on even if resolving failed.
    EXPECT_EQ(smidnm(statement, nullptr, 1), 0);
    return statement;
  }

  // Gives the address of the chain's head handle, not its value, so a caller can see the head
  // change when the first statement is added to an empty chain.
  static SegHandle* chain() { return cmpBlockContext()->currentChain; }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* readOnly_ = nullptr;
};

// Whether the procedure's listing shows the text.
bool listed(const CompiledProcedure& p, const std::string& text) { return p.listing().find(text) != std::string::npos; }

// Two variables: one action, two items and the end item; '$'.
// A database field among the targets keeps the action 'V' and makes the
// enclosing undoable block the transaction block.
TEST_F(AssignmentTest, AssignFinishesByTheRecordsItsTargetsLiveIn) {
  struct Case {
    const char* what;
    bool databaseTarget;
    uint8_t code;
    const char* golden;
  };
  const std::vector<Case> cases = {
      {"variables only", false, kActAssignDollar, "assign_variables"},
      {"a database field", true, kActAssignV, "assign_database_field"},
  };
  for (const Case& c : cases) {
    // Messages are recorded across compiles, so each row starts by clearing them.
    dvzfake::reset();
    std::vector<AssignmentItem> items;
    uint8_t code = 0, options = 0;
    bool transaction = false;
    const CompiledProcedure p = compile([&] {
      if (variable("v1", "integer") != 0 || variable("v2", "character") != 0) return -1;
      if (openRepeat() != 0) return -1;
      std::vector<ParseNode*> list = {item(field("v1"), leaf(kTokInteger, "7")),
                                      item(field("v2"), leaf(kTokString, "abc"))};
      if (c.databaseTarget) {
        // The buffer is made before assign() resolves customer.name against it.
        if (!buffer("customer")) return -1;
        list.push_back(item(field("name", "customer"), leaf(kTokString, "x")));
      }
      SegHandle* head = chain();
      // Remembers where the chain began. If it was empty, the head is read again after the
      // statement has been written, otherwise the walk would start from 0 and find nothing.
      const SegHandle before = *head;
      if (cmpIoStatement(assign(list), false) != 0) return -1;
      SegHandle at = before ? before : *head;
      const IoAction* action = nullptr;
      // Follows the next handles to the end and keeps the last assignment action met, stepping
      // over other statements in the block.
      for (; at; at = static_cast<const StatementHead*>(rcAcodePtrCompile(at))->next) {
        const auto* head2 = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
        if (head2->code == kActAssignDollar || head2->code == kActAssignV) action = static_cast<const IoAction*>(rcAcodePtrCompile(at));
      }
      if (!action) return -1;
      code = action->head.code;
      options = action->options;
      const auto* bytes = static_cast<const uint8_t*>(rcAcodePtrCompile(action->items));
      // Items lie one after another at a stride of sizeof(AssignmentItem), and the end item closes
      // the list. With three targets they start at 0, 1 and 2 strides and the end item is at
      // stride 3.
      for (size_t offset = 0;; offset += sizeof(AssignmentItem)) {
        AssignmentItem entry{};
        // Only the first kItemEndSize bytes are copied until the flags are known, because the end
        // item need not be as long as a full item. Copying also avoids relying on the alignment of
        // the bytes.
        std::memcpy(&entry, bytes + offset, kItemEndSize);
        if (entry.flags & kItemEnd) {
          EXPECT_EQ(entry.frameField, kItemEndReference);
          break;
        }
        std::memcpy(&entry, bytes + offset, sizeof entry);
        items.push_back(entry);
      }
      // Has to be read before cmpEndBlock, while the REPEAT is still the current block.
      transaction = current()->transaction != 0;
      cmpEndBlock();
      return 0;
    }, true);
    ASSERT_TRUE(p.produced()) << c.what << ::testing::PrintToString(dvzfake::message_numbers());
    expectGolden(c.golden, p.listing());
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(options, kIoAssignments) << c.what;
    // The end item is not collected, so the counts are those of the targets alone.
    ASSERT_EQ(items.size(), c.databaseTarget ? 3u : 2u) << c.what;
    EXPECT_EQ(items[0].dataType, kTypeInteger) << c.what;
    // The first variable defined is at position 2 and the second at 3, so positions follow the
    // order of definition.
    EXPECT_EQ(items[0].position, 2) << c.what;
    EXPECT_EQ(items[1].dataType, kTypeCharacter) << c.what;
    EXPECT_EQ(items[1].position, 3) << c.what;
    EXPECT_EQ(items[0].tableId, items[1].tableId) << "both live in the undoable variable record";
    for (const AssignmentItem& entry : items) {
      EXPECT_EQ(entry.flags, kItemHasValue | kItemTarget) << c.what;
      EXPECT_NE(entry.value, 0) << c.what;
    }
    EXPECT_EQ(transaction, c.databaseTarget) << c.what;
  }
}

// What an item stores of its target: decimals of a database DECIMAL field
// with none in the schema (30) and of a variable without DECIMALS (0), a
// constant subscript as a negative number.
TEST_F(AssignmentTest, ItemsStoreDecimalsAndConstantSubscripts) {
  struct Case {
    const char* what;
    // A function and not a node, because the tree has to be built inside the running compile.
    std::function<ParseNode*()> target;
    uint8_t decimals;
    int16_t special;
  };
  const std::vector<Case> cases = {
      {"a database DECIMAL field", [] { return field("price", "customer"); }, 30, 0},
      {"a DECIMAL variable", [] { return field("d"); }, 0, 0},
      {"element 3 of an array variable", [] { return field("a", nullptr, "3"); }, 0, -3},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    AssignmentItem entry{};
    // Starts as a failure, so a body that gives up during set-up cannot pass.
    int result = -1;
    compile([&] {
      if (variable("d", "decimal") != 0 || variable("a", "integer", "5") != 0 || !buffer("customer")) return -1;
      ParseNode* node = item(c.target(), leaf(kTokInteger, "1"));
      if (smidnm(node, nullptr, 1) != 0) return -1;
      // The item routine is called directly with a local action, so the filled entry can be
      // checked without searching a chain for it.
      IoAction action{};
      result = cqAssignItem(node, &entry, &action, false);
      return -1;
    }, true);
    EXPECT_EQ(result, 0) << c.what << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_EQ(entry.decimals, c.decimals) << c.what;
    EXPECT_EQ(entry.special, c.special) << c.what;
  }
}

// Targets that may not be updated, and keyword targets.
TEST_F(AssignmentTest, TargetChecksGiveTheirMessages) {
  struct Case {
    const char* what;
    std::function<ParseNode*()> target;
    const char* table;  // the buffer made first
    bool sqlMode;
    std::vector<int64_t> messages;
    // A refusal is reported either by number or by text. The BLOB row expects no number and one
    // text, the permission row the reverse.
    std::string text;  // a msgt text
  };
  const std::vector<Case> cases = {
      {"a BLOB column", [] { return field("photo", "customer"); }, "customer", true, {}, kMsgBlobUpdate},
      {"a table without write access outside SQL mode", [] { return field("num", "archive"); }, "archive", false,
       {kMsgTableNotReadable}, ""},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Starts at 0, the opposite of the expected -1, so a missing buffer shows up as a failure.
    int result = 0;
    compile([&] {
      if (!buffer(c.table)) return -1;
      // The mode is switched on after the buffer lookup and off again after the statement, so it
      // affects only name resolving and the assignment itself.
      cmpContext()->sqlMode = c.sqlMode ? 1 : 0;
      result = cmpIoStatement(assign({item(c.target(), leaf(kTokInteger, "1"))}), false);
      cmpContext()->sqlMode = 0;
      return -1;
    }, c.sqlMode);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
    const auto texts = dvzfake::calls_of("msgt");
    if (c.text.empty()) {
      EXPECT_TRUE(texts.empty()) << c.what;
    } else {
      // Stops here when the count is wrong, since the next line reads the first recorded call.
      ASSERT_EQ(texts.size(), 1u) << c.what;
      EXPECT_EQ(std::get<std::string>(texts[0].args[0]), c.text) << c.what;
    }
  }
}

// A whole array as a target is not stored as its first element.
TEST_F(AssignmentTest, AWholeArrayTargetIsNotTakenForItsFirstElement) {
  dvzfake::reset();
  int result = 0;
  compile([&] {
    if (variable("a", "integer", "5") != 0) return -1;
    // The name itself resolves, as assign() checks, so the refusal comes from the statement
    // routine finding an array without a subscript.
    result = cmpIoStatement(assign({item(field("a"), leaf(kTokInteger, "1"))}), false);
    return -1;
  }, true);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u) << "the compile ends as not built yet";
}

// A subscript that is an expression is stored only where the statement
// allows it.
TEST_F(AssignmentTest, ASubscriptExpressionNeedsPermission) {
  dvzfake::reset();
  // Each value starts as the opposite of what is expected, so leaving the body early fails both
  // checks.
  int allowed = -1, refused = 0;
  AssignmentItem first{}, second{};
  compile([&] {
    if (variable("a", "integer", "5") != 0 || variable("i", "integer") != 0) return -1;
    ParseNode* target = field("a");
    // Built by hand because field() can only make a constant subscript. Here the index is itself a
    // field reference, which smidnm has to resolve along with the array.
    ParseNode* subscript = cmpNewNode(2, kDefaultNodeCode);
    subscript->children[0] = field("i");
    target->children[kRefSubscript] = subscript;
    if (smidnm(target, nullptr, 1) != 0) return -1;
    const FieldRefRecord* record = cmpFieldRefRecord(target);
    // Both calls get the same resolved record and differ only in the last argument, so the
    // permission alone decides the outcome.
    allowed = cqFieldEntry(&first, record, true);
    refused = cqFieldEntry(&second, record, false);
    return -1;
  }, true);
  EXPECT_EQ(allowed, 0);
  EXPECT_NE(first.subscript, 0);
  EXPECT_EQ(refused, -1);
  // Exactly one message also proves that the permitted call raised none.
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgSubscriptNotAllowed});
}

// DVZPATH as a target: a special item of kind 2 whose value is character.
TEST_F(AssignmentTest, AKeywordTargetIsASpecialItem) {
  dvzfake::reset();
  AssignmentItem entry{};
  int result = -1;
  compile([&] {
    IoAction action{};
    // The keyword leaf stands directly in the target slot, with no field reference around it, and
    // the item is passed on without a smidnm call.
    result = cqAssignItem(item(leaf(6195, "dvzpath"), leaf(kTokString, "/tmp")), &entry, &action, false);
    return -1;
  }, true);
  EXPECT_EQ(result, 0);
  // The special flag is added to the two flags an ordinary target carries and does not replace
  // them.
  EXPECT_EQ(entry.flags, kItemSpecial | kItemHasValue | kItemTarget);
  EXPECT_EQ(entry.special, 2);
  EXPECT_NE(entry.value, 0);
}

// INSERT's record creation inside a REPEAT: action 57 with the buffer's
// table id, the REPEAT made the transaction block; then the generated
// assignment of a column in the update form ('U', its value reading the
// column's old value), and of a variable named alone ('V', finished '$').
TEST_F(AssignmentTest, RecordCreationAndGeneratedAssignments) {
  dvzfake::reset();
  bool transaction = false;
  // The two start different from each other, so an early exit cannot make the final comparison
  // succeed.
  int16_t variableTable = -1, assignedTable = -2;
  const CompiledProcedure p = compile([&] {
    // The variable deliberately shares its name with a customer column, which sets up the name
    // clash tested further down.
    if (variable("name", "character") != 0 || openRepeat() != 0) return -1;
    cmpContext()->sqlMode = 1;
    ParseNode* statement = cmpNewNode(1, kNodeTableStatement);
    statement->children[0] = recordRef("customer");
    if (cqTableStmt(statement) != 0) return -1;
    // Taken straight after the record creation, so the assignments that follow cannot be what
    // marked the block.
    transaction = current()->transaction != 0;
    // SET num = num + 1: the update form reads the old value.
    ParseNode* plusOne = cmpNewNode(3, kNodeExpression);
    plusOne->children[0] = field("num", "customer");
    plusOne->children[1] = leaf('+', nullptr);
    plusOne->children[2] = leaf(kTokInteger, "1");
    // The final true asks for the update form. The column being set also appears inside its own
    // value, which is how the old value comes to be read.
    if (cqAssignField("num", "customer", nullptr, plusOne, true) != 0) return -1;
    // "name" alone is the variable, though customer.name is in scope.
    ParseNode* reference = cqMakeAssign(leaf(kTokWord, "name"), nullptr, nullptr, leaf(kTokString, "x"), false);
    if (!reference) return -1;
    cmpContext()->sqlMode = 0;
    variableTable = cmpFindVariable("name")->scopeId;
    // The reference's buffer number is compared with the variable's scope id. They match only if
    // the bare name was resolved to the variable and not to customer.name.
    assignedTable = cmpFieldRefRecord(reference)->bufferNumber;
    cmpEndBlock();
    return 0;
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("record_creation", p.listing());
  EXPECT_TRUE(transaction);
  EXPECT_EQ(assignedTable, variableTable);
  EXPECT_TRUE(listed(p, "create"));
}

// Record creation refused: the buffer is iterated by an open block.
TEST_F(AssignmentTest, CreatingARecordOfAnIteratedBufferIsRefused) {
  dvzfake::reset();
  int result = 0;
  compile([&] {
    BufferEntry* customer = buffer("customer");
    if (!customer) return -1;
    // Sets the counter by hand to imitate an open block iterating the buffer, which saves building
    // a FOR block and its record phrase.
    customer->openIterations = 1;
    cmpContext()->sqlMode = 1;
    ParseNode* statement = cmpNewNode(1, kNodeTableStatement);
    statement->children[0] = recordRef("customer");
    result = cqTableStmt(statement);
    cmpContext()->sqlMode = 0;
    return -1;
  }, true);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgRecordIterated});
}

// Buffer actions: one validate action per table, none after a release.
TEST_F(AssignmentTest, BufferActionsAreAddedOncePerTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> codes;
    // The codes expected on the list after all calls. For release then validate it is the release
    // alone, because the second call adds nothing.
    std::vector<uint8_t> chain;
  };
  const std::vector<Case> cases = {
      {"validate twice", {kBufferValidate, kBufferValidate}, {kBufferValidate}},
      {"release then validate", {kBufferRelease, kBufferValidate}, {kBufferRelease}},
      {"validate then release", {kBufferValidate, kBufferRelease}, {kBufferValidate, kBufferRelease}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::vector<uint8_t> codes;
    compile([&] {
      BufferEntry* customer = buffer("customer");
      if (!customer) return -1;
      // A separate list that starts empty, so only actions added by the calls below can be on it.
      SegHandle list = 0;
      for (uint8_t code : c.codes) rcwAddRef(customer, &list, code);
      for (SegHandle at = list; at; at = static_cast<const StatementHead*>(rcAcodePtrCompile(at))->next)
        codes.push_back(static_cast<const StatementHead*>(rcAcodePtrCompile(at))->code);
      return -1;
    }, true);
    EXPECT_EQ(codes, c.chain) << c.what;
  }
}

// Conditions of a procedure-handle table: PROC-HANDLE or CURSOR compared
// with a field, alone or two different keys joined by AND.
TEST_F(AssignmentTest, ProcedureHandleConditions) {
  // Two codes count as equality: the PROC-HANDLE row uses 1030 and the single CURSOR row 61, and
  // both are accepted.
  constexpr int16_t kProcHandle = 6470, kCursor = 6313, kAnd = 6002, kEq = 1030, kNe = 1035;
  // The operator's text stays "=" even when the code is kNe, so a refusal has to come from the
  // code. The field reference is left without a name, as the check passes without one.
  auto equality = [](int16_t key, int16_t op) {
    ParseNode* node = cmpNewNode(3, 20044);
    node->children[0] = cmpNewLeaf(key, "key", nullptr);
    node->children[1] = cmpNewLeaf(op, "=", nullptr);
    node->children[2] = cmpNewNode(3, kNodeFieldReference);
    return node;
  };
  auto both = [](ParseNode* left, ParseNode* right) {
    ParseNode* node = cmpNewNode(3, 20043);
    node->children[0] = left;
    node->children[1] = cmpNewLeaf(kAnd, "and", nullptr);
    node->children[2] = right;
    return node;
  };
  // The check expects the body as the first child of a wrapper node. A null wrapper means no
  // condition and is accepted, while a wrapper with no body is refused.
  auto condition = [](ParseNode* body) {
    ParseNode* node = cmpNewNode(1, kDefaultNodeCode);
    node->children[0] = body;
    return node;
  };
  struct Case {
    const char* what;
    std::function<ParseNode*()> condition;
    int result;
  };
  const std::vector<Case> cases = {
      {"none", [] { return nullptr; }, 0},
      {"without a first child", [] { return cmpNewNode(1, kDefaultNodeCode); }, -1},
      {"PROC-HANDLE = field", [&] { return condition(equality(kProcHandle, kEq)); }, 0},
      {"CURSOR = field", [&] { return condition(equality(kCursor, 61)); }, 0},
      {"a comparison other than equality", [&] { return condition(equality(kCursor, kNe)); }, -1},
      {"two keys", [&] { return condition(both(equality(kProcHandle, kEq), equality(kCursor, kEq))); }, 0},
      {"one key twice", [&] { return condition(both(equality(kCursor, kEq), equality(kCursor, kEq))); }, -1},
  };
  for (const Case& c : cases) {
    // Starts at 1, which no row expects, so a body that never ran is noticed.
    int result = 1;
    compile([&] {
      result = cqCheckCondition(c.condition());
      return -1;
    }, true);
    EXPECT_EQ(result, c.result) << c.what;
  }
}

}  // namespace
}  // namespace dvztest::assignment_tests
