// MESSAGE on hand-built trees: the message action, its chain of expression
// actions with the line breaks of SKIP, the alert box, and the refusals.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/record/message_statement.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"

namespace dvztest::message_tests {
namespace {

constexpr int16_t kTokQuestion = 3568;
constexpr int16_t kTokYesNo = 3572;

// The builders make parse nodes directly, without the parser. Each test calls them inside the
// callback it passes to compile, so that nodes, definitions and actions belong to the running
// compile.
class MessageTest : public CompileTest {
 protected:
  static ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
  // The list's length fixes the number of children, and a null entry stays as an empty slot, so an
  // absent option keeps the later ones in position.
  static ParseNode* node(int16_t code, std::vector<ParseNode*> children) {
    ParseNode* n = cmpNewNode(static_cast<int16_t>(children.size()), code);
    for (size_t i = 0; i < children.size(); ++i) n->children[i] = children[i];
    return n;
  }
  // A bare SKIP still has its one slot, left null, which keeps it distinct from SKIP(1).
  static ParseNode* skip(const char* count = nullptr) {
    return node(kNodeSkip, {count ? leaf(kTokInteger, count) : nullptr});
  }
  // Only the name is filled in, so the compiler must resolve it; variable() has to define that
  // name earlier in the same compile.
  static ParseNode* field(const char* name) {
    ParseNode* n = cmpNewNode(7, kNodeFieldReference);
    n->children[kRefField] = leaf(kTokWord, name);
    return n;
  }
  // Returns the result of cmpDefineStmt, where 0 is success; the callers end their compile on
  // anything else. The options node is passed with no option filled in.
  static int variable(const char* name, const char* type) {
    ParseNode* n = cmpNewNode(3, kNodeDefineVariable);
    n->children[kSlotName] = leaf(kTokWord, name);
    n->children[kSlotType] = leaf(kTokWord, type);
    n->children[kSlotOptions] = cmpNewNode(9, kDefaultNodeCode);
    return cmpDefineStmt(n);
  }
  // MESSAGE items [alert box] as the statement dispatcher receives it.
  static ParseNode* message(std::vector<ParseNode*> items, ParseNode* box = nullptr, ParseNode* field = nullptr) {
    ParseNode* statement = cmpNewNode(7, kNodeMessage);
    statement->children[0] = node(kDefaultNodeCode, items);
    // Slot 1 holds the SET field and slot 5 the alert box; null in either means the phrase was not
    // written.
    statement->children[1] = field;
    statement->children[5] = box;
    return statement;
  }
  // smstmt gets the statement inside these two wrappers, while the tests that call cqMessageStmt
  // pass the bare MESSAGE node.
  static ParseNode* ordinary(ParseNode* statement) { return node(kRootStatement, {node(kNodeOrdinary, {statement})}); }

  // The message action the compile appended last to the current chain.
  static const MessageAction* lastMessage() {
    const MessageAction* found = nullptr;
    for (SegHandle at = *cmpBlockContext()->currentChain; at;) {
      const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
      // A later match overwrites an earlier one, so the last MESSAGE of the chain wins; without
      // one the result stays null.
      if (head->code == kActMessage) found = reinterpret_cast<const MessageAction*>(head);
      at = head->next;
    }
    return found;
  }
  static int itemCount(const MessageAction* action) {
    int count = 0;
    // Handle 0 ends the chain, so a message without items counts 0.
    for (SegHandle at = action->items; at; at = static_cast<const StatementHead*>(rcAcodePtrCompile(at))->next) ++count;
    return count;
  }
};

TEST_F(MessageTest, ItemsSkipsAndAlertBoxGolden) {
  const CompiledProcedure p = compile([] {
    if (variable("v1", "integer") != 0) return -1;
    // The box's children go by position: kind, buttons, title.
    ParseNode* box = node(kDefaultNodeCode, {leaf(kTokQuestion, "question"), leaf(kTokYesNo, "yes-no"),
                                              leaf(kTokString, "Title")});
    return smstmt(ordinary(message({leaf(kTokString, "total"), field("v1"), skip("1")}, box)), nullptr, 0);
  });
  ASSERT_TRUE(p.produced());
  expectGolden("message_alert_box", p.listing());
}

// The line breaks of SKIP and the alert box's defaults.
TEST_F(MessageTest, LineBreaksAndBoxDefaults) {
  struct Case {
    const char* what;
    std::vector<const char*> skips;  // "" a bare SKIP
    bool box;
    int items;
    int flags, boxType, buttons;
  } cases[] = {
      {"two bare skips give one break", {"", ""}, false, 1, 0, 1, 3},
      {"SKIP(2) gives three", {"2"}, false, 3, 0, 1, 3},
      {"bare, counted, bare", {"", "1", ""}, false, 4, 0, 1, 3},
      {"an empty alert box", {}, true, 0, 2, 1, 3},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a compile that stops before the reads below fails every comparison.
    int items = -1, flags = -1, boxType = -1, buttons = -1;
    const CompiledProcedure p = compile([&] {
      std::vector<ParseNode*> list;
      for (const char* s : c.skips) list.push_back(skip(*s ? s : nullptr));
      // A box node with three empty children still counts as an alert box and gives flags 2, while
      // a null box gives 0. Box type 1 and buttons 3 are expected either way.
      if (cqMessageStmt(message(list, c.box ? node(kDefaultNodeCode, {nullptr, nullptr, nullptr}) : nullptr)) != 0)
        return -1;
      const MessageAction* action = lastMessage();
      // The lists hold nothing but skips, so this counts line breaks: SKIP(2) alone must give 3.
      items = itemCount(action);
      flags = action->head.flags;
      boxType = action->boxType;
      buttons = action->buttons;
      return 0;
    });
    EXPECT_TRUE(p.produced()) << c.what;
    EXPECT_EQ(items, c.items) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
    EXPECT_EQ(boxType, c.boxType) << c.what;
    EXPECT_EQ(buttons, c.buttons) << c.what;
  }
}

TEST_F(MessageTest, RefusedItemsAndFields) {
  struct Case {
    const char* what;
    const char* type;
    bool setField;
    std::vector<int64_t> messages;
    // The number of msgt calls expected. The SET case is refused that way, with no numbered
    // message.
    int msgt;
  } cases[] = {
      {"a RAW variable", "raw", false, {kMsgMessageItemKind}, 0},
      {"a ROWID variable", "rowid", false, {kMsgMessageItemKind}, 0},
      {"a MEMPTR variable", "memptr", false, {kMsgMessageItemKind}, 0},
      {"SET of a field", "integer", true, {}, 1},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Starting at 0 makes a failed variable definition show up, since cqMessageStmt then never
    // runs and the expected -1 is missed.
    int result = 0;
    compile([&] {
      if (variable("v", c.type) != 0) return -1;
      // In the SET case v is both item and target; its integer type is accepted as an item, so the
      // refusal comes from the SET field.
      result = cqMessageStmt(message({field("v")}, nullptr, c.setField ? node(kDefaultNodeCode, {field("v")}) : nullptr));
      return result;
    });
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
    EXPECT_EQ(dvzfake::calls_of("msgt").size(), static_cast<size_t>(c.msgt)) << c.what;
  }
}

}  // namespace
}  // namespace dvztest::message_tests
